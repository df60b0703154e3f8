// YAML documents as plain data, with the scalar rules of YAML 1.1 as PyYAML's safe loader applies
// them: a plain scalar is a null (~, null, empty), a boolean (yes/no, true/false, on/off in their
// three spellings; y and n stay texts), an integer (decimal, 0b binary, 0 octal, 0x hex,
// sexagesimal, "_" ignored), a float (with .inf and .nan) or else a text. Quoted scalars are
// texts; the tags !!str, !!int, !!float, !!bool, !!null, !!seq and !!map are honoured and every
// other tag is an error. The parser underneath is yaml-cpp; its own scalar conversions are not
// used.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::base::yaml {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Value {
    enum class Kind { Null, Bool, Int, Float, Str, Seq, Map };
    Kind kind = Kind::Null;
    bool boolean = false;
    // Int: the value in decimal (any size); Float: Python's repr of it; Str: the text.
    std::string text;
    double number = 0;
    std::vector<Value> items;
    // Map members in document order; a repeated key keeps its first place and takes the last value.
    std::vector<std::pair<Value, Value>> members;

    bool is_null() const { return kind == Kind::Null; }
    bool is_map() const { return kind == Kind::Map; }
    bool is_seq() const { return kind == Kind::Seq; }
    bool is_str() const { return kind == Kind::Str; }
    // The member whose key is the text `key`; nullptr when there is none (or this is no map).
    const Value* find(std::string_view key) const;
};

// The one document of `text`; an empty stream gives a null. More than one document, a syntax
// error or an unknown tag throws Error.
Value safe_load(std::string_view text);

// How a plain (unquoted, untagged) scalar resolves.
Value resolve_plain(std::string_view scalar);

// Python's str() of the value: texts as they are, integers in decimal, True/False, None, floats
// as repr; lists and maps in Python's notation.
std::string str(const Value& value);
// Python's truth of the value: false for null, False, 0, 0.0, "", [] and {}.
bool truthy(const Value& value);

}  // namespace vx::base::yaml
