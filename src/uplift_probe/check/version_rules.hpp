#pragma once

// rpm-like version texts as the software check compares them: a version map
// holds the segments of the epoch, the version and the release; requirement
// texts split into name, operator and version map; two maps compare under an
// operator segment by segment (digits as numbers, digits above letters, text
// by character code, a longer list above its own beginning).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace vx::probe::check {

using Segments = std::vector<std::string>;

struct VersionMap {
    Segments epoch;
    Segments version;
    Segments release;

    // {"epoch": [...], "version": [...], "release": [...]}
    base::json::Value to_json() const;
    // RecordShapeError unless the object has the three lists of texts.
    static VersionMap from_json(const base::json::Value& value);
    bool empty() const noexcept { return epoch.empty() && version.empty() && release.empty(); }
    bool operator==(const VersionMap&) const = default;
};

struct ParsedRequire {
    std::string name;
    std::string symbol;  // "", "<", "<=", "=", "!=", ">=", ">"
    VersionMap version;
};

namespace version {

// Cut at "_", ".", "+", "-", each piece into runs of digits and of other
// characters; trailing "0" segments are dropped. No value gives no segments.
Segments split_version(std::optional<std::string_view> text);
// [epoch:]version[-release]; pieces beyond the second are dropped.
VersionMap parse_version(std::string_view text);
// Splits at the last blank-operator-blank place; otherwise the whole text with
// an empty operator and an empty map.
ParsedRequire parse_require(std::string_view require);
// (is_equal, is_satisfying) of two segments under `symbol`.
std::pair<bool, bool> compare_single_version(std::string_view target, std::string_view symbol, std::string_view src);
// Whether `target symbol src` holds, part by part (epoch, version, release);
// false when no segment could be compared at all.
bool compare_version(const VersionMap& target, std::string_view symbol, const VersionMap& src);

// The part after the last "/" (the whole text without one).
std::string base_name(std::string_view name);
// The same, as a view into `name`.
inline std::string_view base_name_view(std::string_view name) {
    const auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace version

}  // namespace vx::probe::check
