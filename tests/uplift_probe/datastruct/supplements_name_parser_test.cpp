#include "uplift_probe/datastruct/supplements_name_parser.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vx::probe {
namespace {

// A token list written compactly: "(", "and", "or", ")" for those kinds and
// "pkg:<text>" for a package token.
std::vector<std::string> shown(const std::vector<Symbol>& symbols) {
    std::vector<std::string> out;
    for (const Symbol& symbol : symbols) {
        if (symbol.name == SupplementsNameParser::PKG_NAME) {
            out.push_back("pkg:" + symbol.value);
        } else {
            EXPECT_EQ(symbol.name, symbol.value);
            out.push_back(symbol.value);
        }
    }
    return out;
}

struct ParseCase {
    std::string input;
    std::vector<std::string> tokens;
};

class SupplementsNameParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SupplementsNameParse, GivesTheTokensInInputOrder) {
    EXPECT_EQ(shown(SupplementsNameParser::parser_supplements_name(GetParam().input)), GetParam().tokens)
        << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SupplementsNameParse,
    ::testing::Values(
        ParseCase{"", {}}, ParseCase{" \t\n ", {}},
        // one word: at most one pair of brackets comes off, no bracket tokens
        ParseCase{"pkgA", {"pkg:pkgA"}}, ParseCase{"(pkgA)", {"pkg:pkgA"}}, ParseCase{"((pkgA))", {"pkg:(pkgA)"}},
        ParseCase{"(pkgA", {"pkg:(pkgA"}}, ParseCase{"pkgA)", {"pkg:pkgA)"}}, ParseCase{"()", {"pkg:"}},
        ParseCase{")", {"pkg:)"}}, ParseCase{"  (pkgA)\n", {"pkg:pkgA"}},
        ParseCase{"pkgA or pkgB", {"pkg:pkgA", "or", "pkg:pkgB"}},
        ParseCase{"pkgA \t\n  or\n\tpkgB", {"pkg:pkgA", "or", "pkg:pkgB"}},
        ParseCase{"pkgA AND pkgB", {"pkg:pkgA AND pkgB"}},
        ParseCase{"(pkgA and (pkgB or pkgC))", {"(", "pkg:pkgA", "and", "(", "pkg:pkgB", "or", "pkg:pkgC", ")", ")"}},
        ParseCase{"(pkgA >= 1.0 and pkgB)", {"(", "pkg:pkgA >= 1.0", "and", "pkg:pkgB", ")"}},
        ParseCase{"(pkgA) or pkgB", {"(", "pkg:pkgA)", "or", "pkg:pkgB"}},
        ParseCase{"((pkgA or pkgB) and pkgC)", {"(", "pkg:(pkgA", "or", "pkg:pkgB", ")", "and", "pkg:pkgC", ")"}},
        ParseCase{"(pkgB and pkgA(x86-64))", {"(", "pkg:pkgB", "and", "pkg:pkgA(x86-64))"}},
        ParseCase{"( pkgA )", {"(", "pkg: pkgA ", ")"}},
        ParseCase{"pkgB or pkgA))", {"pkg:pkgB", "or", "pkg:pkgA", ")", ")"}},
        ParseCase{"(kernel-core = 5.10 or ))) and",
                  {"(", "pkg:kernel-core = 5.10", "or", "pkg:", ")", ")", ")", "and"}},
        ParseCase{"(a if b else c)", {"(", "pkg:a if b else c", ")"}}));

TEST(SupplementsNameMerge, JoinsOnlyAdjacentPackageTokens) {
    const std::vector<Symbol> input = {
        {"pkg", "a"}, {"pkg", ">="}, {"pkg", "1"}, {"and", "and"}, {"pkg", "b"}, {")", ")"}, {"pkg", "c"}, {"pkg", "d"},
    };
    EXPECT_EQ(shown(SupplementsNameParser::_merge_symbol_name(input)),
              (std::vector<std::string>{"pkg:a >= 1", "and", "pkg:b", ")", "pkg:c d"}));

    const auto [merged, last] = SupplementsNameParser::_merge_pkg_names(input, 0);
    EXPECT_EQ(merged, Symbol("pkg", "a >= 1"));
    EXPECT_EQ(last, 2U);
    const auto [tail, tail_last] = SupplementsNameParser::_merge_pkg_names(input, 6);
    EXPECT_EQ(tail.value, "c d");
    EXPECT_EQ(tail_last, 7U);
    // the input is not changed
    EXPECT_EQ(input[0].value, "a");
}

TEST(SupplementsNameSymbol, TextFormIsTheValueAlone) {
    std::ostringstream out;
    out << Symbol("pkg", "pkgA >= 1.0") << '|' << Symbol("(", "(");
    EXPECT_EQ(out.str(), "pkgA >= 1.0|(");
}

}  // namespace
}  // namespace vx::probe
