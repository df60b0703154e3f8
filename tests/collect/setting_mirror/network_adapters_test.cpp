#include <gtest/gtest.h>

#include "collect/setting_mirror/deb_config_adapter/net_setting_shim.hpp"
#include "collect/setting_mirror/deb_config_adapter/remoteshell_setting_shim.hpp"
#include "collect/setting_mirror/deb_config_adapter/volgroup_shim.hpp"
#include "collect/setting_mirror/pkgfile_setting_adapter/net_setting_shim.hpp"
#include "collect/setting_mirror/setting_mirror_test_support.hpp"
#include "common/bridge_ports.hpp"

namespace vx::collect::setting_mirror {
namespace {

using namespace testing;

constexpr const char* kBrctl =
    "bridge name\tbridge id\t\tSTP enabled\tinterfaces\n"
    "br0\t\t8000.525400123456\tno\t\teth0\n"
    "\t\t\t\t\t\t\teth1\n"
    "br1\t\t8000.000000000000\tno\t\t\n"
    "br2\t\t8000.525400654321\tno\t\teth2\n";

TEST(BridgePortsTest, EveryPortOfABridgeIsMapped) {
    EXPECT_EQ(common::bridge_ports(kBrctl),
              (std::vector<std::pair<std::string, std::string>>{{"eth0", "br0"}, {"eth1", "br0"}, {"eth2", "br2"}}));
    EXPECT_TRUE(common::bridge_ports("bridge name\tbridge id\tSTP enabled\tinterfaces\n").empty());
}

TEST(RpmNetworkAdapterTest, SuseTwelveBridgeFromBrctlAndTheAdaptedLines) {
    Roots roots;
    roots.release("sles", "12.5");
    FakeBin bin;
    bin.add("brctl", "echo \"$@\" >> " + (roots.dir.file("brctl.args")) + "\nprintf '" + std::string(kBrctl) + "'\n");
    const std::string net = roots.host + "/etc/sysconfig/network/";
    write_text(net + "ifcfg-br0",
               "BOOTPROTO='static'\nBRIDGE='yes'\nBRIDGE_PORTS='eth0 eth1'\nIPADDR='192.168.1.10/24'\n"
               "IPADDR_1='10.0.0.2/16'\nSTARTMODE='auto'");
    write_text(net + "ifcfg-eth0", "BOOTPROTO='none'\nSTARTMODE='auto'\n");
    write_text(net + "ifcfg-eth1", "BOOTPROTO='none'\nDEVICE=eth1\nONBOOT='no'\n");
    write_text(net + "ifcfg-lo", "x\n");
    write_text(net + "ifroute-eth0", "x\n");
    write_text(net + "ifcfg-", "x\n");
    const std::string scripts = roots.target + "/etc/sysconfig/network-scripts/";
    write_text(scripts + "ifcfg-eth0", "OLD\n", 0600);
    LogCapture log;
    rpm::NetworkAdapter adapter(roots.target, roots.backup);
    EXPECT_EQ(read_text(roots.dir.file("brctl.args")), "show\n");
    adapter.run();
    EXPECT_EQ(read_text(scripts + "ifcfg-br0"),
              "BOOTPROTO='static'\nTYPE=Bridge\nBRIDGE_PORTS='eth0 eth1'\nIPADDR='192.168.1.10'\nPREFIX=24\n"
              "IPADDR1='10.0.0.2'\nPREFIX1=16\nSTARTMODE='auto'\nDEVICE=br0\nONBOOT=yes\n");
    EXPECT_EQ(read_text(scripts + "ifcfg-eth0"),
              "BOOTPROTO='none'\nSTARTMODE='auto'\nBRIDGE=br0\nDEVICE=eth0\nONBOOT=yes\n");
    EXPECT_EQ(mode_of(scripts + "ifcfg-eth0"), 0600u);
    EXPECT_EQ(read_text(scripts + "ifcfg-eth0.rpmnew"), "OLD\n");
    EXPECT_EQ(read_text(scripts + "ifcfg-eth1"), "BOOTPROTO='none'\nDEVICE=eth1\nONBOOT='no'\nBRIDGE=br0\n");
    EXPECT_EQ(tree(scripts), (std::vector<std::string>{"ifcfg-br0", "ifcfg-eth0", "ifcfg-eth0.rpmnew", "ifcfg-eth1"}));
    const auto info = log.messages("INFO");
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.front(), "start to sync network config");
    EXPECT_EQ(info.back(), "sync network config success");
}

TEST(RpmNetworkAdapterTest, BridgeLayoutSources) {
    struct Case {
        const char* id;
        const char* version;
        const char* saved;  // nullptr: no saved map
        bool brctl;
        std::vector<std::pair<std::string, std::string>> expected;
        std::vector<std::string> log;
    };
    const std::string missing =
        "WARNING:the /opt/Velantrimox-client/output/config-collect/bridge_interface_mapping.json "
        "file does not exist, the network may be abnormal after the upgrade.";
    const std::vector<Case> cases{
        {"sles", "11.4", R"({"eth0": "br0", "eth3": "br1"})", true, {{"eth0", "br0"}, {"eth3", "br1"}}, {}},
        {"sles", "11.4", nullptr, true, {}, {missing}},
        {"sles", "12.5", nullptr, false, {}, {"WARNING:No bridge is configured in the system."}},
        {"centos", "7", nullptr, true, {}, {}},
        {"",
         "",
         nullptr,
         true,
         {},
         {"ERROR:Failed to obtain the system release. Check whether the /etc/*-release file "
          "is damaged. Otherwise, the network may be abnormal after the upgrade."}},
    };
    for (const Case& c : cases) {
        Roots roots;
        if (*c.id != '\0')
            roots.release(c.id, c.version);
        if (c.saved != nullptr)
            write_text(roots.host + "/opt/Velantrimox-client/output/config-collect/bridge_interface_mapping.json",
                       c.saved);
        FakeBin bin;
        if (c.brctl)
            bin.add("brctl", "touch " + (roots.dir.file("brctl.ran")) + "\nexit 1\n");
        else
            ::setenv("PATH", bin.dir().c_str(), 1);
        LogCapture log;
        EXPECT_EQ(rpm::NetworkAdapter::get_bridge_interface_mapping(), c.expected) << c.id << c.version;
        EXPECT_EQ(log.lines(), c.log) << c.id << c.version;
        EXPECT_FALSE(stdfs::exists(roots.dir.file("brctl.ran"))) << c.id << c.version;
    }
}

struct NetplanCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;     // netplan file name, content
    std::vector<std::pair<std::string, std::string>> expected;  // ifcfg file name, content
};

std::string fixed(const std::string& name) {
    return "TYPE=Ethernet\nBROADCAST=''\nETHTOOL_OPTIONS=''\nMTU=''\nNAME='" + name +
           "'\nREMOTE_IPADDR=''\nSTARTMODE='auto'\nDHCLIENT_SET_DEFAULT_ROUTE='yes'\nONBOOT='yes'\n";
}

TEST(DebNetworkAdapterTest, NetplanFilesBecomeIfcfgFiles) {
    const std::vector<NetplanCase> cases{
        {"static",
         {{"01.yaml",
           "network:\n  ethernets:\n    eth0:\n      addresses: [192.168.1.5/24, 10.0.0.1/8]\n"
           "      gateway4: 192.168.1.1\n      nameservers:\n        addresses: [8.8.8.8, \"1.1.1.1\", 9.9.9.9]\n"}},
         {{"ifcfg-eth0", fixed("eth0") + "BOOTPROTO='static'\nIPADDR=192.168.1.5\nNETMASK=255.255.255.0\n"
                                         "GATEWAY=192.168.1.1\nDNS1=8.8.8.8\nDNS2=1.1.1.1\nDNS3=9.9.9.9\n"}}},
        {"dhcp words",
         {{"01.yaml",
           "network:\n  ethernets:\n    a: {dhcp4: yes, addresses: [1.2.3.4/24]}\n"
           "    b: {dhcp4: on}\n    c: {dhcp4: 'no', addresses: [1.2.3.4/20]}\n"
           "    d: {dhcp4: no, addresses: []}\n    e: {dhcp4: n, addresses: [1.2.3.4/0]}\n"}},
         {{"ifcfg-a", fixed("a") + "BOOTPROTO='dhcp'\n"},
          {"ifcfg-b", fixed("b") + "BOOTPROTO='dhcp'\n"},
          {"ifcfg-c", fixed("c") + "BOOTPROTO='dhcp'\n"},
          {"ifcfg-d", fixed("d") + "BOOTPROTO='dhcp'\n"},
          {"ifcfg-e", fixed("e") + "BOOTPROTO='dhcp'\n"}}},
        {"no dhcp, no gateway, IPv6 first",
         {{"01.yaml",
           "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n      addresses: ['fe80::1/64', 10.1.2.3/20]\n"}},
         {{"ifcfg-eth0", fixed("eth0") + "BOOTPROTO='static'\nIPADDR=10.1.2.3\nNETMASK=255.255.240.0\nGATEWAY=\n"}}},
        {"IPv6 only",
         {{"01.yaml",
           "network:\n  ethernets:\n    eth0:\n      addresses: ['fe80::1/64']\n      gateway4: 10.0.0.1\n"}},
         {{"ifcfg-eth0", fixed("eth0") + "BOOTPROTO='static'\nGATEWAY=10.0.0.1\n"}}},
        {".yml ignored, later file wins, no ethernets",
         {{"01.yaml", "network:\n  ethernets:\n    eth0: {addresses: [1.1.1.1/32]}\n"},
          {"02.yaml", "network:\n  ethernets:\n    eth0: {addresses: [2.2.2.2/16]}\n"},
          {"03.yml", "network:\n  ethernets:\n    eth9: {dhcp4: true}\n"},
          {"04.yaml", "network:\n  version: 2\n"}},
         {{"ifcfg-eth0", fixed("eth0") + "BOOTPROTO='static'\nIPADDR=2.2.2.2\nNETMASK=255.255.0.0\nGATEWAY=\n"}}},
    };
    for (const NetplanCase& c : cases) {
        Roots roots;
        for (const auto& [name, content] : c.files)
            write_text(roots.host + "/etc/netplan/" + name, content);
        const std::string scripts = roots.target + "/etc/sysconfig/network-scripts/";
        stdfs::create_directories(scripts);
        LogCapture log;
        deb::NetworkAdapter(roots.target, roots.backup).run();
        std::vector<std::string> names;
        for (const auto& [name, content] : c.expected) {
            names.push_back(name);
            EXPECT_EQ(read_text(scripts + name), content) << c.name << ": " << name;
            EXPECT_EQ(mode_of(scripts + name), 0644u & ~current_umask());
        }
        EXPECT_EQ(tree(scripts), names) << c.name;
        EXPECT_EQ(log.messages("INFO").back(), "sync network config success") << c.name;
    }
}

TEST(DebNetworkAdapterTest, FaultsEndTheRun) {
    const std::vector<std::string> bad{
        "",
        "network: [1]\n",
        "network:\n  ethernets:\n    eth0: {addresses: [10.0.0.1]}\n",
        "network:\n  ethernets:\n    eth0: {addresses: [10.0.0.1/33]}\n",
        "network:\n  ethernets:\n    eth0: {addresses: [10.0.0.1/x]}\n",
        "network:\n  ethernets:\n    eth0: {addresses: 10.0.0.1/8}\n",
        "network:\n  ethernets:\n    ../x: {dhcp4: true}\n",
        "a: 1\n---\nb: 2\n",
    };
    for (const std::string& content : bad) {
        Roots roots;
        write_text(roots.host + "/etc/netplan/01.yaml", content);
        stdfs::create_directories(roots.target + "/etc/sysconfig/network-scripts");
        EXPECT_THROW(deb::NetworkAdapter(roots.target, roots.backup).run(), std::exception) << content;
        EXPECT_TRUE(tree(roots.target + "/etc/sysconfig/network-scripts").empty()) << content;
    }
    EXPECT_EQ(deb::NetworkAdapter::split_ipaddr("10.0.0.1/0"),
              std::make_pair(std::string("10.0.0.1"), std::string("0.0.0.0")));
    EXPECT_EQ(deb::NetworkAdapter::split_ipaddr("10.0.0.1/ 32"),
              std::make_pair(std::string("10.0.0.1"), std::string("255.255.255.255")));
}

TEST(DebDirectoryAdaptersTest, LvmAndSshdConfigCopiedByRsync) {
    Roots roots;
    FakeBin bin;
    bin.add("Velantrimox_rsync", "exec rsync \"$@\"\n");
    LogCapture log;
    deb::LVMAdapter(roots.target, roots.backup).run();
    deb::SshdConfigAdapter(roots.target, roots.backup).run();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(tree(roots.target).empty());

    write_text(roots.host + "/etc/lvm/lvm.conf", "host lvm\n");
    write_text(roots.host + "/etc/lvm/profile/a.profile", "p\n");
    write_text(roots.host + "/etc/ssh/sshd_config", "Port 22\n");
    write_text(roots.host + "/etc/ssh/ssh_host_rsa_key", "secret\n");
    write_text(roots.target + "/etc/lvm/lvm.conf", "new lvm\n");
    write_text(roots.target + "/etc/lvm/only-new", "n\n");
    deb::LVMAdapter(roots.target, roots.backup).run();
    deb::SshdConfigAdapter(roots.target, roots.backup).run();
    EXPECT_EQ(read_text(roots.target + "/etc/lvm/lvm.conf"), "host lvm\n");
    EXPECT_EQ(read_text(roots.target + "/etc/lvm/profile/a.profile"), "p\n");
    EXPECT_EQ(read_text(roots.target + "/etc/lvm/only-new"), "n\n");
    EXPECT_EQ(tree(roots.target + "/etc/ssh"), std::vector<std::string>{"sshd_config"});
    EXPECT_EQ(log.messages("INFO"),
              (std::vector<std::string>{"Successfully sync file /etc/lvm/*.", "Successfully sync file /etc/ssh/*."}));

    bin.add("Velantrimox_rsync", "echo 'rsync: failed' >&2\nexit 23\n");
    log.clear();
    EXPECT_THROW(deb::LVMAdapter(roots.target, roots.backup).run(), std::runtime_error);
    EXPECT_TRUE(log.messages("INFO").empty());
}

}  // namespace
}  // namespace vx::collect::setting_mirror
