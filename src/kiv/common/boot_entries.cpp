/*
 * Builds grubby command lines as lists of words, runs them through shell_cmd and judges them by
 * the status in the first half of its result. Adding an entry takes the kernel path from the
 * caller, while removing it or changing its arguments derives the path from module_name. The later
 * calls therefore find an entry only if it was added with that same /boot/vmlinuz- path. is_efi
 * and os_name must also stay the same between calls, since they choose the configuration file that
 * is edited.
 */
#include "kiv/common/boot_entries.hpp"

#include "base/text.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/text_readers.hpp"

namespace vx::kiv {

namespace {

constexpr const char* kGrubby = "/usr/sbin/grubby";

std::string kernel_of(const std::string& module_name) {
    return "/boot/vmlinuz-" + module_name;
}

}  // namespace

std::string grub_cfg_path(bool is_efi, const std::string& os_name) {
    // os_name matters only on an EFI host: "MyOS" gives /boot/efi/EFI/myos/grub.cfg.
    return is_efi ? "/boot/efi/EFI/" + base::text::lower(os_name) + "/grub.cfg" : "/boot/grub2/grub.cfg";
}

int grubby_add_kernel(const std::vector<std::string>& grub_info, bool is_efi, const std::string& os_name,
                      const std::string& args, bool copy_default) {
    // at() throws std::out_of_range when fewer than three items are given, before any command
    // runs.
    Command cmd{kGrubby, "--add-kernel", grub_info.at(0), "--initrd", grub_info.at(1), "--title", grub_info.at(2)};
    if (copy_default)
        cmd.insert(cmd.end(), {"--copy-default", "--make-default"});
    if (!args.empty())
        cmd.insert(cmd.end(), {"--args", args});
    cmd.insert(cmd.end(), {"-c", grub_cfg_path(is_efi, os_name)});
    return shell_cmd(cmd).first;
}

bool remove_kernel(const std::string& module_name, bool is_efi, const std::string& os_name) {
    const std::string cfg = grub_cfg_path(is_efi, os_name);
    const Command info{kGrubby, "--info=" + kernel_of(module_name), "-c", cfg};
    // Any non-zero status of the query is taken as "no such entry", so removing twice still
    // succeeds.
    if (shell_cmd(info).first != 0)
        return true;
    const Command removal{kGrubby, "--remove-kernel", kernel_of(module_name), "-c", cfg};
    if (shell_cmd(removal).first != 0) {
        log().error("grubby remove kernel error");
        return false;
    }
    return true;
}

bool add_grub_cfg_args(const std::string& module_name, bool is_efi, const std::string& os_name) {
    const Command cmd{kGrubby, "--update-kernel=" + kernel_of(module_name), "--args=\"console=tty0\"", "-c",
                      grub_cfg_path(is_efi, os_name)};
    if (shell_cmd(cmd).first != 0) {
        log().error("grubby add args error");
        return false;
    }
    log().debug("grubby add args done");
    return true;
}

bool remove_grub_cfg_args(const std::string& module_name, bool is_efi, const std::string& os_name) {
    const Command base{kGrubby, "--update-kernel=" + kernel_of(module_name), "-c", grub_cfg_path(is_efi, os_name)};
    for (const std::string& word : read_file_to_list(std::string(COMMON_CMDLINE_PATH))) {
        // The match is by prefix, so consoleblank=0 is removed as well as console=ttyS0.
        if (!base::text::startswith(word, "console") && !base::text::startswith(word, "quiet"))
            continue;
        Command cmd = base;
        cmd.push_back("--remove-args=\"" + word + "\"");
        // Each word has its own grubby call, so a failure leaves the words before it already
        // removed. With no matching word grubby is not run and the result is true.
        if (shell_cmd(cmd).first != 0) {
            log().error("grubby update grub cfg error");
            return false;
        }
    }
    log().debug("grubby remove args done");
    return true;
}

}  // namespace vx::kiv
