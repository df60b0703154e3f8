/*
 * Brings the rollback kernel and initrd from the backup store to where the boot entry finds them.
 * run() needs is_efi and src_os_type from the stage record, so RollbackCheck must have filled it
 * first, and it tests both stored files before touching /boot. Legacy boot then takes two copies
 * through copy_replacing(); UEFI boot syncs the whole of /boot first and copies into the EFI
 * folder afterwards.
 */
#include "upgrade/pre_rollback/sync_boot_dir_actor.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/fs.hpp"
#include "common/command_executor.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::pre_rollback {

namespace fs = base::fs;

SyncBootDirActor::SyncBootDirActor(RollbackArgs& kwargs) : BaseRollbackActor(kwargs), actor_args(kwargs) {
    action_name = "sync_boot_dir";
}

std::optional<std::string> SyncBootDirActor::efi_dir_of(const std::string& src_os_type) {
    if (src_os_type == SUSE11)
        return "/boot/efi/efi/SuSE";
    if (src_os_type == CENTOS6)
        return "/boot/efi/EFI/redhat";
    return std::nullopt;
}

void SyncBootDirActor::copy_replacing(const std::string& source, const std::string& target) {
    struct stat st {};
    // stat follows links, so the mode applied below is that of the file whose content is copied,
    // not of a link to it.
    if (::stat(source.c_str(), &st) != 0)
        throw fs::OsError(errno, source);
    fs::produce_file_atomic(
        target,
        [&](const std::string& temp) {
            std::error_code ec;
            std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, ec);
            if (ec)
                throw fs::OsError(ec.value(), source);
        },
        st.st_mode & 07777, fs::Symlink::replace);
}

std::optional<RollbackActorResult> SyncBootDirActor::run() {
    const RollbackActorResult failed{false, actor_args};
    const std::string store_path = get_store_path(std::string(COMMON_PEV_CONF_PATH));
    if (store_path.empty()) {
        log().error("get store path error");
        return failed;
    }
    const std::optional<bool> is_efi = actor_args.is_efi;
    const std::string src_os_type = RollbackArgs::text_or_empty(actor_args.src_os_type);
    // An absent is_efi is not taken for legacy boot: guessing could put the files where the boot
    // loader does not look.
    if (!is_efi) {
        log().error("value of is_efi is None");
        return failed;
    }
    const std::string initrd = fs::join(store_path, "boot/initrd-rollback");
    const std::string vmlinuz = fs::join(store_path, "boot/vmlinuz-rollback");
    for (const auto& stored : {initrd, vmlinuz}) {
        if (!fs::exists(stored)) {
            log().error("%s is not exists", stored);
            return failed;
        }
    }
    if (!*is_efi) {
        log().info("start to sync rollback boot entry from store path");
        copy_replacing(initrd, "/boot/initrd-rollback");
        copy_replacing(vmlinuz, "/boot/vmlinuz-rollback");
        return RollbackActorResult{true, actor_args};
    }
    log().info("start to sync boot dir from store path");
    // Settled before rsync runs, so an unknown source type fails while /boot is still untouched.
    const std::optional<std::string> efi_dir = efi_dir_of(src_os_type);
    if (!efi_dir) {
        log().error("no EFI folder is known for the source type " + src_os_type + ", /boot is left as it is");
        return failed;
    }
    // The closing slash makes rsync copy the folder's contents; without it they would land in
    // /boot/boot.
    const std::string stored_boot = fs::join(store_path, "boot/");
    if (!fs::exists(stored_boot)) {
        log().error("the /boot directory does not exist in the store path");
        return failed;
    }
    // --delete removes whatever /boot holds that the store lacks, and -I copies files even when
    // size and time agree. A failure from here on leaves /boot already changed.
    const auto result =
        common::CommandExecutor::run_single_cmd({"rsync", "-a", "-I", "-A", "--delete", stored_boot, "/boot"});
    if (result.status != 0) {
        log().error("sync boot dir from store path failed,error info is %s", result.error);
        return failed;
    }
    // Tested after the sync, which can both create and remove this folder.
    if (!fs::exists(*efi_dir)) {
        log().error("%s is not exists in store path", *efi_dir);
        return failed;
    }
    // Must follow the sync, whose --delete could otherwise remove these copies again.
    copy_replacing(initrd, *efi_dir + "/initrd-rollback");
    copy_replacing(vmlinuz, *efi_dir + "/vmlinuz-rollback");
    log().info("sync boot dir done");
    return RollbackActorResult{true, actor_args};
}

}  // namespace vx::upgrade::pre_rollback
