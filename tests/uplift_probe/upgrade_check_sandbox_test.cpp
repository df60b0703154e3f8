// The upgrade-check driver on offline collection archives made by the real
// collections in upgrade_check_sandbox_test.sh before this program runs: the
// archive is unpacked, the job identifier comes from its base_info.json, and
// the check that its collect type names writes its result files at the
// installed places, with the modes of the result trees set: the software check
// for upgrade-check-collect (the sample CentOS 7 host), the compatibility
// reports for compat-collect and hw_compat-<job>.json for hardware-collect (the
// demo's sample host). Runs only inside the sandbox; elsewhere it skips.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "common/constants/paths.hpp"
#include "support/unit_helpers.hpp"
#include "uplift_probe/tool/work_folder.hpp"
#include "uplift_probe/upgrade_check.hpp"

namespace vx::probe {
namespace {

namespace stdfs = std::filesystem;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

mode_t mode(const stdfs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The entries below `root`, relative, sorted, folders with a trailing "/".
std::vector<std::string> entries(const stdfs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        out.push_back(stdfs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

class UpgradeCheckSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (env("VX_SANDBOX").empty() || env("VX_UPGRADE_CHECK_SANDBOX").empty())
            GTEST_SKIP() << "runs inside the sandbox only (upgrade_check_sandbox_test.sh)";
        // The installed work folder, as the program's main() makes it.
        if (!PathGenerator::is_set_up())
            PathGenerator::setup();
    }
    // UpgradeCheck -o on the archive named by the variable, with the check's defaults otherwise.
    static UpgradeCheck run_offline(const char* variable, const std::string& relationship = "") {
        const std::string archive = env(variable);
        EXPECT_FALSE(archive.empty()) << variable;
        UpgradeCheck::Options options;
        options.other_os_data = archive;
        options.target_os_name = "Tessarion22.03-LTS";
        options.relationship = relationship;
        UpgradeCheck check(options);
        check.run();
        return check;
    }
};

TEST_F(UpgradeCheckSandbox, OfflineArchiveWritesTheSoftwareCheckResults) {
    const std::string archive = env("VX_UPGRADE_CHECK_ARCHIVE");
    ASSERT_FALSE(archive.empty());
    UpgradeCheck::Options options;
    options.other_os_data = archive;
    options.repo_sources = "/opt/Velantrimox-upgrade/sample-run-store";
    options.target_os_name = "Tessarion22.03-LTS";
    options.reserved_packages = "keepme,/usr/share/keepme";
    options.business_packages = "acme-server";
    UpgradeCheck check(options);

    check.run();

    ASSERT_TRUE(check.src_base_info);
    const std::string job = check.src_base_info->uuid();
    ASSERT_FALSE(job.empty());
    EXPECT_NE(check.src_base_info->collect_type().size(), 0u);
    ASSERT_TRUE(check.src_solv_path);
    EXPECT_EQ(stdfs::path(*check.src_solv_path).filename(), "current.solv");
    EXPECT_NE(check.src_solv_path->find(std::string(common::VL_UPGRADE_WORK_DIR)), std::string::npos);

    const stdfs::path out = stdfs::path(common::UPLIFT_PROBE_DIR) / job;
    const stdfs::path debug = stdfs::path(common::UPLIFT_PROBE_DEBUG_DIR) / job;
    for (const stdfs::path& file :
         {out / ("check_result-" + job + ".json"), out / ("upgrade-" + job + ".json"),
          out / ("rpm_dep-" + job + ".txt"), debug / ("extract_install_info-" + job + ".json"),
          debug / ("dest_collect_result-" + job + ".json")}) {
        ASSERT_TRUE(stdfs::is_regular_file(file)) << file;
        EXPECT_EQ(mode(file), 0640u) << file;
    }
    for (const stdfs::path& folder : {stdfs::path(common::UPLIFT_PROBE_DIR), out, debug})
        EXPECT_EQ(mode(folder), 0750u) << folder;

    // The plan names the sample repository's packages, each with its address and checksum.
    const base::json::Value result = base::json::loads(vx::test::read_text(out / ("check_result-" + job + ".json")));
    ASSERT_TRUE(result.contains("dest_pkg_url"));
    ASSERT_FALSE(result["dest_pkg_url"].empty());
    for (const auto& [name, entry] : result["dest_pkg_url"].items()) {
        const std::string url = entry.value("url", std::string());
        EXPECT_EQ(url.rfind(env("VX_CHECK_REPO_URL"), 0), 0u) << url;
        EXPECT_TRUE(url.ends_with("/repo/" + name)) << url;
        EXPECT_EQ(entry.value("checksum", std::string()).size(), 64u) << name;
    }
}

// Without -o the check collects the running host (the sample host the sandbox lays) itself, in a
// job of its own, and plans against the same repository.
TEST_F(UpgradeCheckSandbox, OnlineCheckCollectsTheRunningHost) {
    ASSERT_FALSE(env("VX_UPGRADE_CHECK_ARCHIVE").empty());
    UpgradeCheck::Options options;
    options.repo_sources = "/opt/Velantrimox-upgrade/sample-run-store";
    options.target_os_name = "Tessarion22.03-LTS";
    UpgradeCheck check(options);

    check.run();

    ASSERT_TRUE(check.src_base_info);
    const std::string job = check.src_base_info->uuid();
    ASSERT_FALSE(job.empty());
    const stdfs::path out = stdfs::path(common::UPLIFT_PROBE_DIR) / job;
    const stdfs::path result_file = out / ("check_result-" + job + ".json");
    ASSERT_TRUE(stdfs::is_regular_file(result_file));
    EXPECT_EQ(mode(result_file), 0640u);
    const base::json::Value result = base::json::loads(vx::test::read_text(result_file));
    ASSERT_TRUE(result.contains("dest_pkg_url"));
    EXPECT_FALSE(result["dest_pkg_url"].empty());
}

TEST_F(UpgradeCheckSandbox, CompatCollectArchiveWritesTheCompatibilityReports) {
    // A relationship file of the user's, naming the analysed software.
    const std::string relation = "/tmp/relations/app.json";
    stdfs::create_directories("/tmp/relations");
    std::ofstream(relation) << R"({"acme-server-3.1-2.el7.x86_64": {"package_name": "acme-server"}})";
    const UpgradeCheck check = run_offline("VX_COMPAT_ARCHIVE", relation);

    ASSERT_TRUE(check.src_base_info);
    EXPECT_EQ(check.src_base_info->collect_type(), std::vector<std::string>{"compact-collect"});
    const std::string job = check.src_base_info->uuid();
    ASSERT_FALSE(job.empty());
    // The archive's package records, and no solver file in it.
    const auto* packages = std::get_if<check::PackageDataMap>(&check.src_collect_results);
    ASSERT_NE(packages, nullptr);
    EXPECT_EQ(packages->size(), 1u);
    EXPECT_FALSE(check.src_solv_path);

    const stdfs::path out = stdfs::path(common::UPLIFT_PROBE_DIR) / job;
    const std::string software = "acme-server-3.1-2.el7.x86_64";
    EXPECT_EQ(entries(out), (std::vector<std::string>{"software_relation/", "software_relation/app.json",
                                                      "software_report/", "software_report/" + software + ".json"}));
    for (const stdfs::path& folder : {stdfs::path(common::UPLIFT_PROBE_DIR), out, out / "software_report"})
        EXPECT_EQ(mode(folder), 0750u) << folder;
    const stdfs::path report_path = out / "software_report" / (software + ".json");
    EXPECT_EQ(mode(report_path), 0640u);
    EXPECT_EQ(mode(out / "software_relation" / "app.json"), 0640u);
    // The software check's trees are not made for a compatibility collection.
    EXPECT_FALSE(stdfs::exists(stdfs::path(common::UPLIFT_PROBE_DEBUG_DIR) / job));

    const base::json::Value report = base::json::loads(vx::test::read_text(report_path));
    EXPECT_EQ(report.at("summary").at("software"), software);
    EXPECT_EQ(report.at("summary").at("src_os"), "centos7.9");
    EXPECT_EQ(report.at("summary").at("target_os"), "Tessarion22.03-LTS");
    const base::json::Value& package = report.at("package").at(0);
    EXPECT_EQ(package.at("src_pkg"), software);
    EXPECT_EQ(package.at("target_pkg"), "acme-server-4.0-1.ts22.x86_64.rpm");
    // The analysers resolved the requirements on the host: the in-house library's package is named.
    bool library_named = false;
    for (const base::json::Value& entry : package.at("dep_package"))
        library_named = library_named || entry.at("package_name") == "acme-core-libs-3.1-2.el7.x86_64.rpm";
    EXPECT_TRUE(library_named) << package.dump(2);
    // The relationship copy carries the verdict of the report.
    const base::json::Value relation_copy =
        base::json::loads(vx::test::read_text(out / "software_relation" / "app.json"));
    EXPECT_TRUE(relation_copy.at(software).contains("is_uncompatible")) << relation_copy.dump();
}

TEST_F(UpgradeCheckSandbox, HardwareCollectArchiveWritesTheHardwareReport) {
    const UpgradeCheck check = run_offline("VX_HARDWARE_ARCHIVE");

    ASSERT_TRUE(check.src_base_info);
    EXPECT_EQ(check.src_base_info->collect_type(), std::vector<std::string>{"hardware-collect"});
    const std::string job = check.src_base_info->uuid();
    ASSERT_FALSE(job.empty());
    ASSERT_TRUE(std::holds_alternative<compat::HardwareConfigData>(check.src_collect_results));

    const stdfs::path out = stdfs::path(common::UPLIFT_PROBE_DIR) / job;
    const std::string name = "hw_compat-" + job + ".json";
    EXPECT_EQ(entries(out), std::vector<std::string>{name});
    EXPECT_EQ(mode(out), 0750u);
    EXPECT_EQ(mode(out / name), 0640u);

    const base::json::Value result = base::json::loads(vx::test::read_text(out / name));
    const base::json::Value& summary = result.at("summary");
    EXPECT_EQ(summary.at("system_info").at("manufacturer"), "VX Systems");
    EXPECT_EQ(summary.at("system_info").at("product_name"), "VX Sample Server");
    EXPECT_EQ(summary.at("bios_info").at("vendor"), "VX BIOS");
    EXPECT_EQ(summary.at("bios_info").at("version"), "1.7");
    // This machine's processor, as the real lscpu describes it.
    const base::process::Result arch = base::process::run({"uname", "-m"});
    EXPECT_EQ(summary.at("cpu_info").at("architecture"), base::text::strip(arch.out));
    EXPECT_FALSE(summary.at("is_virtual_machine").get<bool>());
    // A listed server model: the whole machine counts as compatible whatever its cards.
    EXPECT_EQ(result.at("count_info").at("total_proportion"), "100%");
}

}  // namespace
}  // namespace vx::probe
