/*
 * Tests text against the refused set one decoded character at a time and stops at the first match;
 * empty text passes.
 */
#include "env_check/actor_common_methods/special_characters.hpp"

#include "base/text.hpp"

namespace vx::env_check {

namespace {

bool in_set(char32_t c) {
    for (std::size_t i = 0; i < SPECIAL_REGEX.size();) {
        // Decoding matters because U+FF01 shares its first two bytes with U+FF1B yet is allowed.
        const base::text::CodePoint cp = base::text::next_code_point(SPECIAL_REGEX, i);
        if (cp.value == c)
            return true;
        i += cp.length;
    }
    return false;
}

}  // namespace

bool unusual_glyph_verify(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const base::text::CodePoint cp = base::text::next_code_point(text, i);
        if (in_set(cp.value))
            return false;
        i += cp.length;
    }
    return true;
}

}  // namespace vx::env_check
