// The sub-commands of Velantrimox-upgrade-check: the environment checks on a report folder of the
// test's own with the checks replaced by a recorder, and what upgrade-check, download-upgrade-pkg
// and integrity-check log and hand on, with the work they hand on replaced by recorders.
#include "command_line/parsers/upgrade_check_parser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/fs.hpp"
#include "command_line/env_checkers/checker_test_support.hpp"
#include "command_line/parsers/common_parser.hpp"
#include "command_line/parsers/launcher.hpp"
#include "common/logger_generator.hpp"
#include "common/switch_locale.hpp"
#include "support/unit_helpers.hpp"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

// The initialiser of the static runs once per process, however many tests call this. version() is
// called inside it, while the folder with the file is still in scope.
void load_frame() {
    static const bool loaded = [] {
        const vx::test::TempDir dir("vx_uc_version");
        const fs::path file = dir / "VERSION";
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // the path is handed over.
        std::ofstream(file) << "1.2.3\n";
        set_version_file(file);
        version();
        return true;
    }();
    (void)loaded;
}

// A download folder where the file conflict check reads packages.
const std::string kPkgs = "/opt/Velantrimox-upgrade/packages";

// Runs real command lines through the front end, with the work behind them replaced by recorders.
// GoogleTest makes a new fixture for each test, so the recorders start empty, and a test sets
// members such as report, download_result or settings_clause before run() to choose what the
// replaced work answers.
class UpgradeCheckParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::use_temporary_log_root();
        // The language files come from the source tree. The tests that expect English sentences in
        // place of marked keys depend on them.
        common::set_default_language_dir(fs::path(VX_SOURCE_DIR) / "data" / "language");
        load_frame();
    }

    // Exit status of the command line; what the checks saw in `nodes`.
    int run(const std::vector<std::string>& arguments) {
        // Standard output is dropped here, so tests of the help text call run_front_end
        // themselves. The error stream is a member and keeps growing over several runs, which is
        // why loops empty it with err.str("").
        std::ostringstream out;
        return run_front_end(
            [&] {
                // The factory reads target_names when run() is called, so a test may replace that
                // member beforehand.
                auto p = std::make_unique<UpgradeCheckParser>(target_names);
                p->check_host = false;
                p->run_upgrade_check = [this](probe::UpgradeCheck::Options o) { checks.push_back(std::move(o)); };
                // An empty download_result lets the command go on to the file conflict and
                // settings checks. A text makes it stop after this step and becomes the cause in
                // the log.
                p->run_download = [this](const std::string& c, const std::string& d) {
                    handed.push_back("download " + c + " " + d);
                    return download_result;
                };
                p->run_file_conflict_check = [this](const std::string& c, const std::string& d) {
                    handed.push_back("file conflicts " + c + " " + d);
                };
                // The third argument is the job folder below the reports. The returned text goes
                // into the closing line of the download command.
                p->run_settings_check = [this](const std::string& c, const std::string& d, const std::string& j) {
                    handed.push_back("settings " + c + " " + d + " " + j);
                    return settings_clause;
                };
                p->run_integrity_check = [this](const std::string& c) { handed.push_back("integrity " + c); };
                p->report_root = reports();
                p->check_facts_path = dir.path() / "check_result";
                // The node is copied at the moment of the call, so nodes shows exactly what the
                // checks were given, and later changes to it are not seen.
                p->run_checks = [this](Value& node) {
                    nodes.push_back(node);
                    return report;
                };
                return p;
            },
            arguments, {&out, &err});
    }
    fs::path reports() const { return dir.path() / "upgrade-check"; }
    std::string node_file(const std::string& content) {
        // The counter gives each file a new name (node1.json, node2.json), so a test can hold
        // several node files side by side.
        const fs::path f = dir.path() / ("node" + std::to_string(++files) + ".json");
        std::ofstream(f) << content;
        return f.string();
    }
    // Paths are relative to the report folder and include the folders themselves, so one report
    // under job-1 gives two entries: "job-1" and the file in it.
    std::vector<std::string> written() const { return vx::test::tree(reports()); }

    // The upgrade-check log lines written since the test began.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        const fs::path log_dir = common::default_log_locations().log_dir;
        for (const auto& entry : fs::recursive_directory_iterator(log_dir)) {
            // Other log files below the same folder are skipped by name.
            if (!entry.is_regular_file() || entry.path().filename().string().find("upgrade") == std::string::npos)
                continue;
            // A line counts only if it has both the program name and this test's marker. It is cut
            // to begin at the first program name, so the time, the level and any sentence before
            // it are lost. Tests that need those words search the raw log text.
            std::istringstream in(vx::test::read_text(entry.path()));
            for (std::string line; std::getline(in, line);)
                if (line.find("Velantrimox-upgrade-check") != std::string::npos &&
                    line.find(marker) != std::string::npos)
                    lines.push_back(line.substr(line.find("Velantrimox-upgrade-check")));
        }
        return lines;
    }

    // The first name is the default target, so runs without -target_os_name expect Tessarion24.
    UpgradeCheckParser::TargetNames target_names = [] {
        return std::vector<std::string>{"Tessarion24", "Tessarion22"};
    };
    // Has to be declared before marker, which is initialised from its path: members are
    // initialised in the order of their declaration.
    testing_support::TempDir dir;
    // Tells this test's log lines from those of earlier tests in the same log file.
    std::string marker = dir.path().filename().string();
    std::vector<probe::UpgradeCheck::Options> checks;
    std::vector<std::string> handed;
    // No value: the download went through; else why not.
    std::optional<std::string> download_result;
    // What the settings check after the download says.
    std::string settings_clause;
    // The answer of the replaced checks: a passed report in which nothing was counted. Tests that
    // need failed checks assign another one.
    Value report{{"result", true}, {"total_count", 0}, {"pass", 0}, {"no_pass", 0}, {"detail", Value::array()}};
    std::vector<Value> nodes;
    std::ostringstream err;
    int files = 0;
};

// The word is misspelled on purpose. The choice is refused while parsing, hence status 2 and not
// 1.
TEST_F(UpgradeCheckParserTest, EnvCheckRefusesATaskThatNoCheckKnows) {
    EXPECT_EQ(run({"env-check", "-t", "sytem_upgrade"}), 2);
    EXPECT_NE(err.str().find("argument -t: invalid choice: 'sytem_upgrade' (choose from 'system_upgrade', "
                             "'config_migrate', 'system_info_collect_evaluation', 'pre_system_upgrade', "
                             "'after_system_check')"),
              std::string::npos)
        << err.str();
    // Neither a check nor a job folder may come from a refused command line.
    EXPECT_TRUE(nodes.empty());
    EXPECT_TRUE(written().empty());
}

// Without -t env-check runs the checks after the upgrade, and the console says so and names the
// task before it; with -t no such line.
TEST_F(UpgradeCheckParserTest, EnvCheckWithoutATaskSaysWhichRan) {
    const std::string line =
        "env-check without -t runs the task system_upgrade: the checks of a host after its upgrade; before the "
        "upgrade run: Velantrimox-upgrade-check env-check -t pre_system_upgrade";
    // The hint depends on whether -t was given and not on the task that runs: the first and the
    // third row both run system_upgrade, but only the first one says so.
    const struct {
        std::vector<std::string> arguments;
        const char* task;
        bool said;
    } cases[] = {
        {{"env-check"}, "system_upgrade", true},
        {{"post-ec"}, "system_upgrade", true},
        {{"env-check", "-t", "system_upgrade"}, "system_upgrade", false},
        {{"env-check", "-t", "pre_system_upgrade"}, "pre_system_upgrade", false},
    };
    for (const auto& c : cases) {
        // Emptied for each row, so that the size of 1 below counts the current run alone.
        nodes.clear();
        std::vector<std::string> lines;
        {
            vx::test::LogCapture log(common::UPLIFT_PROBE_LOG());
            ASSERT_EQ(run(c.arguments), 0) << err.str();
            // Copied out because the capture ends with this block.
            lines = log.lines();
        }
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].dump(), std::string(R"({"task_type":")") + c.task + "\"}");
        // Compared by ending, since a captured line starts with its level, as in "INFO:".
        const bool said =
            std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(line); });
        EXPECT_EQ(said, c.said) << c.arguments[0] << " " << c.task;
    }
}

// env-check takes no node file, so no job id is given from outside and each run makes up its own.
TEST_F(UpgradeCheckParserTest, EnvCheckWritesItsReportUnderANewJob) {
    ASSERT_EQ(run({"env-check", "-t", "config_migrate"}), 0) << err.str();
    ASSERT_EQ(run({"post-ec"}), 0) << err.str();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].dump(), R"({"task_type":"config_migrate"})");
    EXPECT_EQ(nodes[1].dump(), R"({"task_type":"system_upgrade"})");
    const auto entries = written();
    // Two runs, each with one new folder and one report in it, make four entries. A shared id
    // would give fewer.
    ASSERT_EQ(entries.size(), 4u);
    for (const std::string& entry : entries) {
        // An entry without a slash is a job folder. Its name appears again in the name of the
        // report, so the id is taken from the entry and not known beforehand.
        if (entry.find('/') == std::string::npos) {
            EXPECT_EQ(entry.size(), 36u);
            const fs::path report = reports() / entry / ("env_check-" + entry + ".json");
            // The whole text is compared, so the key order, the indent of two spaces and the
            // missing newline at the end are all fixed.
            EXPECT_EQ(vx::test::read_text(report),
                      "{\n  \"result\": true,\n  \"total_count\": 0,\n  \"pass\": 0,\n  \"no_pass\": 0,\n  "
                      "\"detail\": []\n}");
            EXPECT_EQ(vx::test::lmode_of(report), 0640u);
        }
    }
}

// The console ends with one line per failed check in English (the report keeps the marked keys),
// then the verdict and the report's path; a run that selected no check says so.
TEST_F(UpgradeCheckParserTest, EnvCheckEndsWithTheFailedChecksInTextAndTheVerdict) {
    // Builds one row of the report's detail list. Only the fields that influence the closing lines
    // are parameters.
    const auto row = [](const std::string& name, const std::string& priority, bool result, const std::string& reason,
                        const std::string& solution) {
        return Value{{"actor_name", name},
                     {"actor_description", ""},
                     {"actor_priority", priority},
                     {"actor_result", result},
                     {"actor_solution", solution},
                     {"failed_reason", reason},
                     {"ret_message", Value::object()}};
    };
    // A key stands between two of these marks. Text outside them stays as it is: "/usr: " in the
    // third row is kept, and only the key after it becomes a sentence.
    const std::string mark = std::string(common::LANGUAGE_SEPARATOR);
    // The counts are written by hand and must agree with the rows: 3 checks, of which
    // MemoryCheckActor passed and the other two failed.
    report = Value{{"result", false},
                   {"total_count", 3},
                   {"pass", 1},
                   {"no_pass", 2},
                   {"detail",
                    {row("CpuUsageCheckActor", "mandatory", false, mark + "CpuUsageCheckActor_failed_reason_2" + mark,
                         mark + "CpuUsageCheckActor_failed_solution_1" + mark),
                     row("MemoryCheckActor", "mandatory", true, "", ""),
                     row("LowImportantDirMountCheckActor", "unnecessary", false,
                         "/usr: " + mark + "EXCEPTION_FAILED_REASON" + mark, "")}}};
    std::vector<std::string> lines;
    {
        vx::test::LogCapture log(common::UPLIFT_PROBE_LOG());
        // A failed verdict still ends with status 0. It is told by the last line and by the
        // report.
        EXPECT_EQ(run({"env-check", "-t", "pre_system_upgrade"}), 0) << err.str();
        lines = log.lines();
    }
    const auto entries = written();
    ASSERT_EQ(entries.size(), 2u);
    // The listing gives the folder before the file in it, so the first of the two entries is the
    // job id.
    const std::string job = entries[0];
    const std::string path = (reports() / job / ("env_check-" + job + ".json")).string();
    // The file keeps the marked key while the console shows the sentence for it, so both forms are
    // checked from one run.
    EXPECT_NE(vx::test::read_text(path).find(mark + "CpuUsageCheckActor_failed_reason_2" + mark), std::string::npos);
    // Guards the iterator arithmetic below: with fewer than three lines, end() - 3 would lie
    // before the start.
    ASSERT_GE(lines.size(), 3u);
    // The passed check gets no line. The first failed one has a solution and so a "what to do"
    // part. The second has none, and its priority "unnecessary" adds the advisory note, yet it is
    // still counted and named in the verdict line.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{
                  "INFO:failed check CpuUsageCheckActor: The processor load is above the limit. | what to do: Check "
                  "that the command works on this host, then check again.",
                  "INFO:failed check LowImportantDirMountCheckActor (advisory: it does not fail the verdict): /usr: "
                  "The check stopped with an unexpected error before it could reach a verdict.",
                  "INFO:verdict: failed; 3 checks, 1 passed, 2 failed (CpuUsageCheckActor, "
                  "LowImportantDirMountCheckActor); report " +
                      path}));

    report = Value{{"result", true}, {"total_count", 0}, {"pass", 0}, {"no_pass", 0}, {"detail", Value::array()}};
    // The node has no task_type, so no task selects any check. That must read as "no check ran",
    // although the report itself carries a result of true.
    const std::string node = node_file(R"({"report_uuid": "job-3"})");
    vx::test::LogCapture log(common::UPLIFT_PROBE_LOG());
    EXPECT_EQ(run({"pre-env-check", "-er", node}), 0) << err.str();
    lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    const std::string report_path = (reports() / "job-3" / "pre_env_check-job-3.json").string();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{
                  "WARNING:no check ran: the task_type none selects none (the tasks with checks: "
                  "system_upgrade, config_migrate, system_info_collect_evaluation, "
                  "pre_system_upgrade, after_system_check)",
                  "INFO:verdict: none, no check ran; 0 checks, 0 passed, 0 failed; report " + report_path}));
}

// The job id comes from the node file here, so all four runs write below the same folder.
TEST_F(UpgradeCheckParserTest, NodeFileCommandsShareTheJobFolder) {
    const std::string node = node_file(R"({"report_uuid": "job-1", "dst": true, "task_type": ["config_migrate"]})");
    ASSERT_EQ(run({"pre-env-check", "-er", node}), 0) << err.str();
    ASSERT_EQ(run({"cm", "-er", node, "-tp", "dst"}), 0) << err.str();
    ASSERT_EQ(run({"config-migrate", "-er", node, "-tp", "DST"}), 0) << err.str();
    ASSERT_EQ(run({"config-migrate", "-er", node}), 0) << err.str();
    ASSERT_EQ(nodes.size(), 4u);
    // pre-env-check hands the node on unchanged, with the list in task_type and the dst value
    // kept.
    EXPECT_EQ(nodes[0].dump(), R"({"report_uuid":"job-1","dst":true,"task_type":["config_migrate"]})");
    // Only the exact text "dst" after -tp gives true. "DST" and a missing -tp both give false,
    // even though the node file itself says true.
    EXPECT_EQ(nodes[1]["dst"], true);
    EXPECT_EQ(nodes[2]["dst"], false);
    EXPECT_EQ(nodes[3]["dst"], false);
    // Three config-migrate runs leave one report, because the file name depends only on the
    // command and the job id and a later run replaces the earlier file.
    EXPECT_EQ(written(),
              (std::vector<std::string>{"job-1", "job-1/config-migrate-job-1.json", "job-1/pre_env_check-job-1.json"}));
}

TEST_F(UpgradeCheckParserTest, PreEnvCheckStartsTheHostFactsAnewOncePerRun) {
    const std::string node = node_file(R"({"report_uuid": "job-2", "task_type": ["system_upgrade"]})");
    const fs::path facts = dir.path() / "check_result";
    std::ofstream(facts) << "[memory]\ntotal=1\n";
    ASSERT_EQ(run({"pre-env-check", "-er", node}), 0) << err.str();
    // The replaced checks never write this file, so its absence shows that the command itself
    // removed the old one.
    EXPECT_FALSE(fs::exists(facts));
    // config-migrate and a refused node file leave it alone.
    std::ofstream(facts) << "[memory]\ntotal=1\n";
    ASSERT_EQ(run({"config-migrate", "-er", node, "-tp", "dst"}), 0) << err.str();
    // This node has no report_uuid. The refusal has to come before the facts are cleared, which
    // the next line proves.
    EXPECT_EQ(run({"pre-env-check", "-er", node_file(R"({"task_type": "system_upgrade"})")}), 1);
    EXPECT_TRUE(fs::exists(facts));
}

TEST_F(UpgradeCheckParserTest, BadNodeFilesAreRefusedBeforeAnyCheck) {
    // Each row is the content of a node file and a part of the expected message. The last five are
    // texts that cannot serve as a folder name below the reports: empty, leading upwards,
    // absolute, or a dot name.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not json", "is not valid JSON"},
        {"[1, 2]", "does not hold a JSON object"},
        {R"({"task_type": "x"})", "has no report_uuid"},
        {R"({"report_uuid": 7})", "is not a text"},
        {R"({"report_uuid": ""})", "invalid job id: "},
        {R"({"report_uuid": "../x"})", "invalid job id: ../x"},
        {R"({"report_uuid": "/abs"})", "invalid job id: /abs"},
        {R"({"report_uuid": ".."})", "invalid job id: .."},
        {R"({"report_uuid": "."})", "invalid job id: ."},
    };
    // "../x" must not reach the folder above the reports; another program may own a file there.
    const fs::path above = dir.path().parent_path() / "x";
    // Remembered instead of assumed absent, as the folder above is shared with other programs. The
    // test only demands that the state is the same afterwards.
    const bool above_existed = fs::exists(above);
    for (const auto& [content, message] : cases) {
        // Without this a message from an earlier row could satisfy the search.
        err.str("");
        const std::string node = node_file(content);
        EXPECT_EQ(run({"pre-env-check", "-er", node}), 1) << content;
        EXPECT_NE(err.str().find(message), std::string::npos) << content << ": " << err.str();
        EXPECT_EQ(run({"config-migrate", "-er", node, "-tp", "dst"}), 1) << content;
    }
    err.str("");
    // Without -er the command fails while opening the file, with status 1. It is not a usage
    // error, which would give 2.
    EXPECT_EQ(run({"pre-env-check"}), 1);
    EXPECT_NE(err.str().find("No such file or directory"), std::string::npos) << err.str();
    EXPECT_TRUE(nodes.empty());
    // Not even the report folder is made, so the job id is judged before any folder is created.
    EXPECT_FALSE(fs::exists(reports()));
    EXPECT_EQ(fs::exists(above), above_existed);
}

TEST_F(UpgradeCheckParserTest, HelpListsTheEnvironmentChecksInOrder) {
    std::ostringstream out;
    const int status = run_front_end(
        [] {
            // Builds its own parser because run() throws standard output away, and the help is
            // printed there.
            auto p = std::make_unique<UpgradeCheckParser>([] { return std::vector<std::string>{"Tessarion24"}; });
            p->check_host = false;
            return p;
        },
        {"-h"}, {&out, &err});
    EXPECT_EQ(status, 0);
    const std::string help = out.str();
    // The alias in brackets keeps this search from matching inside "pre-env-check (pre-ec)", which
    // also contains "env-check".
    const auto env = help.find("env-check (post-ec)");
    const auto pre = help.find("pre-env-check (pre-ec)");
    const auto cm = help.find("config-migrate (cm)");
    const auto uc = help.find("upgrade-check (uc)");
    const auto ic = help.find("integrity-check (ic)");
    ASSERT_NE(env, std::string::npos) << help;
    ASSERT_NE(uc, std::string::npos) << help;
    EXPECT_LT(uc, env);
    EXPECT_LT(env, pre);
    // A missing entry would be npos, the largest value, so an absent pre-env-check fails here and
    // an absent config-migrate fails on the next comparison.
    EXPECT_LT(pre, cm);
    EXPECT_LT(cm, ic);
}

// The log line lists the given options in its fixed order, whatever order they came in; empty
// values are left out (the target name is always there) and everything is handed on unchanged.
TEST_F(UpgradeCheckParserTest, UpgradeCheckLogsAndHandsOnItsOptions) {
    // The marker is part of the file name, so each logged command line carries it and log_lines()
    // can find it.
    const std::string o = "/tmp/" + marker + ".tar.gz";
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    };
    // The second row gives its options in another order than the expected line. In the third the
    // empty -repo disappears, but the empty target name stays and leaves two spaces in a row. Its
    // schema shows that -3 is taken as a value and not as an option.
    const std::vector<Case> cases{
        {{"upgrade-check", "-o", o}, "upgrade-check -target_os_name Tessarion24 -o " + o + " -schema 1"},
        {{"uc", "-schema", "2", "-s", "rel", "-o", o, "-b", "app,db", "-r", "a,b", "-repo", "http://x/a,http://x/b",
          "-os_name", "centos7", "-target_os_name", "T2"},
         "upgrade-check -target_os_name T2 -os_name centos7 -repo http://x/a,http://x/b -r a,b -b app,db -o " + o +
             " -s rel -schema 2"},
        {{"uc", "-target_os_name", "", "-repo", "", "-o", o, "-schema", "-3"},
         "upgrade-check -target_os_name  -o " + o + " -schema -3"},
    };
    for (const Case& c : cases)
        ASSERT_EQ(run(c.argv), 0) << err.str();
    // Read once after all runs, so the lines must also stand in the order of the runs.
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i], "Velantrimox-upgrade-check " + cases[i].line);
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0].target_os_name, "Tessarion24");
    EXPECT_EQ(checks[0].repo_sources, "");
    EXPECT_EQ(checks[0].schema, 1);
    const auto& full = checks[1];
    // Seven fields are compared as two lists, so a mixed-up pair of options shows both values in
    // one failure message.
    EXPECT_EQ((std::vector<std::string>{full.repo_sources, full.reserved_packages, full.business_packages,
                                        full.other_os_data, full.target_os_name, full.relationship, full.os_name}),
              (std::vector<std::string>{"http://x/a,http://x/b", "a,b", "app,db", o, "T2", "rel", "centos7"}));
    EXPECT_EQ(full.schema, 2);
    // A target name given as empty stays empty. The default is used only when the option is
    // absent.
    EXPECT_EQ(checks[2].target_os_name, "");
    EXPECT_EQ(checks[2].schema, -3);
    // The plain upgrade-check starts none of the steps that belong to its download sub-command or
    // to integrity-check.
    EXPECT_TRUE(handed.empty());
}

TEST_F(UpgradeCheckParserTest, UpgradeCheckWithoutOptionsLogsTheDefaults) {
    // No option of the test's own to mark the line with: the default target name stands in.
    target_names = [this] { return std::vector<std::string>{"T-" + marker}; };
    // The lambda reads marker when it is called, so the run has to come before marker is changed
    // on the next line.
    ASSERT_EQ(run({"upgrade-check"}), 0) << err.str();
    marker = "-target_os_name T-" + marker;
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"Velantrimox-upgrade-check upgrade-check " + marker + " -schema 1"}));
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].other_os_data, "");
    EXPECT_EQ(checks[0].schema, 1);
}

// A list that holds just an empty name is shown like an empty list: none installed, with an empty
// default.
TEST_F(UpgradeCheckParserTest, TargetNameDefaultsToTheFirstKnownTarget) {
    for (const auto& [names, shown] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"Tessarion24", "Tessarion22"}, "(installed: Tessarion24, Tessarion22; default: Tessarion24)"},
             {{""}, "(none installed; default: )"},
             {{}, "(none installed; default: )"}}) {
        std::ostringstream out;
        const int status = run_front_end(
            [names = names] {
                auto p = std::make_unique<UpgradeCheckParser>([names] { return names; });
                p->check_host = false;
                return p;
            },
            {"uc", "-h"}, {&out, &err});
        EXPECT_EQ(status, 0);
        EXPECT_NE(out.str().find(shown), std::string::npos) << out.str();
    }
}

// Goes through the command in stages that build on each other: a successful result, a failed one,
// an amended one in the job folder, and a download that fails. handed is emptied before the last
// two, so their checks see the new calls only.
TEST_F(UpgradeCheckParserTest, DownloadThenFileConflictCheck) {
    const fs::path result = dir.path() / "check_result.json";
    std::ofstream(result) << R"({"summary": {"result": "success"}})";
    const std::string c = result.string();
    // The -o in front of the sub-command belongs to upgrade-check. It is accepted, but checks
    // stays empty, so no upgrade check runs.
    ASSERT_EQ(run({"uc", "-o", "ignored", "download-upgrade-pkg", "-d", "job-7", "-c", c, "-p", kPkgs}), 0)
        << err.str();
    const std::string job = (reports() / "job-7").string();
    // The order is part of the rule: first the download, then the file conflict check that reads
    // the packages, and last the settings check.
    EXPECT_EQ(handed, (std::vector<std::string>{"download " + c + " " + kPkgs, "file conflicts " + c + " " + kPkgs,
                                                "settings " + c + " " + kPkgs + " " + job}));
    EXPECT_TRUE(checks.empty());
    // The closing line: the packages, the conflicts of the amended result and the next commands.
    const std::string next =
        "Velantrimox-upgrade-check env-check -t pre_system_upgrade, then Velantrimox-upgrade-plus "
        "pre-upgrade " +
        c + " " + (dir.path() / "rpm_dep-job-7.txt").string() + " OTHERS (or the host's source type)";
    // Two lines are found: the logged command and the closing line. The second one is cut at its
    // first program name, so only the advice after "next:" remains. The dependency list it names
    // lies beside the check result and not in the job folder.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"Velantrimox-upgrade-check upgrade-check download-upgrade-pkg -d "
                                                     "job-7 -c " +
                                                         c + " -p " + kPkgs,
                                                     next}));

    // A check that did not succeed: pre-upgrade would refuse it, so the way on is its findings.
    std::ofstream(result) << R"({"summary": {"result": "failed"}, "error_information": [{"level": 3}, {"level": 1}]})";
    // The command itself still ends with 0. Only the advice changes, because pre-upgrade does not
    // take a result with this verdict.
    ASSERT_EQ(run({"uc", "dup", "-d", "job-7", "-c", c, "-p", kPkgs}), 0) << err.str();
    bool named = false;
    // The raw log is searched because log_lines() would cut off the sentence before the program
    // name. The two findings of the rewritten result appear as "2 findings" with "1 high".
    for (const auto& entry : fs::recursive_directory_iterator(common::default_log_locations().log_dir))
        named = named || (entry.is_regular_file() &&
                          vx::test::read_text(entry.path())
                                  .find("in the amended check result " + c +
                                        "; next: the check result has the verdict \"failed\" (summary.result) and 2 "
                                        "findings in error_information (1 high), and pre-upgrade takes only one "
                                        "whose verdict is \"success\": mend what the findings of " +
                                        c + " name, then check again with Velantrimox-upgrade-check upgrade-check\n") !=
                              std::string::npos);
    EXPECT_TRUE(named);

    // The settings files that the policy will replace are named before the way on, judged on the
    // amended check result where the file conflict check left one in the job folder.
    const std::string amended = job + "/check_result.json";
    // The replaced file conflict check writes nothing, so the test puts the amended result where
    // the command looks for it.
    fs::create_directories(job);
    std::ofstream(amended) << R"({"summary": {"result": "success"}})";
    settings_clause =
        "1 changed settings files of the host will be replaced by the new system's defaults, each kept "
        "beside as .rpmsave (the list: rpm_save_replaced of " +
        job + "/config_result.json): ['/etc/ssh/sshd_config']";
    handed.clear();
    ASSERT_EQ(run({"uc", "dup", "-d", "job-7", "-c", c, "-p", kPkgs}), 0) << err.str();
    // With an amended file present, the settings check receives that path instead of the one given
    // with -c. It is still the last call.
    EXPECT_EQ(handed.back(), "settings " + amended + " " + kPkgs + " " + job);
    // Reset, as the earlier search has left it true and would hide a missing line.
    named = false;
    for (const auto& entry : fs::recursive_directory_iterator(common::default_log_locations().log_dir))
        named = named || (entry.is_regular_file() &&
                          vx::test::read_text(entry.path())
                                  .find("in the amended check result " + amended + "; " + settings_clause +
                                        "; next: Velantrimox-upgrade-check env-check") != std::string::npos);
    EXPECT_TRUE(named);
    settings_clause.clear();

    // Without -d the job is UNKNOWN; a download that fails stops before the file conflict check.
    handed.clear();
    download_result = "connection refused by 127.0.0.1:8080: is the repository server running and listening there?";
    EXPECT_EQ(run({"uc", "dup", "-c", c, "-p", kPkgs}), 1);
    EXPECT_NE(err.str().find("Abnormal exit, error: download upgrade pkg failed"), std::string::npos) << err.str();
    // Only the download is recorded, so neither of the later checks ran on a folder that may be
    // incomplete.
    EXPECT_EQ(handed, (std::vector<std::string>{"download " + c + " " + kPkgs}));
    // The cause, then what to do next, before the fixed failure text.
    const std::string command =
        "Velantrimox-upgrade-check upgrade-check download-upgrade-pkg -d UNKNOWN -c " + c + " -p " + kPkgs;
    // The cut at the first program name leaves the command to repeat. It shows UNKNOWN as the job
    // id, since no -d was given.
    EXPECT_EQ(log_lines().back(), command + " again");
    bool logged = false;
    for (const auto& entry : fs::recursive_directory_iterator(common::default_log_locations().log_dir))
        logged = logged || (entry.is_regular_file() &&
                            vx::test::read_text(entry.path())
                                    .find("download failed: " + *download_result + "; next: mend that, then run " +
                                          command + " again\n") != std::string::npos);
    EXPECT_TRUE(logged);
}

// A download folder outside the folders where the file conflict check reads packages is refused
// in one line before anything is fetched, by its real path; the folder is not made.
TEST_F(UpgradeCheckParserTest, DownloadFolderOutsideTheWorkRootsIsRefusedFirst) {
    const fs::path result = dir.path() / "check_result.json";
    std::ofstream(result) << "{}";
    const std::string rule =
        " lies outside the folders where the file conflict check reads packages: give -p a folder below "
        "/opt/Velantrimox, /opt/Velantrimox-upgrade, /opt/Velantrimox-client or /root; nothing was fetched";
    // The link shows that the folder is judged by where it really leads, not by the path as typed.
    fs::create_directories(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    // The real path is added in brackets only where it differs from the given one.
    // "/root/../srv/pkgs" begins with an allowed folder but leads to /srv/pkgs, so comparing the
    // beginning of the text would let it through.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/srv/pkgs", "the download folder /srv/pkgs" + rule},
        {"/root/../srv/pkgs", "the download folder /root/../srv/pkgs (/srv/pkgs)" + rule},
        {(dir.path() / "link" / "pkgs").string(), "the download folder " + (dir.path() / "link" / "pkgs").string() +
                                                      " (" + (dir.path() / "real" / "pkgs").string() + ")" + rule},
    };
    for (const auto& [folder, line] : cases) {
        err.str("");
        handed.clear();
        EXPECT_EQ(run({"uc", "dup", "-c", result.string(), "-p", folder}), 1) << folder;
        EXPECT_NE(err.str().find("Abnormal exit, error: " + line + "\n"), std::string::npos) << err.str();
        EXPECT_TRUE(handed.empty()) << folder;
        // Holds only on a host that has no /srv/pkgs of its own, since the test does not create or
        // remove it.
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }
}

TEST_F(UpgradeCheckParserTest, DownloadRefusesAMissingCheckResult) {
    const std::string missing = (dir.path() / "none.json").string();
    EXPECT_EQ(run({"uc", "dup", "-c", missing, "-p", kPkgs}), 1);
    EXPECT_NE(err.str().find(missing + " is not exists"), std::string::npos) << err.str();
    EXPECT_TRUE(handed.empty());
    // The missing file is noticed before the command line is logged, so no log line carries this
    // test's marker.
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(UpgradeCheckParserTest, DownloadRefusesAJobIdThatCouldForgeLogLines) {
    const fs::path result = dir.path() / "check_result.json";
    std::ofstream(result) << "{}";
    // The ids hold a line feed, a carriage return, a path upwards, nothing at all and a space.
    // With the line feed, the rest of the id would look like an entry of its own in the log.
    for (const std::string bad : {"job\n2026-01-01 00:00:00,000 INFO forged", "a\rb", "../x", "", "j b"}) {
        err.str("");
        EXPECT_EQ(run({"uc", "dup", "-d", bad, "-c", result.string(), "-p", kPkgs}), 1);
        EXPECT_NE(err.str().find("invalid job id: "), std::string::npos) << err.str();
        EXPECT_TRUE(handed.empty());
        // Iterating over a folder that does not exist throws, and refused runs alone need not have
        // created the log folder.
        if (fs::exists(common::default_log_locations().log_dir)) {
            EXPECT_TRUE(log_lines().empty()) << "nothing logged under a refused job id";
        }
    }
}

TEST_F(UpgradeCheckParserTest, IntegrityCheckLogsAndHandsOn) {
    // This file is never created. The command only logs the path and hands it on, so status 0 is
    // expected all the same.
    const std::string c = "/tmp/" + marker + "/check_result-job.json";
    ASSERT_EQ(run({"ic", "-c", c}), 0) << err.str();
    EXPECT_EQ(handed, (std::vector<std::string>{"integrity " + c}));
    // The program name once, as in the other sub-commands' lines.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"Velantrimox-upgrade-check integrity-check -c " + c}));
}

}  // namespace
}  // namespace vx::cli
