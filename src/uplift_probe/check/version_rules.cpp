/*
 * Turns version and requirement texts into lists of segments, compares them, and moves them to and
 * from JSON. A requirement goes through parse_require, which hands the text after the operator to
 * parse_version, and that calls split_version for the epoch, version and release. compare_version
 * walks two such maps part by part and leaves each pair of segments to compare_single_version,
 * which reduces it to a sign for apply to test against the operator. No state is kept between
 * calls.
 */
#include "uplift_probe/check/version_rules.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "uplift_probe/datastruct/field_record.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

// The value has to be an array before get_ref hands out its storage, so an empty segment list
// gives [] and not null.
json::Value segments_json(const Segments& segments) {
    json::Value out = json::Value::array();
    auto& items = out.get_ref<json::Value::array_t&>();
    items.reserve(segments.size());
    for (const std::string& segment : segments)
        items.emplace_back(segment);
    return out;
}

}  // namespace

json::Value VersionMap::to_json() const {
    // Built in place: a target record holds one of these per provide and require
    // (a kernel's provides: tens of thousands).
    json::Value out = json::Value::object();
    auto& members = out.get_ref<json::Value::object_t&>();
    members.reserve(3);
    // The three keys differ, so appending straight to the member storage cannot leave a key in
    // twice.
    members.emplace_back("epoch", segments_json(epoch));
    members.emplace_back("version", segments_json(version));
    members.emplace_back("release", segments_json(release));
    return out;
}

// Strict on shape, but the segments are taken as written, with no new cutting and no dropping of
// trailing "0" entries. Empty lists are accepted and further keys are ignored. The parts are read
// inside braces, hence from left to right, and the first bad one decides which error is thrown.
VersionMap VersionMap::from_json(const json::Value& value) {
    auto part = [&value](const char* key) {
        if (!value.is_object())
            throw RecordShapeError("a version map must be an object, not " + std::string(value.type_name()));
        const auto it = value.find(key);
        if (it == value.end())
            throw MissingFieldError("version map", key);
        if (!it->is_array())
            throw RecordShapeError(fmt::format("version map part {} must be a list", key));
        Segments segments;
        for (const auto& segment : *it) {
            if (!segment.is_string())
                throw RecordShapeError(fmt::format("version map part {} must hold texts", key));
            segments.push_back(segment.get<std::string>());
        }
        return segments;
    };
    return VersionMap{part("epoch"), part("version"), part("release")};
}

namespace version {

namespace {

// A plain range test does not depend on the locale and is well defined for negative char values,
// which std::isdigit is not.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Empty text is no number; compare_numbers would otherwise take it for zero.
bool all_digits(std::string_view s) {
    if (s.empty())
        return false;
    for (const char c : s) {
        if (!is_digit(c))
            return false;
    }
    return true;
}

// -1, 0, 1 for numbers of any length written in decimal.
int compare_numbers(std::string_view a, std::string_view b) {
    // Without leading zeros the longer text is the larger number: "010" against "9" becomes "10"
    // against "9", two digits against one, so 1. Zeros alone trim to empty text, which makes "0"
    // and "000" equal. Nothing is converted to an integer, so no length can overflow.
    const auto trim = [](std::string_view s) {
        const auto first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : s.substr(first);
    };
    a = trim(a);
    b = trim(b);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// `relation` is the sign of the target against the source: 0 satisfies "=", ">=" and "<=", while
// -1 satisfies "<" and "<=". The empty symbol of a bare name gives false.
bool apply(std::string_view symbol, int relation) {
    if (symbol == "=")
        return relation == 0;
    if (symbol == ">=")
        return relation >= 0;
    if (symbol == ">")
        return relation > 0;
    if (symbol == "<=")
        return relation <= 0;
    if (symbol == "<")
        return relation < 0;
    return false;
}

// One code point of UTF-8 text at `pos`: its value and length (a bad byte is
// taken as one character of its own).
std::pair<char32_t, std::size_t> code_point(std::string_view s, std::size_t pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text counts as a single byte, which keeps the loop
    // below inside the text.
    if (pos + length > s.size())
        length = 1;
    if (length == 1)
        return {c, 1};
    // The mask keeps the value bits of the first byte: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. C2 A0 gives 0x02, then (0x02 << 6) | 0x20 = 0xA0, the no-break space.
    char32_t value = c & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(s[pos + i]);
        if ((next & 0xC0) != 0x80)
            return {c, 1};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

}  // namespace

// "1.10rc2.0" gives 1, 10, rc, 2. "1.0" and "1" both give the one segment 1 and so compare as
// equal, "0" gives none, and the inner zero of "1.0.3" stays.
Segments split_version(std::optional<std::string_view> text) {
    Segments segments;
    if (!text)
        return segments;
    std::string current;
    bool current_digits = false;
    auto flush = [&]() {
        if (!current.empty())
            segments.push_back(std::move(current));
        // A moved-from string has unspecified content, so it is emptied before the next run is
        // gathered.
        current.clear();
    };
    for (const char c : *text) {
        if (c == '_' || c == '.' || c == '+' || c == '-') {
            flush();
            continue;
        }
        const bool digit = is_digit(c);
        if (!current.empty() && digit != current_digits)
            flush();
        current_digits = digit;
        current.push_back(c);
    }
    flush();
    while (!segments.empty() && segments.back() == "0")
        segments.pop_back();
    return segments;
}

// "1:2.0-3" gives epoch 1, version 2 and release 3. The epoch is cut off first, so the hyphen is
// looked for in the rest alone; at(1) is in range because the separator was just found.
VersionMap parse_version(std::string_view text) {
    VersionMap map;
    std::string rest(text);
    if (text.find(':') != std::string_view::npos) {
        const auto pieces = base::text::split(text, ":");
        map.epoch = split_version(pieces.at(0));
        rest = pieces.at(1);
    }
    std::string version_text = rest;
    if (rest.find('-') != std::string::npos) {
        const auto pieces = base::text::split(rest, "-");
        version_text = pieces.at(0);
        map.release = split_version(pieces.at(1));
    }
    map.version = split_version(version_text);
    return map;
}

ParsedRequire parse_require(std::string_view require) {
    // (.*)\s(<|<=|=|!=|>=|>)\s(.*) from the start, the first group greedy: the
    // last place where a blank, an operator and a blank follow each other. The
    // groups do not run over a line feed.
    static constexpr std::string_view kOperators[] = {"<", "<=", "=", "!=", ">=", ">"};
    struct Char {
        std::size_t pos;
        std::size_t len;
        bool space;
    };
    std::vector<Char> chars;
    for (std::size_t pos = 0; pos < require.size();) {
        const auto [value, length] = code_point(require, pos);
        chars.push_back({pos, length, base::text::is_space(value)});
        pos += length;
    }
    // The blank before the operator may be a line feed, the first group may not hold one.
    std::size_t last = chars.size();
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (require[chars[i].pos] == '\n') {
            last = i + 1;
            break;
        }
    }
    // Testing before the decrement reaches index 0 without wrapping the unsigned counter. In "foo
    // >= 1.2-3" the blank at 6 fails, as "1" starts no operator, and the blank at 3 matches with
    // name "foo" and symbol ">=".
    for (std::size_t i = last; i-- > 0;) {
        if (!chars[i].space)
            continue;
        const std::size_t op_start = chars[i].pos + chars[i].len;
        // The order of the operators does not matter: "<" also matches the start of "<=", but the
        // "=" after it is no blank and the search goes on.
        for (const auto op : kOperators) {
            if (require.substr(op_start, op.size()) != op)
                continue;
            const std::size_t after = op_start + op.size();
            if (after >= require.size())
                continue;
            const auto [value, length] = code_point(require, after);
            if (!base::text::is_space(value))
                continue;
            std::string_view version_text = require.substr(after + length);
            version_text = version_text.substr(0, version_text.find('\n'));
            return {std::string(require.substr(0, chars[i].pos)), std::string(op), parse_version(version_text)};
        }
    }
    return {std::string(require), "", VersionMap{}};
}

// Equality is returned apart from the verdict because ">=" is satisfied both by a tie, where the
// caller must look further, and by a larger segment, which settles it. "10" against "rc" gives
// relation 1, so (false, true) under ">=".
std::pair<bool, bool> compare_single_version(std::string_view target, std::string_view symbol, std::string_view src) {
    int relation = 0;
    if (all_digits(src)) {
        relation = all_digits(target) ? compare_numbers(target, src) : -1;
    } else if (all_digits(target)) {
        relation = 1;
    } else {
        const int c = target.compare(src);
        relation = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return {relation == 0, apply(symbol, relation)};
}

bool compare_version(const VersionMap& target, std::string_view symbol, const VersionMap& src) {
    bool result = false;
    const std::pair<const Segments*, const Segments*> parts[] = {
        {&target.epoch, &src.epoch}, {&target.version, &src.version}, {&target.release, &src.release}};
    for (const auto& [t, s] : parts) {
        const std::size_t common = std::min(t->size(), s->size());
        for (std::size_t i = 0; i < common; ++i) {
            const auto [equal, satisfying] = compare_single_version((*t)[i], symbol, (*s)[i]);
            result = satisfying;
            // The first unequal pair decides, and later segments and parts are not looked at.
            if (!equal)
                return satisfying;
        }
        // Reached when all common segments tie: 1.2 against 1.2.1 has two segments against three,
        // so -1, and "<" holds. An epoch on one side alone settles the matter here, before the
        // versions are seen.
        if (t->size() != s->size()) {
            if (symbol == "=")
                return false;
            return apply(symbol, t->size() < s->size() ? -1 : 1);
        }
    }
    return result;
}

std::string base_name(std::string_view name) {
    return std::string(base_name_view(name));
}

}  // namespace version

}  // namespace vx::probe::check
