#include "checker/file_system_checker.hpp"

#include <unistd.h>

#include "base/fs.hpp"
#include "checker/checker_test_support.hpp"

namespace vx::checker {
namespace {

using namespace std::chrono_literals;
using testing::CheckerTest;
using testing::FakeHost;
using testing::load;
using testing::read_text;
using testing::sorted_entries;
using testing::TempDir;
namespace stdfs = std::filesystem;

// Every path of a name tree, sorted (the walk lists a folder in the order the file system gives).
std::vector<std::string> paths_of(const Value& tree, const std::string& above = "") {
    std::vector<std::string> paths;
    for (const auto& [name, below] : tree.items()) {
        const std::string path = above + "/" + name;
        paths.push_back(path);
        for (std::string& deeper : paths_of(below, path))
            paths.push_back(std::move(deeper));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> paths_of(const std::string& snapshot_file) {
    return paths_of(load(snapshot_file));
}

using Paths = std::vector<std::string>;

class FileSystemCheckerTest : public CheckerTest {
  protected:
    // Collects the fake host into a new phase folder and returns its path.
    std::string collect(const std::string& phase) {
        const std::string dir = out.file(phase);
        stdfs::create_directories(dir);
        FileSystemChecker().collect(dir);
        return dir;
    }
    FakeHost host;
    TempDir out{"vx-fs-out"};
};

TEST_F(FileSystemCheckerTest, RecordsTheNamesOfEveryRootOnly) {
    host.file("/boot/F", "data");
    host.file("/boot/D/G");
    host.folder("/etc/empty");
    host.file("/usr/bin/tool");
    ::symlink("bin", host("/usr/bin-link").c_str());        // a link to a folder: neither walked nor recorded
    ::symlink("bin/tool", host("/usr/tool-link").c_str());  // a link to a file: a file
    ::symlink("/nowhere", host("/usr/dangling").c_str());   // a dangling link: a file
    host.file("/opt/not-a-root");
    const std::string dir = collect("prior_uplift");

    EXPECT_EQ(vx::test::tree(dir), (std::vector<std::string>{"boot", "etc", "run", "usr", "var"}));
    EXPECT_EQ(paths_of(dir + "/boot"), (Paths{"/boot", "/boot/D", "/boot/D/G", "/boot/F"}));
    EXPECT_EQ(read_text(dir + "/etc"), "{\n    \"etc\": {\n        \"empty\": {}\n    }\n}");
    EXPECT_EQ(paths_of(dir + "/usr"), (Paths{"/usr", "/usr/bin", "/usr/bin/tool", "/usr/dangling", "/usr/tool-link"}));
    // A root that does not exist gives an empty tree.
    EXPECT_EQ(read_text(dir + "/var"), "{}");
}

TEST_F(FileSystemCheckerTest, IgnoredFoldersAreNeitherWalkedNorCompared) {
    host.file("/var/tmp/junk");
    host.file("/var/lib/rpm/Packages");
    host.file("/var/lib/keep");
    host.file("/run/a/x");
    host.file("/run/b/y");
    host.file("/run/c/z");
    host.file("/etc/hosts");
    host.file("/etc/opt/app/conf");
    host.file("/etc/opt/application/conf/x");
    // Trailing and doubled slashes, two neighbours, a file, a bare name, a mere prefix.
    IGNORE_DIRS() = {"/run//a/", "/run/b", "/etc/hosts", "conf", "/etc/opt/app", "/etc/op"};
    const std::string dir = collect("prior_uplift");
    // The defaults are replaced here: /var/tmp and /var/lib/rpm are walked.
    EXPECT_EQ(paths_of(dir + "/var"), (Paths{"/var", "/var/lib", "/var/lib/keep", "/var/lib/rpm",
                                             "/var/lib/rpm/Packages", "/var/tmp", "/var/tmp/junk"}));
    EXPECT_EQ(paths_of(dir + "/run"), (Paths{"/run", "/run/c", "/run/c/z"}));
    EXPECT_EQ(paths_of(dir + "/etc"), (Paths{"/etc", "/etc/hosts", "/etc/opt", "/etc/opt/application",
                                             "/etc/opt/application/conf", "/etc/opt/application/conf/x"}));

    // The same names on the other side, but for the ignored ones.
    stdfs::remove(host("/etc/hosts"));
    stdfs::remove(host("/etc/opt/application/conf/x"));
    host.file("/etc/opt/application/conf/y");  // below a bare name present on both sides: not compared
    host.file("/etc/opt/application/conf.new");
    stdfs::remove_all(host("/etc/opt/app"));
    const std::string after = collect("rollback");
    EXPECT_EQ(sorted_entries(FileSystemChecker().check(dir, after)),
              sorted_entries(Value::parse(R"([{"pre_name": "", "post_name": "/etc/opt/application/conf.new"}])")));
}

TEST_F(FileSystemCheckerTest, AnIgnoredRootIsStillWalkedButNotCompared) {
    host.file("/run/x");
    IGNORE_DIRS().push_back("/run");
    const std::string before = collect("prior_uplift");
    EXPECT_EQ(paths_of(before + "/run"), (Paths{"/run", "/run/x"}));
    stdfs::remove(host("/run/x"));
    const std::string after = collect("rollback");
    EXPECT_TRUE(FileSystemChecker().check(before, after).empty());
}

TEST_F(FileSystemCheckerTest, ComparisonReportsTheTopOfWhatChanged) {
    host.file("/etc/keep");
    host.file("/etc/gone/deep/deeper/file");
    host.file("/etc/was-file");
    host.folder("/etc/was-empty-dir");
    host.folder("/etc/grows");
    host.file("/usr/share/a");
    const std::string before = collect("prior_uplift");

    stdfs::remove_all(host("/etc/gone"));
    stdfs::remove(host("/etc/was-file"));
    host.folder("/etc/was-file");  // a file become an empty folder: no entry
    stdfs::remove(host("/etc/was-empty-dir"));
    host.file("/etc/was-empty-dir");
    host.file("/etc/grows/one");
    host.file("/etc/grows/two");
    host.file("/etc/new/inner");
    host.file("/var/appeared");
    const std::string after = collect("rollback");

    EXPECT_EQ(sorted_entries(FileSystemChecker().check(before, after)), sorted_entries(Value::parse(R"([
        {"pre_name": "/etc/gone", "post_name": ""},
        {"pre_name": "", "post_name": "/etc/new"},
        {"pre_name": "", "post_name": "/etc/grows/one"},
        {"pre_name": "", "post_name": "/etc/grows/two"},
        {"pre_name": "", "post_name": "/var"}])")));
    EXPECT_TRUE(FileSystemChecker().check(before, before).empty());
}

TEST_F(FileSystemCheckerTest, MissingSnapshotFailsTheComparison) {
    host.file("/etc/x");
    const std::string before = collect("prior_uplift");
    stdfs::create_directories(out.file("rollback"));
    EXPECT_THROW(FileSystemChecker().check(before, out.file("rollback")), base::fs::OsError);
}

TEST_F(FileSystemCheckerTest, TimeLimitKeepsTheRootsDoneAndAdvises) {
    host.file("/boot/a");
    host.file("/etc/b/c");
    for (int i = 0; i < 20; ++i)
        host.file("/usr/d" + std::to_string(i) + "/e");
    const std::string dir = out.file("prior_uplift");
    stdfs::create_directories(dir);
    FileSystemChecker checker;
    // One second a reading: the limit runs out during the walk of /usr.
    auto t = std::make_shared<Deadline::Clock::time_point>();
    checker.clock = [t] { return *t += 1s; };
    checker.time_limit = 10s;
    try {
        checker.collect(dir);
        FAIL();
    } catch (const TimeoutException& e) {
        EXPECT_STREQ(e.what(),
                     "Please check if there is a large directory under ['/boot', '/etc', '/usr', '/var', '/run'], "
                     "and if so, fill it in the exclusion directory");
        EXPECT_EQ(e.cause(), "Time is up!");
    }
    EXPECT_EQ(vx::test::tree(dir), (std::vector<std::string>{"boot", "etc"}));
}

TEST_F(FileSystemCheckerTest, DealDirsNormalisesEachEntry) {
    EXPECT_EQ(FileSystemChecker::deal_dirs({"/run/lock/", "//a//b/", "/a/./b/../c", "", "/..", "x/../.."}),
              (PatternList{"/run/lock", "//a/b", "/a/c", ".", "/", ".."}));
}

}  // namespace
}  // namespace vx::checker
