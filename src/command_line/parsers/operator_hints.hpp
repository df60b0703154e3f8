// Lines for the operator that the front ends write on the error output before a failure whose
// fixed text does not name its cause: missing root rights, options given with two dashes.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/argparse.hpp"

namespace vx::cli::operator_hints {

// DirectoryStoreChecker().execute(directory, min_space); when it fails for want of rights and
// the program does not run as root, "run this program as root" is written to `console.err`
// first. The failure itself passes through unchanged.
void check_free_space(const argparse::Console& console, const std::string& directory, std::int64_t min_space);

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
