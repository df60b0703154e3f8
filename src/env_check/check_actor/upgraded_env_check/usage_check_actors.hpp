// Health checks of the upgraded host against fixed limits: processor busy share over ten seconds
// (90 %), TCP socket memory against net.ipv4.tcp_mem's maximum (0.9), physical memory not
// available (90 %), inode use of any file system (80 %) and allocated file handles (85 %).
// Each returns marked message keys only; `message` stays empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"
#include "env_check/check_actor/upgraded_env_check/post_upgrade_actor.hpp"

namespace vx::env_check {

struct CpuUsageCheckActor : BaseCheckActor {
    static constexpr int CPU_TIME_SLICE_BEGIN = 1;
    static constexpr int CPU_TIME_SLICE_END = 9;
    static constexpr int CPU_IDLE_TIME_INDEX = 3;
    static constexpr int CPU_USAGE_LIMIT = 90;
    VX_POST_UPGRADE_ACTOR(CpuUsageCheckActor, "mandatory");

    // Seconds between the two samples (tests shorten it).
    static double& sample_pause();

    static ReturnMessage run(Node& node);
    // The busy share in percent between two outputs of `grep -w cpu /proc/stat`. Throws
    // std::invalid_argument for fewer than four counters, a counter that is no whole number, or
    // equal totals.
    static double usage(const std::string& first, const std::string& second);
};

struct TcpCacheInsufficientCheckActor : BaseCheckActor {
    VX_POST_UPGRADE_ACTOR(TcpCacheInsufficientCheckActor, "unnecessary");

    static ReturnMessage run(Node& node);
    // In-use pages over the maximum of tcp_mem, from the outputs of `sysctl net.ipv4.tcp_mem`
    // and `cat /proc/net/sockstat`. Throws std::invalid_argument for unreadable output or a zero
    // maximum.
    static double usage(const std::string& tcp_mem, const std::string& sockstat);
};

struct PhysicalMemUsageCheckActor : BaseCheckActor {
    static constexpr int PHYSICAL_MEM_USAGE_LIMIT = 90;
    static constexpr int TOTAL_MEM_INDEX = 1;
    static constexpr int AVAILABLE_MEM_INDEX = 6;
    VX_POST_UPGRADE_ACTOR(PhysicalMemUsageCheckActor, "mandatory");

    // Output without a "Mem" line of seven whole-number fields throws std::invalid_argument.
    static ReturnMessage run(Node& node);
};

struct InodeUsageCheckActor : BaseCheckActor {
    static constexpr int USAGE_INDEX = 4;
    static constexpr int INODE_USAGE_LIMIT = 80;
    VX_POST_UPGRADE_ACTOR(InodeUsageCheckActor, "mandatory");

    // A line of `df -iP` with fewer than five fields, or a use that is no whole number, throws.
    static ReturnMessage run(Node& node);
    // (failed_reason, result) after judging one file system's use field ("-" is skipped).
    static std::pair<std::string, bool> parse_data(const std::string& failed_reason, bool result,
                                                   const std::string& usage_percent);
};

struct FileHandleUsageCheckActor : BaseCheckActor {
    static constexpr int FILE_HANDLE_USAGE_LIMIT = 85;
    static constexpr int USED_FILE_HANDLE_INDEX = 0;
    static constexpr int MAX_HANDLE_INDEX = 2;
    VX_POST_UPGRADE_ACTOR(FileHandleUsageCheckActor, "unnecessary");

    static ReturnMessage run(Node& node);
    // The percentage of /proc/sys/fs/file-nr's text (0 for a zero maximum). Throws
    // std::invalid_argument for fewer than three fields or one that is not a number.
    static double usage(const std::string& file_nr);
};

}  // namespace vx::env_check
