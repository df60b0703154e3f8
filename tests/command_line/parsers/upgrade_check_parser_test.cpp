// The environment-check sub-commands of Velantrimox-upgrade-check on a report folder of the
// test's own, with the checks replaced by a recorder.
#include "command_line/parsers/upgrade_check_parser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fs.hpp"
#include "command_line/env_checkers/checker_test_support.hpp"
#include "command_line/parsers/common_parser.hpp"
#include "command_line/parsers/launcher.hpp"
#include "support/unit_helpers.hpp"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

void load_frame() {
    static const bool loaded = [] {
        const fs::path file = fs::temp_directory_path() / ("vx_uc_version_" + std::to_string(::getpid()));
        std::ofstream(file) << "1.2.3\n";
        set_version_file(file);
        version();
        fs::remove(file);
        return true;
    }();
    (void)loaded;
}

class UpgradeCheckParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::use_temporary_log_root();
        load_frame();
    }

    // Exit status of the command line; what the checks saw in `nodes`.
    int run(const std::vector<std::string>& arguments) {
        std::ostringstream out;
        return run_front_end(
            [&] {
                auto p = std::make_unique<UpgradeCheckParser>();
                p->check_host = false;
                p->report_root = reports();
                p->check_facts_path = dir.path() / "check_result";
                p->run_checks = [this](Value& node) {
                    nodes.push_back(node);
                    return Value{
                        {"result", true}, {"total_count", 0}, {"pass", 0}, {"no_pass", 0}, {"detail", Value::array()}};
                };
                return p;
            },
            arguments, {&out, &err});
    }
    fs::path reports() const { return dir.path() / "upgrade-check"; }
    std::string node_file(const std::string& content) {
        const fs::path f = dir.path() / ("node" + std::to_string(++files) + ".json");
        std::ofstream(f) << content;
        return f.string();
    }
    std::vector<std::string> written() const { return vx::test::tree(reports()); }

    testing_support::TempDir dir;
    std::vector<Value> nodes;
    std::ostringstream err;
    int files = 0;
};

TEST_F(UpgradeCheckParserTest, EnvCheckWritesItsReportUnderANewJob) {
    ASSERT_EQ(run({"env-check", "-t", "config_migrate"}), 0) << err.str();
    ASSERT_EQ(run({"post-ec"}), 0) << err.str();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].dump(), R"({"task_type":"config_migrate"})");
    EXPECT_EQ(nodes[1].dump(), R"({"task_type":"system_upgrade"})");
    const auto entries = written();
    ASSERT_EQ(entries.size(), 4u);
    for (const std::string& entry : entries) {
        if (entry.find('/') == std::string::npos) {
            EXPECT_EQ(entry.size(), 36u);
            const fs::path report = reports() / entry / ("env_check-" + entry + ".json");
            EXPECT_EQ(vx::test::read_text(report),
                      "{\n  \"result\": true,\n  \"total_count\": 0,\n  \"pass\": 0,\n  \"no_pass\": 0,\n  "
                      "\"detail\": []\n}");
            EXPECT_EQ(vx::test::lmode_of(report), 0640u);
        }
    }
}

TEST_F(UpgradeCheckParserTest, NodeFileCommandsShareTheJobFolder) {
    const std::string node = node_file(R"({"report_uuid": "job-1", "dst": true, "task_type": ["config_migrate"]})");
    ASSERT_EQ(run({"pre-env-check", "-er", node}), 0) << err.str();
    ASSERT_EQ(run({"cm", "-er", node, "-tp", "dst"}), 0) << err.str();
    ASSERT_EQ(run({"config-migrate", "-er", node, "-tp", "DST"}), 0) << err.str();
    ASSERT_EQ(run({"config-migrate", "-er", node}), 0) << err.str();
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].dump(), R"({"report_uuid":"job-1","dst":true,"task_type":["config_migrate"]})");
    EXPECT_EQ(nodes[1]["dst"], true);
    EXPECT_EQ(nodes[2]["dst"], false);
    EXPECT_EQ(nodes[3]["dst"], false);
    EXPECT_EQ(written(),
              (std::vector<std::string>{"job-1", "job-1/config-migrate-job-1.json", "job-1/pre_env_check-job-1.json"}));
}

TEST_F(UpgradeCheckParserTest, PreEnvCheckStartsTheHostFactsAnewOncePerRun) {
    const std::string node = node_file(R"({"report_uuid": "job-2", "task_type": ["system_upgrade"]})");
    const fs::path facts = dir.path() / "check_result";
    std::ofstream(facts) << "[memory]\ntotal=1\n";
    ASSERT_EQ(run({"pre-env-check", "-er", node}), 0) << err.str();
    EXPECT_FALSE(fs::exists(facts));
    // config-migrate and a refused node file leave it alone.
    std::ofstream(facts) << "[memory]\ntotal=1\n";
    ASSERT_EQ(run({"config-migrate", "-er", node, "-tp", "dst"}), 0) << err.str();
    EXPECT_EQ(run({"pre-env-check", "-er", node_file(R"({"task_type": "system_upgrade"})")}), 1);
    EXPECT_TRUE(fs::exists(facts));
}

TEST_F(UpgradeCheckParserTest, BadNodeFilesAreRefusedBeforeAnyCheck) {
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
    for (const auto& [content, message] : cases) {
        err.str("");
        const std::string node = node_file(content);
        EXPECT_EQ(run({"pre-env-check", "-er", node}), 1) << content;
        EXPECT_NE(err.str().find(message), std::string::npos) << content << ": " << err.str();
        EXPECT_EQ(run({"config-migrate", "-er", node, "-tp", "dst"}), 1) << content;
    }
    err.str("");
    EXPECT_EQ(run({"pre-env-check"}), 1);
    EXPECT_NE(err.str().find("No such file or directory"), std::string::npos) << err.str();
    EXPECT_TRUE(nodes.empty());
    EXPECT_FALSE(fs::exists(reports()));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "x"));
}

TEST_F(UpgradeCheckParserTest, HelpListsTheEnvironmentChecksInOrder) {
    std::ostringstream out;
    const int status = run_front_end(
        [] {
            auto p = std::make_unique<UpgradeCheckParser>();
            p->check_host = false;
            return p;
        },
        {"-h"}, {&out, &err});
    EXPECT_EQ(status, 0);
    const std::string help = out.str();
    const auto env = help.find("env-check (post-ec)");
    const auto pre = help.find("pre-env-check (pre-ec)");
    const auto cm = help.find("config-migrate (cm)");
    ASSERT_NE(env, std::string::npos) << help;
    EXPECT_LT(env, pre);
    EXPECT_LT(pre, cm);
}

}  // namespace
}  // namespace vx::cli
