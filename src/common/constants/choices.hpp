// Closed sets of names shared across the system: snapshot phases, collection kinds, log types
// and upgrade schemes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::common {

// The phase to which a system snapshot belongs.
struct CollectStepChoice {
    static constexpr std::string_view PRIOR_UPLIFT = "prior_uplift";
    static constexpr std::string_view ROLLBACK = "rollback";
    static constexpr std::string_view UPGRADE = "upgrade";
    // The three phases in declaration order.
    static constexpr std::array<std::string_view, 3> values() { return {PRIOR_UPLIFT, ROLLBACK, UPGRADE}; }
};

// The kind of a collection, as the collection records it in its task folder.
struct CollectTypeChoice {
    static constexpr std::string_view UPLIFT_PROBE_GATHER = "upgrade-check-collect";
    static constexpr std::string_view COMPACT_COLLECT = "compact-collect";
    static constexpr std::string_view DEVICE_GATHER = "hardware-collect";
    static constexpr std::string_view CFGFILE_GATHER = "conf-collect";
    static constexpr std::array<std::string_view, 4> values() {
        return {UPLIFT_PROBE_GATHER, COMPACT_COLLECT, DEVICE_GATHER, CFGFILE_GATHER};
    }
};

// The log types: each names a logger, its configuration file (<value>.conf) and its default
// log file (<value>.log).
struct LogType {
    enum Member { CLIENT, UPLIFT_PROBE, UPGRADE, UPGRADE_PLUS };

    // The members in declaration order.
    static constexpr std::array<Member, 4> members() { return {CLIENT, UPLIFT_PROBE, UPGRADE, UPGRADE_PLUS}; }
    // "client", "upgrade-check", "upgrade", "upgrade-plus".
    static std::string_view value(Member member);
    // "CLIENT", "UPLIFT_PROBE", ...
    static std::string_view name(Member member);
    // The member whose value is exactly `value`.
    static std::optional<Member> from_value(std::string_view value);
    // A new list of every member's value, in declaration order.
    static std::vector<std::string> get_log_types();
};

// How the upgrade is carried out.
struct UpgradeSchemeType {
    static constexpr int DNF_UPGRADE = 1;
    static constexpr int RSYNC_UPGRADE = 2;
};

}  // namespace vx::common
