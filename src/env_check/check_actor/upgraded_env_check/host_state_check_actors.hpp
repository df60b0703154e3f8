// Health checks of the upgraded host's state: the owner and mode of /dev/null, SSH logins locked
// by pam_faillock within the last ten minutes, and IPv4 addresses another machine answers for.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"
#include "env_check/check_actor/upgraded_env_check/post_upgrade_actor.hpp"

namespace vx::env_check {

struct DevNullCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "DevNullCheckActor";
    static inline const std::string name = "DevNullCheckActor";
    static inline const MarkedKey description{"DevNullCheckActor_description"};
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::SYSTEM_UPGRADE)};
    static inline const std::string level = "high";
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    // Owner 0:0 and permission bits rw-rw-rw- (links followed); a missing /dev/null throws.
    static ReturnMessage run(Node& node);
};

struct LoginLockedCheckActor : BaseCheckActor {
    static constexpr std::string_view SECURE_LOG = "/var/log/secure";
    static constexpr std::string_view LOCK_PATTERN = R"(pam_faillock\(sshd:auth\):[a-zA-Z_ ]+locked)";
    static constexpr long long LOCK_WINDOW = 600;
    VX_POST_UPGRADE_ACTOR(LoginLockedCheckActor, "unnecessary");

    // The clock (tests set it).
    static std::function<std::time_t()>& now();

    // Fails when a lock line of sshd lies less than 600 s before now (or after it).
    static ReturnMessage run(Node& node);
    // The time of a log line's stamp: a syslog stamp "Mon DD HH:MM:SS" in local time of the year
    // that puts it at or before `now` (this year, or the last one for a stamp that would lie in
    // the future), or an ISO 8601 stamp "YYYY-MM-DDTHH:MM:SS[.frac][Z|+hh:mm]" (local time when
    // it has no offset). Throws std::invalid_argument for a line that begins with neither.
    static std::time_t lock_time(const std::string& line, std::time_t now);
};

struct Ipv4AddressConflictCheckActor : BaseCheckActor {
    VX_POST_UPGRADE_ACTOR(Ipv4AddressConflictCheckActor, "unnecessary");

    // Probes every IPv4 address of `ip -o -4 addr` but loopback's with
    // `arping -f -D -c 3 -w 3 -I DEVICE ADDRESS` (50 s); one answered or failed probe fails.
    static ReturnMessage run(Node& node);
    // (device, address) of each IPv4 line of `ip -o -4 addr`, the device "lo" left out.
    static std::vector<std::pair<std::string, std::string>> addresses(const std::string& listing);
};

}  // namespace vx::env_check
