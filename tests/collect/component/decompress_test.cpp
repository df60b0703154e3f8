// Unpacking of archives within limits: the decompressor family and the collection side's factory
// (the migration package). The check side's factory is tested with its own suffixes.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "collect/collect_test_support.hpp"
#include "collect/component/decompress/base_decompressor.hpp"
#include "collect/component/decompress/tar_decompressor.hpp"
#include "collect/component/decompress_factory.hpp"
#include "common/exception.hpp"
#include "common/secure_tar.hpp"
#include "support/test_paths.hpp"

namespace vx::collect {
namespace {

using testing::mode_of;
using testing::read_text;
using testing::TempDir;
using testing::tree;
namespace stdfs = std::filesystem;

// Writes gzip-compressed tar archives with chosen members through libarchive, unpacks them through
// the tar decompressor or the factory, and checks what lands on disk. Small helpers describe the
// members, make_archive writes them in the given order, and refusal turns a thrown error into text
// that can be compared. The fixture sets a neighbour folder beside the destination, so a member
// that leaves the destination can be seen. Limits are set through public fields, and free space
// through a subclass.
struct Member {
    std::string path;
    mode_t type = AE_IFREG;
    std::string content;
    std::string link;  // symlink target, or hard-link target when `hard`
    // A hard link has no file type of its own in an archive: it is a regular entry that carries a
    // link name, hence a flag beside type.
    bool hard = false;
    mode_t perm = 0644;
};

Member file(std::string path, std::string content = "x", mode_t perm = 0644) {
    Member m;
    m.path = std::move(path);
    m.content = std::move(content);
    m.perm = perm;
    return m;
}
Member dir(std::string path, mode_t perm = 0755) {
    Member m;
    m.path = std::move(path);
    m.type = AE_IFDIR;
    m.perm = perm;
    return m;
}
Member symlink(std::string path, std::string target) {
    Member m;
    m.path = std::move(path);
    m.type = AE_IFLNK;
    m.link = std::move(target);
    return m;
}
// The type stays at its regular default; hard alone makes make_archive write a link entry.
Member hardlink(std::string path, std::string target) {
    Member m;
    m.path = std::move(path);
    m.link = std::move(target);
    m.hard = true;
    return m;
}
Member special(std::string path, mode_t type) {
    Member m;
    m.path = std::move(path);
    m.type = type;
    return m;
}

// The helper returns void because ASSERT_ macros need that. A failed assertion leaves only this
// function, and the calling test goes on. An existing file of the same name is overwritten.
void make_archive(const std::string& file, const std::vector<Member>& members) {
    archive* a = archive_write_new();
    // Compression and format have to be chosen before the output is opened.
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
    for (const Member& m : members) {
        archive_entry* e = archive_entry_new();
        // The name is passed on as given, so "../" and a leading slash reach the archive
        // unchanged.
        archive_entry_set_pathname(e, m.path.c_str());
        archive_entry_set_perm(e, m.perm);
        if (m.hard) {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_hardlink(e, m.link.c_str());
            // A hard link entry shares the data of its target and carries none itself.
            archive_entry_set_size(e, 0);
        } else {
            archive_entry_set_filetype(e, m.type);
            if (m.type == AE_IFLNK)
                archive_entry_set_symlink(e, m.link.c_str());
            // Only the device needs a device number; a fifo has none.
            if (m.type == AE_IFCHR)
                archive_entry_set_rdev(e, makedev(1, 3));
            // The size goes into the header, so it has to be set before the header is written.
            // Entries other than regular files have no data and get 0.
            archive_entry_set_size(e, m.type == AE_IFREG ? static_cast<la_int64_t>(m.content.size()) : 0);
        }
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
        if (!m.hard && m.type == AE_IFREG && !m.content.empty()) {
            archive_write_data(a, m.content.data(), m.content.size());
        }
        archive_entry_free(e);
    }
    // Closing writes the end of the archive and flushes the compressed stream; without it the file
    // would be cut short.
    archive_write_close(a);
    archive_write_free(a);
}

// Only the project's own exception type is turned into text; another type passes through and fails
// the test. When nothing is thrown, "(accepted)" makes the mismatch readable.
std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const common::BaseCustomException& e) {
        return e.message();
    }
    return "(accepted)";
}

// A tar decompressor on a file system with a given free space.
class FixedSpaceTar : public TarFileDecompressor {
  public:
    explicit FixedSpaceTar(std::uint64_t free) : free_(free) {}

  protected:
    // Replaces the query of the real file system, so the space limits can be tested to the byte
    // whatever the host's disk holds.
    std::uint64_t free_space(const std::string&) const override { return free_; }

  private:
    std::uint64_t free_;
};

class CollectDecompress : public ::testing::Test {
  protected:
    void SetUp() override {
        dest = tmp.file("job");
        // The neighbour's name begins with the destination's name, so a check that compared plain
        // string prefixes would take job2 for a part of job.
        sibling = tmp.file("job2");
        stdfs::create_directories(sibling);
        // Kept so that TearDown can show that unpacking left the process in the same working
        // directory.
        cwd_before = stdfs::current_path();
    }
    void TearDown() override { EXPECT_EQ(stdfs::current_path(), cwd_before); }

    // Nothing was written outside the destination, and the destination holds nothing.
    void expect_nothing_written() {
        EXPECT_TRUE(tree(sibling).empty());
        EXPECT_TRUE(tree(dest).empty());
        // Listing the whole temporary folder also catches anything left beside the destination. It
        // needs the destination to exist and the archive to be named pkg.tar.gz.
        EXPECT_EQ(tree(tmp.str()), (std::vector<std::string>{"job", "job2", "pkg.tar.gz"}));
    }

    TempDir tmp;
    std::string dest;
    std::string sibling;
    stdfs::path cwd_before;
    std::string archive_path() const { return tmp.file("pkg.tar.gz"); }
};

TEST_F(CollectDecompress, MigrationPackageIsUnpackedIntoAFreshDestination) {
    // Names carry a "./" prefix, and the first member is the destination itself. The script has
    // the set-user-ID bit, and the link is relative and stays inside.
    make_archive(archive_path(),
                 {dir("./"), dir("./rpm_service/", 0700), file("./rpm_service/sshd_transfer.sh", "echo hi\n", 04755),
                  file("./sysctl.conf", "a = 1\n"), symlink("./link", "sysctl.conf")});
    DecompressFactory::decompress(archive_path(), dest);
    // The "./" member asks for 0755 but the destination keeps the mode it was created with. A
    // umask of 022 leaves 0750, and 077 leaves 0700.
    EXPECT_EQ(mode_of(dest), 0750 & ~testing::current_umask());
    EXPECT_EQ(tree(dest),
              (std::vector<std::string>{"link", "rpm_service", "rpm_service/sshd_transfer.sh", "sysctl.conf"}));
    EXPECT_EQ(read_text(dest + "/sysctl.conf"), "a = 1\n");
    EXPECT_EQ(read_text(dest + "/link"), "a = 1\n");
    // No set-id bits are restored.
    EXPECT_EQ(mode_of(dest + "/rpm_service/sshd_transfer.sh"), 0755);
    // The folder keeps the narrower mode from the archive, in contrast to the destination itself.
    EXPECT_EQ(mode_of(dest + "/rpm_service"), 0700);
}

TEST_F(CollectDecompress, SourceAndNameChecks) {
    EXPECT_EQ(refusal([&] { DecompressFactory::decompress(tmp.file("none.tar.gz"), dest); }),
              "File " + tmp.file("none.tar.gz") + " not exists");
    // A missing source is refused before the destination is created.
    EXPECT_FALSE(stdfs::exists(dest));
    // A link without a target counts as a missing source, and the message names the link, not its
    // target.
    stdfs::create_symlink(tmp.file("none.tar.gz"), tmp.file("dangling.tar.gz"));
    EXPECT_EQ(refusal([&] { DecompressFactory::decompress(tmp.file("dangling.tar.gz"), dest); }),
              "File " + tmp.file("dangling.tar.gz") + " not exists");
    // Only the name is wrong here, as the content is a valid compressed tar. The suffix must be
    // .tar.gz in lower case.
    for (const char* name : {"pkg.tgz", "pkg.tar", "pkg.TAR.GZ"}) {
        make_archive(tmp.file(name), {file("a")});
        EXPECT_EQ(refusal([&] { DecompressFactory::decompress(tmp.file(name), dest + "/" + name); }),
                  "Decompress " + tmp.file(name) + " failed");
        // Unlike the missing source, a wrong name is refused after the destination has been
        // created, so an empty folder stays behind.
        EXPECT_TRUE(stdfs::is_directory(dest + "/" + name));
        EXPECT_TRUE(tree(dest + "/" + name).empty());
    }
}

TEST_F(CollectDecompress, MemberCountLimit) {
    stdfs::create_directories(dest);
    make_archive(archive_path(), {file("a", "1"), file("b", "2"), file("c", "3")});
    TarFileDecompressor at_limit;
    // The limit is inclusive: three members pass with a maximum of 3.
    at_limit.max_file_count = 3;
    at_limit.decompress(archive_path(), dest);
    EXPECT_EQ(tree(dest).size(), 3u);

    // The files of the first run are cleared, since expect_nothing_written needs an empty
    // destination.
    stdfs::remove_all(dest);
    stdfs::create_directories(dest);
    // The count is checked before the path of the member that breaks it.
    make_archive(archive_path(), {file("a", "1"), file("b", "2"), file("c", "3"), file("../d")});
    TarFileDecompressor over;
    over.max_file_count = 3;
    EXPECT_EQ(refusal([&] { over.decompress(archive_path(), dest); }), "decompress files count exceeds the maximum");
    expect_nothing_written();
    EXPECT_EQ(TarFileDecompressor().max_file_count, 500000);
    // The default is 5 GiB: 5 * 1024 * 1024 * 1024 = 5368709120 bytes.
    EXPECT_EQ(TarFileDecompressor().max_size, 5368709120);
    EXPECT_EQ(TarFileDecompressor().cmd, (std::vector<std::string>{"tar", "xf"}));
}

TEST_F(CollectDecompress, SizeAndFreeSpaceLimits) {
    stdfs::create_directories(dest);
    // The contents add up to 60 + 40 = 100 bytes, the number the limits below are set around.
    make_archive(archive_path(), {file("a", std::string(60, 'a')), file("b", std::string(40, 'b'))});
    {
        FixedSpaceTar exact(100);
        exact.max_size = 100;
        // The check runs without unpacking. A total equal to both limits passes, and
        // expect_nothing_written at the end covers this call too.
        EXPECT_NO_THROW(exact._verify(archive_path(), dest));
    }
    {
        // Both limits are broken, 100 being above 59 and above 50, and the size message is
        // expected, so the size limit is tested before the free space.
        FixedSpaceTar both(50);
        both.max_size = 59;
        EXPECT_EQ(refusal([&] { both.decompress(archive_path(), dest); }),
                  "decompress files size exceeds the maximum.");
    }
    {
        // The default size limit is far above 100 bytes, so only the space, one byte short, can
        // refuse the archive.
        FixedSpaceTar space(99);
        EXPECT_EQ(refusal([&] { space.decompress(archive_path(), dest); }),
                  "decompress files size exceeds remain target disk space.");
    }
    expect_nothing_written();
}

TEST_F(CollectDecompress, TarLimits) {
    struct Case {
        std::int64_t max_count;
        std::int64_t max_size;
        std::uint64_t free;
        // An empty message marks the row that has to be accepted.
        const char* message;
    };
    // The folder counts as a member, so there are three. Only file content counts towards the
    // size: 600 + 600 = 1200 bytes.
    make_archive(archive_path(), {dir("d"), file("d/a", std::string(600, 'z')), file("d/b", std::string(600, 'z'))});
    // The first three rows miss one limit by one. The fourth breaks size and space together and
    // expects the size message. The last meets all three limits exactly.
    const Case cases[] = {
        {2, 10000, 10000, "decompress files count exceeds the maximum"},
        {3, 1199, 10000, "decompress files size exceeds the maximum."},
        {3, 10000, 1199, "decompress files size exceeds remain target disk space."},
        {3, 1000, 1000, "decompress files size exceeds the maximum."},
        {3, 1200, 1200, ""},
    };
    for (const Case& c : cases) {
        stdfs::remove_all(dest);
        stdfs::create_directories(dest);
        FixedSpaceTar decompressor(c.free);
        decompressor.max_file_count = c.max_count;
        decompressor.max_size = c.max_size;
        if (*c.message != '\0') {
            EXPECT_EQ(refusal([&] { decompressor.decompress(archive_path(), dest); }), c.message);
            expect_nothing_written();
        } else {
            decompressor.decompress(archive_path(), dest);
            EXPECT_EQ(tree(dest), (std::vector<std::string>{"d", "d/a", "d/b"}));
        }
    }
}

TEST_F(CollectDecompress, HostileMembersAreRefusedAndNothingLeavesTheDestination) {
    struct Case {
        const char* what;
        std::vector<Member> members;
        std::string message;
    };
    const std::string illegal = "decompress files path is illegal.";
    // Names and links that lead outside give the path message; members of a kind that is not
    // allowed give the type message. The harmless "ok" comes before a bad member, so a
    // decompressor that wrote while checking would leave it behind.
    const std::vector<Case> cases = {
        {"absolute name", {file("/tmp/vx-collect-evil")}, illegal},
        {"parent components", {file("ok"), file("sub/../../job2/evil")}, illegal},
        {"sibling with the same prefix", {file("../job2/evil")}, illegal},
        {"symlink out, then a file through it", {symlink("out", "../job2"), file("out/evil")}, illegal},
        {"absolute symlink", {symlink("etc", "/etc")}, illegal},
        {"hard link to a host file", {hardlink("passwd", "/etc/passwd")}, illegal},
        {"character device", {special("null", AE_IFCHR)}, "decompress files type is illegal."},
        {"fifo", {special("pipe", AE_IFIFO)}, "decompress files type is illegal."},
    };
    for (const Case& c : cases) {
        // The factory creates the destination anew for each row, which expect_nothing_written
        // relies on.
        stdfs::remove_all(dest);
        stdfs::remove(archive_path());
        make_archive(archive_path(), c.members);
        EXPECT_EQ(refusal([&] { DecompressFactory::decompress(archive_path(), dest); }), c.message) << c.what;
        expect_nothing_written();
    }
    // The absolute name points outside the temporary folder, where the tree checks cannot see it.
    EXPECT_FALSE(stdfs::exists("/tmp/vx-collect-evil"));
}

TEST_F(CollectDecompress, DestinationItselfAndExistingContent) {
    stdfs::create_directories(dest);
    testing::write_text(dest + "/kept", "old");
    // The "." member stands for the destination itself: it is accepted, adds no name and leaves
    // the existing file in place.
    make_archive(archive_path(), {dir("."), file("new", "n")});
    DecompressFactory::decompress(archive_path(), dest);
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"kept", "new"}));
    // One object unpacks several archives in turn.
    TarFileDecompressor tar;
    make_archive(tmp.file("second.tar.gz"), {file("second", "2")});
    // The first archive is unpacked over its own earlier result, so a file that already exists
    // does not stop the run.
    tar.decompress(archive_path(), dest);
    tar.decompress(tmp.file("second.tar.gz"), dest);
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"kept", "new", "second"}));
}

TEST_F(CollectDecompress, EachMemberIsToldAsItIsWritten) {
    // The name top/a appears twice with different content, to show how a repeated member is
    // handled.
    make_archive(archive_path(), {dir("top"), file("top/a", "A"), hardlink("top/b", "top/a"), symlink("top/c", "a"),
                                  file("top/a", "again")});
    std::vector<std::string> told;
    TarFileDecompressor tar;
    // The callback gets the name relative to the destination, the place where the member lies for
    // now, and whether it is a regular file. A hard link is reported as not regular, although its
    // target is.
    tar.on_member_written = [&](const std::string& rel, const std::string& staged, bool regular) {
        // Told when it is there to read, at its staged place, which is not the destination.
        std::string content;
        if (regular)
            content = read_text(staged);
        told.push_back(rel + (regular ? " file " + content : " other"));
        // The staged path must not even begin with the destination's text, so a staging folder
        // named job-something beside it would fail too.
        EXPECT_NE(staged.rfind(dest, 0), 0u) << staged;
    };
    stdfs::create_directories(dest);
    tar.decompress(archive_path(), dest);
    // Members are told in archive order, and a repeated one is told twice, each time with the
    // content it had at that moment.
    EXPECT_EQ(told, (std::vector<std::string>{"top other", "top/a file A", "top/b other", "top/c other",
                                              "top/a file again"}));
    // The later of two members with the same name wins.
    EXPECT_EQ(read_text(dest + "/top/a"), "again");
}

TEST_F(CollectDecompress, DamagedArchiveIsAnErrorNotASuccess) {
    testing::write_text(archive_path(), "this is not an archive");
    stdfs::create_directories(dest);
    // The name passes the suffix check, so the failure has to come from reading the content.
    EXPECT_ANY_THROW(DecompressFactory::decompress(archive_path(), dest));
    EXPECT_TRUE(tree(dest).empty());
}

TEST_F(CollectDecompress, DamagedArchiveGivesTheReaderError) {
    testing::write_text(archive_path(), "this is not gzip");
    stdfs::create_directories(dest);
    // Without the factory in between, the reader's own exception type reaches the caller.
    EXPECT_THROW(TarFileDecompressor().decompress(archive_path(), dest), common::ArchiveError);
    // Content that does not compress, cut short well before its end.
    std::mt19937 bytes(7);
    std::string noise(100000, '\0');
    for (char& c : noise)
        c = static_cast<char>(bytes());
    make_archive(archive_path(), {file("f", noise)});
    // Random bytes hardly shrink, so the archive is close to 100000 bytes and a cut at 5000 falls
    // inside the member's data, after a header that can still be read.
    stdfs::resize_file(archive_path(), 5000);
    EXPECT_THROW(TarFileDecompressor().decompress(archive_path(), dest), common::ArchiveError);
    // The member had begun to arrive when the data ran out, yet no part of it may show in the
    // destination.
    EXPECT_TRUE(tree(dest).empty());
}

TEST_F(CollectDecompress, FailingUnpackingIsAnError) {
    // A member that cannot be written: a file of the destination stands where its folder goes.
    // It is refused before anything is written.
    stdfs::create_directories(dest);
    testing::write_text(dest + "/sub", "a file");
    // sub/inner needs sub to be a folder, but the destination already holds a file of that name.
    make_archive(archive_path(), {file("first", "1"), file("sub/inner", "2")});
    const std::string message = refusal([&] { DecompressFactory::decompress(archive_path(), dest); });
    EXPECT_EQ(message, "decompress files path is illegal.");
    EXPECT_EQ(read_text(dest + "/sub"), "a file");
    // The member "first" could have been written and comes earlier in the archive; its absence
    // shows that the whole archive is checked against the destination beforehand.
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"sub"}));

    // An archive cut short in its last member's data.
    stdfs::remove_all(dest);
    stdfs::create_directories(dest);
    make_archive(archive_path(), {file("big", std::string(200000, 'x'))});
    // Repeated bytes shrink to a small fraction of 200000, so the cut is taken as half of the
    // compressed length and not as a fixed size.
    const std::string whole = read_text(archive_path());
    testing::write_text(archive_path(), whole.substr(0, whole.size() / 2));
    EXPECT_ANY_THROW(DecompressFactory::decompress(archive_path(), dest));
}

// The fixture builder's hostile archives: refused before anything is written.
TEST_F(CollectDecompress, FixtureHostileArchivesAreRefusedWhole) {
    for (const char* kind : {"hardlink-to-folder", "empty-symlink", "below-file"}) {
        stdfs::remove_all(dest);
        stdfs::create_directories(dest);
        testing::write_text(dest + "/kept", "k");
        const std::string archive = tmp.file(std::string(kind) + ".tar.gz");
        // The archive is built by a Python script, so this test needs python3 on the PATH.
        const base::process::Result made = base::process::run(
            {"python3", (test::source_dir() / "tests/fixtures/fixture.py").string(), "hostile-archive", kind, archive});
        // A builder that fails ends the test here and shows its error output; otherwise a missing
        // archive would look like a wrong refusal.
        ASSERT_TRUE(made.ok()) << made.err;
        EXPECT_EQ(refusal([&] { DecompressFactory::decompress(archive, dest); }), "decompress files path is illegal.")
            << kind;
        // The file that was there before has to survive, and nothing may be added to it.
        EXPECT_EQ(tree(dest), std::vector<std::string>{"kept"}) << kind;
    }
}

TEST(CollectDecompressBase, MustBeOverridden) {
    // The base class can be constructed, so a subclass that forgets to override decompress still
    // compiles and fails only when it is called.
    BaseDecompressor base;
    EXPECT_EQ(refusal([&] { base.decompress("a", "b"); }), "This function must be overridden");
}

}  // namespace
}  // namespace vx::collect
