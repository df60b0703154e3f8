// The running kernel must be newer than 3.2 (major.minor of `uname -r`), except on the old
// releases the rsync scheme upgrades (LOW_KERNEL_SYSTEM).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

// A strict version number: N.N or N.N.N, optionally followed by "a" or "b" and N (the rules of
// Python's distutils StrictVersion).
struct StrictVersion {
    std::tuple<long long, long long, long long> number;
    // ('a' or 'b', N), or none for a release.
    std::optional<std::pair<char, long long>> prerelease;

    // Throws std::invalid_argument "invalid version number '<text>'".
    static StrictVersion parse(std::string_view text);
    bool operator<(const StrictVersion& other) const;
};

struct KernelVersionCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "KernelVersionCheckActor";
    static inline const std::string name = "KernelVersionCheckActor";
    static inline const MarkedKey description{"KernelVersionCheckActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "10";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::optional("upgrade_scheme")};
    static constexpr auto writes = flow::NOTHING;

    static ReturnMessage run(Node& node);
    static bool allow_skip_check(const Node& node);
};

}  // namespace vx::env_check
