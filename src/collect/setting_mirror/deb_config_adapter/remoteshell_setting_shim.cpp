#include "collect/setting_mirror/deb_config_adapter/remoteshell_setting_shim.hpp"

#include "collect/setting_mirror/deb_config_adapter/rsync_copy.hpp"

namespace vx::collect::setting_mirror::deb {

SshdConfigAdapter::SshdConfigAdapter(const std::string& target_os_, const std::string& backup_dir_)
    : target_os(target_os_), backup_dir(backup_dir_) {}

void SshdConfigAdapter::run() {
    rsync_into(target_os, sshd, "etc/ssh", true, "Successfully sync file /etc/ssh/*.");
}

}  // namespace vx::collect::setting_mirror::deb
