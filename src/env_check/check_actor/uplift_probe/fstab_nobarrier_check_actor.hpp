// The after-system check of /etc/fstab entries that carry the mount option nobarrier: it names
// their mount points and asks for the nobarrier adapt actor (priority "unnecessary").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

struct FstabNobarrierCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "FstabNobarrierCheckActor";
    static inline const std::string name = "FstabNobarrierCheckActor";
    static constexpr MarkedKey description{"FstabNobarrierCheckActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "10";
    static inline const std::string priority = "unnecessary";
    static inline const std::vector<std::string> task_type{std::string(TaskType::AFTER_SYSTEM_CHECK)};
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    // The table the check reads with cat (tests point it elsewhere).
    static inline std::string FSTAB_PATH = "/etc/fstab";

    // A table that cat could not read (error output, a failed start, a non-zero status or the
    // time-out) fails with the reading texts.
    static ReturnMessage run(Node& node);
};

}  // namespace vx::env_check
