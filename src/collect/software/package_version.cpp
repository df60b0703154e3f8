/*
 * Cuts version texts into segments and orders them. parse_version() separates epoch, version and
 * release and passes each to split_version(); compare_version() then walks the three pairs of
 * lists, asking compare_single_version() about each pair of segments and falling back to the list
 * lengths. match_relation() works on its own and splits a dependency text into name, symbol and
 * version, of which the version can go to parse_version().
 */
#include "collect/software/package_version.hpp"

#include <array>

#include "base/text.hpp"

namespace vx::collect {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_digit_segment(std::string_view segment) {
    // An empty segment is not a number, so it is compared as text.
    if (segment.empty())
        return false;
    for (char c : segment) {
        if (!is_digit(c))
            return false;
    }
    return true;
}

// -1, 0, 1 for two runs of decimal digits of any length, by value.
int compare_digits(std::string_view a, std::string_view b) {
    // Without leading zeros the longer run is the larger number, and runs of one length order as
    // text. "010" against "9" becomes "10" against "9" and gives 1. No conversion to an integer
    // takes place, so long runs cannot overflow.
    while (!a.empty() && a.front() == '0')
        a.remove_prefix(1);
    while (!b.empty() && b.front() == '0')
        b.remove_prefix(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The five relations of target to source for an order of -1, 0 or 1.
std::pair<bool, bool> relation_of(int order, std::string_view symbol) {
    const bool equal = order == 0;
    bool satisfied = false;
    if (symbol == ">=") {
        satisfied = order >= 0;
    } else if (symbol == ">") {
        satisfied = order > 0;
    } else if (symbol == "<=") {
        satisfied = order <= 0;
    } else if (symbol == "<") {
        satisfied = order < 0;
    } else if (symbol == "=") {
        satisfied = equal;
    }
    return {equal, satisfied};
}

bool length_relation(std::size_t target, std::size_t source, std::string_view symbol) {
    if (symbol == ">=")
        return target >= source;
    if (symbol == ">")
        return target > source;
    if (symbol == "<=")
        return target <= source;
    if (symbol == "<")
        return target < source;
    // The lengths differ whenever this is called, so "=" cannot hold.
    return false;
}

struct CodePointAt {
    std::size_t offset;
    std::size_t length;
    char32_t value;
};

std::vector<CodePointAt> code_points(std::string_view text) {
    std::vector<CodePointAt> out;
    // Each entry keeps its byte offset, so that match_relation() can search by character and still
    // cut the original bytes.
    for (std::size_t i = 0; i < text.size();) {
        const base::text::CodePoint cp = base::text::next_code_point(text, i);
        out.push_back({i, cp.length, cp.value});
        i += cp.length;
    }
    return out;
}

}  // namespace

VersionSegments split_version(std::optional<std::string_view> version) {
    VersionSegments segments;
    if (!version)
        return segments;
    const std::string_view text = *version;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '_' || c == '.' || c == '+' || c == '-') {
            ++i;
            continue;
        }
        // A change between digits and other characters also ends a segment, without a separator:
        // "2.0rc1" gives 2, 0, rc and 1.
        const bool digits = is_digit(c);
        std::size_t j = i;
        while (j < text.size()) {
            const char d = text[j];
            if (d == '_' || d == '.' || d == '+' || d == '-' || is_digit(d) != digits)
                break;
            ++j;
        }
        segments.emplace_back(text.substr(i, j - i));
        i = j;
    }
    // Dropping zeros at the end makes 1.0 equal to 1, and an epoch of 0 equal to none. Zeros
    // before another segment stay, as in 1.0.2.
    while (!segments.empty() && segments.back() == "0")
        segments.pop_back();
    return segments;
}

ParsedVersion parse_version(std::string_view spec_version) {
    ParsedVersion parsed;
    std::string_view rest = spec_version;
    // "1:2.3-4.el8" gives epoch 1, version 2, 3 and release 4, el, 8. The epoch is cut off first,
    // so that a "-" is looked for only in what follows the colon.
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        parsed.epoch = split_version(rest.substr(0, colon));
        rest = rest.substr(colon + 1);
        if (const auto next = rest.find(':'); next != std::string_view::npos)
            rest = rest.substr(0, next);
    }
    std::string_view version = rest;
    if (const auto minus = rest.find('-'); minus != std::string_view::npos) {
        version = rest.substr(0, minus);
        std::string_view release = rest.substr(minus + 1);
        if (const auto next = release.find('-'); next != std::string_view::npos)
            release = release.substr(0, next);
        parsed.release = split_version(release);
    }
    parsed.version = split_version(version);
    return parsed;
}

std::pair<bool, bool> compare_single_version(std::string_view target_version, std::string_view symbol,
                                             std::string_view src_version) {
    const bool target_digits = is_digit_segment(target_version);
    const bool src_digits = is_digit_segment(src_version);
    int order = 0;
    if (target_digits && src_digits) {
        order = compare_digits(target_version, src_version);
    } else if (target_digits) {
        order = 1;
    } else if (src_digits) {
        order = -1;
    } else {
        // compare orders the bytes as unsigned values, which for UTF-8 is also the order of the
        // code points.
        const int c = target_version.compare(src_version);
        order = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return relation_of(order, symbol);
}

bool compare_version(const ParsedVersion& target_version, std::string_view symbol, const ParsedVersion& src_version) {
    bool is_satisfying = false;
    const std::array<std::pair<const VersionSegments*, const VersionSegments*>, 3> parts{{
        {&target_version.epoch, &src_version.epoch},
        {&target_version.version, &src_version.version},
        {&target_version.release, &src_version.release},
    }};
    for (const auto& [target, source] : parts) {
        const std::size_t common = std::min(target->size(), source->size());
        for (std::size_t i = 0; i < common; ++i) {
            const auto [is_equal, satisfied] = compare_single_version((*target)[i], symbol, (*source)[i]);
            // The answer of the last equal pair is what remains if nothing differs: with 1.2 on
            // both sides ">=" leaves true and ">" leaves false.
            is_satisfying = satisfied;
            if (!is_equal)
                return is_satisfying;
        }
        // The shared segments are equal here. 1.2 against 1.2.3 has 2 segments against 3, so "<"
        // holds and ">=" does not. A part decided by its length ends the comparison, and later
        // parts are not looked at.
        if (target->size() != source->size())
            return length_relation(target->size(), source->size(), symbol);
    }
    return is_satisfying;
}

base::json::Value version_to_json(const ParsedVersion& version) {
    base::json::Value out = base::json::Value::object();
    out["epoch"] = version.epoch;
    out["version"] = version.version;
    out["release"] = version.release;
    return out;
}

std::optional<Relation> match_relation(std::string_view text) {
    static constexpr std::array<std::u32string_view, 6> kSymbols{U"<", U"<=", U"=", U"!=", U">=", U">"};
    const std::vector<CodePointAt> cps = code_points(text);
    const std::size_t n = cps.size();
    std::size_t first_line_end = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (cps[i].value == U'\n') {
            first_line_end = i;
            break;
        }
    }
    // An index at or past the end maps to the end of the text, so the cuts below need no special
    // case there.
    auto byte_at = [&](std::size_t index) { return index < n ? cps[index].offset : text.size(); };
    // The name (group 1) takes as much of the first line as it can: try its longest ends first.
    for (std::size_t end = first_line_end + 1; end-- > 0;) {
        if (end >= n || !base::text::is_space(cps[end].value))
            continue;
        for (const std::u32string_view symbol : kSymbols) {
            const std::size_t start = end + 1;
            // A further character has to follow the symbol, since white space is required there.
            if (start + symbol.size() >= n)
                continue;
            bool spelled = true;
            // The order of the symbols does not matter: for "a >= 1" the entry ">" fails, as "="
            // and not white space follows it.
            for (std::size_t k = 0; k < symbol.size() && spelled; ++k)
                spelled = cps[start + k].value == symbol[k];
            if (!spelled || !base::text::is_space(cps[start + symbol.size()].value))
                continue;
            const std::size_t version_start = start + symbol.size() + 1;
            std::size_t version_end = version_start;
            while (version_end < n && cps[version_end].value != U'\n')
                ++version_end;
            // For "foo >= 1.2" the space at index 3 is the split: the symbol lies at 4 and 5, and
            // the version runs from 7 to the end.
            Relation relation;
            relation.name = std::string(text.substr(0, byte_at(end)));
            relation.symbol = std::string(text.substr(byte_at(start), byte_at(start + symbol.size()) - byte_at(start)));
            relation.version =
                std::string(text.substr(byte_at(version_start), byte_at(version_end) - byte_at(version_start)));
            return relation;
        }
    }
    return std::nullopt;
}

}  // namespace vx::collect
