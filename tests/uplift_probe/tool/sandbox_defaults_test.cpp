// The fixed paths themselves (/etc/os-release, /etc/Velantrimox/..., /opt/Velantrimox-upgrade).
// These tests change the machine they run on, so they run only inside the sandbox
// (tests/uplift_probe/tool/default_paths_test.sh); elsewhere they are skipped.
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/constants/paths.hpp"
#include "uplift_probe/component/common_attribute.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"
#include "uplift_probe/tool/utils.hpp"
#include "uplift_probe/tool/work_folder.hpp"

namespace vx::probe {
namespace {

namespace stdfs = std::filesystem;
using testing::write_text;

// Keeps these tests off an ordinary machine. They call the functions without path arguments, so
// the built-in system paths are used, and they write to and delete from them. A skip in SetUp
// means that the test body does not run.
class SandboxDefaults : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("VX_SANDBOX") == nullptr)
            GTEST_SKIP() << "runs inside tests/sandbox/run only";
    }
};

TEST_F(SandboxDefaults, HostIdentityFromTheRealReleaseFiles) {
    // /etc/os-release is laid in by the sandbox (--os-release).
    EXPECT_EQ(get_os_name_from_etc_os_release(), "CentOS Linux 7 (Core)");
    write_text("/etc/redhat-release", "CentOS Linux release 7.9.2009 (Core)\n");
    // Only the first two parts of 7.9.2009 are kept.
    EXPECT_EQ(process_local_os_name_centos(), "centos7.9");
}

TEST_F(SandboxDefaults, ConfigurationAndDatabasesUnderEtc) {
    const stdfs::path database(common::DATABASE_DIR);
    write_text(stdfs::path(common::VL_CONFIG_CONFIG_DIR) / "const.conf",
               "[os_name]\nsrc_os_name = centos7.9\ntarget_os_name = Tessarion22.03-LTS\n");
    EXPECT_EQ(read_config("os_name", "src_os_name"), "centos7.9");

    // With the database folder gone, the names must come from the const.conf written above, so
    // that file has to be there first.
    stdfs::remove_all(database);
    const OsNameLists fallback = get_src_and_target_os_name();
    EXPECT_EQ(fallback.first, std::vector<std::string>{"centos7.9"});

    for (const char* os : {"centos7.9", "Tessarion22.03-LTS"}) {
        for (const char* kind : {"primary", "filelists"}) {
            // get_db_path accepts a folder with exactly one entry, so one file is written per
            // kind.
            write_text(database / os / "x86_64" / kind / "db.sqlite", "");
        }
    }
    // The name of this folder pairs the two systems: the part in front is a source, the part
    // behind a target. It is also the folder set_config picks as source_file_dir.
    stdfs::create_directories(database / "centos7.9-Tessarion22.03-LTS");
    const OsNameLists found = get_src_and_target_os_name();
    EXPECT_EQ(found.first, std::vector<std::string>{"centos7.9"});
    EXPECT_EQ(found.second, std::vector<std::string>{"Tessarion22.03-LTS"});
    EXPECT_EQ(get_db_path("centos7.9", "x86_64", "primary"),
              (database / "centos7.9/x86_64/primary/db.sqlite").string());
    EXPECT_TRUE(shared_trait().set_config("centos7.9", "Tessarion22.03-LTS", "x86_64", false));
    EXPECT_EQ(shared_trait().source_file_dir, (database / "centos7.9-Tessarion22.03-LTS").string());
}

TEST_F(SandboxDefaults, WorkFolderUnderOpt) {
    const stdfs::path work(common::VL_UPGRADE_WORK_DIR);
    stdfs::remove_all(work);
    const pid_t pid = ::fork();
    // The setup runs in a child because the checks below look at what is left after a process has
    // ended. std::exit runs the exit handlers and static destructors, which ::_exit would skip.
    // Whatever setup() put into the work folder must be gone by then, while the folder itself
    // stays.
    if (pid == 0) {
        PathGenerator::setup();
        const bool inside = stdfs::path(PathGenerator::data_dir()).parent_path() == work;
        std::exit(inside ? 0 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(stdfs::is_directory(work));
    EXPECT_TRUE(stdfs::is_empty(work));
}

}  // namespace
}  // namespace vx::probe
