#include "collect/setting_mirror/plain_setting_mirror.hpp"

#include <gtest/gtest.h>

#include "collect/setting_mirror/setting_mirror_test_support.hpp"
#include "common/exception.hpp"

namespace vx::collect::setting_mirror {
namespace {

using namespace testing;

TEST(NormalConfigSyncTest, SaveNewAndRetainCopiesInOrder) {
    Roots roots;
    const std::string& t = roots.target;
    const std::string& b = roots.backup;
    write_text(b + "/etc/a.conf", "old a\n");
    write_text(t + "/etc/a.conf", "new a\n");
    write_text(t + "/etc/a.conf.rpmsave", "stale\n");
    write_text(t + "/etc/c.conf", "new c\n");
    write_text(b + "/etc/c.conf", "old c\n");
    write_text(t + "/etc/b.conf", "new b\n");
    write_text(t + "/etc/b.conf.rpmnew", "kept\n");
    write_text(b + "/etc/over.conf", "old over\n");
    write_text(t + "/etc/over.conf", "new over\n");
    write_text(b + "/etc/passwd", "root:x:0:0::/root:/bin/sh\nold:x:1000:1000::/home/old:/bin/sh\n");
    write_text(t + "/etc/passwd", "root:x:0:0::/root:/bin/bash\n");
    write_text(b + "/opt/app/app.conf", "old app\n");
    // The new root's resolv.conf is an absolute link: inside the new root it names run/resolv.conf,
    // so the host file it would name outside is never touched.
    write_text(roots.dir.file("host-resolv.conf"), "host\n");
    stdfs::create_symlink(roots.dir.file("host-resolv.conf"), t + "/etc/resolv.conf");
    write_text(b + "/etc/resolv.conf", "nameserver 10.0.0.1\n");
    write_text(roots.dir.file("config_result.json"), R"({
  "src_to_dest_information": [
    {"src_pkg": "a-1", "dest_pkg": "a-2",
     "config_file": {"/etc/c.conf": "retain", "/etc/over.conf": "overwrite", "/etc/gone.conf": "delete",
                     "/etc/passwd": "retain", "/etc/resolv.conf": "retain"},
     "noreplace_config_file": {"/etc/a.conf": "Retain", "/opt/app/app.conf": "retain"},
     "normal_file": {"/etc/missing.conf": "retain"}}
  ],
  "rpm_save": ["/etc/a.conf", "/etc/nosave.conf"],
  "rpm_new": ["/etc/c.conf", "/etc/b.conf", "/etc/absent.conf"]
})");
    LogCapture log;
    NormalConfigSync sync(t, b, roots.dir.file("config_result.json"));
    sync.run();
    EXPECT_EQ(read_text(t + "/etc/a.conf"), "new a\n");
    EXPECT_EQ(read_text(t + "/etc/a.conf.rpmsave"), "old a\n");
    EXPECT_EQ(read_text(t + "/etc/c.conf"), "old c\n");
    EXPECT_EQ(read_text(t + "/etc/c.conf.rpmnew"), "new c\n");
    EXPECT_EQ(read_text(t + "/etc/b.conf.rpmnew"), "kept\n");
    EXPECT_EQ(read_text(t + "/etc/over.conf"), "new over\n");
    EXPECT_EQ(read_text(t + "/etc/passwd"), "root:x:0:0::/root:/bin/bash\n");
    EXPECT_EQ(read_text(roots.dir.file("host-resolv.conf")), "host\n");
    EXPECT_FALSE(stdfs::is_symlink(t + "/etc/resolv.conf"));
    EXPECT_EQ(read_text(t + "/etc/resolv.conf"), "nameserver 10.0.0.1\n");
    EXPECT_FALSE(stdfs::exists(t + "/opt"));
    EXPECT_FALSE(sync.load_error());
    // a.conf is saved, but its policy does not overwrite it: not replaced.
    EXPECT_TRUE(sync.saved().empty());
    const auto copied = [](const std::string& from, const std::string& to) {
        return "INFO:Succeeded in copying from [" + from + "] to [" + to + "].";
    };
    const auto not_kept = [](const std::string& path) {
        return "INFO:The old system's " + path + " is not in the backup: the new system's stays.";
    };
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "INFO:Start executing the default configuration in the new upgrade scheme.",
                  "INFO:Succeeded in loading " + (roots.dir.file("config_result.json")),
                  copied(b + "/etc/a.conf", t + "/etc/a.conf.rpmsave"),
                  "INFO:Config [" + t + "/etc/a.conf.rpmsave] is backed up successfully.",
                  "WARNING:Invalid rpmsave retain config file path:" + b + "/etc/nosave.conf",
                  "INFO:The rpmsave configs have been preserved......",
                  copied(t + "/etc/c.conf", t + "/etc/c.conf.rpmnew"),
                  "INFO:Config [" + t + "/etc/c.conf.rpmnew] is backed up successfully.",
                  "WARNING:File [" + t + "/etc/b.conf.rpmnew] already exists.",
                  "WARNING:Invalid rpmnew config file path: " + t + "/etc/absent.conf",
                  "INFO:The rpmnew configs have been preserved......",
                  copied(b + "/etc/c.conf", t + "/etc/c.conf"),
                  "INFO:Config [/etc/passwd] is merged from the backup by its adapter.",
                  "INFO:Config [/etc/resolv.conf] is kept as the old system has it, by the retain list.",
                  "WARNING:The " + t + "/opt/app directory does not exist.",
                  "WARNING:Invalid rpm retain config file path: " + b + "/etc/missing.conf",
                  "INFO:The default configs have been preserved......",
                  not_kept("/etc/sudoers"),
                  not_kept("/etc/hosts"),
                  copied(b + "/etc/resolv.conf", t + "/etc/resolv.conf"),
                  not_kept("/root/.bashrc"),
                  "INFO:The retained system configs have been preserved......",
                  "INFO:Successfully executed executing the default configuration in the new upgrade scheme......",
              }));
}

TEST(NormalConfigSyncTest, AnUnreadablePolicyFileIsLoggedAndCounted) {
    Roots roots;
    LogCapture log;
    NormalConfigSync sync(roots.target, roots.backup, roots.dir.file("missing.json"));
    sync.run();
    ASSERT_TRUE(sync.load_error());
    const std::string error = "[Errno 2] No such file or directory: '" + (roots.dir.file("missing.json")) + "'";
    EXPECT_EQ(*sync.load_error(), error);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO:Start executing the default configuration in the new upgrade scheme.",
                               "ERROR:" + error,
                               "INFO:The rpmsave configs have been preserved......",
                               "INFO:The rpmnew configs have been preserved......",
                               "INFO:The default configs have been preserved......",
                               "INFO:The old system's /etc/sudoers is not in the backup: the new system's stays.",
                               "INFO:The old system's /etc/hosts is not in the backup: the new system's stays.",
                               "INFO:The old system's /etc/resolv.conf is not in the backup: the new system's stays.",
                               "INFO:The old system's /root/.bashrc is not in the backup: the new system's stays.",
                               "INFO:The retained system configs have been preserved......",
                               "INFO:Successfully executed executing the default configuration in the new upgrade "
                               "scheme......",
                           }));
}

TEST(NormalConfigSyncTest, AMalformedPolicyFileChangesNothing) {
    const std::vector<std::string> documents{
        "{not json",
        "[]",
        R"({"rpm_save": ["/etc/a.conf"], "rpm_new": "x"})",
        R"({"rpm_save": ["/etc/a.conf"], "src_to_dest_information": [1]})",
        R"({"rpm_save": ["/etc/a.conf"], "src_to_dest_information": [{"config_file": ["/etc/a.conf"]}]})",
        R"({"rpm_save": ["/etc/a.conf", 3]})",
        R"({"rpm_save": ["/etc/a.conf", "/)" + std::string(40000, 'a') + R"("]})",
        R"({"src_to_dest_information": [{"config_file": {"/)" + std::string(40000, 'a') + R"(": "retain"}}]})",
    };
    for (const std::string& document : documents) {
        Roots roots;
        write_text(roots.backup + "/etc/a.conf", "old\n");
        write_text(roots.target + "/etc/a.conf", "new\n");
        write_text(roots.dir.file("policy.json"), document);
        LogCapture log;
        NormalConfigSync sync(roots.target, roots.backup, roots.dir.file("policy.json"));
        try {
            sync.run();
            ADD_FAILURE() << "no error for " << document;
        } catch (const common::BaseCustomException& e) {
            EXPECT_EQ(e.message().rfind("The default configuration policy file " + (roots.dir.file("policy.json")), 0),
                      0u)
                << e.message();
        }
        EXPECT_FALSE(stdfs::exists(roots.target + "/etc/a.conf.rpmsave")) << document;
        EXPECT_EQ(log.lines().size(), 1u) << document;
    }
}

}  // namespace
}  // namespace vx::collect::setting_mirror
