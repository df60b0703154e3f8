// Host settings saved under /opt/pev for the boot-time upgrade scripts: the file capabilities
// under /usr (file_cap_result, as `getcap -r /usr` lists them) and root's PATH (root_path_result).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

inline constexpr std::string_view PEV_DIR = "/opt/pev";
inline constexpr std::string_view RPM_NAME = "rpm_name";
inline constexpr std::string_view INSTALL_TYPE = "install_type";

struct SaveFileCapsCheckActor : BaseCheckActor {
    // A listing of a full /usr takes far longer than a few seconds on a slow disk.
    static constexpr double kListingTimeout = 1800;

    static constexpr std::string_view class_name = "SaveFileCapsCheckActor";
    static inline const std::string name = "SaveFileCapsCheckActor";
    static inline const MarkedKey description{"SaveFileCapsCheckActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "10";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    // Installs the capability tools when missing, then replaces /opt/pev/file_cap_result with
    // the listing (lines beginning "Failed" left out). The file is replaced only by a complete
    // listing: a failed one leaves the last good capture in place.
    static ReturnMessage run(Node& node);
    // (true, {}) when installed already; (status == 0, install command) otherwise. The installer
    // is the distribution's (yum, or zypper on sles) when the host has it, else the first of
    // dnf, yum, zypper that it has.
    static std::pair<bool, std::vector<std::string>> _install_libcap();
};

struct SaveRootPathCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "SaveRootPathCheckActor";
    static inline const std::string name = "SaveRootPathCheckActor";
    static inline const MarkedKey description{"SaveRootPathCheckActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "10";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    // Writes PATH + "\n" to /opt/pev/root_path_result (replaced as a whole). An empty folder in
    // its place is removed first; a folder with entries throws.
    static ReturnMessage run(Node& node);
};

// Whether a program of that name can be run from PATH.
bool program_on_path(const std::string& name);

}  // namespace vx::env_check
