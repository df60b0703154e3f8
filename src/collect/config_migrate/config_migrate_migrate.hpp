// The first run of a new migration job: records every service unit's state, saves the result
// file, runs each transfer script (a unit whose script fails gets its unit file back), restarts
// and re-checks the units, merges the kernel parameters, saves the result file again and logs
// "migrate succeeded" or "migrate failed".
#pragma once

#include "collect/config_migrate/config_migrate_base.hpp"

namespace vx::collect::config_migrate {

class ConfigMigrateMigrate : public ConfigMigrateBase {
  public:
    using ConfigMigrateBase::ConfigMigrateBase;

    // Errors of file operations and of the result file's writer pass out; the result file then
    // holds what the last save wrote.
    void run() override;

    // False when a transfer script failed, a script is missing or a unit failed its re-check.
    bool _migrate_rpm_service(TransferItems& data);
    // False when the merge of the "sysctl_a.json" item failed.
    bool _migrate_kernel_config(TransferItems& data);
    // True for a regular file (links followed); otherwise the item is failed with
    // "file <path> not exists" and a warning is logged.
    static bool _check_migrate_file(const std::string& transfer_path, TransferData& results);
};

}  // namespace vx::collect::config_migrate
