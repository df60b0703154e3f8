/*
 * Runs the whole check through SystemChecker against a fake host and fake commands. collect writes
 * the snapshots of all checkers into a folder named after the phase, and check_after_rollback
 * compares the phases "prior_uplift" and "rollback" under one parent folder. Its result goes to
 * compatibility_check.json in the current folder, which is why the tests change into a folder of
 * their own before they call it. Both phases must have been collected first, and the ignore rules
 * take effect at the comparison, so the same snapshots can be compared again under other rules.
 */
#include "checker/system_checker.hpp"

#include <unistd.h>

#include <stdexcept>

#include "base/fs.hpp"
#include "checker/checker_test_support.hpp"

namespace vx::checker {
namespace {

using testing::CheckerTest;
using testing::FakeBin;
using testing::FakeHost;
using testing::load;
using testing::LogCapture;
using testing::read_text;
using testing::sorted_entries;
using testing::TempDir;
namespace stdfs = std::filesystem;
using testing::write_text;

// Runs in a folder of its own for its lifetime.
class ScopedCwd {
  public:
    // old_ is set in the initialiser list, before the body changes the folder; the other way round
    // the old path would be lost.
    explicit ScopedCwd(const std::string& dir) : old_(stdfs::current_path()) { stdfs::current_path(dir); }
    // Going back matters because the current folder belongs to the whole process, and the
    // temporary folder ends with the fixture.
    ~ScopedCwd() { stdfs::current_path(old_); }

  private:
    stdfs::path old_;
};

// A host of a few files with fake rpm, sysctl and systemctl whose output the test sets.
class SystemCheckerTest : public CheckerTest {
  protected:
    // The two sides have to fit together: the configuration file that the fake "rpm -qac" lists is
    // one that exists on the fake host.
    void SetUp() override {
        CheckerTest::SetUp();
        host.file("/etc/app.conf", "a=1\n");
        host.file("/usr/bin/app");
        set("rpm-qa", "app-1.0-1.x86_64\nbase-2-1.noarch\n");
        set("rpm-qac", "/etc/app.conf\n");
        set("sysctl", "vm.swappiness = 60\nkernel.random.uuid = 1\n");
        set("units",
            "  app.service loaded active running App\n\n"
            "LOAD   = x\nACTIVE = y\nSUB    = z\n\n1 loaded units listed.\n");
        // One script serves two queries and tells them apart by the first argument: -qa lists
        // packages, -qac configuration files. The scripts read their output files at each run, so
        // a test can change an answer between two collections with set() alone.
        bin.add("rpm", "case \"$1\" in -qa) cat " + fake.file("rpm-qa") + ";; -qac) cat " + fake.file("rpm-qac") +
                           ";; *) exit 9;; esac\n");
        bin.add("sysctl", "cat " + fake.file("sysctl") + "\n");
        bin.add("systemctl", "cat " + fake.file("units") + "\n");
    }
    void set(const std::string& name, const std::string& output) { write_text(fake.file(name), output); }

    FakeHost host;
    TempDir fake, out{"vx-snapshots"}, cwd{"vx-cwd"};
    FakeBin bin;
};

TEST_F(SystemCheckerTest, CollectWritesEveryCheckerThenSaysSo) {
    LogCapture log;
    // With the umask at 0 no permission bits are masked out, so the modes 0750 and 0640 checked
    // below must come from the code under test.
    vx::test::Umask umask(0);
    // Neither "deep" nor "er" exists yet, so collect has to create the parent folders as well as
    // the phase folder.
    SystemChecker().collect("prior_uplift", out.file("deep/er"));
    const std::string phase = out.file("deep/er/prior_uplift");
    EXPECT_EQ(vx::test::mode_of(phase), 0750u);
    EXPECT_EQ(vx::test::tree(phase), (std::vector<std::string>{"boot", "config.txt", "etc", "kernel.txt", "rpmlist.txt",
                                                               "run", "service.txt", "usr", "var"}));
    for (const std::string& file : vx::test::tree(phase))
        EXPECT_EQ(vx::test::mode_of(phase + "/" + file), 0640u) << file;
    EXPECT_EQ(log.messages("INFO").back(), "collection completed!");
}

TEST_F(SystemCheckerTest, FailingCheckerEndsTheCollectionBeforeTheRest) {
    bin.add("sysctl", "exit 1\n");
    LogCapture log;
    EXPECT_ANY_THROW(SystemChecker().collect("rollback", out.str()));
    // The package and configuration snapshots are there but service.txt is not, so the kernel
    // checker's failure stops what comes after it. Snapshots already written stay in place.
    EXPECT_EQ(vx::test::tree(out.file("rollback")),
              (std::vector<std::string>{"boot", "config.txt", "etc", "rpmlist.txt", "run", "usr", "var"}));
    for (const std::string& line : log.messages("INFO"))
        EXPECT_NE(line, "collection completed!");
}

TEST_F(SystemCheckerTest, ComparisonAfterARollback) {
    SystemChecker().collect("prior_uplift", out.str());
    // The rollback left a package removed, a file added, a changed configuration file, a changed
    // and an ignored kernel parameter, and a stopped unit.
    set("rpm-qa", "base-2-1.noarch\n");
    host.file("/etc/added");
    // Same path as in SetUp with other content, so the file tree does not change and only the
    // configuration check reports it.
    host.file("/etc/app.conf", "a=2\n");
    set("sysctl", "vm.swappiness = 10\nkernel.random.uuid = 2\n");
    set("units", "  app.service loaded inactive dead App\n\nLOAD   = x\nACTIVE = y\nSUB    = z\n");
    SystemChecker().collect("rollback", out.str());

    ScopedCwd in(cwd.str());
    LogCapture log;
    // Empty rules add nothing, but the default lists still apply: kernel.random.uuid went from 1
    // to 2 and is missing from the expected kernel details.
    SystemChecker().check_after_rollback(out.str(), "");
    const std::string file = cwd.file("compatibility_check.json");
    EXPECT_EQ(log.messages("INFO"),
              std::vector<std::string>{"check completed! result is failed, more detail in " + file});
    EXPECT_EQ(vx::test::mode_of(file), 0640u);
    const Value result = load(file);
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items())
        keys.push_back(key);
    // The order counts: the five checks keep their sequence and the overall result comes last.
    EXPECT_EQ(keys, (std::vector<std::string>{"filesystem", "rpm", "config", "kernel", "service", "result"}));
    EXPECT_EQ(result["result"], "failed");
    EXPECT_EQ(result["filesystem"],
              Value::parse(R"({"result": "failed", "detail": [{"pre_name": "", "post_name": "/etc/added"}]})"));
    EXPECT_EQ(result["rpm"],
              Value::parse(R"({"result": "failed", "detail": [{"pre_name": "app-1.0-1.x86_64", "post_name": ""}]})"));
    EXPECT_EQ(result["config"]["detail"][0]["name"], "/etc/app.conf");
    EXPECT_EQ(
        result["kernel"],
        Value::parse(
            R"({"result": "failed", "detail": [{"name": "vm.swappiness", "pre_value": "60", "post_value": "10"}]})"));
    // Index 1 is ACTIVE, since the attributes follow the order LOAD, ACTIVE, SUB, DESCRIPTION.
    EXPECT_EQ(result["service"]["detail"][0]["attribute_detail"][1],
              Value::parse(R"({"name": "ACTIVE", "pre_value": "active", "post_value": "inactive"})"));
    // The first 38 characters reach just past the first "result" key, enough to fix the indent of
    // four spaces and the leading section.
    EXPECT_EQ(read_text(file).substr(0, 38), "{\n    \"filesystem\": {\n        \"result\"");

    // Ignoring what changed passes; the second run replaces the file.
    SystemChecker().check_after_rollback(out.str(), "/etc/app.conf:app-:/etc/added:app.service:vm.swappiness");
    // Each field of the rules covers one of the changes above; "app-", for example, matches the
    // removed app-1.0-1.x86_64. /etc/added is a file, yet its entry in the directory field drops
    // it from the comparison although the snapshot holds it.
    EXPECT_EQ(load(file), Value::parse(R"({"filesystem": {"result": "pass", "detail": []},
        "rpm": {"result": "pass", "detail": []}, "config": {"result": "pass", "detail": []},
        "kernel": {"result": "pass", "detail": []}, "service": {"result": "pass", "detail": []}, "result": "pass"})"));
}

TEST_F(SystemCheckerTest, NothingIsReadOrWrittenOnMalformedRulesOrAMissingPhase) {
    ScopedCwd in(cwd.str());
    // An earlier result serves as a marker: if it is still there at the end, none of the failed
    // calls wrote to the file.
    write_text(cwd.file("compatibility_check.json"), "earlier");
    LogCapture log;
    // The snapshots do not exist: malformed rules are refused before they are looked for.
    for (const char* spec : {"a:b", "a:b:c:d:e:f", "(::::"})
        EXPECT_THROW(SystemChecker().check_after_rollback(out.str(), spec), std::invalid_argument) << spec;
    // The refusal comes before anything is logged, at any level.
    EXPECT_TRUE(log.lines().empty());
    SystemChecker().collect("prior_uplift", out.str());
    // The rules are fine now, but only one of the two phases has been collected, so reading the
    // "rollback" snapshots fails.
    EXPECT_THROW(SystemChecker().check_after_rollback(out.str(), ""), base::fs::OsError);
    EXPECT_EQ(read_text(cwd.file("compatibility_check.json")), "earlier");
}

TEST_F(SystemCheckerTest, EqualSnapshotsPass) {
    SystemChecker().collect("prior_uplift", out.str());
    SystemChecker().collect("rollback", out.str());
    ScopedCwd in(cwd.str());
    // The rules are optional, and nullopt leaves the default lists as they are. Nothing on the
    // host changed between the two collections, so every check has to pass.
    SystemChecker().check_after_rollback(out.str(), std::nullopt);
    EXPECT_EQ(load(cwd.file("compatibility_check.json"))["result"], "pass");
}

}  // namespace
}  // namespace vx::checker
