// The test for shell special characters that actors apply to package names and paths taken from
// the node before they use them.
#pragma once

#include <string_view>

namespace vx::env_check {

// The set of refused characters (not a pattern): # $ ( ) { } < > ? ^ ! = ' " & ; and the
// full-width semicolon and comma (U+FF1B, U+FF0C). The ASCII comma is allowed.
inline constexpr std::string_view SPECIAL_REGEX = "#$(){}<>?^!='\"&;\xEF\xBC\x9B\xEF\xBC\x8C";

// True when no character of `text` is in SPECIAL_REGEX.
bool unusual_glyph_verify(std::string_view text);

}  // namespace vx::env_check
