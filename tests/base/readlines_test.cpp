/*
 * Pins that readlines cuts only after line feeds, which stay in their piece, so carriage returns
 * and form feeds never split.
 */
#include <gtest/gtest.h>

#include "base/text.hpp"

namespace vx::base::text {
namespace {

TEST(ReadlinesTest, SplitsAfterEachLineFeedOnly) {
    using V = std::vector<std::string>;
    EXPECT_EQ(readlines(""), V{});
    EXPECT_EQ(readlines("a\nb"), (V{"a\n", "b"}));
    EXPECT_EQ(readlines("a\n\nb\n"), (V{"a\n", "\n", "b\n"}));
    EXPECT_EQ(readlines("a\rb\fc\n"), (V{"a\rb\fc\n"}));
}

}  // namespace
}  // namespace vx::base::text
