/*
 * Checks how RpmChecker records the installed packages and compares two such records. collect runs
 * "rpm -qa" and saves its words under "rpm_list" in rpmlist.txt of a phase folder, and check reads
 * that file from two folders and pairs the packages by name. The comparison tests write the
 * snapshots directly and need no rpm, while the collection tests put a fake rpm script on the
 * PATH. A query that fails in any of the ways tried here must raise an exception and leave the
 * phase folder empty.
 */
#include "checker/rpm_checker.hpp"

#include <chrono>

#include "checker/checker_test_support.hpp"
#include "collect/collect_tool/command.hpp"
#include "common/exception.hpp"

namespace vx::checker {
namespace {

using namespace std::chrono_literals;
using testing::CheckerTest;
using testing::FakeBin;
using testing::load;
using testing::LogCapture;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_text;

class RpmCheckerTest : public CheckerTest {
  protected:
    // Two phase folders holding the given package lists.
    Value compare(const std::vector<std::string>& before, const std::vector<std::string>& after) {
        // File name and key have to match what collect writes. Each call overwrites both
        // snapshots, so the cases of one test can share the two folders.
        write_text(src.file("rpmlist.txt"), Value({{"rpm_list", before}}).dump());
        write_text(target.file("rpmlist.txt"), Value({{"rpm_list", after}}).dump());
        return RpmChecker().check(src.str(), target.str());
    }
    TempDir src, target;
};

// In "my-tool-1.2-3.noarch" the first dash from the right stands before "3.noarch" and the second
// before "1.2", which leaves "my-tool". With a single dash the text is cut there, and with none
// the whole text is the name.
TEST_F(RpmCheckerTest, PackageNameIsTheTextBeforeTheSecondDashFromTheRight) {
    EXPECT_EQ(RpmChecker::package_name("my-tool-1.2-3.noarch"), "my-tool");
    EXPECT_EQ(RpmChecker::package_name("bash-5.1"), "bash");
    EXPECT_EQ(RpmChecker::package_name("gpg-pubkey"), "gpg");
    EXPECT_EQ(RpmChecker::package_name("plain"), "plain");
}

// Full names found on both sides drop out first, whatever their order, and the rest are paired by
// package name. In "in both stays out" k-1-1 is on both sides, so k-2-1 and k-3-1 remain and form
// one entry as a version change of "k".
TEST_F(RpmCheckerTest, ComparisonByPackageName) {
    using List = std::vector<std::string>;
    const struct {
        const char* what;
        List before, after;
        const char* entries;
    } cases[] = {
        {"same", {"a-1-1.noarch", "b-2-1.x86_64"}, {"b-2-1.x86_64", "a-1-1.noarch"}, "[]"},
        {"version changed",
         {"a-1-1.noarch"},
         {"a-2-1.noarch"},
         R"([{"pre_name": "a-1-1.noarch", "post_name": "a-2-1.noarch"}])"},
        {"added", {}, {"new-1-1.noarch"}, R"([{"pre_name": "", "post_name": "new-1-1.noarch"}])"},
        {"removed", {"old-1-1.noarch"}, {}, R"([{"pre_name": "old-1-1.noarch", "post_name": ""}])"},
        {"in both stays out",
         {"k-1-1.x86_64", "k-2-1.x86_64"},
         {"k-1-1.x86_64", "k-3-1.x86_64"},
         R"([{"pre_name": "k-2-1.x86_64", "post_name": "k-3-1.x86_64"}])"},
        {"no dash", {"plain"}, {}, R"([{"pre_name": "plain", "post_name": ""}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sorted_entries(compare(c.before, c.after)), sorted_entries(Value::parse(c.entries)));
    }
    // Two versions side by side on one side: one of them is reported.
    const Value two = compare({"k-1-1.x86_64", "k-2-1.x86_64"}, {});
    // Which of the two versions is reported is left open; only the single entry and its empty
    // post_name are fixed.
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0]["post_name"], "");
}

TEST_F(RpmCheckerTest, IgnoredFullNameIsLeftOutOnItsSideOnly) {
    // The pattern is matched against the full name, so "vxdemo-1" covers vxdemo-1.0-1 but not
    // vxdemo-2.0-1. With the old side gone, the new version shows up as an added package instead
    // of a version change.
    extend_ignore_lists(":vxdemo-1:::");
    EXPECT_EQ(sorted_entries(compare({"vxdemo-1.0-1.noarch"}, {"vxdemo-2.0-1.noarch"})),
              sorted_entries(Value::parse(R"([{"pre_name": "", "post_name": "vxdemo-2.0-1.noarch"}])")));
}

TEST_F(RpmCheckerTest, SnapshotWithoutTheListCountsAsEmpty) {
    write_text(src.file("rpmlist.txt"), "{}");
    write_text(target.file("rpmlist.txt"), R"({"rpm_list": ["a-1-1.noarch"]})");
    EXPECT_EQ(RpmChecker().check(src.str(), target.str()),
              Value::parse(R"([{"pre_name": "", "post_name": "a-1-1.noarch"}])"));
}

TEST_F(RpmCheckerTest, CollectRecordsTheQuery) {
    FakeBin bin;
    // The script exits with 9 unless its arguments are exactly "-qa". Its output mixes newlines,
    // leading blanks and a tab to show that any white space separates names, and it repeats a name
    // to show that order and duplicates are kept.
    bin.add("rpm", "[ \"$*\" = -qa ] || exit 9\nprintf 'b-1-1.noarch\\n  a-2-1.x86_64\\tb-1-1.noarch\\n'\n");
    RpmChecker().collect(src.str());
    EXPECT_EQ(testing::read_text(src.file("rpmlist.txt")),
              "{\n    \"rpm_list\": [\n        \"b-1-1.noarch\",\n        \"a-2-1.x86_64\",\n        "
              "\"b-1-1.noarch\"\n    ]\n}");
    // A query that succeeds but prints nothing is a valid result: the snapshot is replaced by one
    // with an empty list.
    bin.add("rpm", "exit 0\n");
    RpmChecker().collect(src.str());
    EXPECT_EQ(load(src.file("rpmlist.txt")), Value::parse(R"({"rpm_list": []})"));
}

TEST_F(RpmCheckerTest, QueryThatFailsWritesNoSnapshot) {
    const struct {
        const char* what;
        const char* body;  // of the fake rpm; none: no rpm at all
        const char* reason;
    } cases[] = {
        {"exit status", "echo 'a-1-1.noarch'\necho 'error: rpmdb: damaged' >&2\nexit 1\n",
         "exit status 1: error: rpmdb: damaged"},
        {"cannot start", nullptr, "it could not be started: [Errno 2] No such file or directory: 'rpm'"},
        {"time limit", "exec /bin/sleep 5\n", "it did not end within 0.3 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir phase;
        FakeBin bin;
        // Without a script the PATH leads to the phase folder, which is still empty, so no rpm can
        // be found there.
        testing::ScopedEnv path("PATH", c.body ? bin.dir() : phase.str());
        if (c.body)
            bin.add("rpm", c.body);
        // The limit covers all the cases, but only the script that sleeps for 5 seconds reaches
        // it. The 300 ms appear as "0.3 seconds" in the expected message.
        collect::ScopedCommandTimeLimit limit(300ms);
        LogCapture log;
        try {
            RpmChecker().collect(phase.str());
            FAIL();
        } catch (const common::BaseCustomException& e) {
            EXPECT_EQ(e.message(),
                      std::string("The listing 'rpm -qa' failed (") + c.reason + "); no snapshot of it is saved");
        }
        // In the exit status case a package name was printed before the failure, and even that
        // partial output must not be saved.
        EXPECT_TRUE(vx::test::tree(phase.path()).empty());
    }
}

}  // namespace
}  // namespace vx::checker
