// The whole software check run on a sample CentOS 7 host: SoftwareCheck::run()
// after the real collection (run by check_run_sandbox_test.sh before this
// program), with the real depsat_uplift_probe at its fixed path and a target
// store whose url_path.json names the sample repository as served on
// 127.0.0.1. Every result file and every relation file is compared byte for
// byte with expected_run/; only the summary's runtime and generate_time are
// taken out, and the server's address is written as @REPO_URL@ there.
// VX_CHECK_WRITE=1 writes the expected files anew. Runs only inside the
// sandbox; elsewhere it skips.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "uplift_probe/check/check_test_support.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

using testing::collection_task;
using testing::env;
using testing::read_text;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty())
        return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The two values of a result that change from run to run, and the server's address.
std::string normalised(const std::string& text) {
    static const std::regex runtime(R"("runtime": [0-9.e+-]+)");
    static const std::regex generate_time(R"("generate_time": "[^"]*")");
    std::string out = std::regex_replace(text, runtime, R"("runtime": 0.0)");
    out = std::regex_replace(out, generate_time, R"("generate_time": "")");
    return replace_all(out, env("VX_CHECK_REPO_URL"), "@REPO_URL@");
}

class CheckRunSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (env("VX_SANDBOX").empty() || env("VX_CHECK_SANDBOX").empty())
            GTEST_SKIP() << "runs inside the sandbox only (check_run_sandbox_test.sh)";
    }
};

TEST_F(CheckRunSandbox, RunWritesTheResultAndRelationFiles) {
    const stdfs::path task = collection_task();
    ASSERT_FALSE(task.empty());
    TempDir dir;
    SoftwareCheck check(testing::sample_host_options(task, "/opt/Velantrimox-upgrade/sample-run-store",
                                                     "keepme,/usr/share/keepme", dir));

    check.run();

    const stdfs::path result = check.output_path;
    const stdfs::path debug = check.output_debug_path;
    const stdfs::path relation = result / "software_relation";
    std::vector<stdfs::path> files = {result / "check_result-sample-job.json", result / "upgrade-sample-job.json",
                                      result / "rpm_dep-sample-job.txt", debug / "extract_install_info-sample-job.json",
                                      debug / "dest_collect_result-sample-job.json"};
    ASSERT_TRUE(stdfs::is_directory(relation));
    EXPECT_EQ(stdfs::status(relation).permissions(), static_cast<stdfs::perms>(0750));
    std::set<stdfs::path> relation_files;
    for (const auto& entry : stdfs::directory_iterator(relation))
        relation_files.insert(entry.path());
    files.insert(files.end(), relation_files.begin(), relation_files.end());

    const stdfs::path expected = stdfs::path(env("VX_SOURCE_DIR")) / "tests/uplift_probe/check/expected_run";
    const bool write = env("VX_CHECK_WRITE") == "1";
    if (write) {
        stdfs::remove_all(expected / "software_relation");
        stdfs::create_directories(expected / "software_relation");
    }
    std::set<std::string> expected_relation;
    for (const auto& entry : stdfs::directory_iterator(expected / "software_relation"))
        expected_relation.insert(entry.path().filename().string());
    for (const stdfs::path& file : files) {
        ASSERT_TRUE(stdfs::exists(file)) << file;
        const bool is_relation = file.parent_path() == relation;
        const stdfs::path want =
            is_relation ? expected / "software_relation" / file.filename() : expected / file.filename();
        if (write) {
            std::ofstream(want, std::ios::binary) << normalised(read_text(file));
            continue;
        }
        if (is_relation)
            expected_relation.erase(file.filename().string());
        EXPECT_EQ(normalised(read_text(file)), read_text(want)) << file;
    }
    EXPECT_TRUE(expected_relation.empty()) << "relation files not written: " << *expected_relation.begin();
}

}  // namespace
}  // namespace vx::probe::check
