// The kernel, network and mount-table collectors of the configuration collection: each fixes
// what to collect; the collecting is SettingGatherCore's.
#pragma once

#include <string>

#include "collect/collector/config/setting_gather_core.hpp"

namespace vx::collect {

// Boot-loader configuration, kernel build configurations and the running kernel's parameters.
class KernelConfigCollect : public SettingGatherCore {
  public:
    KernelConfigCollect(std::string os_name, std::string arch);
    // Files, then patterns, then "sysctl -a".
    ConfigDataMap& get_conf_change() override;
};

// Name resolution files and the interface and route files of network-scripts.
class NetworkConfigCollect : public SettingGatherCore {
  public:
    NetworkConfigCollect(std::string os_name, std::string arch);
    // Files, then patterns.
    ConfigDataMap& get_conf_change() override;
};

// The file-system table.
class FstabConfigCollect : public SettingGatherCore {
  public:
    FstabConfigCollect(std::string os_name, std::string arch);
    ConfigDataMap& get_conf_change() override;
};

}  // namespace vx::collect
