// Lines for the operator that the front ends write on the error output before a failure whose
// fixed text does not name its cause: missing root rights, options given with two dashes, a
// missing node file.
#pragma once

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/argparse.hpp"

namespace vx::cli::operator_hints {

// The line before the failure `error` when it is (or carries as its nested cause) a permission
// error of a program that does not run as root: "run this program as root: ..."; nothing
// otherwise.
std::optional<std::string> root_line(const std::exception& error);

// For each word "--NAME" or "--NAME=VALUE" of `arguments` whose one-dash form "-NAME" is in
// `options`, the line "options of this program take one dash: -NAME".
std::vector<std::string> double_dash_lines(const std::vector<std::string>& arguments,
                                           const std::set<std::string>& options);

// Before the failure of pre-env-check and config-migrate without -er.
inline constexpr std::string_view NODE_FILE_REQUIRED =
    "-er NODE.json is required: the node description file of the job, a JSON object with its report_uuid";

// Writes `line` and a line end to `console.err` and flushes it.
void say(const argparse::Console& console, const std::string& line);

}  // namespace vx::cli::operator_hints
