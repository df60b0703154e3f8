#include "collect/setting_mirror/deb_config_adapter/volgroup_shim.hpp"

#include "collect/setting_mirror/deb_config_adapter/rsync_copy.hpp"

namespace vx::collect::setting_mirror::deb {

LVMAdapter::LVMAdapter(const std::string& target_os_, const std::string& backup_dir_)
    : target_os(target_os_), backup_dir(backup_dir_) {}

void LVMAdapter::run() {
    rsync_into(target_os, lvm, "etc/lvm", false, "Successfully sync file /etc/lvm/*.");
}

}  // namespace vx::collect::setting_mirror::deb
