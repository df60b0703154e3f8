// The pending kernel command line: comma-separated kernel arguments kept under "cmdline_config"
// in the node, in the shared message cache and in result messages, which the command-line adapt
// actor later writes into the boot-loader defaults. The crash-kernel actor makes sure it asks for
// "crashkernel=512M" and leaves the line in the cache; the NIC-naming actor reads it back and
// returns it with the interface-naming arguments.
//
// Arguments are compared one by one, never as substrings of the whole line, and empty arguments
// are dropped when a line is joined (no leading, trailing or doubled comma).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

inline constexpr std::string_view DEFAULT_CRASHKERNEL = "crashkernel=512M";
inline constexpr std::string_view CMDLINE_CONFIG = "cmdline_config";

// The non-empty arguments of a line.
std::vector<std::string> cmdline_arguments(std::string_view line);
// The non-empty arguments of `line`, then those of `addition`, joined by ",".
std::string cmdline_append(std::string_view line, std::string_view addition);

struct SetCrashKernelValue : BaseCheckActor {
    static constexpr std::string_view class_name = "SetCrashKernelValue";
    static inline const std::string name = "SetCrashKernelValue";
    static inline const MarkedKey description{"SetCrashKernelValue_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "99";
    static inline const std::string priority = "unnecessary";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::optional("cmdline_config")};
    static constexpr std::array writes{flow::cache("cmdline_config")};

    // The node's line without blanks:
    //   empty                             -> {"cmdline_config": "crashkernel=512M"}, cached
    //   an argument "crashkernel=512M"    -> passed, nothing returned or cached
    //   another "crashkernel=" argument   -> failed, the line left alone
    //   otherwise                         -> the line + ",crashkernel=512M", returned and cached
    // A "cmdline_config" that is not a text throws std::invalid_argument.
    static ReturnMessage run(Node& node);
};

struct SetNetcardValueConf : BaseCheckActor {
    static constexpr std::string_view class_name = "SetNetcardValueConf";
    static inline const std::string name = "SetNetcardValueConf";
    static inline const MarkedKey description{"SetNetcardValueConf_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "100";
    static inline const std::string priority = "unnecessary";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::cache_then_node("cmdline_config")};
    static constexpr auto writes = flow::NOTHING;

    // The pending line (cache first, then the node): when one of its arguments names
    // net.ifnames or biosdevname, nothing is added; otherwise the naming arguments chosen from
    // `ls /sys/class/net` (30 s) are appended and returned (not cached).
    static ReturnMessage run(Node& node);
    // The first interface name that matches a rule decides: "et*" -> net.ifnames=0,biosdevname=0;
    // "em*" or p<N>p<N> -> net.ifnames=0,biosdevname=1; "en*", "wl*", "ww*" ->
    // net.ifnames=1,biosdevname=0; none -> "".
    static std::string get_net_cmdline(const std::vector<std::string>& net_conf);
};

}  // namespace vx::env_check
