// The initramfs of a mode ("upgrade" or "rollback") for the running kernel, built by dracut
// into /boot/initramfs-<mode>.img with the command's marker files in place for its dracut
// module, and the running kernel copied to /boot/vmlinuz-<mode>.
#pragma once

#include <string>
#include <vector>

#include "kiv/model/args.hpp"

namespace vx::kiv {

// Builds and copies; true when both succeeded. COMMON_KIV_FLAG is present while dracut and cp
// run, COMMON_SERVICE_FLAG too for "rollback" and for "upgrade" with --local; both are gone on
// every way out, also when dracut or cp cannot start (that error then reaches the caller).
// False before anything runs after "get os version failed" or "get all filesystem type
// failed"; after "make initramfs failed, returned %d, fail info was: %s" or "cp vmlinuz
// failed, returned %d, fail info was: %s" otherwise.
bool set_dracut_module(const Args& args, const std::string& module_name);

// Removes both markers where they exist; "make initramfs with dracut done".
void remove_file_after_set_dracut_module();

// The distinct file-system types (third field) of the /etc/fstab entries, in the order first
// seen, without "swap"; comment lines, empty lines and lines of fewer than three fields name
// none. Empty after "get file of fstab value error" when the table gives no line.
std::vector<std::string> get_all_filesystem_type();

}  // namespace vx::kiv
