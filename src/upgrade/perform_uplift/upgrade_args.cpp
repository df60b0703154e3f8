/*
 * Lists the keys that are set by testing each optional in declaration order; a key that holds
 * empty text still counts as present, although text_or_empty reads it like an absent one.
 */
#include "upgrade/perform_uplift/upgrade_args.hpp"

namespace vx::upgrade::perform_uplift {

std::vector<std::string> UpgradeArgs::keys() const {
    std::vector<std::string> names;
    const auto note = [&names](const std::optional<std::string>& key, const char* name) {
        if (key)
            names.emplace_back(name);
    };
    note(target_os_dir, "target_os_dir");
    note(tool_path, "tool_path");
    note(src_os_type, "src_os_type");
    note(target_os_name, "target_os_name");
    note(initrd_name, "initrd_name");
    note(vmlinuz_name, "vmlinuz_name");
    return names;
}

}  // namespace vx::upgrade::perform_uplift
