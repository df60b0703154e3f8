#pragma once

// The check side's own constant set. What the shared set of common/constants holds is referred
// to from there; the folders, the log file limits and the names that differ from it are the
// check side's own (LOG_DIR ends with "/", CONFIG_PATH does not).

#include <sys/stat.h>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/logging.hpp"
#include "common/constants/choices.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"

namespace vx::probe::configs {

inline constexpr std::string_view TARGET_OS_SHORT_NAME = "Tessarion";

// Target release name -> the two JDK major versions it ships (8 first).
inline const std::map<std::string, std::pair<int, int>, std::less<>> TARGET_OS_JDK_VERSION_DICT = {
    {"Tessarion20.03-LTS-SP1", {8, 11}},
    {"Tessarion22.03-LTS", {8, 11}},
};

inline constexpr std::string_view DATABASE_VERSION = "2.0.0.630";

inline constexpr std::string_view WORK_DIR = common::VL_UPGRADE_WORK_DIR;
inline constexpr std::string_view ETC_DIR = common::VL_CONFIG_DIR;
inline constexpr std::string_view LOG_DIR = "/var/log/Velantrimox-upgrade/";
inline constexpr std::string_view OUTPUT_DIR = common::VL_UPGRADE_OUTPUT_DIR;
inline constexpr std::string_view SCAN_DIR = "/opt/Velantrimox-upgrade/scan";
inline constexpr std::string_view DATABASE_PATH = common::DATABASE_DIR;
inline constexpr std::string_view CONFIG_PATH = common::VL_CONFIG_CONFIG_DIR;

inline constexpr std::int64_t WORK_DIR_FREE_SPACE_LIMIT = 5LL * 1024 * 1024 * 1024;
inline constexpr std::int64_t OUTPUT_DIR_FREE_SPACE_LIMIT = 100LL * 1024 * 1024;
inline constexpr std::int64_t LOG_SIZE_LIMIT = 20LL * 1024 * 1024;
inline constexpr int LOG_BACKUP_COUNT = 5;
inline constexpr std::string_view UPLIFT_PROBE_LOG_FILE_NAME = "upgrade-check.log";
inline constexpr int VL_LOG_LEVEL = base::logging::INFO;

using common::PACKAGE_REQUIRE;
using common::PRE_DELETE_PACKAGES;
using common::QZPKGS;
using common::SRC_SWAP_PACKAGES;

inline constexpr std::string_view UPLIFT_PROBE = "upgrade-check";
inline constexpr std::string_view UPLIFT_PROBE_DEBUG = "upgrade-check-debug";
inline constexpr std::string_view CONFIG_MIGRATE = "config_migrate";
inline constexpr std::string_view CONFIG_ANALYSE = "config_analyse";

using common::MAX_FILES_NUMS;
using common::MAX_FILES_SIZE;

inline constexpr std::string_view COLLECT = "collect";
inline constexpr std::string_view HARDWARE = "hardware";
inline constexpr std::string_view CONFIG = "config";
using common::RESERVED;

using common::DIR_MODE;
using common::FILE_MODE;

inline constexpr std::string_view UPLIFT_PROBE_GATHER = common::CollectTypeChoice::UPLIFT_PROBE_GATHER;
inline constexpr std::string_view COMPACT_COLLECT = common::CollectTypeChoice::COMPACT_COLLECT;
inline constexpr std::string_view DEVICE_GATHER = common::CollectTypeChoice::DEVICE_GATHER;
inline constexpr std::string_view CFGFILE_GATHER = common::CollectTypeChoice::CFGFILE_GATHER;

}  // namespace vx::probe::configs
