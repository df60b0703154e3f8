// Free space of the file systems holding /boot and "/": each check fails when unprivileged users
// have less than one mebibyte left there. In the package-manager scheme a passing check appends
// its figure to the host-facts file /opt/kiv/check_result:
//   [boot_space]            [root_space]
//   boot_avail_space=N      root_avail_space=N
//   (empty line)            (empty line)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

inline constexpr std::string_view COMMON_BOOT_PATH = "/boot";

// Whole mebibytes available to unprivileged users on the file system of `path`:
// base::fs::fs_usage(path).available(2^20), the fraction dropped. Throws base::fs::OsError when
// statvfs fails.
std::uint64_t available_mebibytes(const std::string& path);

struct BootSpaceCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "BootSpaceCheckActor";
    static inline const std::string name = "BootSpaceCheckActor";
    static inline const MarkedKey description{"BootSpaceCheckActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "11.1";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::optional("upgrade_scheme")};
    static constexpr auto writes = flow::NOTHING;

    // Reads "upgrade_scheme" only. Errors of statvfs and of the host-facts file pass on.
    static ReturnMessage run(Node& node);
};

struct RootSpaceCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "RootSpaceCheckActor";
    static inline const std::string name = "RootSpaceCheckActor";
    static inline const MarkedKey description{"RootSpaceCheckActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "11.4";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::optional("upgrade_scheme")};
    static constexpr auto writes = flow::NOTHING;

    static ReturnMessage run(Node& node);
};

}  // namespace vx::env_check
