#pragma once

// The check side's own constant set. The values agree with the shared sets of
// common/constants, except for the final "/" of LOG_DIR, the shared CONFIG_PATH
// (which ends with "/", this one does not) and the log file size limit.

#include <sys/stat.h>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/logging.hpp"

namespace vx::probe::configs {

inline constexpr std::string_view TARGET_OS_SHORT_NAME = "Tessarion";

// Target release name -> the two JDK major versions it ships (8 first).
inline const std::map<std::string, std::pair<int, int>, std::less<>> TARGET_OS_JDK_VERSION_DICT = {
    {"Tessarion20.03-LTS-SP1", {8, 11}},
    {"Tessarion22.03-LTS", {8, 11}},
};

inline constexpr std::string_view DATABASE_VERSION = "2.0.0.630";

inline constexpr std::string_view WORK_DIR = "/opt/Velantrimox-upgrade";
inline constexpr std::string_view ETC_DIR = "/etc/Velantrimox";
inline constexpr std::string_view LOG_DIR = "/var/log/Velantrimox-upgrade/";
inline constexpr std::string_view OUTPUT_DIR = "/opt/Velantrimox-upgrade/output";
inline constexpr std::string_view SCAN_DIR = "/opt/Velantrimox-upgrade/scan";
inline constexpr std::string_view DATABASE_PATH = "/etc/Velantrimox/database_2.0.0.630";
inline constexpr std::string_view CONFIG_PATH = "/etc/Velantrimox/config";

inline constexpr std::int64_t WORK_DIR_FREE_SPACE_LIMIT = 5LL * 1024 * 1024 * 1024;
inline constexpr std::int64_t OUTPUT_DIR_FREE_SPACE_LIMIT = 100LL * 1024 * 1024;
inline constexpr std::int64_t LOG_SIZE_LIMIT = 20LL * 1024 * 1024;
inline constexpr int LOG_BACKUP_COUNT = 5;
inline constexpr std::string_view UPLIFT_PROBE_LOG_FILE_NAME = "upgrade-check.log";
inline constexpr int VL_LOG_LEVEL = base::logging::INFO;

inline constexpr std::array<std::string_view, 1> PACKAGE_REQUIRE = {"grub2-common >= 1:2.04-8"};
inline constexpr std::array<std::string_view, 2> SRC_SWAP_PACKAGES = {"centos-release", "centos-logos"};
inline constexpr std::array<std::string_view, 8> PRE_DELETE_PACKAGES = {
    "lvm2-cluster",  "bclinux-release", "sysvinit-tools",  "iwl7265-firmware",
    "ivtv-firmware", "sg3_utils-libs",  "perl-Time-HiRes", "openlmi-providers",
};
inline constexpr std::string_view QZPKGS = "qzpkgs";

inline constexpr std::string_view UPLIFT_PROBE = "upgrade-check";
inline constexpr std::string_view UPLIFT_PROBE_DEBUG = "upgrade-check-debug";
inline constexpr std::string_view CONFIG_MIGRATE = "config_migrate";
inline constexpr std::string_view CONFIG_ANALYSE = "config_analyse";

inline constexpr std::int64_t MAX_FILES_NUMS = 500000;
inline constexpr std::int64_t MAX_FILES_SIZE = 5LL * 1024 * 1024 * 1024;

inline constexpr std::string_view COLLECT = "collect";
inline constexpr std::string_view HARDWARE = "hardware";
inline constexpr std::string_view CONFIG = "config";
inline constexpr std::string_view RESERVED = "reserved";

inline constexpr mode_t DIR_MODE = S_IRWXU | S_IRGRP | S_IXGRP;
inline constexpr mode_t FILE_MODE = S_IRUSR | S_IWUSR | S_IRGRP;

inline constexpr std::string_view UPLIFT_PROBE_GATHER = "upgrade-check-collect";
inline constexpr std::string_view COMPACT_COLLECT = "compact-collect";
inline constexpr std::string_view DEVICE_GATHER = "hardware-collect";
inline constexpr std::string_view CFGFILE_GATHER = "conf-collect";

}  // namespace vx::probe::configs
