// The Ubuntu network adapter: the Ethernet interfaces of the host's netplan files
// (/etc/netplan/*.yaml) written as ifcfg files into the new tree's network scripts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/yaml.hpp"
#include "collect/setting_mirror/base_config_adapter/base_config_adapter.hpp"

namespace vx::collect::setting_mirror::deb {

inline constexpr std::string_view NETWORK_PATH = "/etc/netplan/";
inline constexpr std::string_view TARGET_NETWORK_PATH = "etc/sysconfig/network-scripts/";

class NetworkAdapter : public BaseConfigAdapter {
  public:
    NetworkAdapter(const std::string& target_os, const std::string& backup_dir);

    // Every *.yaml file, names sorted; an interface named in two files is written from the later.
    // Throws for a file that is not one YAML document of the expected shape, for an address that
    // is no "ip/prefix" with a prefix of 0 to 32, and for a write that fails.
    void run() override;
    // The addressing lines of one interface entry: DHCP, or static with the first IPv4 address
    // (none: no address lines and a warning), the gateway and the name servers.
    void add_ipaddress(std::vector<std::string>& config_list, const base::yaml::Value& value,
                       const std::string& interface) const;
    // ("ip", dotted netmask) of "ip/prefix"; throws std::invalid_argument without a prefix of 0 to 32.
    static std::pair<std::string, std::string> split_ipaddr(const std::string& ipaddr);
    // Replaces `config_path` by the lines, each followed by "\n" (atomically; an existing file keeps
    // its mode, a new one gets 0o644 less the umask).
    static void write_file(const std::string& config_path, const std::vector<std::string>& config_list);

    const std::string target_os;
    const std::string target_ifcfg_path;
    const std::string backup_dir;
};

}  // namespace vx::collect::setting_mirror::deb
