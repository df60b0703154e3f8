// The names that the standalone upgrade command's units share: configuration and system files,
// the state, marker, lock and list files under /opt/kiv, the report and log files, the folder
// lists of the backup settings, the operator's questions and their refusals, the stage banners,
// the results of the OS version comparison and two size limits. The texts are kept exactly as
// the command has always printed them, misspellings included ("possbile", "ODLER", "EUQAL").
#pragma once

#include <array>
#include <string_view>

namespace vx::kiv {

// ---- configuration and system files
inline constexpr std::string_view COMMON_KIV_CONF_PATH = "/etc/kiv/kiv.conf";
// The commented sample of kiv.conf that the installation keeps (it lays it at
// COMMON_KIV_CONF_PATH only where no file is there).
inline constexpr std::string_view KIV_CONF_SAMPLE_PATH = "/usr/lib/Velantrimox-upgrade/kiv/kiv.conf";
inline constexpr std::string_view COMMON_OS_RELEASE_PATH = "/etc/os-release";
inline constexpr std::string_view COMMON_ETC_FSTAB_PATH = "/etc/fstab";
inline constexpr std::string_view COMMON_YUM_CONF_PATH = "/etc/yum.conf";
inline constexpr std::string_view COMMON_DNF_CONF_PATH = "/etc/dnf/dnf.conf";
inline constexpr std::string_view COMMON_SELINUX_CONFIG = "/etc/selinux/config";
inline constexpr std::string_view COMMON_CMDLINE_PATH = "/proc/cmdline";
inline constexpr std::string_view COMMON_MEMINFO_PATH = "/proc/meminfo";
inline constexpr std::string_view COMMON_LVM_PATH = "/usr/sbin/lvm";
inline constexpr std::string_view COMMON_FILES_CAPS_PATH = "/usr";
// The first component of /var, without a slash, as the backup compares it.
inline constexpr std::string_view COMMON_VAR_PATH = "var";
inline constexpr std::string_view DRACUT_MODULE = "/usr/lib/dracut/modules.d";
inline constexpr std::string_view KIV_MODULE = "99kiv";
inline constexpr std::string_view ISO_MOUNT_POINT = "/tmp/tmp_iso";

// ---- state, marker, lock and list files
inline constexpr std::string_view COMMON_CHECK_RESULT_PATH = "/opt/kiv/check_result";
inline constexpr std::string_view COMMON_FILE_CAP_RESULT = "/opt/kiv/file_cap_result";
inline constexpr std::string_view COMMON_SERVICE_FLAG = "/opt/kiv/.need_service";
inline constexpr std::string_view COMMON_KIV_FLAG = "/opt/kiv/.kiv_dracut_flag";
inline constexpr std::string_view COMMON_BACKUP_COMPLETE_FLAG = "/opt/kiv/.backup_complete_flag";
inline constexpr std::string_view COMMON_CHECK_AFTER_UPGRADE = "/opt/kiv/check_after_upgrade";
inline constexpr std::string_view COMMON_PID_FILE = "/opt/kiv/kiv.lock";
inline constexpr std::string_view CHROOT_SOURCE_RPMLIST = "/opt/kiv/.kiv_source_rpmlist";
// The record of a finished --chroot install (perform_uplift.sh), whose switch the next boot of the
// upgrade entry makes.
inline constexpr std::string_view COMMON_CHROOT_DONE = "/opt/kiv/.kiv_chroot_done";
// The record of the new root of a --chroot install whose old system's configuration is carried
// whole (perform_uplift.sh): the root that gets its completion record next.
inline constexpr std::string_view COMMON_CHROOT_CARRIED = "/opt/kiv/.kiv_chroot_carried";
// Written by the boot-time restore once it is whole; while it exists the boot skips the restore.
inline constexpr std::string_view ROLLBACK_DONE_MARK = "/.pev_rollback.done";
// Written by the boot-time restore before its first copy; with the done mark, a finished restore.
inline constexpr std::string_view ROLLBACK_BEGAN_MARK = "/.pev_rollback.began";
inline constexpr std::array<std::string_view, 5> COMMON_TEMP_FILES{
    "/opt/kiv/rpm_files_list", "/opt/kiv/other_files_list", "/opt/kiv/tmp_files_list", "/opt/kiv/all_files_list",
    "/opt/kiv/single_rsync_file_list"};

// ---- reports and the log
inline constexpr std::string_view COMMON_PRE_REPORT = "/var/log/kiv-preupgrade.txt";
inline constexpr std::string_view COMMON_UPGRADE_REPORT = "/var/log/kiv-upgrade.txt";
inline constexpr std::string_view KIV_LOG_PATH = "/var/log/kiv.log";

// ---- folder lists, in order
inline constexpr std::array<std::string_view, 5> DEFAULT_BACK_UP_DIR{"/usr", "/etc", "/boot", "/var", "/run"};
// Four entries: a store path below /var passes.
inline constexpr std::array<std::string_view, 4> FORBIDDEN_STORE_PATH{"/usr", "/etc", "/boot", "/run"};
inline constexpr std::array<std::string_view, 1> FORBIDDEN_EXCLUDE_PATH{"/boot"};
inline constexpr std::array<std::string_view, 3> DOUBLE_REGION_STORE_PATH{"/var", "/etc", "/usr"};
// What the upgrade script needs inside the second root of a double-region upgrade, copied there
// from the running system before the chroot: the script, the check result it reads and the boot
// library's helpers that read kiv.conf (the only file of that library it sources).
inline constexpr std::array<std::string_view, 3> SECOND_ROOT_INPUTS{
    "/opt/kiv/perform_uplift.sh", "/opt/kiv/check_result", "/opt/pev/dracut/99pev/lib-common.sh"};
inline constexpr std::array<std::string_view, 7> MOUNT_BIND_PATH{
    "/boot", "/boot/efi", "/proc", "/sys", "/dev", "/run", "/sys/firmware/efi/efivars"};

// ---- questions (each ends in "[Y/N]: ") and what is logged when the answer is no
inline constexpr std::string_view COMMON_REBOOT_CONFIRMED =
    "You need to reboot system, Are you really want to reboot now? [Y/N]: ";
inline constexpr std::string_view COMMON_REBOOT_DENIED =
    "Reboot operation aborted. You need to reboot as soon as possbile.";
inline constexpr std::string_view COMMON_REMOVE_PKGS_CONFIRMED =
    "Please check and confirm whether to delete all packages? [Y/N]: ";
inline constexpr std::string_view COMMON_REMOVE_PKGS_DENIED = "Answer no, transaction aborted.";
inline constexpr std::string_view COMMON_CLEARPART_CONFIRMED =
    "This operation will clear all your data, Are you really want to clear this device? [Y/N]: ";
inline constexpr std::string_view COMMON_CLEARPART_NO = "Answer no, clear aborted.";
inline constexpr std::string_view COMMON_SWAP_CONFIRMED =
    "This operation will swap some packages above, Are you really want to do this now? [Y/N]: ";
inline constexpr std::string_view COMMON_SWAP_NO = "Answer no, swap aborted.";
// Asked after "The store path <path>".
inline constexpr std::string_view COMMON_FOREIGN_STORE_CONFIRMED =
    " holds files but no earlier backup of this tool, Are you really want to delete them? [Y/N]: ";
inline constexpr std::string_view COMMON_FOREIGN_STORE_DENIED = "Answer no, backup aborted.";

// ---- stage banners, 57 characters each
inline constexpr std::string_view COMMON_CHECK_STAGE = "====================== Check Stage ======================";
inline constexpr std::string_view REPORT_STAGE = "====================== Report Stage =====================";
inline constexpr std::string_view COMMON_BACKUP_STAGE = "====================== Backup Stage =====================";
inline constexpr std::string_view COMMON_PRIOR_UPLIFT_STAGE =
    "==================== Pre Upgrade Stage ==================";
inline constexpr std::string_view COMMON_PRE_ROLLBACK_STAGE =
    "=================== Pre Rollback Stage ==================";
inline constexpr std::string_view COMMON_PARTITION_STAGE = "===================== Partition Stage ===================";
inline constexpr std::string_view COMMON_SWAP_STAGE = "====================== Swap Stage =======================";

// ---- results of compare_os_version, and size limits in MB
// The space in MB that a backup store needs unless [check] min_req_backup_space says more (at
// least 2048), and what an upgrade in a chroot needs besides.
inline constexpr long long MIN_REQ_BACKUP_SPACE = 8192;
inline constexpr long long CHROOT_REQ_SPACE = 3584;
inline constexpr int COMPARE_FST_NEWER_THAN_SND = 100;
inline constexpr int COMPARE_FST_ODLER_THAN_SND = 101;
inline constexpr int COMPARE_FST_EUQAL_SND = 102;
inline constexpr int COMPARE_VERSION_FAILED = 103;
inline constexpr int BACKUP_DISK_SPACE_THRESHOLD = 1024;
inline constexpr int COMMON_BIG_FILE_LIMIT = 5120;

}  // namespace vx::kiv
