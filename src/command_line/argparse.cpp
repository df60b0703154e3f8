/*
 * Parses command lines after the model of Python's argparse: argument definitions go in, and a
 * Namespace of typed values, a help text or an error with usage comes out. Definition calls check
 * their options and file shared Argument objects in a list, in a group and in a table of option
 * strings. Parsing puts the defaults into the namespace, turns the words into a pattern of
 * letters, matches nargs against it, converts and checks the matched words, and lets take_action
 * store the result. A sub-command runs a nested parser whose values and leftover words are merged
 * into the outer namespace. Help goes through HelpFormatter, which queues pieces first and renders
 * them once the column width is known. Arguments have to be defined before parsing, and exit() and
 * error() leave by throwing Exit.
 */
#include "command_line/argparse.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"

namespace vx::cli::argparse {

namespace text = vx::base::text;

namespace {

// ---------------------------------------------------------------------------
// Text helpers with Python's rules
// ---------------------------------------------------------------------------

// Digits with single underscores between them, as int() and float() take.
// Returns 0 when there is no digit at `i`, -1 when the run is malformed.
int digit_run(std::string_view s, std::size_t& i, std::string& clean) {
    // `clean` is appended to, not reset, so py_float can collect integer, fraction and exponent
    // digits in one string through three calls.
    const std::size_t start = i;
    bool last_underscore = false;
    while (i < s.size()) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            clean += c;
            last_underscore = false;
        } else if (c == '_' && i > start && !last_underscore) {
            // A second underscore in a row falls to the break below with this flag still set, so
            // "1__0" stops at index 2 and yields -1. A leading underscore leaves i at start and
            // yields 0.
            last_underscore = true;
        } else {
            break;
        }
        ++i;
    }
    if (i == start)
        return 0;
    return last_underscore ? -1 : 1;
}

// Accepts surrounding white space, one sign and digits with single underscores, and demands that
// nothing is left over: " +1_000 " gives 1000, while "1 0" and "" give nullopt. Unlike Python's
// unbounded int, a value outside long long is refused too, because from_chars reports it as an
// error.
std::optional<long long> py_int(std::string_view text) {
    const std::string stripped = text::strip(text);
    std::string_view s = stripped;
    std::string clean;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        // A plus sign is dropped rather than copied, since std::from_chars accepts a leading minus
        // but no plus.
        if (s[i] == '-')
            clean += '-';
        ++i;
    }
    if (digit_run(s, i, clean) != 1 || i != s.size())
        return std::nullopt;
    long long value = 0;
    auto res = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    if (res.ec != std::errc() || res.ptr != clean.data() + clean.size())
        return std::nullopt;
    return value;
}

// Checks the grammar by hand and gives strtod a cleaned copy. That keeps out forms strtod would
// take and Python would not, such as hexadecimal floats, and lets through underscores, which
// strtod would stop at. The sign is kept apart and applied at the end.
std::optional<double> py_float(std::string_view text) {
    const std::string stripped = text::strip(text);
    std::string_view s = stripped;
    std::string clean;
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    std::string lower;
    // The cast to unsigned char is required: passing a negative char to std::tolower is undefined,
    // and bytes of UTF-8 text can be negative.
    for (char c : s.substr(i))
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The words are compared against everything after the sign, so "-Infinity" works but "inf5"
    // goes on to the digit rules and fails there.
    if (lower == "inf" || lower == "infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (lower == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    // Zero is no failure yet, because ".5" has no integer digits. A negative result means a bad
    // underscore, as in "1_.5".
    const int int_part = digit_run(s, i, clean);
    if (int_part < 0)
        return std::nullopt;
    int frac_part = 0;
    if (i < s.size() && s[i] == '.') {
        clean += '.';
        ++i;
        frac_part = digit_run(s, i, clean);
        if (frac_part < 0)
            return std::nullopt;
    }
    // One side of the point may be empty but not both: "5." and ".5" pass, "." and "e5" do not.
    if (!int_part && !frac_part)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            clean += s[i++];
        // An exponent mark commits to an exponent, so "1e" and "1e+" are refused instead of being
        // read as 1.
        if (digit_run(s, i, clean) != 1)
            return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;
    // A magnitude too large for a double comes back as infinity, so "1e999" is accepted as inf,
    // which is also what Python does.
    const double value = std::strtod(clean.c_str(), nullptr);
    return negative ? -value : value;
}

std::string py_repr(std::string_view s) {
    return text::repr(s);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    return text::join(sep, parts);
}

// Lengths in characters (code points), as Python counts them.
long ulen(std::string_view s) {
    // The step is the length of the code point at i. The loop relies on that length being at least
    // one for any position inside the text.
    long n = 0;
    for (std::size_t i = 0; i < s.size(); i += text::next_code_point(s, i).length)
        ++n;
    return n;
}

// The byte offset of character `n` (or the end).
std::size_t ubytes(std::string_view s, long n) {
    // A count of zero or less leaves the loop untouched and gives offset 0. text_wrap relies on
    // this when a line has no room left.
    std::size_t i = 0;
    for (; i < s.size() && n > 0; --n)
        i += text::next_code_point(s, i).length;
    return i;
}

// re.sub(r'\s+', ' ', text, flags=re.ASCII).strip()
std::string collapse_whitespace(std::string_view text) {
    std::string out;
    // A run of white space is only remembered here and is written as one space when the next
    // visible byte arrives. Leading and trailing runs therefore disappear: "  a \n b " becomes "a
    // b".
    bool in_space = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        if (space) {
            in_space = true;
        } else {
            if (in_space && !out.empty())
                out += ' ';
            in_space = false;
            out += ch;
        }
    }
    return out;
}

// --- textwrap ---------------------------------------------------------------

bool is_word_char(unsigned char c) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 sequences and count as word characters, so
    // non-ASCII letters are kept together without being decoded.
    return std::isalnum(c) || c == '_' || c >= 0x80;
}
// Digits are left out on purpose of the hyphen rule: "abc-123" is not split at its hyphen, while
// "well-known" is.
bool is_letter(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool is_word_punct(unsigned char c) {
    return is_word_char(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' || c == '?';
}
bool is_wrap_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// textwrap.TextWrapper.wordsep_re splitting (break_on_hyphens=True).
std::vector<std::string> wrap_chunks_split(const std::string& s) {
    // Reading past the end gives 0, which is neither a word character nor white space, so the
    // lookahead tests below need no bounds checks of their own.
    auto at = [&](std::size_t k) -> unsigned char { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
    // -{2,}(?=\w) at k
    auto emdash_at = [&](std::size_t k) -> std::size_t {
        // Returns the length of a run of two or more hyphens that is followed by a word character,
        // else 0. The length doubles as a truth value for the callers.
        std::size_t j = k;
        while (j < s.size() && s[j] == '-')
            ++j;
        if (j - k >= 2 && j < s.size() && is_word_char(at(j)))
            return j - k;
        return 0;
    };
    std::vector<std::string> chunks;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // A whole run of white space becomes one chunk of its own, which lets text_wrap drop it at
        // a line edge.
        if (is_wrap_space(at(i))) {
            std::size_t j = i;
            while (j < n && is_wrap_space(at(j)))
                ++j;
            chunks.push_back(s.substr(i, j - i));
            i = j;
            continue;
        }
        // A dash run is a chunk by itself only after a word or punctuation character. "foo--bar"
        // gives "foo", "--", "bar", whereas the leading hyphens of "--bar" stay attached to the
        // word.
        if (i > 0 && is_word_punct(at(i - 1))) {
            if (std::size_t len = emdash_at(i)) {
                chunks.push_back(s.substr(i, len));
                i += len;
                continue;
            }
        }
        // nws+? followed by one of the three endings
        std::size_t j = i + 1;
        // The scan starts one past i, so each chunk holds at least one byte and the outer loop is
        // sure to advance.
        std::size_t end = n;
        for (;; ++j) {
            // the consumed text s[i, j) must be free of white space
            if (is_wrap_space(at(j - 1))) {
                end = j - 1;
                break;
            }
            if (j < n && s[j] == '-') {
                // A split after a hyphen needs two letters before it, or letter, hyphen, letter.
                // "well-known" becomes "well-" and "known", but "x-ray" stays whole because only
                // one letter precedes its hyphen.
                const bool behind = (j >= 2 && is_letter(at(j - 2)) && is_letter(at(j - 1))) ||
                                    (j >= 3 && is_letter(at(j - 3)) && s[j - 2] == '-' && is_letter(at(j - 1)));
                // The mirror condition after the hyphen: two letters, or letter, hyphen, letter.
                // In "a-b-c-d" the second hyphen meets both conditions, which gives "a-b-" and
                // "c-d".
                const bool ahead =
                    j + 1 < n && is_letter(at(j + 1)) &&
                    ((j + 2 < n && is_letter(at(j + 2))) || (j + 3 < n && s[j + 2] == '-' && is_letter(at(j + 3))));
                if (behind && ahead) {
                    end = j + 1;
                    break;
                }
            }
            if (j >= n || is_wrap_space(at(j))) {
                end = j;
                break;
            }
            // Stops before a dash run, so that the next round of the outer loop can emit the run
            // as its own chunk.
            if (is_word_punct(at(j - 1)) && emdash_at(j)) {
                end = j;
                break;
            }
        }
        chunks.push_back(s.substr(i, end - i));
        i = end;
    }
    return chunks;
}

bool is_blank_chunk(const std::string& s) {
    return text::strip(s).empty();
}

// textwrap.wrap(text, width, initial_indent=..., subsequent_indent=...).
std::vector<std::string> text_wrap(const std::string& text, int width, const std::string& initial_indent = {},
                                   const std::string& subsequent_indent = {}) {
    // White space is replaced one for one, not collapsed. Callers that want single spaces run
    // collapse_whitespace first.
    std::string expanded;
    for (char c : text)
        expanded += is_wrap_space(static_cast<unsigned char>(c)) ? ' ' : c;
    std::vector<std::string> chunks = wrap_chunks_split(expanded);
    // Reversed so that the next chunk is at the back and can be removed cheaply with pop_back.
    std::reverse(chunks.begin(), chunks.end());
    std::vector<std::string> lines;
    while (!chunks.empty()) {
        std::vector<std::string> cur_line;
        long cur_len = 0;
        // The choice depends on whether a line has been emitted, not on the round of the loop: a
        // round that yields no line leaves the initial indent in force.
        const std::string& indent = lines.empty() ? initial_indent : subsequent_indent;
        const long line_width = width - ulen(indent);
        // White space that would begin a continuation line is dropped. On the first line it is
        // kept, as textwrap does.
        if (is_blank_chunk(chunks.back()) && !lines.empty())
            chunks.pop_back();
        while (!chunks.empty()) {
            const long l = ulen(chunks.back());
            if (cur_len + l <= line_width) {
                cur_line.push_back(chunks.back());
                chunks.pop_back();
                cur_len += l;
            } else {
                break;
            }
        }
        // The next chunk does not fit even on an empty line, so it has to be cut. A chunk that is
        // merely too long for the rest of this line waits for the next one.
        if (!chunks.empty() && ulen(chunks.back()) > line_width) {
            // _handle_long_word
            const long space_left = line_width < 1 ? 1 : line_width - cur_len;
            // With a line width below 1 the space left is forced to one character, so each round
            // still removes something from the text and the loop ends.
            std::string& chunk = chunks.back();
            long end = space_left;
            if (ulen(chunk) > space_left) {
                const std::string_view head = std::string_view(chunk).substr(0, ubytes(chunk, space_left));
                // Prefers to cut after the last hyphen that fits, provided something other than
                // hyphens stands before it. With 10 columns free, "abc-1234567890" has the head
                // "abc-123456", and the cut falls after "abc-" instead of in the digits.
                const auto hyphen = head.rfind('-');
                if (hyphen != std::string_view::npos && hyphen > 0 &&
                    std::any_of(head.begin(), head.begin() + static_cast<long>(hyphen),
                                [](char c) { return c != '-'; }))
                    end = ulen(head.substr(0, hyphen)) + 1;
            }
            // `end` counts characters and `cut` counts bytes; the conversion keeps a multi-byte
            // character from being split.
            const std::size_t cut = ubytes(chunk, end);
            // On a full line the space left is 0, and the piece pushed here is empty; the blank
            // test below takes it off again.
            cur_line.push_back(chunk.substr(0, cut));
            chunk.erase(0, cut);
            cur_len = 0;
            for (auto& c : cur_line)
                cur_len += ulen(c);
        }
        if (!cur_line.empty() && is_blank_chunk(cur_line.back())) {
            cur_len -= ulen(cur_line.back());
            cur_line.pop_back();
        }
        // Text made of nothing but white space ends here with an empty line each time, so the
        // result has no lines at all. format_action handles that case.
        if (!cur_line.empty()) {
            std::string line = indent;
            for (auto& c : cur_line)
                line += c;
            lines.push_back(line);
        }
    }
    return lines;
}

// ---------------------------------------------------------------------------
// Terminal width as shutil.get_terminal_size() sees it
// ---------------------------------------------------------------------------

int terminal_columns() {
    long columns = 0;
    // A COLUMNS value that is no integer leaves `columns` at 0, and zero or negative values fail
    // the test below, so all of them fall through to the terminal query.
    if (const char* env = std::getenv("COLUMNS")) {
        if (auto v = py_int(env))
            columns = static_cast<long>(*v);
    }
    if (columns <= 0) {
        struct winsize ws {};
        // The query is made on standard output. It fails when output goes to a file or a pipe, and
        // a terminal may also report zero columns; both lead to 80.
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
            columns = ws.ws_col;
        else
            columns = 80;
    }
    return static_cast<int>(columns);
}

// glibc sets this global to the last path component of argv[0], so the program name needs no
// access to main's arguments.
std::string default_prog() {
    return ::program_invocation_short_name ? ::program_invocation_short_name : "";
}

// The marker text of Python's argparse.SUPPRESS. dest_text shows it for an argument without a
// dest, and get_values uses it where a positional has no default.
constexpr const char* kSuppress = "==SUPPRESS==";

}  // namespace

// ---------------------------------------------------------------------------
// Value
// ---------------------------------------------------------------------------

namespace {
// Marked noreturn, so the accessors can go straight on to std::get after their type test.
[[noreturn]] void wrong_type(const char* wanted, const Value& v) {
    throw NamespaceError(fmt::format("value {} is not {}", v.repr(), wanted));
}
}  // namespace

Value Value::strings(const std::vector<std::string>& items) {
    List list;
    list.reserve(items.size());
    for (const auto& s : items)
        list.emplace_back(s);
    return Value(std::move(list));
}

// Strict: an integer is not taken for a bool here, although operator== below treats True and 1 as
// equal.
bool Value::as_bool() const {
    if (!is_bool())
        wrong_type("a bool", *this);
    return std::get<bool>(v_);
}
long long Value::as_int() const {
    if (!is_int())
        wrong_type("an int", *this);
    return std::get<long long>(v_);
}
// The one accessor that converts: an integer is widened, so a default written as 1 can be read
// from a float option.
double Value::as_float() const {
    if (is_int())
        return static_cast<double>(std::get<long long>(v_));
    if (!is_float())
        wrong_type("a float", *this);
    return std::get<double>(v_);
}
const std::string& Value::as_string() const {
    if (!is_string())
        wrong_type("a text", *this);
    return std::get<std::string>(v_);
}
const Value::List& Value::as_list() const {
    if (!is_list())
        wrong_type("a list", *this);
    return std::get<List>(v_);
}
// The mutable overload hands out a reference into this value, so changes made through it alter the
// stored list.
Value::List& Value::as_list() {
    if (!is_list())
        wrong_type("a list", *this);
    return std::get<List>(v_);
}
const Handler& Value::as_handler() const {
    if (!is_handler())
        wrong_type("a handler", *this);
    return std::get<Handler>(v_);
}
// Fails on the first element that is not a text; elements are not converted.
std::vector<std::string> Value::as_strings() const {
    std::vector<std::string> out;
    for (const auto& v : as_list())
        out.push_back(v.as_string());
    return out;
}

// A text comes back without quotes, everything else as in repr(). Inside a list the texts are
// quoted, because the list itself goes through repr().
std::string Value::str() const {
    if (is_string())
        return as_string();
    return repr();
}

// The case numbers are the positions of the alternatives in v_: none, bool, integer, float, text,
// list, and then the handler. Reordering the variant would silently break this switch and the one
// in operator==.
std::string Value::repr() const {
    switch (v_.index()) {
        case 0:
            return "None";
        case 1:
            return std::get<bool>(v_) ? "True" : "False";
        case 2:
            return std::to_string(std::get<long long>(v_));
        case 3:
            return text::float_repr(std::get<double>(v_));
        case 4:
            return py_repr(std::get<std::string>(v_));
        case 5: {
            std::vector<std::string> parts;
            for (const auto& v : std::get<List>(v_))
                parts.push_back(v.repr());
            return "[" + join(parts, ", ") + "]";
        }
        default:
            return "<handler>";
    }
}

// Follows Python: bool, integer and float compare by value across types, so True == 1 == 1.0.
// Other kinds must match in type first. check_value depends on this when it looks a value up among
// the choices.
bool operator==(const Value& a, const Value& b) {
    auto number = [](const Value& v) -> std::optional<double> {
        if (v.is_bool())
            return v.as_bool() ? 1.0 : 0.0;
        if (v.is_int())
            return static_cast<double>(v.as_int());
        if (v.is_float())
            return v.as_float();
        return std::nullopt;
    };
    auto na = number(a);
    auto nb = number(b);
    if (na && nb) {
        if (a.is_float() || b.is_float())
            return *na == *nb;
        // Two whole numbers are compared as long long, since doubles lose precision:
        // 9007199254740993 and 9007199254740992 become the same double.
        auto as_ll = [](const Value& v) { return v.is_bool() ? (v.as_bool() ? 1LL : 0LL) : v.as_int(); };
        return as_ll(a) == as_ll(b);
    }
    if (a.v_.index() != b.v_.index())
        return false;
    switch (a.v_.index()) {
        case 0:
            return true;
        case 4:
            return std::get<std::string>(a.v_) == std::get<std::string>(b.v_);
        case 5:
            return std::get<Value::List>(a.v_) == std::get<Value::List>(b.v_);
        // What reaches this point is a pair of handlers, and those do not compare equal, not even
        // to themselves.
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Namespace
// ---------------------------------------------------------------------------

bool Namespace::contains(std::string_view name) const {
    return find(name) != nullptr;
}

// Linear search in insertion order. The result points into items_, so a later set() or erase() may
// invalidate it.
const Value* Namespace::find(std::string_view name) const {
    for (const auto& [k, v] : items_)
        if (k == name)
            return &v;
    return nullptr;
}

// The throwing counterpart of find(), with the text of Python's AttributeError. The typed getters
// below go through it, except get_handler.
const Value& Namespace::at(std::string_view name) const {
    if (const Value* v = find(name))
        return *v;
    throw NamespaceError(fmt::format("'Namespace' object has no attribute '{}'", name));
}

// Replacing keeps the entry's position and a new name goes to the end, so a name occurs at most
// once.
void Namespace::set(std::string_view name, Value value) {
    for (auto& [k, v] : items_) {
        if (k == name) {
            v = std::move(value);
            return;
        }
    }
    items_.emplace_back(std::string(name), std::move(value));
}

void Namespace::erase(std::string_view name) {
    std::erase_if(items_, [&](const Item& item) { return item.first == name; });
}

std::string Namespace::get_string(std::string_view name) const {
    return at(name).as_string();
}
// None becomes nullopt, but a name that is missing altogether still throws through at().
std::optional<std::string> Namespace::get_optional_string(std::string_view name) const {
    const Value& v = at(name);
    if (v.is_none())
        return std::nullopt;
    return v.as_string();
}
bool Namespace::get_bool(std::string_view name) const {
    return at(name).as_bool();
}
long long Namespace::get_int(std::string_view name) const {
    return at(name).as_int();
}
double Namespace::get_float(std::string_view name) const {
    return at(name).as_float();
}
std::vector<std::string> Namespace::get_strings(std::string_view name) const {
    return at(name).as_strings();
}
// Does not throw: a missing name and a value that is no handler both give nullptr, so the caller
// can simply test whether a sub-command set one.
const Handler* Namespace::get_handler(std::string_view name) const {
    const Value* v = find(name);
    if (!v || !v->is_handler())
        return nullptr;
    return &v->as_handler();
}

// Renders as Python does, sorted by name. Names that are not valid identifiers cannot be written
// as keywords and are gathered at the end: Namespace(a=1, **{'x-y': 2}).
std::string Namespace::repr() const {
    auto identifier = [](const std::string& k) {
        if (k.empty() || std::isdigit(static_cast<unsigned char>(k[0])))
            return false;
        return std::all_of(k.begin(), k.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
        });
    };
    // Pointers are sorted instead of the items, which leaves the insertion order of items_ alone
    // in this const method.
    std::vector<const Item*> sorted;
    for (const auto& item : items_)
        sorted.push_back(&item);
    std::sort(sorted.begin(), sorted.end(), [](const Item* a, const Item* b) { return a->first < b->first; });
    std::vector<std::string> parts, star;
    for (const Item* item : sorted) {
        if (identifier(item->first))
            parts.push_back(item->first + "=" + item->second.repr());
        else
            star.push_back(py_repr(item->first) + ": " + item->second.repr());
    }
    if (!star.empty())
        parts.push_back("**{" + join(star, ", ") + "}");
    return "Namespace(" + join(parts, ", ") + ")";
}

// ---------------------------------------------------------------------------
// Nargs, Type, Console
// ---------------------------------------------------------------------------

Nargs::Nargs(int n) : kind_(Kind::Exactly), count_(n) {
    // Zero is let through because the flag actions use Nargs(0) internally; add_argument_to
    // refuses it for the actions that store words.
    if (n < 0)
        throw DefinitionError("invalid nargs value");
}

Nargs::Nargs(char c) {
    switch (c) {
        case '?':
            kind_ = Kind::Optional;
            break;
        case '*':
            kind_ = Kind::ZeroOrMore;
            break;
        case '+':
            kind_ = Kind::OneOrMore;
            break;
        default:
            throw DefinitionError("invalid nargs value");
    }
}

// This kind has no character form, so the factory is the way to ask for it. It takes the remaining
// words, option-like ones included.
Nargs Nargs::remainder() {
    Nargs n;
    n.kind_ = Kind::Remainder;
    return n;
}

// The kind for sub-commands: one word for the name and then everything that follows.
// add_subparsers sets it.
Nargs Nargs::parser() {
    Nargs n;
    n.kind_ = Kind::Parser;
    return n;
}

Type Type::str() {
    return {"str", [](const std::string& s) { return Value(s); }};
}

// The exception is a signal to get_value, which discards this text and reports "invalid int value:
// 'x'" from the name given here. A number outside long long takes the same path.
Type Type::integer() {
    return {"int", [](const std::string& s) {
                auto v = py_int(s);
                if (!v)
                    throw std::invalid_argument("invalid literal for int()");
                return Value(*v);
            }};
}

Type Type::floating() {
    return {"float", [](const std::string& s) {
                auto v = py_float(s);
                if (!v)
                    throw std::invalid_argument("could not convert string to float");
                return Value(*v);
            }};
}

Console Console::standard() {
    return Console{&std::cout, &std::cerr};
}

// ---------------------------------------------------------------------------
// Help formatting (argparse.HelpFormatter and its variants)
// ---------------------------------------------------------------------------

namespace {

// The marker appears only as display text; nothing is looked up in the namespace under it.
std::string dest_text(const Argument& a) {
    return a.dest ? *a.dest : kSuppress;
}

// The sub-command names, or the choices as str().
std::optional<std::vector<std::string>> choice_strings(const Argument& a) {
    // Sub-commands are tested first, because their names live in the SubParsers object and not in
    // `choices`.
    if (a.kind == ActionKind::Parsers)
        return a.subparsers->choices();
    if (!a.choices)
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& c : *a.choices)
        out.push_back(c.str());
    return out;
}

// text % params, as argparse expands help and usage texts; a text that Python
// could not format is shown as it stands.
std::string percent_format(const std::string& fmt_text, const text::FormatMap& params) {
    try {
        return text::percent_format(fmt_text, params);
    } catch (const text::FormatError&) {
        return fmt_text;
    }
}

// Works in two phases. The add and section calls queue closures, and format_help runs them,
// because the help column depends on the widest argument of all sections. The closures hold `this`
// and references to Arguments, so the formatter must stay where it is and the arguments must
// outlive it.
class HelpFormatter {
  public:
    HelpFormatter(std::string prog, HelpFormat kind)
        : prog_(std::move(prog)), kind_(kind), width_(terminal_columns() - 2) {
        // The help column is at most 24 and moves left on narrow terminals, but not below 4. With
        // 80 columns width_ is 78 and the limit 24; with 40 columns width_ is 38 and the limit 18.
        max_help_position_ = std::min(24, std::max(width_ - 20, indent_increment_ * 2));
        // The root section has no parent, which is how format_section knows to add no indentation
        // for it.
        sections_.push_back(std::make_unique<Section>());
        current_ = sections_.back().get();
    }

    // The closure is queued in the enclosing section before current_ moves on, so sections render
    // where they were opened. Sections sit behind unique_ptr, which keeps the captured pointer
    // valid while sections_ grows.
    void start_section(const std::optional<std::string>& heading) {
        indent();
        sections_.push_back(std::make_unique<Section>());
        Section* section = sections_.back().get();
        section->parent = current_;
        section->heading = heading;
        current_->items.push_back([this, section] { return format_section(*section); });
        current_ = section;
    }

    void end_section() {
        // Must be paired with start_section. The root has no parent, so one call too many would
        // leave current_ null.
        current_ = current_->parent;
        dedent();
    }

    void add_text(const std::optional<std::string>& text) {
        if (!text)
            return;
        // The text is copied into the closure, so the caller's string need not live until
        // rendering.
        current_->items.push_back([this, t = *text] { return format_text(t); });
    }

    void add_usage(const std::optional<std::string>& usage, const std::vector<const Argument*>& actions,
                   std::optional<std::string> prefix = std::nullopt) {
        current_->items.push_back([this, usage, actions, prefix] { return format_usage(usage, actions, prefix); });
    }

    // Measures at definition time what format_action will print later. start_section has already
    // raised current_indent_, so the width includes the indentation the row will have.
    void add_argument(const Argument& action) {
        long invocation_length = ulen(invocation(action));
        // Rows for sub-commands share the help column, so their names count toward the width too.
        for (const Argument* sub : subactions(action))
            invocation_length = std::max(invocation_length, ulen(invocation(*sub)));
        const int action_length = static_cast<int>(invocation_length) + current_indent_;
        action_max_length_ = std::max(action_max_length_, action_length);
        current_->items.push_back([this, &action] { return format_action(action); });
    }

    std::string format_help() {
        std::string help = format_section(*sections_.front());
        if (!help.empty()) {
            // Sections and texts each bring their own blank lines; runs of three or more line
            // feeds shrink to one blank line here instead of being avoided where they arise.
            static const std::regex long_break("\n\n\n+");
            help = std::regex_replace(help, long_break, "\n\n");
            const auto first = help.find_first_not_of('\n');
            // Nothing but line feeds: without this return, substr would get npos as its start and
            // throw.
            if (first == std::string::npos)
                return "\n";
            const auto last = help.find_last_not_of('\n');
            help = help.substr(first, last - first + 1) + "\n";
        }
        return help;
    }

    // Usage text without the "usage: " prefix, as sub-parser programs use it.
    std::string format_actions_usage(const std::vector<const Argument*>& actions) const {
        // Yields pieces such as "[-v]", "[--out OUT]" and "input". Positionals appear by dest,
        // options by their first option string and the upper-case dest, and options that are not
        // required get brackets.
        std::vector<std::string> parts;
        for (const Argument* action : actions) {
            if (action->is_positional()) {
                parts.push_back(format_args(*action, dest_text(*action)));
            } else {
                std::string part;
                if (action->nargs == Nargs(0)) {
                    part = action->option_strings.front();
                } else {
                    part = action->option_strings.front() + " " + format_args(*action, text::upper(dest_text(*action)));
                }
                if (!action->required)
                    part = "[" + part + "]";
                parts.push_back(part);
            }
        }
        std::string text = join(parts, " ");
        // Compiled once and reused. Together these remove spaces inside brackets, empty pairs, and
        // parentheses around something without alternatives.
        static const std::regex open_space(R"(([\[(]) )");
        static const std::regex space_close(R"( ([\])]))");
        static const std::regex empty_pair(R"([\[(] *[\])])");
        static const std::regex bare_parens(R"(\(([^|]*)\))");
        text = std::regex_replace(text, open_space, "$1");
        text = std::regex_replace(text, space_close, "$1");
        text = std::regex_replace(text, empty_pair, "");
        // "(a)" becomes "a", while "(a|b)" keeps its parentheses because of the bar.
        text = std::regex_replace(text, bare_parens, "$1");
        return text::strip(text);
    }

  private:
    struct Section {
        Section* parent = nullptr;
        std::optional<std::string> heading;
        std::vector<std::function<std::string()>> items;
    };

    void indent() { current_indent_ += indent_increment_; }
    void dedent() { current_indent_ -= indent_increment_; }

    // Repeats the indentation that start_section applied while queuing, so that items see the same
    // current_indent_ when they render.
    std::string format_section(const Section& section) {
        if (section.parent)
            indent();
        std::string item_help;
        // Runs the queued closures, nested sections among them, so rendering recurses through the
        // tree.
        for (const auto& item : section.items)
            item_help += item();
        if (section.parent)
            dedent();
        // A section without output vanishes along with its heading. This is why a parser without
        // positionals shows no "positional arguments" title.
        if (item_help.empty())
            return {};
        std::string heading;
        // The indentation has been taken back by now, so the heading lines up with the enclosing
        // level and its items stand two columns further in.
        if (section.heading)
            heading = std::string(static_cast<std::size_t>(current_indent_), ' ') + *section.heading + ":\n";
        return "\n" + heading + item_help + "\n";
    }

    std::string fill_text(const std::string& text, int width, const std::string& indent) const {
        // Both raw kinds keep the line breaks of descriptions; split_lines below honours only
        // RawText, so RawDescription still wraps the help of single arguments.
        if (kind_ == HelpFormat::RawDescription || kind_ == HelpFormat::RawText) {
            std::string out;
            for (const auto& line : text::splitlines(text, true))
                out += indent + line;
            return out;
        }
        return join(text_wrap(collapse_whitespace(text), width, indent, indent), "\n");
    }

    std::vector<std::string> split_lines(const std::string& text, int width) const {
        if (kind_ == HelpFormat::RawText)
            return text::splitlines(text);
        return text_wrap(collapse_whitespace(text), width);
    }

    std::string format_text(std::string text) const {
        // Formatting happens only if the text mentions the program name, so a plain percent sign
        // in a description is left as it is.
        if (text.find("%(prog)") != std::string::npos)
            text = percent_format(text, {{"prog", prog_}});
        // At least 11 columns are kept for text, however narrow the terminal or deep the
        // indentation.
        const int text_width = std::max(width_ - current_indent_, 11);
        const std::string indent(static_cast<std::size_t>(current_indent_), ' ');
        return fill_text(text, text_width, indent) + "\n\n";
    }

    std::string format_usage(const std::optional<std::string>& usage_given,
                             const std::vector<const Argument*>& all_actions,
                             std::optional<std::string> prefix_given) const {
        const std::string prefix = prefix_given ? *prefix_given : "usage: ";
        std::vector<const Argument*> actions;
        for (const Argument* a : all_actions)
            actions.push_back(a);
        std::string usage;
        // A usage text from the caller gets the program name filled in but is not wrapped or
        // otherwise changed.
        if (usage_given) {
            usage = percent_format(*usage_given, {{"prog", prog_}});
        } else if (actions.empty()) {
            usage = prog_;
        } else {
            const std::string& prog = prog_;
            // Options are listed before positionals whatever the order of definition; within each
            // kind that order is kept.
            std::vector<const Argument*> optionals, positionals;
            for (const Argument* a : actions)
                (a->is_positional() ? positionals : optionals).push_back(a);
            std::vector<const Argument*> ordered = optionals;
            ordered.insert(ordered.end(), positionals.begin(), positionals.end());
            const std::string action_usage = format_actions_usage(ordered);
            usage = action_usage.empty() ? prog : prog + " " + action_usage;

            const int text_width = width_ - current_indent_;
            if (ulen(prefix) + ulen(usage) > text_width) {
                // Cuts the usage into units that must not be broken: a bracketed group with all
                // its closing brackets, or a run without spaces. "[--out OUT]" therefore stays on
                // one line.
                static const std::regex part_re(R"(\(.*?\)+(?=\s|$)|\[.*?\]+(?=\s|$)|\S+)");
                auto find_parts = [](const std::string& s) {
                    std::vector<std::string> parts;
                    for (auto it = std::sregex_iterator(s.begin(), s.end(), part_re); it != std::sregex_iterator();
                         ++it)
                        parts.push_back(it->str());
                    return parts;
                };
                // Both kinds are formatted again separately, so that the wrapped form can begin
                // the positionals on a line of their own.
                const auto opt_parts = find_parts(format_actions_usage(optionals));
                const auto pos_parts = find_parts(format_actions_usage(positionals));

                auto get_lines = [&](const std::vector<std::string>& parts, const std::string& indent,
                                     const std::optional<std::string>& line_prefix) {
                    std::vector<std::string> lines;
                    std::vector<std::string> line;
                    // Starts one short because each part adds its length plus one separator, and
                    // the first part has none. With a prefix its width is counted, since "usage: "
                    // is put in front of the first line later.
                    long line_len = (line_prefix ? ulen(*line_prefix) : ulen(indent)) - 1;
                    for (const auto& part : parts) {
                        // A part wider than the line is still placed when the line is empty, so no
                        // empty line is emitted and each part appears once.
                        if (line_len + 1 + ulen(part) > text_width && !line.empty()) {
                            lines.push_back(indent + join(line, " "));
                            line.clear();
                            line_len = ulen(indent) - 1;
                        }
                        line.push_back(part);
                        line_len += ulen(part) + 1;
                    }
                    if (!line.empty())
                        lines.push_back(indent + join(line, " "));
                    // The first line must not be indented, as the prefix goes in front of it. The
                    // indent is added like on any other line and cut off here.
                    if (line_prefix && !lines.empty())
                        lines[0] = lines[0].substr(indent.size());
                    return lines;
                };

                std::vector<std::string> lines;
                // A short program name shares the first line and continuation lines align after
                // it. With text_width 78 the limit is 58.5, so next to the 7 characters of "usage:
                // " a name may have up to 51. For "prog" the continuation indent is 7 + 4 + 1 =
                // 12.
                if (static_cast<double>(ulen(prefix) + ulen(prog)) <= 0.75 * text_width) {
                    const std::string indent(static_cast<std::size_t>(ulen(prefix) + ulen(prog) + 1), ' ');
                    if (!opt_parts.empty()) {
                        std::vector<std::string> parts{prog};
                        parts.insert(parts.end(), opt_parts.begin(), opt_parts.end());
                        lines = get_lines(parts, indent, prefix);
                        auto more = get_lines(pos_parts, indent, std::nullopt);
                        lines.insert(lines.end(), more.begin(), more.end());
                    } else if (!pos_parts.empty()) {
                        std::vector<std::string> parts{prog};
                        parts.insert(parts.end(), pos_parts.begin(), pos_parts.end());
                        lines = get_lines(parts, indent, prefix);
                    } else {
                        lines = {prog};
                    }
                } else {
                    // A long program name gets the first line to itself, and the parts follow
                    // below, aligned under the name.
                    const std::string indent(static_cast<std::size_t>(ulen(prefix)), ' ');
                    std::vector<std::string> parts = opt_parts;
                    parts.insert(parts.end(), pos_parts.begin(), pos_parts.end());
                    lines = get_lines(parts, indent, std::nullopt);
                    // If everything does not fit on one line, it is laid out again with the
                    // positionals starting a fresh line.
                    if (lines.size() > 1) {
                        lines = get_lines(opt_parts, indent, std::nullopt);
                        auto more = get_lines(pos_parts, indent, std::nullopt);
                        lines.insert(lines.end(), more.begin(), more.end());
                    }
                    lines.insert(lines.begin(), prog);
                }
                usage = join(lines, "\n");
            }
        }
        return prefix + usage + "\n\n";
    }

    // An explicit metavar wins over the list of choices, which wins over the caller's default,
    // such as the dest or its upper-case form.
    std::string metavar(const Argument& action, const std::string& default_metavar) const {
        if (action.metavar)
            return *action.metavar;
        if (auto choices = choice_strings(action))
            return "{" + join(*choices, ",") + "}";
        return default_metavar;
    }

    // Shows how many words are taken. For a metavar N: '?' gives "[N]", '*' gives "[N ...]", '+'
    // gives "N [N ...]" and a count of 2 gives "N N".
    std::string format_args(const Argument& action, const std::string& default_metavar) const {
        const std::string m = metavar(action, default_metavar);
        switch (action.nargs.kind()) {
            case Nargs::Kind::Single:
                return m;
            case Nargs::Kind::Optional:
                return "[" + m + "]";
            case Nargs::Kind::ZeroOrMore:
                return "[" + m + " ...]";
            case Nargs::Kind::OneOrMore:
                return m + " [" + m + " ...]";
            case Nargs::Kind::Remainder:
                return "...";
            case Nargs::Kind::Parser:
                return m + " ...";
            case Nargs::Kind::Exactly: {
                std::vector<std::string> parts(static_cast<std::size_t>(action.nargs.count()), m);
                return join(parts, " ");
            }
        }
        return m;
    }

    // The left column of a help row. The value is repeated for each option string, as in "-o OUT,
    // --out OUT"; flags list just their strings.
    std::string invocation(const Argument& action) const {
        if (action.is_positional())
            return metavar(action, dest_text(action));
        if (action.nargs == Nargs(0))
            return join(action.option_strings, ", ");
        const std::string args = format_args(action, text::upper(dest_text(action)));
        std::vector<std::string> parts;
        for (const auto& o : action.option_strings)
            parts.push_back(o + " " + args);
        return join(parts, ", ");
    }

    // Lists the sub-commands that have a help row. SubParsers::add_parser makes an entry only when
    // help was given, so others work but do not appear here.
    static std::vector<const Argument*> subactions(const Argument& action) {
        std::vector<const Argument*> out;
        if (action.kind == ActionKind::Parsers)
            for (const auto& a : action.subparsers->choice_actions())
                out.push_back(&a);
        return out;
    }

    std::string help_string(const Argument& action) const {
        std::string help = action.help.value_or("");
        // The default is appended where leaving the argument out is possible: for options and for
        // '?' or '*' positionals. Help texts that already mention %(default) are left alone, and
        // arguments with no stored default, such as -h, get nothing.
        if (kind_ == HelpFormat::ArgumentDefaults && help.find("%(default)") == std::string::npos &&
            action.default_value &&
            (!action.is_positional() || action.nargs.kind() == Nargs::Kind::Optional ||
             action.nargs.kind() == Nargs::Kind::ZeroOrMore))
            help += " (default: %(default)s)";
        return help;
    }

    // Offers the argument's properties under the names argparse uses, so help may contain
    // %(default)s, %(choices)s or %(dest)s. Unset metavar, type and choices are passed as an empty
    // FormatArg instead of being left out.
    std::string expand_help(const Argument& action) const {
        // Keeps numbers as numbers, so that numeric conversions in the help text can work; lists
        // and handlers are passed as text.
        auto arg = [](const Value& v) -> text::FormatArg {
            if (v.is_none())
                return {};
            if (v.is_bool())
                return v.as_bool();
            if (v.is_int())
                return v.as_int();
            if (v.is_float())
                return v.as_float();
            if (v.is_string())
                return v.as_string();
            return v.str();
        };
        text::FormatMap params;
        params["prog"] = prog_;
        if (action.dest)
            params["dest"] = *action.dest;
        if (action.default_value)
            params["default"] = arg(*action.default_value);
        params["const"] = arg(action.const_value);
        params["required"] = action.required;
        if (action.help)
            params["help"] = *action.help;
        params["metavar"] = action.metavar ? text::FormatArg(*action.metavar) : text::FormatArg();
        params["type"] = action.type ? text::FormatArg(action.type->name) : text::FormatArg();
        if (auto choices = choice_strings(action))
            params["choices"] = join(*choices, ", ");
        else
            params["choices"] = text::FormatArg();
        params["option_strings"] = Value::strings(action.option_strings).str();
        return percent_format(help_string(action), params);
    }

    std::string format_action(const Argument& action) {
        // The help column lies two past the widest row, up to the limit. If the widest invocation
        // has 8 characters at indent 2, the help starts at column 12 and action_width is 12 - 2 -
        // 2 = 8.
        const int help_position = std::min(action_max_length_ + 2, max_help_position_);
        const int help_width = std::max(width_ - help_position, 11);
        const int action_width = help_position - current_indent_ - 2;
        std::string header = invocation(action);
        const std::string pad(static_cast<std::size_t>(current_indent_), ' ');
        int indent_first = 0;
        const bool has_help = action.help && !action.help->empty();
        if (!has_help) {
            header = pad + header + "\n";
        } else if (ulen(header) <= action_width) {
            header = pad + header + std::string(static_cast<std::size_t>(action_width - ulen(header)), ' ') + "  ";
            indent_first = 0;
        } else {
            // An invocation too long for the column keeps its line to itself, and the help begins
            // on the next one at the help column.
            header = pad + header + "\n";
            indent_first = help_position;
        }
        std::string out = header;
        // Help made of white space counts as present for the header but prints nothing, so the
        // branch at the end has to finish the line.
        if (has_help && !text::strip(*action.help).empty()) {
            const std::string help_text = expand_help(action);
            if (!help_text.empty()) {
                const auto lines = split_lines(help_text, help_width);
                // Expansion can leave only white space. The header then still lacks its line feed
                // unless it was printed on its own line.
                if (lines.empty()) {
                    if (out.back() != '\n')
                        out += '\n';
                } else {
                    out += std::string(static_cast<std::size_t>(indent_first), ' ') + lines[0] + "\n";
                    for (std::size_t i = 1; i < lines.size(); ++i)
                        out += std::string(static_cast<std::size_t>(help_position), ' ') + lines[i] + "\n";
                }
            }
        } else if (out.back() != '\n') {
            out += '\n';
        }
        const auto subs = subactions(action);
        // Sub-command rows follow directly below their parent, one level deeper, through the same
        // method.
        if (!subs.empty()) {
            indent();
            for (const Argument* sub : subs)
                out += format_action(*sub);
            dedent();
        }
        return out;
    }

    std::string prog_;
    HelpFormat kind_;
    int width_;
    int indent_increment_ = 2;
    int max_help_position_ = 24;
    int current_indent_ = 0;
    // The widest row seen by add_argument, indentation included. It is final only after all
    // arguments are queued.
    int action_max_length_ = 0;
    // Owns the sections for the life of the formatter; parent, current_ and the closures hold
    // plain pointers into it.
    std::vector<std::unique_ptr<Section>> sections_;
    Section* current_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

namespace {

// argparse.ArgumentError: a message about one argument.
class ArgumentError {
  public:
    // The name is worked out at once, so the exception can travel without keeping a pointer to the
    // argument. parse_known_args_into turns it into a usage error, and the definition methods into
    // a DefinitionError.
    ArgumentError(const Argument* argument, std::string message)
        : name_(action_name(argument)), message_(std::move(message)) {}

    std::string text() const { return name_ ? "argument " + *name_ + ": " + message_ : message_; }

    // Finds the best name a user would recognise: "-o/--out" for options, otherwise metavar, dest
    // or the list of choices. An empty list of sub-commands gives no name.
    static std::optional<std::string> action_name(const Argument* a) {
        if (!a)
            return std::nullopt;
        if (!a->option_strings.empty())
            return join(a->option_strings, "/");
        if (a->metavar)
            return *a->metavar;
        if (a->dest)
            return *a->dest;
        if (auto choices = choice_strings(*a); choices && !choices->empty())
            return "{" + join(*choices, ",") + "}";
        return std::nullopt;
    }

  private:
    std::optional<std::string> name_;
    std::string message_;
};

bool contains_char(std::string_view chars, char c) {
    return chars.find(c) != std::string_view::npos;
}

// Zero for an empty text; otherwise it keeps a multi-byte option letter or character in one piece.
std::size_t utf8_char_len(std::string_view s) {
    return s.empty() ? 0 : text::next_code_point(s, 0).length;
}

// The nargs patterns of argparse ("(-*A-*)", "(-*[A-]*)", ...) over the kinds of
// the words ('O' option, 'A' argument, '-' for "--"), as element lists: greedy
// quantifiers over character sets, matched at the start like re.match.
struct PatternElement {
    enum Quantifier { One, Optional, Star };
    // Views into string literals, so patterns can be copied freely without owning anything.
    std::string_view set;
    Quantifier quantifier;
};
using PatternGroup = std::vector<PatternElement>;

PatternGroup nargs_pattern(const Argument& action) {
    using E = PatternElement;
    // Decides whether "--" may appear inside the match. Positionals step over it, and get_values
    // removes the first one afterwards.
    const bool optional = !action.is_positional();
    // an option's values never take "--": "-*" goes and "-" leaves the sets
    const E dashes{"-", E::Star};
    PatternGroup g;
    auto dash = [&] {
        if (!optional)
            g.push_back(dashes);
    };
    switch (action.nargs.kind()) {
        case Nargs::Kind::Single:
            dash(), g.push_back({"A", E::One}), dash();
            break;
        case Nargs::Kind::Optional:
            dash(), g.push_back({"A", E::Optional}), dash();
            break;
        case Nargs::Kind::ZeroOrMore:
            // No trailing dash element is needed for positionals, as the set itself contains '-'.
            dash(), g.push_back({optional ? "A" : "A-", E::Star});
            break;
        case Nargs::Kind::OneOrMore:
            dash(), g.push_back({"A", E::One}), g.push_back({optional ? "A" : "A-", E::Star});
            break;
        case Nargs::Kind::Remainder:
            // Contains 'O' as well, so the remaining words are taken even when they look like
            // options. The Parser kind does the same after its first word, which leaves a
            // sub-command's options to the nested parser.
            g.push_back({optional ? "AO" : "-AO", E::Star});
            break;
        case Nargs::Kind::Parser:
            dash(), g.push_back({"A", E::One}), g.push_back({optional ? "AO" : "-AO", E::Star});
            break;
        case Nargs::Kind::Exactly:
            dash();
            // Lets "--" stand between the words of a positional: a count of 2 becomes dashes, A,
            // dashes, A, dashes. A count of 0 on an option gives an empty group, which matches
            // zero words.
            for (int k = 0; k < action.nargs.count(); ++k) {
                if (k)
                    dash();
                g.push_back({"A", E::One});
            }
            dash();
            break;
    }
    return g;
}

// re.match of the concatenated groups at the start of `text`: the length of each
// group, or nullopt. Greedy quantifiers are tried longest first, as Python's
// backtracking does; the recursion goes per element, never per word.
std::optional<std::vector<std::size_t>> match_groups(const std::vector<PatternGroup>& groups, std::string_view text) {
    // All groups are laid end to end and matched as one sequence, so an early greedy group gives
    // words back when a later one needs them. For a '*' positional followed by a single one, "AAA"
    // gives the lengths 2 and 1.
    std::vector<PatternElement> elements;
    std::vector<std::size_t> group_start;  // index of each group's first element
    for (const auto& g : groups) {
        group_start.push_back(elements.size());
        elements.insert(elements.end(), g.begin(), g.end());
    }
    const std::size_t count = elements.size();
    const std::size_t n = text.size();
    std::vector<std::size_t> pos_at(count + 1, 0);
    // Remembers each pair of element and position that has failed, so it is tried once. Several
    // greedy groups in a row would otherwise repeat the same attempts over and over.
    std::vector<char> failed((count + 1) * (n + 1), 0);
    auto in_set = [&](std::size_t e, std::size_t pos) {
        return pos < n && elements[e].set.find(text[pos]) != std::string_view::npos;
    };
    std::function<bool(std::size_t, std::size_t)> step = [&](std::size_t e, std::size_t pos) -> bool {
        if (failed[e * (n + 1) + pos])
            return false;
        // Deeper calls write only higher indices, so after a success pos_at holds where each
        // element started on the path that matched.
        pos_at[e] = pos;
        bool ok = false;
        if (e == count) {
            // All elements are placed. Text left over is fine, since only the start has to match.
            ok = true;
        } else {
            switch (elements[e].quantifier) {
                case PatternElement::One:
                    ok = in_set(e, pos) && step(e + 1, pos + 1);
                    break;
                case PatternElement::Optional:
                    ok = (in_set(e, pos) && step(e + 1, pos + 1)) || step(e + 1, pos);
                    break;
                case PatternElement::Star: {
                    std::size_t run = 0;
                    while (in_set(e, pos + run))
                        ++run;
                    // Tries the longest run first and counts down to zero; the test decrements k
                    // before the body uses it, so k runs from `run` to 0.
                    for (std::size_t k = run + 1; k-- > 0;) {
                        if (step(e + 1, pos + k)) {
                            ok = true;
                            break;
                        }
                    }
                    break;
                }
            }
        }
        if (ok) {
            pos_at[e] = pos;
        } else {
            failed[e * (n + 1) + pos] = 1;
        }
        return ok;
    };
    if (!step(0, 0))
        return std::nullopt;
    std::vector<std::size_t> lengths;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::size_t begin = pos_at[group_start[g]];
        // A group ends where the next begins, and the last one where matching stopped. An empty
        // group shares its start with the next and gets length 0.
        const std::size_t end = g + 1 < groups.size() ? pos_at[group_start[g + 1]] : pos_at[count];
        lengths.push_back(end - begin);
    }
    return lengths;
}

// argparse's pattern ^-\d+$|^-\d*\.\d+$, where "$" also matches before a final
// line feed. Checked by hand: std::regex recurses once per character, and a very
// long command-line word would exhaust the stack.
bool looks_like_negative_number(std::string_view s) {
    // Only one line feed is taken off, as "$" allows no more than that.
    if (!s.empty() && s.back() == '\n')
        s.remove_suffix(1);
    if (s.size() < 2 || s.front() != '-')
        return false;
    s.remove_prefix(1);
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::size_t dot = s.find('.');
    if (dot == std::string_view::npos)
        return digits(s);
    // The integer digits may be missing but not the fraction: "-.5" and "-1.5" match, "-5." and
    // "-1e5" do not. A second point fails in the digit test of the fraction.
    return digits(s.substr(0, dot)) && dot + 1 < s.size() && digits(s.substr(dot + 1));
}

// open(path).read() in text mode: the content with universal newlines, or the
// OSError or UnicodeDecodeError text.
std::variant<std::string, std::string> read_text(const std::string& path) {
    // Both alternatives of the variant are std::string, so callers must tell them apart by index:
    // 0 is the content, 1 the error text.
    auto os_error = [&](int err) { return fmt::format("[Errno {}] {}: {}", err, std::strerror(err), py_repr(path)); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::variant<std::string, std::string>(std::in_place_index<1>, os_error(errno));
    struct stat st {};
    // Opening a directory for reading succeeds on Linux, so it is refused here with the error
    // Python would give.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::variant<std::string, std::string>(std::in_place_index<1>, os_error(EISDIR));
    }
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data arrived; the call is simply repeated.
            if (errno == EINTR)
                continue;
            // Saved before close(), which may overwrite errno.
            const int err = errno;
            ::close(fd);
            return std::variant<std::string, std::string>(std::in_place_index<1>, os_error(err));
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked on the raw bytes, before line ends are changed, so that the error refers to the file
    // as it is on disk.
    if (auto bad = text::utf8_error_text(data))
        return std::variant<std::string, std::string>(std::in_place_index<1>, *bad);
    std::string text;
    text.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        // "\r\n" and a lone "\r" both become "\n"; skipping the following line feed keeps a
        // Windows line end from turning into two lines.
        if (data[i] == '\r') {
            text += '\n';
            if (i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
        } else {
            text += data[i];
        }
    }
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(text));
}

// Stops argument files that name themselves or each other, which would otherwise recurse without
// end.
constexpr int kMaxArgumentFileDepth = 64;

}  // namespace

// --- definition ---------------------------------------------------------------

ArgumentParser::ArgumentParser(ParserOptions options)
    : prog_(options.prog ? *options.prog : default_prog()),
      usage_(std::move(options.usage)),
      description_(std::move(options.description)),
      epilog_(std::move(options.epilog)),
      formatter_class_(options.formatter_class),
      prefix_chars_(std::move(options.prefix_chars)),
      fromfile_prefix_chars_(std::move(options.fromfile_prefix_chars)),
      argument_default_(std::move(options.argument_default)),
      add_help_(options.add_help),
      allow_abbrev_(options.allow_abbrev) {
    // Must come first: the help option below takes the first prefix character, and options could
    // not be told from positionals without one.
    if (prefix_chars_.empty())
        throw DefinitionError("prefix_chars must not be empty");
    // Both standard groups have to exist before the first argument, because add_action files into
    // them by default.
    positionals_ = &add_argument_group("positional arguments");
    optionals_ = &add_argument_group("options");
    if (add_help_) {
        // Uses '-' where it is allowed, otherwise the first prefix character: "+/" leads to "+h"
        // and "++help".
        const std::string p = contains_char(prefix_chars_, '-') ? "-" : prefix_chars_.substr(0, 1);
        add_argument({p + "h", p + p + "help"},
                     {.action = ActionKind::Help, .help = "show this help message and exit"});
    }
    // Parents come after the parser's own help option. A parent that also defines -h therefore
    // raises a conflict unless one of the two was made without add_help.
    for (const ArgumentParser* parent : options.parents) {
        add_container_actions(*parent);
        for (const auto& [k, v] : parent->defaults_) {
            // A default from a parent replaces one already present, so with several parents the
            // last one wins.
            auto it = std::find_if(defaults_.begin(), defaults_.end(), [&](auto& d) { return d.first == k; });
            if (it != defaults_.end())
                it->second = v;
            else
                defaults_.emplace_back(k, v);
        }
    }
}

ArgumentGroup& ArgumentParser::add_argument_group(std::optional<std::string> title,
                                                  std::optional<std::string> description) {
    // Groups are held by pointer, so the returned reference and positionals_ and optionals_ stay
    // valid as more groups are added.
    action_groups_.push_back(
        std::unique_ptr<ArgumentGroup>(new ArgumentGroup(*this, std::move(title), std::move(description))));
    return *action_groups_.back();
}

Argument& ArgumentGroup::add_argument(const std::vector<std::string>& names, ArgumentOptions options) {
    return parser_->add_argument_to(this, names, std::move(options));
}

Argument& ArgumentParser::add_argument(const std::vector<std::string>& names, ArgumentOptions options) {
    return add_argument_to(nullptr, names, std::move(options));
}

Argument& ArgumentParser::add_argument_to(ArgumentGroup* group, const std::vector<std::string>& names,
                                          ArgumentOptions o) {
    // Shared ownership, because the parser's list, its group and any child parser that names this
    // one as parent hold the same object.
    auto a = std::make_shared<Argument>();
    a->kind = o.action;
    for (const auto& n : names)
        if (n.empty())
            throw DefinitionError("an argument name must not be empty");
    // No name at all, or a single one without a prefix character, makes a positional. Several
    // names are always taken as options, and the loop below then insists on the prefix.
    const bool positional = names.empty() || (names.size() == 1 && !contains_char(prefix_chars_, names[0][0]));
    if (positional) {
        if (!names.empty() && o.dest)
            throw DefinitionError("dest supplied twice for positional argument");
        if (names.empty() && !o.dest)
            throw DefinitionError("a positional argument needs a name");
        if (o.required)
            throw DefinitionError("'required' is an invalid argument for positionals");
        a->dest = names.empty() ? *o.dest : names[0];
        // '?' can match nothing and so is not required. '*' can as well, but counts as required
        // unless a default was given.
        const auto k = o.nargs ? o.nargs->kind() : Nargs::Kind::Single;
        a->required = !(k == Nargs::Kind::Optional || k == Nargs::Kind::ZeroOrMore);
        if (k == Nargs::Kind::ZeroOrMore && !o.default_value)
            a->required = true;
    } else {
        std::vector<std::string> long_options;
        for (const auto& n : names) {
            if (!contains_char(prefix_chars_, n[0]))
                throw DefinitionError(fmt::format("invalid option string {}: must start with a character {}",
                                                  py_repr(n), py_repr(prefix_chars_)));
            a->option_strings.push_back(n);
            // Two leading prefix characters mark a long option, which is preferred as the source
            // of the dest.
            if (n.size() > 1 && contains_char(prefix_chars_, n[1]))
                long_options.push_back(n);
        }
        if (o.dest) {
            a->dest = *o.dest;
        } else {
            const std::string& source = long_options.empty() ? names.front() : long_options.front();
            // Takes the first long option, or the first name, without its prefix characters:
            // {"-o", "--out-file"} leads to "out_file". A name made of prefix characters alone
            // gives npos, which min() turns into an empty text, and the next test reports it.
            std::string d = source.substr(std::min(source.find_first_not_of(prefix_chars_), source.size()));
            if (d.empty())
                throw DefinitionError(fmt::format("dest= is required for options like {}", py_repr(names.back())));
            std::replace(d.begin(), d.end(), '-', '_');
            a->dest = d;
        }
        a->required = o.required.value_or(false);
    }

    // the parser-level default when the argument names none
    std::optional<Value> given_default = o.default_value;
    // The argument's own default comes first, then set_defaults(), then argument_default. Help and
    // version skip this, so that they get no entry in the namespace from parser-level defaults.
    if (!given_default && o.action != ActionKind::Help && o.action != ActionKind::Version) {
        auto it = std::find_if(defaults_.begin(), defaults_.end(), [&](auto& d) { return d.first == *a->dest; });
        if (it != defaults_.end())
            given_default = it->second;
        else if (argument_default_ && !argument_default_->is_none())
            given_default = argument_default_;
    }

    // Options that make no sense for an action are errors at definition time instead of being
    // ignored.
    auto reject = [&](bool given, const char* what) {
        if (given)
            throw DefinitionError(fmt::format("this action takes no {} argument", what));
    };
    // Actions that take no command-line value.
    auto reject_value_options = [&] {
        reject(o.nargs.has_value(), "nargs");
        reject(o.const_value.has_value(), "const");
        reject(o.type.has_value(), "type");
        reject(o.choices.has_value(), "choices");
        reject(o.metavar.has_value(), "metavar");
    };
    const auto k = o.nargs ? o.nargs->kind() : Nargs::Kind::Single;
    switch (o.action) {
        case ActionKind::Store:
        case ActionKind::Append:
        case ActionKind::Extend:
            // An argument that stores words but takes none could not store anything, so the caller
            // is pointed to the const actions.
            if (o.nargs && *o.nargs == Nargs(0))
                throw DefinitionError(
                    o.action == ActionKind::Store
                        ? "nargs for store actions must be != 0; if you have nothing to store, actions such "
                          "as store true or store const may be more appropriate"
                        : "nargs for append actions must be != 0; if arg strings are not supplying the value "
                          "to append, the append const action may be more appropriate");
            // The constant is what an option stores when it is given without its word, and only
            // '?' allows that.
            if (o.const_value && k != Nargs::Kind::Optional)
                throw DefinitionError("nargs must be '?' to supply const");
            a->nargs = o.nargs.value_or(Nargs());
            a->const_value = o.const_value.value_or(Value());
            a->default_value = given_default.value_or(Value());
            a->type = o.type;
            a->choices = o.choices;
            a->metavar = o.metavar;
            break;
        case ActionKind::StoreConst:
        case ActionKind::AppendConst:
            reject(o.nargs.has_value(), "nargs");
            reject(o.type.has_value(), "type");
            reject(o.choices.has_value(), "choices");
            a->nargs = Nargs(0);
            a->const_value = o.const_value.value_or(Value());
            a->default_value = given_default.value_or(Value());
            if (o.action == ActionKind::AppendConst)
                a->metavar = o.metavar;
            break;
        case ActionKind::StoreTrue:
        case ActionKind::StoreFalse:
            reject_value_options();
            a->nargs = Nargs(0);
            a->const_value = o.action == ActionKind::StoreTrue;
            // Without another default the value is the opposite of the constant, so the flag
            // always makes a difference: false until a store-true flag is seen.
            a->default_value = given_default.value_or(Value(o.action != ActionKind::StoreTrue));
            break;
        case ActionKind::Count:
            reject_value_options();
            a->nargs = Nargs(0);
            a->default_value = given_default.value_or(Value());
            break;
        case ActionKind::Help:
        case ActionKind::Version:
            reject_value_options();
            a->nargs = Nargs(0);
            a->default_value = given_default;  // none given: not put in the namespace
            if (o.action == ActionKind::Version) {
                a->version = o.version.value_or("");
                if (!o.help)
                    o.help = "show program's version number and exit";
            }
            break;
        case ActionKind::Parsers:
            throw DefinitionError("use add_subparsers() for sub-commands");
    }
    if (o.action != ActionKind::Version)
        reject(o.version.has_value(), "version");
    // Caught here, because calling an empty std::function during parsing would throw
    // std::bad_function_call at the user.
    if (a->type && !a->type->convert)
        throw DefinitionError(fmt::format("{} is not callable", py_repr(a->type->name)));
    a->help = o.help;
    add_action(group, a);
    // The object is kept alive by actions_, so the reference stays valid while the parser exists
    // and may be used to adjust the argument.
    return *a;
}

void ArgumentParser::add_action(ArgumentGroup* group, std::shared_ptr<Argument> action) {
    // Conflicts are gathered before anything is stored, so a rejected argument leaves the parser
    // as it was and the message can list each clashing string.
    std::vector<std::string> conflicts;
    for (const auto& o : action->option_strings)
        if (find_option(o))
            conflicts.push_back(o);
    if (!conflicts.empty())
        throw DefinitionError(ArgumentError(action.get(), (conflicts.size() == 1 ? "conflicting option string: "
                                                                                 : "conflicting option strings: ") +
                                                              join(conflicts, ", "))
                                  .text());
    actions_.push_back(action);
    for (const auto& o : action->option_strings) {
        // Plain pointers, kept valid by the shared_ptr stored in actions_ just before.
        option_string_actions_.emplace_back(o, action.get());
        // Once an option such as -1 exists, words like -5 are no longer taken as plain arguments;
        // parse_optional reads this flag.
        if (looks_like_negative_number(o))
            has_negative_number_optionals_ = true;
    }
    if (!group)
        group = action->is_positional() ? positionals_ : optionals_;
    group->actions_.push_back(std::move(action));
}

void ArgumentParser::add_container_actions(const ArgumentParser& parent) {
    // Groups of parent and child are matched by title, so inherited arguments join the child's
    // group of the same name, such as "options", instead of opening a second one.
    std::map<std::optional<std::string>, ArgumentGroup*> title_group_map;
    for (const auto& g : action_groups_) {
        // Two of this parser's groups with one title would make the target ambiguous.
        if (title_group_map.count(g->title()))
            throw DefinitionError(fmt::format("cannot merge actions - two groups are named {}",
                                              g->title() ? py_repr(*g->title()) : "None"));
        title_group_map[g->title()] = g.get();
    }
    std::map<const Argument*, ArgumentGroup*> group_map;
    for (const auto& g : parent.action_groups_) {
        if (!title_group_map.count(g->title()))
            title_group_map[g->title()] = &add_argument_group(g->title(), g->description());
        for (const auto& a : g->arguments())
            group_map[a.get()] = title_group_map[g->title()];
    }
    // Goes through the parent's own list rather than its groups, because the order in actions_
    // decides the order in which positionals are filled.
    for (const auto& a : parent.actions_) {
        // The shared_ptr itself is passed on, so parent and child use the same Argument object.
        auto it = group_map.find(a.get());
        add_action(it == group_map.end() ? nullptr : it->second, a);
    }
}

// Exact match only; abbreviations are handled in get_option_tuples.
const Argument* ArgumentParser::find_option(std::string_view option_string) const {
    for (const auto& [k, a] : option_string_actions_)
        if (k == option_string)
            return a;
    return nullptr;
}

// Writes to both places: defaults_ serves arguments added later and names without an argument, and
// the loop below updates the arguments already defined.
void ArgumentParser::set_defaults(const std::vector<std::pair<std::string, Value>>& values) {
    for (const auto& [k, v] : values) {
        auto it = std::find_if(defaults_.begin(), defaults_.end(), [&](auto& d) { return d.first == k; });
        if (it != defaults_.end())
            it->second = v;
        else
            defaults_.emplace_back(k, v);
    }
    for (const auto& a : actions_) {
        if (!a->dest)
            continue;
        // An argument taken over from a parent is the same object there, so the new default shows
        // in the parent as well.
        for (const auto& [k, v] : values)
            if (k == *a->dest)
                a->default_value = v;
    }
}

// The first argument with a default other than None wins; otherwise the parser-level value is
// used. A default of None on an argument is therefore passed over.
std::optional<Value> ArgumentParser::get_default(std::string_view dest) const {
    for (const auto& a : actions_)
        if (a->dest && *a->dest == dest && a->default_value && !a->default_value->is_none())
            return a->default_value;
    for (const auto& [k, v] : defaults_)
        if (k == dest)
            return v;
    return std::nullopt;
}

SubParsers& ArgumentParser::add_subparsers(SubParsersOptions o) {
    if (has_subparsers_)
        throw DefinitionError("cannot have multiple subparser arguments");
    ArgumentGroup* group = positionals_;
    // Either a title or a description is enough to move the sub-commands out of the positional
    // group into one of their own.
    if (o.title || o.description)
        group = &add_argument_group(o.title ? *o.title : "subcommands", o.description);
    std::string prog;
    if (o.prog) {
        prog = *o.prog;
    } else {
        // The prefix for sub-parser names is this parser's usage with the positionals defined so
        // far: a parser "prog" with a positional "input" yields "prog input". Positionals added
        // after this call are not part of it.
        HelpFormatter formatter(prog_, formatter_class_);
        std::vector<const Argument*> positionals;
        for (const auto& a : actions_)
            if (a->is_positional())
                positionals.push_back(a.get());
        formatter.add_usage(usage_, positionals, std::string());
        prog = text::strip(formatter.format_help());
    }
    auto action = std::make_shared<Argument>();
    action->kind = ActionKind::Parsers;
    action->dest = o.dest;
    action->nargs = Nargs::parser();
    action->default_value = Value();
    action->required = o.required;
    action->help = o.help;
    action->metavar = o.metavar;
    action->subparsers = std::shared_ptr<SubParsers>(new SubParsers(prog));
    // A plain back pointer: the argument owns the SubParsers object, and a shared one would form a
    // cycle that is never freed.
    action->subparsers->action_ = action.get();
    SubParsers& result = *action->subparsers;
    add_action(group, action);
    has_subparsers_ = true;
    return result;
}

ArgumentParser& SubParsers::add_parser(const std::string& name, SubParserOptions o) {
    // The name and all aliases are checked before anything is stored, so a conflict leaves the set
    // of sub-commands unchanged.
    if (find(name))
        throw DefinitionError(ArgumentError(action_, "conflicting subparser: " + name).text());
    for (const auto& alias : o.aliases)
        if (find(alias))
            throw DefinitionError(ArgumentError(action_, "conflicting subparser alias: " + alias).text());
    if (o.help) {
        // An Argument made purely for display: HelpFormatter prints it as a row, and it takes no
        // part in parsing.
        Argument choice;
        choice.dest = name;
        // A command "checkout" with the alias "co" is shown as "checkout (co)".
        choice.metavar = o.aliases.empty() ? name : name + " (" + join(o.aliases, ", ") + ")";
        choice.help = o.help;
        choice.default_value = Value();
        choices_actions_.push_back(std::move(choice));
    }
    parsers_.push_back(std::make_unique<ArgumentParser>(ParserOptions{
        .prog = o.prog ? *o.prog : prog_prefix_ + " " + name,
        .usage = std::move(o.usage),
        .description = std::move(o.description),
        .epilog = std::move(o.epilog),
        .parents = std::move(o.parents),
        .formatter_class = o.formatter_class,
        .prefix_chars = std::move(o.prefix_chars),
        .fromfile_prefix_chars = std::move(o.fromfile_prefix_chars),
        .argument_default = std::move(o.argument_default),
        .add_help = o.add_help,
        .allow_abbrev = o.allow_abbrev,
    }));
    ArgumentParser* parser = parsers_.back().get();
    // Aliases map to the same parser object, so choices() lists them next to the name.
    name_parser_map_.emplace_back(name, parser);
    for (const auto& alias : o.aliases)
        name_parser_map_.emplace_back(alias, parser);
    return *parser;
}

std::vector<std::string> SubParsers::choices() const {
    std::vector<std::string> out;
    for (const auto& [name, p] : name_parser_map_)
        out.push_back(name);
    return out;
}

ArgumentParser* SubParsers::find(std::string_view name) const {
    for (const auto& [n, p] : name_parser_map_)
        if (n == name)
            return p;
    return nullptr;
}

// Runs the chosen parser on the words after the name and merges the outcome into ns. An unknown
// option there ends up among the leftovers, while a wrong value exits from inside with the
// sub-parser's own usage.
void SubParsers::call(const ArgumentParser&, Namespace& ns, const Value& values, const Console& console) const {
    const auto& list = values.as_list();
    // The Parser kind matches at least one word, so the name is present.
    const std::string parser_name = list.at(0).as_string();
    std::vector<std::string> arg_strings;
    for (std::size_t i = 1; i < list.size(); ++i)
        arg_strings.push_back(list[i].as_string());
    // Stores the name as typed, so an alias is recorded as the alias.
    if (action_->dest)
        ns.set(*action_->dest, parser_name);
    ArgumentParser* parser = find(parser_name);
    if (!parser)
        throw ArgumentError(
            action_, fmt::format("unknown parser {} (choices: {})", py_repr(parser_name), join(choices(), ", ")));
    // An empty namespace lets the sub-parser apply its own defaults; with ns they would be skipped
    // for names the outer parser has already set.
    auto [sub, extras] = parser->parse_known_args_into(arg_strings, Namespace{}, console);
    // Values of the sub-parser, defaults included, replace outer ones with the same name.
    for (auto& [k, v] : sub.items_)
        ns.set(k, std::move(v));
    if (!extras.empty()) {
        // Leftover words travel in the namespace, since this method returns nothing.
        // parse_known_args_into of the outer parser picks them up, which also works over several
        // levels.
        ns.has_unrecognized_ = true;
        ns.unrecognized_.insert(ns.unrecognized_.end(), extras.begin(), extras.end());
    }
}

// --- help ---------------------------------------------------------------------

std::string ArgumentParser::format_usage() const {
    HelpFormatter formatter(prog_, formatter_class_);
    std::vector<const Argument*> actions;
    for (const auto& a : actions_)
        actions.push_back(a.get());
    formatter.add_usage(usage_, actions);
    return formatter.format_help();
}

std::string ArgumentParser::format_help() const {
    HelpFormatter formatter(prog_, formatter_class_);
    std::vector<const Argument*> actions;
    for (const auto& a : actions_)
        actions.push_back(a.get());
    formatter.add_usage(usage_, actions);
    formatter.add_text(description_);
    // Groups without arguments or description are opened too; the formatter drops them when they
    // turn out empty.
    for (const auto& group : action_groups_) {
        formatter.start_section(group->title());
        formatter.add_text(group->description());
        for (const auto& a : group->arguments())
            formatter.add_argument(*a);
        formatter.end_section();
    }
    formatter.add_text(epilog_);
    return formatter.format_help();
}

void ArgumentParser::print_usage(std::ostream& os) const {
    os << format_usage();
    os.flush();
}

void ArgumentParser::print_help(std::ostream& os) const {
    os << format_help();
    os.flush();
}

// Ends by throwing Exit instead of ending the process, so destructors run and the caller decides
// what to do with the status. Both streams are flushed first.
void ArgumentParser::exit(int status, const std::string& message, const Console& console) const {
    if (!message.empty()) {
        *console.err << message;
        console.err->flush();
    }
    console.out->flush();
    throw Exit{status};
}

// Does not come back either, as exit() throws; the parsing code relies on that and has no return
// after its calls. The status for bad usage is 2.
void ArgumentParser::error(const std::string& message, const Console& console) const {
    print_usage(*console.err);
    exit(2, prog_ + ": error: " + message + "\n", console);
}

// --- parse ----------------------------------------------------------------------

Namespace ArgumentParser::parse_args(const std::vector<std::string>& args, const Console& console) const {
    auto [ns, extras] = parse_known_args(args, console);
    // Leftover words are the one difference between this method and parse_known_args.
    if (!extras.empty())
        error("unrecognized arguments: " + join(extras, " "), console);
    return ns;
}

std::pair<Namespace, std::vector<std::string>> ArgumentParser::parse_known_args(const std::vector<std::string>& args,
                                                                                const Console& console) const {
    return parse_known_args_into(args, Namespace{}, console);
}

std::pair<Namespace, std::vector<std::string>> ArgumentParser::parse_known_args_into(
    const std::vector<std::string>& args, Namespace ns, const Console& console) const {
    // Defaults go in before any word is read, so that append and count build on them. When two
    // arguments share a dest, the first one with a default sets it.
    for (const auto& a : actions_)
        if (a->dest && a->default_value && !ns.contains(*a->dest))
            ns.set(*a->dest, *a->default_value);
    // What is left are names from set_defaults() that no argument has set, such as a handler for
    // the chosen sub-command.
    for (const auto& [k, v] : defaults_)
        if (!ns.contains(k))
            ns.set(k, v);
    std::vector<std::string> extras;
    try {
        extras = parse_known_args_impl(args, ns, console);
    } catch (const ArgumentError& e) {
        // Throws Exit, so the code below runs only after a successful parse. A DefinitionError is
        // not caught here, because it concerns the program and not the user's input.
        error(e.text(), console);
    }
    // Collects what sub-commands left over and clears the marks, so the returned namespace carries
    // just values.
    if (ns.has_unrecognized_) {
        extras.insert(extras.end(), ns.unrecognized_.begin(), ns.unrecognized_.end());
        ns.unrecognized_.clear();
        ns.has_unrecognized_ = false;
    }
    return {std::move(ns), std::move(extras)};
}

// Replaces each word that starts with a file prefix character by the lines of that file, one
// argument per line, without splitting at spaces. Lines may name further files. The prefix
// characters must be set, which the caller checks.
std::vector<std::string> ArgumentParser::read_args_from_files(const std::vector<std::string>& arg_strings,
                                                              const Console& console, int depth) const {
    std::vector<std::string> out;
    for (const auto& arg : arg_strings) {
        // An empty word has no first character to look at, and a blank line in a file likewise
        // stays as an empty argument.
        if (arg.empty() || !contains_char(*fromfile_prefix_chars_, arg[0])) {
            out.push_back(arg);
            continue;
        }
        const std::string path = arg.substr(1);
        if (depth >= kMaxArgumentFileDepth)
            error("argument files nested too deeply at " + py_repr(path), console);
        auto content = read_text(path);
        if (content.index() == 1)
            error(std::get<1>(content), console);
        // The nested result is inserted at the place of the file word, so the order on the command
        // line is preserved.
        auto nested = read_args_from_files(text::splitlines(std::get<0>(content)), console, depth + 1);
        out.insert(out.end(), nested.begin(), nested.end());
    }
    return out;
}

// Decides whether a word is an option. nullopt means a plain argument, while a tuple with a null
// action means an option nobody defined, which later goes to the leftovers.
std::optional<ArgumentParser::OptionTuple> ArgumentParser::parse_optional(const std::string& arg,
                                                                          const Console& console) const {
    if (arg.empty())
        return std::nullopt;
    if (!contains_char(prefix_chars_, arg[0]))
        return std::nullopt;
    // The whole word is tried before any splitting, so an option string that itself contains '='
    // can still be found.
    if (const Argument* a = find_option(arg))
        return OptionTuple{a, arg, std::nullopt};
    // A single prefix character such as "-", often used for standard input, is an argument unless
    // it was defined as an option.
    if (arg.size() == 1)
        return std::nullopt;
    // Splits at the first '=', so "--set=a=b" gives the option "--set" with the value "a=b".
    if (const auto eq = arg.find('='); eq != std::string::npos) {
        const std::string option_string = arg.substr(0, eq);
        if (const Argument* a = find_option(option_string))
            return OptionTuple{a, option_string, arg.substr(eq + 1)};
    }
    auto tuples = get_option_tuples(arg, console);
    if (tuples.size() > 1) {
        std::vector<std::string> options;
        for (const auto& t : tuples)
            options.push_back(t.option_string);
        error(fmt::format("ambiguous option: {} could match {}", arg, join(options, ", ")), console);
    }
    if (tuples.size() == 1)
        return tuples.front();
    // "-5" is a value here, unless the parser has options that look like numbers.
    if (looks_like_negative_number(arg) && !has_negative_number_optionals_)
        return std::nullopt;
    // A quoted phrase that merely begins with a dash is taken as an argument, as option names
    // rarely contain spaces.
    if (arg.find(' ') != std::string::npos)
        return std::nullopt;
    return OptionTuple{nullptr, arg, std::nullopt};
}

std::vector<ArgumentParser::OptionTuple> ArgumentParser::get_option_tuples(const std::string& s,
                                                                           const Console& console) const {
    std::vector<OptionTuple> result;
    // s[1] exists because parse_optional has already returned for shorter words.
    if (contains_char(prefix_chars_, s[0]) && contains_char(prefix_chars_, s[1])) {
        if (allow_abbrev_) {
            std::string prefix = s;
            std::optional<std::string> explicit_arg;
            if (const auto eq = s.find('='); eq != std::string::npos) {
                prefix = s.substr(0, eq);
                explicit_arg = s.substr(eq + 1);
            }
            // With "--verbose" and "--version" defined, "--ver" collects both and becomes an
            // ambiguity error, while "--vers" finds one. The text after '=' is carried along.
            for (const auto& [k, a] : option_string_actions_)
                if (text::startswith(k, prefix))
                    result.push_back({a, k, explicit_arg});
        }
    } else if (contains_char(prefix_chars_, s[0])) {
        // Length of the prefix and one whole character, so a non-ASCII option letter is not cut in
        // half. "-ofile" becomes "-o" with the text "file".
        const std::size_t n = 1 + utf8_char_len(std::string_view(s).substr(1));
        const std::string short_prefix = s.substr(0, n);
        const std::string short_explicit = s.substr(n);
        for (const auto& [k, a] : option_string_actions_) {
            // A word with one prefix character can be a short option with its value attached or
            // the beginning of a longer option such as "-offset"; both readings are collected, and
            // more than one is ambiguous.
            if (k == short_prefix)
                result.push_back({a, k, short_explicit});
            else if (text::startswith(k, s))
                result.push_back({a, k, std::nullopt});
        }
    } else {
        error("unexpected option string: " + s, console);
    }
    return result;
}

Value ArgumentParser::get_value(const Argument& action, const std::string& arg_string) const {
    // Without a type the word is stored unchanged.
    if (!action.type)
        return Value(arg_string);
    try {
        return action.type->convert(arg_string);
    } catch (const ArgumentTypeError& e) {
        throw ArgumentError(&action, e.what());
    } catch (const std::invalid_argument&) {
        // Here the type supplies just its name, as in "invalid int value: 'x'". A converter that
        // wants its own wording throws ArgumentTypeError, and other exceptions pass through.
        throw ArgumentError(&action, fmt::format("invalid {} value: {}", action.type->name, py_repr(arg_string)));
    }
}

// Runs on the converted value, so choices must be given in the converted type: for an integer
// argument 1 and not "1".
void ArgumentParser::check_value(const Argument& action, const Value& value) const {
    std::vector<std::string> shown;
    if (action.kind == ActionKind::Parsers) {
        if (value.is_string() && action.subparsers->find(value.as_string()))
            return;
        for (const auto& c : action.subparsers->choices())
            shown.push_back(py_repr(c));
    } else if (action.choices) {
        if (std::find(action.choices->begin(), action.choices->end(), value) != action.choices->end())
            return;
        for (const auto& c : *action.choices)
            shown.push_back(c.repr());
    } else {
        return;
    }
    throw ArgumentError(&action, fmt::format("invalid choice: {} (choose from {})", value.repr(), join(shown, ", ")));
}

// Turns the matched words into the value to store. Its shape follows from nargs: a bare value for
// a single word or '?', a list for the other kinds, so a count of 1 gives a list of one.
Value ArgumentParser::get_values(const Argument& action, std::vector<std::string> arg_strings) const {
    const auto kind = action.nargs.kind();
    if (kind != Nargs::Kind::Parser && kind != Nargs::Kind::Remainder) {
        // Only the first "--" is removed; a second one is data. Parser and Remainder keep it,
        // because a nested parser or command may need to see it.
        auto it = std::find(arg_strings.begin(), arg_strings.end(), "--");
        if (it != arg_strings.end())
            arg_strings.erase(it);
    }
    Value value;
    // '?' matched nothing: an option that was given without its word stores the constant, a
    // positional that was left out stores its default.
    if (arg_strings.empty() && kind == Nargs::Kind::Optional) {
        if (!action.is_positional())
            value = action.const_value;
        else
            value = action.default_value.value_or(Value(kSuppress));
        // A text here is treated like a typed word, so a constant of "5" on an integer argument is
        // stored as 5. Other types are stored as they are.
        if (value.is_string()) {
            value = get_value(action, value.as_string());
            check_value(action, value);
        }
    } else if (arg_strings.empty() && kind == Nargs::Kind::ZeroOrMore && action.is_positional()) {
        const Value def = action.default_value.value_or(Value(kSuppress));
        // A missing '*' positional without a default yields an empty list, not None.
        value = def.is_none() ? Value(Value::List{}) : def;
        check_value(action, value);
    } else if (arg_strings.size() == 1 && (kind == Nargs::Kind::Single || kind == Nargs::Kind::Optional)) {
        value = get_value(action, arg_strings.front());
        check_value(action, value);
    } else if (kind == Nargs::Kind::Remainder) {
        // Each word is converted, but choices are not checked for the rest of the line.
        Value::List list;
        for (const auto& s : arg_strings)
            list.push_back(get_value(action, s));
        value = std::move(list);
    } else if (kind == Nargs::Kind::Parser) {
        Value::List list;
        for (const auto& s : arg_strings)
            list.push_back(get_value(action, s));
        // Only the first word is the sub-command name; the others belong to the nested parser.
        check_value(action, list.at(0));
        value = std::move(list);
    } else {
        Value::List list;
        for (const auto& s : arg_strings)
            list.push_back(get_value(action, s));
        // Checked after all words are converted, so a conversion error is reported ahead of a bad
        // choice.
        for (const auto& v : list)
            check_value(action, v);
        value = std::move(list);
    }
    return value;
}

void ArgumentParser::take_action(const Argument& action, Value values, Namespace& ns, const std::optional<std::string>&,
                                 const Console& console) const {
    // Returns a copy of the current list, or an empty one when there is none yet. Since the
    // namespace starts with the default, a default of [1] and an appended 2 give [1, 2], and the
    // argument's own default is not touched.
    auto items_of = [&]() -> Value::List {
        const Value* current = ns.find(*action.dest);
        if (!current || current->is_none())
            return {};
        if (!current->is_list())
            throw DefinitionError(fmt::format("cannot append to {} of {}", current->repr(), *action.dest));
        return current->as_list();
    };
    switch (action.kind) {
        case ActionKind::Store:
            ns.set(*action.dest, std::move(values));
            break;
        case ActionKind::StoreConst:
        case ActionKind::StoreTrue:
        case ActionKind::StoreFalse:
            ns.set(*action.dest, action.const_value);
            break;
        case ActionKind::Append: {
            auto items = items_of();
            // The value is added as one item: with nargs 2, each use of the option adds a list of
            // two, whereas Extend adds the two items separately.
            items.push_back(std::move(values));
            ns.set(*action.dest, std::move(items));
            break;
        }
        case ActionKind::AppendConst: {
            auto items = items_of();
            items.push_back(action.const_value);
            ns.set(*action.dest, std::move(items));
            break;
        }
        case ActionKind::Extend: {
            auto items = items_of();
            if (values.is_list()) {
                for (auto& v : values.as_list())
                    items.push_back(v);
            } else if (values.is_string()) {
                // list.extend() of a text takes its characters
                std::string_view s = values.as_string();
                // Moves on by whole characters, so "ab" adds two items and a multi-byte character
                // adds one.
                while (!s.empty()) {
                    const auto n = utf8_char_len(s);
                    items.emplace_back(s.substr(0, n));
                    s.remove_prefix(n);
                }
            } else {
                throw DefinitionError("cannot extend with " + values.repr());
            }
            ns.set(*action.dest, std::move(items));
            break;
        }
        case ActionKind::Count: {
            const Value* current = ns.find(*action.dest);
            // Counts up from the default: a default of 2 and three uses give 5, and None counts as
            // 0.
            const long long count = (!current || current->is_none()) ? 0 : current->as_int();
            ns.set(*action.dest, count + 1);
            break;
        }
        case ActionKind::Help:
            print_help(*console.out);
            // Throws Exit, so control does not run into the next case, and words after the help
            // option are not looked at.
            exit(0, {}, console);
        case ActionKind::Version: {
            HelpFormatter formatter(prog_, formatter_class_);
            // The version text goes through the formatter, so %(prog)s is filled in and long texts
            // are wrapped.
            formatter.add_text(action.version.value_or(""));
            *console.out << formatter.format_help();
            exit(0, {}, console);
        }
        case ActionKind::Parsers:
            // The nested parse runs here, in the middle of the outer one, and uses the same
            // namespace for its results.
            action.subparsers->call(*this, ns, values, console);
            break;
    }
}

std::vector<std::string> ArgumentParser::parse_known_args_impl(std::vector<std::string> arg_strings, Namespace& ns,
                                                               const Console& console) const {
    // Done before the words are classified, so words read from files are treated like typed ones.
    // Words after "--" are expanded too, as that mark has not been looked for yet.
    if (fromfile_prefix_chars_)
        arg_strings = read_args_from_files(arg_strings, console, 0);

    // 'O' for an option, 'A' for an argument, '-' for "--"
    std::map<std::size_t, OptionTuple> option_string_indices;
    // Position k of the pattern describes word k, so match lengths are also word counts. For "-v
    // in -- -x" the pattern is "OA-A".
    std::string pattern;
    for (std::size_t i = 0; i < arg_strings.size(); ++i) {
        if (arg_strings[i] == "--") {
            pattern += '-';
            // After the first "--" each word is an argument, however it looks, including further
            // "--" words.
            pattern.append(arg_strings.size() - i - 1, 'A');
            break;
        }
        if (auto t = parse_optional(arg_strings[i], console)) {
            option_string_indices.emplace(i, *t);
            pattern += 'O';
        } else {
            pattern += 'A';
        }
    }

    // Arguments that were acted on, even if they matched no words; the check for required
    // arguments at the end uses it.
    std::set<const Argument*> seen_actions;
    std::vector<std::string> extras;
    // Half-open range, so equal bounds give an empty list.
    auto slice = [&](std::size_t from, std::size_t to) {
        return std::vector<std::string>(arg_strings.begin() + static_cast<long>(from),
                                        arg_strings.begin() + static_cast<long>(to));
    };
    // Converts before acting, so a bad value raises an error before the namespace is changed for
    // this argument.
    auto do_action = [&](const Argument& action, std::vector<std::string> strings,
                         const std::optional<std::string>& option_string) {
        seen_actions.insert(&action);
        Value values = get_values(action, std::move(strings));
        take_action(action, std::move(values), ns, option_string, console);
    };
    // Gives the number of words the argument takes at the start of sub_pattern, or reports what it
    // expected. A match of zero words is a success for flags, '?' and '*'.
    auto match_argument = [&](const Argument& action, const std::string& sub_pattern) -> std::size_t {
        const auto m = match_groups({nargs_pattern(action)}, sub_pattern);
        if (!m) {
            std::string msg;
            switch (action.nargs.kind()) {
                case Nargs::Kind::Single:
                    msg = "expected one argument";
                    break;
                case Nargs::Kind::Optional:
                    msg = "expected at most one argument";
                    break;
                case Nargs::Kind::OneOrMore:
                    msg = "expected at least one argument";
                    break;
                case Nargs::Kind::Exactly:
                    msg = action.nargs.count() == 1 ? "expected 1 argument"
                                                    : fmt::format("expected {} arguments", action.nargs.count());
                    break;
                case Nargs::Kind::Parser:
                    msg = "expected A... arguments";
                    break;
                case Nargs::Kind::Remainder:
                    msg = "expected ... arguments";
                    break;
                case Nargs::Kind::ZeroOrMore:
                    msg = "expected * arguments";
                    break;
            }
            throw ArgumentError(&action, msg);
        }
        return m->front();
    };

    // Handles the option word at start_index, with its values or the flags bundled in it, and
    // returns the index of the first word not used.
    auto consume_optional = [&](std::size_t start_index) -> std::size_t {
        OptionTuple t = option_string_indices.at(start_index);
        const Argument* action = t.action;
        std::string option_string = t.option_string;
        std::optional<std::string> explicit_arg = t.explicit_arg;
        struct Pending {
            const Argument* action;
            std::vector<std::string> args;
            std::string option_string;
        };
        // Actions are collected first and run after the word has been understood completely, so an
        // error late in a bundle leaves the earlier flags without effect.
        std::vector<Pending> action_tuples;
        std::size_t stop = 0;
        for (;;) {
            // Only the unknown option itself is set aside; a word after it is judged anew as a
            // possible positional.
            if (!action) {
                extras.push_back(arg_strings[start_index]);
                return start_index + 1;
            }
            if (explicit_arg) {
                // Asks whether the option would take one attached word. Flags answer 0; an option
                // that needs two words fails the match and is reported.
                const std::size_t arg_count = match_argument(*action, "A");
                // a one-character option string has no second character: an index error, as in argparse
                if (arg_count == 0 && !contains_char(prefix_chars_, option_string.at(1)) && !explicit_arg->empty()) {
                    action_tuples.push_back({action, {}, option_string});
                    // Unpacks bundled short options one character at a time. With flags -x and -v
                    // and an option -f that takes a word, "-xvfa.tar" runs as -x, then "-v" with
                    // "fa.tar" left, then "-f" with the value "a.tar".
                    const std::size_t n = utf8_char_len(*explicit_arg);
                    option_string = option_string.substr(0, 1) + explicit_arg->substr(0, n);
                    std::optional<std::string> new_explicit_arg;
                    // When nothing is left, the last option has no attached text and the next
                    // round may take its value from the following words.
                    if (explicit_arg->size() > n)
                        new_explicit_arg = explicit_arg->substr(n);
                    if (const Argument* next = find_option(option_string)) {
                        action = next;
                        explicit_arg = new_explicit_arg;
                    } else {
                        throw ArgumentError(action, "ignored explicit argument " + py_repr(*explicit_arg));
                    }
                } else if (arg_count == 1) {
                    stop = start_index + 1;
                    action_tuples.push_back({action, {*explicit_arg}, option_string});
                    break;
                } else {
                    // A flag with a value, such as "--verbose=1", ends up here, since a long
                    // option cannot be a bundle.
                    throw ArgumentError(action, "ignored explicit argument " + py_repr(*explicit_arg));
                }
            } else {
                const std::size_t start = start_index + 1;
                // Looks only at the words after the option. The next 'O' ends the match, except
                // for kinds whose set contains it.
                const std::size_t arg_count = match_argument(*action, pattern.substr(std::min(start, pattern.size())));
                stop = start + arg_count;
                action_tuples.push_back({action, slice(start, stop), option_string});
                break;
            }
        }
        for (auto& p : action_tuples)
            do_action(*p.action, std::move(p.args), p.option_string);
        return stop;
    };

    // The positionals still to be filled, in order of definition. Filled ones are removed from the
    // front.
    std::vector<const Argument*> positionals;
    for (const auto& a : actions_)
        if (a->is_positional())
            positionals.push_back(a.get());

    // Fills as many positionals as the words from start_index allow and returns the index after
    // them. If nothing matches, the index is unchanged.
    auto consume_positionals = [&](std::size_t start_index) -> std::size_t {
        const std::string selected = pattern.substr(std::min(start_index, pattern.size()));
        std::vector<std::size_t> arg_counts;
        // Tries all remaining positionals together and then one fewer each time. Matching them
        // jointly lets a '*' leave enough words for the ones behind it.
        for (std::size_t i = positionals.size(); i > 0; --i) {
            std::vector<PatternGroup> groups;
            for (std::size_t k = 0; k < i; ++k)
                groups.push_back(nargs_pattern(*positionals[k]));
            if (auto m = match_groups(groups, selected)) {
                arg_counts = *m;
                break;
            }
        }
        for (std::size_t k = 0; k < arg_counts.size(); ++k) {
            auto args = slice(start_index, start_index + arg_counts[k]);
            start_index += arg_counts[k];
            do_action(*positionals[k], std::move(args), std::nullopt);
        }
        // Removed even when matched with zero words, so each positional is filled at most once in
        // a parse.
        positionals.erase(positionals.begin(), positionals.begin() + static_cast<long>(arg_counts.size()));
        return start_index;
    };

    std::size_t start_index = 0;
    // Signed, so that without any option the limit is -1 and the loop is skipped.
    const long max_option_string_index =
        option_string_indices.empty() ? -1 : static_cast<long>(option_string_indices.rbegin()->first);
    while (static_cast<long>(start_index) <= max_option_string_index) {
        // The loop condition ensures that an option at or after start_index exists, so the
        // iterator is valid.
        const std::size_t next_option_string_index = option_string_indices.lower_bound(start_index)->first;
        // Positionals are tried only when words stand before the next option. Directly at an
        // option, a '*' or '?' would match nothing and be used up too early.
        if (start_index != next_option_string_index) {
            const std::size_t positionals_end_index = consume_positionals(start_index);
            // Starts over instead of going on to the option, because a Remainder or sub-command
            // may have taken that option as well.
            if (positionals_end_index > start_index) {
                start_index = positionals_end_index;
                continue;
            }
            start_index = positionals_end_index;
        }
        // Words that no positional wanted, up to the next option, become leftovers.
        if (!option_string_indices.count(start_index)) {
            auto strings = slice(start_index, next_option_string_index);
            extras.insert(extras.end(), strings.begin(), strings.end());
            start_index = next_option_string_index;
        }
        start_index = consume_optional(start_index);
    }
    // The words after the last option. This also gives '?' and '*' positionals that were left out
    // their defaults, since they match an empty pattern.
    const std::size_t stop_index = consume_positionals(start_index);
    for (std::size_t i = stop_index; i < arg_strings.size(); ++i)
        extras.push_back(arg_strings[i]);

    std::vector<std::string> required_actions;
    for (const auto& a : actions_) {
        if (seen_actions.count(a.get()))
            continue;
        if (a->required) {
            // Names are gathered so that one message lists all the missing arguments.
            required_actions.push_back(ArgumentError::action_name(a.get()).value_or("None"));
        } else if (a->default_value && a->default_value->is_string() && a->dest) {
            const Value* current = ns.find(*a->dest);
            // A default given as text is converted like a typed word, so "5" becomes 5 for an
            // integer argument. Waiting until now means a default that was replaced is not
            // converted, and the comparison skips a dest that another argument has changed.
            if (current && current->is_string() && current->as_string() == a->default_value->as_string())
                ns.set(*a->dest, get_value(*a, a->default_value->as_string()));
        }
    }
    if (!required_actions.empty())
        error("the following arguments are required: " + join(required_actions, ", "), console);
    return extras;
}

}  // namespace vx::cli::argparse
