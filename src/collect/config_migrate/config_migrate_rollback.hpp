// The rollback of a job read back from its result file: unit files put back from their saved
// copies and the units restarted and checked by their Loaded line, kernel parameters written back
// from the snapshot and /etc/sysctl.conf restored and reloaded. The result file is not written.
#pragma once

#include <string>
#include <vector>

#include "collect/config_migrate/config_migrate_base.hpp"

namespace vx::collect::config_migrate {

class ConfigMigrateRollback : public ConfigMigrateBase {
  public:
    using ConfigMigrateBase::ConfigMigrateBase;

    // Logs "Rollback succeeded" or "Rollback failed" (both at info level).
    void run() override;

    bool _rollback_rpm_service(TransferItems& data);
    // Restarts the units recorded as running; the transfer_path of every item whose Loaded line
    // now differs from the recorded one.
    std::vector<std::string> _check_service_status();
    bool _rollback_kernel_config(TransferItems& data);
};

}  // namespace vx::collect::config_migrate
