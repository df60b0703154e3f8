// The client's constants: folders, modes, collect-type names, unpacking limits and the file
// names of the configuration migration. Fixed for the life of the process.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "common/constants/choices.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"

namespace vx::collect {

inline constexpr std::string_view OS_SHORT_NAME = "Tessarion";
inline constexpr std::string_view VERSION = "Velantrimox-client";
inline constexpr std::string_view SOFTWARE_NAME = VERSION;

inline constexpr std::string_view VL_LOG_DIR = "/var/log/Velantrimox-client";
// Root folder of everything the client writes; collections go to OUTPUT_DIR/collect.
inline constexpr std::string_view OUTPUT_DIR = common::VL_CLIENT_OUTPUT_DIR;
inline constexpr int VL_LOG_LEVEL = 20;  // INFO
using common::DIR_MODE;                  // 0o750
using common::FILE_MODE;                 // 0o640
inline constexpr std::int64_t OUTPUT_DIR_FREE_SPACE_LIMIT = 104857600;

// Collect types.
inline constexpr std::string_view UPLIFT_PROBE_GATHER = common::CollectTypeChoice::UPLIFT_PROBE_GATHER;
inline constexpr std::string_view COMPACT_COLLECT = common::CollectTypeChoice::COMPACT_COLLECT;
inline constexpr std::string_view DEVICE_GATHER = common::CollectTypeChoice::DEVICE_GATHER;
inline constexpr std::string_view CFGFILE_GATHER = common::CollectTypeChoice::CFGFILE_GATHER;

// Limits of archive unpacking: members, and total of their recorded sizes in bytes.
using common::MAX_FILES_NUMS;
using common::MAX_FILES_SIZE;

inline constexpr std::string_view MIGRATE_RESULTS_PATH =
    "/opt/Velantrimox-client/output/cfgfile_transfer/migrate_result.json";
inline constexpr std::string_view CONFIG_COLLECT = "config-collect";
inline constexpr std::string_view DEFAULT_CONFIG_RESULT = common::DEFAULT_CONFIG_POLICY;
inline constexpr std::string_view OS_BACKUP = "/.osbak";
inline constexpr std::string_view TARGET_OS_DIR = "/root/target_os";
inline constexpr std::string_view RPM_SERVICE_MIGRATE = "rpm_service";
inline constexpr std::string_view KERNEL_CONFIG_MIGRATE = "kernel_config";
inline constexpr std::string_view TRANSFER_SH = "_transfer.sh";
inline constexpr std::string_view RELOAD_SH = "_reload.sh";
inline constexpr std::string_view SYSCTL_A_JSON = "sysctl_a.json";
inline constexpr std::string_view ETC_SYSCTL_CONF = "/etc/sysctl.conf";
inline constexpr std::string_view SYSCTL_CONF = "sysctl.conf";
inline constexpr std::string_view CFGFILE_TRANSFER = "cfgfile_transfer";
inline constexpr std::string_view PROC_SYS = "/proc/sys";
inline constexpr std::string_view CURRENT_SOLV = "current.solv";
inline constexpr std::string_view BACKUP_DIR = "/opt/Velantrimox-client/output/backup";
// Services that the configuration migration reports for a restart by hand: none.
inline constexpr std::span<const std::string_view> MANUAL_RESTART_SERVICES{};

}  // namespace vx::collect
