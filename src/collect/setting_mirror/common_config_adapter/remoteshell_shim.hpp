// The SSH daemon of the new system tree starts with its multi-user target: the wants link of
// sshd.service is made inside the new root when the tree holds the unit and no working link.
#pragma once

#include <string>
#include <string_view>

#include "collect/setting_mirror/base_config_adapter/base_config_adapter.hpp"

namespace vx::collect::setting_mirror::common_adapter {

inline constexpr std::string_view MULTI_USER = "etc/systemd/system/multi-user.target.wants/";
inline constexpr std::string_view SSHD_SERVICE = "/usr/lib/systemd/system/sshd.service";

class SshdAdapter : public BaseConfigAdapter {
  public:
    SshdAdapter(const std::string& target_os, const std::string& backup_dir);
    // Nothing when the link resolves inside the new root; an error line when the tree has no unit,
    // and then, when the running system has sshd enabled (its wants link), a throw naming it;
    // otherwise the wants folder (0755 when missing) and the link "ln -sf SSHD_SERVICE ...". A
    // link that cannot be made throws.
    void run() override;

    const std::string target_os;
    const std::string backup_dir;
};

}  // namespace vx::collect::setting_mirror::common_adapter
