// The Ubuntu LVM adapter: the host's /etc/lvm/ merged into the new tree's etc/lvm by rsync.
#pragma once

#include <string>

#include "collect/setting_mirror/base_config_adapter/base_config_adapter.hpp"

namespace vx::collect::setting_mirror::deb {

class LVMAdapter : public BaseConfigAdapter {
  public:
    LVMAdapter(const std::string& target_os, const std::string& backup_dir);
    // Nothing without /etc/lvm; a copy that fails throws.
    void run() override;

    const std::string target_os;
    const std::string backup_dir;
    const std::string lvm = "/etc/lvm/";
};

}  // namespace vx::collect::setting_mirror::deb
