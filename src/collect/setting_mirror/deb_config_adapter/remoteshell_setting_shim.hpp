// The Ubuntu SSH daemon adapter: the host's /etc/ssh/sshd_config copied into the new tree's
// etc/ssh/ by rsync.
#pragma once

#include <string>

#include "collect/setting_mirror/base_config_adapter/base_config_adapter.hpp"

namespace vx::collect::setting_mirror::deb {

class SshdConfigAdapter : public BaseConfigAdapter {
  public:
    SshdConfigAdapter(const std::string& target_os, const std::string& backup_dir);
    // Nothing without /etc/ssh/sshd_config; a missing etc/ssh is made (0755); a copy that fails
    // throws.
    void run() override;

    const std::string target_os;
    const std::string backup_dir;
    const std::string sshd = "/etc/ssh/sshd_config";
};

}  // namespace vx::collect::setting_mirror::deb
