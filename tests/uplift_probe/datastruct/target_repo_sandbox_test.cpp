// The target repository store on the installed system's fixed paths: const.conf
// under /etc/Velantrimox/config, repo2solv in the runtime prefix under
// /usr/local, the store below the check's debug folder in /opt. These tests
// change the machine they run on, so they run only inside the sandbox
// (target_repo_default_paths_test.sh); elsewhere they are skipped.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/constants/paths.hpp"
#include "common/exception.hpp"
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/datastruct/dest_database_operate.hpp"
#include "uplift_probe/datastruct/sqlite_database_op.hpp"
#include "uplift_probe/datastruct/target_repo_test_support.hpp"

namespace vx::probe {
namespace {

using namespace target_repo_testing;

class TargetRepoSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("VX_SANDBOX") == nullptr)
            GTEST_SKIP() << "runs inside tests/sandbox/run only";
        write_text(stdfs::path(common::VL_CONFIG_CONFIG_DIR) / "const.conf",
                   "[download]\nquiet = true\ncheck_certificate = true\ntimeout = 30\n");
        const stdfs::path repo2solv(common::REPO2SOLV);
        stdfs::create_directories(repo2solv.parent_path());
        std::error_code ec;
        stdfs::remove(repo2solv, ec);
        stdfs::create_symlink("/usr/bin/repo2solv", repo2solv);
    }
    static stdfs::path store_dir() { return stdfs::path(common::UPLIFT_PROBE_DEBUG_DIR) / "job-0001" / "dest_data"; }
};

TEST_F(TargetRepoSandbox, DefaultSettingsAndSolverTool) {
    const DestDatabaseOperate store;
    EXPECT_EQ(store.download_cmd, (std::vector<std::string>{"wget", "-c", "-q"}));
    EXPECT_EQ(store.timeout, 30);
    EXPECT_EQ(store.settings().repo2solv, std::string(common::REPO2SOLV));

    std::filesystem::remove(stdfs::path(common::VL_CONFIG_CONFIG_DIR) / "const.conf");
    EXPECT_THROW(DestDatabaseOperate{}, common::BaseCustomException);
}

TEST_F(TargetRepoSandbox, WebSourceIntoTheChecksStore) {
    HttpServer server(FixtureRepo::get().path());
    stdfs::create_directories(store_dir());
    DestDatabaseOperate store;
    store.add_source(server.url(), store_dir().string());

    const auto& solv = store.find_file_by_suffix(DestDatabaseOperate::SOLV);
    ASSERT_EQ(solv.size(), 1U);
    EXPECT_TRUE(solv[0].starts_with((store_dir() / "source").string() + "/"));
    EXPECT_EQ(store.source_url_of(solv[0]), server.url());
    EXPECT_TRUE(stdfs::is_regular_file(store_dir() / "source" / "url_path.json"));

    const auto& primaries = store.find_file_by_suffix(DestDatabaseOperate::PRIMARY_SQLITE);
    ASSERT_EQ(primaries.size(), 1U);
    EXPECT_EQ(SqliteDatabaseOp::search_all_packages_by_name("beta", primaries[0]).size(), 1U);
    database::SqliteDBConnector::close(primaries[0]);

    // the target-OS check reads the store on disk as a local folder
    DestDatabaseOperate local;
    local.add_source((store_dir() / "source").string(), "");
    EXPECT_EQ(local.source_url_of(primaries[0]), server.url());
}

}  // namespace
}  // namespace vx::probe
