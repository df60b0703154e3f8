// The retry of a job read back from its result file: every failed service item's transfer
// script runs again, the units are restarted and re-checked against the state recorded before
// the first run, a failed kernel-parameter item is merged again, and the result file is saved.
#pragma once

#include <string>

#include "collect/config_migrate/config_migrate_base.hpp"

namespace vx::collect::config_migrate {

class ConfigMigrateRetry : public ConfigMigrateBase {
  public:
    using ConfigMigrateBase::ConfigMigrateBase;

    // Logs "Retry succeeded" or "Retry failed". Errors of file operations and of the JSON reader
    // and writer pass out before the save.
    void run() override;

    // One failed service item: false when its transfer or reload script is missing or the
    // script failed (its unit file is then put back).
    bool _execution(const std::string& transfer_path, const std::string& reload_path, const std::string& service_path,
                    const std::string& key, TransferData& item);
    // False when a kernel-parameter file is missing or its merge failed.
    bool _retry_kernel_config(TransferItems& data);
    bool _retry_rpm_service(TransferItems& data);
};

}  // namespace vx::collect::config_migrate
