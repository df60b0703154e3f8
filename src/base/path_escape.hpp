#pragma once

// Paths in line-oriented lists whose fields are separated by blanks: a blank,
// tab, line feed or backslash in a path is written as a three-digit octal
// escape (\040, \011, \012, \134), as /proc/mounts does; every other byte is
// written as it is.

#include <optional>
#include <string>
#include <string_view>

namespace vx::base {

std::string escape_path_field(std::string_view path);
// The path of an escaped field; none when a backslash starts no three-digit
// octal escape.
std::optional<std::string> unescape_path_field(std::string_view field);

}  // namespace vx::base
