// The integrity check on the upgraded sample host (prepared by integrity_check_sandbox_test.sh
// before this program runs): the software check's result for that host, the real rpm -qa and the
// report at its installed place; then the refused job ids and the listings that cannot stand for
// the installation. Runs only inside the sandbox; elsewhere it skips.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "common/constants/paths.hpp"
#include "common/exception.hpp"
#include "support/test_paths.hpp"
#include "uplift_probe/integrity/upgrade_integrity_check.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::integrity {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using common::BaseCustomException;
using testing::mode_of;
using testing::read_text;
using testing::write_text;

constexpr const char* JOB = "sample-job";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

stdfs::path integrity_tests() {
    return test::source_dir() / "tests/uplift_probe/integrity";
}

// The software check's result for the sample host, where the check leaves it.
stdfs::path place_check_result(const json::Value& document, const std::string& job) {
    const stdfs::path path = stdfs::path(common::UPLIFT_PROBE_DIR) / job / ("check_result-" + job + ".json");
    write_text(path, json::dumps(document, {.indent = 2}));
    return path;
}

json::Value sample_check_result() {
    return json::loads(
        read_text(test::source_dir() / "tests/uplift_probe/check/expected_run/check_result-sample-job.json"));
}

class IntegrityCheckSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (env("VX_SANDBOX").empty() || env("VX_INTEGRITY_SANDBOX").empty())
            GTEST_SKIP() << "runs inside the sandbox only (integrity_check_sandbox_test.sh)";
    }
};

TEST_F(IntegrityCheckSandbox, ReportOfTheUpgradedSampleHost) {
    const stdfs::path check_result = place_check_result(sample_check_result(), JOB);
    UpgradeIntegrityCheck(check_result.string()).run();

    const stdfs::path folder = stdfs::path(common::VL_UPGRADE_OUTPUT_DIR) / JOB;
    const stdfs::path report = folder / ("integrity_check_result-" + std::string(JOB) + ".json");
    ASSERT_TRUE(stdfs::is_regular_file(report));
    EXPECT_EQ(mode_of(report), 0640u);
    EXPECT_EQ(mode_of(folder), 0750u);
    EXPECT_EQ(testing::tree(folder), (std::vector<std::string>{report.filename().string()}));

    const stdfs::path expected = integrity_tests() / "expected" / report.filename();
    if (env("VX_INTEGRITY_WRITE") == "1")
        write_text(expected, read_text(report));
    EXPECT_EQ(read_text(report), read_text(expected));

    // A second run on the same host replaces the report with the same one.
    UpgradeIntegrityCheck(check_result.string()).run();
    EXPECT_EQ(read_text(report), read_text(expected));
    EXPECT_EQ(testing::tree(folder), (std::vector<std::string>{report.filename().string()}));
}

TEST_F(IntegrityCheckSandbox, AJobIdThatIsNoPlainNameWritesNothing) {
    for (const char* job : {"", "..", ".", "../escaped", "a/b"}) {
        json::Value document = sample_check_result();
        document["summary"]["job_id"] = job;
        const stdfs::path check_result = place_check_result(document, "bad-id");
        const auto before = testing::tree(common::VL_UPGRADE_WORK_DIR);
        try {
            UpgradeIntegrityCheck(check_result.string()).run();
            ADD_FAILURE() << "job id " << job << " was taken";
        } catch (const BaseCustomException& e) {
            EXPECT_NE(e.message().find("cannot name a result folder"), std::string::npos) << e.message();
        }
        EXPECT_EQ(testing::tree(common::VL_UPGRADE_WORK_DIR), before) << job;
        EXPECT_FALSE(stdfs::exists(stdfs::path(common::VL_UPGRADE_WORK_DIR) / "escaped"));
    }
}

// rpm itself on databases that cannot stand for the installation: an empty one (rpm lists
// nothing and succeeds), a damaged one (rpm fails), and no rpm at all.
TEST_F(IntegrityCheckSandbox, AListingThatCannotStandForTheInstallationWritesNothing) {
    const stdfs::path check_result = place_check_result(sample_check_result(), "listing");
    const stdfs::path empty_db = "/tmp/vx-empty-rpmdb";
    const stdfs::path damaged_db = "/tmp/vx-damaged-rpmdb";
    stdfs::create_directories(empty_db);
    write_text(damaged_db / "rpmdb.sqlite", std::string(8192, 'x'));

    const auto failure = [&](const std::vector<std::string>& prefix) {
        UpgradeIntegrityCheck::Options options;
        options.output_dir = "/tmp/vx-integrity-out";
        options.rpm_argv_prefix = prefix;
        try {
            UpgradeIntegrityCheck(check_result.string(), options).run();
        } catch (const BaseCustomException& e) {
            EXPECT_FALSE(stdfs::exists(options.output_dir));
            return e.message();
        }
        ADD_FAILURE() << "the check went on";
        return std::string();
    };
    const std::string prefix = "Cannot list the installed packages: ";
    EXPECT_EQ(failure({"rpm", "--dbpath", empty_db.string()}),
              prefix + "rpm --dbpath " + empty_db.string() + " -qa lists no package");
    const std::string damaged = failure({"rpm", "--dbpath", damaged_db.string()});
    EXPECT_EQ(damaged.rfind(prefix + "rpm --dbpath " + damaged_db.string() + " -qa ended with exit status 1: ", 0), 0u)
        << damaged;
    EXPECT_NE(damaged.find("cannot open Packages database in " + damaged_db.string()), std::string::npos) << damaged;

    const std::string path = env("PATH");
    ::setenv("PATH", "/nonexistent", 1);
    const std::string missing = failure({"rpm"});
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(missing, prefix + "rpm -qa cannot be run: [Errno 2] No such file or directory: 'rpm'");
}

}  // namespace
}  // namespace vx::probe::integrity
