/*
 * Converts paths to blank-free list fields and back through three-digit octal escapes, so that
 * unescaping an escaped path gives the same bytes again.
 */
#include "base/path_escape.hpp"

namespace vx::base {

std::string escape_path_field(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        switch (c) {
            case ' ':
                out += "\\040";
                break;
            case '\t':
                out += "\\011";
                break;
            case '\n':
                out += "\\012";
                break;
            case '\\':
                out += "\\134";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> unescape_path_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // Three characters must follow the backslash: with i at 0, a field of size 4 such as \040
        // passes and \04 is refused.
        if (i + 3 >= field.size())
            return std::nullopt;
        int value = 0;
        for (std::size_t k = 1; k <= 3; ++k) {
            const char d = field[i + k];
            if (d < '0' || d > '7')
                return std::nullopt;
            value = value * 8 + (d - '0');
        }
        // Three digits can reach 0777 (511), but a byte holds at most 0377 (255), so \400 is
        // refused.
        if (value > 0377)
            return std::nullopt;
        out += static_cast<char>(value);
        i += 3;
    }
    return out;
}

}  // namespace vx::base
