// The front ends' lines for the operator: options given with two dashes, and the line before a
// permission failure (a run without root rights is in operator_road_test.sh).
#include "command_line/parsers/operator_hints.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fs.hpp"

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

TEST(OperatorHints, NoRootLineForRootOrOtherFailures) {
    // The tests run as root: a permission error names no missing rights then.
    EXPECT_EQ(root_line(base::fs::OsError(EACCES, "/opt/Velantrimox-upgrade")),
              ::geteuid() == 0 ? std::nullopt
                               : std::optional<std::string>("run this program as root: it writes below /opt and "
                                                            "/var/log (/opt/Velantrimox-upgrade)"));
    EXPECT_EQ(root_line(base::fs::OsError(ENOENT, "/opt/Velantrimox-upgrade")), std::nullopt);
    EXPECT_EQ(root_line(std::runtime_error("Permission denied")), std::nullopt);
    try {
        try {
            throw base::fs::OsError(EACCES, "/opt/x");
        } catch (const std::exception& e) {
            std::throw_with_nested(std::runtime_error(e.what()));
        }
    } catch (const std::exception& wrapped) {
        EXPECT_EQ(root_line(wrapped).has_value(), ::geteuid() != 0);
    }
}

}  // namespace
}  // namespace vx::cli::operator_hints
