/*
 * Checks which characters make the glyph verifier refuse a text, including the full-width comma
 * and semicolon, and which pass.
 */
#include "env_check/actor_common_methods/special_characters.hpp"

#include <gtest/gtest.h>

namespace vx::env_check {
namespace {

TEST(UnusualGlyphVerify, Table) {
    EXPECT_EQ(SPECIAL_REGEX.size(), 22u);
    // The literals break after the UTF-8 bytes because "b" is a hex digit and would be read as
    // part of the escape.
    const std::vector<std::pair<std::string, bool>> cases{
        {"", true},
        {"kernel-4.18.0_1.x86_64+x/usr/lib", true},
        {"a,b", true},
        {"a\xEF\xBC\x8C"
         "b",
         false},  // full-width comma
        {"a;b", false},
        {"a\xEF\xBC\x9B"
         "b",
         false},  // full-width semicolon
        {"a\xEF\xBC\x9A"
         "b",
         true},  // full-width colon
        {"#a", false},
        {"a$b", false},
        {"ab'", false},
        {"a b", true},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(unusual_glyph_verify(text), want) << text;
    // A character in mid-text must be caught too.
    for (char c : std::string("#$(){}<>?^!='\"&;"))
        EXPECT_FALSE(unusual_glyph_verify(std::string("x") + c + "y")) << c;
}

}  // namespace
}  // namespace vx::env_check
