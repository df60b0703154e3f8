// JSON tree, writer and reader with the output and input rules of Python's json module.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vx::base::json {

// Ordered object members: files are written back in the order they were read.
using Value = nlohmann::ordered_json;

struct DumpOptions {
    // Unset: everything on one line. 0: newlines without indentation.
    std::optional<int> indent = std::nullopt;
    // Escape every non-ASCII character as \uXXXX (surrogate pairs beyond the BMP).
    bool ensure_ascii = true;
    bool sort_keys = false;
    // (item separator, key separator). Unset: (", ", ": ") on one line, (",", ": ") with indent.
    std::optional<std::pair<std::string, std::string>> separators = std::nullopt;
    // Without ensure_ascii: what becomes of bytes that are not valid UTF-8.
    enum class InvalidUtf8 {
        Keep,          // written as they are (Python writes the str it holds)
        Latin1Escape,  // each such byte as \u00XX, its Latin-1 reading, so the file always parses
    };
    InvalidUtf8 invalid_utf8 = InvalidUtf8::Keep;
};

// Serialises like Python's json.dumps(value, indent=..., ensure_ascii=..., sort_keys=...,
// separators=...). No final newline. NaN and infinities are written as NaN/Infinity/-Infinity.
// Throws std::invalid_argument for binary values, which JSON cannot hold.
std::string dumps(const Value& value, const DumpOptions& options = {});

// The members of an object whose values live elsewhere, in order.
using Members = std::vector<std::pair<std::string_view, const Value*>>;
// dumps of the object that holds these members (keys assumed distinct), without building it:
// for a large result made of values kept in other places.
std::string dumps(const Members& members, const DumpOptions& options = {});

// The JSON string literal of `text`, quotes included, escaped as dumps escapes strings under
// `options` (ensure_ascii, invalid_utf8). For writers of a fixed layout of their own.
std::string quote(std::string_view text, const DumpOptions& options = {});

// Python's repr of a float (shortest round-trip form: 1e+16, 1000000000000000.0, 1e-05, -0.0),
// with JSON's names for the special values: NaN, Infinity, -Infinity.
std::string float_repr(double value);

// Python's repr of the equivalent Python object: {'a': [1, 2.5, True, None, 'x']}.
std::string repr(const Value& value);

// The reader's error, worded like Python's json.JSONDecodeError
// ("Expecting value: line 1 column 1 (char 0)"); positions count characters, not bytes.
// Invalid UTF-8 is reported like Python's UnicodeDecodeError
// ("'utf-8' codec can't decode byte 0xff in position 3: invalid start byte"); then msg() is that
// whole text and the position fields are 0. Nesting deeper than 1000 levels is an error too.
class ParseError : public std::runtime_error {
  public:
    ParseError(std::string msg, std::size_t pos, std::size_t lineno, std::size_t colno);
    explicit ParseError(const std::string& text);  // no position (UTF-8 and nesting errors)

    const std::string& msg() const noexcept { return msg_; }
    std::size_t pos() const noexcept { return pos_; }
    std::size_t lineno() const noexcept { return lineno_; }
    std::size_t colno() const noexcept { return colno_; }

  private:
    std::string msg_;
    std::size_t pos_ = 0;
    std::size_t lineno_ = 0;
    std::size_t colno_ = 0;
};

// Parses like Python's json.loads(str): member order kept, a repeated key keeps its first
// position and takes the last value, NaN/Infinity/-Infinity accepted, integers stay integers
// (int64, else uint64; larger ones become floats). Input must be UTF-8.
Value loads(std::string_view text);

// Reads and parses a file like json.load(open(path)): newlines are normalised first.
// Throws fs::OsError (a std::system_error) when the file cannot be read, ParseError on bad content.
Value load_file(const std::filesystem::path& path);

}  // namespace vx::base::json
