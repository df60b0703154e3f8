/*
 * Checks that space, tab, newline and backslash become three-digit octal escapes, that other
 * bytes, UTF-8 letters included, pass unchanged, and that unescaping reverses it.
 */
#include "base/path_escape.hpp"

#include <gtest/gtest.h>

namespace vx::base {
namespace {

TEST(PathEscape, EscapesFieldSeparatorsAndBackslashOnly) {
    const struct {
        std::string path, field;
    } cases[] = {
        {"/usr/share/a b", "/usr/share/a\\040b"},
        {"/x\ty", "/x\\011y"},
        {"/x\ny", "/x\\012y"},
        {"/x\\y", "/x\\134y"},
        {"/plain/ünï-codé_1.0", "/plain/ünï-codé_1.0"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_path_field(c.path), c.field) << c.path;
        EXPECT_EQ(unescape_path_field(c.field), c.path) << c.field;
    }
}

// Refused with nullopt: a lone backslash, too few digits, a digit above 7, a value past one byte
// (octal 400 is 256), a hex form.
TEST(PathEscape, RefusesBrokenEscapes) {
    for (const char* field : {"/a\\", "/a\\04", "/a\\09x", "/a\\400", "\\x41"})
        EXPECT_EQ(unescape_path_field(field), std::nullopt) << field;
}

}  // namespace
}  // namespace vx::base
