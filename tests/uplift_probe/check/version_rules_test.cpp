/*
 * Checks how version text is cut into segments, how the segments form an epoch, version and
 * release map, and how two such maps compare under a requirement symbol. The tests build on each
 * other in that order: the maps hold segment lists, parse_require returns such a map, and the
 * comparisons take two of them. SoftwareCheck::_compare_version is the outer entry, which also
 * accepts an empty or padded symbol. Failure messages name the table row by its input or a part of
 * it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "uplift_probe/check/check_test_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/check/version_rules.hpp"

namespace vx::probe::check {
namespace {

using version::compare_single_version;
using version::compare_version;
using version::parse_require;
using version::parse_version;
using version::split_version;

TEST(VersionRules, SplitVersion) {
    struct Case {
        std::optional<std::string> text;
        Segments segments;
    } cases[] = {
        {"4.2.46", {"4", "2", "46"}},
        {"1.0", {"1"}},
        {"1", {"1"}},
        {"1.0.0", {"1"}},
        {"1.10", {"1", "10"}},
        {"1.00", {"1", "00"}},
        {"1.0a", {"1", "0", "a"}},
        {"2.3a4", {"2", "3", "a", "4"}},
        {"1.0~rc1", {"1", "0", "~rc", "1"}},
        {"1..2", {"1", "2"}},
        {"1_2+3-4", {"1", "2", "3", "4"}},
        {"010", {"010"}},
        {"3.el7", {"3", "el", "7"}},
        {"1.0^git5", {"1", "0", "^git", "5"}},
        {"0", {}},
        {"0.0", {}},
        {"", {}},
        {std::nullopt, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_version(c.text), c.segments) << c.text.value_or("<none>");
}

// Whatever follows a second colon or hyphen is dropped: 1.0-2-3 has release 2, and 1:2:3 has
// version 2. Epoch 0 comes out empty, just like a missing epoch.
TEST(VersionRules, ParseVersion) {
    struct Case {
        const char* text;
        VersionMap map;
    } cases[] = {
        {"1:2.0-3", {{"1"}, {"2"}, {"3"}}},
        {"0:1.2", {{}, {"1", "2"}, {}}},
        {"1.0-2-3", {{}, {"1"}, {"2"}}},
        {"1:2:3", {{"1"}, {"2"}, {}}},
        {"1.0-", {{}, {"1"}, {}}},
        {"", {{}, {}, {}}},
        {"2:1.0-1.el9", {{"2"}, {"1"}, {"1", "el", "9"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_version(c.text), c.map) << c.text;
}

// The operator counts only with white space on both sides, so foo >=1.0 is taken whole as a name
// with an empty symbol. The last operator on the first line splits the text, which makes a = b the
// name in a = b = c. Just one blank belongs to the operator; a second one stays in the name.
TEST(VersionRules, ParseRequire) {
    struct Case {
        const char* require;
        const char* name;
        const char* symbol;
        VersionMap map;
    } cases[] = {
        {"foo >= 1.0", "foo", ">=", {{}, {"1"}, {}}},
        {"foo <= 1:2.0-3", "foo", "<=", {{"1"}, {"2"}, {"3"}}},
        {"a = b = c", "a = b", "=", {{}, {"c"}, {}}},
        {"foo  >= 1.0", "foo ", ">=", {{}, {"1"}, {}}},
        {"foo = ", "foo", "=", {}},
        {"foo != 2", "foo", "!=", {{}, {"2"}, {}}},
        {"foo < 2", "foo", "<", {{}, {"2"}, {}}},
        {"foo > 2", "foo", ">", {{}, {"2"}, {}}},
        {"libc.so.6()(64bit)", "libc.so.6()(64bit)", "", {}},
        {"/usr/bin/tar", "/usr/bin/tar", "", {}},
        {"(foo >= 1.0 if bar)", "(foo", ">=", {{}, {"1", "0", " if bar)"}, {}}},
        {"foo >=1.0", "foo >=1.0", "", {}},
        {"foo\t=\t1", "foo", "=", {{}, {"1"}, {}}},
        {"foo = 1\nbar = 2", "foo", "=", {{}, {"1"}, {}}},
    };
    for (const auto& c : cases) {
        const ParsedRequire parsed = parse_require(c.require);
        EXPECT_EQ(parsed.name, c.name) << c.require;
        EXPECT_EQ(parsed.symbol, c.symbol) << c.require;
        EXPECT_EQ(parsed.version, c.map) << c.require;
    }
}

// Digit runs compare by value, so 010 equals 10, and the 30-digit pair, too long for a 64-bit
// integer, must still differ by its last digit. Texts compare by character code, which puts B
// below a and rc below ~rc.
TEST(VersionRules, CompareSingleSegments) {
    struct Case {
        const char* target;
        const char* src;
        bool equal;
        bool greater;
    } cases[] = {
        {"10", "9", false, true},
        {"010", "10", true, false},
        {"a", "1", false, false},
        {"1", "a", false, true},
        {"beta", "alpha", false, true},
        {"B", "a", false, false},
        {"rc", "~rc", false, false},
        {"alpha", "alphab", false, false},
        {"123456789012345678901234567890", "123456789012345678901234567889", false, true},
    };
    for (const auto& c : cases) {
        const auto [equal, greater] = compare_single_version(c.target, ">", c.src);
        EXPECT_EQ(equal, c.equal) << c.target << " " << c.src;
        EXPECT_EQ(greater, c.greater) << c.target << " " << c.src;
        // For these symbols the second value stays false whichever side is larger, in line with
        // the != rows further down, none of which holds.
        EXPECT_FALSE(compare_single_version(c.target, "!=", c.src).second);
        EXPECT_FALSE(compare_single_version(c.target, "~", c.src).second);
    }
}

VersionMap v(const char* text) {
    return parse_version(text);
}

// The first unequal pair from the left decides: 2.3.4 and 2.3a4 agree on 2 and 3, then 4 beats a.
// For 1.0a against 1.0 the lists are 1, 0, a and just 1.
TEST(VersionRules, CompareVersionMaps) {
    struct Case {
        const char* target;
        const char* symbol;
        const char* src;
        bool holds;
    } cases[] = {
        {"1.10", ">", "1.9", true},
        {"1.0a", ">", "1.0", true},      // the longer list is greater
        {"1.0~rc1", ">", "1.0", true},   // no special place for the tilde
        {"1.0^git1", ">", "1.0", true},  // nor for the caret
        {"1.0a", "=", "1.0", false},
        {"1.a", "<", "1.1", true},  // letters below digits
        {"1.0", "=", "1", true},
        {"2.3.4", ">", "2.3a4", true},
        {"1:1.0", ">", "2.0", true},  // the epoch decides first
        {"1.beta", ">", "1.alpha", true},
        {"1.2-3", "<=", "1.2-3", true},
        {"1.2-3", "<", "1.2-3", false},
        {"1.2", ">=", "1.2.1", false},
        {"1.2.1", ">=", "1.2", true},
        {"", "=", "", false},  // nothing compared
        {"", ">=", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_version(v(c.target), c.symbol, v(c.src)), c.holds) << c.target << c.symbol << c.src;
    }
}

// An empty or blank symbol sets no version condition, so even 1.2 against 9.9 holds. The epoch 0
// map is spelled out by hand because parse_version would turn that epoch into an empty list.
TEST(VersionRules, CheckCompareVersionNormalises) {
    struct Case {
        VersionMap target;
        const char* symbol;
        VersionMap src;
        bool holds;
    } cases[] = {
        {v("1.2"), "", v("9.9"), true},
        {v("1.2"), "  ", v("9.9"), true},
        {{{"0"}, {"1", "2"}, {}}, "=", v("1.2"), true},  // epoch 0 of a row equals no epoch
        {v("1.2-3"), "=", v("1.2"), true},               // a missing release is not compared
        {v("1.2"), "=", v("1.2-3"), true},
        {v("1.2-4"), "=", v("1.2-3"), false},
        {v("1.10"), " > ", v("1.9"), true},
        {v("1.0"), "!=", v("2.0"), false},
        {v("1.0"), "!=", v("1.0"), false},
        {{}, "=", {}, false},
        {{}, ">=", {}, false},
    };
    for (const auto& c : cases) {
        const VersionMap target = c.target;
        const VersionMap src = c.src;
        EXPECT_EQ(SoftwareCheck::_compare_version(target, c.symbol, src), c.holds) << c.symbol;
        EXPECT_EQ(target, c.target);  // the maps given are left as they were
        EXPECT_EQ(src, c.src);
    }
}

// Requirement matching: the provided version stands on the left.
TEST(VersionRules, RequirementMatching) {
    // foo >= 0 has an empty version list, and 1.0-1 still ranks above it. foo > 1:1 rejects 2.0-1
    // because the provided side has no epoch to set against 1. A bare foo has an empty symbol and
    // so accepts 0.1.
    struct Case {
        const char* require;
        const char* provided;
        bool met;
    } cases[] = {
        {"foo >= 1.2", "1.5-1", true},   {"foo >= 1.2", "1.1-1", false},
        {"foo = 1.2", "1.2-7", true},    {"foo = 1.2-3", "1.2-4", false},
        {"foo >= 1.0", "1.0.0-1", true}, {"foo >= 0", "1.0-1", true},
        {"foo > 1:1", "2.0-1", false},   {"foo != 1.0", "2.0", false},
        {"foo != 1.0", "1.0", false},    {"foo", "0.1", true},
    };
    for (const auto& c : cases) {
        const ParsedRequire r = parse_require(c.require);
        EXPECT_EQ(SoftwareCheck::_compare_version(v(c.provided), r.symbol, r.version), c.met) << c.require;
    }
}

TEST(VersionRules, VersionMapJson) {
    const VersionMap map{{"1"}, {"2", "0a"}, {}};
    EXPECT_EQ(map.to_json().dump(), R"({"epoch":["1"],"version":["2","0a"],"release":[]})");
    EXPECT_EQ(VersionMap::from_json(map.to_json()), map);
    // A missing release key is an error and is not read as an empty list, so the key must be
    // written even when that part is empty, as to_json does above.
    EXPECT_THROW(VersionMap::from_json(base::json::loads(R"({"epoch": [], "version": []})")), std::exception);
}

}  // namespace
}  // namespace vx::probe::check
