/*
 * Checks that private scratch folders appear inside a work folder and are removed however the
 * owning process ends, and that report paths are built below an output folder. Process endings are
 * played out in forked children, since ending the test program itself would stop the run. The
 * parent then judges by the wait status and by what is left on disk. PathGenerator is set up only
 * inside those children; the test process itself calls nothing of it but compose_html_path.
 */
#include "uplift_probe/tool/work_folder.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "base/interrupt.hpp"
#include "common/exception.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe {
namespace {

using testing::mode_of;
using testing::TempDir;
using testing::write_text;
namespace stdfs = std::filesystem;

// The error_code overload turns a missing `work_dir` into an empty list instead of an exception,
// so an empty result alone does not prove that the work folder still exists; pair it with
// is_directory where that matters.
std::vector<stdfs::path> temp_folders(const stdfs::path& work_dir) {
    std::vector<stdfs::path> found;
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(work_dir, ec)) {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        if (entry.path().filename().string().rfind("_tmp_", 0) == 0)
            found.push_back(entry.path());
    }
    return found;
}

// Runs `body` in a child process and returns its wait status.
int in_child(const std::function<void()>& body) {
    // The child works on a copy of the parent's memory: failures recorded by gtest macros in
    // `body` would be lost with it, so results must come back as exit codes or as files.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // If `body` returns, `_exit` ends the child at once, without at-exit hooks, so it never
        // runs on into the remaining tests.
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This is the raw wait status, not the exit code. It equals 0 only for a normal exit with code
    // 0; other codes need WEXITSTATUS.
    return status;
}

TEST(MakeTempFolder, NewPrivateFolderInsideTheWorkFolder) {
    TempDir tmp;
    const auto work = tmp / "opt/Velantrimox-upgrade";
    {
        const auto folder = make_temp_folder(work);  // work folder and its parent are missing
        const std::string name = folder->path().filename().string();
        EXPECT_EQ(folder->path().parent_path(), work);
        EXPECT_TRUE(std::regex_match(name, std::regex("_tmp_[a-z0-9_]+_"))) << name;
        EXPECT_EQ(mode_of(folder->path()), 0700u);
        EXPECT_TRUE(stdfs::is_empty(folder->path()));
        // The first folder is still held here, so the two names must differ.
        const auto second = make_temp_folder(work);
        EXPECT_NE(second->path(), folder->path());
        // A file in a subfolder means that the removal at the end of the block has to be
        // recursive.
        write_text(folder->path() / "sub/file", "data");
    }
    EXPECT_TRUE(temp_folders(work).empty());
    EXPECT_TRUE(stdfs::is_directory(work));
}

TEST(MakeTempFolder, MissingWorkFolderGivenWithATrailingSlash) {
    TempDir tmp;
    // Joining an empty component leaves a trailing slash: the path's filename() is then empty and
    // its parent_path() is `new/work` itself, so code that creates folders through either must
    // cope with it.
    const auto folder = make_temp_folder(tmp / "new" / "work" / "");
    EXPECT_EQ(folder->path().parent_path(), tmp / "new" / "work");
    EXPECT_TRUE(stdfs::is_directory(folder->path()));
}

TEST(MakeTempFolder, FileInTheWayIsAnError) {
    TempDir tmp;
    write_text(tmp / "work", "");
    try {
        make_temp_folder(tmp / "work");
        ADD_FAILURE();
    } catch (const common::BaseCustomException& e) {
        const std::string text = e.what();
        // Only the start of the message is compared; whatever follows the path is left open.
        EXPECT_EQ(text.rfind("Abnormal exit, error: [Errno 20] Not a directory: '" + (tmp / "work").string(), 0), 0u)
            << text;
        // rethrow_if_nested does nothing when no cause is attached, so this also fails if the
        // system_error is dropped from the exception.
        EXPECT_THROW(std::rethrow_if_nested(e), std::system_error);
    }
}

TEST(TempFolder, ForkedChildDoesNotRemoveTheParentsFolder) {
    TempDir tmp;
    const auto folder = make_temp_folder(tmp.path());
    const stdfs::path path = folder->path();
    // The child holds a copy of the folder object and tries both an explicit cleanup and the
    // at-exit hooks. Neither may delete what the parent owns.
    EXPECT_EQ(in_child([&] {
                  folder->cleanup();
                  std::exit(0);
              }),
              0);
    EXPECT_TRUE(stdfs::is_directory(path));
    // The same call in the owning process does remove the folder, so the child's call above was
    // not simply without effect everywhere.
    folder->cleanup();
    EXPECT_FALSE(stdfs::exists(path));
}

// Every way a program can end removes its scratch folder.
TEST(PathGeneratorExit, FolderGoesOnEveryExitPath) {
    TempDir tmp;
    const auto work = tmp / "work";
    // No single mechanism covers these rows: std::exit runs at-exit hooks but no destructors of
    // locals, std::terminate by itself runs neither, and the guard relies on its destructor alone.
    const std::vector<std::pair<const char*, std::function<void()>>> endings = {
        {"exit 0 (help, version)", [] { std::exit(0); }},
        {"exit 2 (usage error)", [] { std::exit(2); }},
        {"exit 1 (error reported by main)", [] { std::exit(1); }},
        {"uncaught exception", [] { std::terminate(); }},
        // What the interrupt watcher does on SIGTERM: the process ends without exit hooks.
        {"interrupt", [] { base::interrupt::handle(SIGTERM); }},
        {"explicit cleanup",
         [] {
             PathGenerator::cleanup();
             ::_exit(0);
         }},
        {"guard leaves scope", [] {}},
    };
    for (const auto& [name, ending] : endings) {
        // The guard needs a scope of its own, so its row has an empty ending and is picked by
        // name; change the text in both places.
        const bool guarded = std::string(name) == "guard leaves scope";
        // `ending = ending` makes a real variable from the structured binding, which a lambda
        // could not capture directly before C++20.
        in_child([&, ending = ending] {
            if (guarded) {
                WorkFolderGuard guard(work);
                write_text(stdfs::path(PathGenerator::data_dir()) / "a/b", "x");
            } else {
                PathGenerator::setup(work);
                PathGenerator::setup(work);  // once per process
                write_text(stdfs::path(PathGenerator::data_dir()) / "a/b", "x");
                // A second folder from the repeated setup sends the child out through `_exit`,
                // which skips the hooks, so the folders stay for the parent's check to find.
                if (temp_folders(work).size() != 1)
                    ::_exit(9);
                ending();
            }
            ::_exit(temp_folders(work).empty() ? 0 : 8);
        });
        EXPECT_TRUE(temp_folders(work).empty()) << name;
        EXPECT_TRUE(stdfs::is_directory(work)) << name;
    }
}

TEST(PathGeneratorExit, ChildOfTheProgramLeavesTheFolderAlone) {
    TempDir tmp;
    const auto work = tmp / "work";
    const int status = in_child([&] {
        PathGenerator::setup(work);
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            std::exit(0);  // runs the at-exit hooks of the copy
        ::waitpid(grandchild, nullptr, 0);
        // Exit code 7 reports that the grandchild's exit took the folder with it. This std::exit
        // then runs the hooks in the owner, which is why no folder may remain at the end.
        std::exit(stdfs::is_directory(PathGenerator::data_dir()) ? 0 : 7);
    });
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(temp_folders(work).empty());
}

TEST(PathGeneratorExit, FailingSetupIsABaseCustomException) {
    TempDir tmp;
    write_text(tmp / "work", "");
    // The exit code tells the outcomes apart: 0 when setup throws and leaves nothing set up, 6
    // when it throws but still counts as set up, 5 when it does not throw.
    const int status = in_child([&] {
        try {
            PathGenerator::setup(tmp / "work");
        } catch (const common::BaseCustomException&) {
            ::_exit(PathGenerator::is_set_up() ? 6 : 0);
        }
        ::_exit(5);
    });
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ComposeHtmlPath, TimeStampedFolderUnderTheOutputFolder) {
    TempDir tmp;
    const std::string out = (tmp / "output").string();
    const std::string plain = PathGenerator::compose_html_path("report", "html", ".html", "", out);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(plain, match, std::regex(out + "/html/report-([0-9]{14})/report\\.html"))) << plain;
    EXPECT_TRUE(stdfs::is_directory(stdfs::path(plain).parent_path()));
    // Only the folder is created; writing the report file is left to the caller.
    EXPECT_FALSE(stdfs::exists(plain));

    // The batch name becomes a folder between the output type and the stamped folder.
    const std::string batched = PathGenerator::compose_html_path("report", "html", ".json", "20240102", out);
    EXPECT_TRUE(std::regex_match(batched, std::regex(out + "/html/20240102/report-[0-9]{14}/report\\.json")))
        << batched;

    // A folder that is already there is used as it is.
    write_text(stdfs::path(plain).parent_path() / "keep", "k");
    const std::string again = PathGenerator::compose_html_path("report", "html", ".html", "", out);
    // The stamp may move on between the two calls. The paths then differ and the kept file proves
    // nothing, so it is checked only when they agree.
    if (again == plain) {
        EXPECT_EQ(testing::read_text(stdfs::path(plain).parent_path() / "keep"), "k");
    }
}

TEST(ComposeHtmlPath, PartsStayBelowTheOutputFolder) {
    TempDir tmp;
    const std::string out = (tmp / "output").string();
    struct Case {
        const char* input_name;
        const char* output_type;
        const char* suffix;
        const char* batch_time;
    };
    // Each of the four parts is tried with something that could lead out of its place: a
    // separator, a lone `..`, an empty name, or an absolute path, which replaces everything to its
    // left when joined by std::filesystem.
    const Case cases[] = {
        {"../../etc/report", "html", ".html", ""}, {"report", "..", ".html", ""},
        {"report", "html/../..", ".html", ""},     {"report", "", ".html", ""},
        {"report", "html", "/../../x", ""},        {"report", "html", ".html", ".."},
        {"report", "html", ".html", "/tmp"},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(PathGenerator::compose_html_path(c.input_name, c.output_type, c.suffix, c.batch_time, out),
                     common::BaseCustomException)
            << c.input_name << " " << c.output_type << " " << c.suffix << " " << c.batch_time;
    }
    // Refusal has to come before any folder is made, the output folder included.
    EXPECT_FALSE(stdfs::exists(out));
    // Dots inside a name are fine.
    const std::string path = PathGenerator::compose_html_path("..", "html.v2", ".tar.gz", "2024.01", out);
    // The input name `..` is accepted because it never stands alone as a path component: with the
    // suffix `.tar.gz` it gives the file name `...tar.gz`.
    EXPECT_EQ(stdfs::path(path).filename(), "...tar.gz");
}

}  // namespace
}  // namespace vx::probe
