#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/python.hpp"

namespace text = vx::base::text;

namespace {

using vx::test::python_answers;

// A record is an operation name and its arguments, separated by \x01. Arguments are UTF-8 (bytes
// that are not UTF-8 reach Python through surrogateescape). Format arguments are typed:
// "s:text", "i:-12", "f:2.5", "b:1", "n:"; a keyword argument is "=name=<typed>".
const char* kScript = R"(
import sys
def typed(t):
    kind, v = t.split(':', 1)
    return {'s': lambda: v, 'i': lambda: int(v), 'f': lambda: float(v), 'b': lambda: v == '1', 'n': lambda: None}[kind]()
def args_of(tokens):
    pos, kw = [], {}
    for t in tokens:
        if t.startswith('='):
            name, val = t[1:].split('=', 1)
            kw[name] = typed(val)
        else:
            pos.append(typed(t))
    return pos, kw
def run(op, a):
    if op == 'repr': return repr(a[0])
    if op == 'split': return repr(a[0].split())
    if op == 'split_ws': return repr(a[0].split(None, int(a[1])))
    if op == 'rsplit_ws': return repr(a[0].rsplit(None, int(a[1])))
    if op == 'split_sep': return repr(a[0].split(a[1], int(a[2])))
    if op == 'rsplit_sep': return repr(a[0].rsplit(a[1], int(a[2])))
    if op == 'partition': return repr(a[0].partition(a[1]))
    if op == 'rpartition': return repr(a[0].rpartition(a[1]))
    if op in ('strip', 'lstrip', 'rstrip'): return repr(getattr(a[0], op)(*a[1:]))
    if op == 'splitlines': return repr(a[0].splitlines(a[1] == '1'))
    if op == 'replace': return repr(a[0].replace(a[1], a[2], int(a[3])))
    if op == 'count': return str(a[0].count(a[1]))
    if op == 'round': return repr(round(float(a[0]), int(a[1])))
    if op == 'pct':
        pos, kw = args_of(a[1:])
        return a[0] % (kw if kw else tuple(pos))
    if op == 'brace':
        pos, kw = args_of(a[1:])
        return a[0].format(*pos, **kw)
    raise SystemExit('unknown op ' + op)
for line in sys.stdin:
    parts = bytes.fromhex(line.strip()).decode('utf-8', 'surrogateescape').split('\x01')
    try:
        r = run(parts[0], parts[1:])
    except (ValueError, TypeError, KeyError, IndexError, OverflowError) as e:
        r = 'ERR:' + str(e)
    print(r.encode('utf-8', 'surrogateescape').hex())
)";

text::FormatArg typed(const std::string& t) {
    const std::string v = t.substr(2);
    switch (t[0]) {
        case 's':
            return text::FormatArg(v);
        case 'i':
            return text::FormatArg(static_cast<std::int64_t>(std::stoll(v)));
        case 'f':
            return text::FormatArg(std::strtod(v.c_str(), nullptr));
        case 'b':
            return text::FormatArg(v == "1");
        default:
            return text::FormatArg();
    }
}

std::string tuple_repr(const std::tuple<std::string, std::string, std::string>& t) {
    return "(" + text::repr(std::get<0>(t)) + ", " + text::repr(std::get<1>(t)) + ", " + text::repr(std::get<2>(t)) +
           ")";
}

std::string ours(const std::vector<std::string>& p) {
    const std::string& op = p[0];
    auto n = [&](std::size_t i) { return std::stoi(p[i]); };
    try {
        if (op == "repr")
            return text::repr(p[1]);
        if (op == "split")
            return text::repr(text::split(p[1]));
        if (op == "split_ws")
            return text::repr(text::split_whitespace(p[1], n(2)));
        if (op == "rsplit_ws")
            return text::repr(text::rsplit_whitespace(p[1], n(2)));
        if (op == "split_sep")
            return text::repr(text::split(p[1], p[2], n(3)));
        if (op == "rsplit_sep")
            return text::repr(text::rsplit(p[1], p[2], n(3)));
        if (op == "partition")
            return tuple_repr(text::partition(p[1], p[2]));
        if (op == "rpartition")
            return tuple_repr(text::rpartition(p[1], p[2]));
        if (op == "strip")
            return text::repr(p.size() > 2 ? text::strip(p[1], p[2]) : text::strip(p[1]));
        if (op == "lstrip")
            return text::repr(p.size() > 2 ? text::lstrip(p[1], p[2]) : text::lstrip(p[1]));
        if (op == "rstrip")
            return text::repr(p.size() > 2 ? text::rstrip(p[1], p[2]) : text::rstrip(p[1]));
        if (op == "splitlines")
            return text::repr(text::splitlines(p[1], p[2] == "1"));
        if (op == "replace")
            return text::repr(text::replace(p[1], p[2], p[3], n(4)));
        if (op == "count")
            return std::to_string(text::count(p[1], p[2]));
        if (op == "round")
            return text::float_repr(text::round_half_even(std::strtod(p[1].c_str(), nullptr), n(2)));
        text::FormatArgs pos;
        text::FormatMap kw;
        for (std::size_t i = 2; i < p.size(); ++i) {
            if (p[i][0] == '=') {
                const std::size_t eq = p[i].find('=', 1);
                kw.emplace(p[i].substr(1, eq - 1), typed(p[i].substr(eq + 1)));
            } else {
                pos.push_back(typed(p[i]));
            }
        }
        if (op == "pct")
            return kw.empty() ? text::percent_format(p[1], pos) : text::percent_format(p[1], kw);
        if (op == "brace")
            return text::brace_format(p[1], pos, kw);
    } catch (const text::FormatError& e) {
        return std::string("ERR:") + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("ERR:") + e.what();
    }
    return "unknown op " + op;
}

std::string rec(std::initializer_list<std::string> parts) {
    std::string r;
    for (const auto& p : parts) {
        if (!r.empty())
            r += '\x01';
        r += p;
    }
    return r;
}

void expect_like_python(const std::vector<std::string>& records) {
    const auto expected = python_answers(kScript, records);
    ASSERT_EQ(expected.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            const std::size_t sep = records[i].find('\x01', start);
            parts.push_back(records[i].substr(start, sep - start));
            if (sep == std::string::npos)
                break;
            start = sep + 1;
        }
        EXPECT_EQ(ours(parts), expected[i]) << "record: " << text::repr(records[i]);
    }
}

}  // namespace

TEST(TextRepr, MatchesPython) {
    std::vector<std::string> records;
    for (const std::string& s : std::vector<std::string>{"",
                                                         "plain",
                                                         "it's",
                                                         "say \"hi\"",
                                                         "both ' and \"",
                                                         "tab\tnl\ncr\r",
                                                         "back\\slash",
                                                         std::string("nul\0x", 5),
                                                         "\x01\x1f\x7f",
                                                         "caf\xc3\xa9",
                                                         "\xc2\xa0nbsp\xc2\xad",
                                                         "\xe4\xb8\xad\xe6\x96\x87",
                                                         "\xf0\x9f\x98\x80",
                                                         "\xe2\x80\xa8",
                                                         "\xef\xbf\xbe",
                                                         "\xf3\xa0\x80\x81",
                                                         "bad \xff byte",
                                                         "\xc3",
                                                         "\xed\xa0\x80",
                                                         "\xcd\xb8"}) {
        records.push_back(rec({"repr", s}));
    }
    expect_like_python(records);
    EXPECT_EQ(text::repr(std::vector<std::string>{"a", "b'c"}), "['a', \"b'c\"]");
    EXPECT_EQ(text::repr(std::vector<std::string>{}), "[]");
    EXPECT_EQ(text::repr(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}), "{'a': '1', 'b': '2'}");
    EXPECT_EQ(text::repr(std::vector<std::pair<std::string, std::string>>{{"b", "2"}, {"a", "1"}}),
              "{'b': '2', 'a': '1'}");
    EXPECT_EQ(text::repr(text::NestedPairs{{"video", {{"old", "39"}, {"new", "1500"}}}, {"it's", {}}}),
              "{'video': {'old': '39', 'new': '1500'}, \"it's\": {}}");
    EXPECT_EQ(text::repr(text::NestedPairs{}), "{}");
}

TEST(TextSplitStrip, MatchesPython) {
    const std::vector<std::string> samples = {
        "",
        " ",
        "a",
        "  a  b\tc\n",
        "a,b,,c,",
        ",",
        "x  y  z  ",
        "\xc2\xa0"
        "a\xe3\x80\x80"
        "b\xc2\x85",
        "\x1c"
        "a\x1f",
        "one::two::three",
        "\xff \xfe",
    };
    std::vector<std::string> records;
    for (const auto& s : samples) {
        records.push_back(rec({"split", s}));
        for (const char* m : {"-1", "0", "1", "2"}) {
            records.push_back(rec({"split_ws", s, m}));
            records.push_back(rec({"rsplit_ws", s, m}));
            for (const char* sep : {",", "::", " "}) {
                records.push_back(rec({"split_sep", s, sep, m}));
                records.push_back(rec({"rsplit_sep", s, sep, m}));
            }
        }
        for (const char* op : {"strip", "lstrip", "rstrip"}) {
            records.push_back(rec({op, s}));
            records.push_back(rec({op, s, ", a"}));
            records.push_back(rec({op, s, "\xc2\xa0"}));
        }
        records.push_back(rec({"partition", s, ","}));
        records.push_back(rec({"rpartition", s, "::"}));
        records.push_back(rec({"count", s, ","}));
        records.push_back(rec({"count", s, ""}));
    }
    records.push_back(rec({"split_sep", "a", "", "-1"}));
    expect_like_python(records);
}

TEST(TextSplitlines, MatchesPython) {
    std::vector<std::string> records;
    for (const std::string& s : std::vector<std::string>{"", "a", "a\n", "a\nb", "a\r\nb\rc\n\nd", "\n", "\r\n\r\n",
                                                         "a\vb\fc\x1c"
                                                         "d\x1d"
                                                         "e\x1e"
                                                         "f\x1fg",
                                                         "x\xc2\x85y\xe2\x80\xa8z\xe2\x80\xa9", "\r", "a\r\r\nb"}) {
        records.push_back(rec({"splitlines", s, "0"}));
        records.push_back(rec({"splitlines", s, "1"}));
    }
    expect_like_python(records);
}

TEST(TextReplace, MatchesPython) {
    std::vector<std::string> records;
    for (const std::string& s : std::vector<std::string>{"", "aaa", "banana", "caf\xc3\xa9"}) {
        for (const char* count : {"-1", "0", "1", "2"}) {
            records.push_back(rec({"replace", s, "a", "<>", count}));
            records.push_back(rec({"replace", s, "", "-", count}));
            records.push_back(rec({"replace", s, "ana", "", count}));
        }
    }
    expect_like_python(records);
}

TEST(TextSimple, StartsEndsJoinCase) {
    EXPECT_TRUE(text::startswith("kernel-5.10", "kernel"));
    EXPECT_TRUE(text::startswith("kernel-5.10", {"glibc", "kernel"}));
    EXPECT_FALSE(text::startswith("ker", {"kernel"}));
    EXPECT_TRUE(text::endswith("a.rpm", {".deb", ".rpm"}));
    EXPECT_TRUE(text::endswith("a.rpm", ""));
    EXPECT_EQ(text::join(", ", std::vector<std::string>{"a", "b", "c"}), "a, b, c");
    EXPECT_EQ(text::join("-", {"x"}), "x");
    EXPECT_EQ(text::join("-", std::vector<std::string>{}), "");
    EXPECT_EQ(text::lower("MiXed \xc3\x89"), "mixed \xc3\x89");
    EXPECT_EQ(text::upper("MiXed"), "MIXED");
}

TEST(TextPercentFormat, MatchesPython) {
    const std::vector<std::string> records = {
        rec({"pct", "%s and %s", "s:a", "i:1"}),
        rec({"pct", "%-5d|%5s|%05.1f", "i:3", "s:\xc3\xa9", "f:-2.25"}),
        rec({"pct", "%+d %x %X %#o %#x %.3d %c %c", "b:1", "i:255", "i:255", "i:8", "i:-255", "i:-5", "i:65", "s:z"}),
        rec({"pct", "%r %a %.2s %s %s", "s:a'b", "s:caf\xc3\xa9", "s:h\xc3\xa9llo", "n:", "f:1e16"}),
        rec({"pct", "%e %E %f %g %G %.3g %#g", "f:12345.678", "f:0.5", "f:2.675", "f:1e16", "f:1e-5", "f:2.0",
             "f:2.0"}),
        rec({"pct", "%f %F %05f %5.1f", "f:nan", "f:inf", "f:-inf", "f:-0.0"}),
        rec({"pct", "%d %i %u", "f:3.9", "f:-3.9", "i:7"}),
        rec({"pct", "%*d|%-*s|%.*f", "i:4", "i:7", "i:3", "s:ab", "i:2", "f:3.14159"}),
        rec({"pct", "100%% %s", "s:done"}),
        rec({"pct", "% d % d", "i:5", "i:-5"}),
        rec({"pct", "%(name)s is %(age)d, %(name)r", "=name=s:Ann", "=age=f:41.7"}),
        rec({"pct", "%(missing)s", "=name=s:x"}),
        rec({"pct", "%d", "s:x"}),
        rec({"pct", "%d", "n:"}),
        rec({"pct", "%x", "f:1.5"}),
        rec({"pct", "%f", "s:x"}),
        rec({"pct", "%s %s", "i:1"}),
        rec({"pct", "%s", "i:1", "i:2"}),
        rec({"pct", "%q", "i:1"}),
        rec({"pct", "abc %", "i:1"}),
        rec({"pct", "%(a)s", "i:1"}),
        rec({"pct", "%c", "s:ab"}),
        rec({"pct", "%d", "f:inf"}),
        rec({"pct", "%d", "f:nan"}),
        rec({"pct", "no fields"}),
    };
    expect_like_python(records);
}

TEST(TextBraceFormat, MatchesPython) {
    std::vector<std::string> records = {
        rec({"brace", "{} and {}", "s:a", "i:1"}),
        rec({"brace", "{1}{0}{1}", "s:a", "s:b"}),
        rec({"brace", "{name}: {0!r} {name!s:>6}|", "s:x", "=name=s:val"}),
        rec({"brace", "{{literal}} {{}} a}}b{{", "i:1"}),
        rec({"brace", "{:{}}|{:>{w}}", "s:a", "i:4", "s:b", "=w=i:3"}),
        rec({"brace", "{", "i:1"}),
        rec({"brace", "}", "i:1"}),
        rec({"brace", "x{0", "i:1"}),
        rec({"brace", "{1}", "i:1"}),
        rec({"brace", "{}{}", "i:1"}),
        rec({"brace", "{x}", "i:1"}),
        rec({"brace", "{!q}", "i:1"}),
        rec({"brace", "{} {} {} {}", "n:", "b:1", "f:0.1", "f:nan"}),
    };
    const std::vector<std::string> specs = {
        "",  ".3", "10.2f", "^7",   "*<6", "+",    ",",   "_x",  "#x", "08.3f", "e",
        "%", "g",  ".0",    "z.1f", "=+8", "010,", ">10", "<3",  "#b", "o",     "X",
        "c", ".2", "s",     "d",    "E",   "G",    "n",   ".1%", " ",  "-^9",   "\xc3\xa9^5",
    };
    for (const auto& spec : specs) {
        for (const char* v : {"f:100.0", "f:1.0", "f:-1234567.891", "i:255", "i:-42", "s:ab", "f:0.5", "f:1e16",
                              "f:-0.04", "f:inf", "f:-nan", "b:1", "f:2.675", "i:0"}) {
            records.push_back(rec({"brace", "{:" + spec + "}", v}));
        }
    }
    expect_like_python(records);
}

// Mixing automatic and manual field numbers is refused, as Python refuses it (in words of our own).
TEST(TextBraceFormat, MixedFieldNumberingIsRefused) {
    for (const char* fmt : {"{0}{}", "{}{0}"}) {
        EXPECT_THROW(text::brace_format(fmt, {1}), text::FormatError) << fmt;
    }
}

TEST(TextRound, MatchesPython) {
    std::vector<std::string> records;
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"2.675", "2"},    {"0.5", "0"},      {"1.5", "0"},        {"2.5", "0"},     {"-0.5", "0"},
        {"-1.5", "0"},     {"0.125", "2"},    {"0.375", "2"},      {"1.005", "2"},   {"0.285", "2"},
        {"-2.675", "2"},   {"1250.0", "-2"},  {"1350.0", "-2"},    {"1250.3", "-2"}, {"5.0", "-1"},
        {"15.0", "-1"},    {"50.0", "-2"},    {"999.5", "0"},      {"9.995", "2"},   {"123.456", "-1"},
        {"1e300", "-300"}, {"5e-324", "300"}, {"5e-324", "400"},   {"1e16", "-15"},  {"0.1", "20"},
        {"1e-10", "5"},    {"-0.4", "0"},     {"123456.789", "1"}, {"99.99", "1"},   {"1e308", "-308"},
        {"4.5e15", "-15"}, {"0.0", "3"},      {"-0.0", "1"},       {"7.0", "-400"},
    };
    for (const auto& [x, n] : cases)
        records.push_back(rec({"round", x, n}));
    expect_like_python(records);
    EXPECT_EQ(text::round_half_even(2.675, 2), 2.67);
    EXPECT_EQ(text::round_half_even(0.5), 0.0);
    EXPECT_EQ(text::round_half_even(1.5), 2.0);
    EXPECT_TRUE(std::isinf(text::round_half_even(HUGE_VAL, 2)));
}

TEST(TextCodePoints, LenientDecoding) {
    EXPECT_EQ(text::next_code_point("\xc3\xa9", 0).value, 0xE9u);
    EXPECT_EQ(text::next_code_point("\xf0\x9f\x98\x80", 0).length, 4u);
    EXPECT_EQ(text::next_code_point("\xff", 0).value, 0xDCFFu);
    EXPECT_EQ(text::next_code_point("\xe4\xb8", 0).value, 0xDCE4u);
    EXPECT_EQ(text::next_code_point("\xc0\x80", 0).value, 0xDCC0u);  // overlong
    std::string s;
    text::append_utf8(s, 0x1F600);
    text::append_utf8(s, 0xD800);
    EXPECT_EQ(s, "\xf0\x9f\x98\x80\xed\xa0\x80");
}

TEST(TextMaskUrlCredentials, UserPartOfUrlsIsHidden) {
    EXPECT_EQ(text::mask_url_credentials("https://user:secret@mirror.example/repo/x"),
              "https://***@mirror.example/repo/x");
    EXPECT_EQ(text::mask_url_credentials("get http://u@h/a and ftp://a:b@c/d"), "get http://***@h/a and ftp://***@c/d");
    EXPECT_EQ(text::mask_url_credentials("http://host/a@b"), "http://host/a@b");
    EXPECT_EQ(text::mask_url_credentials("http://user:p@ss@host/x@y"), "http://***@host/x@y");
    EXPECT_EQ(text::mask_url_credentials("file:///srv/repo"), "file:///srv/repo");
    EXPECT_EQ(text::mask_url_credentials("9x+http://u@h 1://u@h -://u@h http://a@b@c"),
              "9x+http://***@h 1://u@h -://u@h http://***@c");
    // Outside text of any length: one long word, and a long user part.
    const std::string word(200000, 'a');
    EXPECT_EQ(text::mask_url_credentials(word), word);
    EXPECT_EQ(text::mask_url_credentials("s://" + word + "@h/x"), "s://***@h/x");
}

TEST(TextFindBetween, FindsWhatOpenLazyCloseFinds) {
    // Each case against Python's re.search(open + "(.*?)" + close, text).
    const struct {
        const char* text;
        const char* found;  // nullptr: no match
    } cases[] = {
        {"a <b>x</b> <b>y</b>", "x"}, {"<b></b>", ""},   {"<b>x\n</b><b>y</b>", "y"}, {"<b><b>x</b>", "<b>x"},
        {"<b>x\r</b>", "x\r"},        {"<b>x", nullptr}, {"</b><b>", nullptr},
    };
    for (const auto& c : cases) {
        const auto found = text::find_between(c.text, "<b>", "</b>");
        ASSERT_EQ(found.has_value(), c.found != nullptr) << c.text;
        if (found) {
            EXPECT_EQ(std::string_view(c.text).substr(found->first, found->second - found->first), c.found) << c.text;
        }
    }
    const std::string long_text = "(" + std::string(200000, 'a');
    EXPECT_FALSE(text::find_between(long_text, "(", ")"));
}

TEST(TextCutForLog, ShortValuesStayLongOnesAreCutWithTheirLength) {
    EXPECT_EQ(text::cut_for_log("short"), "short");
    EXPECT_EQ(text::cut_for_log(std::string(300, 'v')), std::string(300, 'v'));
    EXPECT_EQ(text::cut_for_log(std::string(3 * 1024 * 1024, 'v')), std::string(300, 'v') + "... (3145728 bytes)");
    // Never half a character: "é" is two bytes.
    EXPECT_EQ(text::cut_for_log("ab\xc3\xa9"
                                "cd",
                                3),
              "ab... (6 bytes)");
}
