// The adapt actor of the graphical-boot scene: makes multi-user.target the default boot target
// with `systemctl set-default multi-user.target`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

struct StartupAdaptActor : BaseCheckActor {
    static constexpr std::string_view class_name = "StartupAdaptActor";
    static inline const std::string name = "StartupAdaptActor";
    static inline const std::string description = "将默认以图形化界面方式启动改为以命令行方式启动";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "2";
    static inline const std::string priority = "un_reboot_post_script";
    static inline const std::vector<std::string> task_type{"startup_adapt"};
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    // Fails when systemctl ends non-zero, cannot be started or runs out of time.
    static ReturnMessage run(Node& node);
};

}  // namespace vx::env_check
