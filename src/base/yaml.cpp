/*
 * Loads one YAML document into a tree of Value and gives Python's view of its text and truth.
 * safe_load lets yaml-cpp parse the stream, then convert walks the nodes recursively. Scalars go
 * by their tag to one of the make functions or, when untagged, to resolve_plain, which tries the
 * patterns in turn. Integers are worked out as strings of decimal digits, so they may exceed every
 * machine type. Exceptions of the parser are turned into Error, the type the conversion throws
 * too.
 */
#include "base/yaml.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>

#include "base/text.hpp"

namespace vx::base::yaml {

namespace {

const std::regex& bool_pattern() {
    static const std::regex re("yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
    return re;
}

const std::regex& float_pattern() {
    // An exponent needs both a point before it and a sign: "1.0e+3" is a float, while "1e5" and
    // "1.0e3" stay texts. A number that starts with the point takes no sign, so "-.5" is a text as
    // well.
    static const std::regex re(
        "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?"
        "|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
        "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
        "|[-+]?\\.(?:inf|Inf|INF)"
        "|\\.(?:nan|NaN|NAN)");
    return re;
}

const std::regex& int_pattern() {
    // A leading 0 admits only octal digits after it, so "08" matches no alternative and stays a
    // text, while "010" is the integer 8.
    static const std::regex re(
        "[-+]?0b[0-1_]+"
        "|[-+]?0[0-7_]+"
        "|[-+]?(?:0|[1-9][0-9_]*)"
        "|[-+]?0x[0-9a-fA-F_]+"
        "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
    return re;
}

const std::regex& null_pattern() {
    // The empty last alternative makes an empty scalar a null.
    static const std::regex re("~|null|Null|NULL|");
    return re;
}

// Dates and times stay texts: nothing here reads them, and their text is what was written.
const std::regex& timestamp_pattern() {
    static const std::regex re(
        "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
        "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?"
        "(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?");
    return re;
}

// A scalar longer than text::REGEX_INPUT_LIMIT matches none of the patterns: it stays a text.
bool matches(const std::regex& re, std::string_view s) {
    // The length is tested first, so the regex engine is never run on a longer input.
    return s.size() <= text::REGEX_INPUT_LIMIT && std::regex_match(s.begin(), s.end(), re);
}

// Decimal digits, most significant first, of `value` * `factor` + `add`.
std::string mul_add(const std::string& value, unsigned factor, unsigned add) {
    // Works as on paper from the last digit, collecting the result in reverse. For "12" * 16 + 5:
    // 2 * 16 + 5 = 37 writes 7 and carries 3, 1 * 16 + 3 = 19 writes 9 and carries 1, which gives
    // "197".
    std::string out;
    unsigned long carry = add;
    for (auto it = value.rbegin(); it != value.rend(); ++it) {
        const unsigned long d = static_cast<unsigned long>(*it - '0') * factor + carry;
        out.push_back(static_cast<char>('0' + d % 10));
        carry = d / 10;
    }
    while (carry > 0) {
        out.push_back(static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    // Leading zeros of the result stand at the back while it is reversed. One digit always stays,
    // so zero is "0" and not an empty string.
    while (out.size() > 1 && out.back() == '0')
        out.pop_back();
    return {out.rbegin(), out.rend()};
}

// The sum of two numbers in decimal digits.
std::string add_decimal(const std::string& a, const std::string& b) {
    std::string out;
    int carry = 0;
    // The loop runs on past the longer number while a carry is left: "95" + "7" writes 2, then 0,
    // then the carried 1, giving "102".
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
        int d = carry;
        if (i < a.size())
            d += a[a.size() - 1 - i] - '0';
        if (i < b.size())
            d += b[b.size() - 1 - i] - '0';
        out.push_back(static_cast<char>('0' + d % 10));
        carry = d / 10;
    }
    while (out.size() > 1 && out.back() == '0')
        out.pop_back();
    return {out.rbegin(), out.rend()};
}

// Converts digits of the given base to decimal text by multiplying the value so far by the base
// and adding the next digit: "ff" in base 16 goes from 0 to 15 to 15 * 16 + 15 = 255. The result
// has no leading zeros, whatever the input had.
std::string digits_in_base(std::string_view digits, unsigned base) {
    // Reached by a plain "0b_" or "0x_" too: the integer pattern accepts them, but nothing is left
    // once the underscores and the prefix are gone.
    if (digits.empty())
        throw Error("invalid literal for int() with base " + std::to_string(base) + ": ''");
    std::string value = "0";
    for (char c : digits) {
        const int d = text::hex_value(c);
        // The comparison with the base is what turns away an 8 in an octal number or an "a" in a
        // decimal one.
        if (d < 0 || static_cast<unsigned>(d) >= base)
            throw Error("invalid literal for int() with base " + std::to_string(base) + ": '" + std::string(digits) +
                        "'");
        value = mul_add(value, base, static_cast<unsigned>(d));
    }
    return value;
}

// Turns an integer as written into signed decimal text. It is called for scalars that matched the
// integer pattern and for those tagged !!int, whose text nobody has checked, so malformed digits
// must end in an Error here.
Value make_int(std::string_view written) {
    std::string value = text::replace(written, "_", "");
    if (value.empty())
        throw Error("invalid integer ''");
    bool negative = value[0] == '-';
    if (value[0] == '+' || value[0] == '-')
        value.erase(0, 1);
    std::string magnitude;
    // The order of the tests matters: a lone "0" and the prefixes 0b and 0x all start with 0 and
    // must be taken out before the octal case, which claims everything else that does.
    if (value == "0") {
        magnitude = "0";
    } else if (text::startswith(value, "0b")) {
        magnitude = digits_in_base(std::string_view(value).substr(2), 2);
    } else if (text::startswith(value, "0x")) {
        magnitude = digits_in_base(std::string_view(value).substr(2), 16);
    } else if (!value.empty() && value[0] == '0') {
        magnitude = digits_in_base(value, 8);
    } else if (value.find(':') != std::string::npos) {
        // Each part is a base 60 digit, most significant first: "1:30" gives 0 * 60 + 1 = 1, then
        // 1 * 60 + 30 = 90.
        magnitude = "0";
        for (const std::string& part : text::split(value, ":"))
            magnitude = add_decimal(mul_add(magnitude, 60, 0), digits_in_base(part, 10));
    } else {
        magnitude = digits_in_base(value, 10);
    }
    Value v;
    v.kind = Value::Kind::Int;
    // Zero never carries a minus sign, so "-0" becomes "0"; truthy and same_key compare this text
    // and rely on one spelling for each number.
    v.text = (negative && magnitude != "0" ? "-" : "") + magnitude;
    return v;
}

Value make_float(std::string_view written) {
    // Lower case lets one comparison each cover the three spellings of .inf and .nan.
    std::string value = text::lower(text::replace(written, "_", ""));
    if (value.empty())
        throw Error("could not convert string to float: ''");
    double sign = 1;
    if (value[0] == '-')
        sign = -1;
    if (value[0] == '+' || value[0] == '-')
        value.erase(0, 1);
    double number = 0;
    if (value == ".inf") {
        number = sign * HUGE_VAL;
    } else if (value == ".nan") {
        number = std::nan("");
    } else if (value.find(':') != std::string::npos) {
        auto parts = text::split(value, ":");
        double base = 1;
        // Goes from the last part to the first while the weight grows by 60: "1:30.5" gives 30.5 *
        // 1 + 1 * 60 = 90.5. The sign applies to the whole sum, hence after the loop.
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            number += std::strtod(it->c_str(), nullptr) * base;
            base *= 60;
        }
        number *= sign;
    } else {
        char* end = nullptr;
        number = std::strtod(value.c_str(), &end);
        // The number must use up the whole text. A scalar tagged !!float has passed no pattern, so
        // "1.5x" is caught only here.
        if (end == value.c_str() || *end != '\0')
            throw Error("could not convert string to float: '" + std::string(written) + "'");
        number *= sign;
    }
    Value v;
    v.kind = Value::Kind::Float;
    // Both forms are kept because truthy reads the number, while str and same_key read the text.
    v.number = number;
    v.text = text::float_repr(number);
    return v;
}

Value make_bool(bool b) {
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = b;
    return v;
}

Value make_str(std::string s) {
    Value v;
    v.kind = Value::Kind::Str;
    v.text = std::move(s);
    return v;
}

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// Comparing the kind first keeps the integer 1 and the text "1" apart as keys. Items and members
// need no comparison, as convert refuses lists and maps as keys.
bool same_key(const Value& a, const Value& b) {
    return a.kind == b.kind && a.text == b.text && a.boolean == b.boolean;
}

Value convert(const YAML::Node& node, int depth);

Value convert_scalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    const std::string& scalar = node.Scalar();
    // yaml-cpp gives "?" as the tag of a plain scalar and "!" as that of a quoted one; this is all
    // that keeps a quoted "yes" a text.
    if (tag == "?" || tag.empty())
        return resolve_plain(scalar);
    if (tag == "!")
        return make_str(scalar);
    if (text::startswith(tag, kTagPrefix)) {
        const std::string_view kind = std::string_view(tag).substr(kTagPrefix.size());
        if (kind == "str")
            return make_str(scalar);
        if (kind == "int")
            return make_int(scalar);
        if (kind == "float")
            return make_float(scalar);
        if (kind == "null")
            return Value{};
        if (kind == "bool") {
            // A tagged boolean may be in any mix of cases, so !!bool yEs is true although a plain
            // yEs is a text.
            const std::string lower = text::lower(scalar);
            if (lower == "yes" || lower == "true" || lower == "on")
                return make_bool(true);
            if (lower == "no" || lower == "false" || lower == "off")
                return make_bool(false);
            throw Error("invalid boolean '" + scalar + "'");
        }
    }
    throw Error("could not determine a constructor for the tag '" + tag + "'");
}

void check_collection_tag(const YAML::Node& node, std::string_view kind) {
    const std::string& tag = node.Tag();
    if (tag.empty() || tag == "?" || tag == "!" || tag == std::string(kTagPrefix) + std::string(kind))
        return;
    throw Error("could not determine a constructor for the tag '" + tag + "'");
}

Value convert(const YAML::Node& node, int depth) {
    // An alias inside its own anchor makes the node graph circular, and the walk would never end
    // without this bound. The root has depth 0, so depth 500 is still accepted.
    if (depth > 500)
        throw Error("the document nests too deeply (a recursive alias?)");
    switch (node.Type()) {
        case YAML::NodeType::Undefined:
        case YAML::NodeType::Null:
            // An empty node is a null unless its tag asks for a text.
            if (node.Tag() == std::string(kTagPrefix) + "str" || node.Tag() == "!")
                return make_str("");
            return Value{};
        case YAML::NodeType::Scalar:
            return convert_scalar(node);
        case YAML::NodeType::Sequence: {
            check_collection_tag(node, "seq");
            Value v;
            v.kind = Value::Kind::Seq;
            for (const auto& item : node)
                v.items.push_back(convert(item, depth + 1));
            return v;
        }
        case YAML::NodeType::Map: {
            check_collection_tag(node, "map");
            Value v;
            v.kind = Value::Kind::Map;
            for (const auto& pair : node) {
                Value key = convert(pair.first, depth + 1);
                if (key.is_map() || key.is_seq())
                    throw Error("found unhashable key");
                Value value = convert(pair.second, depth + 1);
                bool replaced = false;
                // Linear search keeps the members in document order: {a: 1, b: 2, a: 3} ends as a:
                // 3, b: 2. The value is moved from only when a match is found, so it is still
                // whole for the append below.
                for (auto& member : v.members) {
                    if (same_key(member.first, key)) {
                        member.second = std::move(value);
                        replaced = true;
                        break;
                    }
                }
                if (!replaced)
                    v.members.emplace_back(std::move(key), std::move(value));
            }
            return v;
        }
    }
    return Value{};
}

// Texts are quoted only inside a list or map. str calls this for each element and this calls str
// for all but texts, so nested collections are written recursively.
std::string repr(const Value& value) {
    return value.is_str() ? text::repr(value.text) : str(value);
}

}  // namespace

// Only keys that are texts can match: a key written as a plain 1 is an integer and is not found by
// "1". The pointer leads into members and holds only while these are not changed.
const Value* Value::find(std::string_view key) const {
    for (const auto& member : members) {
        if (member.first.is_str() && member.first.text == key)
            return &member.second;
    }
    return nullptr;
}

Value resolve_plain(std::string_view scalar) {
    // Nulls come first, since this also takes the empty scalar, whose first character the boolean
    // branch could not read.
    if (matches(null_pattern(), scalar))
        return Value{};
    if (matches(bool_pattern(), scalar)) {
        const char c = scalar[0];
        // The first letter decides for yes, no, true and false, but "on" and "off" share theirs
        // and need the whole word.
        return make_bool(c == 'y' || c == 'Y' || c == 't' || c == 'T' || scalar == "on" || scalar == "On" ||
                         scalar == "ON");
    }
    if (matches(int_pattern(), scalar))
        return make_int(scalar);
    if (matches(float_pattern(), scalar))
        return make_float(scalar);
    if (matches(timestamp_pattern(), scalar))
        return make_str(std::string(scalar));
    return make_str(std::string(scalar));
}

Value safe_load(std::string_view text) {
    std::vector<YAML::Node> documents;
    try {
        // The whole stream is parsed before the documents are counted, so a syntax error in a
        // second document is reported as such.
        documents = YAML::LoadAll(std::string(text));
    } catch (const YAML::Exception& e) {
        throw Error(e.what());
    }
    if (documents.empty())
        return Value{};
    if (documents.size() > 1)
        throw Error("expected a single document in the stream, but found another document");
    try {
        return convert(documents.front(), 0);
    } catch (const YAML::Exception& e) {
        throw Error(e.what());
    }
}

std::string str(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Null:
            return "None";
        case Value::Kind::Bool:
            return value.boolean ? "True" : "False";
        case Value::Kind::Int:
        case Value::Kind::Float:
        case Value::Kind::Str:
            return value.text;
        case Value::Kind::Seq: {
            std::vector<std::string> parts;
            for (const auto& item : value.items)
                parts.push_back(repr(item));
            return "[" + text::join(", ", parts) + "]";
        }
        case Value::Kind::Map: {
            std::vector<std::string> parts;
            for (const auto& [k, v] : value.members)
                parts.push_back(repr(k) + ": " + repr(v));
            return "{" + text::join(", ", parts) + "}";
        }
    }
    return {};
}

bool truthy(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Null:
            return false;
        case Value::Kind::Bool:
            return value.boolean;
        case Value::Kind::Int:
            // Enough for every zero, since make_int writes 0, -0, 0x0 and 0b0 all as "0".
            return value.text != "0";
        case Value::Kind::Float:
            // NaN differs from 0 and is therefore true, as in Python; -0.0 is false.
            return value.number != 0;
        case Value::Kind::Str:
            return !value.text.empty();
        case Value::Kind::Seq:
            return !value.items.empty();
        case Value::Kind::Map:
            return !value.members.empty();
    }
    return false;
}

}  // namespace vx::base::yaml
