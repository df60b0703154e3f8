/*
 * Reads INI text into sections of options, answers lookups, takes changes and writes the result
 * back, with the messages and number syntax of Python's configparser. Reading checks the content
 * as UTF-8; one pass over the lines then gathers the lines of a value, which are joined at the
 * end. A lookup sees a section laid over the shared defaults, and references inside a value are
 * expanded at lookup, not when it is read or set. The typed getters convert the text that get
 * returns. Beside the parser stand a simpler reader for key and value lines and a formatter for
 * load errors.
 */
#include "base/ini.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "base/text.hpp"

namespace vx::base::ini {

namespace {

// Limits nested calls of interpolate_some, counting the first as 1: depths 1 to 10 run and depth
// 11 throws. This is what ends a cycle such as a = %(a)s.
constexpr int kMaxInterpolationDepth = 10;

std::string repr(std::string_view s) {
    return text::repr(s);
}

// ---- character helpers (Python str semantics on UTF-8) ----

// Number of characters (code points) in s.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    // The step is the byte length of the decoded character, so a character of several bytes counts
    // once.
    for (std::size_t i = 0; i < s.size(); i += text::next_code_point(s, i).length)
        ++n;
    return n;
}

// Byte offset of the first character that is not white space, and its character index.
std::pair<std::size_t, std::size_t> first_nonspace(std::string_view s) {
    std::size_t i = 0;
    std::size_t chars = 0;
    // Bytes and characters are counted apart because parse compares indentation in characters: a
    // tab counts as one, and so does a space encoded in several bytes. A blank string gives npos
    // with its full character count.
    while (i < s.size()) {
        auto cp = text::next_code_point(s, i);
        if (!text::is_space(cp.value))
            return {i, chars};
        i += cp.length;
        ++chars;
    }
    return {std::string_view::npos, chars};
}

// Byte offset just past trailing white space removed from s[0:end].
std::size_t rstrip_end(std::string_view s) {
    // Only the end is cut, so the length of the stripped copy is also a byte offset into s.
    std::string stripped = text::rstrip(s);
    return stripped.size();
}

// Whether the character that ends just before byte offset i is white space.
bool space_before(std::string_view s, std::size_t i) {
    if (i == 0)
        return false;
    std::size_t start = i - 1;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte of the character. For a
    // two-byte character ending at offset 5, start goes from 4 to 3. The bound of four bytes, the
    // longest UTF-8 sequence, keeps the walk short.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && i - start < 4)
        --start;
    auto cp = text::next_code_point(s, start);
    // If the character decoded at start does not end exactly at i, the walk did not find its
    // beginning, and the last byte is judged alone instead.
    if (start + cp.length != i)
        cp = text::next_code_point(s, i - 1);
    return text::is_space(cp.value);
}

// Skips white space from byte offset i.
std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        auto cp = text::next_code_point(s, i);
        if (!text::is_space(cp.value))
            break;
        i += cp.length;
    }
    return i;
}

// Checks that content is UTF-8 as Python's strict decoder wants it.
void check_utf8(std::string_view content) {
    if (auto error = text::utf8_error_text(content))
        throw DecodeError(*error);
}

// Text-mode reading: \r\n and \r become \n; lines keep their \n.
std::vector<std::string> text_lines(std::string_view content) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < content.size(); ++i) {
        char c = content[i];
        // A pair \r\n is taken in one step, so it ends one line and not two: "a\r\nb\rc" gives
        // "a\n", "b\n" and "c".
        if (c == '\r') {
            if (i + 1 < content.size() && content[i + 1] == '\n')
                ++i;
            c = '\n';
        }
        current += c;
        if (c == '\n') {
            lines.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is gathered.
            current.clear();
        }
    }
    // A last line without a line end is kept as it is; empty content gives no lines at all.
    if (!current.empty())
        lines.push_back(std::move(current));
    return lines;
}

std::string line_tag(int lineno) {
    return fmt::format(" [line {:2d}]", lineno);
}

// "%(name)s" at the start of rest: the name, and the length of the whole reference.
std::optional<std::pair<std::string_view, std::size_t>> match_reference(std::string_view rest) {
    // The size check comes first so that the two index reads stay inside rest.
    if (rest.size() < 4 || rest[0] != '%' || rest[1] != '(')
        return std::nullopt;
    // The name runs to the first ")" and must not be empty, so "%()s" is refused, as is a
    // reference without the closing "s".
    std::size_t close = rest.find(')', 2);
    if (close == std::string_view::npos || close == 2)
        return std::nullopt;
    if (close + 1 >= rest.size() || rest[close + 1] != 's')
        return std::nullopt;
    // For "%(dir)s/x" close is 5, so the name is the 3 characters from offset 2 and the length is
    // 7, which leaves "/x" to the caller.
    return std::make_pair(rest.substr(2, close - 2), close + 2);
}

// Accepts decimal digits with single underscores between them: "1_000" passes, while "", "_1",
// "1_" and "1__0" fail. prev_digit is true only right after a digit, so it refuses a leading or
// doubled underscore in the loop and a trailing one at the return.
bool valid_digit_part(std::string_view s) {
    if (s.empty())
        return false;
    bool prev_digit = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            prev_digit = true;
        } else if (c == '_' && prev_digit) {
            prev_digit = false;
        } else {
            return false;
        }
    }
    return prev_digit;
}

// Run only after valid_digit_part has checked where the underscores stand, because their places
// are lost here.
std::string without_underscores(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '_')
            out += c;
    return out;
}

}  // namespace

// ---- errors ----

NoSectionError::NoSectionError(std::string section)
    : Error("No section: " + repr(section)), section_(std::move(section)) {}

// The base is built before the members, so option and section are still whole when the message
// quotes them and are moved from only afterwards.
NoOptionError::NoOptionError(std::string option, std::string section)
    : Error("No option " + repr(option) + " in section: " + repr(section)),
      option_(std::move(option)),
      section_(std::move(section)) {}

namespace {
// Without a source the text is plain, as in "Section 'a' already exists". With one it becomes
// "While reading from 'x.ini' [line  3]: section 'a' already exists", where the first word is
// lowered because it no longer starts the message.
std::string duplicate_message(const std::string& what, const std::string& body,
                              const std::optional<std::string>& source, std::optional<int> lineno) {
    if (!source)
        return what + " " + body;
    std::string msg = "While reading from " + repr(*source);
    if (lineno)
        msg += line_tag(*lineno);
    std::string lower_what = text::lower(what);
    return msg + ": " + lower_what + " " + body;
}
}  // namespace

// parse passes the source and the line of the repeated header; add_section passes neither and so
// gets the short message.
DuplicateSectionError::DuplicateSectionError(std::string section, std::optional<std::string> source,
                                             std::optional<int> lineno)
    : Error(duplicate_message("Section", repr(section) + " already exists", source, lineno)),
      section_(std::move(section)) {}

DuplicateOptionError::DuplicateOptionError(std::string section, std::string option, std::optional<std::string> source,
                                           std::optional<int> lineno)
    : Error(duplicate_message("Option", repr(option) + " in section " + repr(section) + " already exists", source,
                              lineno)),
      section_(std::move(section)),
      option_(std::move(option)) {}

// Starts with a heading only; parse adds the refused lines one by one through append and throws
// after the whole source has been read.
ParsingError::ParsingError(std::string source)
    : ParsingError(source, "Source contains parsing errors: " + repr(source)) {}

// The text goes both to the base and to message_, since append extends message_ later. The base
// takes its copy before message is moved from.
ParsingError::ParsingError(std::string source, std::string message)
    : Error(message), source_(std::move(source)), message_(std::move(message)) {}

// Keeps two forms of the line: the message gets a shortened quote, while errors_ keeps the full
// quoted line, which error_line reads back.
void ParsingError::append(int lineno, std::string_view line) {
    std::string shown = repr(line);
    message_ += fmt::format("\n\t[line {:2d}]: {}", lineno, repr(text::cut_for_log(line)));
    errors_.emplace_back(lineno, std::move(shown));
}

// Puts its single line into the message and into its own fields, not into errors_, so error_line
// has to handle this type apart from other parsing errors.
MissingSectionHeaderError::MissingSectionHeaderError(std::string source, int lineno, std::string line)
    : ParsingError(source, fmt::format("File contains no section headers.\nfile: {}, line: {}\n{}", repr(source),
                                       lineno, repr(text::cut_for_log(line)))),
      lineno_(lineno),
      line_(std::move(line)) {}

InterpolationError::InterpolationError(std::string option, std::string section, const std::string& message)
    : Error(message), option_(std::move(option)), section_(std::move(section)) {}

// option and section are copied into the base call, not moved, because the message argument quotes
// them too and the order in which arguments are evaluated is not fixed.
InterpolationMissingOptionError::InterpolationMissingOptionError(std::string option, std::string section,
                                                                 const std::string& rawval, std::string reference)
    : InterpolationError(option, section,
                         fmt::format("Bad value substitution: option {} in section {} contains an interpolation key "
                                     "{} which is not a valid option name. Raw value: {}",
                                     repr(option), repr(section), repr(reference), repr(text::cut_for_log(rawval)))),
      reference_(std::move(reference)) {}

// Takes the step count in its text from the same constant that interpolate_some tests, so the two
// cannot drift apart.
InterpolationDepthError::InterpolationDepthError(std::string option, std::string section, const std::string& rawval)
    : InterpolationError(
          option, section,
          fmt::format("Recursion limit exceeded in value substitution: option {} in section {} "
                      "contains an interpolation key which cannot be substituted in {} steps. "
                      "Raw value: {}",
                      repr(option), repr(section), kMaxInterpolationDepth, repr(text::cut_for_log(rawval)))) {}

// Turns a load error into a single line that starts with the file name. Any other exception falls
// through to its own what() text.
std::string error_line(const std::exception& error, std::string_view file) {
    // The refused line without its line end, quoted as the reader quotes it.
    auto quoted = [](std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        return repr(text::cut_for_log(line));
    };
    std::string detail;
    // Must be tested before ParsingError: this type derives from it, and its errors() list is not
    // filled by its constructor.
    if (const auto* missing = dynamic_cast<const MissingSectionHeaderError*>(&error)) {
        detail = "line " + std::to_string(missing->lineno()) + " " + quoted(missing->line()) +
                 " comes before any [section] header";
    } else if (const auto* parsing = dynamic_cast<const ParsingError*>(&error); parsing && !parsing->errors().empty()) {
        for (const auto& [lineno, line] : parsing->errors()) {
            std::string shown = line;
            // The stored quote may end in an escaped line end, that is a backslash, an n and the
            // closing quote. Removing two characters at that place keeps the quote, so 'foo\n' is
            // shown as 'foo'.
            if (shown.size() >= 3 && shown.compare(shown.size() - 3, 3, "\\n'") == 0)
                shown.erase(shown.size() - 3, 2);
            detail += (detail.empty() ? "line " : ", line ") + std::to_string(lineno) + " " + shown;
        }
        detail += " is neither a [section] header, a \"key = value\" line nor a comment";
    } else if (dynamic_cast<const DecodeError*>(&error) != nullptr) {
        detail = std::string("the file is not UTF-8 text: ") + error.what();
    } else {
        detail = error.what();
        // The message can span several lines, and the result has to stay on one.
        std::replace(detail.begin(), detail.end(), '\n', ' ');
    }
    return std::string(file) + ": " + detail;
}

// ---- key/value line files ----

std::vector<std::pair<std::string, std::string>> read_key_values(std::string_view content,
                                                                 const KeyValueOptions& options) {
    if (options.delimiter.empty())
        throw std::invalid_argument("empty separator");
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::string> seen;
    for (const std::string& line : text::split(text::normalize_newlines(content), "\n")) {
        // The first character is tested before any trimming, so a comment sign after leading white
        // space does not skip the line.
        if (line.empty() || options.skipped_first.find(line[0]) != std::string::npos)
            continue;
        const std::vector<std::string> parts = text::split(line, options.delimiter);
        // A line without the delimiter is passed over silently, not reported.
        if (parts.size() < 2)
            continue;
        // Only the first two pieces are used; anything after a second piece is ignored.
        std::string key = options.trim ? text::strip(parts[0]) : parts[0];
        std::string value = options.trim ? text::strip(parts[1]) : parts[1];
        // For a repeated key the first value stays, unless last_wins is set. In that case the
        // value is replaced in place, so the key keeps the position of its first appearance. The
        // search finds an entry because every key in seen was also added to out.
        if (!seen.insert(key).second) {
            if (options.last_wins)
                std::find_if(out.begin(), out.end(), [&](const auto& kv) { return kv.first == key; })->second =
                    std::move(value);
            continue;
        }
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

// ---- conversions ----

std::int64_t parse_int(std::string_view text_value) {
    // Accepts white space around the number, one sign and underscores between digits, so " -1_000
    // " gives -1000. Errors quote the text as it was given, not the stripped form.
    std::string s = text::strip(text_value);
    auto fail = [&]() -> ValueError {
        return ValueError("invalid literal for int() with base 10: " + repr(text::cut_for_log(text_value)));
    };
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Also refuses empty text and a lone sign, since no digits are left after the sign is removed.
    if (!valid_digit_part(body))
        throw fail();
    std::string digits = without_underscores(body);
    // Accumulate as a negative number so that INT64_MIN fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : digits) {
        int d = c - '0';
        // Tests before the step, so that value * 10 - d cannot overflow. Division rounds toward
        // zero: with value at -922337203685477580, d = 8 gives a limit of that same number and
        // passes, reaching exactly the minimum, while d = 9 gives ...579 and throws.
        if (value < (kMin + d) / 10)
            throw ValueError("int too large to convert: " + repr(text::cut_for_log(text_value)));
        value = value * 10 - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart in 64 bits, so 9223372036854775808 is refused
        // while -9223372036854775808 is accepted.
        if (value == kMin)
            throw ValueError("int too large to convert: " + repr(text::cut_for_log(text_value)));
        value = -value;
    }
    return value;
}

// Checks the syntax by hand before strtod runs, because strtod accepts more than is wanted here,
// such as hexadecimal numbers, and knows no underscores.
double parse_float(std::string_view text_value) {
    std::string s = text::strip(text_value);
    auto fail = [&]() -> ValueError {
        return ValueError("could not convert string to float: " + repr(text::cut_for_log(text_value)));
    };
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    std::string lowered = text::lower(body);
    // The words are handled before the digit checks, which would refuse them. The sign counts for
    // infinity and is dropped for nan.
    if (lowered == "inf" || lowered == "infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (lowered == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    std::string_view mantissa = body;
    std::string_view exponent;
    std::size_t e = body.find_first_of("eE");
    if (e != std::string_view::npos) {
        mantissa = body.substr(0, e);
        exponent = body.substr(e + 1);
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-'))
            exponent.remove_prefix(1);
        // An exponent mark needs digits after it, so "1e" and "1e+" fail.
        if (!valid_digit_part(exponent))
            throw fail();
    }
    std::size_t dot = mantissa.find('.');
    if (dot == std::string_view::npos) {
        if (!valid_digit_part(mantissa))
            throw fail();
    } else {
        std::string_view whole = mantissa.substr(0, dot);
        std::string_view frac = mantissa.substr(dot + 1);
        // One side of the point may be missing, so "1." and ".5" pass, but a lone "." does not.
        if (whole.empty() && frac.empty())
            throw fail();
        if (!whole.empty() && !valid_digit_part(whole))
            throw fail();
        if (!frac.empty() && !valid_digit_part(frac))
            throw fail();
    }
    std::string clean = without_underscores(body);
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(clean.c_str(), &end);
    // strtod has to use up the whole text; anything left over counts as a failed conversion.
    if (end != clean.c_str() + clean.size())
        throw fail();
    // The sign was taken off before the conversion and is put back here, which also keeps "-0.0"
    // negative.
    return negative ? -v : v;
}

// Ignores case but does not strip white space. An empty text is neither true nor false and throws,
// which is what getboolean meets for a key without a value.
bool parse_boolean(std::string_view value) {
    std::string v = text::lower(value);
    if (v == "1" || v == "yes" || v == "true" || v == "on")
        return true;
    if (v == "0" || v == "no" || v == "false" || v == "off")
        return false;
    throw ValueError("Not a boolean: " + text::cut_for_log(value));
}

// ---- parser ----

const ConfigParser::Value* ConfigParser::Section::find(std::string_view option) const {
    // Compares names exactly, so callers pass the option through optionxform first. The pointer is
    // good only until options grows or loses an entry.
    for (const auto& [name, value] : options)
        if (name == option)
            return &value;
    return nullptr;
}

ConfigParser::Value* ConfigParser::Section::find(std::string_view option) {
    for (auto& [name, value] : options)
        if (name == option)
            return &value;
    return nullptr;
}

// Keeps one entry for an option, holding the line where it was last read. set does not call this,
// so an option that was only set has no line.
void ConfigParser::Section::read_at(const std::string& option, int lineno) {
    for (auto& [name, line] : option_lines)
        if (name == option) {
            line = lineno;
            return;
        }
    option_lines.emplace_back(option, lineno);
}

// Reading, lookup and change all pass option names through here, so a name matches whatever its
// case when lowercase_options is on. Section names do not go through it and stay case-sensitive.
std::string ConfigParser::optionxform(std::string_view option) const {
    return options_.lowercase_options ? text::lower(option) : std::string(option);
}

// Looks only at named sections, never at the defaults; callers that accept the default section's
// name test for it themselves.
const ConfigParser::Section* ConfigParser::find_section(std::string_view name) const {
    for (const auto& s : sections_)
        if (s.name == name)
            return &s;
    return nullptr;
}

ConfigParser::Section* ConfigParser::find_section(std::string_view name) {
    for (auto& s : sections_)
        if (s.name == name)
            return &s;
    return nullptr;
}

// The section that set and remove_option change: the defaults for "" or the default section's
// name, else a section that must exist.
ConfigParser::Section* ConfigParser::section_to_change(std::string_view section) {
    if (section.empty() || section == options_.default_section)
        return &defaults_;
    // The pointer leads into sections_, so it must not be kept across an added or removed section.
    Section* sect = find_section(section);
    if (!sect)
        throw NoSectionError(std::string(section));
    return sect;
}

std::vector<std::filesystem::path> ConfigParser::read(const std::filesystem::path& path) {
    return read(std::vector<std::filesystem::path>{path});
}

// Reads the files in order into the same parser, so later files override earlier ones option by
// option. A file that cannot be opened or read is skipped without an error and is missing from the
// returned list. Bad content throws instead, and what earlier files gave stays in the parser.
std::vector<std::filesystem::path> ConfigParser::read(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::filesystem::path> read_ok;
    for (const auto& path : paths) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // Opening a directory for reading succeeds on POSIX, so it has to be recognised here and
        // skipped.
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            continue;
        }
        std::string content;
        char buf[65536];
        bool failed = false;
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                // A signal can interrupt a read without any loss, so the read is tried again.
                if (errno == EINTR)
                    continue;
                failed = true;
                break;
            }
            if (n == 0)
                break;
            content.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        // A partly read file is dropped whole, so cut-off content never reaches parse.
        if (failed)
            continue;
        std::string source = path.string();
        check_utf8(content);
        parse(content, source);
        read_ok.push_back(path);
    }
    return read_ok;
}

void ConfigParser::read_string(std::string_view content, std::string_view source) {
    std::string src(source);
    // Runs before parse, so content that is not UTF-8 leaves the parser unchanged.
    check_utf8(content);
    parse(content, src);
}

// Goes through the lines once, with the current section, option and indentation as its state. Each
// line is cut at its comment and then taken as blank, as a continuation, as a header or as a key,
// in that order. Lines that cannot be understood are collected and thrown together at the end,
// while a duplicate or a key before any header throws at once.
void ConfigParser::parse(std::string_view content, const std::string& source) {
    constexpr int kNone = -1;
    constexpr int kDefaults = -2;
    constexpr std::size_t kMaxIndent = std::numeric_limits<std::size_t>::max();

    // Both lists belong to this call alone, so strict mode refuses repeats within one source but
    // lets a later source reopen a section or override an option.
    std::vector<std::string> added_sections;
    std::vector<std::pair<std::string, std::string>> added_options;
    auto section_added = [&](const std::string& s) {
        for (const auto& a : added_sections)
            if (a == s)
                return true;
        return false;
    };
    auto option_added = [&](const std::string& s, const std::string& o) {
        for (const auto& [as, ao] : added_options)
            if (as == s && ao == o)
                return true;
        return false;
    };

    // Multi-line values collected in this source, joined at the end.
    std::map<std::pair<int, std::string>, std::vector<std::string>> pending;

    // The current section is held as an index and not as a pointer, since adding to sections_ can
    // move its elements. The two negative values stand for no section yet and for the defaults.
    int cursect = kNone;
    std::string sectname;
    std::optional<std::string> optname;
    std::size_t indent_level = 0;
    std::optional<ParsingError> error;

    auto section_at = [&](int idx) -> Section& { return idx == kDefaults ? defaults_ : sections_[idx]; };
    auto record_error = [&](int lineno, const std::string& line) {
        if (!error)
            error.emplace(source);
        error->append(lineno, line);
    };

    auto lines = text_lines(content);
    int lineno = 0;
    for (const std::string& line : lines) {
        ++lineno;
        std::size_t comment_start = std::string::npos;
        bool has_comment = false;
        // Inline comments: a prefix at the line start or after white space.
        {
            std::vector<std::pair<std::string_view, std::ptrdiff_t>> prefixes;
            for (const auto& p : options_.inline_comment_prefixes)
                prefixes.emplace_back(p, -1);
            // Each round moves every prefix to its next occurrence and stops once one of them
            // starts a comment, the leftmost of that round. In "a#b #c" with prefix "#", offset 1
            // follows a letter and does not count; the next round finds offset 4 after a space and
            // cuts there.
            while (!has_comment && !prefixes.empty()) {
                std::vector<std::pair<std::string_view, std::ptrdiff_t>> next;
                for (auto [prefix, index] : prefixes) {
                    std::size_t found = line.find(prefix, static_cast<std::size_t>(index + 1));
                    if (found == std::string::npos)
                        continue;
                    next.emplace_back(prefix, static_cast<std::ptrdiff_t>(found));
                    if (found == 0 || space_before(line, found)) {
                        comment_start = has_comment ? std::min(comment_start, found) : found;
                        has_comment = true;
                    }
                }
                prefixes = std::move(next);
            }
        }
        std::string stripped_line = text::strip(line);
        // These prefixes count only at the start of the stripped line, and then the whole line is
        // a comment, which leaves value empty.
        for (const auto& prefix : options_.comment_prefixes) {
            if (text::startswith(stripped_line, prefix)) {
                comment_start = 0;
                has_comment = true;
                break;
            }
        }
        std::string value = has_comment ? text::strip(std::string_view(line).substr(0, comment_start)) : stripped_line;

        if (value.empty()) {
            if (options_.empty_lines_in_values) {
                // A blank line inside a value is kept as an empty part; blank lines that end up
                // last are removed by the final rstrip. A line holding only a comment adds
                // nothing.
                if (!has_comment && cursect != kNone && optname && !optname->empty()) {
                    auto it = pending.find({cursect, *optname});
                    if (it != pending.end())
                        it->second.emplace_back();
                }
            } else {
                // No indentation exceeds this, so the next line with text cannot continue the
                // value: a blank line ends it.
                indent_level = kMaxIndent;
            }
            continue;
        }

        std::size_t cur_indent_level = first_nonspace(line).second;
        // A line indented deeper than the key belongs to its value. This is tested before headers
        // and keys, so an indented "[x]" or "a = b" under a key is plain text of that key.
        if (cursect != kNone && optname && !optname->empty() && cur_indent_level > indent_level) {
            auto it = pending.find({cursect, *optname});
            if (it == pending.end()) {
                // A continuation of a key that has no value.
                record_error(lineno, line);
            } else {
                it->second.push_back(value);
            }
            continue;
        }

        indent_level = cur_indent_level;
        // Section head: "[" ... "]" up to the last "]", at least one character inside.
        std::size_t close = value.rfind(']');
        // The last "]" closes the name, so "[a]b]" names the section "a]b". With "[]" close is 1,
        // below the 2 needed for one character inside, and the line is treated as a key line.
        if (value[0] == '[' && close != std::string::npos && close >= 2) {
            sectname = value.substr(1, close - 1);
            if (Section* existing = find_section(sectname)) {
                // An existing section may come from an earlier source or from add_section, so only
                // a header already met in this call is a duplicate.
                if (options_.strict && section_added(sectname))
                    throw DuplicateSectionError(sectname, source, lineno);
                cursect = static_cast<int>(existing - sections_.data());
                added_sections.push_back(sectname);
            } else if (sectname == options_.default_section) {
                // A repeated default header is accepted even in strict mode, because it is not put
                // into added_sections.
                cursect = kDefaults;
            } else {
                sections_.push_back(Section{sectname, {}});
                cursect = static_cast<int>(sections_.size() - 1);
                added_sections.push_back(sectname);
            }
            // line keeps the last header while header_lines keeps them all, including those from
            // earlier sources read into this parser.
            section_at(cursect).line = lineno;
            section_at(cursect).header_lines.push_back(lineno);
            // Without a current option, an indented line right after a header is read as a key and
            // not as a continuation.
            optname.reset();
            continue;
        }
        if (cursect == kNone)
            throw MissingSectionHeaderError(source, lineno, line);

        // Key line: the earliest delimiter splits.
        std::size_t delim_pos = std::string::npos;
        std::size_t delim_len = 0;
        // The position decides before the order of the delimiters: with "=" and ":" the line "a:
        // b=c" splits at the colon. The order counts only when two delimiters match at the same
        // place, where the first listed wins.
        for (std::size_t pos = 0; pos < value.size() && delim_pos == std::string::npos; ++pos) {
            for (const auto& d : options_.delimiters) {
                if (!d.empty() && value.compare(pos, d.size(), d) == 0) {
                    delim_pos = pos;
                    delim_len = d.size();
                    break;
                }
            }
        }
        std::string option;
        std::optional<std::string> optval;
        if (delim_pos != std::string::npos) {
            std::string_view before = std::string_view(value).substr(0, delim_pos);
            option = std::string(before.substr(0, rstrip_end(before)));
            std::size_t vstart = skip_space(value, delim_pos + delim_len);
            optval = text::strip(std::string_view(value).substr(vstart));
        } else if (options_.allow_no_value) {
            // Without a delimiter the whole line is the key, and optval stays unset to mark a key
            // that has no value, which differs from an empty one.
            option = value;
        } else {
            record_error(lineno, line);
            continue;
        }
        if (option.empty())
            record_error(lineno, line);
        option = optionxform(text::rstrip(option));
        // Compared after optionxform, so with lowercase_options "Key" and "key" in one section are
        // duplicates.
        if (options_.strict && option_added(sectname, option))
            throw DuplicateOptionError(sectname, option, source, lineno);
        added_options.emplace_back(sectname, option);
        optname = option;
        Section& sect = section_at(cursect);
        Value* slot = sect.find(option);
        if (!slot) {
            sect.options.emplace_back(option, std::nullopt);
            // Taken after the insertion, because growing options can move its entries.
            slot = &sect.options.back().second;
        }
        sect.read_at(option, lineno);
        if (optval) {
            // Starts a new list, so when strict is off a repeated key replaces the earlier value
            // and its continuation lines. The slot stays empty until the join after the loop.
            pending[{cursect, option}] = std::vector<std::string>{*optval};
            *slot = std::string();
        } else {
            // Drops any lines gathered for an earlier value of this key; otherwise the join would
            // overwrite the missing value.
            pending.erase({cursect, option});
            *slot = std::nullopt;
        }
    }

    // "k =" followed by an indented "a" and a kept blank line gives the parts "", "a" and "",
    // which become "\na": only the end is stripped.
    for (auto& [key, parts] : pending) {
        Section& sect = section_at(key.first);
        if (Value* slot = sect.find(key.second)) {
            *slot = text::rstrip(text::join("\n", parts));
        }
    }
    // Thrown after the join, so the options that were understood are stored and can be read even
    // though the call fails.
    if (error)
        throw *error;
}

// Gives the names in the order the sections were added; the default section is not among them.
std::vector<std::string> ConfigParser::sections() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const auto& s : sections_)
        names.push_back(s.name);
    return names;
}

bool ConfigParser::has_section(std::string_view section) const {
    return find_section(section) != nullptr;
}

// An option found only in the defaults counts as present in every existing section. An unknown
// section gives false, not an error, and an empty name asks the defaults alone.
bool ConfigParser::has_option(std::string_view section, std::string_view option) const {
    std::string opt = optionxform(option);
    if (section.empty() || section == options_.default_section)
        return defaults_.find(opt) != nullptr;
    const Section* s = find_section(section);
    if (!s)
        return false;
    return s->find(opt) != nullptr || defaults_.find(opt) != nullptr;
}

// Lists the section's own names first and then the defaults it does not override, so no name
// appears twice. unified uses the opposite order, with the defaults first.
std::vector<std::string> ConfigParser::options(std::string_view section) const {
    const Section* s = find_section(section);
    if (!s)
        throw NoSectionError(std::string(section));
    std::vector<std::string> names;
    for (const auto& [name, value] : s->options)
        names.push_back(name);
    for (const auto& [name, value] : defaults_.options)
        if (!s->find(name))
            names.push_back(name);
    return names;
}

// Leaves the inherited defaults out and, unlike options, accepts the default section's name.
std::vector<std::string> ConfigParser::own_options(std::string_view section) const {
    const Section* s = section == options_.default_section ? &defaults_ : find_section(section);
    if (!s)
        throw NoSectionError(std::string(section));
    std::vector<std::string> names;
    for (const auto& [name, value] : s->options)
        names.push_back(name);
    return names;
}

std::optional<int> ConfigParser::line_of(std::string_view section) const {
    const Section* s = section == options_.default_section ? &defaults_ : find_section(section);
    return s ? s->line : std::nullopt;
}

// Looks only in the section itself, so an option inherited from the defaults has no line here. The
// result is empty too for an option that was added by set.
std::optional<int> ConfigParser::line_of(std::string_view section, std::string_view option) const {
    const Section* s = section == options_.default_section ? &defaults_ : find_section(section);
    if (!s)
        return std::nullopt;
    const std::string opt = optionxform(option);
    for (const auto& [name, line] : s->option_lines)
        if (name == opt)
            return line;
    return std::nullopt;
}

std::vector<int> ConfigParser::header_lines(std::string_view section) const {
    const Section* s = section == options_.default_section ? &defaults_ : find_section(section);
    return s ? s->header_lines : std::vector<int>{};
}

// A key without a value comes out as an empty text, and references are left unexpanded.
std::vector<ConfigParser::Item> ConfigParser::defaults() const {
    std::vector<Item> out;
    for (const auto& [name, value] : defaults_.options)
        out.emplace_back(name, value.value_or(""));
    return out;
}

// An override replaces the default in place: defaults a=1, b=2 under a section with b=3, c=4 give
// a=1, b=3, c=4. A key without a value overrides too and hides the default.
std::vector<std::pair<std::string, ConfigParser::Value>> ConfigParser::unified(std::string_view section) const {
    std::vector<std::pair<std::string, Value>> d = defaults_.options;
    const Section* s = find_section(section);
    if (!s) {
        if (section != options_.default_section)
            throw NoSectionError(std::string(section));
        return d;
    }
    for (const auto& [name, value] : s->options) {
        bool replaced = false;
        for (auto& entry : d) {
            if (entry.first == name) {
                entry.second = value;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            d.emplace_back(name, value);
    }
    return d;
}

// The result has two layers: the outer one is empty when neither the section nor the defaults hold
// the option, the inner one when the key is there without a value. Expects a name that has been
// through optionxform.
std::optional<ConfigParser::Value> ConfigParser::lookup(std::string_view section, const std::string& option) const {
    const Section* s = find_section(section);
    if (!s && section != options_.default_section)
        throw NoSectionError(std::string(section));
    if (s)
        if (const Value* v = s->find(option))
            return *v;
    if (const Value* v = defaults_.find(option))
        return *v;
    return std::nullopt;
}

// Appends the expanded rest to accum, working from one "%" to the next. References are looked up
// in map alone. option and rawval pass unchanged through the nested calls, so an error names the
// option that was asked for and not the one that was referred to.
void ConfigParser::interpolate_some(std::string_view section, const std::string& option, std::string& accum,
                                    std::string_view rest, const std::string& rawval,
                                    const std::vector<std::pair<std::string, Value>>& map, int depth) const {
    if (depth > kMaxInterpolationDepth)
        throw InterpolationDepthError(option, std::string(section), rawval);
    while (!rest.empty()) {
        std::size_t p = rest.find('%');
        if (p == std::string_view::npos) {
            accum += rest;
            return;
        }
        if (p > 0) {
            accum += rest.substr(0, p);
            rest.remove_prefix(p);
        }
        char c = rest.size() > 1 ? rest[1] : '\0';
        if (rest.size() > 1 && c == '%') {
            // An escaped "%%" gives one "%" and both characters are consumed, so the output is not
            // scanned again.
            accum += '%';
            rest.remove_prefix(2);
        } else if (rest.size() > 1 && c == '(') {
            auto m = match_reference(rest);
            if (!m)
                throw InterpolationSyntaxError(option, std::string(section),
                                               "bad interpolation variable reference " + repr(rest));
            std::string var = optionxform(m->first);
            rest.remove_prefix(m->second);
            const Value* found = nullptr;
            for (const auto& [name, value] : map) {
                if (name == var) {
                    found = &value;
                    break;
                }
            }
            if (!found)
                throw InterpolationMissingOptionError(option, std::string(section), rawval, var);
            const std::string v = found->value_or("");
            // A value with "%" is expanded one level deeper, which also turns its "%%" into "%".
            // Plain text is appended directly and uses up no depth, so a chain counts only the
            // values that contain "%".
            if (v.find('%') != std::string::npos) {
                interpolate_some(section, option, accum, v, rawval, map, depth + 1);
            } else {
                accum += v;
            }
        } else {
            throw InterpolationSyntaxError(option, std::string(section),
                                           "'%' must be followed by '%' or '(', found: " + repr(rest));
        }
    }
}

std::string ConfigParser::interpolate(std::string_view section, const std::string& option, const std::string& value,
                                      const std::vector<std::pair<std::string, Value>>& map) const {
    if (!options_.interpolation)
        return value;
    std::string rawval = value;
    // The raw value only serves the error messages; the text that gets expanded is value.
    if (auto raw = lookup(section, option); raw && *raw)
        rawval = **raw;
    std::string accum;
    interpolate_some(section, option, accum, value, rawval, map, 1);
    return accum;
}

// Gives an empty result for a missing section, a missing option and a key without a value alike.
// Errors in references still throw.
std::optional<std::string> ConfigParser::get_optional(std::string_view section, std::string_view option) const {
    const Section* s = find_section(section);
    if (!s && section != options_.default_section)
        return std::nullopt;
    std::string opt = optionxform(option);
    auto value = lookup(section, opt);
    if (!value || !*value)
        return std::nullopt;
    return interpolate(section, opt, **value, unified(section));
}

std::string ConfigParser::get(std::string_view section, std::string_view option) const {
    std::string opt = optionxform(option);
    auto value = lookup(section, opt);  // NoSectionError
    if (!value)
        throw NoOptionError(opt, std::string(section));
    // A key without a value gives an empty text here, where get_optional gives no result.
    if (!*value)
        return std::string();
    return interpolate(section, opt, **value, unified(section));
}

std::string ConfigParser::get(std::string_view section, std::string_view option, std::string_view fallback) const {
    const Section* s = find_section(section);
    if (!s && section != options_.default_section)
        return std::string(fallback);
    std::string opt = optionxform(option);
    auto value = lookup(section, opt);
    // The fallback stands in only for a missing section or option. A key without a value still
    // gives an empty text, and a fallback is returned as it is, without expanding references.
    if (!value)
        return std::string(fallback);
    if (!*value)
        return std::string();
    return interpolate(section, opt, **value, unified(section));
}

std::string ConfigParser::get_raw(std::string_view section, std::string_view option) const {
    std::string opt = optionxform(option);
    auto value = lookup(section, opt);
    if (!value)
        throw NoOptionError(opt, std::string(section));
    return value->value_or("");
}

namespace {

// The value that `read` gives, or `fallback` for a missing section or option; a value that
// cannot be converted and interpolation errors still throw.
template <class T, class Read>
T or_fallback(const Read& read, T fallback) {
    // Only the two lookup errors are caught, so a value that is present but malformed is reported
    // and not hidden behind the fallback.
    try {
        return read();
    } catch (const NoSectionError&) {
        return fallback;
    } catch (const NoOptionError&) {
        return fallback;
    }
}

}  // namespace

std::int64_t ConfigParser::getint(std::string_view section, std::string_view option) const {
    return parse_int(get(section, option));
}

// A key that is present but empty or without a value throws ValueError instead of giving the
// fallback, because parse_int refuses an empty text.
std::int64_t ConfigParser::getint(std::string_view section, std::string_view option, std::int64_t fallback) const {
    return or_fallback([&] { return getint(section, option); }, fallback);
}

double ConfigParser::getfloat(std::string_view section, std::string_view option) const {
    return parse_float(get(section, option));
}

double ConfigParser::getfloat(std::string_view section, std::string_view option, double fallback) const {
    return or_fallback([&] { return getfloat(section, option); }, fallback);
}

bool ConfigParser::getboolean(std::string_view section, std::string_view option) const {
    return parse_boolean(get(section, option));
}

bool ConfigParser::getboolean(std::string_view section, std::string_view option, bool fallback) const {
    return or_fallback([&] { return getboolean(section, option); }, fallback);
}

// Includes the inherited defaults. The merged list is built once and serves both as the list of
// items and as the map for references, so a default that refers to an option picks up this
// section's override of it.
std::vector<ConfigParser::Item> ConfigParser::items(std::string_view section, bool raw) const {
    auto d = unified(section);
    std::vector<Item> out;
    out.reserve(d.size());
    for (const auto& [name, value] : d) {
        if (!value) {
            out.emplace_back(name, std::string());
        } else if (raw) {
            out.emplace_back(name, *value);
        } else {
            out.emplace_back(name, interpolate(section, name, *value, d));
        }
    }
    return out;
}

// The default section always exists apart from the others, so its name is refused here. The new
// section has no header line, as it was not read from a source.
void ConfigParser::add_section(std::string_view section) {
    if (section == options_.default_section)
        throw ValueError("Invalid section name: " + repr(section));
    if (find_section(section))
        throw DuplicateSectionError(std::string(section));
    sections_.push_back(Section{std::string(section), {}});
}

// The value is checked before the section is looked up, so a refused value changes nothing. An
// option that is already there keeps its place and its recorded line.
void ConfigParser::set(std::string_view section, std::string_view option, std::optional<std::string_view> value) {
    if (value && !value->empty() && options_.interpolation) {
        // Valid syntax only: "%%" and "%(name)s" references.
        std::string tmp = text::replace(*value, "%%", "");
        std::string cleaned;
        std::string_view rest = tmp;
        while (!rest.empty()) {
            std::size_t p = rest.find("%(");
            if (p == std::string_view::npos) {
                cleaned += rest;
                break;
            }
            cleaned += rest.substr(0, p);
            rest.remove_prefix(p);
            // A well-formed reference is cut out. Otherwise only the "%" is kept and skipped, so
            // the search moves on and the sign is found below.
            if (auto m = match_reference(rest)) {
                rest.remove_prefix(m->second);
            } else {
                cleaned += rest.substr(0, 1);
                rest.remove_prefix(1);
            }
        }
        // A "%" left over is neither escaped nor part of a reference. For "50%" the reported
        // position is 2; it counts in the cleaned text, so anything removed before the sign is not
        // included.
        std::size_t pct = cleaned.find('%');
        if (pct != std::string::npos)
            throw ValueError(fmt::format("invalid interpolation syntax in {} at position {}", repr(*value),
                                         char_count(std::string_view(cleaned).substr(0, pct))));
    }
    Section* sect = section_to_change(section);
    std::string opt = optionxform(option);
    Value v = value ? Value(std::string(*value)) : Value();
    if (Value* slot = sect->find(opt)) {
        *slot = std::move(v);
    } else {
        sect->options.emplace_back(opt, std::move(v));
    }
}

// Touches only the named section: an inherited default of the same name stays, and has_option can
// still be true afterwards.
bool ConfigParser::remove_option(std::string_view section, std::string_view option) {
    Section* sect = section_to_change(section);
    std::string opt = optionxform(option);
    for (auto it = sect->options.begin(); it != sect->options.end(); ++it) {
        if (it->first == opt) {
            sect->options.erase(it);
            // The recorded line goes with the option, so line_of does not report one that is gone.
            std::erase_if(sect->option_lines, [&](const auto& entry) { return entry.first == opt; });
            return true;
        }
    }
    return false;
}

// Takes the section's options and lines along with it. The default section is not in the list
// searched here, so its name gives false.
bool ConfigParser::remove_section(std::string_view section) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it) {
        if (it->name == section) {
            sections_.erase(it);
            return true;
        }
    }
    return false;
}

// Writes raw values with references unexpanded, so they keep working when read back. Comments are
// not stored by the parser and do not appear.
void ConfigParser::write(std::ostream& out, bool space_around_delimiters) const {
    const std::string& first = options_.delimiters.empty() ? std::string("=") : options_.delimiters.front();
    std::string d = space_around_delimiters ? " " + first + " " : first;
    auto write_section = [&](const Section& s) {
        out << '[' << s.name << "]\n";
        for (const auto& [name, value] : s.options) {
            out << name;
            // Later lines of a value get a tab so that they are read back as continuations. A key
            // without a value is written alone if the options allow that form, and as "None"
            // otherwise.
            if (value || !options_.allow_no_value)
                out << d << text::replace(value.value_or("None"), "\n", "\n\t");
            out << '\n';
        }
        out << '\n';
    };
    if (!defaults_.options.empty()) {
        // The method is const, so the name from the options is put on a copy. Defaults come first
        // and are left out when they hold no options.
        Section named = defaults_;
        named.name = options_.default_section;
        write_section(named);
    }
    for (const auto& s : sections_)
        write_section(s);
}

std::string ConfigParser::to_string(bool space_around_delimiters) const {
    std::ostringstream out;
    write(out, space_around_delimiters);
    return out.str();
}

// A file that cannot be opened or read raises no error here: the parser comes back empty, and the
// list of files read is dropped. Errors in the content still throw.
ConfigParser read_file(const std::filesystem::path& path, Options options) {
    ConfigParser parser(std::move(options));
    parser.read(path);
    return parser;
}

}  // namespace vx::base::ini
