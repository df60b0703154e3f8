// Whether the folder of an upgrade in a chroot can be used: chroot_path of [chroot] in kiv.conf
// (or /root/kiv_chroot) valid, on the root's file system (the only one from which the switch at
// boot takes a new root), outside the backup store and with CHROOT_REQ_SPACE MB free, plus the
// store's need when both share a partition and the backup is not skipped.
#pragma once

#include <string>

#include "kiv/model/args.hpp"

namespace vx::kiv {

inline constexpr const char* DEFAULT_CHROOT_PATH = "/root/kiv_chroot";
// The folder that holds the default, which the upgrade script makes there when it is missing.
inline constexpr const char* DEFAULT_CHROOT_PARENT = "/root";

// True when the path is usable: an existing, absolute, readable and writable folder that is no
// link, whose first component lies outside FORBIDDEN_STORE_PATH.
bool check_chroot_path_is_illegal(const std::string& file_chroot_path);
// The check; the reason of a false answer is logged. The default, when missing, is judged by the
// folder that holds it.
bool get_chroot_path_space(const Args& args);

}  // namespace vx::kiv
