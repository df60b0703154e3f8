/*
 * Reports which keys of the stage record have been written so far, in one fixed order.
 */
#include "upgrade/pre_rollback/rollback_args.hpp"

namespace vx::upgrade::pre_rollback {

std::vector<std::string> RollbackArgs::keys() const {
    std::vector<std::string> names;
    // Presence alone counts: is_efi holding false or an empty default_boot_item is still listed,
    // because has_value() ignores the content.
    const auto note = [&names](bool present, const char* name) {
        if (present)
            names.emplace_back(name);
    };
    note(src_os_type.has_value(), "src_os_type");
    note(store_path.has_value(), "store_path");
    note(exclude_dir_list.has_value(), "exclude_dir_list");
    note(kernel_version.has_value(), "kernel_version");
    note(grub_cfg_path.has_value(), "grub_cfg_path");
    note(is_efi.has_value(), "is_efi");
    note(boot_item_config_list.has_value(), "boot_item_config_list");
    note(default_boot_item.has_value(), "default_boot_item");
    return names;
}

}  // namespace vx::upgrade::pre_rollback
