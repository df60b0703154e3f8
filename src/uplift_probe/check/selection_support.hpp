#pragma once

// Small helpers shared by the target selection and the removal decisions:
// reading a collected record's header values, file names of repository rows,
// and the printed forms of name lists and sets in log lines.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "uplift_probe/check/package_data.hpp"
#include "uplift_probe/database/model/primary_packages.hpp"

namespace vx::probe::check::selection {

// The text under `key` of the record's pkg_info; none when missing or not a text.
inline std::optional<std::string> pkg_info_text(const SoftwareCollectData& record, const std::string& key) {
    const base::json::Value& info = record.get("pkg_info");
    if (!info.is_object())
        return std::nullopt;
    const auto it = info.find(key);
    if (it == info.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The last path component of a row's location_href ("" without one).
inline std::string file_name_of(const database::PrimaryPackages& row) {
    const std::string href = row.location_href().value_or("");
    const std::size_t slash = href.rfind('/');
    return slash == std::string::npos ? href : href.substr(slash + 1);
}

// ['a', 'b'] as a log line prints a list.
inline std::string list_repr(const std::vector<std::string>& items) {
    return base::text::repr(items);
}

// {'a', 'b'} as a log line prints a set; set() when empty.
inline std::string set_repr(const std::set<std::string>& items) {
    if (items.empty())
        return "set()";
    std::string out = "{";
    bool first = true;
    for (const std::string& item : items) {
        if (!first)
            out += ", ";
        out += base::text::repr(item);
        first = false;
    }
    return out + "}";
}

// The texts of a JSON array (other elements skipped).
inline std::vector<std::string> texts_of(const base::json::Value& list) {
    std::vector<std::string> out;
    if (!list.is_array())
        return out;
    for (const auto& item : list) {
        if (item.is_string())
            out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace vx::probe::check::selection
