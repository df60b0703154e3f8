// Fixed folders and files of the installed system, shared by several subsystems. Every value is
// an absolute path without a trailing "/"; composed ones are their parent, "/", and one name.
#pragma once

#include <filesystem>
#include <string_view>

namespace vx::common {

inline constexpr std::string_view SOURCES_DIR = "/usr/lib/Velantrimox-upgrade";
inline constexpr std::string_view VERSION_FILE = "/usr/lib/Velantrimox-upgrade/VERSION";

inline constexpr std::string_view VL_CLIENT_WORK_DIR = "/opt/Velantrimox-client";
inline constexpr std::string_view VL_CLIENT_OUTPUT_DIR = "/opt/Velantrimox-client/output";
inline constexpr std::string_view CONFIG_COLLECT_DIR = "/opt/Velantrimox-client/output/config-collect";
inline constexpr std::string_view DEFAULT_CONFIG_POLICY =
    "/opt/Velantrimox-client/output/config-collect/config_result.json";
inline constexpr std::string_view BRIDGE_INTERFACE_MAPPING =
    "/opt/Velantrimox-client/output/config-collect/bridge_interface_mapping.json";

inline constexpr std::string_view VL_UPGRADE_WORK_DIR = "/opt/Velantrimox-upgrade";
inline constexpr std::string_view VL_UPGRADE_OUTPUT_DIR = "/opt/Velantrimox-upgrade/output";
inline constexpr std::string_view UPLIFT_PROBE_DIR = "/opt/Velantrimox-upgrade/output/upgrade-check";
inline constexpr std::string_view UPLIFT_PROBE_DEBUG_DIR = "/opt/Velantrimox-upgrade/output/upgrade-check-debug";
inline constexpr std::string_view UPGRADE_COLLECT_DIR = "/opt/Velantrimox-upgrade/output/collect";

inline constexpr std::string_view VL_CONFIG_DIR = "/etc/Velantrimox";
inline constexpr std::string_view DATABASE_DIR = "/etc/Velantrimox/database_2.0.0.630";
inline constexpr std::string_view VL_CONFIG_CONFIG_DIR = "/etc/Velantrimox/config";
inline constexpr std::string_view LOG_CONFIG_DIR = "/etc/Velantrimox/config/log";

inline constexpr std::string_view VL_UPGRADE_LOG_DIR = "/var/log/Velantrimox-upgrade";

// The bin folder of the runtime prefix the system installs under /usr/local: the solver-file
// tools and the two solver programs.
inline constexpr std::string_view LIBSOLV_TOLLS_PATH = "/usr/local/Velantrimox-runtime/bin";
inline constexpr std::string_view REPO2SOLV = "/usr/local/Velantrimox-runtime/bin/repo2solv";
inline constexpr std::string_view RPMDB2SOLV = "/usr/local/Velantrimox-runtime/bin/rpmdb2solv";
inline constexpr std::string_view DEPSAT_UPLIFT_PROBE = "/usr/local/Velantrimox-runtime/bin/depsat_uplift_probe";
inline constexpr std::string_view DEPSAT_DOC_CLASH = "/usr/local/Velantrimox-runtime/bin/depsat_doc_clash";

// A file shared with the standalone upgrade command, not a folder.
inline constexpr std::string_view COMMON_CHECK_RESULT_PATH = "/opt/kiv/check_result";

// A fixed absolute path placed under another root: rooted("/tmp/t", "/etc/x") is "/tmp/t/etc/x";
// an empty root gives the path itself. Lets tests and sandboxes move the fixed paths.
std::filesystem::path rooted(const std::filesystem::path& root, std::string_view absolute_path);

}  // namespace vx::common
