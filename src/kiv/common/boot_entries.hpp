// Boot-loader entries of a mode ("upgrade" or "rollback": /boot/vmlinuz-<mode> and
// /boot/initramfs-<mode>.img) through /usr/sbin/grubby, each call judged by its exit status.
// Every call ends with "-c" and the grub configuration: "/boot/efi/EFI/<os_name in lower
// case>/grub.cfg" on an EFI host, else "/boot/grub2/grub.cfg".
#pragma once

#include <string>
#include <vector>

namespace vx::kiv {

// The "-c" operand of every call.
std::string grub_cfg_path(bool is_efi, const std::string& os_name);

// grubby --add-kernel K --initrd I --title T [--copy-default --make-default] [--args ARGS] -c CFG
// with grub_info = {K, I, T}; grubby's exit status.
int grubby_add_kernel(const std::vector<std::string>& grub_info, bool is_efi, const std::string& os_name,
                      const std::string& args = "", bool copy_default = true);

// Removes the mode's entries: grubby --info= /boot/vmlinuz-<mode> -c CFG finds them (status 0),
// then grubby --remove-kernel /boot/vmlinuz-<mode> -c CFG removes them. True when there was
// none or the removal succeeded; false after "grubby remove kernel error".
bool remove_kernel(const std::string& module_name, bool is_efi, const std::string& os_name);

// grubby --update-kernel=/boot/vmlinuz-<mode> --args="console=tty0" -c CFG.
bool add_grub_cfg_args(const std::string& module_name, bool is_efi, const std::string& os_name);

// For each word of /proc/cmdline that begins with "console" or "quiet", in order, grubby
// --update-kernel=/boot/vmlinuz-<mode> -c CFG --remove-args="<word>"; false at the first failure
// ("grubby update grub cfg error"), else "grubby remove args done" and true.
bool remove_grub_cfg_args(const std::string& module_name, bool is_efi, const std::string& os_name);

}  // namespace vx::kiv
