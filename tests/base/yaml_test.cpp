/*
 * Holds the YAML loader to PyYAML's reading of the same text. Plain scalars go through both
 * safe_load here and a Python program, and the two answers are compared as one string of type
 * name, text and truth value. Quoted, tagged and nested values are checked against fixed strings
 * in that same form, and broken or unsupported streams must throw.
 */
#include "base/yaml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/python.hpp"

namespace vx::base::yaml {
namespace {

// "kind:str()" of a value, the form the PyYAML oracle prints.
std::string shown(const Value& v) {
    // Indexed by the numeric value of the kind, so the names must stay in the order of that
    // enumeration. They are Python's type names because the oracle prints type(v).__name__; a
    // missing value thus shows as "NoneType:None:0".
    static const char* kinds[] = {"NoneType", "bool", "int", "float", "str", "list", "dict"};
    return std::string(kinds[static_cast<int>(v.kind)]) + ":" + str(v) + ":" + (truthy(v) ? "1" : "0");
}

TEST(YamlScalarTest, PlainScalarsResolveAsPyYamlSafeLoadDoes) {
    // Many of these sit just on one side of a YAML 1.1 rule: 010 is octal 8 but 0o10 and 09 are
    // texts, 1:30 is base 60 and gives 90, 1.0e+5 is a float but 1e5 a text, and yes is a boolean
    // while y and yEs are texts.
    const std::vector<std::string> scalars{"yes",        "Yes",
                                           "YES",        "no",
                                           "No",         "NO",
                                           "on",         "On",
                                           "ON",         "off",
                                           "Off",        "OFF",
                                           "true",       "True",
                                           "TRUE",       "false",
                                           "FALSE",      "y",
                                           "Y",          "n",
                                           "N",          "yEs",
                                           "~",          "null",
                                           "Null",       "NULL",
                                           "nULL",       "0",
                                           "00",         "010",
                                           "0o10",       "0x1F",
                                           "0b101",      "-0b11",
                                           "+12",        "-0",
                                           "1_000",      "0_7",
                                           "1:30",       "-1:30:15",
                                           "190:20:30",  "123456789012345678901234567890",
                                           "0x_ff",      "1.5",
                                           "1.",         "-.5",
                                           ".5",         "1e5",
                                           "1.0e+5",     "1_0.5",
                                           "1:30.5",     ".inf",
                                           "-.Inf",      "+.INF",
                                           ".nan",       ".NaN",
                                           "1.2.3",      "192.168.1.10/24",
                                           "eth0",       "12:30",
                                           "09",         "0x",
                                           "abc:def",    "10.0.0.1",
                                           "fe80::1/64", "3.0e-2",
                                           "0.1"};
    std::vector<std::string> documents;
    for (const auto& s : scalars)
        documents.push_back("v: " + s + "\n");
    // Each document ends in a line break, so it travels as one line of hex, and the answer comes
    // back the same way.
    const std::string oracle = R"(import sys, yaml
for line in sys.stdin:
    v = yaml.safe_load(bytes.fromhex(line.strip()).decode())["v"]
    print((type(v).__name__ + ":" + str(v) + ":" + ("1" if v else "0")).encode().hex())
)";
    const auto expected = vx::test::python_answers(oracle, documents);
    // A lost or extra answer would shift the pairs, and the loop indexes both lists by the same
    // number, so the test stops here if the counts differ.
    ASSERT_EQ(expected.size(), scalars.size());
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const Value doc = safe_load(documents[i]);
        ASSERT_TRUE(doc.is_map());
        const Value* v = doc.find("v");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(shown(*v), expected[i]) << scalars[i];
    }
}

TEST(YamlScalarTest, QuotedAndTaggedScalarsAndCollections) {
    const Value doc =
        safe_load("a: 'yes'\nb: \"1\"\nc: !!str on\nd: !!int '12'\ne: [1, 'x', null]\nf: {k: no}\ng:\nh: 1\nh: 2\n");
    EXPECT_EQ(shown(*doc.find("a")), "str:yes:1");
    EXPECT_EQ(shown(*doc.find("b")), "str:1:1");
    EXPECT_EQ(shown(*doc.find("c")), "str:on:1");
    EXPECT_EQ(shown(*doc.find("d")), "int:12:1");
    EXPECT_EQ(shown(*doc.find("e")), "list:[1, 'x', None]:1");
    EXPECT_EQ(shown(*doc.find("f")), "dict:{'k': False}:1");
    EXPECT_EQ(shown(*doc.find("g")), "NoneType:None:0");
    EXPECT_EQ(shown(*doc.find("h")), "int:2:1");
    // Nine entries but eight keys: the second h replaces the first instead of adding a member,
    // which is why h reads 2 above.
    EXPECT_EQ(doc.members.size(), 8u);
    // Dates stay texts, as written (PyYAML makes date objects; nothing here reads them).
    EXPECT_EQ(shown(*safe_load("d: 2002-12-14\n").find("d")), "str:2002-12-14:1");
}

TEST(YamlScalarTest, EmptyStreamIsNullAndBadStreamsThrow) {
    EXPECT_TRUE(safe_load("").is_null());
    EXPECT_TRUE(safe_load("# only a comment\n").is_null());
    // More than one document in a stream is an error, not a choice of the first.
    EXPECT_THROW(safe_load("a: 1\n---\nb: 2\n"), Error);
    EXPECT_THROW(safe_load("a: [1, 2\n"), Error);
    // Tags for building Python objects are refused, as PyYAML's safe loader does.
    EXPECT_THROW(safe_load("a: !python/object x\n"), Error);
    // A list cannot be a mapping key, just as a Python list cannot be a dict key.
    EXPECT_THROW(safe_load("? [1]\n: x\n"), Error);
}

}  // namespace
}  // namespace vx::base::yaml
