// The boot-loader defaults of the new system tree: etc/default/grub rebuilt from the template
// installed beside the adapter units, the running kernel's arguments (less root=, boot_image= and
// rd.break) as GRUB_CMDLINE_LINUX, and the SUSE snapshot-booting switch when the running system's
// own defaults turn it on. Each distinct line once, in first-seen order.
#pragma once

#include <string>
#include <string_view>

#include "collect/setting_mirror/base_config_adapter/base_config_adapter.hpp"

namespace vx::collect::setting_mirror::common_adapter {

inline constexpr std::string_view GRUB_TEMPLATE = "grub_template";
inline constexpr std::string_view SNAPSHOT_BOOTING_KEY = "SUSE_BTRFS_SNAPSHOT_BOOTING";

class GrubAdapter : public BaseConfigAdapter {
  public:
    GrubAdapter(const std::string& target_os, const std::string& backup_dir);
    // A missing template throws before anything is written; a missing etc/default is made (0755).
    void run() override;

    // The kept arguments of the first line of /proc/cmdline (below host_root()), joined by one
    // blank; "" when the file is missing or empty.
    static std::string _get_grub_cmdline_linux();
    static bool _is_suse_btrfs_snapshot_booting_in_default_grub();
    // `args` inside double quotes for the shell that reads the defaults: ", \, $ and ` escaped.
    static std::string quoted(std::string_view args);

    const std::string target_os;
    const std::string backup_dir;
    const std::string default_grup = "etc/default/grub";
};

}  // namespace vx::collect::setting_mirror::common_adapter
