// The requirement resolution over the records of a real collection: the task folder and
// archive that `Velantrimox-client upgrade-check-collect` left on the sample CentOS 7 host
// (collected_host_require_test.sh runs it in the sandbox and names the folder in
// VX_COLLECTED_TASK), against a target repository built here with rpmbuild and createrepo_c.
// Without VX_COLLECTED_TASK the cases are skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/test_paths.hpp"
#include "uplift_probe/check/check_test_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"

namespace vx::probe::check {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using probe::testing::run_ok;
using testing::TempDir;

// The target side of the sample host's packages: newer builds, one of them with a
// require that nothing provides; nothing provides the host's "vxmissing" either.
constexpr const char* kTargetPackages = R"js([
  {"name": "vxlib", "version": "2.0", "release": "1", "provides": ["libvxdemo.so.1()(64bit)"]},
  {"name": "vxtools", "version": "2.0", "release": "1", "arch": "noarch", "files": ["/usr/bin/vxtool"],
   "requires": ["vxlib >= 2.0"]},
  {"name": "vxpython", "version": "3.9", "release": "1", "arch": "noarch", "requires": ["vxlib"]},
  {"name": "vxapi", "version": "1.0", "release": "1", "arch": "noarch", "provides": ["vx.api = 1.0"]},
  {"name": "vxclient", "version": "2.0", "release": "1", "arch": "noarch", "requires": ["vx.api >= 1.0", "vxhelper"]},
  {"name": "vxold", "version": "2.0", "release": "1", "arch": "noarch", "requires": ["vxtools"]}
])js";

class CollectedHostRequires : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const char* task = std::getenv("VX_COLLECTED_TASK");
        if (task == nullptr || *task == '\0')
            return;
        dir_ = new TempDir();
        const stdfs::path root = dir_->path();
        const std::string fixture = (vx::test::source_dir() / "tests" / "fixtures" / "fixture.py").string();
        probe::testing::write_text(root / "target.json", kTargetPackages);
        run_ok(
            {"python3", fixture, "build", "--bulk", "-o", (root / "rpms").string(), (root / "target.json").string()});
        run_ok({"python3", fixture, "repo", (root / "rpms").string()});
        stdfs::create_directories(root / "store");
        run_ok({"python3", fixture, "unpack", (root / "rpms").string(), "primary_db",
                (root / "store" / "primary.sqlite").string()});
        run_ok({"python3", fixture, "unpack", (root / "rpms").string(), "filelists_db",
                (root / "store" / "filelists.sqlite").string()});
        // The records as the check receives them: from the collection archive.
        stdfs::create_directories(root / "unpacked");
        run_ok({"tar", "-xzf", std::string(task) + ".tar.gz", "-C", (root / "unpacked").string()});
        for (const auto& entry : stdfs::directory_iterator(root / "unpacked"))
            archive_result_ = new std::string((entry.path() / "package_gather_result.json").string());
        folder_result_ = new std::string((stdfs::path(task) / "package_gather_result.json").string());
    }
    static void TearDownTestSuite() {
        if (dir_ != nullptr) {
            for (const char* file : {"primary.sqlite", "filelists.sqlite"})
                database::SqliteDBConnector::close((dir_->path() / "store" / file).string());
        }
        delete dir_;
        delete archive_result_;
        delete folder_result_;
        dir_ = nullptr;
        archive_result_ = folder_result_ = nullptr;
    }

    void SetUp() override {
        if (dir_ == nullptr)
            GTEST_SKIP() << "needs VX_COLLECTED_TASK (collected_host_require_test.sh)";
        ASSERT_NE(archive_result_, nullptr) << "the archive holds no task folder";
        const std::string store = (dir_->path() / "store").string();
        check_.dest_data.add_source(store, store);
        ASSERT_EQ(check_.dest_data.find_file_by_suffix("primary.sqlite").size(), 1u);
        check_.src_collect_results = SoftwareCollectData::load(*archive_result_);
    }

    // Plans a target package for a collected source package, as the target selection does.
    void plan(const std::string& src, const std::string& dest) {
        ASSERT_TRUE(check_.src_collect_results.contains(src)) << src << " was not collected";
        check_.check_result.add_src_to_dest_pkg(src, dest);
        check_._collect_dest_package_info(dest);
        ASSERT_TRUE(check_.dest_package_info.contains(dest)) << dest;
    }

    static TempDir* dir_;
    static std::string* archive_result_;
    static std::string* folder_result_;
    TempDir own_;
    SoftwareCheck check_{testing::options(own_)};
};

TempDir* CollectedHostRequires::dir_ = nullptr;
std::string* CollectedHostRequires::archive_result_ = nullptr;
std::string* CollectedHostRequires::folder_result_ = nullptr;

TEST_F(CollectedHostRequires, ArchiveAndFolderHoldTheSameRecords) {
    const PackageDataMap from_folder = SoftwareCollectData::load(*folder_result_);
    ASSERT_EQ(from_folder.size(), check_.src_collect_results.size());
    for (const auto& [name, record] : check_.src_collect_results) {
        ASSERT_TRUE(from_folder.contains(name)) << name;
        EXPECT_EQ(from_folder.at(name).get("rpm_requires"), record.get("rpm_requires")) << name;
    }
    // The requires of the reserved package below, as rpm reported them on the host.
    EXPECT_EQ(check_.src_collect_results.at("vxdemo-2.0-3.el7.x86_64").get("rpm_requires"),
              json::loads(R"js({"/usr/bin/vxtool": "vxtools-1.0-1.noarch",
                              "libvxdemo.so.1()(64bit)": "vxlib-1.2-1.x86_64",
                              "vxlib >= 1.0": "vxlib-1.2-1.x86_64", "vxmissing >= 9": "",
                              "vxpython": "vxpython-3.6-1.noarch"})js"));
}

TEST_F(CollectedHostRequires, RequiresOfAReservedPackage) {
    const std::string reserved = "vxdemo-2.0-3.el7.x86_64";
    check_.src_reserved_pkg.insert(reserved);
    check_._check_reserved_require();

    // The file, the library capability and the module each bring the target package
    // that provides them; the versioned vxlib require is met by the one already chosen.
    EXPECT_EQ(check_.check_result.dest_extra_install_pkg(),
              json::loads(R"(["vxtools-2.0-1.noarch.rpm", "vxlib-2.0-1.x86_64.rpm", "vxpython-3.9-1.noarch.rpm"])"));
    EXPECT_TRUE(check_.files.search("/usr/bin/vxtool"));
    // The reserved package's own provides are on the target system.
    ASSERT_TRUE(check_.provides.contains("vxdemo"));
    EXPECT_EQ(check_.provides.at("vxdemo").front().pkg_name, reserved);

    // vxmissing is provided by nothing anywhere: a missing require of the reserved package,
    // which provides nothing to others and is taken away.
    EXPECT_EQ(check_.require_missing, (std::vector<std::string>{reserved}));
    EXPECT_TRUE(check_.require_conflict.empty());
    const auto& errors = check_.check_result.error_information();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].conflict_type(), "require_missing");
    EXPECT_EQ(errors[0].src_pkg(), reserved);
    // rpm named no installed provider of it on the host
    EXPECT_EQ(errors[0].conflict_details(), ": vxmissing >= 9");
    EXPECT_EQ(check_.src_delete_pkg, (std::set<std::string>{reserved}));
    EXPECT_EQ(check_.extract_package_info.at(reserved)[0],
              json::Value::array({"vxtools-2.0-1.noarch.rpm", "/usr/bin/vxtool", "vxtools-1.0-1.noarch",
                                  check_.extract_package_info.at(reserved)[0][3],
                                  check_.dest_data.find_file_by_suffix("primary.sqlite").front()}));
}

TEST_F(CollectedHostRequires, PassesOverAPlannedSet) {
    plan("vxclient-1.0-1.noarch", "vxclient-2.0-1.noarch.rpm");
    plan("vxold-1.0-1.noarch", "vxold-2.0-1.noarch.rpm");
    check_._check_upgrade_require();

    // vxold's new build needs vxtools, whose new build needs the new vxlib: two passes.
    EXPECT_EQ(check_.check_result.dest_extra_install_pkg(),
              json::loads(R"(["vxapi-1.0-1.noarch.rpm", "vxtools-2.0-1.noarch.rpm", "vxlib-2.0-1.x86_64.rpm"])"));
    // vxhelper stays unmet: the collected source package of vxclient is reported.
    const auto& errors = check_.check_result.error_information();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].src_pkg(), "vxclient-1.0-1.noarch");
    EXPECT_EQ(errors[0].dest_pkg(), "vxclient-2.0-1.noarch.rpm");
    EXPECT_EQ(errors[0].conflict_type(), "require_missing");
    EXPECT_EQ(errors[0].conflict_details(), "vxclient-2.0-1.noarch.rpm require: vxhelper");
    EXPECT_EQ(check_.src_pre_delete_pkg, (std::set<std::string>{"vxclient-1.0-1.noarch"}));
}

}  // namespace
}  // namespace vx::probe::check
