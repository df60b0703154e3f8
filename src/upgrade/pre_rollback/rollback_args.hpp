// The actor keyword dictionary of the pre-rollback stage: one record per stage run, made by the
// stage entrance with src_os_type alone and filled by RollbackCheck before any later actor runs.
// Every actor holds a reference to the one record, so a key that RollbackCheck adds is seen by
// the actors after it; nothing copies it. Each key is absent until written: an absent text is
// not an empty one, and an absent is_efi (other sources) is neither true nor false.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vx::upgrade::pre_rollback {

using TextList = std::vector<std::string>;

struct RollbackArgs {
    RollbackArgs() = default;
    explicit RollbackArgs(std::string src_os_type) : src_os_type(std::move(src_os_type)) {}
    RollbackArgs(const RollbackArgs&) = delete;
    RollbackArgs& operator=(const RollbackArgs&) = delete;

    // "SUSE11", "CENTOS6" or "OTHERS"; written by the stage entrance.
    std::optional<std::string> src_os_type;
    // The backup store folder, validated, existing and not empty; RollbackCheck, every source.
    std::optional<std::string> store_path;
    // The excluded folders of [backup] (may be empty); RollbackCheck, every source.
    std::optional<TextList> exclude_dir_list;
    // The running kernel's release; RollbackCheck, CENTOS6 and the other sources.
    std::optional<std::string> kernel_version;
    // The live boot-loader configuration that gets the rollback entry; every source.
    std::optional<std::string> grub_cfg_path;
    // Booted through UEFI (/sys/firmware/efi/efivars/ exists); SUSE11 and CENTOS6 only.
    std::optional<bool> is_efi;
    // The lines of the rollback item of elilo.conf (empty on legacy boot); SUSE11 only.
    std::optional<TextList> boot_item_config_list;
    // "default = rollback" on UEFI boot, "" on legacy boot; SUSE11 only.
    std::optional<std::string> default_boot_item;

    // The names of the keys present, in the order above (which is the order the stage adds them).
    std::vector<std::string> keys() const;

    // The value of a key, or the reader's fallback when it is absent.
    static std::string text_or_empty(const std::optional<std::string>& key) { return key.value_or(std::string()); }
    static TextList list_or_empty(const std::optional<TextList>& key) { return key.value_or(TextList()); }
};

}  // namespace vx::upgrade::pre_rollback
