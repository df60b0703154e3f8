/*
 * Converts JSON trees to text and text back to trees, following Python's json module. For output,
 * dumps sets up a Writer whose methods call each other recursively and append to one buffer, with
 * append_string doing the escaping. For input, loads and load_file check the UTF-8 first, then a
 * recursive-descent Parser walks the text by byte offset; a method that takes `i` by reference
 * moves it past what it read, and only on success. When scan finds no value it throws NoValue,
 * which its caller turns into a ParseError with a position.
 */
#include "base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace vx::base::json {

// ---------------------------------------------------------------------------------------------
// Writer

std::string float_repr(double value) {
    // The special values are caught here so that they get JSON's names; only finite numbers go on
    // to text::float_repr. Both spellings of infinity are words that scan reads back.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    return text::float_repr(value);
}

namespace {

const char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

// Escapes shared by both modes; returns false when `c` is not one of them.
bool append_common_escape(std::string& out, char32_t c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return true;
        case '\\':
            out += "\\\\";
            return true;
        case '\b':
            out += "\\b";
            return true;
        case '\f':
            out += "\\f";
            return true;
        case '\n':
            out += "\\n";
            return true;
        case '\r':
            out += "\\r";
            return true;
        case '\t':
            out += "\\t";
            return true;
        default:
            break;
    }
    // Control characters without a short form still need an escape, because a JSON string may not
    // hold them raw; string() in the reader rejects them too.
    if (c < 0x20) {
        append_u_escape(out, static_cast<unsigned>(c));
        return true;
    }
    return false;
}

// Like text::next_code_point, but the three-byte form of a surrogate (how the reader keeps a lone
// \udXXX escape) reads back as that surrogate.
text::CodePoint code_point_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    // The second byte is what marks a surrogate: ED A0..BF covers U+D800 to U+DFFF, while ED
    // 80..9F is an ordinary character and goes to text::next_code_point. For ED A0 80 the sum is
    // 0xD000 | (0x20 << 6) | 0, which is 0xD800.
    if (i + 2 < s.size() && b(0) == 0xED && b(1) >= 0xA0 && b(1) <= 0xBF && b(2) >= 0x80 && b(2) <= 0xBF) {
        return {static_cast<char32_t>(0xD000 | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)), 3};
    }
    return text::next_code_point(s, i);
}

// The end of the run of printable ASCII bytes from `i` that every mode writes as they are.
std::size_t plain_run_end(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\')
            break;
        ++i;
    }
    return i;
}

// Appends `s` as a quoted literal in one of three modes. Each loop copies a whole plain run at
// once and looks closely only at the character that stopped it, so ordinary text costs little.
void append_string(std::string& out, std::string_view s, const DumpOptions& options) {
    out += '"';
    if (options.ensure_ascii) {
        // Bytes that are not UTF-8 come out as the lone surrogates Python's surrogateescape
        // would give them (\udcXX).
        for (std::size_t i = 0; i < s.size();) {
            if (const std::size_t end = plain_run_end(s, i); end != i) {
                out.append(s.substr(i, end - i));
                i = end;
                continue;
            }
            const auto [c, len] = code_point_at(s, i);
            i += len;
            if (append_common_escape(out, c))
                continue;
            if (c < 0x7F) {
                out += static_cast<char>(c);
            } else if (c >= 0x10000) {
                const char32_t v = c - 0x10000;
                append_u_escape(out, 0xD800 | static_cast<unsigned>(v >> 10));
                append_u_escape(out, 0xDC00 | static_cast<unsigned>(v & 0x3FF));
            } else {
                append_u_escape(out, static_cast<unsigned>(c));
            }
        }
    } else if (options.invalid_utf8 == DumpOptions::InvalidUtf8::Latin1Escape) {
        for (std::size_t i = 0; i < s.size();) {
            if (const std::size_t end = plain_run_end(s, i); end != i) {
                out.append(s.substr(i, end - i));
                i = end;
                continue;
            }
            const auto [c, len] = text::next_code_point(s, i);
            if (c >= 0xDC80 && c <= 0xDCFF && len == 1) {  // a byte that is not UTF-8
                append_u_escape(out, static_cast<unsigned char>(s[i]));
            } else if (!append_common_escape(out, c)) {
                out.append(s.substr(i, len));
            }
            i += len;
        }
    } else {
        for (std::size_t i = 0; i < s.size();) {
            if (const std::size_t end = plain_run_end(s, i); end != i) {
                out.append(s.substr(i, end - i));
                i = end;
                continue;
            }
            // Going byte by byte is enough here: the bytes of a multi-byte character are 0x80 or
            // more, match no escape and are copied in order, so the sequence comes out whole.
            if (!append_common_escape(out, static_cast<unsigned char>(s[i])))
                out += s[i];
            ++i;
        }
    }
    out += '"';
}

// The state of one dump. It keeps a reference to the options, so they must outlive it, and
// collects the text in `out`. Recursive calls share that buffer; only the parts that write_members
// starts on other threads get a Writer of their own.
struct Writer {
    const DumpOptions& options;
    std::string item_separator;
    std::string key_separator;
    std::string out;

    // Callers must check that options.indent is set, since it is dereferenced here. A negative
    // indent counts as 0, which gives line breaks with no spaces; indent 2 at level 3 gives six
    // spaces.
    void newline(int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(std::max(0, *options.indent)) * static_cast<std::size_t>(level), ' ');
    }

    void write(const Value& v, int level) {
        switch (v.type()) {
            case Value::value_t::null:
                out += "null";
                return;
            case Value::value_t::boolean:
                out += v.get<bool>() ? "true" : "false";
                return;
            case Value::value_t::number_integer:
                out += std::to_string(v.get<std::int64_t>());
                return;
            case Value::value_t::number_unsigned:
                out += std::to_string(v.get<std::uint64_t>());
                return;
            case Value::value_t::number_float:
                out += float_repr(v.get<double>());
                return;
            case Value::value_t::string:
                append_string(out, v.get_ref<const std::string&>(), options);
                return;
            case Value::value_t::array:
                write_array(v, level);
                return;
            case Value::value_t::object:
                write_object(v, level);
                return;
            case Value::value_t::binary:
            case Value::value_t::discarded:
                break;
        }
        // Reached for binary and discarded values. Output written so far stays in `out`, but dumps
        // hands nothing back once this is thrown. If it happens on a part's thread, the future
        // carries it to the caller of get().
        throw std::invalid_argument("Object of type bytes is not JSON serializable");
    }

    void write_array(const Value& v, int level) {
        // Empty containers return before any newline is written, so they stay as [] or {} even
        // with an indent.
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += item_separator;
            if (options.indent)
                newline(level + 1);
            first = false;
            write(item, level + 1);
        }
        if (options.indent)
            newline(level);
        out += ']';
    }

    // Collects views of the keys and pointers to the values rather than copies, so that trees and
    // caller-made member lists share write_members. They point into `v`, which must not change
    // until the call ends.
    void write_object(const Value& v, int level) {
        Members items;
        items.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it)
            items.emplace_back(it.key(), &it.value());
        write_members(std::move(items), level);
    }

    // Members [begin, end) of an object at `level`, each after its separator.
    void write_items(const Members& items, std::size_t begin, std::size_t end, int level) {
        for (std::size_t i = begin; i < end; ++i) {
            // Tests the index in the whole object, not in the range. A part that begins at member
            // 300 therefore starts with a separator, and the parts can be joined with nothing
            // between them.
            if (i != 0)
                out += item_separator;
            if (options.indent)
                newline(level + 1);
            append_string(out, items[i].first, options);
            out += key_separator;
            write(*items[i].second, level + 1);
        }
    }

    // Takes the list by value because sorting reorders it; the list a caller passes to dumps keeps
    // its order.
    void write_members(Members items, int level) {
        if (items.empty()) {
            out += "{}";
            return;
        }
        if (options.sort_keys) {
            // Compares keys byte by byte, which for UTF-8 is code point order, the order Python
            // sorts str keys in. Equal keys keep their relative order.
            std::stable_sort(items.begin(), items.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        out += '{';
        // The members of a large outermost object are written in parts side by side, joined in
        // order; objects inside stay on their part's thread, so no part starts threads of its own.
        constexpr std::size_t kPart = 256;
        // Up to 511 members give one part, 512 give two and 1024 or more give four. Below level 0
        // the answer is one, whatever the size.
        const std::size_t parts = level == 0 ? std::min<std::size_t>(4, items.size() / kPart) : 1;
        if (parts < 2) {
            write_items(items, 0, items.size(), level);
        } else {
            std::vector<std::future<std::string>> written;
            // Rounds up so that the steps cover every member. With 600 members there are 2 parts
            // and a step of 300: this thread writes [0, 300) and one task writes [300, 600). The
            // last part may be shorter, hence the min below.
            const std::size_t step = (items.size() + parts - 1) / parts;
            for (std::size_t begin = step; begin < items.size(); begin += step) {
                // The task only reads the shared items, options and separators and writes to its
                // own buffer, so no lock is needed. `items` is captured by reference and stays
                // alive long enough: a future from std::async waits for its task when destroyed,
                // and `written` goes before `items` does, also when an exception leaves this
                // function.
                written.push_back(std::async(std::launch::async, [this, &items, begin, step, level] {
                    Writer part{options, item_separator, key_separator, {}};
                    part.write_items(items, begin, std::min(items.size(), begin + step), level);
                    return std::move(part.out);
                }));
            }
            write_items(items, 0, step, level);
            // The futures are taken in the order they were started, not the order they finish,
            // which keeps the members in sequence.
            for (auto& part : written)
                out += part.get();
        }
        if (options.indent)
            newline(level);
        out += '}';
    }
};

}  // namespace

std::string quote(std::string_view text, const DumpOptions& options) {
    std::string out;
    out.reserve(text.size() + 2);
    append_string(out, text, options);
    return out;
}

namespace {

Writer writer(const DumpOptions& options) {
    // With an indent the default item separator has no trailing space, because a newline follows
    // it. Separators given in the options replace both defaults.
    Writer w{options, options.indent ? "," : ", ", ": ", {}};
    if (options.separators) {
        w.item_separator = options.separators->first;
        w.key_separator = options.separators->second;
    }
    return w;
}

}  // namespace

std::string dumps(const Value& value, const DumpOptions& options) {
    Writer w = writer(options);
    w.write(value, 0);
    // A member of a local object is not moved on return by itself, so the explicit move saves a
    // copy of the whole text.
    return std::move(w.out);
}

std::string dumps(const Members& members, const DumpOptions& options) {
    Writer w = writer(options);
    w.write_members(members, 0);
    return std::move(w.out);
}

namespace {

void append_repr(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
            out += "None";
            return;
        case Value::value_t::boolean:
            out += v.get<bool>() ? "True" : "False";
            return;
        case Value::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            return;
        case Value::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            return;
        case Value::value_t::number_float:
            // Calls the text namespace's function directly, so the JSON names that float_repr
            // above gives to NaN and infinities are not used in a Python repr.
            out += text::float_repr(v.get<double>());
            return;
        case Value::value_t::string:
            out += text::repr(v.get_ref<const std::string&>());
            return;
        case Value::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first)
                    out += ", ";
                first = false;
                append_repr(out, item);
            }
            out += ']';
            return;
        }
        case Value::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first)
                    out += ", ";
                first = false;
                out += text::repr(it.key());
                out += ": ";
                append_repr(out, it.value());
            }
            out += '}';
            return;
        }
        case Value::value_t::binary:
        case Value::value_t::discarded:
            break;
    }
    out += "b''";
}

}  // namespace

std::string repr(const Value& value) {
    std::string out;
    append_repr(out, value);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reader

ParseError::ParseError(std::string msg, std::size_t pos, std::size_t lineno, std::size_t colno)
    : std::runtime_error(fmt::format("{}: line {} column {} (char {})", msg, lineno, colno, pos)),
      msg_(std::move(msg)),
      pos_(pos),
      lineno_(lineno),
      colno_(colno) {}

ParseError::ParseError(const std::string& text) : std::runtime_error(text), msg_(text) {}

namespace {

// Python's strict UTF-8 decoder, with its error wording.
void check_utf8(std::string_view s) {
    if (auto error = text::utf8_error_text(s))
        throw ParseError(*error);
}

// The outermost container has depth 1, so 1000 nested brackets are read and the 1001st throws. The
// parser uses call stack for each level, and this limit bounds that.
constexpr int kMaxDepth = 1000;

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Thrown by scan and number to say that no value starts at byte `pos`. document(), object() and
// array() each catch it around their call to scan, so it does not leave the parser.
struct NoValue {
    std::size_t pos;
};

// The members of an object being read: a new key at the end, a repeated one keeps its place and
// takes the new value. Large objects are indexed, so that reading one stays linear.
class MemberIndex {
  public:
    explicit MemberIndex(Value::object_t& members) : members_(members) {}

    // Reading {"a":1,"b":2,"a":3} gives {"a":3,"b":2}. Below 16 members a plain search is used;
    // the first call that finds 16 builds the index, and later calls keep it up to date.
    void set(std::string key, Value value) {
        if (members_.size() < kIndexFrom) {
            for (auto& member : members_) {
                if (member.first == key) {
                    member.second = std::move(value);
                    return;
                }
            }
        } else {
            if (index_.empty()) {
                for (std::size_t k = 0; k < members_.size(); ++k)
                    index_.emplace(at(k).first, k);
            }
            if (const auto it = index_.find(key); it != index_.end()) {
                at(it->second).second = std::move(value);
                return;
            }
            // Must come before the append: the current size is the position the new member will
            // get, and `key` is moved from in the next statement.
            index_.emplace(key, members_.size());
        }
        // Uses the underlying vector's emplace_back, because ordered_map's own emplace searches
        // all members for the key first, which would make large objects quadratic. The search
        // above has already shown that the key is new.
        members_.Container::emplace_back(std::move(key), std::move(value));
    }

  private:
    // ordered_map's at() and operator[] look up by key, so a position has to be reached through
    // begin().
    Value::object_t::value_type& at(std::size_t k) { return *(members_.begin() + static_cast<std::ptrdiff_t>(k)); }

    static constexpr std::size_t kIndexFrom = 16;
    Value::object_t& members_;
    // Holds positions rather than pointers, since the vector under members_ moves its elements
    // when it grows.
    std::unordered_map<std::string, std::size_t> index_;
};

class Parser {
  public:
    explicit Parser(std::string_view s) : s_(s) {}

    Value document() {
        std::size_t i = skip_ws(0);
        Value v;
        try {
            v = scan(i, 0);
        } catch (const NoValue& nv) {
            fail("Expecting value", nv.pos);
        }
        i = skip_ws(i);
        if (i != s_.size())
            fail("Extra data", i);
        return v;
    }

  private:
    // A view, so the text must outlive the parser. The resulting tree does not depend on it, as
    // strings are copied out.
    std::string_view s_;

    [[noreturn]] void fail(const char* msg, std::size_t byte_pos) const {
        // Python counts characters; the text is valid UTF-8 at this point.
        std::size_t pos = 0, lineno = 1, last_nl = 0;
        bool seen_nl = false;
        for (std::size_t i = 0; i < byte_pos && i < s_.size(); ++i) {
            const auto c = static_cast<unsigned char>(s_[i]);
            // Skips UTF-8 continuation bytes, so that a multi-byte character counts once.
            if ((c & 0xC0) == 0x80)
                continue;
            if (c == '\n') {
                ++lineno;
                last_nl = pos;
                seen_nl = true;
            }
            ++pos;
        }
        const std::size_t colno = seen_nl ? pos - last_nl : pos + 1;
        throw ParseError(msg, pos, lineno, colno);
    }

    std::size_t skip_ws(std::size_t i) const {
        while (i < s_.size() && is_ws(s_[i]))
            ++i;
        return i;
    }

    // Parses one value at i; throws NoValue when there is none there.
    Value scan(std::size_t& i, int depth) {
        if (i >= s_.size())
            throw NoValue{i};
        // Named constants: advance past the word and give its value.
        const auto word = [&](std::string_view w, Value v) -> std::optional<Value> {
            // substr stops at the end of the text, so a word cut short, such as "nul", simply
            // compares unequal and `i` stays where it was.
            if (s_.substr(i, w.size()) != w)
                return std::nullopt;
            i += w.size();
            return v;
        };
        std::optional<Value> named;
        switch (s_[i]) {
            case '"':
                return Value(string(i));
            case '{':
                return object(i, depth + 1);
            case '[':
                return array(i, depth + 1);
            case 'n':
                named = word("null", nullptr);
                break;
            case 't':
                named = word("true", true);
                break;
            case 'f':
                named = word("false", false);
                break;
            case 'N':
                named = word("NaN", std::nan(""));
                break;
            case 'I':
                named = word("Infinity", HUGE_VAL);
                break;
            // A minus sign may also begin a number: for "-5" the word does not match, `named`
            // stays empty and number() reads it from the same place.
            case '-':
                named = word("-Infinity", -HUGE_VAL);
                break;
            default:
                break;
        }
        if (named)
            return std::move(*named);
        return number(i);
    }

    Value number(std::size_t& i) {
        const std::size_t start = i;
        const std::size_t n = s_.size();
        std::size_t j = i;
        if (j < n && s_[j] == '-')
            ++j;
        if (j < n && s_[j] >= '1' && s_[j] <= '9') {
            while (j < n && is_digit(s_[j]))
                ++j;
        } else if (j < n && s_[j] == '0') {
            ++j;
        } else {
            throw NoValue{start};
        }
        bool is_float = false;
        // The point is taken only with a digit after it, so "1." is read as the integer 1 and the
        // point is left to the caller.
        if (j + 1 < n && s_[j] == '.' && is_digit(s_[j + 1])) {
            is_float = true;
            j += 2;
            while (j < n && is_digit(s_[j]))
                ++j;
        }
        if (j + 1 < n && (s_[j] == 'e' || s_[j] == 'E')) {
            const std::size_t e_start = j++;
            if (j + 1 < n && (s_[j] == '-' || s_[j] == '+'))
                ++j;
            while (j < n && is_digit(s_[j]))
                ++j;
            // Without digits the last character passed is the e or its sign, and j goes back to
            // the e. So "1e+" yields 1 and leaves "e+" unread.
            if (is_digit(s_[j - 1])) {
                is_float = true;
            } else {
                j = e_start;
            }
        }
        i = j;
        const std::string_view num = s_.substr(start, j - start);
        const char* first = num.data();
        const char* last = num.data() + num.size();
        // Tries the narrower type first: 9223372036854775807 fits int64, 9223372036854775808 needs
        // uint64, and 18446744073709551616 falls through to double. A negative number below the
        // int64 range also becomes a double, as from_chars takes no minus sign for unsigned types.
        if (!is_float) {
            std::int64_t v = 0;
            if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last)
                return Value(v);
            std::uint64_t u = 0;
            if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last)
                return Value(u);
        }
        double d = 0;
        if (auto r = std::from_chars(first, last, d); r.ec == std::errc() && r.ptr == last)
            return Value(d);
        // Out of range: Python gives inf or 0.0 (or the nearest subnormal), as strtod does.
        return Value(std::strtod(std::string(num).c_str(), nullptr));
    }

    std::string string(std::size_t& i) {
        const std::size_t begin = i;  // the opening quote
        const std::size_t n = s_.size();
        std::size_t j = i + 1;
        std::string out;
        while (true) {
            std::size_t k = j;
            // Finds the next quote or backslash, so that the text between escapes is appended in
            // one piece.
            while (k < n && s_[k] != '"' && s_[k] != '\\') {
                if (static_cast<unsigned char>(s_[k]) <= 0x1F)
                    fail("Invalid control character at", k);
                ++k;
            }
            if (k >= n)
                fail("Unterminated string starting at", begin);
            out.append(s_.substr(j, k - j));
            if (s_[k] == '"') {
                i = k + 1;
                return out;
            }
            // backslash at k
            if (k + 1 >= n)
                fail("Unterminated string starting at", begin);
            const char e = s_[k + 1];
            if (e != 'u') {
                switch (e) {
                    case '"':
                        out += '"';
                        break;
                    case '\\':
                        out += '\\';
                        break;
                    case '/':
                        out += '/';
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    default:
                        fail("Invalid \\escape", k);
                }
                j = k + 2;
                continue;
            }
            const std::size_t u = k + 1;
            char32_t c = 0;
            if (!hex4(u + 1, c))
                fail("Invalid \\uXXXX escape", u);
            j = u + 5;
            if (c >= 0xD800 && c <= 0xDBFF && j + 6 < n && s_[j] == '\\' && s_[j + 1] == 'u') {
                char32_t c2 = 0;
                if (!hex4(j + 2, c2))
                    fail("Invalid \\uXXXX escape", j + 1);
                if (c2 >= 0xDC00 && c2 <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (c2 - 0xDC00);
                    j += 6;
                }
            }
            // A lone surrogate is kept the way Python keeps it, as its three-byte form.
            text::append_utf8(out, c);
        }
    }

    // Four hex digits at p, with at least one character after them (Python's rule).
    bool hex4(std::size_t p, char32_t& c) const {
        if (p + 4 >= s_.size())
            return false;
        c = 0;
        for (std::size_t k = p; k < p + 4; ++k) {
            const int h = text::hex_value(s_[k]);
            if (h < 0)
                return false;
            c = (c << 4) | static_cast<char32_t>(h);
        }
        return true;
    }

    void check_depth(int depth, const char* what) const {
        if (depth > kMaxDepth) {
            throw ParseError(
                fmt::format("maximum recursion depth exceeded while decoding a JSON {} from a unicode string", what));
        }
    }

    Value object(std::size_t& i, int depth) {
        check_depth(depth, "object");
        const std::size_t n = s_.size();
        Value obj = Value::object();
        std::size_t j = skip_ws(i + 1);
        if (j < n && s_[j] == '}') {
            i = j + 1;
            return obj;
        }
        MemberIndex members(obj.get_ref<Value::object_t&>());
        while (true) {
            // Also reached after a comma, so a trailing one is an error: {"a":1,} fails at the
            // closing brace, character 7.
            if (j >= n || s_[j] != '"')
                fail("Expecting property name enclosed in double quotes", j);
            std::string key = string(j);
            j = skip_ws(j);
            if (j >= n || s_[j] != ':')
                fail("Expecting ':' delimiter", j);
            j = skip_ws(j + 1);
            Value v;
            try {
                v = scan(j, depth);
            } catch (const NoValue& nv) {
                fail("Expecting value", nv.pos);
            }
            members.set(std::move(key), std::move(v));
            j = skip_ws(j);
            if (j < n && s_[j] == '}')
                break;
            if (j >= n || s_[j] != ',')
                fail("Expecting ',' delimiter", j);
            j = skip_ws(j + 1);
        }
        i = j + 1;
        return obj;
    }

    Value array(std::size_t& i, int depth) {
        check_depth(depth, "array");
        const std::size_t n = s_.size();
        Value arr = Value::array();
        std::size_t j = skip_ws(i + 1);
        if (j < n && s_[j] == ']') {
            i = j + 1;
            return arr;
        }
        while (true) {
            try {
                // After a trailing comma, as in [1,], scan meets the bracket and throws NoValue,
                // which is reported as a missing value at character 3.
                arr.push_back(scan(j, depth));
            } catch (const NoValue& nv) {
                fail("Expecting value", nv.pos);
            }
            j = skip_ws(j);
            if (j < n && s_[j] == ']')
                break;
            if (j >= n || s_[j] != ',')
                fail("Expecting ',' delimiter", j);
            j = skip_ws(j + 1);
        }
        i = j + 1;
        return arr;
    }
};

}  // namespace

namespace {

// A document of text already known to be UTF-8.
Value document_of(std::string_view text) {
    // The mark is valid UTF-8 and passes check_utf8, so it needs its own test; otherwise the
    // parser would only report a missing value.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        throw ParseError("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0, 1, 1);
    return Parser(text).document();
}

}  // namespace

Value loads(std::string_view text) {
    // Has to come first: the parser copies string bytes without looking at them, and fail() counts
    // characters on the assumption that the text is valid.
    check_utf8(text);
    return document_of(text);
}

Value load_file(const std::filesystem::path& path) {
    std::string content = fs::read_file(path);
    // Checked before the newlines change, so that the byte position in a UTF-8 error matches the
    // file. Positions in later errors refer to the normalised text, where \r\n is one character.
    check_utf8(content);
    // Text-mode reading turns \r\n and \r into \n.
    if (content.find('\r') != std::string::npos)
        content = text::normalize_newlines(content);
    return document_of(content);
}

}  // namespace vx::base::json
