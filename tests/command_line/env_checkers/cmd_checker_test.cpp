/*
 * Exercises CmdChecker against two temporary folders holding executables, a file without execute
 * permission, a folder, a working link and a dangling one. Before each test the fixture builds
 * that tree, joins both folders into a PATH-style string and hooks a capturing handler into the
 * probe logger. The tests follow the checker's stages: splitting the path into search folders,
 * looking up one command in them, and execute, which logs each command found and throws a single
 * exception naming those not found.
 */
#include "command_line/env_checkers/cmd_checker.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "checker_test_support.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"

namespace vx::cli {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class CmdCheckerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes before the logger is fetched below, so the temporary log locations are already set
        // by then.
        use_temporary_log_root();
        bin1_ = tmp_.path() / "bin1";
        bin2_ = tmp_.path() / "bin2";
        fs::create_directories(bin1_);
        fs::create_directories(bin2_);
        make_file(bin1_ / "tool", 0755);
        make_file(bin2_ / "other", 0700);
        make_file(bin1_ / "noexec", 0644);
        fs::create_directories(bin1_ / "dircmd");
        fs::create_symlink(bin1_ / "tool", bin2_ / "link");
        // The target is never created, so the entry exists in the folder but following it fails.
        fs::create_symlink(bin1_ / "missing", bin2_ / "dangling");
        path_ = bin1_.string() + ":" + bin2_.string();

        // This logger outlives the test, so its level is saved here and put back in TearDown.
        // DEBUG lets low-level records reach the capture handler.
        auto& log = common::UPLIFT_PROBE_LOG();
        old_level_ = log.level();
        log.set_level(base::logging::DEBUG);
        capture_ = std::make_shared<CaptureHandler>();
        log.add_handler(capture_);
    }

    void TearDown() override {
        auto& log = common::UPLIFT_PROBE_LOG();
        log.remove_handler(capture_);
        log.set_level(old_level_);
    }

    static void make_file(const fs::path& p, fs::perms mode) {
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, mode);
    }
    // Lets callers pass octal literals such as 0755, which do not convert implicitly to the scoped
    // enum fs::perms. The cast selects the other overload, so this does not recurse.
    static void make_file(const fs::path& p, int mode) { make_file(p, static_cast<fs::perms>(mode)); }

    // The fixed line for the first missing command, then every missing one with its package.
    std::string missing_message(const std::string& cmd, const std::string& named) const {
        // Fits only a checker built from path_; /usr/sbin is listed although path_ does not
        // contain it.
        return "Abnormal exit, error: No such command \"" + cmd + "\" exists in ['" + bin1_.string() + "', '" +
               bin2_.string() + "', '/usr/sbin'], please check and install\nmissing commands: " + named;
    }

    TempDir tmp_;
    fs::path bin1_, bin2_;
    std::string path_;
    std::shared_ptr<CaptureHandler> capture_;
    int old_level_ = 0;
};

TEST_F(CmdCheckerTest, SearchFoldersComeFromPathThenUsrSbin) {
    struct Case {
        const char* path;
        std::vector<std::string> folders;
    };
    // Empty fields are kept and duplicates are not merged: "a::b:" splits into "a", "", "b", "",
    // and then /usr/sbin is appended.
    const std::vector<Case> cases{
        {"/usr/bin:/bin", {"/usr/bin", "/bin", "/usr/sbin"}},
        {"/usr/sbin", {"/usr/sbin", "/usr/sbin"}},
        {"a::b:", {"a", "", "b", "", "/usr/sbin"}},
        {":x", {"", "x", "/usr/sbin"}},
        {"", {"", "/usr/sbin"}},
    };
    EnvGuard guard("PATH");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ::setenv("PATH", c.path, 1);
        EXPECT_EQ(CmdChecker().environ_paths(), c.folders);
        EXPECT_EQ(CmdChecker(c.path).environ_paths(), c.folders);
    }
    ::unsetenv("PATH");
    // An unset PATH differs from an empty one: the list starts with /bin instead of an empty
    // entry.
    const auto without_path = CmdChecker().environ_paths();
    ASSERT_FALSE(without_path.empty());
    EXPECT_EQ(without_path.back(), "/usr/sbin");
    EXPECT_EQ(without_path.front(), "/bin");
}

TEST_F(CmdCheckerTest, FindsExecutableRegularFilesOnly) {
    const CmdChecker checker(path_);
    EXPECT_EQ(checker._check_cmd("tool"), (bin1_ / "tool").string());
    EXPECT_EQ(checker._check_cmd("other"), (bin2_ / "other").string());
    // The result is the link's own path, not the target it resolves to.
    EXPECT_EQ(checker._check_cmd("link"), (bin2_ / "link").string());
    EXPECT_EQ(checker._check_cmd("noexec"), "");
    EXPECT_EQ(checker._check_cmd("dircmd"), "");
    EXPECT_EQ(checker._check_cmd("dangling"), "");
    EXPECT_EQ(checker._check_cmd("nothing-like-this"), "");
    // an absolute path is looked for at that path only
    EXPECT_EQ(checker._check_cmd((bin2_ / "other").string()), (bin2_ / "other").string());
    // bin1 does hold a "tool", so this shows that the file name alone is not retried in the search
    // folders.
    EXPECT_EQ(checker._check_cmd((tmp_.path() / "tool").string()), "");
}

TEST_F(CmdCheckerTest, UsrSbinIsSearchedLast) {
    std::string in_sbin;
    for (const auto& entry : fs::directory_iterator("/usr/sbin")) {
        const std::string name = entry.path().filename().string();
        // A name also present in bin1 is passed over, since bin1 is searched first and could
        // answer instead.
        if (entry.is_regular_file() && ::access(entry.path().c_str(), X_OK) == 0 && !fs::exists(bin1_ / name)) {
            in_sbin = name;
            break;
        }
    }
    if (in_sbin.empty())
        GTEST_SKIP() << "no executable in /usr/sbin";
    EXPECT_EQ(CmdChecker(bin1_.string())._check_cmd(in_sbin), "/usr/sbin/" + in_sbin);
}

TEST_F(CmdCheckerTest, EmptyPathEntryMeansTheWorkingFolder) {
    const CmdChecker checker(":" + bin2_.string());
    CwdGuard cwd(bin1_);
    // An empty folder adds no prefix, so the bare name comes back. The checker was built before
    // the folder change, so the entry is resolved at lookup time.
    EXPECT_EQ(checker._check_cmd("tool"), "tool");
    try {
        checker.execute({"absent"});
        FAIL() << "no error";
    } catch (const common::BaseCustomException& e) {
        EXPECT_EQ(std::string(e.what()), "Abnormal exit, error: No such command \"absent\" exists in ['', '" +
                                             bin2_.string() +
                                             "', '/usr/sbin'], please check and install\nmissing commands: absent "
                                             "(package absent)");
    }
}

TEST_F(CmdCheckerTest, NamesEveryMissingCommandAfterTheFirstOnesLine) {
    const CmdChecker checker(path_);
    try {
        // Checking continues past "noexec", so "other" is still logged. The first line names only
        // "noexec"; lsblk maps to util-linux, while the others use their own name as the package.
        checker.execute({"tool", "noexec", "other", "absent", "lsblk"});
        FAIL() << "no error";
    } catch (const common::BaseCustomException& e) {
        EXPECT_EQ(std::string(e.what()), missing_message("noexec",
                                                         "noexec (package noexec), absent (package absent), lsblk "
                                                         "(package util-linux)"));
    }
    EXPECT_EQ(capture_->messages(),
              (std::vector<std::string>{"Command \"tool\" check...ok", "Command \"other\" check...ok"}));
}

TEST_F(CmdCheckerTest, AllFoundLogsEach) {
    const CmdChecker checker(path_);
    EXPECT_NO_THROW(checker.execute({"tool", "other", "link"}));
    // An empty list neither throws nor logs, so the messages below come from the first call alone.
    EXPECT_NO_THROW(checker.execute({}));
    EXPECT_EQ(capture_->messages(),
              (std::vector<std::string>{"Command \"tool\" check...ok", "Command \"other\" check...ok",
                                        "Command \"link\" check...ok"}));
}

TEST_F(CmdCheckerTest, MessageNamesTheCommandAsGiven) {
    const CmdChecker checker("/t/bin");
    try {
        checker.execute({"bzip2"});
        FAIL() << "no error";
    } catch (const common::BaseCustomException& e) {
        // Unlike what(), message() carries no "Abnormal exit, error: " prefix.
        EXPECT_EQ(e.message(),
                  "No such command \"bzip2\" exists in ['/t/bin', '/usr/sbin'], please check and "
                  "install\nmissing commands: bzip2 (package bzip2)");
    }
}

}  // namespace
}  // namespace vx::cli
