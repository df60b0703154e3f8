/*
 * Checks JSON writing, quoting, reading and file loading, with a real Python interpreter supplying
 * the expected text for the broad comparisons. Those tests build a list of records, pass it to
 * python_answers with a script, and match answers to cases by position, so both passes must walk
 * the data in the same order. Shared option sets and sample values are combined with one another
 * for this. The other tests pin literal results where exact types, key order, error positions or
 * file handling matter.
 */
#include "base/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "support/files.hpp"
#include "support/python.hpp"

namespace json = vx::base::json;

namespace {

using vx::test::python_answers;

// Each record: Python keyword arguments for json.dumps, \x01, the JSON text of the value.
const char* kDumpsScript = R"(
import json, sys
for line in sys.stdin:
    opts, text = bytes.fromhex(line.strip()).split(b'\x01', 1)
    value = json.loads(text.decode('utf-8'))
    print(json.dumps(value, **eval(opts.decode())).encode('utf-8', 'surrogatepass').hex())
)";

// One setting in two spellings: python is a dict literal that the script evaluates into keyword
// arguments, ours is the same choice for dumps. If the two halves disagree, the comparison fails
// although the writer is right.
struct Options {
    const char* python;
    json::DumpOptions ours;
};

// Callers loop over this list once to build records and again to compare, so its order ties an
// answer to its case. The empty first entry compares the defaults of both sides.
const std::vector<Options>& option_sets() {
    static const std::vector<Options> sets = {
        {"{}", {}},
        {"{'indent': 2}", {.indent = 2}},
        {"{'indent': 4}", {.indent = 4}},
        {"{'indent': 0}", {.indent = 0}},
        {"{'ensure_ascii': False}", {.ensure_ascii = false}},
        {"{'sort_keys': True, 'indent': 2}", {.indent = 2, .sort_keys = true}},
        {"{'separators': (',', ':')}", {.separators = std::pair<std::string, std::string>{",", ":"}}},
        {"{'indent': 1, 'separators': (', ', ' = ')}",
         {.indent = 1, .separators = std::pair<std::string, std::string>{", ", " = "}}},
    };
    return sets;
}

// Values as JSON text; the reader parses them for both sides.
const std::vector<std::string> kValues = {
    R"({"zeta": 1, "alpha": {"nested": [1, 2, {"deep": null}], "b": true}, "mid": false})",
    R"({"a": 1, "b": 2, "a": 3})",
    R"(["h\u00e9llo", "\u4e2d\u6587", "\ud83d\ude00", "caf\u00e9 \u00a0 \u2028"])",
    "[\"raw \xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\"]",
    R"(["\u0000\u0001\u0008\u0009\u000a\u000b\u000c\u000d\u001f\u007f", "quote \" back \\ slash /"])",
    R"(["\ud800", "x\udc80y"])",
    R"([1e15, 1e16, 0.0001, 1e-05, 1.5, -0.0, 0.0, 1.0, 100.0, 123456789012.0])",
    R"([0.1, 0.30000000000000004, 5e-324, 1.7976931348623157e308, 2.2250738585072014e-308, 1e22, 1e-7])",
    R"([123456789.123456789, 9999999999999998.0, 1234567890123456789.0, 0.001, -1.25e-10, 3.14159])",
    R"([123456789012, 9223372036854775807, -9223372036854775808, 18446744073709551615, 0, -0, -1])",
    R"([NaN, Infinity, -Infinity, 1e400, -1e400])",
    R"([[], {}, [[]], {"a": {}}, [{}], ""])",
    R"({})",
    R"([])",
    R"("just a string")",
    R"(42)",
    R"(null)",
    R"({"b": [true, false, null], "a": [{"y": 1, "x": 2}], "": "empty key", "A": 0})",
    R"({"\u00e9": 1, "e": 2, "\ud83d\ude00": 3, "z": 4})",
    R"([1, [2, [3, [4, [5]]]]])",
};

}  // namespace

// The cases sit on both sides of the switch to exponent form: 1e15 is written out with a trailing
// ".0" while 1e16 becomes "1e+16", and 0.0001 stays plain while 1e-05 keeps a two-digit exponent.
// The sign of -0.0 must survive.
TEST(JsonFloatRepr, FollowsPythonRepr) {
    const std::vector<std::pair<double, std::string>> cases = {
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {123456789012.0, "123456789012.0"},
        {1.5e16, "1.5e+16"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {-2.5e-7, "-2.5e-07"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(json::float_repr(value), expected);
    // Non-finite values take the JSON spelling here; json::repr writes the same NaN as "nan".
    EXPECT_EQ(json::float_repr(std::nan("")), "NaN");
    EXPECT_EQ(json::float_repr(HUGE_VAL), "Infinity");
    EXPECT_EQ(json::float_repr(-HUGE_VAL), "-Infinity");
}

TEST(JsonDumps, MatchesPythonByteForByte) {
    std::vector<std::string> records;
    for (const auto& opts : option_sets()) {
        // The script splits at the first \x01, so the options must not contain that byte. Eight
        // option sets times twenty values make 160 records, and record 20 is the first value under
        // indent 2.
        for (const auto& v : kValues)
            records.push_back(std::string(opts.python) + "\x01" + v);
    }
    const auto expected = python_answers(kDumpsScript, records);
    // The loops below index expected by k, so a short answer list has to end the test here.
    ASSERT_EQ(expected.size(), records.size());
    std::size_t k = 0;
    for (const auto& opts : option_sets()) {
        for (const auto& v : kValues) {
            EXPECT_EQ(json::dumps(json::loads(v), opts.ours), expected[k])
                << "options " << opts.python << "\nvalue " << v;
            ++k;
        }
    }
}

// Objects with many members (written in parts) and their members kept elsewhere.
TEST(JsonDumps, LargeObjectsMatchPython) {
    std::string text = "{";
    for (int i = 0; i < 1500; ++i) {
        // 7919 shares no factor with 1500, so the product modulo 1500 gives 1500 distinct keys out
        // of order (k0000, k0419, k0838), and sort_keys has real work to do. Doubled braces are
        // literal ones to fmt, and one inner value in three is an empty object.
        text += fmt::format("{}\"k{:04d}\u00e9\": {{\"files\": [\"/usr/{}\", \"x\"], \"n\": {}, \"inner\": {}}}",
                            i == 0 ? "" : ", ", (i * 7919) % 1500, i, i, i % 3 == 0 ? "{}" : "[1.5, null]");
    }
    text += "}";
    std::vector<std::string> records;
    for (const auto& opts : option_sets())
        records.push_back(std::string(opts.python) + "\x01" + text);
    const auto expected = python_answers(kDumpsScript, records);
    ASSERT_EQ(expected.size(), records.size());
    const json::Value object = json::loads(text);
    // Members pairs a key with a pointer to a value inside object, so object must stay alive and
    // unchanged until the last dumps of members.
    json::Members members;
    for (auto it = object.begin(); it != object.end(); ++it)
        members.emplace_back(it.key(), &it.value());
    std::size_t k = 0;
    for (const auto& opts : option_sets()) {
        EXPECT_EQ(json::dumps(object, opts.ours), expected[k]) << "options " << opts.python;
        EXPECT_EQ(json::dumps(members, opts.ours), expected[k]) << "options " << opts.python;
        ++k;
    }
    // Bytes have no JSON form. The change goes into a copy, nested inside one member, to show that
    // the exception still reaches the caller from deep in a large object.
    json::Value with_bytes = object;
    with_bytes["k1400\u00e9"]["n"] = json::Value::binary({1});
    EXPECT_THROW(json::dumps(with_bytes), std::invalid_argument);
}

// Members kept elsewhere are written as the object that would hold them.
TEST(JsonDumps, MembersAsTheirObject) {
    std::size_t objects = 0;
    for (const auto& opts : option_sets()) {
        for (const auto& v : kValues) {
            const json::Value object = json::loads(v);
            if (!object.is_object())
                continue;
            json::Members members;
            for (auto it = object.begin(); it != object.end(); ++it)
                members.emplace_back(it.key(), &it.value());
            EXPECT_EQ(json::dumps(members, opts.ours), json::dumps(object, opts.ours))
                << "options " << opts.python << "\nvalue " << v;
            ++objects;
        }
    }
    // Five of the sample values are objects, which gives 40 comparisons over eight option sets.
    // The check keeps the test from passing because the loop skipped everything.
    EXPECT_GT(objects, 2u);
    // Indentation must not put a line break inside an empty object.
    EXPECT_EQ(json::dumps(json::Members{}, {.indent = 2}), "{}");
}

TEST(JsonDumps, BuiltValues) {
    json::Value v = json::Value::object();
    v["name"] = "pkg";
    // The largest 64-bit unsigned value must come out in full, neither negative nor as a float.
    v["size"] = std::uint64_t{18446744073709551615u};
    v["ratio"] = 0.5;
    v["list"] = json::Value::array({1, "two", nullptr});
    EXPECT_EQ(json::dumps(v),
              R"({"name": "pkg", "size": 18446744073709551615, "ratio": 0.5, "list": [1, "two", null]})");
    EXPECT_EQ(json::dumps(v, {.indent = 2, .sort_keys = true}),
              "{\n  \"list\": [\n    1,\n    \"two\",\n    null\n  ],\n  \"name\": \"pkg\",\n  \"ratio\": 0.5,\n"
              "  \"size\": 18446744073709551615\n}");
    // Bytes that are not UTF-8 come out as Python's surrogateescape would show them.
    EXPECT_EQ(json::dumps(json::Value("a\xff")), R"("a\udcff")");
    // Without ASCII escaping the stray byte is passed through, so the output is then not valid
    // UTF-8 either.
    EXPECT_EQ(json::dumps(json::Value("a\xff"), {.ensure_ascii = false}), "\"a\xff\"");
    EXPECT_THROW(json::dumps(json::Value::binary({1, 2})), std::invalid_argument);
}

TEST(JsonQuote, StringLiteralsUnderEachPolicy) {
    const json::DumpOptions raw{.ensure_ascii = false};
    const json::DumpOptions latin1{.ensure_ascii = false, .invalid_utf8 = json::DumpOptions::InvalidUtf8::Latin1Escape};
    struct Case {
        std::string text, ascii, kept, escaped;
    };
    const Case cases[] = {
        {"a\"b\\\n\x01", R"("a\"b\\\n\u0001")", R"("a\"b\\\n\u0001")", R"("a\"b\\\n\u0001")"},
        {"\xc3\xa9\xe4\xb8\xad", R"("\u00e9\u4e2d")", "\"\xc3\xa9\xe4\xb8\xad\"", "\"\xc3\xa9\xe4\xb8\xad\""},
        // A stray byte, a truncated sequence and an encoded surrogate are each byte by byte.
        {"x\xff", R"("x\udcff")", "\"x\xff\"", R"("x\u00ff")"},
        {"\xe4\xb8", R"("\udce4\udcb8")", "\"\xe4\xb8\"", R"("\u00e4\u00b8")"},
        {"\xed\xb2\x80", R"("\udc80")", "\"\xed\xb2\x80\"", R"("\u00ed\u00b2\u0080")"},
        {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\"", "\"\xf0\x9f\x98\x80\""},
        // Runs of plain text between escapes; DEL is escaped only in ASCII.
        {"kernel(x) = 0x1\x7f/usr/bin/sh\t\"q\"\xc3\xa9 end", R"("kernel(x) = 0x1\u007f/usr/bin/sh\t\"q\"\u00e9 end")",
         "\"kernel(x) = 0x1\x7f/usr/bin/sh\\t\\\"q\\\"\xc3\xa9 end\"",
         "\"kernel(x) = 0x1\x7f/usr/bin/sh\\t\\\"q\\\"\xc3\xa9 end\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::quote(c.text), c.ascii) << c.text;
        EXPECT_EQ(json::quote(c.text, raw), c.kept) << c.text;
        EXPECT_EQ(json::quote(c.text, latin1), c.escaped) << c.text;
        EXPECT_EQ(json::dumps(json::Value(c.text), latin1), c.escaped) << c.text;
    }
}

TEST(JsonRepr, PythonObjectRepr) {
    const auto v = json::loads(R"({"a": [1, 2.0, true, null, "it's"], "b": {"c": NaN}})");
    // A string holding a single quote switches to double quotes, as in Python, and the constants
    // take Python's names.
    EXPECT_EQ(json::repr(v), R"({'a': [1, 2.0, True, None, "it's"], 'b': {'c': nan}})");
}

TEST(JsonLoads, KeepsOrderTypesAndDuplicates) {
    // The repeated "z" keeps its first place but takes the later value [2]. "-0" stays an integer,
    // an exponent alone makes 1E2 a float, and 18446744073709551615 is too large for a signed
    // type, so it is read as unsigned.
    const auto v = json::loads(R"( {"z": 1, "a": 1.0, "m": -0, "z": [2], "big": 18446744073709551615, "e": 1E2} )");
    ASSERT_TRUE(v.is_object());
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "big", "e"}));
    EXPECT_TRUE(v["z"].is_array());
    EXPECT_TRUE(v["a"].is_number_float());
    EXPECT_TRUE(v["m"].is_number_integer());
    EXPECT_TRUE(v["big"].is_number_unsigned());
    EXPECT_TRUE(v["e"].is_number_float());
    EXPECT_EQ(v["e"].get<double>(), 100.0);
    EXPECT_TRUE(std::isnan(json::loads("NaN").get<double>()));
    EXPECT_EQ(json::loads("-Infinity").get<double>(), -HUGE_VAL);
    // The two surrogate escapes form one character, U+1F600, which takes four bytes in UTF-8.
    EXPECT_EQ(json::loads(R"("\ud83d\ude00 \u00e9")").get<std::string>(), "\xf0\x9f\x98\x80 \xc3\xa9");
    EXPECT_EQ(json::loads(R"("\/\b\f\n\r\t")").get<std::string>(), "/\b\f\n\r\t");
}

TEST(JsonLoads, LargeObjectKeepsFirstPlacesAndLastValues) {
    // Past a few members the reader looks keys up through an index: the same rule must hold.
    std::string text = "{";
    for (int i = 0; i < 100; ++i)
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    // k3 and k99 are repeats, so just "last" adds a member and the size is 101, not 103.
    text += "\"k3\": \"again\", \"k99\": null, \"last\": 1}";
    const auto v = json::loads(text);
    ASSERT_EQ(v.size(), 101u);
    EXPECT_EQ(v.begin().key(), "k0");
    EXPECT_EQ(std::next(v.begin(), 3).key(), "k3");
    EXPECT_EQ(v["k3"], "again");
    EXPECT_TRUE(v["k99"].is_null());
    EXPECT_EQ(std::prev(v.end()).key(), "last");
}

TEST(JsonLoads, ErrorsMatchPython) {
    // Some inputs are not valid UTF-8. For them the script fails in decode, before json.loads, and
    // the reader must report Python's decoding message as a ParseError. The byte order mark and
    // the "1" are separate literals so that the hex escape ends before the digit.
    const std::vector<std::string> bad = {
        "",
        "   ",
        "{",
        "{\"a\"",
        "{\"a\" 1}",
        "{\"a\":}",
        "{\"a\":1,}",
        "{\"a\":1",
        "{1: 2}",
        "[1,]",
        "[1 2]",
        "[",
        "\"abc",
        "\"a\\q\"",
        "\"\\u12\"",
        "\"\\u12x4\"",
        "\"\\u1234",
        "\"a\nb\"",
        "1 2",
        "nul",
        "-",
        "01",
        "1.",
        "\xef\xbb\xbf"
        "1",
        "\xc3\xa9 x",
        "\n\n  x",
        "[1,\n 2,\n \xc3\xa9]",
        "tru",
        "-Inf",
        "{\"a\": 1}}",
        "\"\\ud83d\\u12\"",
        "\xff",
        "[\"\xc3\"]",
        "\xe4\xb8",
        "\xe4\x41",
        "\xed\xa0\x80",
        "\xf0\x9f\x98",
        "\"\x7f\x1f\"",
    };
    const char* script = R"(
import json, sys
for line in sys.stdin:
    try:
        json.loads(bytes.fromhex(line.strip()).decode('utf-8'))
        answer = 'no error'
    except Exception as e:
        answer = str(e)
    print(answer.encode().hex())
)";
    const auto expected = python_answers(script, bad);
    ASSERT_EQ(expected.size(), bad.size());
    for (std::size_t i = 0; i < bad.size(); ++i) {
        try {
            json::loads(bad[i]);
            // A non-fatal failure lets the loop go on to the remaining inputs.
            ADD_FAILURE() << "no error for " << bad[i];
        } catch (const json::ParseError& e) {
            EXPECT_EQ(std::string(e.what()), expected[i]) << "input: " << bad[i];
        }
    }
}

TEST(JsonLoads, ErrorFields) {
    try {
        json::loads("[1,\n  x]");
        FAIL();
    } catch (const json::ParseError& e) {
        EXPECT_EQ(e.msg(), "Expecting value");
        // The offset counts from 0 and includes the newline at 3, so x is at 6; line and column
        // count from 1.
        EXPECT_EQ(e.pos(), 6u);
        EXPECT_EQ(e.lineno(), 2u);
        EXPECT_EQ(e.colno(), 3u);
    }
}

TEST(JsonLoads, DeepNestingIsAnErrorNotACrash) {
    EXPECT_THROW(json::loads(std::string(100000, '[')), json::ParseError);
    // Here the brackets balance, so the depth alone is what gets refused. The limit must still
    // admit the 500 levels below.
    EXPECT_THROW(json::loads(std::string(100000, '[') + std::string(100000, ']')), json::ParseError);
    const std::string ok = std::string(500, '[') + std::string(500, ']');
    EXPECT_EQ(json::dumps(json::loads(ok)), ok);
}

class JsonFile : public ::testing::Test {
  protected:
    vx::test::TempDir tmp_{"vx-json-file"};
    // This refers into tmp_, which therefore has to be declared first.
    const std::filesystem::path& dir_ = tmp_.path();
};

TEST_F(JsonFile, LoadsFileWithLineEndingsNormalised) {
    vx::base::fs::write_file_atomic(dir_ / "a.json", "{\r\n  \"a\": [1,\r 2]\r\n}\r\n");
    EXPECT_EQ(json::dumps(json::load_file(dir_ / "a.json")), R"({"a": [1, 2]})");
    vx::base::fs::write_file_atomic(dir_ / "bad.json", "{\r\n  \"a\": x\r\n}");
    try {
        json::load_file(dir_ / "bad.json");
        FAIL();
    } catch (const json::ParseError& e) {
        // The offset is counted after "\r\n" has become "\n": x is character 9, where the bytes on
        // disk would put it at 10.
        EXPECT_STREQ(e.what(), "Expecting value: line 2 column 8 (char 9)");
    }
}

TEST_F(JsonFile, MissingFileIsAnOsError) {
    try {
        json::load_file(dir_ / "missing.json");
        FAIL();
    } catch (const vx::base::fs::OsError& e) {
        // A file that cannot be opened is told apart from bad JSON by the exception type.
        EXPECT_EQ(e.errnum(), ENOENT);
        EXPECT_EQ(std::string(e.what()),
                  "[Errno 2] No such file or directory: '" + (dir_ / "missing.json").string() + "'");
    }
}
