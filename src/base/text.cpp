/*
 * Works on UTF-8 text held in byte strings and follows Python's string methods, repr, float
 * layout, %-formatting, str.format and round. Decoding rests on next_code_point, which turns a bad
 * byte into a code point of its own, so splitting, stripping, counting and padding go through
 * broken text without stopping or losing bytes. Both formatters parse their own syntax into a
 * Spec, take values from FormatArg, build sign and body apart and let pad join them; a bad format
 * string or argument is thrown as FormatError. No state outlives a call: the progress of a format
 * run lives in a PercentSource or BraceState on the stack.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace vx::base::text {

// ---------------------------------------------------------------------------------------------
// Code points

CodePoint next_code_point(std::string_view s, std::size_t i) {
    // The caller must pass i below s.size(), since s[i] is read unchecked. A byte that starts no
    // valid sequence comes back as U+DC00 plus its value with length 1 (0xFF as U+DCFF), as with
    // Python's surrogateescape, so a caller that adds the length still moves on and the byte stays
    // recognizable.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return {b0, 1};
    std::size_t need = 0;
    char32_t c = 0;
    // Bounds of the second byte, narrowed below for four lead bytes. A lower byte after 0xE0 or
    // 0xF0 would be an overlong form, and a higher one after 0xF4 would pass U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left to the last branch: two bytes led by them could spell nothing but a
    // code point below 0x80, which has a one-byte form.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;  // surrogates are not UTF-8
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return {static_cast<char32_t>(0xDC00 + b0), 1};
    }
    // The last byte of the sequence would lie at i + need. A sequence cut off by the end of the
    // text gives up its first byte alone, and the bytes after it are judged on later calls.
    if (i + need >= s.size())
        return {static_cast<char32_t>(0xDC00 + b0), 1};
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok)
            return {static_cast<char32_t>(0xDC00 + b0), 1};
        // Six more bits from each continuation byte. E2 82 AC starts with c = 0x02, becomes 0x82
        // and ends as 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    return {c, need + 1};
}

// U+00E9 takes the second branch: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9. The last branch does not
// test the upper limit, so c must be at most 0x10FFFF, which char_of checks before it calls.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Both letter cases count. A character that is no hex digit gives -1, so a caller has to test the
// sign before it uses the value.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The set of Python's str.isspace(). It takes code points, not bytes: U+00A0 spelled C2 A0 is a
// space, while a stray byte A0 arrives from next_code_point as U+DCA0 and is not.
bool is_space(char32_t c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// ---------------------------------------------------------------------------------------------
// UTF-8 validation

std::optional<Utf8Fault> find_utf8_fault(std::string_view s, std::size_t pos) {
    // The strict counterpart of next_code_point, with the same lead and second-byte ranges; a
    // change to one has to be made in the other. Offsets in the result are bytes from the start of
    // s, not from pos, and the end is exclusive. pos must lie at the start of a character, or the
    // middle of a good one is reported as an invalid start byte.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = pos;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            return Utf8Fault{i, i + 1, "invalid start byte"};
        }
        // The end of the text is tested before the byte. E2 82 at the end gives start 0, end 2 and
        // "unexpected end of data"; E2 28 fails at k = 1 with start 0 and end 1, which leaves the
        // 28 out of the bad range.
        for (std::size_t k = 1; k <= need; ++k) {
            if (i + k >= n)
                return Utf8Fault{i, n, "unexpected end of data"};
            const unsigned char c = p[i + k];
            const bool ok = k == 1 ? (c >= lo && c <= hi) : (c & 0xC0) == 0x80;
            if (!ok)
                return Utf8Fault{i, i + k, "invalid continuation byte"};
        }
        i += need + 1;
    }
    return std::nullopt;
}

std::string decode_error_text(std::string_view encoding, std::size_t start, std::size_t end, std::string_view reason,
                              unsigned char first_byte) {
    // The end is exclusive, so a single bad byte has end == start + 1 and is shown by its value. A
    // longer range shows its last position instead: start 3 and end 5 print as "3-4", and
    // first_byte is not used.
    if (end == start + 1) {
        return fmt::format("'{}' codec can't decode byte 0x{:02x} in position {}: {}", encoding, first_byte, start,
                           reason);
    }
    return fmt::format("'{}' codec can't decode bytes in position {}-{}: {}", encoding, start, end - 1, reason);
}

std::optional<std::string> utf8_error_text(std::string_view s) {
    const auto fault = find_utf8_fault(s);
    if (!fault)
        return std::nullopt;
    // A fault starts inside s, so its first byte is there to read.
    return decode_error_text("utf-8", fault->start, fault->end, fault->reason,
                             static_cast<unsigned char>(s[fault->start]));
}

namespace {

// Start of the code point that ends just before byte offset i (i > 0).
std::size_t prev_start(std::string_view s, std::size_t i) {
    // Steps back over continuation bytes (10xxxxxx) to a possible lead byte, four bytes at most,
    // as no sequence is longer.
    for (std::size_t back = 1; back <= 4 && back <= i; ++back) {
        const std::size_t start = i - back;
        const auto b = static_cast<unsigned char>(s[start]);
        if ((b & 0xC0) != 0x80) {
            // The lead byte counts only if decoding from it ends just at i. In C3 A9 A9 with i = 3
            // the lead lies 3 back but its sequence is 2 long, so the last byte stands alone and
            // its start is 2. Backward steps thus stop at the same boundaries as forward ones.
            return next_code_point(s, start).length == back ? start : i - 1;
        }
    }
    return i - 1;
}

// Length of the whitespace character at i, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    const auto cp = next_code_point(s, i);
    return is_space(cp.value) ? cp.length : 0;
}

// Length of the whitespace character ending at i, or 0.
std::size_t space_before(std::string_view s, std::size_t i) {
    const std::size_t start = prev_start(s, i);
    return is_space(next_code_point(s, start).value) ? i - start : 0;
}

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto cp = next_code_point(s, i);
        out.push_back(cp.value);
        i += cp.length;
    }
    return out;
}

// A negative limit means none, as in Python. The largest size_t stands for it, more than a loop
// over a string in memory can count down.
std::size_t max_count(int maxsplit) {
    return maxsplit < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(maxsplit);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// split / strip

std::vector<std::string> split(std::string_view s) {
    // Blanks at the ends make no empty parts here, unlike the split by a separator: a text of
    // blanks gives an empty list.
    return split_whitespace(s, -1);
}

std::vector<std::string> split_whitespace(std::string_view s, int maxsplit) {
    std::vector<std::string> out;
    std::size_t n = max_count(maxsplit);
    std::size_t i = 0;
    const std::size_t len = s.size();
    // One pass skips blanks and takes one word. When n is 0 the test ends the loop and wraps n
    // round, so n must not be read after the loop.
    while (n-- > 0) {
        while (i < len) {
            const std::size_t w = space_at(s, i);
            if (!w)
                break;
            i += w;
        }
        if (i == len)
            break;
        const std::size_t j = i;
        while (i < len && !space_at(s, i))
            i += next_code_point(s, i).length;
        out.emplace_back(s.substr(j, i - j));
    }
    // Text is left here when maxsplit has run out. The blanks before the rest go, while those
    // inside and after it stay: " a b  c " with maxsplit 1 gives "a" and "b  c ".
    if (i < len) {
        while (i < len) {
            const std::size_t w = space_at(s, i);
            if (!w)
                break;
            i += w;
        }
        if (i != len)
            out.emplace_back(s.substr(i));
    }
    return out;
}

std::vector<std::string> rsplit_whitespace(std::string_view s, int maxsplit) {
    std::vector<std::string> out;
    std::size_t n = max_count(maxsplit);
    // The mirror of split_whitespace: i is the end of what is still to be split and moves back by
    // whole characters.
    std::size_t i = s.size();
    while (n-- > 0) {
        while (i > 0) {
            const std::size_t w = space_before(s, i);
            if (!w)
                break;
            i -= w;
        }
        if (i == 0)
            break;
        const std::size_t j = i;
        while (i > 0 && !space_before(s, i))
            i = prev_start(s, i);
        out.emplace_back(s.substr(i, j - i));
    }
    // The rest loses the blanks at its end and keeps those at its start: " a b  c " with maxsplit
    // 1 gives " a b" and "c".
    if (i > 0) {
        while (i > 0) {
            const std::size_t w = space_before(s, i);
            if (!w)
                break;
            i -= w;
        }
        if (i != 0)
            out.emplace_back(s.substr(0, i));
    }
    // The parts were gathered from the last to the first.
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit) {
    // An empty separator would be found at `start` again and again without moving it, so it is
    // refused, as Python does with ValueError.
    if (sep.empty())
        throw std::invalid_argument("empty separator");
    std::vector<std::string> out;
    std::size_t n = max_count(maxsplit);
    std::size_t start = 0;
    while (n-- > 0) {
        const std::size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos)
            break;
        out.emplace_back(s.substr(start, pos - start));
        start = pos + sep.size();
    }
    // What follows the last separator is added even when it is empty: "a," split by "," gives "a"
    // and "", and an empty text gives one empty part.
    out.emplace_back(s.substr(start));
    return out;
}

std::vector<std::string> rsplit(std::string_view s, std::string_view sep, int maxsplit) {
    if (sep.empty())
        throw std::invalid_argument("empty separator");
    std::vector<std::string> out;
    std::size_t n = max_count(maxsplit);
    std::size_t end = s.size();
    while (n-- > 0 && end >= sep.size()) {
        // The search sees only the text before `end`, so overlapping separators are taken from the
        // right: "aaa" by "aa" gives "a" and "", where split gives "" and "a".
        const std::size_t pos = s.substr(0, end).rfind(sep);
        if (pos == std::string_view::npos)
            break;
        out.emplace_back(s.substr(pos + sep.size(), end - pos - sep.size()));
        end = pos;
    }
    out.emplace_back(s.substr(0, end));
    std::reverse(out.begin(), out.end());
    return out;
}

std::tuple<std::string, std::string, std::string> partition(std::string_view s, std::string_view sep) {
    if (sep.empty())
        throw std::invalid_argument("empty separator");
    const std::size_t pos = s.find(sep);
    // Without the separator the whole text is the first item. The empty middle item is how a
    // caller tells this from a separator at the end of the text.
    if (pos == std::string_view::npos)
        return {std::string(s), "", ""};
    return {std::string(s.substr(0, pos)), std::string(sep), std::string(s.substr(pos + sep.size()))};
}

std::tuple<std::string, std::string, std::string> rpartition(std::string_view s, std::string_view sep) {
    if (sep.empty())
        throw std::invalid_argument("empty separator");
    const std::size_t pos = s.rfind(sep);
    // The whole text becomes the last item here, the other way round from partition, so the last
    // item is the text after the last separator or all of it.
    if (pos == std::string_view::npos)
        return {"", "", std::string(s)};
    return {std::string(s.substr(0, pos)), std::string(sep), std::string(s.substr(pos + sep.size()))};
}

namespace {

// chars == nullopt: whitespace.
std::string do_strip(std::string_view s, const std::optional<std::string_view>& chars, bool left, bool right) {
    // The characters form a set, not a prefix or suffix, and are compared as code points, so a
    // multi-byte character matches whole or not at all. Stripping "xy" from "xyabcyx" gives "abc".
    std::vector<char32_t> set;
    if (chars)
        set = code_points(*chars);
    auto stripped = [&](char32_t c) { return chars ? std::find(set.begin(), set.end(), c) != set.end() : is_space(c); };
    std::size_t b = 0, e = s.size();
    if (left) {
        while (b < e) {
            const auto cp = next_code_point(s, b);
            if (!stripped(cp.value))
                break;
            b += cp.length;
        }
    }
    if (right) {
        // The right side stops at b, so a text made up of stripped characters ends as an empty one
        // and e cannot fall below b.
        while (e > b) {
            const std::size_t start = prev_start(s, e);
            if (!stripped(next_code_point(s, start).value))
                break;
            e = start;
        }
    }
    return std::string(s.substr(b, e - b));
}

}  // namespace

// The functions of this family differ in the two side flags and in the set. Passing nullopt is
// what selects is_space; an empty set would strip nothing.
std::string strip(std::string_view s) {
    return do_strip(s, std::nullopt, true, true);
}
std::string strip(std::string_view s, std::string_view chars) {
    return do_strip(s, chars, true, true);
}
std::string lstrip(std::string_view s) {
    return do_strip(s, std::nullopt, true, false);
}
std::string lstrip(std::string_view s, std::string_view chars) {
    return do_strip(s, chars, true, false);
}
std::string rstrip(std::string_view s) {
    return do_strip(s, std::nullopt, false, true);
}
std::string rstrip(std::string_view s, std::string_view chars) {
    return do_strip(s, chars, false, true);
}

std::string normalize_newlines(std::string_view s) {
    std::string out;
    // The result is at most as long as the input, so one reservation is enough.
    out.reserve(s.size());
    // The runs between carriage returns go over whole.
    for (std::size_t start = 0; start < s.size();) {
        const std::size_t cr = s.find('\r', start);
        out.append(s.substr(start, cr == std::string_view::npos ? std::string_view::npos : cr - start));
        if (cr == std::string_view::npos)
            break;
        out += '\n';
        // A "\n" right after the "\r" belongs to the same line end and is jumped over. "a\r\nb\rc"
        // becomes "a\nb\nc", and "\r\r\n" becomes "\n\n".
        start = cr + 1 < s.size() && s[cr + 1] == '\n' ? cr + 2 : cr + 1;
    }
    return out;
}

std::vector<std::string> readlines(std::string_view s) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Lines end at "\n" alone and keep it, so the lines joined together give the text back. "a\nb"
    // gives "a\n" and "b"; a "\n" at the end starts no further line, and an empty text has none.
    while (start < s.size()) {
        const std::size_t end = s.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(s.substr(start));
            break;
        }
        lines.emplace_back(s.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> splitlines(std::string_view s, bool keepends) {
    // The line breaks of Python's str.splitlines(), more than readlines knows. They are code
    // points: U+0085 spelled C2 85 ends a line, while a stray byte 85 does not.
    auto is_break = [](char32_t c) {
        switch (c) {
            case '\n':
            case '\v':
            case '\f':
            case '\r':
            case 0x1C:
            case 0x1D:
            case 0x1E:
            case 0x85:
            case 0x2028:
            case 0x2029:
                return true;
            default:
                return false;
        }
    };
    std::vector<std::string> out;
    const std::size_t len = s.size();
    std::size_t i = 0, j = 0;
    while (i < len) {
        CodePoint cp{0, 0};
        while (i < len) {
            cp = next_code_point(s, i);
            if (is_break(cp.value))
                break;
            i += cp.length;
        }
        // eol is where the line handed out ends and i is where the next one starts. They are apart
        // by the break, unless keepends moves eol past it.
        std::size_t eol = i;
        if (i < len) {
            // The pair counts as one break; taken singly, its "\n" would add an empty line.
            if (cp.value == '\r' && i + 1 < len && s[i + 1] == '\n') {
                i += 2;
            } else {
                i += cp.length;
            }
            if (keepends)
                eol = i;
        }
        // A break at the very end leaves i == len and ends the outer loop, so "a\n" gives one line
        // and no empty one after it.
        out.emplace_back(s.substr(j, eol - j));
        j = i;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Tests and transforms

bool startswith(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix);
}
bool startswith(std::string_view s, std::initializer_list<std::string_view> prefixes) {
    // An empty list matches nothing, while an empty prefix in the list matches any text.
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}
bool endswith(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}
bool endswith(std::string_view s, std::initializer_list<std::string_view> suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view p) { return s.ends_with(p); });
}

std::string replace(std::string_view s, std::string_view old, std::string_view replacement, int count) {
    std::size_t n = max_count(count);
    std::string out;
    // Python's rule for an empty `old`: the replacement goes before each character and once at the
    // end. "ab" with "-" gives "-a-b-"; with count 2 the loop stops early and gives "-a-b". Steps
    // are whole code points, so no multi-byte character is torn apart.
    if (old.empty()) {
        std::size_t i = 0;
        while (true) {
            if (n == 0)
                break;
            out += replacement;
            --n;
            if (i >= s.size())
                break;
            const std::size_t len = next_code_point(s, i).length;
            out.append(s.substr(i, len));
            i += len;
        }
        out.append(s.substr(std::min(i, s.size())));
        return out;
    }
    std::size_t start = 0;
    while (n-- > 0) {
        const std::size_t pos = s.find(old, start);
        if (pos == std::string_view::npos)
            break;
        out.append(s.substr(start, pos - start));
        out += replacement;
        // The search goes on behind the match in the source text, so a replacement that itself
        // holds `old` is not replaced again.
        start = pos + old.size();
    }
    out.append(s.substr(start));
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // ASCII letters alone change. The bytes of a multi-byte character are 0x80 or above and stay
    // as they are, so "É" is kept, unlike in Python, and the length in bytes does not change.
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    // Like lower, it leaves letters outside ASCII alone.
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::size_t count(std::string_view s, std::string_view sub) {
    // An empty text is found before each character and at the end, in step with replace: "ab"
    // gives 3.
    if (sub.empty())
        return code_points(s).size() + 1;
    std::size_t n = 0;
    // The next search starts behind the match, so matches do not overlap: "aaa" holds "aa" once.
    for (std::size_t pos = s.find(sub); pos != std::string_view::npos; pos = s.find(sub, pos + sub.size()))
        ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// repr

namespace {

// Code points above U+007F that Python's str.isprintable() rejects (Unicode 14.0, as in
// Python 3.11): separators, controls, format characters, surrogates, private use, unassigned.
struct Range {
    // Both ends belong to the range.
    char32_t first, last;
};
// The ranges must stay sorted by their first value and must not overlap, because is_printable
// finds its one candidate by binary search. Code points below 0x80 are decided in is_printable and
// are not listed.
constexpr Range kNonPrintable[] = {
    {0x80, 0xA0},       {0xAD, 0xAD},       {0x378, 0x379},     {0x380, 0x383},     {0x38B, 0x38B},
    {0x38D, 0x38D},     {0x3A2, 0x3A2},     {0x530, 0x530},     {0x557, 0x558},     {0x58B, 0x58C},
    {0x590, 0x590},     {0x5C8, 0x5CF},     {0x5EB, 0x5EE},     {0x5F5, 0x605},     {0x61C, 0x61C},
    {0x6DD, 0x6DD},     {0x70E, 0x70F},     {0x74B, 0x74C},     {0x7B2, 0x7BF},     {0x7FB, 0x7FC},
    {0x82E, 0x82F},     {0x83F, 0x83F},     {0x85C, 0x85D},     {0x85F, 0x85F},     {0x86B, 0x86F},
    {0x88F, 0x897},     {0x8E2, 0x8E2},     {0x984, 0x984},     {0x98D, 0x98E},     {0x991, 0x992},
    {0x9A9, 0x9A9},     {0x9B1, 0x9B1},     {0x9B3, 0x9B5},     {0x9BA, 0x9BB},     {0x9C5, 0x9C6},
    {0x9C9, 0x9CA},     {0x9CF, 0x9D6},     {0x9D8, 0x9DB},     {0x9DE, 0x9DE},     {0x9E4, 0x9E5},
    {0x9FF, 0xA00},     {0xA04, 0xA04},     {0xA0B, 0xA0E},     {0xA11, 0xA12},     {0xA29, 0xA29},
    {0xA31, 0xA31},     {0xA34, 0xA34},     {0xA37, 0xA37},     {0xA3A, 0xA3B},     {0xA3D, 0xA3D},
    {0xA43, 0xA46},     {0xA49, 0xA4A},     {0xA4E, 0xA50},     {0xA52, 0xA58},     {0xA5D, 0xA5D},
    {0xA5F, 0xA65},     {0xA77, 0xA80},     {0xA84, 0xA84},     {0xA8E, 0xA8E},     {0xA92, 0xA92},
    {0xAA9, 0xAA9},     {0xAB1, 0xAB1},     {0xAB4, 0xAB4},     {0xABA, 0xABB},     {0xAC6, 0xAC6},
    {0xACA, 0xACA},     {0xACE, 0xACF},     {0xAD1, 0xADF},     {0xAE4, 0xAE5},     {0xAF2, 0xAF8},
    {0xB00, 0xB00},     {0xB04, 0xB04},     {0xB0D, 0xB0E},     {0xB11, 0xB12},     {0xB29, 0xB29},
    {0xB31, 0xB31},     {0xB34, 0xB34},     {0xB3A, 0xB3B},     {0xB45, 0xB46},     {0xB49, 0xB4A},
    {0xB4E, 0xB54},     {0xB58, 0xB5B},     {0xB5E, 0xB5E},     {0xB64, 0xB65},     {0xB78, 0xB81},
    {0xB84, 0xB84},     {0xB8B, 0xB8D},     {0xB91, 0xB91},     {0xB96, 0xB98},     {0xB9B, 0xB9B},
    {0xB9D, 0xB9D},     {0xBA0, 0xBA2},     {0xBA5, 0xBA7},     {0xBAB, 0xBAD},     {0xBBA, 0xBBD},
    {0xBC3, 0xBC5},     {0xBC9, 0xBC9},     {0xBCE, 0xBCF},     {0xBD1, 0xBD6},     {0xBD8, 0xBE5},
    {0xBFB, 0xBFF},     {0xC0D, 0xC0D},     {0xC11, 0xC11},     {0xC29, 0xC29},     {0xC3A, 0xC3B},
    {0xC45, 0xC45},     {0xC49, 0xC49},     {0xC4E, 0xC54},     {0xC57, 0xC57},     {0xC5B, 0xC5C},
    {0xC5E, 0xC5F},     {0xC64, 0xC65},     {0xC70, 0xC76},     {0xC8D, 0xC8D},     {0xC91, 0xC91},
    {0xCA9, 0xCA9},     {0xCB4, 0xCB4},     {0xCBA, 0xCBB},     {0xCC5, 0xCC5},     {0xCC9, 0xCC9},
    {0xCCE, 0xCD4},     {0xCD7, 0xCDC},     {0xCDF, 0xCDF},     {0xCE4, 0xCE5},     {0xCF0, 0xCF0},
    {0xCF3, 0xCFF},     {0xD0D, 0xD0D},     {0xD11, 0xD11},     {0xD45, 0xD45},     {0xD49, 0xD49},
    {0xD50, 0xD53},     {0xD64, 0xD65},     {0xD80, 0xD80},     {0xD84, 0xD84},     {0xD97, 0xD99},
    {0xDB2, 0xDB2},     {0xDBC, 0xDBC},     {0xDBE, 0xDBF},     {0xDC7, 0xDC9},     {0xDCB, 0xDCE},
    {0xDD5, 0xDD5},     {0xDD7, 0xDD7},     {0xDE0, 0xDE5},     {0xDF0, 0xDF1},     {0xDF5, 0xE00},
    {0xE3B, 0xE3E},     {0xE5C, 0xE80},     {0xE83, 0xE83},     {0xE85, 0xE85},     {0xE8B, 0xE8B},
    {0xEA4, 0xEA4},     {0xEA6, 0xEA6},     {0xEBE, 0xEBF},     {0xEC5, 0xEC5},     {0xEC7, 0xEC7},
    {0xECE, 0xECF},     {0xEDA, 0xEDB},     {0xEE0, 0xEFF},     {0xF48, 0xF48},     {0xF6D, 0xF70},
    {0xF98, 0xF98},     {0xFBD, 0xFBD},     {0xFCD, 0xFCD},     {0xFDB, 0xFFF},     {0x10C6, 0x10C6},
    {0x10C8, 0x10CC},   {0x10CE, 0x10CF},   {0x1249, 0x1249},   {0x124E, 0x124F},   {0x1257, 0x1257},
    {0x1259, 0x1259},   {0x125E, 0x125F},   {0x1289, 0x1289},   {0x128E, 0x128F},   {0x12B1, 0x12B1},
    {0x12B6, 0x12B7},   {0x12BF, 0x12BF},   {0x12C1, 0x12C1},   {0x12C6, 0x12C7},   {0x12D7, 0x12D7},
    {0x1311, 0x1311},   {0x1316, 0x1317},   {0x135B, 0x135C},   {0x137D, 0x137F},   {0x139A, 0x139F},
    {0x13F6, 0x13F7},   {0x13FE, 0x13FF},   {0x1680, 0x1680},   {0x169D, 0x169F},   {0x16F9, 0x16FF},
    {0x1716, 0x171E},   {0x1737, 0x173F},   {0x1754, 0x175F},   {0x176D, 0x176D},   {0x1771, 0x1771},
    {0x1774, 0x177F},   {0x17DE, 0x17DF},   {0x17EA, 0x17EF},   {0x17FA, 0x17FF},   {0x180E, 0x180E},
    {0x181A, 0x181F},   {0x1879, 0x187F},   {0x18AB, 0x18AF},   {0x18F6, 0x18FF},   {0x191F, 0x191F},
    {0x192C, 0x192F},   {0x193C, 0x193F},   {0x1941, 0x1943},   {0x196E, 0x196F},   {0x1975, 0x197F},
    {0x19AC, 0x19AF},   {0x19CA, 0x19CF},   {0x19DB, 0x19DD},   {0x1A1C, 0x1A1D},   {0x1A5F, 0x1A5F},
    {0x1A7D, 0x1A7E},   {0x1A8A, 0x1A8F},   {0x1A9A, 0x1A9F},   {0x1AAE, 0x1AAF},   {0x1ACF, 0x1AFF},
    {0x1B4D, 0x1B4F},   {0x1B7F, 0x1B7F},   {0x1BF4, 0x1BFB},   {0x1C38, 0x1C3A},   {0x1C4A, 0x1C4C},
    {0x1C89, 0x1C8F},   {0x1CBB, 0x1CBC},   {0x1CC8, 0x1CCF},   {0x1CFB, 0x1CFF},   {0x1F16, 0x1F17},
    {0x1F1E, 0x1F1F},   {0x1F46, 0x1F47},   {0x1F4E, 0x1F4F},   {0x1F58, 0x1F58},   {0x1F5A, 0x1F5A},
    {0x1F5C, 0x1F5C},   {0x1F5E, 0x1F5E},   {0x1F7E, 0x1F7F},   {0x1FB5, 0x1FB5},   {0x1FC5, 0x1FC5},
    {0x1FD4, 0x1FD5},   {0x1FDC, 0x1FDC},   {0x1FF0, 0x1FF1},   {0x1FF5, 0x1FF5},   {0x1FFF, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x2072, 0x2073},   {0x208F, 0x208F},   {0x209D, 0x209F},
    {0x20C1, 0x20CF},   {0x20F1, 0x20FF},   {0x218C, 0x218F},   {0x2427, 0x243F},   {0x244B, 0x245F},
    {0x2B74, 0x2B75},   {0x2B96, 0x2B96},   {0x2CF4, 0x2CF8},   {0x2D26, 0x2D26},   {0x2D28, 0x2D2C},
    {0x2D2E, 0x2D2F},   {0x2D68, 0x2D6E},   {0x2D71, 0x2D7E},   {0x2D97, 0x2D9F},   {0x2DA7, 0x2DA7},
    {0x2DAF, 0x2DAF},   {0x2DB7, 0x2DB7},   {0x2DBF, 0x2DBF},   {0x2DC7, 0x2DC7},   {0x2DCF, 0x2DCF},
    {0x2DD7, 0x2DD7},   {0x2DDF, 0x2DDF},   {0x2E5E, 0x2E7F},   {0x2E9A, 0x2E9A},   {0x2EF4, 0x2EFF},
    {0x2FD6, 0x2FEF},   {0x2FFC, 0x3000},   {0x3040, 0x3040},   {0x3097, 0x3098},   {0x3100, 0x3104},
    {0x3130, 0x3130},   {0x318F, 0x318F},   {0x31E4, 0x31EF},   {0x321F, 0x321F},   {0xA48D, 0xA48F},
    {0xA4C7, 0xA4CF},   {0xA62C, 0xA63F},   {0xA6F8, 0xA6FF},   {0xA7CB, 0xA7CF},   {0xA7D2, 0xA7D2},
    {0xA7D4, 0xA7D4},   {0xA7DA, 0xA7F1},   {0xA82D, 0xA82F},   {0xA83A, 0xA83F},   {0xA878, 0xA87F},
    {0xA8C6, 0xA8CD},   {0xA8DA, 0xA8DF},   {0xA954, 0xA95E},   {0xA97D, 0xA97F},   {0xA9CE, 0xA9CE},
    {0xA9DA, 0xA9DD},   {0xA9FF, 0xA9FF},   {0xAA37, 0xAA3F},   {0xAA4E, 0xAA4F},   {0xAA5A, 0xAA5B},
    {0xAAC3, 0xAADA},   {0xAAF7, 0xAB00},   {0xAB07, 0xAB08},   {0xAB0F, 0xAB10},   {0xAB17, 0xAB1F},
    {0xAB27, 0xAB27},   {0xAB2F, 0xAB2F},   {0xAB6C, 0xAB6F},   {0xABEE, 0xABEF},   {0xABFA, 0xABFF},
    {0xD7A4, 0xD7AF},   {0xD7C7, 0xD7CA},   {0xD7FC, 0xF8FF},   {0xFA6E, 0xFA6F},   {0xFADA, 0xFAFF},
    {0xFB07, 0xFB12},   {0xFB18, 0xFB1C},   {0xFB37, 0xFB37},   {0xFB3D, 0xFB3D},   {0xFB3F, 0xFB3F},
    {0xFB42, 0xFB42},   {0xFB45, 0xFB45},   {0xFBC3, 0xFBD2},   {0xFD90, 0xFD91},   {0xFDC8, 0xFDCE},
    {0xFDD0, 0xFDEF},   {0xFE1A, 0xFE1F},   {0xFE53, 0xFE53},   {0xFE67, 0xFE67},   {0xFE6C, 0xFE6F},
    {0xFE75, 0xFE75},   {0xFEFD, 0xFF00},   {0xFFBF, 0xFFC1},   {0xFFC8, 0xFFC9},   {0xFFD0, 0xFFD1},
    {0xFFD8, 0xFFD9},   {0xFFDD, 0xFFDF},   {0xFFE7, 0xFFE7},   {0xFFEF, 0xFFFB},   {0xFFFE, 0xFFFF},
    {0x1000C, 0x1000C}, {0x10027, 0x10027}, {0x1003B, 0x1003B}, {0x1003E, 0x1003E}, {0x1004E, 0x1004F},
    {0x1005E, 0x1007F}, {0x100FB, 0x100FF}, {0x10103, 0x10106}, {0x10134, 0x10136}, {0x1018F, 0x1018F},
    {0x1019D, 0x1019F}, {0x101A1, 0x101CF}, {0x101FE, 0x1027F}, {0x1029D, 0x1029F}, {0x102D1, 0x102DF},
    {0x102FC, 0x102FF}, {0x10324, 0x1032C}, {0x1034B, 0x1034F}, {0x1037B, 0x1037F}, {0x1039E, 0x1039E},
    {0x103C4, 0x103C7}, {0x103D6, 0x103FF}, {0x1049E, 0x1049F}, {0x104AA, 0x104AF}, {0x104D4, 0x104D7},
    {0x104FC, 0x104FF}, {0x10528, 0x1052F}, {0x10564, 0x1056E}, {0x1057B, 0x1057B}, {0x1058B, 0x1058B},
    {0x10593, 0x10593}, {0x10596, 0x10596}, {0x105A2, 0x105A2}, {0x105B2, 0x105B2}, {0x105BA, 0x105BA},
    {0x105BD, 0x105FF}, {0x10737, 0x1073F}, {0x10756, 0x1075F}, {0x10768, 0x1077F}, {0x10786, 0x10786},
    {0x107B1, 0x107B1}, {0x107BB, 0x107FF}, {0x10806, 0x10807}, {0x10809, 0x10809}, {0x10836, 0x10836},
    {0x10839, 0x1083B}, {0x1083D, 0x1083E}, {0x10856, 0x10856}, {0x1089F, 0x108A6}, {0x108B0, 0x108DF},
    {0x108F3, 0x108F3}, {0x108F6, 0x108FA}, {0x1091C, 0x1091E}, {0x1093A, 0x1093E}, {0x10940, 0x1097F},
    {0x109B8, 0x109BB}, {0x109D0, 0x109D1}, {0x10A04, 0x10A04}, {0x10A07, 0x10A0B}, {0x10A14, 0x10A14},
    {0x10A18, 0x10A18}, {0x10A36, 0x10A37}, {0x10A3B, 0x10A3E}, {0x10A49, 0x10A4F}, {0x10A59, 0x10A5F},
    {0x10AA0, 0x10ABF}, {0x10AE7, 0x10AEA}, {0x10AF7, 0x10AFF}, {0x10B36, 0x10B38}, {0x10B56, 0x10B57},
    {0x10B73, 0x10B77}, {0x10B92, 0x10B98}, {0x10B9D, 0x10BA8}, {0x10BB0, 0x10BFF}, {0x10C49, 0x10C7F},
    {0x10CB3, 0x10CBF}, {0x10CF3, 0x10CF9}, {0x10D28, 0x10D2F}, {0x10D3A, 0x10E5F}, {0x10E7F, 0x10E7F},
    {0x10EAA, 0x10EAA}, {0x10EAE, 0x10EAF}, {0x10EB2, 0x10EFF}, {0x10F28, 0x10F2F}, {0x10F5A, 0x10F6F},
    {0x10F8A, 0x10FAF}, {0x10FCC, 0x10FDF}, {0x10FF7, 0x10FFF}, {0x1104E, 0x11051}, {0x11076, 0x1107E},
    {0x110BD, 0x110BD}, {0x110C3, 0x110CF}, {0x110E9, 0x110EF}, {0x110FA, 0x110FF}, {0x11135, 0x11135},
    {0x11148, 0x1114F}, {0x11177, 0x1117F}, {0x111E0, 0x111E0}, {0x111F5, 0x111FF}, {0x11212, 0x11212},
    {0x1123F, 0x1127F}, {0x11287, 0x11287}, {0x11289, 0x11289}, {0x1128E, 0x1128E}, {0x1129E, 0x1129E},
    {0x112AA, 0x112AF}, {0x112EB, 0x112EF}, {0x112FA, 0x112FF}, {0x11304, 0x11304}, {0x1130D, 0x1130E},
    {0x11311, 0x11312}, {0x11329, 0x11329}, {0x11331, 0x11331}, {0x11334, 0x11334}, {0x1133A, 0x1133A},
    {0x11345, 0x11346}, {0x11349, 0x1134A}, {0x1134E, 0x1134F}, {0x11351, 0x11356}, {0x11358, 0x1135C},
    {0x11364, 0x11365}, {0x1136D, 0x1136F}, {0x11375, 0x113FF}, {0x1145C, 0x1145C}, {0x11462, 0x1147F},
    {0x114C8, 0x114CF}, {0x114DA, 0x1157F}, {0x115B6, 0x115B7}, {0x115DE, 0x115FF}, {0x11645, 0x1164F},
    {0x1165A, 0x1165F}, {0x1166D, 0x1167F}, {0x116BA, 0x116BF}, {0x116CA, 0x116FF}, {0x1171B, 0x1171C},
    {0x1172C, 0x1172F}, {0x11747, 0x117FF}, {0x1183C, 0x1189F}, {0x118F3, 0x118FE}, {0x11907, 0x11908},
    {0x1190A, 0x1190B}, {0x11914, 0x11914}, {0x11917, 0x11917}, {0x11936, 0x11936}, {0x11939, 0x1193A},
    {0x11947, 0x1194F}, {0x1195A, 0x1199F}, {0x119A8, 0x119A9}, {0x119D8, 0x119D9}, {0x119E5, 0x119FF},
    {0x11A48, 0x11A4F}, {0x11AA3, 0x11AAF}, {0x11AF9, 0x11BFF}, {0x11C09, 0x11C09}, {0x11C37, 0x11C37},
    {0x11C46, 0x11C4F}, {0x11C6D, 0x11C6F}, {0x11C90, 0x11C91}, {0x11CA8, 0x11CA8}, {0x11CB7, 0x11CFF},
    {0x11D07, 0x11D07}, {0x11D0A, 0x11D0A}, {0x11D37, 0x11D39}, {0x11D3B, 0x11D3B}, {0x11D3E, 0x11D3E},
    {0x11D48, 0x11D4F}, {0x11D5A, 0x11D5F}, {0x11D66, 0x11D66}, {0x11D69, 0x11D69}, {0x11D8F, 0x11D8F},
    {0x11D92, 0x11D92}, {0x11D99, 0x11D9F}, {0x11DAA, 0x11EDF}, {0x11EF9, 0x11FAF}, {0x11FB1, 0x11FBF},
    {0x11FF2, 0x11FFE}, {0x1239A, 0x123FF}, {0x1246F, 0x1246F}, {0x12475, 0x1247F}, {0x12544, 0x12F8F},
    {0x12FF3, 0x12FFF}, {0x1342F, 0x143FF}, {0x14647, 0x167FF}, {0x16A39, 0x16A3F}, {0x16A5F, 0x16A5F},
    {0x16A6A, 0x16A6D}, {0x16ABF, 0x16ABF}, {0x16ACA, 0x16ACF}, {0x16AEE, 0x16AEF}, {0x16AF6, 0x16AFF},
    {0x16B46, 0x16B4F}, {0x16B5A, 0x16B5A}, {0x16B62, 0x16B62}, {0x16B78, 0x16B7C}, {0x16B90, 0x16E3F},
    {0x16E9B, 0x16EFF}, {0x16F4B, 0x16F4E}, {0x16F88, 0x16F8E}, {0x16FA0, 0x16FDF}, {0x16FE5, 0x16FEF},
    {0x16FF2, 0x16FFF}, {0x187F8, 0x187FF}, {0x18CD6, 0x18CFF}, {0x18D09, 0x1AFEF}, {0x1AFF4, 0x1AFF4},
    {0x1AFFC, 0x1AFFC}, {0x1AFFF, 0x1AFFF}, {0x1B123, 0x1B14F}, {0x1B153, 0x1B163}, {0x1B168, 0x1B16F},
    {0x1B2FC, 0x1BBFF}, {0x1BC6B, 0x1BC6F}, {0x1BC7D, 0x1BC7F}, {0x1BC89, 0x1BC8F}, {0x1BC9A, 0x1BC9B},
    {0x1BCA0, 0x1CEFF}, {0x1CF2E, 0x1CF2F}, {0x1CF47, 0x1CF4F}, {0x1CFC4, 0x1CFFF}, {0x1D0F6, 0x1D0FF},
    {0x1D127, 0x1D128}, {0x1D173, 0x1D17A}, {0x1D1EB, 0x1D1FF}, {0x1D246, 0x1D2DF}, {0x1D2F4, 0x1D2FF},
    {0x1D357, 0x1D35F}, {0x1D379, 0x1D3FF}, {0x1D455, 0x1D455}, {0x1D49D, 0x1D49D}, {0x1D4A0, 0x1D4A1},
    {0x1D4A3, 0x1D4A4}, {0x1D4A7, 0x1D4A8}, {0x1D4AD, 0x1D4AD}, {0x1D4BA, 0x1D4BA}, {0x1D4BC, 0x1D4BC},
    {0x1D4C4, 0x1D4C4}, {0x1D506, 0x1D506}, {0x1D50B, 0x1D50C}, {0x1D515, 0x1D515}, {0x1D51D, 0x1D51D},
    {0x1D53A, 0x1D53A}, {0x1D53F, 0x1D53F}, {0x1D545, 0x1D545}, {0x1D547, 0x1D549}, {0x1D551, 0x1D551},
    {0x1D6A6, 0x1D6A7}, {0x1D7CC, 0x1D7CD}, {0x1DA8C, 0x1DA9A}, {0x1DAA0, 0x1DAA0}, {0x1DAB0, 0x1DEFF},
    {0x1DF1F, 0x1DFFF}, {0x1E007, 0x1E007}, {0x1E019, 0x1E01A}, {0x1E022, 0x1E022}, {0x1E025, 0x1E025},
    {0x1E02B, 0x1E0FF}, {0x1E12D, 0x1E12F}, {0x1E13E, 0x1E13F}, {0x1E14A, 0x1E14D}, {0x1E150, 0x1E28F},
    {0x1E2AF, 0x1E2BF}, {0x1E2FA, 0x1E2FE}, {0x1E300, 0x1E7DF}, {0x1E7E7, 0x1E7E7}, {0x1E7EC, 0x1E7EC},
    {0x1E7EF, 0x1E7EF}, {0x1E7FF, 0x1E7FF}, {0x1E8C5, 0x1E8C6}, {0x1E8D7, 0x1E8FF}, {0x1E94C, 0x1E94F},
    {0x1E95A, 0x1E95D}, {0x1E960, 0x1EC70}, {0x1ECB5, 0x1ED00}, {0x1ED3E, 0x1EDFF}, {0x1EE04, 0x1EE04},
    {0x1EE20, 0x1EE20}, {0x1EE23, 0x1EE23}, {0x1EE25, 0x1EE26}, {0x1EE28, 0x1EE28}, {0x1EE33, 0x1EE33},
    {0x1EE38, 0x1EE38}, {0x1EE3A, 0x1EE3A}, {0x1EE3C, 0x1EE41}, {0x1EE43, 0x1EE46}, {0x1EE48, 0x1EE48},
    {0x1EE4A, 0x1EE4A}, {0x1EE4C, 0x1EE4C}, {0x1EE50, 0x1EE50}, {0x1EE53, 0x1EE53}, {0x1EE55, 0x1EE56},
    {0x1EE58, 0x1EE58}, {0x1EE5A, 0x1EE5A}, {0x1EE5C, 0x1EE5C}, {0x1EE5E, 0x1EE5E}, {0x1EE60, 0x1EE60},
    {0x1EE63, 0x1EE63}, {0x1EE65, 0x1EE66}, {0x1EE6B, 0x1EE6B}, {0x1EE73, 0x1EE73}, {0x1EE78, 0x1EE78},
    {0x1EE7D, 0x1EE7D}, {0x1EE7F, 0x1EE7F}, {0x1EE8A, 0x1EE8A}, {0x1EE9C, 0x1EEA0}, {0x1EEA4, 0x1EEA4},
    {0x1EEAA, 0x1EEAA}, {0x1EEBC, 0x1EEEF}, {0x1EEF2, 0x1EFFF}, {0x1F02C, 0x1F02F}, {0x1F094, 0x1F09F},
    {0x1F0AF, 0x1F0B0}, {0x1F0C0, 0x1F0C0}, {0x1F0D0, 0x1F0D0}, {0x1F0F6, 0x1F0FF}, {0x1F1AE, 0x1F1E5},
    {0x1F203, 0x1F20F}, {0x1F23C, 0x1F23F}, {0x1F249, 0x1F24F}, {0x1F252, 0x1F25F}, {0x1F266, 0x1F2FF},
    {0x1F6D8, 0x1F6DC}, {0x1F6ED, 0x1F6EF}, {0x1F6FD, 0x1F6FF}, {0x1F774, 0x1F77F}, {0x1F7D9, 0x1F7DF},
    {0x1F7EC, 0x1F7EF}, {0x1F7F1, 0x1F7FF}, {0x1F80C, 0x1F80F}, {0x1F848, 0x1F84F}, {0x1F85A, 0x1F85F},
    {0x1F888, 0x1F88F}, {0x1F8AE, 0x1F8AF}, {0x1F8B2, 0x1F8FF}, {0x1FA54, 0x1FA5F}, {0x1FA6E, 0x1FA6F},
    {0x1FA75, 0x1FA77}, {0x1FA7D, 0x1FA7F}, {0x1FA87, 0x1FA8F}, {0x1FAAD, 0x1FAAF}, {0x1FABB, 0x1FABF},
    {0x1FAC6, 0x1FACF}, {0x1FADA, 0x1FADF}, {0x1FAE8, 0x1FAEF}, {0x1FAF7, 0x1FAFF}, {0x1FB93, 0x1FB93},
    {0x1FBCB, 0x1FBEF}, {0x1FBFA, 0x1FFFF}, {0x2A6E0, 0x2A6FF}, {0x2B739, 0x2B73F}, {0x2B81E, 0x2B81F},
    {0x2CEA2, 0x2CEAF}, {0x2EBE1, 0x2F7FF}, {0x2FA1E, 0x2FFFF}, {0x3134B, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

bool is_printable(char32_t c) {
    if (c < 0x7F)
        return c >= 0x20;
    if (c == 0x7F)
        return false;
    // Finds the first range that starts above c, so the one before it is the only range that can
    // hold c. For 0xAD that is {0xAD, 0xAD}, whose end is not passed, so 0xAD is not printable;
    // 0xAE lies past that end and is.
    const auto it = std::upper_bound(std::begin(kNonPrintable), std::end(kNonPrintable), c,
                                     [](char32_t v, const Range& r) { return v < r.first; });
    if (it == std::begin(kNonPrintable))
        return true;
    return c > std::prev(it)->last;
}

void append_repr(std::string& out, std::string_view s, bool ascii_only) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // Python's choice of quotes: double ones only when the text has a single quote and no double
    // one, so it's is written "it's" without a backslash. A text with both kinds gets single
    // quotes, and its own single quotes are escaped in the loop.
    const char quote = has_single && !has_double ? '"' : '\'';
    out += quote;
    for (std::size_t i = 0; i < s.size();) {
        const auto cp = next_code_point(s, i);
        const char32_t c = cp.value;
        if (c == static_cast<char32_t>(quote) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x7F && c >= 0x20) {
            out += static_cast<char>(c);
        } else if (c >= 0x7F && !ascii_only && is_printable(c)) {
            // The bytes are copied from the input, not encoded again.
            out.append(s.substr(i, cp.length));
        } else if (c <= 0xFF) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else if (c <= 0xFFFF) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
        }
        i += cp.length;
    }
    out += quote;
}

}  // namespace

std::string repr(std::string_view s) {
    std::string out;
    append_repr(out, s, false);
    return out;
}

std::string repr(const std::vector<std::string>& items) {
    std::string out = "[";
    // Python's list layout, ['a', 'b'], with "[]" for no items.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        append_repr(out, items[i], false);
    }
    return out + "]";
}

namespace {
// Python's dict layout, {'k': 'v'}, for both overloads that take pairs of strings. Entries come in
// the container's own order: a map prints sorted by key, a vector as it was filled, repeated keys
// included.
template <class Pairs>
std::string repr_pairs(const Pairs& items) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : items) {
        if (!first)
            out += ", ";
        first = false;
        append_repr(out, k, false);
        out += ": ";
        append_repr(out, v, false);
    }
    return out + "}";
}
}  // namespace

std::string repr(const std::map<std::string, std::string>& items) {
    return repr_pairs(items);
}
std::string repr(const std::vector<std::pair<std::string, std::string>>& items) {
    return repr_pairs(items);
}
std::string repr(const NestedPairs& items) {
    std::string out = "{";
    // The inner pairs are printed as dicts of their own: {'a': {'b': 'c'}}.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        append_repr(out, items[i].first, false);
        out += ": " + repr_pairs(items[i].second);
    }
    return out + "}";
}

std::string float_repr(double value) {
    // These leave first, because their text has no 'e' and the parsing below relies on one.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // Shortest round-trip digits, then Python's layout: exponent form when the decimal exponent
    // is below -4 or at least 16.
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double.
    // 1234.5 comes as "1.2345e+03", from which the digits "12345" and the exponent 3 are taken.
    // Such a text has at most 17 digits, so the buffer cannot be too short.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const bool negative = sci.front() == '-';
    const std::size_t epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, epos - (negative ? 1 : 0))) {
        if (c != '.')
            digits += c;
    }
    int exp = 0;
    // from_chars accepts a minus sign but no plus, so a '+' is jumped over.
    std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    std::string out = negative ? "-" : "";
    // 1e16 has the single digit "1" and gives "1e+16" without a point. The exponent gets at least
    // two digits, as in "1e-05".
    if (exp < -4 || exp >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', std::abs(exp));
    } else if (exp < 0) {
        // An exponent of -1 puts the first digit right behind the point, and a lower one adds
        // zeros: 0.00015 has the digits "15" and exponent -4, so three zeros go in between.
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
    } else {
        // The number of digits before the decimal point. 1234.5 has exponent 3, so four digits, a
        // point and "5". 100.0 has the digit "1" and needs three, so two zeros are added and then
        // ".0", which keeps it recognizable as a float.
        const auto point = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= point) {
            out += digits;
            out.append(point - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, point);
            out += '.';
            out.append(digits, point);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Format arguments

std::string FormatArg::str() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // bool has to be picked out before the last branch, which would print it as 1 or 0,
            // and double because std::to_string writes a fixed six decimals.
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "None";
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "True" : "False";
            } else if constexpr (std::is_same_v<T, double>) {
                return float_repr(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else {
                return std::to_string(v);
            }
        },
        v_);
}

std::string FormatArg::repr() const {
    // Strings alone differ between str and repr. The call names the namespace because this member
    // hides its functions of the same name.
    if (const auto* s = std::get_if<std::string>(&v_))
        return text::repr(*s);
    return str();
}

namespace {

const char* type_name(const FormatArg& a) {
    // The numbers are the positions of the alternatives in the variant of FormatArg: nothing,
    // bool, signed, unsigned, double, string. The three tests below use the same numbers, so a new
    // order there has to be carried over here as well.
    switch (a.value().index()) {
        case 0:
            return "NoneType";
        case 1:
            return "bool";
        case 2:
        case 3:
            return "int";
        case 4:
            return "float";
        default:
            return "str";
    }
}

bool is_int(const FormatArg& a) {
    // A bool counts as an integer, as in Python, so "%d" of true gives "1".
    const auto i = a.value().index();
    return i == 1 || i == 2 || i == 3;
}
bool is_float(const FormatArg& a) {
    return a.value().index() == 4;
}
bool is_str(const FormatArg& a) {
    return a.value().index() == 5;
}

// An integer argument as sign and magnitude.
struct IntValue {
    // A sign beside a 64-bit magnitude covers both std::int64_t and std::uint64_t, which neither
    // type does for the other.
    bool negative;
    std::uint64_t magnitude;
};

IntValue int_value(const FormatArg& a) {
    const auto& v = a.value();
    if (const auto* b = std::get_if<bool>(&v))
        return {false, *b ? 1u : 0u};
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        const bool neg = *i < 0;
        // Negated as an unsigned number, because the lowest std::int64_t has no positive
        // counterpart: it gives 9223372036854775808 without a signed overflow.
        return {neg, neg ? 0 - static_cast<std::uint64_t>(*i) : static_cast<std::uint64_t>(*i)};
    }
    // The argument must have passed is_int; for another kind std::get throws
    // std::bad_variant_access, not FormatError.
    return {false, std::get<std::uint64_t>(v)};
}

double float_value(const FormatArg& a) {
    // Takes floats and integers; the callers deal with text and None before. An integer above 2^53
    // can lose its low digits: 9007199254740993 becomes 9007199254740992.
    if (is_float(a))
        return std::get<double>(a.value());
    const auto iv = int_value(a);
    const double m = static_cast<double>(iv.magnitude);
    return iv.negative ? -m : m;
}

// int(x) of a float argument
IntValue truncate_float(double d) {
    if (std::isnan(d))
        throw FormatError("cannot convert float NaN to integer");
    if (std::isinf(d))
        throw FormatError("cannot convert float infinity to integer");
    // Toward zero, as Python's int() does: -3.7 gives -3. For -0.5 the result is -0.0, which is
    // not below zero, so no minus sign is printed.
    const double t = std::trunc(d);
    // This is 2^64, the first value that the magnitude cannot hold. Converting it or a larger one
    // to std::uint64_t would be undefined behaviour, so it is refused.
    if (std::fabs(t) >= 18446744073709551616.0)
        throw FormatError("integer too large to format");
    return {t < 0, static_cast<std::uint64_t>(std::fabs(t))};
}

std::size_t char_count(std::string_view s) {
    // Counts code points, neither bytes nor screen columns: "é" as C3 A9 is 1, and a byte that is
    // not UTF-8 is 1 too. pad measures a field by this count.
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += next_code_point(s, i).length)
        ++n;
    return n;
}

std::string truncate_chars(std::string_view s, std::size_t n) {
    // Cuts between code points, so a precision leaves no half character behind. An n beyond the
    // length gives the whole text.
    std::size_t i = 0;
    while (n-- > 0 && i < s.size())
        i += next_code_point(s, i).length;
    return std::string(s.substr(0, i));
}

std::string ascii_repr(const FormatArg& a) {
    const std::string r = a.repr();
    // The other kinds of argument print as ASCII anyway; a string is written again with its
    // non-ASCII characters escaped.
    if (!is_str(a))
        return r;
    std::string out;
    append_repr(out, std::get<std::string>(a.value()), true);
    return out;
}

// chr(i) for the 'c' conversions
std::string char_of(const IntValue& iv) {
    // 0x10FFFF is the last Unicode code point. The test also has to come before the cast, which
    // would cut a larger number down to 32 bits.
    if (iv.negative || iv.magnitude > 0x10FFFF)
        throw FormatError("%c arg not in range(0x110000)");
    std::string s;
    append_utf8(s, static_cast<char32_t>(iv.magnitude));
    return s;
}

std::string digits_of(std::uint64_t m, int base, bool upper) {
    // The loop below gives no digit at all for 0.
    if (m == 0)
        return "0";
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    while (m) {
        // The digits come lowest first and are turned round at the end: 26 in base 16 gives "a",
        // then "1", and so "1a". The table has 16 digits, so the base must be from 2 to 16.
        out += set[m % static_cast<unsigned>(base)];
        m /= static_cast<unsigned>(base);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The digits of |d| for the printf-like types e E f F g G (and '%' as f), without sign.
std::string float_body(double d, char type, int precision, bool alternate) {
    const double a = std::fabs(d);
    const bool up = type == 'E' || type == 'F' || type == 'G';
    if (std::isnan(a))
        return up ? "NAN" : "nan";
    if (std::isinf(a))
        return up ? "INF" : "inf";
    // For '%' the caller multiplies by 100 beforehand and adds the sign afterwards; here it is
    // plain 'f'.
    char conv = type == '%' ? 'f' : type;
    // The printf format is put together from the '#' flag, a precision passed as an argument and
    // the type letter, so `type` must be one of the letters named above or the call is undefined.
    std::string f = alternate ? "%#.*" : "%.*";
    f += conv;
    // The first call only measures, since 'f' of a large double can run to more than 300 digits.
    // The second call needs one byte more for its closing NUL, which the resize then drops.
    const int n = std::snprintf(nullptr, 0, f.c_str(), precision, a);
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), f.c_str(), precision, a);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// str.format's float presentation without a type: repr without precision, otherwise 'g' with at
// least one digit after the point, switching to exponent form once exp >= precision - 1.
std::string float_general(double d, std::optional<int> precision, bool alternate) {
    const double a = std::fabs(d);
    // A missing precision means the shortest digits that read back as the same number, not six as
    // for a given type.
    if (!precision) {
        const std::string r = float_repr(a);
        return r;
    }
    if (std::isnan(a))
        return "nan";
    if (std::isinf(a))
        return "inf";
    // Zero significant digits make no number, so precision 0 counts as 1.
    const int p = std::max(1, *precision);
    // Written in exponent form first, to learn the exponent after rounding. 9.99 at precision 2
    // rounds to "1.0e+01", so the exponent is 1 and not 0, and the result is "1e+01".
    const std::string e = float_body(a, 'e', p - 1, false);
    const int exp = std::atoi(e.c_str() + e.find('e') + 1);
    std::string out;
    if (exp >= -4 && exp < p - 1) {
        // p - 1 - exp decimals make p significant digits. 1234.5 at precision 6 has exponent 3 and
        // gets two decimals, "1234.50", trimmed to "1234.5". 3.0 at precision 3 goes from "3.00"
        // to "3." and gets one zero back, "3.0".
        out = float_body(a, 'f', p - 1 - exp, alternate);
        if (!alternate && out.find('.') != std::string::npos) {
            while (out.back() == '0')
                out.pop_back();
            if (out.back() == '.')
                out += '0';
        }
    } else {
        out = float_body(a, 'e', p - 1, alternate);
        if (!alternate) {
            // The zeros to trim stand before the 'e', so the mantissa is taken off, trimmed and
            // put back: 1230000.0 at precision 4 goes from "1.230e+06" to "1.23e+06". Unlike
            // above, a bare point goes too.
            const std::size_t ep = out.find('e');
            std::string mant = out.substr(0, ep);
            if (mant.find('.') != std::string::npos) {
                while (mant.back() == '0')
                    mant.pop_back();
                if (mant.back() == '.')
                    mant.pop_back();
            }
            out = mant + out.substr(ep);
        }
    }
    return out;
}

// A parsed format spec such as ">10.3f" (the %-style flags map onto it too).
struct Spec {
    // A string and not a char, because one fill character can take several bytes in UTF-8.
    std::string fill = " ";
    char align = 0;  // < > ^ = or 0 (default)
    // Tells a blank that was asked for from the default one, which the '0' flag may replace.
    bool fill_given = false;
    // '-' marks negative numbers alone, '+' puts a sign on the others too, and ' ' puts a blank in
    // its place.
    char sign = '-';
    bool z = false;
    bool alternate = false;
    bool zero = false;
    std::size_t width = 0;
    char grouping = 0;
    // Unset is not the same as 0: text is then not cut, and a float gets its default number of
    // digits.
    std::optional<int> precision;
    char type = 0;
};

std::string group_digits(std::string_view digits, char sep, std::size_t every, std::size_t min_width) {
    std::string d(digits);
    // Groups the digits, and while the result is shorter than min_width puts one more zero in
    // front and groups again, so that separators run on through the zeros. "1234" in threes with
    // width 7 goes "1,234", "01,234", "001,234". With width 8 it ends as "0,001,234", 9 long,
    // because 8 characters would begin with a separator.
    while (true) {
        std::string out;
        const std::size_t n = d.size();
        for (std::size_t i = 0; i < n; ++i) {
            // n - i digits are still to come, so groups are counted from the right; the test of i
            // keeps a separator from standing in front.
            if (i && (n - i) % every == 0)
                out += sep;
            out += d[i];
        }
        if (out.size() >= min_width)
            return out;
        d.insert(d.begin(), '0');
    }
}

// Lays out sign + prefix + body with the width, fill and alignment of the format spec.
std::string pad(const Spec& spec, std::string_view sign, std::string_view body, char default_align) {
    const char align = spec.align ? spec.align : default_align;
    // The sign can carry a prefix such as "0x" and counts toward the width. A text that is already
    // as wide as the field is returned whole; the width cuts nothing.
    const std::size_t len = char_count(sign) + char_count(body);
    if (len >= spec.width)
        return std::string(sign) + std::string(body);
    const std::size_t fill_n = spec.width - len;
    auto fill = [&](std::size_t n) {
        std::string f;
        for (std::size_t i = 0; i < n; ++i)
            f += spec.fill;
        return f;
    };
    switch (align) {
        case '<':
            return std::string(sign) + std::string(body) + fill(fill_n);
        case '^':
            // An odd fill character goes to the right: "ab" in width 5 gets one before and two
            // after.
            return fill(fill_n / 2) + std::string(sign) + std::string(body) + fill(fill_n - fill_n / 2);
        case '=':
            // The fill goes between sign and digits, as zero padding needs: -42 in width 5 is
            // "-0042" and not "00-42".
            return std::string(sign) + fill(fill_n) + std::string(body);
        default:
            return fill(fill_n) + std::string(sign) + std::string(body);
    }
}

std::string sign_text(const Spec& spec, bool negative) {
    // A negative number has its minus whatever sign option was chosen.
    if (negative)
        return "-";
    if (spec.sign == '+')
        return "+";
    if (spec.sign == ' ')
        return " ";
    return "";
}

[[noreturn]] void unknown_code(char type, const char* what) {
    throw FormatError(fmt::format("Unknown format code '{}' for object of type '{}'", type, what));
}

// format(value, spec) for str.format.
std::string format_with_spec(const FormatArg& arg, Spec spec) {
    // None formats through str() only with an empty spec; treat it as text here.
    const bool textual = is_str(arg) || arg.value().index() == 0;
    // A spec without a type gets 's' for text and 'd' for integers. A float keeps the zero
    // character, which leads to float_general further down.
    const char type = spec.type ? spec.type : textual ? 's' : is_int(arg) ? 'd' : '\0';
    // Separators go with the decimal types and with a float without type; '_' also goes with
    // binary, octal and hex. The test for the zero character is needed on its own, as find does
    // not count it as part of the list.
    if (spec.grouping && std::string_view("defgEGF%").find(type) == std::string_view::npos && type != '\0') {
        const bool four = spec.grouping == '_' && std::string_view("boxX").find(type) != std::string_view::npos;
        if (!four) {
            const auto uc = static_cast<unsigned char>(type);
            throw FormatError(
                fmt::format("Cannot specify '{}' with {}.", spec.grouping,
                            uc >= 0x20 && uc < 0x7F ? fmt::format("'{}'", type) : fmt::format("'\\x{:x}'", uc)));
        }
    }
    // The '0' flag is a short form for fill "0" with '=' alignment, and what the spec gives itself
    // comes first: 42 with "05" is "00042", with "<05" it is "42000". Text keeps its left
    // alignment, so "ab" with "05" is "ab000".
    if (spec.zero && !spec.fill_given) {
        spec.fill = "0";
        if (!textual && !spec.align)
            spec.align = '=';
    }
    if (textual) {
        if (type != 's')
            unknown_code(type, type_name(arg));
        if (spec.sign == ' ')
            throw FormatError("Space not allowed in string format specifier");
        if (spec.sign != '-')
            throw FormatError("Sign not allowed in string format specifier");
        if (spec.alternate)
            throw FormatError("Alternate form (#) not allowed in string format specifier");
        if (spec.align == '=')
            throw FormatError("'=' alignment not allowed in string format specifier");
        std::string s = arg.str();
        // For text the precision is the greatest number of characters to keep, and it is applied
        // before padding.
        if (spec.precision)
            s = truncate_chars(s, static_cast<std::size_t>(*spec.precision));
        return pad(spec, "", s, '<');
    }
    // The other float types, such as 'f' and 'e', let an integer through to the float part below.
    // A bool prints as a number here, so true in width 3 is "  1".
    if (is_int(arg) && std::string_view("bcdoxXn").find(type) != std::string_view::npos) {
        if (spec.precision)
            throw FormatError("Precision not allowed in integer format specifier");
        const IntValue iv = int_value(arg);
        if (type == 'c') {
            if (spec.sign != '-')
                throw FormatError("Sign not allowed with integer format specifier 'c'");
            if (spec.alternate)
                throw FormatError("Alternate form (#) not allowed with integer format specifier 'c'");
            return pad(spec, "", char_of(iv), '<');
        }
        const int base = type == 'b' ? 2 : type == 'o' ? 8 : (type == 'x' || type == 'X') ? 16 : 10;
        std::string prefix;
        if (spec.alternate && base != 10)
            prefix = type == 'b' ? "0b" : type == 'o' ? "0o" : type == 'X' ? "0X" : "0x";
        std::string digits = digits_of(iv.magnitude, base, type == 'X');
        // The prefix is joined to the sign, so that '=' padding falls behind it: 255 with "#06x"
        // gives "0x00ff" and not "000xff".
        const std::string sign = sign_text(spec, iv.negative) + prefix;
        if (spec.grouping) {
            // Decimal digits are grouped in threes, and those of the other bases in fours.
            const std::size_t every = base == 10 ? 3 : 4;
            // With zero padding the zeros have to go in while grouping, or pad would add them
            // without separators. The sign and prefix take their part of the width first. In the
            // other cases 0 lets group_digits stop at its first pass.
            const std::size_t min =
                spec.align == '=' && spec.fill == "0" && spec.width > sign.size() ? spec.width - sign.size() : 0;
            digits = group_digits(digits, spec.grouping, every, min);
        }
        return pad(spec, sign, digits, '>');
    }
    // What is left is a float, or an integer with a float type. A float with an integer type such
    // as 'd' or 'x' is refused here.
    if (type && std::string_view("eEfFgGn%").find(type) == std::string_view::npos)
        unknown_code(type, type_name(arg));
    double d = float_value(arg);
    // Scaled before the digits are made, so the precision counts decimals of the percentage: 0.5
    // with ".1%" gives "50.0%".
    if (type == '%')
        d *= 100;
    std::string body;
    if (!type) {
        body = float_general(d, spec.precision, spec.alternate);
    } else if (type == 'n') {
        body = float_body(d, 'g', spec.precision.value_or(6), spec.alternate);
    } else {
        body = float_body(d, type, spec.precision.value_or(6), spec.alternate);
    }
    // signbit also sees the minus of -0.0, which a comparison with 0 would miss. A NaN is printed
    // without a sign.
    bool negative = std::signbit(d) && !std::isnan(d);
    // The 'z' option looks at the rounded digits, not at the number: -0.001 with "z.2f" has the
    // body "0.00" and loses its minus.
    if (negative && spec.z && body.find_first_not_of("0.") == std::string::npos)
        negative = false;
    const std::string sign = sign_text(spec, negative);
    // "inf" and "nan" have no digits to group.
    if (spec.grouping && std::isfinite(d)) {
        // The leading run of digits is the integer part; a point or an exponent ends it.
        // 1234567.891 with ",.2f" has the body "1234567.89", so seven digits are grouped and ".89"
        // is put back: "1,234,567.89".
        std::size_t int_end = body.find_first_not_of("0123456789");
        if (int_end == std::string::npos)
            int_end = body.size();
        const std::size_t rest = body.size() - int_end;
        const std::size_t min = spec.align == '=' && spec.fill == "0" && spec.width > sign.size() + rest
                                    ? spec.width - sign.size() - rest
                                    : 0;
        body = group_digits(body.substr(0, int_end), spec.grouping, 3, min) + body.substr(int_end);
    }
    // Added before padding, so that it counts toward the field width.
    if (type == '%')
        body += '%';
    return pad(spec, sign, body, '>');
}

Spec parse_spec(std::string_view s) {
    Spec spec;
    // i moves through the parts in their fixed order, and a part that is absent leaves it where it
    // is. What is out of order is therefore taken as the type or left over, which ends in an
    // error.
    std::size_t i = 0;
    auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
    if (!s.empty()) {
        const auto cp = next_code_point(s, 0);
        // The second character is looked at first, because an alignment sign can itself be the
        // fill: "<<5" fills with '<' and aligns left. The fill is taken as a whole code point, so
        // the sign is looked for behind all its bytes.
        if (cp.length < s.size() && is_align(s[cp.length])) {
            spec.fill = std::string(s.substr(0, cp.length));
            spec.align = s[cp.length];
            spec.fill_given = true;
            i = cp.length + 1;
        } else if (is_align(s[0])) {
            spec.align = s[0];
            i = 1;
        }
    }
    if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' '))
        spec.sign = s[i++];
    if (i < s.size() && s[i] == 'z')
        spec.z = true, ++i;
    if (i < s.size() && s[i] == '#')
        spec.alternate = true, ++i;
    // A zero in front of the width is the flag and not a digit: "010" is the flag and width 10.
    if (i < s.size() && s[i] == '0')
        spec.zero = true, ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        spec.width = spec.width * 10 + static_cast<std::size_t>(s[i++] - '0');
    if (i < s.size() && (s[i] == ',' || s[i] == '_'))
        spec.grouping = s[i++];
    if (i < s.size() && s[i] == '.') {
        ++i;
        // A point must have digits behind it here, while the %-format takes a bare point as
        // precision 0.
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            throw FormatError("Format specifier missing precision");
        int p = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            p = p * 10 + (s[i++] - '0');
        spec.precision = p;
    }
    // The type is a single byte, and a second one behind it is an error.
    if (i < s.size())
        spec.type = s[i++];
    if (i < s.size())
        throw FormatError("Invalid format specifier");
    return spec;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// %-formatting

namespace {

struct PercentSource {
    // One of the two pointers is set by percent_format. Without `args`, take() throws, so with a
    // mapping each conversion that needs a value has to name its key.
    const FormatArgs* args = nullptr;
    const FormatMap* mapping = nullptr;
    // Counts the arguments taken, including those for '*', and is compared with their number at
    // the end.
    std::size_t next = 0;

    const FormatArg& take() {
        if (!args || next >= args->size())
            throw FormatError("not enough arguments for format string");
        return (*args)[next++];
    }
};

std::string percent_one(const FormatArg& arg, char conv, Spec spec, bool left, std::size_t index) {
    // For the error messages alone.
    const char* n = type_name(arg);
    // The %-format has '-' as its one alignment flag. It cancels '0', since zeros behind a number
    // would change its value.
    spec.align = left ? '<' : 0;
    if (left)
        spec.zero = false;
    switch (conv) {
        case 's':
        case 'r':
        case 'a': {
            std::string s = conv == 's' ? arg.str() : conv == 'r' ? arg.repr() : ascii_repr(arg);
            if (spec.precision)
                s = truncate_chars(s, static_cast<std::size_t>(*spec.precision));
            // Aligned to the right unless '-' is given, other than text in str.format: "%5s" of
            // "ab" is "   ab". The '0' flag has no effect on text.
            return pad(spec, "", s, '>');
        }
        case 'c': {
            std::string s;
            if (is_int(arg)) {
                s = char_of(int_value(arg));
            } else if (is_str(arg) && char_count(std::get<std::string>(arg.value())) == 1) {
                s = std::get<std::string>(arg.value());
            } else {
                throw FormatError("%c requires int or char");
            }
            return pad(spec, "", s, '>');
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            IntValue iv{};
            if (is_int(arg)) {
                // A bool passes here as well and prints as 1 or 0.
                iv = int_value(arg);
            } else if (is_float(arg) && (conv == 'd' || conv == 'i' || conv == 'u')) {
                // The decimal conversions cut a float's fraction off, so "%d" of 3.7 is "3"; hex
                // and octal refuse a float below.
                iv = truncate_float(std::get<double>(arg.value()));
            } else if (conv == 'd' || conv == 'i' || conv == 'u') {
                throw FormatError(fmt::format("%{} format: a real number is required, not {}", conv, n));
            } else {
                throw FormatError(fmt::format("%{} format: an integer is required, not {}", conv, n));
            }
            const int base = conv == 'x' || conv == 'X' ? 16 : conv == 'o' ? 8 : 10;
            std::string digits = digits_of(iv.magnitude, base, conv == 'X');
            // For integers the precision is the least number of digits: "%.5d" of 42 is "00042",
            // and of -42 it is "-00042", as the sign is not counted.
            if (spec.precision && digits.size() < static_cast<std::size_t>(*spec.precision)) {
                digits.insert(0, static_cast<std::size_t>(*spec.precision) - digits.size(), '0');
            }
            std::string sign = sign_text(spec, iv.negative);
            // Joined to the sign, so that zeros from the '0' flag go behind the prefix.
            if (spec.alternate && base != 10)
                sign += conv == 'X' ? "0X" : conv == 'x' ? "0x" : "0o";
            // Set only now, so that text and '%c' above keep their blanks: "%05d" of -42 is
            // "-0042".
            if (spec.zero)
                spec.fill = "0", spec.align = '=';
            return pad(spec, sign, digits, '>');
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
            if (!is_int(arg) && !is_float(arg))
                throw FormatError(fmt::format("must be real number, not {}", n));
            const double d = float_value(arg);
            const std::string body = float_body(d, conv, spec.precision.value_or(6), spec.alternate);
            // -0.0 keeps its minus, and "%f" of it gives "-0.000000".
            const std::string sign = sign_text(spec, std::signbit(d) && !std::isnan(d));
            if (spec.zero)
                spec.fill = "0", spec.align = '=';
            return pad(spec, sign, body, '>');
        }
        default:
            break;
    }
    // The character is shown as it is when it is printable ASCII and as \x with two digits
    // otherwise, followed by its code. The index is its byte offset in the format string.
    const auto uc = static_cast<unsigned char>(conv);
    throw FormatError(fmt::format("unsupported format character '{}' (0x{:x}) at index {}",
                                  uc >= 0x20 && uc < 0x7F ? std::string(1, conv) : fmt::format("\\x{:02x}", uc), uc,
                                  index));
}

std::string percent_impl(std::string_view f, PercentSource& src) {
    std::string out;
    std::size_t i = 0;
    while (i < f.size()) {
        // Text up to the next '%' is copied as a block.
        const std::size_t pct = f.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(f.substr(i));
            break;
        }
        out.append(f.substr(i, pct - i));
        i = pct + 1;
        if (i >= f.size())
            throw FormatError("incomplete format");
        if (f[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Points into the mapping, which is not changed during the run; null means that the next
        // positional argument is to be used.
        const FormatArg* keyed = nullptr;
        if (f[i] == '(') {
            if (!src.mapping)
                throw FormatError("format requires a mapping");
            // Parentheses inside the key are counted, so "%(a(b))s" asks for the key "a(b)".
            int depth = 1;
            const std::size_t kstart = ++i;
            while (i < f.size() && depth > 0) {
                if (f[i] == '(')
                    ++depth;
                if (f[i] == ')')
                    --depth;
                ++i;
            }
            if (depth > 0)
                throw FormatError("incomplete format key");
            // The loop has gone one past the closing parenthesis, so the key ends at i - 1.
            const std::string_view key = f.substr(kstart, i - 1 - kstart);
            const auto it = src.mapping->find(key);
            // The message is the quoted key by itself, like the text of Python's KeyError.
            if (it == src.mapping->end())
                throw FormatError(repr(key));
            keyed = &it->second;
        }
        Spec spec;
        bool left = false;
        // Flags come in any order and may repeat; the first other character ends them. A '0' is a
        // flag here and cannot begin the width.
        for (; i < f.size(); ++i) {
            const char c = f[i];
            if (c == '-')
                left = true;
            else if (c == '+')
                spec.sign = '+';
            else if (c == ' ') {
                // '+' beats the blank, whichever comes first.
                if (spec.sign != '+')
                    spec.sign = ' ';
            } else if (c == '#')
                spec.alternate = true;
            else if (c == '0')
                spec.zero = true;
            else
                break;
        }
        // A '*' takes its number from the arguments before the value is taken. "%*d" with 5 and 42
        // gives "   42"; a '*' for the precision comes between the two.
        if (i < f.size() && f[i] == '*') {
            const FormatArg& w = src.take();
            if (!is_int(w))
                throw FormatError("* wants int");
            // A negative width means left alignment with its magnitude: -5 acts like "-5" written
            // in the format.
            const IntValue iv = int_value(w);
            if (iv.negative)
                left = true;
            spec.width = static_cast<std::size_t>(iv.magnitude);
            ++i;
        } else {
            while (i < f.size() && f[i] >= '0' && f[i] <= '9')
                spec.width = spec.width * 10 + static_cast<std::size_t>(f[i++] - '0');
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            // A point with no digits behind it means precision 0, so "%.f" of 2.5 gives "2".
            int p = 0;
            if (i < f.size() && f[i] == '*') {
                const FormatArg& pa = src.take();
                if (!is_int(pa))
                    throw FormatError("* wants int");
                const IntValue iv = int_value(pa);
                // A negative precision from an argument counts as 0.
                p = iv.negative ? 0 : static_cast<int>(iv.magnitude);
                ++i;
            } else {
                while (i < f.size() && f[i] >= '0' && f[i] <= '9')
                    p = p * 10 + (f[i++] - '0');
            }
            spec.precision = p;
        }
        // The C length letters are accepted and have no effect.
        while (i < f.size() && (f[i] == 'h' || f[i] == 'l' || f[i] == 'L'))
            ++i;
        if (i >= f.size())
            throw FormatError("incomplete format");
        const char conv = f[i];
        // A '%' behind flags or a width, as in "%5%", is written without padding and takes no
        // value.
        if (conv == '%') {
            out += '%';
            ++i;
            continue;
        }
        // The value is taken last, after the arguments for width and precision.
        const FormatArg& arg = keyed ? *keyed : src.take();
        out += percent_one(arg, conv, spec, left, i);
        ++i;
    }
    // Positional arguments have to be used up, or the call fails. With a mapping `args` is null,
    // so keys that the format does not use are fine.
    if (src.args && src.next < src.args->size())
        throw FormatError("not all arguments converted during string formatting");
    return out;
}

}  // namespace

// Positional form: a "%(key)s" in the format is refused, because no mapping is set.
std::string percent_format(std::string_view fmt, const FormatArgs& args) {
    PercentSource src;
    src.args = &args;
    return percent_impl(fmt, src);
}

// Keyed form: the same mapping entry can be used more than once, and '*' is refused because there
// are no positional arguments to take from.
std::string percent_format(std::string_view fmt, const FormatMap& mapping) {
    PercentSource src;
    src.mapping = &mapping;
    return percent_impl(fmt, src);
}

// ---------------------------------------------------------------------------------------------
// str.format

namespace {

// Shared by the format string and the fields nested in its specs, so numbering runs on through
// both. `manual` records that a numbered field was seen, and an auto_index above 0 that an
// automatic one was; lookup_field uses the two to refuse a mix.
struct BraceState {
    const FormatArgs& args;
    const FormatMap& kwargs;
    int auto_index = 0;  // next automatic index; -1 once manual numbering is used
    bool manual = false;
};

std::string brace_impl(std::string_view f, BraceState& st, int depth);

const FormatArg& lookup_field(std::string_view name, BraceState& st) {
    // A name such as "a.b" or "a[0]" is refused whole and not tried as a key.
    const std::size_t dot = name.find_first_of(".[");
    const std::string_view first = name.substr(0, dot);
    if (dot != std::string_view::npos)
        throw FormatError("attribute and index lookups are not supported in format fields");
    // An empty name takes the next argument in order: "{} {}" reads arguments 0 and 1.
    if (first.empty()) {
        if (st.manual)
            throw FormatError("cannot switch from manual to automatic field numbering");
        const int idx = st.auto_index++;
        if (static_cast<std::size_t>(idx) >= st.args.size()) {
            throw FormatError(fmt::format("Replacement index {} out of range for positional args tuple", idx));
        }
        return st.args[static_cast<std::size_t>(idx)];
    }
    // A name of digits is a position and is not looked up as a key. Numbered fields may repeat and
    // come in any order: "{1}{0}{1}".
    if (std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (st.auto_index > 0)
            throw FormatError("cannot switch from automatic to manual field numbering");
        st.manual = true;
        std::size_t idx = 0;
        std::from_chars(first.data(), first.data() + first.size(), idx);
        if (idx >= st.args.size()) {
            throw FormatError(fmt::format("Replacement index {} out of range for positional args tuple", idx));
        }
        return st.args[idx];
    }
    // Any other name is a key. When it is missing the message is the quoted name, as in the
    // %-format.
    const auto it = st.kwargs.find(first);
    if (it == st.kwargs.end())
        throw FormatError(repr(first));
    return it->second;
}

std::string brace_impl(std::string_view f, BraceState& st, int depth) {
    // The format string is depth 0 and a field inside a spec is one deeper, so fields can be
    // nested two levels below it.
    if (depth > 2)
        throw FormatError("Max string recursion exceeded");
    std::string out;
    std::size_t i = 0;
    while (i < f.size()) {
        const char c = f[i];
        // Outside a field a '}' must be doubled. This includes the brace left over when a field
        // was closed earlier than meant.
        if (c == '}') {
            if (i + 1 < f.size() && f[i + 1] == '}') {
                out += '}';
                i += 2;
                continue;
            }
            throw FormatError("Single '}' encountered in format string");
        }
        if (c != '{') {
            // Copied byte by byte, which keeps multi-byte characters whole, as their bytes are
            // 0x80 or above and cannot be taken for a brace.
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '{') {
            out += '{';
            i += 2;
            continue;
        }
        // A replacement field: find its matching brace.
        std::size_t j = i + 1;
        // Braces are counted, so the field "{:{}}" ends at its second closing brace and the inner
        // field stays in the spec.
        int level = 1;
        while (j < f.size()) {
            if (f[j] == '{')
                ++level;
            if (f[j] == '}' && --level == 0)
                break;
            ++j;
        }
        if (j >= f.size()) {
            // A '{' as the last character has its own message, apart from a field that is begun
            // and not closed.
            if (i + 1 >= f.size())
                throw FormatError("Single '{' encountered in format string");
            throw FormatError("expected '}' before end of string");
        }
        const std::string_view field = f.substr(i + 1, j - i - 1);
        i = j + 1;
        // field_name [!conversion] [:spec]; the name ends at the first '!' or ':' outside brackets.
        std::size_t k = 0;
        // Brackets are passed over as a unit, so a ':' or '!' inside them does not end the name.
        while (k < field.size() && field[k] != '!' && field[k] != ':') {
            if (field[k] == '[') {
                while (k < field.size() && field[k] != ']')
                    ++k;
            }
            if (k < field.size())
                ++k;
        }
        const std::string_view name = field.substr(0, k);
        char conversion = 0;
        std::string_view spec_text;
        if (k < field.size() && field[k] == '!') {
            if (k + 1 >= field.size())
                throw FormatError("end of string while looking for conversion specifier");
            // The conversion is one character, and only a ':' or the end of the field may follow
            // it.
            conversion = field[k + 1];
            k += 2;
            if (k < field.size() && field[k] != ':')
                throw FormatError("expected ':' after conversion specifier");
        }
        if (k < field.size() && field[k] == ':')
            spec_text = field.substr(k + 1);
        // The value is looked up before the spec is worked out, which sets the order of automatic
        // numbers: in "{:{}}" with 42 and 5 the value is argument 0 and the width argument 1,
        // giving "   42".
        const FormatArg& arg = lookup_field(name, st);
        // A spec without '{' is taken as it stands and does not go one level deeper.
        const std::string spec_str = spec_text.find('{') != std::string_view::npos
                                         ? brace_impl(spec_text, st, depth + 1)
                                         : std::string(spec_text);
        // A copy, since a conversion replaces the value by a string. The spec then applies to
        // text: 42 with "{!s:5}" is aligned left as "42   ", with "{:5}" right as "   42".
        FormatArg value = arg;
        switch (conversion) {
            case 0:
                break;
            case 's':
                value = FormatArg(arg.str());
                break;
            case 'r':
                value = FormatArg(arg.repr());
                break;
            case 'a':
                value = FormatArg(ascii_repr(arg));
                break;
            default:
                throw FormatError(fmt::format("Unknown conversion specifier {}", conversion));
        }
        // Without a spec the value prints as str() does, so true gives "True"; with a spec such as
        // "5" it is formatted as the integer 1.
        if (spec_str.empty()) {
            out += value.str();
        } else {
            out += format_with_spec(value, parse_spec(spec_str));
        }
    }
    return out;
}

}  // namespace

std::string brace_format(std::string_view fmt, const FormatArgs& args, const FormatMap& kwargs) {
    // Automatic numbering starts at 0 with each call. Arguments that no field uses are not an
    // error here, unlike in percent_format.
    BraceState st{args, kwargs};
    return brace_impl(fmt, st, 0);
}

// ---------------------------------------------------------------------------------------------
// Rounding

double round_half_even(double x, int ndigits) {
    // NaN and infinity have no digits to round, and a zero is handed back with its sign.
    if (!std::isfinite(x) || x == 0.0)
        return x;
    if (ndigits > 323)
        return x;
    // The largest double is below 1.8e308, less than half of 10^309, so it rounds to zero. The
    // product keeps the sign: -5.0 gives -0.0.
    if (ndigits < -308)
        return 0.0 * x;
    // The exact decimal expansion of x (every double has a finite one), rounded on the string.
    // 309 integer digits at most, 1074 decimals at most.
    std::string exact(1500, '\0');
    // 1100 decimals are more than a double can have, so printf rounds nothing, and sign, digits
    // and point fit the buffer. Rounding on this text sees the true value: 2.675 is stored a
    // little below that and rounds to 2.67 at two digits.
    const int n = std::snprintf(exact.data(), exact.size(), "%.1100f", std::fabs(x));
    exact.resize(static_cast<std::size_t>(n));
    const std::size_t point = exact.find('.');
    const std::string digits = exact.substr(0, point) + exact.substr(point + 1);
    // Keep digits[0, keep): the integer part plus ndigits decimals.
    const long keep = static_cast<long>(point) + ndigits;
    std::string kept;
    bool up = false;
    // With a negative keep the rounding place lies beyond the first digit by at least one more
    // place, so the result is zero: 5 at -2 digits has one integer digit and keep -1.
    if (keep >= 0) {
        kept = digits.substr(0, static_cast<std::size_t>(keep));
        const std::string rest = digits.substr(static_cast<std::size_t>(keep));
        if (!rest.empty() && rest[0] >= '5') {
            // A tie is a 5 followed by zeros alone. It goes to the even neighbour: 2.5 keeps "2"
            // and stays, 3.5 keeps "3" and goes up to 4. With no digit kept the last one counts as
            // 0: 50 at -2 digits gives 0, while 60 is no tie and gives 100.
            const bool tie = rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos;
            const int last = kept.empty() ? 0 : kept.back() - '0';
            up = !tie || last % 2 == 1;
        }
    }
    if (kept.empty())
        kept = "0";
    if (up) {
        // Adds one to the decimal text. Nines turn to zeros from the right, and if no other digit
        // is met a 1 goes in front: "99" becomes "00" and then "100".
        std::size_t p = kept.size();
        while (p > 0 && kept[p - 1] == '9')
            kept[--p] = '0';
        if (p == 0) {
            kept.insert(kept.begin(), '1');
        } else {
            ++kept[p - 1];
        }
    }
    // The kept digits are a whole number, and the exponent puts the point back: 1234.5 at -2
    // digits keeps "12" and is read as "12e2", 1200. strtod then gives the double for that
    // decimal, without an error from dividing by a power of ten.
    const std::string text = fmt::format("{}{}e{}", x < 0 ? "-" : "", kept, -ndigits);
    return std::strtod(text.c_str(), nullptr);
}

std::string mask_url_credentials(std::string_view input) {
    // The matches of ([A-Za-z][A-Za-z0-9+.\-]*://)[^/?#\s]*@ replaced by "\1***@", scanned by
    // hand (see REGEX_INPUT_LIMIT): the user part runs up to the last "@" before the path, since a
    // password may hold an unescaped "@".
    auto scheme_char = [](char c) {
        // The cast matters: isalnum with a negative char is undefined, and bytes above 0x7F are
        // negative where char is signed.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
    };
    auto ends_authority = [](char c) {
        return c == '/' || c == '?' || c == '#' || std::isspace(static_cast<unsigned char>(c));
    };
    std::string out;
    // The input before this offset is already in `out`, so the search for a scheme's start must
    // not go back past it.
    std::size_t copied = 0;
    for (std::size_t sep = input.find("://"); sep != std::string_view::npos; sep = input.find("://", sep + 1)) {
        std::size_t start = sep;
        while (start > copied && scheme_char(input[start - 1]))
            --start;
        while (start < sep && !std::isalpha(static_cast<unsigned char>(input[start])))
            ++start;
        if (start == sep)
            continue;
        const std::size_t host = sep + 3;
        std::size_t end = host;
        while (end < input.size() && !ends_authority(input[end]))
            ++end;
        const std::size_t at = input.substr(host, end - host).rfind('@');
        if (at == std::string_view::npos)
            continue;
        // The scheme and "://" go out unchanged, along with the text before them.
        out.append(input.substr(copied, host - copied));
        out += "***@";
        copied = host + at + 1;
        // The loop adds 1 before it searches again, so the next search starts right at `copied`.
        sep = copied - 1;
    }
    out.append(input.substr(copied));
    return out;
}

std::optional<std::pair<std::size_t, std::size_t>> find_between(std::string_view s, std::string_view open,
                                                                std::string_view close, std::size_t from) {
    // Offsets are returned, the end exclusive: the text between the marks, which can be empty, as
    // in (1, 1) for "<>".
    for (std::size_t at = s.find(open, from); at != std::string_view::npos; at = s.find(open, at + 1)) {
        const std::size_t begin = at + open.size();
        const std::size_t end = s.find(close, begin);
        // With no `close` after this `open` there is none after a later one, so the search can
        // end.
        if (end == std::string_view::npos)
            return std::nullopt;
        // Both marks must be on one line. In "<a\n<b>" the first '<' finds the '>' at 5, but the
        // line ends at 2, so the search goes on at 3 and returns (4, 5).
        const std::size_t line_end = s.find('\n', begin);
        if (line_end == std::string_view::npos || line_end >= end)
            return std::make_pair(begin, end);
        // A later `open` on the line of this one finds the same `close` past the same line end.
        at = line_end;
    }
    return std::nullopt;
}

std::string cut_for_log(std::string_view value, std::size_t limit) {
    if (value.size() <= limit)
        return std::string(value);
    std::size_t end = limit;
    // value[end] is the first byte left out, and it exists because the value is longer than the
    // limit. While it is a continuation byte the cut would split a character, so it moves back:
    // "aéb" with limit 2 is cut to "a" and gives "a... (4 bytes)".
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80)
        --end;
    // The note comes on top of the limit and gives the full size in bytes, not characters.
    return fmt::format("{}... ({} bytes)", value.substr(0, end), value.size());
}

}  // namespace vx::base::text
