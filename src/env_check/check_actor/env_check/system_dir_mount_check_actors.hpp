// Mount points of system folders: a host on which /lib, /lib64, /bin or /sbin (or a folder below
// them) is mounted, or on which /mnt or /media is a mount point itself, is refused.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

struct HighImportantDirMountCheckActor : BaseCheckActor {
    // Compared with the first component of each mount point.
    static constexpr std::array<std::string_view, 4> CHECK_DIR{"lib", "lib64", "bin", "sbin"};

    static constexpr std::string_view class_name = "HighImportantDirMountCheckActor";
    static inline const std::string name = "HighImportantDirMountCheckActor";
    static inline const MarkedKey description{"HighImportantDirMountCheckActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "10";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    // Lists the mount points with `df -h -P | awk '{print$6}'` (30 s); error output fails.
    static ReturnMessage run(Node& node);
    // (nothing offends, the offending entries in list order). Words without "/" are skipped.
    static std::pair<bool, std::vector<std::string>> check(const std::vector<std::string>& mount_list);
};

struct ImportantSpecialDirMountCheckActor : BaseCheckActor {
    static constexpr std::array<std::string_view, 2> CHECK_DIR{"/mnt", "/media"};

    static constexpr std::string_view class_name = "ImportantSpecialDirMountCheckActor";
    static inline const std::string name = "ImportantSpecialDirMountCheckActor";
    static inline const MarkedKey description{"ImportantSpecialDirMountCheckActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "10";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    // `mountpoint -q DIR` (30 s) for each folder; status 0 marks a mount point.
    static ReturnMessage run(Node& node);
};

}  // namespace vx::env_check
