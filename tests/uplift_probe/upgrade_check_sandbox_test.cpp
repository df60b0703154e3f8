// The upgrade-check driver on an offline collection archive of the sample
// CentOS 7 host (made by the real upgrade-check-collect in
// upgrade_check_sandbox_test.sh before this program runs): the archive is
// unpacked, the job identifier comes from its base_info.json, and the software
// check writes its result files at the installed places, with the modes of the
// result trees set. Runs only inside the sandbox; elsewhere it skips.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/json.hpp"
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

class UpgradeCheckSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (env("VX_SANDBOX").empty() || env("VX_UPGRADE_CHECK_SANDBOX").empty())
            GTEST_SKIP() << "runs inside the sandbox only (upgrade_check_sandbox_test.sh)";
    }
};

TEST_F(UpgradeCheckSandbox, OfflineArchiveWritesTheSoftwareCheckResults) {
    const std::string archive = env("VX_UPGRADE_CHECK_ARCHIVE");
    ASSERT_FALSE(archive.empty());
    // The installed work folder, as the program's main() makes it.
    if (!PathGenerator::is_set_up())
        PathGenerator::setup();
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

}  // namespace
}  // namespace vx::probe
