#include "collect/setting_mirror/setting_mirror.hpp"

#include <gtest/gtest.h>

#include "collect/setting_mirror/base_config_adapter/shim_planner/ingest_every_shim.hpp"
#include "collect/setting_mirror/setting_mirror_test_support.hpp"
#include "common/exception.hpp"

namespace vx::collect::setting_mirror {
namespace {

using namespace testing;

TEST(ConfigSyncTest, ANewRootThatIsNoFolderOrTheRootIsRefusedBeforeAnyStep) {
    Roots roots;
    write_text(roots.dir.file("file"), "");
    for (const std::string& target :
         {std::string("/"), roots.dir.file("file"), roots.dir.file("missing"), std::string()}) {
        LogCapture log;
        EXPECT_THROW(ConfigSync(target, roots.backup, roots.dir.file("policy.json")).run(), common::BaseCustomException)
            << target;
        EXPECT_TRUE(log.lines().empty()) << target;
    }
}

TEST(ConfigSyncTest, FailuresAreNamedOnceEverythingHasRun) {
    if (!running_as_root())
        GTEST_SKIP() << "the unit files must be owned by root";
    Roots roots;
    roots.release("centos", "7.9");
    write_text(roots.host + std::string(ADAPTER_BASE_DIR) + "/pkgfile_setting_adapter/net_setting_shim.unit", "");
    write_text(roots.host + "/etc/sysconfig/network/ifcfg-eth0", "BOOTPROTO='dhcp'\n");
    LogCapture log;
    try {
        ConfigSync(roots.target, roots.backup, roots.dir.file("missing.json")).run();
        ADD_FAILURE() << "no error";
    } catch (const common::BaseCustomException& e) {
        EXPECT_EQ(e.message(),
                  "The default configuration was applied incompletely: the default configuration policy file could not "
                  "be read ([Errno 2] No such file or directory: '" +
                      (roots.dir.file("missing.json")) + "'); adapters failed: NetworkAdapter.");
    }
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "INFO:Start executing the default configuration in the new upgrade scheme.");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO:Running Adapter:NetworkAdapter"), lines.end());
    EXPECT_EQ(lines.back().rfind("ERROR:The default configuration was applied incompletely", 0), 0u);
}

}  // namespace
}  // namespace vx::collect::setting_mirror
