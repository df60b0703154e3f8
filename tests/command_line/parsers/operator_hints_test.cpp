// The front ends' lines for the operator: options given with two dashes, and no line from a
// free-space check that passes (a run without root rights is in operator_road_test.sh).
#include "command_line/parsers/operator_hints.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/fs.hpp"
#include "support/files.hpp"

namespace vx::cli::operator_hints {
namespace {

TEST(OperatorHints, OptionsWithTwoDashes) {
    const std::set<std::string> options{"-repo", "-o", "-target_os_name"};
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {{"uc", "--repo", "http://x/"}, {"options of this program take one dash: -repo"}},
        {{"uc", "--repo=http://x/", "--target_os_name", "T"},
         {"options of this program take one dash: -repo", "options of this program take one dash: -target_os_name"}},
        {{"uc", "-repo", "http://x/", "--version", "--help"}, {}},
        {{"uc", "--", "--repo"}, {}},
        {{"uc", "--", "-o"}, {}},
        {{"--x"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(double_dash_lines(c.arguments, options), c.lines) << ::testing::PrintToString(c.arguments);
}

TEST(OperatorHints, NoLineWhenTheCheckPasses) {
    const vx::test::TempDir dir("vx-operator-hints-ok");
    std::ostringstream out, err;
    const argparse::Console console{&out, &err};
    check_free_space(console, (dir.path() / "output").string(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "output"));
    EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace vx::cli::operator_hints
