// Collects, on an rpm host, the .service and .socket unit files that installed packages own and
// whose unit names the service manager lists (systemctl -a, else chkconfig --list), each with
// its content, keyed by the unit file's resolved path.
#pragma once

#include <string>
#include <vector>

#include "collect/collector/config/config_collect_base.hpp"

namespace vx::collect {

class RpmServiceCollect : public ConfigCollectBase {
  public:
    RpmServiceCollect(std::string os_name, std::string arch) : ConfigCollectBase(std::move(os_name), std::move(arch)) {}

    // Fills collect_result (a second call adds only paths not recorded yet) and returns it.
    ConfigDataMap& get_conf_change() override;

    // The systemd list, or the SysV list when the systemd list is empty.
    std::vector<std::string> _get_activate_service();
    // Unit names of `systemctl -a` (the "●" marker skipped), distinct, in listing order.
    static std::vector<std::string> _get_activate_service_by_systemctl();
    // name, name.service and name.socket of every `chkconfig --list` service, whatever its
    // runlevels.
    static std::vector<std::string> _get_activate_service_by_chkconfig();

    // The parsers of the two listings.
    static std::vector<std::string> parse_systemctl_listing(const std::string& output);
    static std::vector<std::string> parse_chkconfig_listing(const std::string& output);
};

}  // namespace vx::collect
