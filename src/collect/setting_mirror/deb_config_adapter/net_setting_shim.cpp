#include "collect/setting_mirror/deb_config_adapter/net_setting_shim.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/setting_mirror/common.hpp"
#include "collect/setting_mirror/host.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror::deb {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

namespace text = base::text;
namespace yaml = base::yaml;

// The member `key` of `map`, which must be a mapping (`what` names it in the error); nullptr when
// missing.
const yaml::Value* member(const yaml::Value& map, std::string_view key, const std::string& what) {
    if (!map.is_map())
        throw std::runtime_error(what + " is not a mapping");
    return map.find(key);
}

// The entry under `key` when it is of `kind` (an empty one of that kind when missing); an entry
// that is present but of another kind is an error.
const yaml::Value& entry_of(const yaml::Value& map, std::string_view key, const std::string& what,
                            yaml::Value::Kind kind) {
    static const yaml::Value empty_map = [] {
        yaml::Value v;
        v.kind = yaml::Value::Kind::Map;
        return v;
    }();
    static const yaml::Value empty_list = [] {
        yaml::Value v;
        v.kind = yaml::Value::Kind::Seq;
        return v;
    }();
    const bool want_map = kind == yaml::Value::Kind::Map;
    const yaml::Value* found = member(map, key, what);
    if (found == nullptr)
        return want_map ? empty_map : empty_list;
    if (found->kind != kind)
        throw std::runtime_error(what + ": \"" + std::string(key) + "\" is not a " + (want_map ? "mapping" : "list"));
    return *found;
}

const yaml::Value& mapping(const yaml::Value& map, std::string_view key, const std::string& what) {
    return entry_of(map, key, what, yaml::Value::Kind::Map);
}

const yaml::Value& list(const yaml::Value& map, std::string_view key, const std::string& what) {
    return entry_of(map, key, what, yaml::Value::Kind::Seq);
}

bool is_ipv4(const std::string& ip) {
    in_addr addr{};
    return ::inet_pton(AF_INET, ip.c_str(), &addr) == 1;
}

bool is_ipv6(const std::string& ip) {
    in6_addr addr{};
    return ::inet_pton(AF_INET6, ip.c_str(), &addr) == 1;
}

}  // namespace

NetworkAdapter::NetworkAdapter(const std::string& target_os_, const std::string& backup_dir_)
    : target_os(target_os_),
      target_ifcfg_path(base::fs::join(target_os_, TARGET_NETWORK_PATH)),
      backup_dir(backup_dir_) {}

void NetworkAdapter::run() {
    LOG().info("start to sync network config");
    const std::string netplan = on_host(NETWORK_PATH);
    if (!base::fs::exists(netplan))
        return;
    std::vector<std::string> names = base::fs::listdir(netplan);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!text::endswith(name, "yaml"))
            continue;
        const std::string path = base::fs::join(netplan, name);
        const yaml::Value document = [&] {
            try {
                return yaml::safe_load(base::fs::read_file(path));
            } catch (const yaml::Error& e) {
                throw std::runtime_error(path + " is not one YAML document: " + e.what());
            }
        }();
        if (!document.is_map())
            throw std::runtime_error(path + " holds no mapping");
        const yaml::Value& network = mapping(document, "network", path);
        const yaml::Value& ethernets = mapping(network, "ethernets", path + ": network");
        for (const auto& [key, entry] : ethernets.members) {
            const std::string interface = yaml::str(key);
            if (interface.empty() || interface.find('/') != std::string::npos || interface == "." || interface == "..")
                throw std::runtime_error(path + ": the interface name " + text::repr(interface) +
                                         " cannot name a file");
            std::vector<std::string> lines{"TYPE=Ethernet",
                                           "BROADCAST=''",
                                           "ETHTOOL_OPTIONS=''",
                                           "MTU=''",
                                           "NAME='" + interface + "'",
                                           "REMOTE_IPADDR=''",
                                           "STARTMODE='auto'",
                                           "DHCLIENT_SET_DEFAULT_ROUTE='yes'",
                                           "ONBOOT='yes'"};
            add_ipaddress(lines, entry, interface);
            const std::string config_path = target_ifcfg_path + "ifcfg-" + interface;
            write_file(base::fs::resolve_below(target_os, std::string(TARGET_NETWORK_PATH) + "ifcfg-" + interface),
                       lines);
            LOG().info("sync config " + config_path + " success");
        }
    }
    LOG().info("sync network config success");
}

void NetworkAdapter::add_ipaddress(std::vector<std::string>& config_list, const yaml::Value& value,
                                   const std::string& interface) const {
    const std::string what = "interface " + interface;
    const yaml::Value* dhcp = member(value, "dhcp4", what);
    if (dhcp != nullptr && yaml::truthy(*dhcp)) {
        config_list.emplace_back("BOOTPROTO='dhcp'");
        return;
    }
    const yaml::Value& addresses = list(value, "addresses", what);
    if (addresses.items.empty()) {
        config_list.emplace_back("BOOTPROTO='dhcp'");
        return;
    }
    config_list.emplace_back("BOOTPROTO='static'");
    bool written = false;
    for (const yaml::Value& address : addresses.items) {
        if (!address.is_str())
            throw std::runtime_error(what + ": the address " + yaml::str(address) + " is not a text");
        const std::string ip = std::get<0>(text::partition(address.text, "/"));
        if (is_ipv6(ip))
            continue;
        if (!is_ipv4(ip))
            throw std::runtime_error(what + ": " + text::repr(address.text) + " is not an IP address");
        const auto [addr, mask] = split_ipaddr(address.text);
        config_list.push_back("IPADDR=" + addr);
        config_list.push_back("NETMASK=" + mask);
        written = true;
        break;
    }
    if (!written)
        LOG().warning("No IPv4 address is configured for " + interface + "; its file has no address lines.");
    const yaml::Value* gateway = member(value, "gateway4", what);
    config_list.push_back("GATEWAY=" +
                          (gateway == nullptr || gateway->is_null() ? std::string() : yaml::str(*gateway)));
    const yaml::Value& nameservers = mapping(value, "nameservers", what);
    int counter = 0;
    for (const yaml::Value& server : list(nameservers, "addresses", what + ": nameservers").items)
        config_list.push_back("DNS" + std::to_string(++counter) + "=" + yaml::str(server));
}

std::pair<std::string, std::string> NetworkAdapter::split_ipaddr(const std::string& ipaddr) {
    const std::vector<std::string> parts = text::split(ipaddr, "/");
    if (parts.size() < 2)
        throw std::invalid_argument("the address " + text::repr(ipaddr) + " has no prefix length");
    const std::string prefix = text::strip(parts[1]);
    int n = -1;
    const char* begin = prefix.data() + (!prefix.empty() && prefix[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, prefix.data() + prefix.size(), n);
    if (ec != std::errc() || end != prefix.data() + prefix.size() || begin == end || n < 0 || n > 32)
        throw std::invalid_argument("the address " + text::repr(ipaddr) + " has no prefix length of 0 to 32");
    const unsigned long bits = n == 0 ? 0UL : (0xFFFFFFFFUL << (32 - n)) & 0xFFFFFFFFUL;
    const std::string mask = std::to_string((bits >> 24) & 0xFF) + "." + std::to_string((bits >> 16) & 0xFF) + "." +
                             std::to_string((bits >> 8) & 0xFF) + "." + std::to_string(bits & 0xFF);
    return {parts[0], mask};
}

void NetworkAdapter::write_file(const std::string& config_path, const std::vector<std::string>& config_list) {
    std::string content;
    for (const std::string& line : config_list)
        content += line + "\n";
    replace_file(config_path, content);
}

}  // namespace vx::collect::setting_mirror::deb
