// The rpm-family network adapter: the host's SUSE interface files (/etc/sysconfig/network/ifcfg-*)
// carried into the new tree's network scripts, with the bridge, port, DEVICE, ONBOOT and address
// lines in the target's form.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collect/setting_mirror/base_config_adapter/base_config_adapter.hpp"

namespace vx::collect::setting_mirror::rpm {

inline constexpr std::string_view NETWORK_PATH = "/etc/sysconfig/network/";
inline constexpr std::string_view TARGET_NETWORK_PATH = "etc/sysconfig/network-scripts/";

class NetworkAdapter : public BaseConfigAdapter {
  public:
    // Gathers the bridge layout at once (the saved map on SUSE 11, `brctl show` on later SUSE).
    NetworkAdapter(const std::string& target_os, const std::string& backup_dir);

    // (interface, bridge) of every bridge port; empty where no layout is gathered.
    static std::vector<std::pair<std::string, std::string>> get_bridge_interface_mapping();
    // (first IPv4 address, first full-form IPv6 address) in `text`, "" for each one missing.
    static std::pair<std::string, std::string> get_ipaddr(const std::string& text);
    // Edits one interface file's lines in place.
    void adapt_ifcfg(std::vector<std::string>& ifcfg_contents, const std::string& interface) const;
    void run() override;

    const std::string target_os;
    const std::string target_ifcfg_path;
    const std::string backup_dir;
    const std::vector<std::pair<std::string, std::string>> bridge_interface_mapping;
};

}  // namespace vx::collect::setting_mirror::rpm
