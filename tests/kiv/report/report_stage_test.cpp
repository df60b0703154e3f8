// The report stage on facts and settings in a temporary folder: the facts reader, the resource
// checks at their edges, the configured backup minimum, the skip list, the architecture and
// SELinux checks and the whole stage at both check levels.
#include "kiv/report/report_stage.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"
#include "kiv/workflow/run_state.hpp"

namespace vx::kiv {
namespace {

using Lines = std::vector<std::string>;

// A plain copy of a report entry, with strings in place of optionals. The defaulted comparison
// lets whole vectors be compared in one expectation.
struct Item {
    std::string title, summary, result;
    bool operator==(const Item&) const = default;
};

// Copies the entries in report order. A field that was not set becomes "None", so it shows up as a
// mismatch and is not dereferenced while empty.
std::vector<Item> items(const NormalReport& report) {
    std::vector<Item> out;
    for (const Report& r : report.reports)
        out.push_back({r.title.value_or("None"), r.summary.value_or("None"), r.result.value_or("None")});
    return out;
}

// GoogleTest builds a new fixture for each test, so folder and report start empty there. Within
// one test they are shared by every stage() call, which is why loops over cases clear the reports
// themselves.
class ReportStage : public ::testing::Test {
  protected:
    // Gives paths only and creates nothing, so a test decides which of the three files exist by
    // writing them.
    ReportSources sources() const {
        return {.check_result = dir.file("check_result"),
                .kiv_conf = dir.file("kiv.conf"),
                .getenforce = dir.file("getenforce")};
    }
    void facts(const std::string& content) { vx::test::write_file(dir / "check_result", content); }
    void conf(const std::string& content) { vx::test::write_file(dir / "kiv.conf", content); }
    // The returned object writes into the fixture's report through a pointer, so entries outlive
    // it and add up over several calls. Without a start time the stage has no elapsed time to
    // tell.
    ForReport stage(std::optional<double> start = std::nullopt) { return ForReport(&report, start, sources()); }

    vx::test::TempDir dir{"vx_kiv_report"};
    NormalReport report;
};

TEST_F(ReportStage, TheFactsReaderKeepsKeysAndValuesAsWritten) {
    struct Case {
        std::string content;
        common::TextMap want;
    };
    // Rules the rows fix: a second "=" ends the value, so a=b=c gives b. Spaces around key and
    // value are kept, and either side may be empty. "#" marks a comment only in the first column,
    // so " #c=2" is a fact with the key " #c". Lines end at \n, \r\n or a lone \r, and the last
    // needs no ending. Section names are not part of the key, so k in [two] overwrites k in [one].
    // A line without "=" is passed over.
    const std::vector<Case> cases = {
        {"[arch]\narch_info=x86_64\n\n[new_iso]\nnew_arch_info=x86_64\n",
         {{"arch_info", "x86_64"}, {"new_arch_info", "x86_64"}}},
        {"a=b=c\n", {{"a", "b"}}},
        {"key = value\n", {{"key ", " value"}}},
        {"k=\n=v\n", {{"k", ""}, {"", "v"}}},
        {"#c=1\n #c=2\n", {{" #c", "2"}}},
        {"k=v", {{"k", "v"}}},
        {"k=v\r\nj=w\rl=x\n", {{"k", "v"}, {"j", "w"}, {"l", "x"}}},
        {"[one]\nk=1\n[two]\nk=2\n", {{"k", "2"}}},
        {"no delimiter\n   \n", {}},
    };
    for (const Case& c : cases) {
        // A new object for each row, because facts from earlier reads would stay in data.
        ForReport r = stage();
        std::istringstream in(c.content);
        r.read_file_lines_to_dict(in);
        EXPECT_EQ(r.data, c.want) << c.content;
    }
}

TEST_F(ReportStage, TheFactsFileIsReadOnlyWhenReadableAndReadsAddUp) {
    testing::KivLog captured;
    ForReport r = stage();
    EXPECT_FALSE(r.read_check_result(dir.file("check_result")));
    EXPECT_FALSE(std::filesystem::exists(dir / "check_result"));
    std::filesystem::create_directory(dir / "folder");
    // A folder exists but cannot be read as a facts file, so mere existence is not enough.
    EXPECT_FALSE(r.read_check_result(dir.file("folder")));
    facts("a=1\n");
    EXPECT_TRUE(r.read_check_result(dir.file("check_result")));
    // This replaces the file's content, so "a" can be in the final map only because the first read
    // was kept.
    facts("b=2\n");
    EXPECT_TRUE(r.read_check_result(dir.file("check_result")));
    EXPECT_EQ(r.data, (common::TextMap{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(captured.messages("ERROR"), (Lines{"[Report]: path " + dir.file("check_result") + " isn't readable",
                                                 "[Report]: path " + dir.file("folder") + " isn't readable"}));
    EXPECT_EQ(captured.messages("DEBUG").back(), "[Report]: read data from " + dir.file("check_result") + " done");
}

TEST_F(ReportStage, ResourceChecksAtTheirEdges) {
    struct Case {
        // A pointer to a member function, which lets one loop drive the four checks. It is called
        // as (r.*c.check)().
        ForReport::Check check;
        std::string key, value;
        bool passes;
        Item item;
    };
    // The limits themselves pass and one MB less fails: 100 and 99 for boot, 1536 and 1535 for
    // root, 512 and 511 for memory, 8192 and 8191 for backup. The value " 512 " shows that spaces
    // around a number are accepted and do not reach the message. The message for a short root
    // space is the one that leaves out the current value.
    const std::vector<Case> cases = {
        {&ForReport::is_boot_avail_space_enough,
         "boot_avail_space",
         "100",
         true,
         {"check boot space", "check boot available space, current: 100 MB, need: 100 MB", "success"}},
        {&ForReport::is_boot_avail_space_enough,
         "boot_avail_space",
         "99",
         false,
         {"check boot space", "boot space not enough, current 99 MB, need 100 MB", "fail"}},
        {&ForReport::is_root_avail_space_enough,
         "root_avail_space",
         "1536",
         true,
         {"check root space", "check root available space, current: 1536 MB, need: 1536 MB", "success"}},
        {&ForReport::is_root_avail_space_enough,
         "root_avail_space",
         "1535",
         false,
         {"check root space", "root space not enough, need 1536 MB at least", "fail"}},
        {&ForReport::is_memory_enough,
         "memory_avail",
         " 512 ",
         true,
         {"check memory", "check memory info, current: 512 MB, need: 512 MB", "success"}},
        {&ForReport::is_memory_enough,
         "memory_avail",
         "511",
         false,
         {"check memory", "memory not enough, current 511 MB, need 512 MB", "fail"}},
        {&ForReport::is_backup_avail_space_enough,
         "backup_avail_space",
         "8192",
         true,
         {"check backup space", "check backup available space, current: 8192 MB, need: 8192 MB", "success"}},
        {&ForReport::is_backup_avail_space_enough,
         "backup_avail_space",
         "8191",
         false,
         {"check backup space", "backup space not enough, current 8191 MB, need 8192 MB", "fail"}},
    };
    // With min_req_backup_space not set, the backup rows meet the built-in minimum of 8192 MB.
    conf("[check]\n");
    for (const Case& c : cases) {
        report.reports.clear();
        testing::KivLog captured;
        ForReport r = stage();
        r.data[c.key] = c.value;
        EXPECT_EQ((r.*c.check)(), c.passes) << c.key << "=" << c.value;
        EXPECT_EQ(items(report), std::vector<Item>{c.item});
        // The same text goes to three places: the report entry, res_info and the log, where a pass
        // is logged as INFO and a failure as ERROR.
        EXPECT_EQ(r.res_info, c.item.summary);
        EXPECT_EQ(captured.messages(c.passes ? "INFO" : "ERROR").front(), "[Report]: " + c.item.summary);
    }
}

TEST_F(ReportStage, MissingOrUnreadableFacts) {
    struct Case {
        ForReport::Check check;
        std::string key, value;
        bool passes;
        std::string line;
        std::string fact{};  // the fact a row misses
    };
    // A missing fact names the command that records it.
    const auto missing = [&](const std::string& fixed, const std::string& key) {
        // Builds the expected line from the part that differs between the checks and the name of
        // the fact. The facts path is taken from the fixture's folder.
        return "ERROR:[Report]: " + fixed +
               ": run Velantrimox-upgrade-check pre-env-check -er NODE.json with a node of \"upgrade_scheme\": 1 "
               "first (it records " +
               key + " in " + dir.file("check_result") + "), or leave the check out with [check] skip_check";
    };
    // Boot, root and memory must have their fact, so its absence fails the check. A missing backup
    // fact is skipped and passes. A value with a unit, such as 512MB, is present but not a whole
    // number, and fails with a message of its own.
    const std::vector<Case> cases = {
        {&ForReport::is_boot_avail_space_enough, "", "", false,
         missing("check result file can't find key: boot avail space", "boot_avail_space"), "boot_avail_space"},
        {&ForReport::is_root_avail_space_enough, "", "", false,
         missing("check result file can't find key: root avail space", "root_avail_space"), "root_avail_space"},
        {&ForReport::is_memory_enough, "", "", false,
         missing("check result file can't find key: memory avail", "memory_avail"), "memory_avail"},
        {&ForReport::is_backup_avail_space_enough, "", "", true, "INFO:[Report]: skip report backup available space"},
        {&ForReport::is_memory_enough, "memory_avail", "512MB", false,
         "ERROR:[Report]: check result value of memory_avail is not a whole number: 512MB"},
    };
    // The minimum is invalid, yet the backup row expects nothing but the skip line: whether the
    // fact exists is settled before the minimum is judged.
    conf("[check]\nmin_req_backup_space=oops\n");
    for (const Case& c : cases) {
        testing::KivLog captured;
        ForReport r = stage();
        // A marker that shows whether the check wrote to res_info. These outcomes must leave it as
        // it was and add no entry to the report.
        r.res_info = "before";
        if (!c.key.empty())
            r.data[c.key] = c.value;
        EXPECT_EQ((r.*c.check)(), c.passes);
        EXPECT_EQ(captured.lines(), Lines{c.line});
        EXPECT_EQ(r.res_info, "before");
        EXPECT_TRUE(report.reports.empty());
    }
    // After a check that failed (a host without a network interface but lo) that failure is the
    // one cause: a missing fact is said not to be judged, and the facts that are there still are.
    report.reports.push_back(
        Report{.title = "check network", .summary = "[Check]: failed to get net interface", .result = "fail"});
    // The same rows run again, now with a failed entry in the report. The return values do not
    // change, so a missing required fact still fails. Only its message drops from an error with
    // advice to an INFO line.
    for (const Case& c : cases) {
        testing::KivLog captured;
        ForReport r = stage();
        if (!c.key.empty())
            r.data[c.key] = c.value;
        EXPECT_EQ((r.*c.check)(), c.passes);
        // Rows with fact set expect the softer line. The backup skip and the 512MB value do not
        // depend on earlier failures and keep their line from the first pass.
        EXPECT_EQ(captured.lines(),
                  Lines{c.fact.empty() ? c.line
                                       : "INFO:[Report]: " + c.fact +
                                             " is not judged: the checks above failed first; mend them, then check "
                                             "again"});
    }
}

TEST_F(ReportStage, TheConfiguredBackupMinimum) {
    struct Case {
        std::string minimum, space;
        bool passes;
        std::string summary;  // "" when the minimum is refused, for the cause:
        std::string cause{};
    };
    const std::string low = "is below 2048";
    const std::string no_number = "is not a number of MB in digits only";
    // The floor of 2048 is itself allowed, and 2047 is below it. Leading zeros do not change the
    // value, so 04096 means 4096 in decimal. A unit, a sign or a decimal point makes the setting
    // invalid. The refused rows offer 99999 MB, far above any minimum named here, so that their
    // failure can only come from the setting.
    const std::vector<Case> cases = {
        {"2048", "2048", true, "check backup available space, current: 2048 MB, need: 2048 MB"},
        {"04096", "4096", true, "check backup available space, current: 4096 MB, need: 4096 MB"},
        {"10000", "9000", false, "backup space not enough, current 9000 MB, need 10000 MB"},
        {"2047", "99999", false, "", low},
        {"4096MB", "99999", false, "", no_number},
        {"-4096", "99999", false, "", no_number},
        {"4096.5", "99999", false, "", no_number},
        {"+4096", "99999", false, "", no_number},
        {"\xd9\xa4\xd9\xa0\xd9\xa9\xd9\xa6", "99999", false, "", no_number},
    };
    for (const Case& c : cases) {
        report.reports.clear();
        conf("[check]\nmin_req_backup_space=" + c.minimum + "\n");
        testing::KivLog captured;
        ForReport r = stage();
        r.data["backup_avail_space"] = c.space;
        EXPECT_EQ(r.is_backup_avail_space_enough(), c.passes) << c.minimum;
        // An empty summary marks a refused minimum. That is an error in the config and not a
        // finding about the host, so it is logged and the report stays empty.
        if (c.summary.empty()) {
            EXPECT_EQ(captured.messages("ERROR"),
                      Lines{"[Report]: min_req_backup_space must be number and more than 2048: [check] "
                            "min_req_backup_space = " +
                            c.minimum + " in " + dir.file("kiv.conf") + " " + c.cause +
                            "; write the free space the store needs in MB, digits only, e.g. 8192"});
            EXPECT_TRUE(report.reports.empty());
        } else {
            // Asserted because the next line reads the first entry.
            ASSERT_EQ(report.reports.size(), 1u);
            EXPECT_EQ(report.reports[0].summary, c.summary);
        }
    }
}

TEST_F(ReportStage, AShortBackupSpaceNamesAStoreThatHoldsFiles) {
    std::filesystem::create_directory(dir / "store");
    // No [check] section is written, so the minimum is the default of 8192 MB, which the 100 MB
    // set below cannot reach.
    conf("[backup]\nstore_path=" + dir.file("store") + "\n");
    // The empty store must come first, since the file written for the second round stays in the
    // folder.
    for (const bool holds : {false, true}) {
        report.reports.clear();
        // An empty file with a leading dot is enough for the store to count as not empty.
        if (holds)
            vx::test::write_file(dir / "store" / ".hidden", "");
        ForReport r = stage();
        r.data["backup_avail_space"] = "100";
        EXPECT_FALSE(r.is_backup_avail_space_enough());
        std::vector<Item> want = {
            {"check backup space", "backup space not enough, current 100 MB, need 8192 MB", "fail"}};
        if (holds)
            want.push_back({"check backup dir",
                            "store path " + dir.file("store") +
                                " not empty, Please confirm whether need to delete the backup files",
                            "fail"});
        EXPECT_EQ(items(report), want);
        // When both entries are written, res_info ends with the text of the later one, about the
        // store's files.
        EXPECT_EQ(r.res_info, want.back().summary);
    }
}

TEST_F(ReportStage, TheArchitectureAndSelinuxState) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> data;
        bool passes;
        std::string summary;  // "" for no item
    };
    // Equal names are not enough: i686 on both sides is refused because only x86_64 and aarch64
    // are supported, and X86_64 is refused because case counts. An empty new architecture is a
    // mismatch and gets an entry in the report, while a missing key fails without one.
    const std::vector<Case> cases = {
        {{{"arch_info", "x86_64"}, {"new_arch_info", "x86_64"}}, true, "check arch info, old:x86_64 new:x86_64"},
        {{{"arch_info", "aarch64"}, {"new_arch_info", "x86_64"}},
         false,
         "arch error, can't upgrade from aarch64 to x86_64"},
        {{{"arch_info", "i686"}, {"new_arch_info", "i686"}}, false, "arch i686 not in x86_64 or aarch64"},
        {{{"arch_info", "X86_64"}, {"new_arch_info", "X86_64"}}, false, "arch X86_64 not in x86_64 or aarch64"},
        {{{"arch_info", "x86_64"}, {"new_arch_info", ""}}, false, "arch error, can't upgrade from x86_64 to "},
        {{{"arch_info", "x86_64"}}, false, ""},
    };
    for (const Case& c : cases) {
        report.reports.clear();
        ForReport r = stage();
        for (const auto& [k, v] : c.data)
            r.data[k] = v;
        EXPECT_EQ(r.is_same_arch(), c.passes) << c.summary;
        if (c.summary.empty()) {
            EXPECT_TRUE(report.reports.empty());
        } else {
            EXPECT_EQ(items(report), (std::vector<Item>{{"check arch", c.summary, c.passes ? "success" : "fail"}}));
        }
    }
    // The capture starts here, so messages from the architecture rows above are not in the lines
    // compared below.
    testing::KivLog captured;
    ForReport r = stage();
    // Three states on one object: no key, an empty value and a real one. The first two return the
    // same empty string and differ only in what they log. A real state is returned as recorded.
    EXPECT_EQ(r.check_selinux_status(), "");
    r.data["selinux_state"] = "";
    EXPECT_EQ(r.check_selinux_status(), "");
    r.data["selinux_state"] = "Permissive";
    EXPECT_EQ(r.check_selinux_status(), "Permissive");
    EXPECT_EQ(captured.lines(),
              (Lines{"ERROR:[Report]: check result file can't find key: selinux state",
                     "ERROR:[Report]: check selinux status error", "DEBUG:[Report]: selinux status: Permissive"}));
}

TEST_F(ReportStage, TheSkipListLeavesOutNamedChecks) {
    struct Case {
        std::string skip;
        std::vector<std::string> titles;
    };
    // Names are separated by ";" and trimmed, and empty or repeated names do no harm, so the
    // second row leaves out exactly memory and boot. Matching is by case, so CHECK_MEMORY has no
    // effect, and neither do names that belong to none of these four checks. The titles also fix
    // the running order: boot, backup, root, memory.
    const std::vector<Case> cases = {
        {"", {"check boot space", "check backup space", "check root space", "check memory"}},
        {" check_memory ;;check_memory;check_boot_avail_space", {"check backup space", "check root space"}},
        {"check_boot_avail_space;check_backup_avail_space;check_root_avail_space;check_memory", {}},
        {"CHECK_MEMORY;check_arch;other",
         {"check boot space", "check backup space", "check root space", "check memory"}},
    };
    for (const Case& c : cases) {
        report.reports.clear();
        conf("[check]\nskip_check=" + c.skip + "\n");
        ForReport r = stage();
        // The values are above their limits, so a missing title can only come from the skip list.
        r.data = {{"boot_avail_space", "500"},
                  {"backup_avail_space", "9000"},
                  {"root_avail_space", "5000"},
                  {"memory_avail", "900"}};
        // Holds even when the four checks are left out: with nothing to judge, the result is a
        // pass.
        EXPECT_TRUE(r.is_dynamic_resources_avail()) << c.skip;
        std::vector<std::string> titles;
        for (const Report& item : report.reports)
            titles.push_back(*item.title);
        EXPECT_EQ(titles, c.titles) << c.skip;
    }
    report.reports.clear();
    conf("[check]\n");
    ForReport r = stage();
    // Boot has 10 MB of the 100 it needs. Root would pass, so the single entry expected below
    // shows that the checks stop at the first failure.
    r.data = {{"boot_avail_space", "10"}, {"root_avail_space", "5000"}};
    EXPECT_FALSE(r.is_dynamic_resources_avail());
    EXPECT_EQ(report.reports.size(), 1u);
}

TEST_F(ReportStage, TheWholeStage) {
    // Facts that pass at either level. There is no backup fact, which is allowed. Rows change a
    // value by appending the key again, since the last one read wins.
    const std::string good =
        "[arch]\narch_info=x86_64\n[new_iso]\nnew_arch_info=x86_64\nnew_kernel_ver=5.10\n[boot_space]\n"
        "boot_avail_space=500\n[root_space]\nroot_avail_space=5000\n[memory]\nmemory_avail=900\n"
        "python_ver=2.7.5\n\nnew_python_ver=3.9\n\nkernel_info=3.10\nselinux_state=Enforcing\n";
    struct Case {
        std::string name, facts, conf;
        bool getenforce, passes;
        std::vector<std::string> want;    // lines after the two opening lines, in order
        std::vector<std::string> absent;  // texts logged nowhere
    };
    // The "high" row appends a wrong architecture and still passes, because high_impact leaves out
    // the architecture, SELinux and python steps. At low_impact a changed architecture ends the
    // stage. The level must match in case, so Low_impact is refused. The "no facts" file can be
    // read but holds no pair, and the stage ends before it looks at the level. In "boot short" the
    // appended 99 replaces 500, and the root check is not reached.
    const std::vector<Case> cases = {
        {"low",
         good,
         "[check]\ncheck_level=low_impact\n",
         true,
         true,
         {"INFO:[Report]: check arch info, old:x86_64 new:x86_64", "DEBUG:[Report]: selinux status: Enforcing",
          "INFO:[Report]: python will upgrade from 2.7.5 to 3.9",
          "INFO:[Report]: kernel will upgrade from 3.10 to 5.10", "INFO:check process takes 2 minutes 5 seconds."},
         {}},
        {"high",
         good + "arch_info=aarch64\n",
         "[check]\ncheck_level=high_impact\n",
         true,
         true,
         {"INFO:check process takes 2 minutes 5 seconds."},
         {"arch", "python will upgrade", "selinux"}},
        {"changed arch",
         good + "new_arch_info=aarch64\n",
         "[check]\ncheck_level=low_impact\n",
         false,
         false,
         {"ERROR:[Report]: arch error, can't upgrade from x86_64 to aarch64"},
         {"process takes"}},
        {"level case",
         good,
         "[check]\ncheck_level=Low_impact\n",
         false,
         false,
         {"ERROR:check level [Low_impact] error: [check] check_level in " + dir.file("kiv.conf") +
              " must be high_impact or low_impact",
          "ERROR:[Report]: can't get check level from kiv.conf"},
         {"check boot"}},
        {"no facts",
         "[arch]\n# none\n\n",
         "",
         false,
         false,
         {"ERROR:[Report]: check result " + dir.file("check_result") + " read failed, can't create report"},
         {"check level"}},
        {"boot short",
         good + "boot_avail_space=99\n",
         "[check]\ncheck_level=low_impact\n",
         false,
         false,
         {"ERROR:[Report]: boot space not enough, current 99 MB, need 100 MB"},
         {"check root", "process takes"}},
    };
    for (const Case& c : cases) {
        report.reports.clear();
        facts(c.facts);
        conf(c.conf);
        // Takes away the file an earlier row may have left. Removing one that is not there is no
        // error.
        std::filesystem::remove(dir / "getenforce");
        if (c.getenforce) {
            // A script with no commands that exits with 0. It needs the execute permission set
            // below to count as a program.
            vx::test::write_file(dir / "getenforce", "#!/bin/sh\n");
            std::filesystem::permissions(dir / "getenforce", std::filesystem::perms::owner_all);
        }
        testing::KivLog captured;
        // 125.5 seconds ago is reported as 2 minutes 5 seconds: the fraction is dropped, and 125
        // is 2 * 60 + 5. The extra half second keeps the text stable while the row runs, as long
        // as that takes less than the other half.
        ForReport r = stage(now_seconds() - 125.5);
        EXPECT_EQ(r.create_report(), c.passes) << c.name;
        Lines lines = captured.lines();
        // The two opening lines are read by index next, so a shorter log has to stop the test
        // here.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "INFO:[Report]: " + std::string(REPORT_STAGE));
        // Only the first two digits of the year are compared, because the time itself changes with
        // each run.
        EXPECT_TRUE(lines[1].starts_with("INFO:[Report]: the stage start time is:20")) << lines[1];
        std::size_t at = 2;
        // Looks for the wanted lines in their order and lets other lines stand between them. The
        // search goes on from the last match and does not return to the start, so a wanted line
        // logged too early counts as not found.
        for (const std::string& want : c.want) {
            while (at < lines.size() && lines[at] != want)
                ++at;
            EXPECT_LT(at, lines.size()) << c.name << ": " << want;
        }
        // Matches parts of a line in the whole log, the opening lines included, to show that a
        // step was not reached or was left out.
        for (const std::string& text : c.absent)
            for (const std::string& line : lines)
                EXPECT_EQ(line.find(text), std::string::npos) << c.name << ": " << line;
    }
}

// The other side of the elapsed time above: no start is passed, so a passing stage must not invent
// one.
TEST_F(ReportStage, NoElapsedLineWithoutTheCheckStart) {
    facts("boot_avail_space=500\n");
    // At high_impact with root and memory skipped, the boot fact is the only one the stage needs.
    // The backup check passes because its fact is absent.
    conf("[check]\ncheck_level=high_impact\nskip_check=check_root_avail_space;check_memory\n");
    testing::KivLog captured;
    EXPECT_TRUE(stage().create_report());
    for (const std::string& line : captured.lines())
        EXPECT_EQ(line.find("process takes"), std::string::npos);
}

}  // namespace
}  // namespace vx::kiv
