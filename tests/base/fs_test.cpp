/*
 * Checks the fs functions for atomic writes, folder creation, listing, walking, path handling and
 * disk usage on real files in temporary folders. Many tests run the same inputs through the
 * matching Python os or os.path call and compare the answers as text, so wording, quoting and
 * order must agree too. For these the fields of an input are joined with the character 0x01 into a
 * record; the scripts read records as hex, one to a line, and print hex back. Tests with relative
 * paths change the working directory, which the whole process shares, and set it back afterwards.
 */
#include "base/fs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/text.hpp"
#include "support/files.hpp"
#include "support/python.hpp"

namespace fs = vx::base::fs;
namespace text = vx::base::text;
namespace stdfs = std::filesystem;

namespace {

using vx::test::mode_of;
using vx::test::read_file;
using vx::test::Umask;

// Sorted because directory_iterator gives no fixed order. Tests compare the whole result, so a
// leftover temporary file shows up as one name too many, hidden or not.
std::vector<std::string> names_in(const stdfs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest builds a new fixture object for each test, so every test gets its own folder and may
// use plain names such as "file" without clashing.
class FsTest : public ::testing::Test {
  protected:
    // Runs a Python script in the test folder over records and returns its answers.
    std::vector<std::string> python_answers(const std::string& script, const std::vector<std::string>& records) {
        return vx::test::python_answers(script, records, dir_);
    }

    // Must stay declared before dir_: members are initialised in declaration order, and dir_ is a
    // reference obtained from this object.
    vx::test::TempDir tmp_{"vx-fs"};
    const stdfs::path& dir_ = tmp_.path();
};

// ---- write_file_atomic ----

TEST_F(FsTest, WriteCreatesFileWithExactModeWhateverTheUmask) {
    // The umask would spoil a mode that was merely passed to open: 0640 under 077 would come out
    // as 0600. Getting 0640 under all three masks needs the mode to be set explicitly.
    for (const mode_t umask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        Umask u(umask);
        // A name for each mask makes each pass create a new file, so no pass can inherit its mode
        // from the one before.
        const auto p = dir_ / fmt::format("r{:o}.json", umask);
        fs::write_file_atomic(p, "{}\n", 0640);
        EXPECT_EQ(read_file(p), "{}\n");
        EXPECT_EQ(mode_of(p), 0640u);
    }
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"r0.json", "r22.json", "r77.json"}));  // no temp files left
}

TEST_F(FsTest, WriteWithoutModeUsesUmaskForNewAndKeepsModeOfExisting) {
    Umask u(027);
    const auto p = dir_ / "conf";
    fs::write_file_atomic(p, "one");
    // With no mode given, a new file gets 0666 less the umask: 0666 without the bits of 027 is
    // 0640.
    EXPECT_EQ(mode_of(p), 0640u);
    // 0604 cannot come from this umask, which yields 0640, so finding it after the next write
    // shows that the mode was taken from the replaced file.
    ASSERT_EQ(::chmod(p.c_str(), 0604), 0);
    fs::write_file_atomic(p, "two");
    EXPECT_EQ(read_file(p), "two");
    EXPECT_EQ(mode_of(p), 0604u);
    fs::write_file_atomic(p, "three", 0600);
    EXPECT_EQ(mode_of(p), 0600u);
}

TEST_F(FsTest, WriteReplacesTheFileInsteadOfRewritingIt) {
    const auto p = dir_ / "state";
    fs::write_file_atomic(p, "old");
    // A second hard link keeps the old inode reachable. Writing in place would change the content
    // seen through both names; a rename over the first name leaves the second untouched.
    ASSERT_EQ(::link(p.c_str(), (dir_ / "old-link").c_str()), 0);
    // The length is passed because the string constructor for a plain literal would stop at the
    // NUL and test only "new".
    fs::write_file_atomic(p, std::string("new\0data", 8));
    EXPECT_EQ(read_file(p), std::string("new\0data", 8));
    EXPECT_EQ(read_file(dir_ / "old-link"), "old");  // a reader holding the old file still sees it whole
    fs::write_file_atomic(p, "");
    EXPECT_EQ(read_file(p), "");
}

TEST_F(FsTest, WriteFollowsASymlinkToItsTarget) {
    stdfs::create_directories(dir_ / "real");
    fs::write_file_atomic(dir_ / "real" / "file", "old");
    // A relative link target is resolved from the folder holding the link, so this leads to
    // real/file whatever the working directory is.
    stdfs::create_symlink("real/file", dir_ / "link");
    fs::write_file_atomic(dir_ / "link", "new");
    EXPECT_TRUE(stdfs::is_symlink(dir_ / "link"));
    EXPECT_EQ(read_file(dir_ / "real" / "file"), "new");
    // The link's target lies in another folder than the link, so that folder too must be free of
    // temporary files afterwards.
    EXPECT_EQ(names_in(dir_ / "real"), (std::vector<std::string>{"file"}));
}

TEST_F(FsTest, WriteWithSymlinkReplaceReplacesTheLinkItself) {
    stdfs::create_directories(dir_ / "real");
    fs::write_file_atomic(dir_ / "real" / "file", "old", 0644);
    // A link to a file, a dangling link and a link to a folder: each becomes a regular file with
    // the given mode (a link counts as no file), and what it led to stays as it was.
    stdfs::create_symlink("real/file", dir_ / "to-file");
    stdfs::create_symlink("real/missing", dir_ / "dangling");
    stdfs::create_symlink("real", dir_ / "to-dir");
    for (const char* name : {"to-file", "dangling", "to-dir"}) {
        fs::write_file_atomic(dir_ / name, "new", 0600, fs::Symlink::replace);
        EXPECT_FALSE(stdfs::is_symlink(dir_ / name)) << name;
        EXPECT_EQ(read_file(dir_ / name), "new") << name;
        EXPECT_EQ(mode_of(dir_ / name), 0600u) << name;
    }
    EXPECT_EQ(read_file(dir_ / "real" / "file"), "old");
    EXPECT_EQ(mode_of(dir_ / "real" / "file"), 0644u);
    // Writing over "dangling" must not create real/missing, and writing over "to-dir" must not put
    // anything inside the folder it led to; either would add a name here.
    EXPECT_EQ(names_in(dir_ / "real"), (std::vector<std::string>{"file"}));
    // A regular file is replaced as without the option: it keeps its mode when none is given.
    ASSERT_EQ(::chmod((dir_ / "to-file").c_str(), 0640), 0);
    // The mode has to be passed as nullopt to reach the option behind it. The 0640 set just before
    // differs from the 0600 given in the loop, so it can only survive by being carried over.
    fs::write_file_atomic(dir_ / "to-file", "again", std::nullopt, fs::Symlink::replace);
    EXPECT_EQ(read_file(dir_ / "to-file"), "again");
    EXPECT_EQ(mode_of(dir_ / "to-file"), 0640u);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"dangling", "real", "to-dir", "to-file"}));
}

TEST_F(FsTest, WriteAllWritesEverythingOrTellsTheError) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // write_all returns an errno value, with 0 for success, and does not throw. Nine bytes fit in
    // the pipe's buffer, so the write finishes although nobody has read yet.
    EXPECT_EQ(fs::write_all(fds[1], "one line\n"), 0);
    ::close(fds[1]);
    // Zeroed so that the nine bytes read are followed by a NUL, which the string built from buf
    // needs to find its end.
    char buf[64] = {};
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 9);
    EXPECT_EQ(std::string(buf), "one line\n");
    ::close(fds[0]);
    EXPECT_EQ(fs::write_all(-1, "x"), EBADF);
    EXPECT_EQ(fs::write_all(-1, ""), 0);  // nothing to write
}

TEST_F(FsTest, WriteErrorsNameThePathAndLeaveNothingBehind) {
    const auto missing = dir_ / "no" / "such.json";
    try {
        fs::write_file_atomic(missing, "x");
        FAIL();
    } catch (const fs::OsError& e) {
        EXPECT_EQ(e.errnum(), ENOENT);
        // The error must carry the path the caller asked for, not the name of a temporary file
        // that could not be created beside it.
        EXPECT_EQ(e.path(), missing.string());
        EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + missing.string() + "'");
        // OsError is also a std::system_error, so callers can catch the base class and compare its
        // code with the portable std::errc values.
        const std::system_error& se = e;
        EXPECT_EQ(se.code(), std::errc::no_such_file_or_directory);
    }
    // A folder as target fails with EISDIR, and the listing at the end shows that the failed
    // attempt left only the folder itself.
    stdfs::create_directories(dir_ / "adir");
    try {
        fs::write_file_atomic(dir_ / "adir", "x");
        FAIL();
    } catch (const fs::OsError& e) {
        EXPECT_EQ(e.errnum(), EISDIR);
    }
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"adir"}));
}

TEST_F(FsTest, FailedWriteRemovesTheTemporaryFileAndKeepsTheOldContent) {
    const auto p = dir_ / "result.json";
    fs::write_file_atomic(p, "old");
    // In a child: a file size limit makes the write fail half-way.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves only through _exit, which runs no destructors. Returning normally would run
    // the remaining tests a second time and destroy tmp_, whose folder the parent still has to
    // inspect.
    if (pid == 0) {
        // SIGXFSZ ends the process by default. With the signal ignored, a write past the limit
        // fails with EFBIG, which the code under test can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // In bytes, soft and hard limit alike. The 100000 bytes written below go far past it, so
        // the failure comes after the temporary file already exists.
        const rlimit lim{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // The exit status carries the result to the parent, since failures recorded by GoogleTest
        // in the child would be lost: 0 for EFBIG, 1 when no error came, 2 for another OsError.
        try {
            fs::write_file_atomic(p, std::string(100000, 'x'), 0640);
        } catch (const fs::OsError& e) {
            ::_exit(e.errnum() == EFBIG ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The target is replaced only after a complete write, so a failure before that leaves the old
    // content readable.
    EXPECT_EQ(read_file(p), "old");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"result.json"}));
}

// ---- produce_file_atomic ----

TEST_F(FsTest, ProducedFileReplacesTheTargetWithItsMode) {
    // This mask would cut the requested 0640 down to 0600, so the mode check below also shows that
    // the mode is applied regardless of the umask.
    Umask u(077);
    const auto p = dir_ / "archive.tar";
    fs::write_file_atomic(p, "old");
    ASSERT_EQ(::link(p.c_str(), (dir_ / "old-link").c_str()), 0);
    std::string temp;
    // The producer is called with the path of an empty temporary file and fills it. Only once it
    // returns does the file get its mode and take the place of the target.
    fs::produce_file_atomic(
        p,
        [&](const std::string& path) {
            // Copied out so that the test can check afterwards that nothing remains under the
            // temporary name.
            temp = path;
            // The temporary file has to sit beside the target because rename works only within one
            // file system, and the switch is atomic only as a rename.
            EXPECT_EQ(stdfs::path(path).parent_path(), dir_);
            EXPECT_EQ(read_file(path), "");
            // A program writes it by its path.
            vx::test::write_file(path, "new");
        },
        0640);
    EXPECT_EQ(read_file(p), "new");
    EXPECT_EQ(mode_of(p), 0640u);
    EXPECT_EQ(read_file(dir_ / "old-link"), "old");
    EXPECT_FALSE(stdfs::exists(temp));
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"archive.tar", "old-link"}));
}

TEST_F(FsTest, ProducedFileMayBeMadeAnewAtItsPath) {
    const auto p = dir_ / "out";
    fs::produce_file_atomic(
        p,
        [&](const std::string& path) {
            // Some programs remove the file and write a new one.
            stdfs::remove(path);
            vx::test::write_file(path, "fresh");
        },
        0600);
    EXPECT_EQ(read_file(p), "fresh");
    // The file at the path is now a different inode from the one first created, so mode and
    // content must come from whatever lies there when the producer returns. A descriptor opened
    // earlier would still refer to the removed file.
    EXPECT_EQ(mode_of(p), 0600u);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"out"}));
}

TEST_F(FsTest, FailedProducerLeavesTheTargetAndNoTemporaryFile) {
    const auto p = dir_ / "result";
    fs::write_file_atomic(p, "old");
    EXPECT_THROW(fs::produce_file_atomic(p,
                                         [](const std::string& path) {
                                             // The temporary file already has content when the
                                             // exception is thrown; it must be removed, and the
                                             // exception must still reach the caller.
                                             vx::test::write_file(path, "half");
                                             throw std::runtime_error("producer failed");
                                         }),
                 std::runtime_error);
    EXPECT_EQ(read_file(p), "old");
    // A producer that removed its file and made none: an OsError, nothing left behind.
    EXPECT_THROW(fs::produce_file_atomic(p, [](const std::string& path) { stdfs::remove(path); }), fs::OsError);
    EXPECT_EQ(read_file(p), "old");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"result"}));
}

// ---- make_dirs / read_file ----

TEST_F(FsTest, MakeDirsAppliesModeToEveryCreatedFolder) {
    Umask u(077);
    ASSERT_EQ(::mkdir((dir_ / "pre").c_str(), 0700), 0);
    // Three folders are made in one call under umask 077. Each must end up with 0750, although a
    // plain mkdir with that mode would give 0700.
    fs::make_dirs(dir_ / "pre" / "a" / "b" / "c", 0750);
    EXPECT_EQ(mode_of(dir_ / "pre"), 0700u);  // existing folders are left alone
    EXPECT_EQ(mode_of(dir_ / "pre" / "a"), 0750u);
    EXPECT_EQ(mode_of(dir_ / "pre" / "a" / "b"), 0750u);
    EXPECT_EQ(mode_of(dir_ / "pre" / "a" / "b" / "c"), 0750u);
    fs::make_dirs(dir_ / "pre" / "a" / "b" / "c", 0700);  // exists: no error, no change
    EXPECT_EQ(mode_of(dir_ / "pre" / "a" / "b" / "c"), 0750u);
    // The trailing slash leaves an empty last component, which must not count as a further folder
    // to create.
    fs::make_dirs((dir_ / "t1" / "t2/").string(), 0755);
    EXPECT_EQ(mode_of(dir_ / "t1" / "t2"), 0755u);
    // The "." component names the folder already reached, so y is created directly below x.
    fs::make_dirs((dir_ / "x" / "." / "y").string(), 0711);
    EXPECT_EQ(mode_of(dir_ / "x" / "y"), 0711u);
}

TEST_F(FsTest, MakeDirsErrors) {
    fs::write_file_atomic(dir_ / "file", "");
    try {
        // An existing path is accepted only if it is a folder; a regular file in its place gives
        // EEXIST.
        fs::make_dirs(dir_ / "file", 0755);
        FAIL();
    } catch (const fs::OsError& e) {
        EXPECT_EQ(e.errnum(), EEXIST);
        EXPECT_EQ(std::string(e.what()), "[Errno 17] File exists: '" + (dir_ / "file").string() + "'");
    }
    try {
        // Here the file stands where a parent folder is needed, so the error is ENOTDIR and not
        // EEXIST.
        fs::make_dirs(dir_ / "file" / "sub", 0755);
        FAIL();
    } catch (const fs::OsError& e) {
        EXPECT_EQ(e.errnum(), ENOTDIR);
    }
    stdfs::create_directories(dir_ / "d");
    stdfs::create_directory_symlink("d", dir_ / "dlink");
    EXPECT_NO_THROW(fs::make_dirs(dir_ / "dlink", 0755));  // a symlink to a folder counts as the folder
}

// ---- makedirs / exists / listdir, against os ----

// Every entry below `root` with its type and permission bits, in name order.
std::string tree_listing(const stdfs::path& root) {
    std::vector<std::string> lines;
    // The iterator does not enter symlinked folders by default, so a link is listed once, as a
    // link, and what it leads to does not appear a second time below it.
    for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
        const auto rel = stdfs::relative(it->path(), root).string();
        // The link test must come first because is_directory follows links: "dlink" would
        // otherwise be listed as a folder. Whatever is neither link nor folder counts as 'f'.
        const char kind = it->is_symlink() ? 'l' : it->is_directory() ? 'd' : 'f';
        // Links print 0 as their mode, so a dangling link, which has no target to look up, can be
        // listed as well.
        lines.push_back(fmt::format("{} {} {:o}", rel, kind, it->is_symlink() ? 0 : mode_of(it->path())));
    }
    std::sort(lines.begin(), lines.end());
    return text::join("\n", lines);
}

// The same starting tree for both sides: a folder, a file, links to each and a dangling link.
void make_fixture(const stdfs::path& root) {
    // The link targets are relative, so trees made under different roots are alike. The modes
    // depend on the umask, so both trees must be made under the same one.
    stdfs::create_directories(root / "dir");
    fs::write_file_atomic(root / "file", "");
    stdfs::create_directory_symlink("dir", root / "dlink");
    stdfs::create_symlink("file", root / "flink");
    stdfs::create_symlink("nowhere", root / "dangling");
}

TEST_F(FsTest, MakedirsMatchesOsMakedirs) {
    // Paths are relative to each side's own tree. Error messages quote the path as given, so
    // absolute paths would make the two sides differ in every message.
    struct Case {
        std::string path;
        mode_t mode;
        bool exist_ok;
    };
    // Applied in order to one tree, so later cases meet what earlier ones made.
    const std::vector<Case> cases = {
        {"a/b/c", 0700, false},  // parents 0777, the last `mode`, all less the umask
        {"a/b/c", 0700, false},
        {"a/b/c", 0750, true},
        {"a/b", 0700, false},
        {"new", 0711, false},
        {"sticky", 01770, false},
        {"dir", 0700, false},
        {"dir", 0700, true},
        {"dir/", 0700, true},
        {"dlink", 0700, true},
        {"dlink", 0700, false},
        {"file", 0700, false},
        {"file", 0700, true},
        {"flink", 0700, true},
        {"file/sub", 0700, true},
        {"file/sub/more", 0700, false},
        {"dangling", 0700, true},
        {"dangling/sub", 0700, true},
        {"t1/t2/", 0700, false},
        {"x/./y", 0700, false},
        {"p/q/.", 0700, false},
        {"deep/../up", 0700, false},
        {"dlink/in", 0700, false},
        {"", 0700, true},
        {".", 0700, true},
        {".", 0700, false},
        {"./dot/", 0705, false},
    };
    // Set before either tree is made. A child process inherits the umask, so folders created by
    // the script are subject to the same mask as ours.
    Umask u(022);
    make_fixture(dir_ / "py");
    make_fixture(dir_ / "cc");

    // The bool is formatted as 1 or 0, which the script compares with '1'. The second case becomes
    // the fields a/b/c, 700 and 0.
    std::vector<std::string> records;
    for (const auto& c : cases)
        records.push_back(fmt::format("{}\x01{:o}\x01{:d}", c.path, c.mode, c.exist_ok));
    // A raw string, so '\x01' reaches Python as an escape for Python to read. Success is reported
    // as 'ok' and failure as str(e), the text that OsError::what() has to match.
    const char* script = R"(
import os, sys
for line in sys.stdin:
    path, mode, ok = bytes.fromhex(line.strip()).decode().split('\x01')
    try:
        os.makedirs(path, int(mode, 8), ok == '1')
        r = 'ok'
    except OSError as e:
        r = str(e)
    print(r.encode().hex())
)";
    const auto expected = vx::test::python_answers(script, records, dir_ / "py");
    // Fatal, because the loop below indexes expected by case number.
    ASSERT_EQ(expected.size(), cases.size());

    const auto cwd = stdfs::current_path();
    // Our side runs in its own tree. Sharing one would let the folders made by the script turn our
    // first calls into "File exists" errors.
    stdfs::current_path(dir_ / "cc");
    std::vector<std::string> ours;
    for (const auto& c : cases) {
        try {
            fs::makedirs(c.path, c.mode, c.exist_ok);
            ours.push_back("ok");
        } catch (const fs::OsError& e) {
            ours.push_back(e.what());
        }
    }
    // Set back before the checks, so that later code does not run inside a folder that is removed
    // with the fixture.
    stdfs::current_path(cwd);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ours[i], expected[i]) << records[i];
    }
    // Equal messages do not prove equal effects: a stray folder or a wrong mode shows only in the
    // trees.
    EXPECT_EQ(tree_listing(dir_ / "cc"), tree_listing(dir_ / "py"));
    // The parent is made with 0777, which umask 022 turns into 0755. Only the last folder gets the
    // requested 0700, from which this mask takes nothing.
    EXPECT_EQ(mode_of(dir_ / "cc" / "a"), 0755u);
    EXPECT_EQ(mode_of(dir_ / "cc" / "a" / "b" / "c"), 0700u);
}

TEST_F(FsTest, MakedirsErrorsNameThePath) {
    const std::string file = (dir_ / "file").string();
    fs::write_file_atomic(file, "");
    // exist_ok excuses an existing folder only; for a regular file the outcome is EEXIST with
    // either value.
    for (const bool exist_ok : {false, true}) {
        try {
            fs::makedirs(file, 0755, exist_ok);
            FAIL();
        } catch (const fs::OsError& e) {
            EXPECT_EQ(e.errnum(), EEXIST);
            EXPECT_EQ(e.path(), file);
            EXPECT_EQ(std::string(e.what()), "[Errno 17] File exists: '" + file + "'");
        }
    }
    // A system call would stop at the NUL and act on "a" alone, so such a path is refused with
    // invalid_argument, not OsError, before use.
    EXPECT_THROW(fs::makedirs(std::string("a\0b", 3)), std::invalid_argument);
    EXPECT_FALSE(stdfs::exists(dir_ / "a"));
}

TEST_F(FsTest, PathPredicatesMatchOsPath) {
    make_fixture(dir_);
    ::mkfifo((dir_ / "fifo").c_str(), 0600);
    stdfs::create_symlink("dlink", dir_ / "dlink2");
    // A link to itself can never be resolved: following it fails with ELOOP, while lexists looks
    // at the link alone and finds it.
    stdfs::create_symlink("loop", dir_ / "loop");
    // The strings holding a NUL are given with their length; cut at the NUL, "dir\0" would become
    // the existing "dir". The 5000-character name is longer than the system accepts, and that
    // error must become a plain False, not an exception.
    const std::vector<std::string> paths = {
        "dir",
        "dir/",
        "file",
        "file/",
        "file/x",
        "dlink",
        "dlink/",
        "dlink2",
        "flink",
        "dangling",
        "dangling/",
        "loop",
        "fifo",
        "missing",
        "",
        ".",
        "..",
        "dir/../file",
        "/dev/null",
        std::string("fi\0le", 5),
        std::string("dir\0", 4),
        std::string(5000, 'n'),
    };
    // The name serves twice: it labels our result and is the os.path function the script looks up
    // with getattr.
    const std::vector<std::pair<const char*, bool (*)(std::string_view)>> predicates = {
        {"exists", fs::exists}, {"lexists", fs::lexists}, {"isdir", fs::isdir}, {"isfile", fs::isfile}};
    std::vector<std::string> records;
    for (const auto& [name, predicate] : predicates) {
        for (const auto& p : paths)
            records.push_back(std::string(name) + "\x01" + p);
    }
    const char* script = R"(
import os, sys
for line in sys.stdin:
    name, path = bytes.fromhex(line.strip()).decode().split('\x01')
    print(repr(getattr(os.path, name)(path)).encode().hex())
)";
    const auto expected = python_answers(script, records);
    ASSERT_EQ(expected.size(), records.size());
    const auto cwd = stdfs::current_path();
    stdfs::current_path(dir_);
    // Runs along with the nested loops, which must visit predicates and paths in the same order as
    // the loops that filled records.
    std::size_t i = 0;
    for (const auto& [name, predicate] : predicates) {
        for (const auto& p : paths) {
            EXPECT_EQ(predicate(p) ? "True" : "False", expected[i]) << name << " " << text::repr(p);
            ++i;
        }
    }
    stdfs::current_path(cwd);
    EXPECT_TRUE(fs::exists(dir_.string()));
    EXPECT_TRUE(fs::isdir(dir_.string()));
}

TEST_F(FsTest, ChmodMatchesOsChmod) {
    struct Case {
        std::string path;
        mode_t mode;
    };
    // Applied in order to one tree on each side.
    const std::vector<Case> cases = {
        {"file", 0640},    {"dir", 0750},    {"flink", 0604}, {"dlink", 0711}, {"dangling", 0600},
        {"missing", 0600}, {"file/x", 0600}, {"", 0600},      {"file", 04755}, {"dir/", 01777},
    };
    make_fixture(dir_ / "py");
    make_fixture(dir_ / "cc");
    std::vector<std::string> records;
    for (const auto& c : cases)
        records.push_back(fmt::format("{}\x01{:o}", c.path, c.mode));
    const char* script = R"(
import os, sys
for line in sys.stdin:
    path, mode = bytes.fromhex(line.strip()).decode().split('\x01')
    try:
        os.chmod(path, int(mode, 8))
        r = 'ok %o' % (os.stat(path).st_mode & 0o7777)
    except OSError as e:
        r = str(e)
    print(r.encode().hex())
)";
    const auto expected = vx::test::python_answers(script, records, dir_ / "py");
    ASSERT_EQ(expected.size(), cases.size());
    const auto cwd = stdfs::current_path();
    stdfs::current_path(dir_ / "cc");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string ours;
        try {
            fs::chmod(cases[i].path, cases[i].mode);
            // The mode is read back through links, as os.stat does in the script: after chmod of
            // "flink" with 0604 both sides report "ok 604", the new mode of "file".
            ours = fmt::format("ok {:o}", mode_of(cases[i].path));
        } catch (const fs::OsError& e) {
            ours = e.what();
            // The path is kept exactly as passed in, even when it is empty.
            EXPECT_EQ(e.path(), cases[i].path);
        }
        EXPECT_EQ(ours, expected[i]) << records[i];
    }
    // Cut at the NUL this would name the existing "file". It runs while "cc" is still the working
    // directory, so a wrongly applied 0600 would show in the tree comparison below.
    EXPECT_THROW(fs::chmod(std::string("file\0x", 6), 0600), std::invalid_argument);
    stdfs::current_path(cwd);
    EXPECT_EQ(tree_listing(dir_ / "cc"), tree_listing(dir_ / "py"));
}

TEST_F(FsTest, ListdirMatchesOsListdir) {
    make_fixture(dir_);
    // listdir results are compared unsorted. Thirty names make a chance match unlikely, and both
    // sides read this one folder, because two equal trees may still list their entries in
    // different orders.
    for (int i = 0; i < 30; ++i)
        fs::write_file_atomic(dir_ / "dir" / fmt::format("n{}", i), "");
    stdfs::create_directories(dir_ / "empty");
    const std::vector<std::string> paths = {"dir", "dlink", ".", "empty", "missing", "file", "flink", "dangling", ""};
    const char* script = R"(
import os, sys
for line in sys.stdin:
    try:
        r = repr(os.listdir(bytes.fromhex(line.strip()).decode()))
    except OSError as e:
        r = str(e)
    print(r.encode().hex())
)";
    const auto expected = python_answers(script, paths);
    ASSERT_EQ(expected.size(), paths.size());
    const auto cwd = stdfs::current_path();
    stdfs::current_path(dir_);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string ours;
        try {
            // Quoting and list layout follow Python's repr, so a whole listing can be compared as
            // a single string.
            ours = text::repr(fs::listdir(paths[i]));
        } catch (const fs::OsError& e) {
            ours = e.what();
        }
        EXPECT_EQ(ours, expected[i]) << paths[i];
    }
    stdfs::current_path(cwd);
    EXPECT_THROW(fs::listdir(std::string("dir\0x", 5)), std::invalid_argument);
}

TEST_F(FsTest, ReadFile) {
    // The eight leading bytes include a NUL and 0xff, which is never valid UTF-8; both must come
    // back unchanged. With the z's the content is 200008 bytes long, and the comparison covers the
    // length too.
    const std::string content = std::string("bin\0ary\xff", 8) + std::string(200000, 'z');
    fs::write_file_atomic(dir_ / "f", content);
    EXPECT_EQ(fs::read_file(dir_ / "f"), content);
    EXPECT_EQ(fs::read_file("/dev/null"), "");
    try {
        fs::read_file(dir_ / "nope");
        FAIL();
    } catch (const fs::OsError& e) {
        EXPECT_EQ(e.errnum(), ENOENT);
    }
    EXPECT_THROW(fs::read_file(dir_), std::system_error);  // EISDIR
}

// ---- file-system usage ----

TEST_F(FsTest, FsUsageIsWhatStatvfsReports) {
    // Other work on this machine moves the free space: compare a reading taken between two
    // equal ones.
    struct statvfs st {};
    struct statvfs after {};
    fs::FsUsage usage{};
    for (int attempt = 0; attempt < 50; ++attempt) {
        // A reading counts as settled when the free blocks are the same before and after our call;
        // otherwise it is taken again, up to 50 times.
        ASSERT_EQ(::statvfs(dir_.c_str(), &st), 0);
        usage = fs::fs_usage(dir_.string());
        ASSERT_EQ(::statvfs(dir_.c_str(), &after), 0);
        if (st.f_bavail == after.f_bavail)
            break;
    }
    EXPECT_GT(usage.fragment_size, 0u);
    EXPECT_EQ(usage.fragment_size, st.f_frsize);
    EXPECT_EQ(usage.blocks, st.f_blocks);
    EXPECT_EQ(usage.inodes, st.f_files);
    // Counted in fragments of f_frsize, not in f_bsize.
    EXPECT_EQ(usage.available(), static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize);
    try {
        // A path that does not exist must give an OsError naming it, not a result full of zeros.
        fs::fs_usage((dir_ / "none").string());
        FAIL();
    } catch (const fs::OsError& e) {
        EXPECT_EQ(e.errnum(), ENOENT);
        EXPECT_EQ(e.path(), (dir_ / "none").string());
    }
}

// available(unit) is blocks times fragment size, divided by the unit and rounded down, and held at
// the largest 64-bit value when the result does not fit.
TEST(FsUsage, AvailableInUnitsWithoutOverflow) {
    struct Case {
        std::uint64_t blocks_available;
        std::uint64_t fragment_size;
        std::uint64_t unit;
        std::uint64_t available;
    };
    constexpr std::uint64_t max = UINT64_MAX;
    // The product may need more than 64 bits though the quotient fits: 2^62 blocks of 8 bytes are
    // 2^65 bytes, and in units of 2^20 that is 2^45. Clamping before the division would give a
    // wrong answer there. Rounding down shows in the second row, where 40960 bytes hold no whole
    // MiB.
    const Case cases[] = {
        {10, 4096, 1, 40960},
        {10, 4096, 1024 * 1024, 0},
        {3 * 256, 4096, 1024 * 1024, 3},
        {0, 4096, 1, 0},
        {max, 1 << 20, 1, max},        // saturated
        {max, 1 << 20, 1 << 20, max},  // exact, however large the product
        {max / 2 + 1, 4, 2, max},      // 2^65 bytes in pairs: saturated
        {1ULL << 62, 8, 1ULL << 20, 1ULL << 45},
    };
    for (const Case& c : cases) {
        // Only the two fields that the calculation reads are set.
        fs::FsUsage usage;
        usage.blocks_available = c.blocks_available;
        usage.fragment_size = c.fragment_size;
        EXPECT_EQ(usage.available(c.unit), c.available) << c.blocks_available << " x " << c.fragment_size;
    }
}

// ---- os.path ----

TEST(FsPaths, ExpanduserMatchesPython) {
    const char* saved = std::getenv("HOME");
    // Copied before the first setenv, which may invalidate the pointer from getenv. Afterwards
    // saved only tells whether HOME was set at all.
    const std::string keep = saved ? saved : "";
    ::setenv("HOME", "/home/op/", 1);
    // The slash at the end of HOME is dropped, so "~/data" does not get a double slash. When HOME
    // is "/" alone, as checked further down, the slash stays, since the result would otherwise be
    // empty.
    EXPECT_EQ(fs::expanduser("~"), "/home/op");
    EXPECT_EQ(fs::expanduser("~/data/x.tar.gz"), "/home/op/data/x.tar.gz");
    EXPECT_EQ(fs::expanduser("/abs/~/x"), "/abs/~/x");
    EXPECT_EQ(fs::expanduser("rel"), "rel");
    // The home folder of a named user does not come from HOME; this line expects root's to be
    // /root. For an unknown user the path is returned unchanged.
    EXPECT_EQ(fs::expanduser("~root/x"), "/root/x");
    EXPECT_EQ(fs::expanduser("~vx-no-such-user/x"), "~vx-no-such-user/x");
    ::setenv("HOME", "/", 1);
    EXPECT_EQ(fs::expanduser("~"), "/");
    if (saved)
        ::setenv("HOME", keep.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(FsPaths, IsWithinComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* folder;
        bool within;
    };
    // A plain prefix test would accept "/opt/ab" under "/opt/a"; the match has to end at a
    // component boundary. A folder contains itself, a slash at its end makes no difference, "/"
    // contains absolute paths only, and an empty folder contains nothing.
    const Case cases[] = {
        {"/opt/a", "/opt/a", true},    {"/opt/a/b", "/opt/a", true},
        {"/opt/a/b", "/opt/a/", true}, {"/opt/ab", "/opt/a", false},
        {"/opt", "/opt/a", false},     {"/rootfs", "/root", false},
        {"/anything", "/", true},      {"relative", "/", false},
        {"/opt/a", "", false},         {"/opt/Velantrimox-upgrade/x", "/opt/Velantrimox", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fs::is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

TEST_F(FsTest, PathFunctionsMatchPosixpath) {
    const std::vector<std::string> paths = {
        "",
        "/",
        "//",
        "///",
        "a",
        "a/",
        "/a/b/",
        "a//b",
        "/a/./b/../../..",
        "../a/../../b",
        "./",
        ".",
        "..",
        "//a/b",
        "///a//b//",
        "a/b/c.txt",
        ".bashrc",
        "a/.bashrc",
        "a/..b",
        "a.b/c",
        "file.tar.gz",
        "x/...",
        "a/b.",
        "/usr/lib/../lib64/./libc.so.6",
        "caf\xc3\xa9/\xff",
        "a/b/../../../c",
    };
    std::vector<std::string> records;
    std::vector<std::string> ours;
    // Writes a pair the way Python prints a tuple, as split and splitext return one there.
    auto pair_repr = [](const std::pair<std::string, std::string>& p) {
        return "(" + text::repr(p.first) + ", " + text::repr(p.second) + ")";
    };
    for (const auto& p : paths) {
        // Each path gives eleven records, seven single-path functions and then four joins. The
        // loop that fills ours must keep this order, because results are matched by index alone.
        for (const char* op : {"normpath", "dirname", "basename", "split", "splitext", "isabs", "abspath"}) {
            records.push_back(std::string(op) + "\x01" + p);
        }
        // The separator and "e" are separate literals because a hex escape takes every hex digit
        // that follows: "\x01e" would be the single character 0x1e.
        for (const char* other : {"b", "/c", "", "d/"})
            records.push_back("join\x01" + p + "\x01" + other + "\x01" + "e");
    }
    // surrogateescape lets bytes that are not valid UTF-8, such as the lone 0xff in one path, pass
    // through Python's strings and back. Our repr must show such a byte the way Python does.
    const char* script = R"(
import os, posixpath, sys
for line in sys.stdin:
    op, *args = bytes.fromhex(line.strip()).decode('utf-8', 'surrogateescape').split('\x01')
    r = repr(getattr(posixpath, op)(*args))
    print(r.encode('utf-8', 'surrogateescape').hex())
)";
    // abspath resolves against the current folder; run both sides in the same one.
    const auto cwd = stdfs::current_path();
    stdfs::current_path(dir_);
    ours.clear();
    for (const auto& p : paths) {
        ours.push_back(text::repr(fs::normpath(p)));
        ours.push_back(text::repr(fs::dirname(p)));
        ours.push_back(text::repr(fs::basename(p)));
        ours.push_back(pair_repr(fs::split(p)));
        ours.push_back(pair_repr(fs::splitext(p)));
        ours.push_back(fs::isabs(p) ? "True" : "False");
        ours.push_back(text::repr(fs::abspath(p)));
        // The parts cover the special rules of join. With "a" in front, "/c" discards it and gives
        // "/c/e", "" adds nothing and gives "a/e", and "d/" gives "a/d/e" without a doubled slash.
        for (const char* other : {"b", "/c", "", "d/"})
            ours.push_back(text::repr(fs::join(p, other, "e")));
    }
    stdfs::current_path(cwd);
    const auto expected = python_answers(script, records);
    ASSERT_EQ(expected.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(ours[i], expected[i]) << text::repr(records[i]);
    // A single part comes back unchanged, and the parts may be of different string types.
    EXPECT_EQ(fs::join("a"), "a");
    EXPECT_EQ(fs::join("a", std::string("b"), std::string_view("c")), "a/b/c");
}

TEST_F(FsTest, RealpathMatchesPython) {
    stdfs::create_directories(dir_ / "r" / "sub" / "deep");
    stdfs::create_directory_symlink("sub", dir_ / "r" / "rel");
    // An absolute link, in contrast to "rel". A ".." behind it applies to the link's target:
    // r/abs/.. is r/sub, not r, so ".." must not be removed from the text before links are
    // resolved.
    stdfs::create_directory_symlink(dir_ / "r" / "sub" / "deep", dir_ / "r" / "abs");
    // "rel" leads to sub, so this goes to sub/deep and two levels up again, which is r itself;
    // up/sub is therefore r/sub.
    stdfs::create_symlink("rel/deep/../..", dir_ / "r" / "up");
    // Two links that point at each other. Resolving must end and return a path without an error,
    // as Python's realpath does by default.
    stdfs::create_symlink("loop2", dir_ / "r" / "loop1");
    stdfs::create_symlink("loop1", dir_ / "r" / "loop2");
    stdfs::create_symlink("missing/target", dir_ / "r" / "dangling");
    stdfs::create_symlink("chain2", dir_ / "r" / "chain1");
    // chain1 leads here, and from here through abs to sub/deep and up one level, so
    // chain1/deep/file becomes r/sub/deep/file. The last part does not exist and is kept as it is.
    stdfs::create_symlink("abs/../", dir_ / "r" / "chain2");
    const std::string r = (dir_ / "r").string();
    const std::vector<std::string> paths = {
        r + "/rel",
        r + "/rel/deep",
        r + "/abs/..",
        r + "/up",
        r + "/up/sub",
        r + "/loop1",
        r + "/loop1/x",
        r + "/dangling",
        r + "/dangling/more",
        r + "/chain1",
        r + "/chain1/deep/file",
        r + "/nothere/../rel",
        r + "//rel/./deep/",
        "r/rel",
        "r/../r/abs",
        "",
        ".",
        "/",
        r + "/rel/../..",
    };
    const auto cwd = stdfs::current_path();
    stdfs::current_path(dir_);
    std::vector<std::string> ours;
    for (const auto& p : paths)
        ours.push_back(text::repr(fs::realpath(p)));
    stdfs::current_path(cwd);
    const char* script = R"(
import os, sys
for line in sys.stdin:
    p = bytes.fromhex(line.strip()).decode('utf-8', 'surrogateescape')
    print(repr(os.path.realpath(p)).encode('utf-8', 'surrogateescape').hex())
)";
    const auto expected = python_answers(script, paths);
    ASSERT_EQ(expected.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(ours[i], expected[i]) << paths[i];
}

// ---- os.walk ----

TEST_F(FsTest, WalkMatchesOsWalk) {
    const auto t = dir_ / "tree";
    for (const char* d : {"b/x", "a/y/z", "c", "a/empty", "target/inner"})
        stdfs::create_directories(t / d);
    for (const char* f : {"f1", "b/f2", "a/y/z/f3", "a/f4", "target/inner/f5", "target/f6"}) {
        fs::write_file_atomic(t / f, "x");
    }
    // Points to a folder elsewhere in the same tree. os.walk names such a link among the folders
    // but enters it only with followlinks; the link to a file, the dangling link and the fifo are
    // named among the files.
    stdfs::create_directory_symlink("../target", t / "a" / "dirlink");
    stdfs::create_symlink("f1", t / "filelink");
    stdfs::create_symlink("nowhere", t / "dangling");
    ::mkfifo((t / "c" / "fifo").c_str(), 0600);

    // Writes the entries as Python prints a list of tuples. Nothing is sorted, so the order of
    // folders and names has to agree as well, which is possible because both sides walk the same
    // tree.
    auto entries_repr = [](const std::vector<fs::WalkEntry>& entries) {
        std::string out = "[";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i)
                out += ", ";
            out += "(" + text::repr(entries[i].dirpath) + ", " + text::repr(entries[i].dirnames) + ", " +
                   text::repr(entries[i].filenames) + ")";
        }
        return out + "]";
    };
    const char* script = R"(
import os, sys
for line in sys.stdin:
    top, follow = bytes.fromhex(line.strip()).decode().split('\x01')
    print(repr(list(os.walk(top, followlinks=follow == '1'))).encode().hex())
)";
    // The flag is a separate literal, since "\x010" would be read as one character. The three
    // records stand for a plain walk, a walk that follows links, and a missing top folder.
    const auto expected = python_answers(
        script, {t.string() + "\x01" + "0", t.string() + "\x01" + "1", (t / "none").string() + "\x01" + "0"});
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(entries_repr(fs::walk(t.string())), expected[0]);
    EXPECT_EQ(entries_repr(fs::walk(t.string(), true)), expected[1]);
    // An unreadable top is not an error here: without an error callback the walk just yields no
    // entries.
    EXPECT_EQ(entries_repr(fs::walk((t / "none").string())), expected[2]);

    // Pruning: names removed by the visitor are not entered.
    std::vector<std::string> visited;
    // The visitor gets the folder names by reference before the walk goes down, so what it erases
    // from the list is never entered. This works only because a folder is visited ahead of its
    // subfolders.
    fs::walk(t.string(),
             [&](const std::string& dirpath, std::vector<std::string>& dirnames, const std::vector<std::string>&) {
                 visited.push_back(dirpath);
                 std::erase(dirnames, "a");
             });
    for (const auto& v : visited)
        EXPECT_EQ(v.find("/tree/a"), std::string::npos) << v;
    EXPECT_EQ(visited.size(), 6u);  // tree, b, b/x, c, target, target/inner

    // With an error callback the same missing folder is reported, exactly once, and the walk still
    // returns normally.
    int errors = 0;
    fs::walk((t / "none").string(),
             [](const std::string&, std::vector<std::string>&, const std::vector<std::string>&) {}, false,
             [&](const fs::OsError& e) {
                 ++errors;
                 EXPECT_EQ(e.errnum(), ENOENT);
             });
    EXPECT_EQ(errors, 1);
}

TEST_F(FsTest, WalkFilesListsWhatOsWalkNamesAsFiles) {
    const auto t = dir_ / "tree";
    for (const char* d : {"a/b", "c", "target/inner"})
        stdfs::create_directories(t / d);
    for (const char* f : {"z", "a/x", "a/b/y", "target/inner/f", "c/w"})
        fs::write_file_atomic(t / f, "");
    stdfs::create_directory_symlink("../target", t / "a" / "dirlink");
    stdfs::create_symlink("z", t / "filelink");
    stdfs::create_symlink("nowhere", t / "dangling");
    ::mkfifo((t / "c" / "fifo").c_str(), 0600);
    // The tops include a path ending in a slash, which must not be doubled in the results, a file
    // and a missing path, which give an empty list, and a link to a folder. A link given as the
    // top is walked, though links met further down are not entered.
    const std::vector<std::string> tops = {t.string(),         t.string() + "/",      (t / "a").string(),
                                           (t / "z").string(), (t / "none").string(), (t / "a" / "dirlink").string()};
    const char* script = R"(
import os, sys
for line in sys.stdin:
    top = bytes.fromhex(line.strip()).decode()
    print(repr([os.path.join(d, f) for d, _, files in os.walk(top) for f in files]).encode().hex())
)";
    const auto expected = python_answers(script, tops);
    ASSERT_EQ(expected.size(), tops.size());
    for (std::size_t i = 0; i < tops.size(); ++i)
        EXPECT_EQ(text::repr(fs::walk_files(tops[i])), expected[i]) << tops[i];

    // The order for a known shape: a folder's own files, then each subfolder's, top down.
    const auto d = dir_ / "d";
    // Every folder here has at most one file and one subfolder, so the expected order does not
    // depend on how the file system lists its entries.
    stdfs::create_directories(d / "a" / "b");
    for (const char* f : {"z", "a/x", "a/b/y"})
        fs::write_file_atomic(d / f, "");
    EXPECT_EQ(fs::walk_files(d.string()),
              (std::vector<std::string>{d.string() + "/z", d.string() + "/a/x", d.string() + "/a/b/y"}));
}

// ---- path rules of the backup settings ----

TEST(PathTests, IsSubDirectoryByComponents) {
    // Blanks around a path are trimmed and components are compared one by one from the front. A
    // "." component is not resolved first: "/opt/./a/b" has "." where "/opt/a" has "a" and so does
    // not match, while in "/opt/a/./b" the difference comes after the parent has ended. An
    // absolute path never matches a relative parent.
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"/data/x", "/data", true},
        {"/data", "/data", true},
        {" /data/x ", "/data", true},
        {"/data/data/x", "/data", true},
        {"/database", "/data", false},
        {"/data2", "/data", false},
        {"/data", "/data/x", false},
        {"/opt/ab", "/opt/a", false},
        {"/opt/a/", "/opt/a", true},
        {"/data/x", "/data/", true},
        {"/x", "/", true},
        {"/opt", "/opt/a", false},
        {"/opt/./a/b", "/opt/a", false},
        {"/opt/a/./b", "/opt/a", true},
        {"a/b", "a", true},
        {"/a", "a", false},
        {"a", "", true},
    };
    for (const auto& [sub, parent, want] : cases)
        EXPECT_EQ(fs::is_sub_directory(sub, parent), want) << sub << " under " << parent;
    // A parent made only of blanks is an error, whereas a truly empty one is accepted and matches.
    EXPECT_THROW(fs::is_sub_directory("/x", " "), std::invalid_argument);
    EXPECT_TRUE(fs::is_sub_directory("", ""));
}

TEST(PathTests, DirDepth) {
    // Twenty levels are the most allowed. A slash at the end counts as one more level, so the same
    // path with "/" added is refused, as are relative paths, an empty path and an empty first
    // component.
    std::string twenty;
    for (int i = 0; i < 20; ++i)
        twenty += "/d";
    EXPECT_TRUE(fs::is_dir_depth_legal("/"));
    EXPECT_TRUE(fs::is_dir_depth_legal("/a"));
    EXPECT_TRUE(fs::is_dir_depth_legal(twenty));
    EXPECT_FALSE(fs::is_dir_depth_legal(twenty + "/e"));
    EXPECT_FALSE(fs::is_dir_depth_legal(twenty + "/"));
    EXPECT_FALSE(fs::is_dir_depth_legal("a/b"));
    EXPECT_FALSE(fs::is_dir_depth_legal("//a"));
    EXPECT_FALSE(fs::is_dir_depth_legal(""));
}

TEST(PathTests, IsFileReadable) {
    vx::test::TempDir dir("vx_readable");
    const stdfs::path f = dir.path() / "f", link = dir.path() / "link";
    // The stream is a temporary object, so it is flushed and closed at the end of this statement,
    // before the file is examined.
    std::ofstream(f) << "x";
    stdfs::create_symlink(f, link);
    EXPECT_TRUE(fs::is_file_readable(link.string()));
    EXPECT_FALSE(fs::is_file_readable(dir.path().string()));
    EXPECT_FALSE(fs::is_file_readable(dir.path().string() + "/missing"));
    // Root may read a file whatever its permission bits say, so the mode 0 check makes sense only
    // for other users.
    if (::geteuid() != 0) {
        ::chmod(f.c_str(), 0);
        EXPECT_FALSE(fs::is_file_readable(f.string()));
    }
}

}  // namespace
