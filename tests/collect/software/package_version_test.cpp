/*
 * Pins down how package versions are cut, parsed and compared, and how a dependency text is split
 * into name, symbol and version. The tests climb in steps: text into segments, segments into
 * epoch, version and release, then whole versions and single segments under a relation symbol.
 * Many rows differ from what rpm itself would answer, so the tables are the reference for these
 * functions. The last test runs the same pattern in Python and compares the answers text by text.
 */
#include "collect/software/package_version.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "support/files.hpp"

namespace vx::collect {
namespace {

using Segs = std::vector<std::string>;

TEST(SplitVersion, SegmentsAsTheTableSays) {
    // Runs of digits and runs of letters become segments, other characters separate them, and a
    // tilde stays with the letters after it. Single "0" segments at the end are dropped, so
    // "2.0.0" gives just "2" and "0" gives nothing, while "00" and zeros before another segment
    // stay.
    const std::vector<std::pair<std::string, Segs>> cases = {
        {"4.8.5", {"4", "8", "5"}},
        {"1.0.2k", {"1", "0", "2", "k"}},
        {"3.0rc1", {"3", "0", "rc", "1"}},
        {"el7_9", {"el", "7", "9"}},
        {"5.1+git2", {"5", "1", "git", "2"}},
        {"1.0~rc1", {"1", "0", "~rc", "1"}},
        {"1.10.0", {"1", "10"}},
        {"2.0.0", {"2"}},
        {"1.00", {"1", "00"}},
        {"1..2", {"1", "2"}},
        {"0", {}},
        {"", {}},
        {"-1.0-", {"1"}},
        {"0.0.1", {"0", "0", "1"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(split_version(text), expected) << text;
    // No text at all gives the same result as an empty text.
    EXPECT_TRUE(split_version(std::nullopt).empty());
}

TEST(ParseVersion, EpochVersionRelease) {
    struct Case {
        std::string text;
        Segs epoch, version, release;
    };
    // The epoch ends at the first colon and the release starts at the first dash after it. Further
    // parts are dropped: "1:2:3" loses the 3 and "1.0-2-3" loses its last part. An epoch of 0
    // splits into nothing, so it equals having none.
    const std::vector<Case> cases = {
        {"4.8.5", {}, {"4", "8", "5"}, {}},
        {"1:1.0.2k-19.el7", {"1"}, {"1", "0", "2", "k"}, {"19", "el", "7"}},
        {"0:2.17-317.el7", {}, {"2", "17"}, {"317", "el", "7"}},
        {"1.0-2-3", {}, {"1"}, {"2"}},
        {"1:2:3", {"1"}, {"2"}, {}},
        {"2-1:3-4", {"2", "1"}, {"3"}, {"4"}},
    };
    for (const auto& c : cases) {
        const ParsedVersion parsed = parse_version(c.text);
        EXPECT_EQ(parsed.epoch, c.epoch) << c.text;
        EXPECT_EQ(parsed.version, c.version) << c.text;
        EXPECT_EQ(parsed.release, c.release) << c.text;
    }
    // Empty parts are written as empty lists, so the three keys are present whatever the text
    // holds.
    EXPECT_EQ(base::json::dumps(version_to_json(parse_version("4.8.5"))),
              R"({"epoch": [], "version": ["4", "8", "5"], "release": []})");
}

TEST(CompareVersion, WorkedExamples) {
    struct Case {
        std::string target, symbol, src;
        bool expected;
    };
    // Epochs decide first, so "1:1.0" beats "2.0". "1.0" equals "1" because both split to one
    // segment, while "1.00" keeps an extra one and is greater; "1.0~rc1" is greater than "1.0" for
    // the same reason. A text without segments satisfies none of the symbols tried, and "!=" and
    // "==" give false here. The 30-digit rows exceed 64-bit integers.
    const std::vector<Case> cases = {
        {"1.2.10", ">", "1.2.9", true},
        {"1.0", "=", "1", true},
        {"1.01", "=", "1.1", true},
        {"1.0-1", ">=", "1.0", true},
        {"1.0-1", "=", "1.0", false},
        {"1:1.0", ">", "2.0", true},
        {"0:1.0", "=", "1.0", true},
        {"1.2", ">", "1.a", true},
        {"1.0", "<", "1.a", true},
        {"1.2a", ">", "1.2", true},
        {"1.0~rc1", ">", "1.0", true},
        {"1.0.beta", ">", "1.0.RC", true},
        {"1.2", ">", "1.2", false},
        {"0", "=", "0", false},
        {"1.2", "!=", "1.3", false},
        {"", "=", "", false},
        {"0", ">=", "0", false},
        {"", "<=", "", false},
        {"1.0.0", "=", "1", true},
        {"1.00", ">", "1", true},
        {"1.00", ">", "1.0", true},
        {"2", ">", "beta", true},
        {"RC", "<", "beta", true},
        {"rc", ">", "RC", true},
        {"1.2", "==", "1.2", false},
        {"1.2", "<=", "1.2", true},
        {"1.2", ">=", "1.2", true},
        {"1.2", "<", "1.2", false},
        {"1.3", "<", "1.2", false},
        {"1.1", "<=", "1.2", true},
        {"123456789012345678901234567890", ">", "123456789012345678901234567889", true},
        {"000123456789012345678901234567890", "=", "123456789012345678901234567890", true},
        {"1.007", "=", "1.7", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_version(parse_version(c.target), c.symbol, parse_version(c.src)), c.expected)
            << c.target << " " << c.symbol << " " << c.src;
    }
}

// The first value of the pair tells whether the segments are equal, the second whether the
// relation holds. A number ranks above letters whatever its value, so "1" is not below "a".
TEST(CompareSingleVersion, KindsDecideBeforeValues) {
    EXPECT_EQ(compare_single_version("10", ">", "9"), std::make_pair(false, true));
    EXPECT_EQ(compare_single_version("007", "=", "7"), std::make_pair(true, true));
    EXPECT_EQ(compare_single_version("1", "<", "a"), std::make_pair(false, false));
    EXPECT_EQ(compare_single_version("a", "<", "1"), std::make_pair(false, true));
    EXPECT_EQ(compare_single_version("a", "=", "a"), std::make_pair(true, true));
    // Text is compared by character code, where the tilde comes after "z".
    EXPECT_EQ(compare_single_version("~", ">", "z"), std::make_pair(false, true));
    EXPECT_EQ(compare_single_version("", "<", "a"), std::make_pair(false, true));
    // With a symbol that is no relation, equality is still reported but the relation is false.
    EXPECT_EQ(compare_single_version("a", "~", "a"), std::make_pair(true, false));
}

// The relation pattern of the collection, against Python's own re.match of it.
TEST(MatchRelation, AgreesWithPythonRe) {
    // The rows probe greedy matching ("a < b < c" has the name "a < b"), blanks left over in name
    // or version, a no-break space or line end as the single blank, and empty parts.
    const std::vector<std::string> texts = {
        "foo >= 1.2",
        "foo = 1:2.3-4",
        "a < b < c",
        "foo>=1.2",
        "foo  >=  1.2",
        "foo != 2",
        "foo <= 3 extra",
        "python(abi) = 3.6",
        "libc.so.6()(64bit)",
        "x = ",
        "x =  ",
        " = 1",
        "a\t=\t1",
        "a = 1\nb = 2",
        "a\n= 1",
        "name \xc2\xa0= 1",
        "name =\xc2\xa0 1",
        "a <> b",
        "a << b",
        "=",
        "a > = b",
        "a = = b",
        "",
        "a = b = c",
        "a => 1",
    };
    const vx::test::TempDir tmp("vx-relation");
    const std::filesystem::path& dir = tmp.path();
    {
        // Texts travel as hex because some contain line ends and one is empty; each still takes
        // one line. The inner block closes the file before Python reads it.
        std::ofstream in(dir / "in", std::ios::binary);
        for (const auto& t : texts) {
            // As plain char, bytes such as 0xc2 could be negative and would not print as two hex
            // digits.
            for (unsigned char c : t)
                in << fmt::format("{:02x}", c);
            in << "\n";
        }
    }
    std::ofstream(dir / "run.py") << R"PY(import re, sys
p = re.compile(r"(.*)\s(<|<=|=|!=|>=|>)\s(.*)")
for line in sys.stdin:
    t = bytes.fromhex(line.strip()).decode()
    m = p.match(t)
    print(repr(m.groups()) if m else "None")
)PY";
    const std::string cmd = "/usr/bin/python3 " + (dir / "run.py").string() + " < " + (dir / "in").string() + " > " +
                            (dir / "out").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream out(dir / "out");
    std::vector<std::string> answers;
    for (std::string line; std::getline(out, line);)
        answers.push_back(line);
    // The loop indexes both lists together, so a differing count must stop the test here.
    ASSERT_EQ(answers.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto relation = match_relation(texts[i]);
        // Rebuilds the text Python prints for a tuple of three strings, for example ('foo', '>=',
        // '1.2').
        const std::string mine = relation ? "(" + base::text::repr(relation->name) + ", " +
                                                base::text::repr(relation->symbol) + ", " +
                                                base::text::repr(relation->version) + ")"
                                          : "None";
        EXPECT_EQ(mine, answers[i]) << base::text::repr(texts[i]);
    }
}

}  // namespace
}  // namespace vx::collect
