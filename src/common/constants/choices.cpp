/*
 * Turns log types into their texts and back. The two switches hold the texts, while lookup and
 * listing both walk members() and call value(), so a new member needs its cases here and its place
 * in members().
 */
#include "common/constants/choices.hpp"

namespace vx::common {

std::string_view LogType::value(Member member) {
    switch (member) {
        case CLIENT:
            return "client";
        case UPLIFT_PROBE:
            return "upgrade-check";
        case UPGRADE:
            return "upgrade";
        case UPGRADE_PLUS:
            return "upgrade-plus";
    }
    // Reached only for a number outside the enum; the empty view equals no member's text.
    return {};
}

std::string_view LogType::name(Member member) {
    switch (member) {
        case CLIENT:
            return "CLIENT";
        case UPLIFT_PROBE:
            return "UPLIFT_PROBE";
        case UPGRADE:
            return "UPGRADE";
        case UPGRADE_PLUS:
            return "UPGRADE_PLUS";
    }
    return {};
}

std::optional<LogType::Member> LogType::from_value(std::string_view v) {
    for (Member m : members())
        if (value(m) == v)
            return m;
    return std::nullopt;
}

std::vector<std::string> LogType::get_log_types() {
    std::vector<std::string> types;
    for (Member m : members())
        types.emplace_back(value(m));
    return types;
}

}  // namespace vx::common
