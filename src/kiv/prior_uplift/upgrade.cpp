/*
 * Runs the upgrade in one of two ways: through a boot entry that starts an upgrade initramfs after
 * a reboot, or at once, by a script under chroot in a second root. The first way checks the
 * backup, builds the initramfs, replaces the boot entry and asks for the reboot. The second copies
 * the script's files in, bind-mounts host folders, makes the top-level links, gives up the store's
 * completion record and starts the script. Its list of mounts is shared by the mounting step, the
 * signal clean-up and the normal exits, so it has to match what is mounted at each moment.
 */
#include "kiv/prior_uplift/upgrade.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/backup_record.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "kiv/common/backup_paths.hpp"
#include "kiv/common/boot_entries.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/host_boot.hpp"
#include "kiv/common/initramfs.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/mounts.hpp"
#include "kiv/common/prompts.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/state_files.hpp"
#include "kiv/common/termination.hpp"
#include "kiv/common/text_readers.hpp"
#include "kiv/model/logger_adapter.hpp"
#include "kiv/workflow/run_state.hpp"

namespace vx::kiv {

namespace {

// One adapter, made on first use, puts the stage name on the lines logged through it.
LoggerAdapter& stage_log() {
    static LoggerAdapter adapter(log(), "Pre Upgrade");
    return adapter;
}

// Whether `sysroot` can hold a second root: not empty and not the running system's own "/".
bool usable_second_root(const std::string& sysroot) {
    if (sysroot.empty())
        return false;
    std::error_code ec;
    // Resolving first catches a link to "/" and a spelling such as "/mnt/..". The weak form
    // accepts a path whose last parts do not exist yet, and an error while resolving counts as
    // unusable.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(sysroot, ec);
    return !ec && resolved != "/";
}

// Copies SECOND_ROOT_INPUTS into the second root, each at its own path there ("cp -a", replacing
// what is there, a link too), through folders of the second root's own (none a link that leads
// out of it). False after an error line naming the file and why; nothing is removed then.
bool lay_second_root_inputs(const std::string& sysroot) {
    // The second root may itself be reached through a link, so folders are compared with its
    // resolved path: if /store leads to /data/store, then /store/opt resolves to /data/store/opt
    // and passes.
    const std::string root = base::fs::realpath(sysroot);
    // The copy of /usr, /etc and /var holds no /tmp, where the script and dnf make their
    // temporaries: made as a system's /tmp is.
    const std::string tmp = sysroot + "/tmp";
    // The umask can take bits from the mode given to mkdir, so chmod sets the final 01777
    // explicitly. Until then the folder is open to its owner alone. A /tmp that exists, even as a
    // link, is left as it is, and errno below belongs to whichever of the two calls failed.
    if (!base::fs::lexists(tmp) && (::mkdir(tmp.c_str(), 0700) != 0 || ::chmod(tmp.c_str(), 01777) != 0)) {
        stage_log().error(
            "can not make %s in the second root: %s; the upgrade of the second root does not start, "
            "the store still holds its backup",
            tmp, std::string(std::strerror(errno)));
        return false;
    }
    for (std::string_view entry : SECOND_ROOT_INPUTS) {
        const std::string source(entry);
        const std::string target = sysroot + source;
        const std::string folder = base::fs::dirname(target);
        // Stays empty as long as the steps for this file succeed; any text in it leads to the
        // single error line below and ends the loop.
        std::string reason;
        if (!base::fs::isfile(source)) {
            reason = "it is missing on this system (reinstall Velantrimox-upgrade)";
        } else if (base::fs::realpath(folder) != root + base::fs::dirname(source)) {
            // A link anywhere between the second root and this folder makes the resolved path
            // differ from the expected one. The test comes before create_directories, so no folder
            // is made through such a link.
            reason = "its folder " + folder + " passes through a symbolic link";
        } else {
            std::error_code ec;
            // An existing folder makes this call return false without an error, which is why ec is
            // tested and not the result.
            std::filesystem::create_directories(folder, ec);
            if (ec)
                reason = "its folder " + folder + " can not be made: " + ec.message();
            // (a link left at the file's own place there is replaced, never written through)
            else if (const auto [status, output] =
                         shell_cmd({"cp", "-a", "--remove-destination", "--", source, target});
                     status != 0)
                reason = "cp ended with status " + std::to_string(status) + ": " + base::text::strip(output);
        }
        if (!reason.empty()) {
            stage_log().error(
                "can not copy %s into the second root at %s: %s; the upgrade of the second root does not start, "
                "the store still holds its backup",
                source, target, reason);
            return false;
        }
    }
    return true;
}

// Whether the programs that start the script are there: chroot on this system and bash in the
// second root (through its bin link); false after an error line, the store still whole.
bool script_can_start(const std::string& sysroot) {
    // The second path goes through the bin link of the second root, so this has to run after the
    // links are made. That link is relative and therefore resolves inside the second root from out
    // here too.
    for (const std::string& program : {std::string("/usr/sbin/chroot"), sysroot + "/bin/bash"}) {
        if (::access(program.c_str(), X_OK) != 0) {
            stage_log().error(
                "%s is missing or can not be run, so the upgrade script can not start in the second root; the store "
                "still holds its backup",
                program);
            return false;
        }
    }
    return true;
}

// Removes the store's completion record right before the upgrade script changes the store: from
// then on it holds no backup of this system, and no rollback or switch may take it for one.
bool forget_store_backup(const std::string& sysroot) {
    // The exception is turned into false so that the caller leaves by its ordinary failure path,
    // which takes the bind mounts down.
    try {
        base::backup_record::remove(sysroot);
    } catch (const base::fs::OsError& e) {
        stage_log().error(
            "%s: the completion record of the store %s cannot be removed, so the upgrade of the second "
            "root does not start (nothing was changed)",
            std::string(e.what()), sysroot);
        return false;
    }
    stage_log().info(
        "the store %s becomes the upgraded second root: its completion record is removed, it holds no backup of this "
        "system from now on",
        sysroot);
    return true;
}

}  // namespace

// The names carry no leading slash because each serves twice: as the link made in the second root
// and, after "usr/", as its target.
Upgrade::Upgrade() : need_ln_path{"lib", "lib64", "bin", "sbin"} {}

bool Upgrade::modify_grub_cfg(const Args& args, bool is_efi, const std::string& os_name) {
    if (!remove_kernel("upgrade", is_efi, os_name)) {
        stage_log().error("remove vmlinuz-upgrade error");
        return false;
    }
    // With --chroot the work ends after the old entry is gone, and no new one takes its place.
    if (args.chroot)
        return true;
    const std::vector<std::string> grub_info{"/boot/vmlinuz-upgrade", "/boot/initramfs-upgrade.img",
                                             os_name + "-Upgrade-Initramfs"};
    // The two modes differ just in the kernel argument of the entry; the pre-rollback stage passes
    // both arguments together.
    if (args.local) {
        if (grubby_add_kernel(grub_info, is_efi, os_name, "\"lumaro.rollback\"") != 0) {
            stage_log().error("add kernel upgrade error in --local");
            return false;
        }
    } else if (grubby_add_kernel(grub_info, is_efi, os_name, "\"rd.break\"") != 0) {
        stage_log().error("add kernel upgrade error");
        return false;
    }
    // Console settings are stripped before the aarch64 step below adds its own, which would be
    // lost in the opposite order.
    if (!remove_grub_cfg_args("upgrade", is_efi, os_name)) {
        stage_log().error("remove kernel cmd error");
        return false;
    }
    // On other processors the entry is complete at this point.
    if (processor_type() != "aarch64")
        return true;
    stage_log().info("start to add grub args for upgrade");
    if (add_grub_cfg_args("upgrade", is_efi, os_name))
        return true;
    stage_log().error("add grub args error");
    return false;
}

bool Upgrade::make_initramfs(const Args& args, bool is_efi, const std::string& os_name) {
    // The new entry names /boot/initramfs-upgrade.img, so the image is built first. If that fails,
    // modify_grub_cfg is not reached and the boot entries are not edited.
    if (!set_dracut_module(args, "upgrade")) {
        stage_log().error("Make initramfs for upgrade error");
        return false;
    }
    return modify_grub_cfg(args, is_efi, os_name);
}

bool Upgrade::make_initramfs_for_upgrade(const Args& args) {
    const std::string os_name = get_key_value_from_file(std::string(COMMON_OS_RELEASE_PATH), "ID");
    if (os_name.empty()) {
        stage_log().error("get os_name error");
        return false;
    }
    const bool is_efi = host_is_efi();
    // This test and the identifier test above only read, so a system that lacks either is refused
    // before its boot setup is changed.
    if (!base::fs::lexists(std::string(DRACUT_MODULE) + "/" + std::string(KIV_MODULE))) {
        stage_log().error("can not found kiv module in your system");
        return false;
    }
    stage_log().info("set dracut module for upgrade.");
    if (!make_initramfs(args, is_efi, os_name))
        return false;
    // The user may reboot right after this, so the image and the new entry must not be left in
    // memory.
    if (!flush_data_to_disk()) {
        stage_log().error("flush data to disk failed");
        return false;
    }
    stage_log().debug("make initramfs for upgrade done");
    return true;
}

bool Upgrade::upgrade(const Args& args) {
    log_stage_opening(stage_log(), COMMON_PRIOR_UPLIFT_STAGE);
    if (!backup_marked_whole(stage_log(), "pre-upgrade"))
        return false;
    // Set before the work starts, as the timing line further down dereferences it.
    run_state().start_prior_uplift_time = now_seconds();
    if (!make_initramfs_for_upgrade(args)) {
        stage_log().error("can not make initramfs for upgrade.");
        return false;
    }
    stage_log().info("start to do upgrade before reboot");
    cal_time_and_log(*run_state().start_prior_uplift_time, "pre-upgrade");
    if (ask_for_reboot(args)) {
        start_reboot();
        return true;
    }
    // Written when the reboot is declined: the entry is ready but the upgrade has not begun, and
    // the facts file keeps the stage that was reached.
    const std::string facts(COMMON_CHECK_RESULT_PATH);
    write_topic_to_file(facts, "stage");
    write_item_to_file(facts, "current_stage", "upgrade_stage");
    stage_log().info("reboot aborted.You need reboot as soon as possbile");
    return true;
}

std::string Upgrade::get_selinux_state() {
    const std::string config(COMMON_SELINUX_CONFIG);
    std::string state;
    // A system without the file gives an empty state, which the double-region check accepts like
    // "disabled".
    if (!base::fs::exists(config))
        return state;
    std::ifstream in(config);
    // A file that exists but cannot be opened raises an error, so that it is not mistaken for a
    // missing one and passed as harmless.
    if (!in)
        throw base::fs::OsError(errno, config);
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = base::text::strip(line);
        // The "=" belongs to the prefix, so a SELINUXTYPE= line does not match. Blanks before the
        // name are allowed, since the stripped text is tested.
        if (text.empty() || text.front() == '#' || text.rfind("SELINUX=", 0) != 0)
            continue;
        const auto second = line.find('=', line.find('=') + 1);
        const auto first = line.find('=');
        // The value ends at a second "=" if there is one: "SELINUX=disabled" gives "disabled" and
        // "SELINUX=a=b" gives "a". Each match overwrites the one before, so the last line wins.
        state = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
    return state;
}

bool Upgrade::prepare_before_upgrade_for_double_region(std::vector<std::string>& mount_bind_dir,
                                                       const std::string& sysroot) {
    const std::string selinux_state = get_selinux_state();
    if (!selinux_state.empty() && selinux_state != "disabled" && selinux_state != "Disabled") {
        stage_log().error("you must run double_region under selinux=disabled.");
        return false;
    }
    const bool is_efi = host_is_efi();
    for (std::string_view entry : MOUNT_BIND_PATH) {
        const std::string path(entry);
        // A /boot/efi folder can exist on a machine that did not boot through EFI, so it is
        // skipped there by name; other paths are skipped when the host does not have them.
        if ((!is_efi && path == "/boot/efi") || !base::fs::exists(path))
            continue;
        const std::string sysroot_path = sysroot + path;
        if (!base::fs::exists(sysroot_path))
            std::filesystem::create_directories(sysroot_path);
        if (shell_cmd({"mount", "--bind", path, sysroot_path}).first != 0) {
            stage_log().error("can not mount bind %s", sysroot_path);
            return false;
        }
        // Recorded after the mount succeeded, so the clean-up is not asked to unmount a folder
        // that was not mounted.
        mount_bind_dir.push_back(sysroot_path);
    }
    for (const std::string& link_path : need_ln_path) {
        const std::string path = "usr/" + link_path;
        // For "lib64" this makes lib64 point to usr/lib64, relative to the second root. A relative
        // target holds both inside the chroot and when seen from the host.
        const base::process::Result linked = excute_program({"ln", "-s", path, link_path}, sysroot).wait();
        if (linked.status != 0) {
            stage_log().error("can not make link %s", path);
            return false;
        }
    }
    return true;
}

bool Upgrade::upgrade_for_double_region() {
    // Declared ahead of the signal clean-up, which holds it by reference: mounts added later are
    // seen there, and the list outlives the clean-up object.
    std::vector<std::string> mount_bind_dir;
    const std::string sysroot = get_store_path(std::string(COMMON_KIV_CONF_PATH));
    if (!usable_second_root(sysroot)) {
        stage_log().error("store path \"%s\" can not hold the second root of a double region upgrade", sysroot);
        return false;
    }
    // The second root is what backup --double_region copied: only a copy that finished is upgraded.
    if (!store_holds_whole_backup(stage_log(), "pre-upgrade --double_region"))
        return false;
    // Pending writes of the finished copy go to the disk before the second root is changed for the
    // first time.
    if (!sync_to_disk()) {
        stage_log().error("can not sync before upgrade.");
        return false;
    }
    // A termination signal ends the script first, then takes the mounts down before the lock
    // is released (the clean-up steps run newest first).
    base::interrupt::Cleanup unmount_on_signal([&mount_bind_dir] { umount_bind_dir(mount_bind_dir); });
    // The files go in before the bind mounts, since a copy made afterwards could land in a host
    // folder mounted there. Nothing is mounted yet, so a plain return is enough.
    if (!lay_second_root_inputs(sysroot))
        return false;
    // The order matters: the program check needs the links, and the record is given up last, so a
    // failure in the first two leaves the store still marked as a whole backup. The list may be
    // partly filled here and is unmounted as it stands.
    if (!prepare_before_upgrade_for_double_region(mount_bind_dir, sysroot) || !script_can_start(sysroot) ||
        !forget_store_backup(sysroot)) {
        umount_bind_dir(mount_bind_dir);
        return false;
    }
    // Starts as a failure, so a chroot that cannot be started passes through the same unmounting
    // as a failed script and is reported below.
    int status = 1;
    try {
        status = run_attached(
            {"/usr/sbin/chroot", sysroot, "/bin/bash", "-c", "bash /opt/kiv/perform_uplift.sh --double_region"});
    } catch (const base::process::StartError& e) {
        stage_log().error("can not start /usr/sbin/chroot: %s", std::string(e.what()));
    }
    // Unmounting comes before the status is looked at, so success and failure both free the host
    // folders. The signal clean-up stays registered until this is through.
    const bool unmounted = umount_bind_dir(mount_bind_dir);
    unmount_on_signal.release();
    if (status != 0) {
        stage_log().error("failed to upgrade system");
        return false;
    }
    if (!unmounted)
        return false;
    // The success line must not appear while the upgraded root is still partly in memory.
    if (!flush_data_to_disk()) {
        stage_log().error("flush data to disk failed");
        return false;
    }
    // The log path is given as the running host sees it: a second root at /mnt/b gives
    // /mnt/b/var/log/kiv-uplift.log.
    log().info(
        "pre-upgrade done: the second root %s is upgraded and the default boot entry starts it (its kernel line is "
        "in %s); reboot to run it; to go back, boot the first system's entry, which stays in the boot menu",
        sysroot, sysroot + "/var/log/kiv-uplift.log");
    return true;
}

}  // namespace vx::kiv
