// The software check end to end on a sample CentOS 7 host: the real collection
// (Velantrimox-client upgrade-check-collect, run by check_sandbox_test.sh before
// this program), the real depsat_uplift_probe at its fixed path and a target
// repository made by createrepo_c and repo2solv. The five result files are
// compared byte for byte with the files in expected/; VX_CHECK_WRITE=1 writes
// them anew. Runs only inside the sandbox; elsewhere it skips.
//
// The Ubuntu path on a sample Ubuntu host (ubuntu_check_sandbox_test.sh): the
// collected dpkg list against a small target repository and a package mapping
// file.
//
// The check's run() drives its steps elsewhere; the steps are called here in
// the order run() calls them on the solver path. The steps that run() adds in
// between and that write nothing of their own here (the reserved-software
// relationship, the download addresses, the summary counts) are left out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "common/constants/choices.hpp"
#include "uplift_probe/check/check_test_support.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

using testing::collection_task;
using testing::env;
using testing::read_text;

class CheckSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (env("VX_SANDBOX").empty() || env("VX_CHECK_SANDBOX").empty())
            GTEST_SKIP() << "runs inside the sandbox only (check_sandbox_test.sh)";
    }
};

TEST_F(CheckSandbox, ResultFilesOfASampleCentos7Host) {
    const stdfs::path task = collection_task();
    ASSERT_FALSE(task.empty());
    TempDir dir;
    SoftwareCheck check(testing::sample_host_options(task, "/opt/Velantrimox-upgrade/sample-store", "keepme", dir));

    check._init_database();
    ASSERT_TRUE(check.enable_libsolv);
    check._classification();
    check._libsolv_check();
    check._check_dest_pkg_for_src();
    check._check_reserved_require();
    check._check_kernel();
    check._check_upgrade_require();
    check._check_config_require();
    check._check_business_software();
    check._analyse_low_version_packages();
    check._check_qzpkgs();
    check._collect_rpm_requires();
    check._write_result();

    const stdfs::path result = check.output_path;
    const stdfs::path debug = check.output_debug_path;
    const stdfs::path expected = stdfs::path(env("VX_SOURCE_DIR")) / "tests/uplift_probe/check/expected";
    const bool write = env("VX_CHECK_WRITE") == "1";
    for (const stdfs::path& file : {result / "check_result-sample-job.json", result / "upgrade-sample-job.json",
                                    result / "rpm_dep-sample-job.txt", debug / "extract_install_info-sample-job.json",
                                    debug / "dest_collect_result-sample-job.json"}) {
        ASSERT_TRUE(stdfs::exists(file)) << file;
        const stdfs::path want = expected / file.filename();
        if (write) {
            std::ofstream(want, std::ios::binary) << read_text(file);
            continue;
        }
        EXPECT_EQ(read_text(file), read_text(want)) << file;
    }
}

class UbuntuCheckSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (env("VX_SANDBOX").empty() || env("VX_UBUNTU_CHECK_SANDBOX").empty())
            GTEST_SKIP() << "runs inside the sandbox only (ubuntu_check_sandbox_test.sh)";
    }
};

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> texts(const base::json::Value& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item.get<std::string>());
    return out;
}

// Targets by name and by source package: foo takes the binaries of the source
// package foo only (not the newer ones of foo-libs), and the LIKE wildcards of
// a mapped name ("_", "%") match no source package.
TEST_F(UbuntuCheckSandbox, TargetsByNameAndBySourcePackage) {
    const stdfs::path task = collection_task();
    ASSERT_FALSE(task.empty());
    TempDir dir;
    probe::testing::write_text(dir.path() / "config" / "package_mapping" / "UBUNTU",
                               "libfoo1 -> foo\nwildpkg -> f_o fo%\n");
    SoftwareCheck::Options options;
    options.repo_sources = "/opt/Velantrimox-upgrade/sample-store";
    options.src_base_info = CollectTypeData::load((task / "base_info.json").string());
    options.src_base_info->set("uuid", "ubuntu-job");
    options.src_collect_results = SoftwareCollectData::load((task / "package_gather_result.json").string());
    options.target_os_name = "Tessarion";
    options.schema = common::UpgradeSchemeType::RSYNC_UPGRADE;
    options.os_name = "Ubuntu";
    options.config_dir = (dir.path() / "config").string();
    options.store_settings = testing::store_settings(dir);
    SoftwareCheck check(std::move(options));
    std::vector<std::string> keys;
    for (const auto& [key, record] : check.src_collect_results)
        keys.push_back(key);
    EXPECT_EQ(sorted(keys), (std::vector<std::string>{"bash", "libfoo1", "localtool", "wildpkg"}));

    probe::testing::LogCapture log;
    check._init_database();
    ASSERT_FALSE(check.enable_libsolv);
    check._check_for_ubuntu();

    const auto& pairs = check.check_result.src_to_dest_pkg();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].src_pkg(), "bash");
    EXPECT_EQ(texts(pairs[0].dest_pkg()), (std::vector<std::string>{"bash-5.1.8-6.ts22.x86_64.rpm"}));
    EXPECT_EQ(pairs[1].src_pkg(), "libfoo1");
    EXPECT_EQ(sorted(texts(pairs[1].dest_pkg())),
              (std::vector<std::string>{"foo-tools-2.0-1.ts22.x86_64.rpm", "libfoo-2.0-1.ts22.x86_64.rpm"}));
    EXPECT_EQ(check.src_residual_pkg, (std::set<std::string>{"wildpkg"}));
    EXPECT_EQ(sorted(texts(check.check_result.dest_extra_install_pkg())),
              (std::vector<std::string>{"bash-5.1.8-6.ts22.x86_64.rpm", "foo-tools-2.0-1.ts22.x86_64.rpm",
                                        "libfoo-2.0-1.ts22.x86_64.rpm"}));
    std::vector<std::string> recorded;
    for (const auto& [file, record] : check.dest_package_info)
        recorded.push_back(file);
    EXPECT_EQ(sorted(recorded),
              (std::vector<std::string>{"bash-5.1.8-6.ts22.x86_64.rpm", "foo-tools-2.0-1.ts22.x86_64.rpm",
                                        "libfoo-2.0-1.ts22.x86_64.rpm"}));
    const std::vector<std::string> info = log.messages("INFO");
    EXPECT_EQ(std::count(info.begin(), info.end(), "can not find upgrade pkg for wildpkg"), 2);
    const std::string upgrade_line =
        "libfoo1 -> foo: upgrade to ['" + texts(pairs[1].dest_pkg())[0] + "', '" + texts(pairs[1].dest_pkg())[1] + "']";
    EXPECT_EQ(std::count(info.begin(), info.end(), upgrade_line), 1) << upgrade_line;
    for (const std::string& line : info)
        EXPECT_EQ(line.find("localtool"), std::string::npos) << line;
}

}  // namespace
}  // namespace vx::probe::check
