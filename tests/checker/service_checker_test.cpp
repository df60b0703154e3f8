/*
 * Checks how ServiceChecker turns the output of "systemctl list-units --all" into a snapshot and
 * compares two snapshots. parse_listing maps each unit to its four attributes LOAD, ACTIVE, SUB
 * and DESCRIPTION, and needs the closing legend or a count of zero units to accept the text.
 * collect runs the command, parses what it prints and writes service.txt into the phase folder, so
 * a refused listing leaves no file behind. check reads service.txt from two folders and reports
 * units that are gone, new or changed, leaving out those that an ignore pattern matches.
 */
#include "checker/service_checker.hpp"

#include "checker/checker_test_support.hpp"
#include "common/exception.hpp"

namespace vx::checker {
namespace {

using testing::CheckerTest;
using testing::FakeBin;
using testing::load;
using testing::LogCapture;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_text;

// What systemctl list-units --all prints after the units.
const std::string kLegend =
    "\n"
    "LOAD   = Reflects whether the unit definition was properly loaded.\n"
    "ACTIVE = The high-level unit activation state, i.e. generalization of SUB.\n"
    "SUB    = The low-level unit activation state, values depend on unit type.\n"
    "\n"
    "3 loaded units listed.\n"
    "To show all installed unit files use 'systemctl list-unit-files'.\n";

class ServiceCheckerTest : public CheckerTest {};

// The heading line is recorded like a unit, under the name "UNIT". Runs of blanks inside a
// description shrink to one, and a leading marker is dropped. x.service has no description, only
// four words, and is skipped. The empty line after it does not end the listing, since y.service is
// still read. An equals sign in a unit line, as in a=b.mount, does not make it a legend line.
TEST_F(ServiceCheckerTest, ListingLinesBeforeTheLegendAreTheUnits) {
    const struct {
        const char* what;
        std::string output;
        const char* units;
    } cases[] = {
        {"columns",
         "  UNIT             LOAD   ACTIVE SUB     DESCRIPTION\n"
         "  crond.service    loaded active running Command   Scheduler\n"
         "  a=b.mount        loaded active mounted x = y\n",
         R"({"UNIT": ["LOAD", "ACTIVE", "SUB", "DESCRIPTION"],
             "crond.service": ["loaded", "active", "running", "Command Scheduler"],
             "a=b.mount": ["loaded", "active", "mounted", "x = y"]})"},
        {"four fields and empty lines", "  x.service loaded active running\n\n  y.service loaded active exited Y\n",
         R"({"y.service": ["loaded", "active", "exited", "Y"]})"},
        {"failed and missing units carry a marker",
         "\u25CF a.service loaded failed failed A\n\u25CF b.service not-found inactive dead b.service\n"
         "* c.service loaded failed failed C\n",
         R"({"a.service": ["loaded", "failed", "failed", "A"], "b.service": ["not-found", "inactive", "dead", "b.service"],
             "c.service": ["loaded", "failed", "failed", "C"]})"},
        {"a later line replaces the attributes",
         "  d.service loaded active running one\n  e.service loaded active running E\n  d.service loaded inactive dead "
         "two\n",
         R"({"d.service": ["loaded", "inactive", "dead", "two"], "e.service": ["loaded", "active", "running", "E"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ServiceChecker::parse_listing(c.output + kLegend), Value::parse(c.units));
    }
}

TEST_F(ServiceCheckerTest, ListingWithoutLegendIsRefused) {
    // Without the legend nothing shows that the listing is complete, so even a well-formed unit
    // line is refused.
    EXPECT_THROW(ServiceChecker::parse_listing("  crond.service loaded active running Cron\n"),
                 common::BaseCustomException);
    // Empty output is refused too. Only the explicit count of zero units below stands for an empty
    // listing.
    EXPECT_THROW(ServiceChecker::parse_listing(""), common::BaseCustomException);
    // Nothing listed: systemctl prints no legend.
    EXPECT_EQ(ServiceChecker::parse_listing("0 loaded units listed.\nTo show all installed unit files use "
                                            "'systemctl list-unit-files'.\n"),
              Value::object());
}

TEST_F(ServiceCheckerTest, CollectRecordsTheListing) {
    TempDir phase, fake_output;
    write_text(fake_output.file("out"), "  crond.service loaded active running Cron\n" + kLegend);
    FakeBin bin;
    // The script prints a prepared file because the legend contains single quotes and line breaks,
    // which would be awkward to quote in a shell command. Any arguments other than "list-units
    // --all" end it with status 9.
    bin.add("systemctl", "[ \"$*\" = 'list-units --all' ] || exit 9\ncat " + fake_output.file("out") + "\n");
    ServiceChecker().collect(phase.str());
    EXPECT_EQ(testing::read_text(phase.file("service.txt")),
              "{\n    \"crond.service\": [\n        \"loaded\",\n        \"active\",\n        \"running\",\n"
              "        \"Cron\"\n    ]\n}");

    // A listing that fails, or prints no legend, writes nothing.
    TempDir other;
    bin.add("systemctl", "echo 'System has not been booted with systemd as init system (PID 1).' >&2\nexit 1\n");
    EXPECT_THROW(ServiceChecker().collect(other.str()), common::BaseCustomException);
    // This time the command succeeds, so it is the missing legend that has to stop the collection.
    bin.add("systemctl", "echo '  crond.service loaded active running Cron'\n");
    EXPECT_THROW(ServiceChecker().collect(other.str()), common::BaseCustomException);
    // Both refused collections used this folder, so one look covers the two of them.
    EXPECT_TRUE(vx::test::tree(other.path()).empty());
}

TEST_F(ServiceCheckerTest, HostWithoutSystemctlRecordsNoUnits) {
    TempDir phase, empty_bin;
    // The PATH holds a single empty folder, so systemctl cannot be found. Unlike a missing rpm,
    // this is no failure: an empty snapshot is written and one warning is logged.
    testing::ScopedEnv path("PATH", empty_bin.str());
    LogCapture log;
    ServiceChecker().collect(phase.str());
    EXPECT_EQ(testing::read_text(phase.file("service.txt")), "{}");
    EXPECT_EQ(log.messages("WARNING"),
              std::vector<std::string>{"systemctl is not installed: the snapshot records no service units"});
}

TEST_F(ServiceCheckerTest, ComparisonUnitByUnit) {
    TempDir src, target;
    write_text(src.file("service.txt"), R"({
        "gone.service": ["loaded", "active", "running", "G"],
        "same.service": ["loaded", "active", "running", "S"],
        "crond.service": ["loaded", "active", "running", "Cron"],
        "session-1.scope": ["loaded", "active", "running", "Session 1"]})");
    write_text(target.file("service.txt"), R"({
        "same.service": ["loaded", "active", "running", "S"],
        "crond.service": ["loaded", "inactive", "dead", "Cron"],
        "new.service": ["loaded", "active", "running", "N"],
        "session-2.scope": ["loaded", "active", "running", "Session 2"]})");
    const Value result = ServiceChecker().check(src.str(), target.str());
    // The snapshots name six different units but give three entries. same.service has equal
    // attributes, and both session scopes match the default pattern "session.+".
    ASSERT_EQ(result.size(), 3u);
    // The entries are checked by position: units that are gone come first, then new ones, then
    // changed ones. A unit found on one side only has no attribute details.
    EXPECT_EQ(result[0], Value::parse(R"({"pre_name": "gone.service", "post_name": "", "attribute_detail": []})"));
    EXPECT_EQ(result[1], Value::parse(R"({"pre_name": "", "post_name": "new.service", "attribute_detail": []})"));
    // A changed unit lists all four attributes, including LOAD and DESCRIPTION, which are equal on
    // both sides.
    EXPECT_EQ(result[2],
              Value::parse(R"({"pre_name": "crond.service", "post_name": "crond.service", "attribute_detail": [
        {"name": "LOAD", "pre_value": "loaded", "post_value": "loaded"},
        {"name": "ACTIVE", "pre_value": "active", "post_value": "inactive"},
        {"name": "SUB", "pre_value": "running", "post_value": "dead"},
        {"name": "DESCRIPTION", "pre_value": "Cron", "post_value": "Cron"}]})"));
    EXPECT_EQ(result[2].dump(), Value::parse(result[2].dump()).dump());  // members in their order

    // Only the later snapshot is replaced; the earlier one still holds four attributes for
    // crond.service. An entry with two attributes raises an exception and is not compared in part.
    write_text(target.file("service.txt"), R"({"crond.service": ["loaded", "inactive"]})");
    EXPECT_THROW(ServiceChecker().check(src.str(), target.str()), common::BaseCustomException);
}

}  // namespace
}  // namespace vx::checker
