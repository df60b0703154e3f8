// The names the in-place upgrade stages share: the framework's home under /opt/pev with its
// dracut module, scripts and marker files, the source distribution types, system files, the
// stage banners, the folder lists of the backup settings, the stages' file modes and the limits
// of the backup stage.
// The source types here are upper-case words ("UBUNTU"), unlike common's lower-case names.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace vx::upgrade {

// ---- target name, framework folders, scripts and markers
inline constexpr std::string_view TARGET_OS_SHORT_NAME = "Tessarion";
inline constexpr std::string_view PEV_HOME = "/opt/pev";
// Held by the stage that runs (Velantrimox-upgrade-plus): one stage at a time.
inline constexpr std::string_view PEV_STAGE_LOCK = "/opt/pev/pev.lock";
inline constexpr std::string_view DRACUT_PEV_HOME = "/opt/pev/dracut/99pev";
inline constexpr std::string_view PEV_HOME_FOR_HIGH = "/opt/pev/dracut/99pev/pev_for_high_kernel";
inline constexpr std::string_view PEV_HOME_FOR_LOW = "/opt/pev/dracut/99pev/pev_for_low_kernel";
inline constexpr std::string_view COMMON_PEV_SHELL_FOR_HIGH = "/opt/pev/dracut/99pev/pev_for_high_kernel/pev.sh";
inline constexpr std::string_view COMMON_PEV_SHELL_FOR_LOW = "/opt/pev/dracut/99pev/pev_for_low_kernel/pev.sh";
inline constexpr std::string_view INITRAMFS_LIB_PATH = "/opt/pev/initramfs_lib";
inline constexpr std::string_view COMMON_PEV_SHELL_PATH = "/opt/pev/dracut/99pev/pev.sh";
inline constexpr std::string_view KIV_HOME = "/opt/kiv";
// Relative: joined below the store path.
inline constexpr std::string_view REAL_GRUB_INSTALL_DEVICE = "opt/pev/grub_install_device";
inline constexpr std::string_view COMMON_UPGRADE_SERVICE_FLAG = "/opt/pev/.need_upgrade_service";
inline constexpr std::string_view COMMON_ROLLBACK_SERVICE_FLAG = "/opt/pev/.need_rollback_service";
inline constexpr std::string_view COMMON_PEV_FLAG = "/opt/pev/.pev_dracut_flag";

// ---- source distribution types (the stages compare them exactly)
inline constexpr std::string_view SUSE11 = "SUSE11";
inline constexpr std::string_view CENTOS6 = "CENTOS6";
inline constexpr std::string_view UBUNTU = "UBUNTU";
inline constexpr std::string_view OTHERS = "OTHERS";

// ---- system files and the tool folder
inline constexpr std::string_view COMMON_OS_RELEASE_PATH = "/etc/os-release";
inline constexpr std::string_view COMMON_PEV_CONF_PATH = "/etc/pev/pev.conf";
inline constexpr std::string_view COMMON_CMDLINE_PATH = "/proc/cmdline";
inline constexpr std::string_view COMMON_FSTAB_PATH = "/etc/fstab";
inline constexpr std::string_view COMMON_TOOL_PATH = "/tools";

// ---- stage banners, logged at info level right after the stage word is switched on
inline constexpr std::string_view COMMON_TARGET_OS_CHECK_STAGE =
    "====================== Target-Os-Check Stage =====================";
inline constexpr std::string_view COMMON_BACKUP_STAGE = "====================== Backup Stage =====================";
inline constexpr std::string_view COMMON_DOWNLOAD_STAGE = "====================== Download Stage =====================";
inline constexpr std::string_view COMMON_CREATE_MINI_OS_STAGE =
    "====================== Create-Mini-Os Stage =====================";
inline constexpr std::string_view COMMON_INSTALL_OS_STAGE =
    "====================== Install-Os Stage =====================";
inline constexpr std::string_view COMMON_REBUILD_BOOT_STAGE =
    "====================== Rebuild-Boot Stage =====================";
inline constexpr std::string_view COMMON_SYNC_RESERVE_RPM_STAGE =
    "====================== Sync-Reserve-Rpm Stage =====================";
inline constexpr std::string_view COMMON_CREATE_ROLLBACK_INITRD_STAGE =
    "====================== Create-Rollback-Initrd Stage =====================";
inline constexpr std::string_view COMMON_SYNC_PKGFILE_SETTING_STAGE =
    "====================== Sync-Rpm-Config Stage =====================";
inline constexpr std::string_view COMMON_SYNC_NON_RPM_FILE_STAGE =
    "====================== Sync-Non-RPM-File Stage =====================";
inline constexpr std::string_view COMMON_ROLLBACK_STAGE =
    "====================== Pre Rollback Stage =====================";
inline constexpr std::string_view COMMON_RESCUE_STAGE =
    "====================== System Rescue Stage =====================";

// ---- folder lists of the backup settings, temporary files
// Top-level folders refused for the store path (a text prefix test on "/" + first component).
inline constexpr std::array<std::string_view, 4> FORBIDDEN_STORE_PATH{"/usr", "/etc", "/boot", "/run"};
// Top-level folders refused for an excluded folder (equality).
inline constexpr std::array<std::string_view, 1> FORBIDDEN_EXCLUDE_PATH{"/boot"};
inline constexpr std::array<std::string_view, 1> COMMON_TEMP_FILES{"/opt/pev/rpm_files_list"};
// Folders the configured backup folders must include (each that is no symbolic link here).
inline constexpr std::array<std::string_view, 9> DEFAULT_BACK_UP_DIR{"/usr", "/etc",  "/boot", "/var",  "/opt",
                                                                     "/bin", "/sbin", "/lib",  "/lib64"};

// ---- dracut module
inline constexpr std::string_view DRACUT_MODULE = "/usr/lib/dracut/modules.d";
inline constexpr std::string_view PEV_MODULE = "99pev";

// ---- file modes
// The stage log: while a stage runs, and at rest (when the logger creates it and after a stage).
inline constexpr mode_t STAGE_LOG_MODE_DURING_STAGE = 0640;
inline constexpr mode_t STAGE_LOG_MODE_AT_REST = 0440;
// A configuration file that a setting is read from and that did not exist (made empty).
inline constexpr mode_t CREATED_CONFIG_FILE_MODE = 0600;
// The list of the files to back up (/opt/pev/rpm_files_list or deb_files_list).
inline constexpr mode_t BACKUP_FILE_LIST_MODE = 0600;
// A new list file below <target_os_dir>/pev-upgrade/deb_file_lists (less the umask).
inline constexpr mode_t DEB_FILE_LIST_MODE = 0644;

// ---- backup limits
// MiB that must stay free in the store path after the backup.
inline constexpr std::int64_t BACKUP_DISK_SPACE_THRESHOLD = 1024;
// KiB of one copy chunk (5 GiB).
inline constexpr std::int64_t SINGLE_BACKUP_FILE_SIZE_LIMIT = 5242880;
// Paths of one copy chunk.
inline constexpr std::int64_t SINGLE_BACKUP_FILE_NUM_LIMIT = 30000;

}  // namespace vx::upgrade
