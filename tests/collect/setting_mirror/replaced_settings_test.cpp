#include "collect/setting_mirror/replaced_settings.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "collect/setting_mirror/setting_mirror.hpp"
#include "collect/setting_mirror/setting_mirror_test_support.hpp"

namespace vx::collect::setting_mirror {
namespace {

using namespace testing;
namespace replaced = replaced_settings;

const std::string kPolicy = "/opt/Velantrimox-client/output/config-collect/config_result.json";

// Which replaced files decide remote access: sshd's, the network's and the firewall's.
TEST(ReplacedSettingsTest, RemoteAccessFiles) {
    const struct {
        const char* path;
        bool remote;
    } cases[] = {
        {"/etc/ssh/sshd_config", true},
        {"/etc/ssh/ssh_config", false},
        {"/etc/ssh/sshd_config.d/50-x.conf", true},
        {"/etc/ssh/sshd_config.d", false},
        {"/etc/sysconfig/network", true},
        {"/etc/sysconfig/network-scripts/ifcfg-eth0", true},
        {"/etc/sysconfig/network-scripts", false},
        {"/etc/sysconfig/networking", false},
        {"/etc/NetworkManager/NetworkManager.conf", true},
        {"/etc/NetworkManager/system-connections/eth0.nmconnection", true},
        {"/etc/firewalld/firewalld.conf", true},
        {"/etc/firewalld/zones/public.xml", true},
        {"/etc/sysconfig/iptables", true},
        {"/etc/sysconfig/iptables-config", true},
        {"/etc/sysconfig/ip6tables", true},
        {"/etc/nftables.conf", true},
        {"/etc/sysconfig/nftables.conf", true},
        {"/etc/nftables/main.nft", true},
        {"/etc/iptables", false},
        {"/etc/chrony.conf", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replaced::decides_remote_access(c.path), c.remote) << c.path;
}

// The record's lines: how many and where the list is, then each remote-access file with its
// ".rpmsave"; the closing line's note is the same lines.
TEST(ReplacedSettingsTest, LinesAndClosingNote) {
    const auto count = [](int n) {
        return "replaced: " + std::to_string(n) +
               " changed settings files of the old system by the new system's defaults, the old system's kept "
               "beside each as .rpmsave (the list: rpm_save_replaced of " +
               kPolicy + ")";
    };
    const auto named = [](const std::string& path) {
        return "replaced: " + path +
               ", which decides remote access, by the new system's default (the old system's is " + path + ".rpmsave)";
    };
    const struct {
        std::vector<std::string> replaced;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, {}},
        {{"/etc/chrony.conf"}, {count(1)}},
        {{"/etc/chrony.conf", "/etc/ssh/sshd_config", "/etc/firewalld/zones/public.xml"},
         {count(3), named("/etc/ssh/sshd_config"), named("/etc/firewalld/zones/public.xml")}},
        // A name with a line end is counted, never named (the record is one line per entry).
        {{"/etc/sysconfig/network-scripts/ifcfg-a\nreplaced: x", "/etc/sysconfig/network", "/etc/a.conf"},
         {count(3), named("/etc/sysconfig/network")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replaced::lines(c.replaced, kPolicy), c.lines);
        std::string note;
        for (const std::string& line : c.lines)
            note += "; " + line;
        EXPECT_EQ(replaced::closing_note(c.lines), note);
    }
}

// The record is written into the new tree and read back; with nothing replaced an earlier one goes,
// and a link at its place is replaced, not written through.
TEST(ReplacedSettingsTest, RecordInTheNewTree) {
    Roots roots;
    const std::string& t = roots.target;
    stdfs::create_directories(t + "/opt/pev");
    write_text(roots.dir.file("outside"), "host\n");
    stdfs::create_symlink(roots.dir.file("outside"), t + "/opt/pev/replaced_settings");
    const std::vector<std::string> saved{"/etc/ssh/sshd_config", "/etc/a.conf"};
    replaced::write_record(t, saved, kPolicy);
    EXPECT_EQ(read_text(roots.dir.file("outside")), "host\n");
    EXPECT_FALSE(stdfs::is_symlink(t + "/opt/pev/replaced_settings"));
    EXPECT_EQ(read_text(t + "/opt/pev/replaced_settings"),
              base::text::join("\n", replaced::lines(saved, kPolicy)) + "\n");
    EXPECT_EQ(replaced::read_record(t), replaced::lines(saved, kPolicy));
    replaced::write_record(t, {}, kPolicy);
    EXPECT_FALSE(stdfs::exists(t + "/opt/pev/replaced_settings"));
    EXPECT_TRUE(replaced::read_record(t).empty());
}

// The settings migration records the files that it saved as ".rpmsave" under the new system's
// defaults, as the policy record's rpm_save_replaced lists them: the host's sshd_config with its port
// and its login rules is named; one listed twice counts once; a deleted one (the target no longer
// ships it), one that the new tree lacks and one that it could not save are not counted.
TEST(ReplacedSettingsTest, TheMigrationRecordsWhatItReplaced) {
    Roots roots;
    roots.release("centos", "7.9");
    const std::string& t = roots.target;
    const std::string& b = roots.backup;
    write_text(b + "/etc/ssh/sshd_config", "Port 2222\nPasswordAuthentication no\nAllowGroups ops\n");
    write_text(t + "/etc/ssh/sshd_config", "#Port 22\n");
    write_text(b + "/etc/chrony.conf", "server ntp.example.com\n");
    write_text(t + "/etc/chrony.conf", "pool 2.pool.ntp.org\n");
    write_text(b + "/etc/gone.conf", "old\n");
    write_text(b + "/etc/unlaid.conf", "old\n");
    write_text(roots.dir.file("policy.json"), R"({"src_to_dest_information": [
        {"src_pkg": "openssh-server-7.4", "dest_pkg": "", "normal_file": {}, "noreplace_config_file": {},
         "config_file": {"/etc/ssh/sshd_config": "overwrite", "/etc/gone.conf": "delete",
                         "/etc/unlaid.conf": "overwrite", "/etc/sysconfig/iptables": "overwrite"}},
        {"src_pkg": "chrony-3.4", "dest_pkg": "", "normal_file": {}, "noreplace_config_file": {},
         "config_file": {"/etc/chrony.conf": "overwrite"}}],
      "rpm_save": ["/etc/ssh/sshd_config", "/etc/chrony.conf", "/etc/gone.conf", "/etc/unlaid.conf",
                   "/etc/sysconfig/iptables", "/etc/ssh/sshd_config"]})");
    LogCapture log;
    ConfigSync(t, b, roots.dir.file("policy.json")).run();
    EXPECT_EQ(read_text(t + "/etc/ssh/sshd_config.rpmsave"), "Port 2222\nPasswordAuthentication no\nAllowGroups ops\n");
    EXPECT_EQ(read_text(t + "/etc/gone.conf.rpmsave"), "old\n");
    EXPECT_EQ(read_text(t + "/opt/pev/replaced_settings"),
              "replaced: 2 changed settings files of the old system by the new system's defaults, the old system's "
              "kept beside each as .rpmsave (the list: rpm_save_replaced of " +
                  roots.dir.file("policy.json") +
                  ")\nreplaced: /etc/ssh/sshd_config, which decides remote access, by the new system's default (the "
                  "old system's is /etc/ssh/sshd_config.rpmsave)\n");
}

}  // namespace
}  // namespace vx::collect::setting_mirror
