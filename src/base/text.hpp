// String helpers with the rules of Python's str methods, repr and format strings.
// Strings are UTF-8; operations that work on characters (whitespace, strip sets, repr,
// splitlines, replace with an empty pattern) decode code points. Bytes that are not UTF-8
// count as single characters U+DC80..U+DCFF, as Python's surrogateescape reads them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vx::base::text {

// ---- code points ----
struct CodePoint {
    char32_t value;
    std::size_t length;  // bytes taken from the string
};
// Decodes the code point at byte offset i (i < s.size()). A byte that does not start a valid UTF-8
// sequence (surrogate forms included) decodes to U+DC00 + byte with length 1, as surrogateescape.
CodePoint next_code_point(std::string_view s, std::size_t i);
// Appends c as UTF-8; a surrogate gets its three-byte form.
void append_utf8(std::string& out, char32_t c);
// Python's str.isspace for one character.
bool is_space(char32_t c);
// The value of one hexadecimal digit (either case), -1 for any other character.
int hex_value(char c);

// ---- UTF-8 validation (Python's strict decoder) ----
// Bytes [start, end) that are not UTF-8, with Python's reason: "invalid start byte",
// "invalid continuation byte" or "unexpected end of data".
struct Utf8Fault {
    std::size_t start, end;
    const char* reason;
};
// The first fault at or after byte `pos`; overlong forms, surrogates and values above U+10FFFF
// are faults.
std::optional<Utf8Fault> find_utf8_fault(std::string_view s, std::size_t pos = 0);
// Python's UnicodeDecodeError text: "'utf-8' codec can't decode byte 0xff in position 3: invalid
// start byte", or "... can't decode bytes in position 2-3: ..." when several bytes are bad.
std::string decode_error_text(std::string_view encoding, std::size_t start, std::size_t end, std::string_view reason,
                              unsigned char first_byte);
// decode_error_text for the first fault of `s`, or nothing when `s` is UTF-8.
std::optional<std::string> utf8_error_text(std::string_view s);

// ---- split / strip ----
// s.split() / s.split(None, maxsplit): runs of whitespace separate, no empty fields.
std::vector<std::string> split(std::string_view s);
std::vector<std::string> split_whitespace(std::string_view s, int maxsplit = -1);
// s.split(sep, maxsplit); throws std::invalid_argument("empty separator") for an empty sep.
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit = -1);
// s.rsplit(None, maxsplit) and s.rsplit(sep, maxsplit).
std::vector<std::string> rsplit_whitespace(std::string_view s, int maxsplit = -1);
std::vector<std::string> rsplit(std::string_view s, std::string_view sep, int maxsplit = -1);
// s.partition(sep) / s.rpartition(sep).
std::tuple<std::string, std::string, std::string> partition(std::string_view s, std::string_view sep);
std::tuple<std::string, std::string, std::string> rpartition(std::string_view s, std::string_view sep);

// s.strip() / s.strip(chars): chars is a set of characters, not a prefix.
std::string strip(std::string_view s);
std::string strip(std::string_view s, std::string_view chars);
std::string lstrip(std::string_view s);
std::string lstrip(std::string_view s, std::string_view chars);
std::string rstrip(std::string_view s);
std::string rstrip(std::string_view s, std::string_view chars);

// Universal newlines, as text-mode reading gives them: "\r\n" and a lone "\r" each become "\n".
std::string normalize_newlines(std::string_view s);

// s.splitlines(keepends): boundaries \n, \r, \r\n, \v, \f, \x1c, \x1d, \x1e, U+0085, U+2028, U+2029.
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);
// A file object's readlines() on text: pieces that end after each "\n", the last one unterminated
// when the text does not end in "\n"; no other line boundary.
std::vector<std::string> readlines(std::string_view s);

// ---- tests and simple transforms ----
bool startswith(std::string_view s, std::string_view prefix);
bool startswith(std::string_view s, std::initializer_list<std::string_view> prefixes);
bool endswith(std::string_view s, std::string_view suffix);
bool endswith(std::string_view s, std::initializer_list<std::string_view> suffixes);

// sep.join(items)
template <class Range>
std::string join(std::string_view sep, const Range& items) {
    std::string out;
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += sep;
        first = false;
        out += std::string_view(item);
    }
    return out;
}
inline std::string join(std::string_view sep, std::initializer_list<std::string_view> items) {
    return join<std::initializer_list<std::string_view>>(sep, items);
}

// s.replace(old, new, count); an empty old inserts new between characters.
std::string replace(std::string_view s, std::string_view old, std::string_view replacement, int count = -1);
// ASCII case mapping (other bytes unchanged).
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Python's str.count (an empty sub counts the gaps between characters).
std::size_t count(std::string_view s, std::string_view sub);

// ---- repr ----
// Python's repr(str): 'a', "it's", '\n', '\x00', non-printable characters escaped.
std::string repr(std::string_view s);
inline std::string repr(const char* s) {
    return repr(std::string_view(s));
}
inline std::string repr(const std::string& s) {
    return repr(std::string_view(s));
}
// ['a', 'b']
std::string repr(const std::vector<std::string>& items);
// {'a': 'b'} in the map's order
std::string repr(const std::map<std::string, std::string>& items);
std::string repr(const std::vector<std::pair<std::string, std::string>>& items);
// A map of maps: {'a': {'b': 'c'}, 'd': {}} in the maps' order.
using NestedPairs = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;
std::string repr(const NestedPairs& items);
// Python's repr(float): shortest round-trip digits, 1e+16, 1000000000000000.0, 1e-05, nan, inf.
std::string float_repr(double value);

// ---- format strings ----
// One argument of a format string: None, bool, int, float or str.
class FormatArg {
  public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string>;

    FormatArg() = default;  // None
    FormatArg(std::nullptr_t) {}
    FormatArg(bool v) : v_(v) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                                            std::is_signed_v<T>,
                                        int> = 0>
    FormatArg(T v) : v_(static_cast<std::int64_t>(v)) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                                            std::is_unsigned_v<T>,
                                        int> = 0>
    FormatArg(T v) : v_(static_cast<std::uint64_t>(v)) {}
    FormatArg(double v) : v_(v) {}
    FormatArg(float v) : v_(static_cast<double>(v)) {}
    FormatArg(const char* v) : v_(std::string(v)) {}
    FormatArg(std::string_view v) : v_(std::string(v)) {}
    FormatArg(std::string v) : v_(std::move(v)) {}

    const Storage& value() const noexcept { return v_; }
    // str(x) and repr(x) of the Python value.
    std::string str() const;
    std::string repr() const;

  private:
    Storage v_;
};

using FormatArgs = std::vector<FormatArg>;
using FormatMap = std::map<std::string, FormatArg, std::less<>>;

// Raised for format strings Python would reject, with Python's message
// ("not enough arguments for format string", "unsupported format character 'q' (0x71) at index 3",
// "Replacement index 1 out of range for positional args tuple", ...). A missing mapping key
// gives the key's repr ("'name'"), as Python's KeyError prints.
class FormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// fmt % args: conversions s r a d i u f F e E g G x X o c %, flags - + space # 0, width, .precision,
// '*' taken from the arguments.
std::string percent_format(std::string_view fmt, const FormatArgs& args);
// fmt % mapping: %(name)s fields.
std::string percent_format(std::string_view fmt, const FormatMap& mapping);

// fmt.format(*args, **kwargs): {} {0} {name}, {{ and }}, conversions !s !r, and a format spec
// [[fill]align][sign][#][0][width][,|_][.precision][type] (types s d n b o x X c e E f F g G %).
std::string brace_format(std::string_view fmt, const FormatArgs& args, const FormatMap& kwargs = {});

// Python's round(x, ndigits) for floats: correctly rounded, ties to even on the exact binary value
// (round(2.675, 2) == 2.67, round(0.5) == 0.0, round(1.5) == 2.0).
double round_half_even(double x, int ndigits = 0);

// `text` with the user part of every URL in it replaced by "***" ("https://***@host/repo"), for
// log lines and messages.
std::string mask_url_credentials(std::string_view text);

// The longest text that a std::regex is run over: libstdc++'s matcher recurses once per character
// it consumes, so a longer outside input could exhaust the stack. Longer texts are refused or
// scanned by hand.
inline constexpr std::size_t REGEX_INPUT_LIMIT = 4096;

// Where the pattern OPEN(.*?)CLOSE first matches in `s` from `from` on: the first `open` that a
// `close` follows on the same line (no "\n" between, as Python's "." does not cross one), and the
// first such `close`. The
// begin and end of the text between them, or nothing. Scanned by hand (see REGEX_INPUT_LIMIT).
std::optional<std::pair<std::size_t, std::size_t>> find_between(std::string_view s, std::string_view open,
                                                                std::string_view close, std::size_t from = 0);

// `value` for a log line or a message: whole up to `limit` bytes, else its first `limit` bytes (cut
// at a character boundary), "..." and its length ("aaaa... (3145728 bytes)").
std::string cut_for_log(std::string_view value, std::size_t limit = 300);

}  // namespace vx::base::text
