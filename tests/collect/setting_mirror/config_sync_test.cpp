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

// The system files of the retain list that no adapter merges are the old system's on every road:
// whatever the policy file says of them, without one, and on Ubuntu, where no policy is applied.
// The new system's version goes beside as ".rpmnew" only where it differs, and no ".rpmsave" holds
// the old system's.
TEST(ConfigSyncTest, TheRetainListsFilesAreTheOldSystemsOnEveryRoad) {
    struct Road {
        const char* what;
        const char* release;
        const char* policy;  // nullptr: no policy file
    };
    const std::vector<Road> roads{
        {"a save copy and overwrite", "centos",
         R"({"src_to_dest_information": [{"noreplace_config_file": {"/etc/hosts": "overwrite",
             "/etc/sudoers": "overwrite"}}], "rpm_save": ["/etc/hosts", "/etc/sudoers"]})"},
        {"retain and a new copy", "centos",
         R"({"src_to_dest_information": [{"noreplace_config_file": {"/etc/hosts": "retain", "/etc/sudoers": "retain",
             "/etc/resolv.conf": "retain", "/root/.bashrc": "retain"}}], "rpm_new": ["/etc/hosts", "/etc/sudoers"]})"},
        {"nothing said of them", "centos", "{}"},
        {"no policy file", "centos", nullptr},
        {"ubuntu", "ubuntu", nullptr},
    };
    const std::string old_hosts = "127.0.0.1 localhost\n10.0.0.5 db01.example.com db01\n";
    const std::string new_hosts = "127.0.0.1 localhost\n::1 localhost\n";
    for (const Road& road : roads) {
        Roots roots;
        roots.release(road.release, road.release == std::string("ubuntu") ? "22.04" : "7.9");
        const std::string& t = roots.target;
        const std::string& b = roots.backup;
        write_text(b + "/etc/hosts", old_hosts);  // differs: the new one goes beside
        write_text(t + "/etc/hosts", new_hosts);
        write_text(b + "/etc/sudoers", "root ALL=(ALL) ALL\n", 0440);  // the same: nothing beside
        write_text(t + "/etc/sudoers", "root ALL=(ALL) ALL\n", 0440);
        write_text(b + "/etc/resolv.conf", "nameserver 10.0.0.1\n");  // the new tree has none
        write_text(t + "/root/.bashrc", "new\n");                     // the backup has none
        if (road.policy != nullptr)
            write_text(roots.dir.file("policy.json"), road.policy);
        // Only a missing policy file where one is applied fails the run, once everything has run.
        const bool fails = road.policy == nullptr && road.release != std::string("ubuntu");
        LogCapture log;
        try {
            ConfigSync(t, b, roots.dir.file("policy.json")).run();
            EXPECT_FALSE(fails) << road.what;
        } catch (const common::BaseCustomException& e) {
            EXPECT_TRUE(fails) << road.what << ": " << e.message();
        }
        EXPECT_EQ(read_text(t + "/etc/hosts"), old_hosts) << road.what;
        EXPECT_EQ(read_text(t + "/etc/hosts.rpmnew"), new_hosts) << road.what;
        EXPECT_EQ(read_text(t + "/etc/sudoers"), "root ALL=(ALL) ALL\n") << road.what;
        EXPECT_EQ(collect::testing::mode_of(t + "/etc/sudoers") & 07777, 0440u) << road.what;
        EXPECT_EQ(read_text(t + "/etc/resolv.conf"), "nameserver 10.0.0.1\n") << road.what;
        EXPECT_EQ(read_text(t + "/root/.bashrc"), "new\n") << road.what;
        for (const char* absent : {"/etc/hosts.rpmsave", "/etc/sudoers.rpmnew", "/etc/sudoers.rpmsave",
                                   "/etc/resolv.conf.rpmnew", "/root/.bashrc.rpmnew"})
            EXPECT_FALSE(stdfs::exists(t + absent)) << road.what << ": " << absent;
        // (the retain list's files are the host's: none is recorded as replaced)
        EXPECT_FALSE(stdfs::exists(t + "/opt/pev/replaced_settings")) << road.what;
    }
}

// Where the boot switch follows (the new tree holds the package path list), a host's file that no
// old package owns is the switch's to carry, live: the new tree's goes beside as ".rpmnew" (or
// away when it is the same), and no copy from the backup stands in its way. One an old package
// owns is copied from the backup as on every road.
TEST(ConfigSyncTest, TheHostsUnownedFilesOfTheRetainListAreLeftToTheSwitch) {
    Roots roots;
    roots.release("centos", "7.9");
    const std::string& t = roots.target;
    const std::string& b = roots.backup;
    const std::string old_hosts = "127.0.0.1 localhost\n10.0.0.5 db01.example.com db01\n";
    write_text(t + "/.pev_package_paths", "pev-package-paths 1\n/etc/hosts\n/usr/bin/sudo\n", 0600);
    for (const std::string& root : {roots.host, b})
        write_text(root + "/etc/hosts", old_hosts);
    write_text(t + "/etc/hosts", "127.0.0.1 localhost\n");
    for (const std::string& root : {roots.host, b, t})
        write_text(root + "/etc/sudoers", "root ALL=(ALL) ALL\n", 0440);
    write_text(b + "/etc/resolv.conf", "nameserver 10.0.0.1\n");
    write_text(roots.host + "/etc/resolv.conf", "nameserver 10.0.0.9\n");  // changed since the backup
    write_text(t + "/etc/resolv.conf", "new resolver\n");
    // (root's folder is one that the switch leaves whole: there the backup's is copied as anywhere)
    write_text(roots.host + "/root/.bashrc", "host\n");
    write_text(b + "/root/.bashrc", "host\n");
    write_text(t + "/root/.bashrc", "new\n");
    write_text(roots.dir.file("policy.json"), "{}");
    LogCapture log;
    ConfigSync(t, b, roots.dir.file("policy.json")).run();
    EXPECT_EQ(read_text(t + "/etc/hosts"), old_hosts);
    EXPECT_EQ(read_text(t + "/etc/hosts.rpmnew"), "127.0.0.1 localhost\n");
    EXPECT_EQ(read_text(t + "/etc/resolv.conf.rpmnew"), "new resolver\n");
    EXPECT_EQ(read_text(t + "/root/.bashrc"), "host\n");
    EXPECT_EQ(read_text(t + "/root/.bashrc.rpmnew"), "new\n");
    for (const char* absent : {"/etc/sudoers", "/etc/sudoers.rpmnew", "/etc/resolv.conf"})
        EXPECT_FALSE(stdfs::exists(t + absent)) << absent;
    EXPECT_EQ(read_text(roots.host + "/etc/resolv.conf"), "nameserver 10.0.0.9\n");
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO:Config [/etc/resolv.conf] is not copied: no package of the old system owns the host's, "
                        "so the switch carries it."),
              lines.end());
}

}  // namespace
}  // namespace vx::collect::setting_mirror
