// The class members every health check of the upgraded host declares: its name, its marked
// description "<Class>_description", its priority, the one tag "system_upgrade", the level, and
// that it reads and writes nothing of the node.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

#define VX_POST_UPGRADE_ACTOR(Class, Priority)                                                     \
    static constexpr std::string_view class_name = #Class;                                         \
    static inline const std::string name = #Class;                                                 \
    static inline const MarkedKey description{#Class "_description"};                              \
    static inline const std::string priority = Priority;                                           \
    static inline const std::vector<std::string> task_type{std::string(TaskType::SYSTEM_UPGRADE)}; \
    static inline const std::string level = "low";                                                 \
    static constexpr auto reads = flow::NOTHING;                                                   \
    static constexpr auto writes = flow::NOTHING
