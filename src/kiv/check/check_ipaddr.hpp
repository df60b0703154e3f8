// The host's network facts: for every interface but lo one IPv4 address with its prefix and the
// Ethernet address, appended to the facts file as the topic "network" (ip_addrN, mac_addrN).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vx::kiv {

// False when no interface but lo was listed (named with what the check needs) or ip could not
// be started for one.
bool check_network_config(const std::string& filepath);
// The names /usr/bin/ls lists in /sys/class/net/, without empty lines and "lo"; nothing (after an
// error line) when ls cannot list them.
std::optional<std::vector<std::string>> get_net_interface();
// "/usr/sbin/ip address show <interface>": its pair appended, or skipped when the device does
// not exist; false when ip cannot be started.
bool get_net_param_by_adapter(const std::string& filepath, const std::string& interface, int count_val);
// The first IPv4 address and the Ethernet address of ip's output, appended as the pair N.
void write_net_config(const std::string& output, const std::string& filepath, int count_val);

}  // namespace vx::kiv
