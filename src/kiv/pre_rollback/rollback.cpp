/*
 * Prepares the machine to restore its backup at the next boot; the restore itself is not done
 * here. do_rollback goes from checks that read the backup, the store and the versions to the steps
 * that change the boot setup, and ends with the reboot question. The boot steps depend on their
 * order: the old entry and stale marks go first, then the new entry is added, its arguments are
 * adjusted and everything is flushed. The start time and the "needless" outcome are passed on
 * through run_state().
 */
#include "kiv/pre_rollback/rollback.hpp"

#include <algorithm>
#include <filesystem>

#include "base/backup_record.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/common/backup_paths.hpp"
#include "kiv/common/boot_entries.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/host_boot.hpp"
#include "kiv/common/initramfs.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/prompts.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/termination.hpp"
#include "kiv/common/text_readers.hpp"
#include "kiv/common/versions.hpp"
#include "kiv/model/logger_adapter.hpp"
#include "kiv/workflow/run_state.hpp"

namespace vx::kiv {

namespace {

// The adapter is built on the first call and shared by the later ones, so the lines logged through
// it carry the same stage name.
LoggerAdapter& stage_log() {
    static LoggerAdapter adapter(log(), "Pre Rollback");
    return adapter;
}

}  // namespace

bool Rollback::check_rollback_store_path(const std::string& store_path) {
    if (store_path.empty()) {
        stage_log().error("store path error, don't do pre-rollback");
        return false;
    }
    // The completion record (or a temporary of it) alone is nothing to restore.
    const auto saved = [](const std::filesystem::directory_entry& entry) {
        return !base::backup_record::is_record_name(entry.path().filename().string());
    };
    // An empty folder also satisfies none_of, so it is refused in the same way as one that holds
    // just the completion record.
    if (std::none_of(std::filesystem::directory_iterator(store_path), std::filesystem::directory_iterator(), saved)) {
        stage_log().error("rollback error dir %s is empty", store_path);
        return false;
    }
    stage_log().debug("rollback dir %s check normal", store_path);
    return true;
}

bool Rollback::make_initramfs_for_rollback(const Args& args) {
    const std::string os_name = get_key_value_from_file(std::string(COMMON_OS_RELEASE_PATH), "ID");
    if (os_name.empty()) {
        stage_log().error("get os_name error");
        return false;
    }
    const bool is_efi = host_is_efi();
    // Checked before the first change: without the module there would be no use in building the
    // initramfs, and the boot entries stay as they were.
    if (!base::fs::lexists(std::string(DRACUT_MODULE) + "/" + std::string(KIV_MODULE))) {
        stage_log().error("%s not exist, rollback operation aborted", std::string(KIV_MODULE));
        return false;
    }
    stage_log().info("set dracut module for rollback.");
    if (!set_dracut_module(args, "rollback")) {
        stage_log().error("Make initramfs for rollback error");
        return false;
    }
    if (!remove_kernel("rollback", is_efi, os_name)) {
        stage_log().error("remove vmlinuz-rollback error");
        return false;
    }
    // A mark left by an earlier rollback would make the boot skip this one's restore: it goes, on
    // the disk, before the entry that boots the restore exists. The mark of that restore's start
    // goes with it (a cut may have left both): left alone, it would make this rollback's refusal
    // read as a restore stopped half-way.
    std::error_code ec;
    // A missing file makes remove return false without setting ec. No mark is therefore no error,
    // and the second removal and the early flush below are skipped.
    const bool stale_mark = std::filesystem::remove(std::string(ROLLBACK_DONE_MARK), ec);
    if (ec) {
        stage_log().error("can not remove %s: %s", std::string(ROLLBACK_DONE_MARK), ec.message());
        return false;
    }
    // A start mark without a done mark is left in place, since it may tell of a restore that did
    // not reach its end.
    if (stale_mark) {
        std::filesystem::remove(std::string(ROLLBACK_BEGAN_MARK), ec);
        if (ec) {
            stage_log().error("can not remove %s: %s", std::string(ROLLBACK_BEGAN_MARK), ec.message());
            return false;
        }
    }
    // Without this flush a power cut could leave the new boot entry on the disk together with the
    // old mark.
    if (stale_mark && !flush_data_to_disk()) {
        stage_log().error("flush data to disk failed");
        return false;
    }
    const std::vector<std::string> grub_info{"/boot/vmlinuz-rollback", "/boot/initramfs-rollback.img",
                                             os_name + "-rollback-Initramfs"};
    // This helper returns a status where 0 is success, while the ones around it return true for
    // success.
    if (grubby_add_kernel(grub_info, is_efi, os_name, "\"rd.break\" \"lumaro.rollback\"") != 0) {
        stage_log().error("add kernel rollback error");
        return false;
    }
    if (!remove_grub_cfg_args("rollback", is_efi, os_name)) {
        stage_log().error("remove grub args error");
        return false;
    }
    // Adding comes after the removal above, which strips console settings and would otherwise take
    // the new console argument away again.
    if (processor_type() == "aarch64" && !add_grub_cfg_args("rollback", is_efi, os_name)) {
        stage_log().error("add grub args error");
        return false;
    }
    // A reboot may follow at once, so the kernel copy, the initramfs and the boot configuration
    // have to be on the disk by now.
    if (!flush_data_to_disk()) {
        stage_log().error("flush data to disk failed");
        return false;
    }
    stage_log().debug("make initramfs for rollback done");
    return true;
}

std::string get_os_version_from_path(const std::string& filepath, const std::string& os_id) {
    if (!is_file_readable(filepath)) {
        stage_log().error("%s isn't readable", filepath);
        return {};
    }
    // The key is built from at most five characters of the identifier: "examplelinux" looks for
    // "exampversion", and a short one such as "abc" is used whole, giving "abcversion".
    std::string version =
        version_of_lines(base::text::readlines(base::fs::read_file(filepath)), os_id.substr(0, 5) + "version");
    version.erase(std::remove(version.begin(), version.end(), '\n'), version.end());
    return version;
}

namespace {

// The identifier of the system saved in `store`, from its own os-release (its links read inside the
// store, an absolute one too); empty when the store holds none.
std::string saved_os_id(const std::string& store) {
    std::filesystem::path file = std::filesystem::path(store) / "etc" / "os-release";
    std::error_code ec;
    // Links are followed by hand because the system would resolve an absolute target against the
    // running root and read the wrong os-release. The limit of eight hops ends a chain that loops.
    for (int hops = 0; hops < 8 && std::filesystem::is_symlink(file, ec); ++hops) {
        const std::filesystem::path target = std::filesystem::read_symlink(file, ec);
        if (ec)
            return {};
        // With the store at /s, the target /usr/lib/os-release becomes /s/usr/lib/os-release, and
        // ../usr/lib/os-release becomes /s/etc/../usr/lib/os-release.
        file =
            target.is_absolute() ? std::filesystem::path(store) / target.relative_path() : file.parent_path() / target;
    }
    // A missing file, a folder or a link loop fails this test and gives the empty identifier, for
    // which the caller has a fallback.
    if (!std::filesystem::is_regular_file(file, ec))
        return {};
    return get_key_value_from_file(file.string(), "ID");
}

}  // namespace

int check_rollback_ver(const std::string& path) {
    const std::string os_id = get_key_value_from_file(std::string(COMMON_OS_RELEASE_PATH), "ID");
    if (os_id.empty()) {
        stage_log().error("get os_id error");
        return COMPARE_VERSION_FAILED;
    }
    // The backup's version file is named by the saved system's identifier: an upgrade to another
    // distribution brings a new one, under which the store holds no version file.
    std::string saved_id = saved_os_id(path);
    // A store that does not tell its identifier is taken to hold the same distribution as the
    // running system.
    if (saved_id.empty())
        saved_id = os_id;
    const std::string backup_version = get_os_version_from_path(path + "/etc/" + saved_id + "-latest", saved_id);
    const std::string running_version = get_os_version_from_path("/etc/" + os_id + "-latest", os_id);
    // The running version goes first, so "first newer than second" means that the system has moved
    // on since the backup. do_rollback relies on this order.
    return compare_os_version(running_version, backup_version);
}

bool Rollback::do_rollback(const Args& args) {
    log_stage_opening(stage_log(), COMMON_PRE_ROLLBACK_STAGE);
    if (!backup_marked_whole(stage_log(), "pre-rollback"))
        return false;
    // The timing lines below dereference this value, so it must be set before any path that
    // reaches them.
    run_state().start_pre_rollback_time = now_seconds();
    const std::string store_path = get_store_path(std::string(COMMON_KIV_CONF_PATH));
    if (!check_rollback_store_path(store_path))
        return false;
    // Force skips the version comparison alone; the backup and store checks above have already
    // been passed.
    if (args.force) {
        stage_log().info("skip system version check during rollback");
    } else {
        const int verdict = check_rollback_ver(store_path);
        if (verdict == COMPARE_VERSION_FAILED) {
            // Without both versions nothing says the rollback is unneeded: the operator decides.
            stage_log().error("the system versions could not be compared, use --force to roll back without the check");
            return false;
        }
        // Equal and older versions both end here as a success with nothing built. The flag lets
        // later code tell this from a rollback that was really prepared.
        if (verdict != COMPARE_FST_NEWER_THAN_SND) {
            stage_log().warning(
                "do not need to rollback your system: the running system's version file is not "
                "newer than the store's; Velantrimox-upgrade pre-rollback --force rolls back all the "
                "same");
            run_state().rollback_needless = true;
            cal_time_and_log(*run_state().start_pre_rollback_time, "pre-rollback");
            return true;
        }
    }
    stage_log().info("start to do rollback before reboot");
    if (!make_initramfs_for_rollback(args))
        return false;
    cal_time_and_log(*run_state().start_pre_rollback_time, "pre-rollback");
    // Either answer leaves the stage successful, because the default boot entry is in place and
    // the restore waits for the next boot.
    if (ask_for_reboot(args))
        start_reboot();
    else
        stage_log().info("reboot aborted.You need reboot as soon as possbile");
    return true;
}

}  // namespace vx::kiv
