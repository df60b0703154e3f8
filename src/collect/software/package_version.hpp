// Package versions as rpm prints them, [epoch:]version[-release]: cutting a text into segments,
// parsing it into its three parts and comparing two parsed versions under a relation symbol
// (">=", ">", "<=", "<", "="; any other symbol is never satisfied). Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "collect/collect_datastruct/rpm_provides.hpp"

namespace vx::collect {

using VersionSegments = std::vector<std::string>;
// "epoch", "version" and "release", each a segment list (empty: none, and for the epoch also 0).
using ParsedVersion = RpmProvides::Version;

// Segments of `version`: the text is cut at "_", ".", "+" and "-", each piece into maximal runs
// of digits (0 to 9) and of other characters; trailing segments "0" are dropped. No value gives
// the empty list.
VersionSegments split_version(std::optional<std::string_view> version);

// The epoch is the text before the first ":", the release the text after the first "-" of what
// follows it (further ":" or "-" pieces are dropped), the version the rest.
ParsedVersion parse_version(std::string_view spec_version);

// (is_equal, is_satisfying) of two segments: digit segments by integer value (any length),
// other segments by code point; a digit segment ranks above a text segment.
std::pair<bool, bool> compare_single_version(std::string_view target_version, std::string_view symbol,
                                             std::string_view src_version);

// Whether `target_version` `symbol` `src_version` holds, part by part (epoch, version, release),
// segment by segment; at the first difference the longer segment list ranks higher. Versions
// whose lists are all empty compare as unequal under every symbol.
bool compare_version(const ParsedVersion& target_version, std::string_view symbol, const ParsedVersion& src_version);

// {"epoch": [...], "version": [...], "release": [...]}
base::json::Value version_to_json(const ParsedVersion& version);

// A dependency text "name op version" (op one of <, <=, =, !=, >=, > with white space on both
// sides): the three parts, cut at the last such relation of the first line. No value when the
// text holds none.
struct Relation {
    std::string name;
    std::string symbol;
    std::string version;
};
std::optional<Relation> match_relation(std::string_view text);

}  // namespace vx::collect
