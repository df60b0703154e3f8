#pragma once

// JSON result files of the check side and the modes of result trees.

#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vx::probe {

// Writes `result_data` as indented JSON (ASCII only, no final newline). A
// missing folder is made, the innermost one set to DIR_MODE. The file is
// replaced atomically (temporary file, flush, rename) and ends with FILE_MODE.
// Failures are logged and raised as BaseCustomException; failures to make the
// folder pass as vx::base::fs::OsError.
void save_data_to_json_file(const std::string& result_path, const base::json::Value& result_data, int indent = 2);

// The JSON value of the file. A file that cannot be read gives
// BaseCustomException "file <path> not exists"; bad content gives
// vx::base::json::ParseError.
base::json::Value load_json_file(const std::string& file_path);

// Sets `path` to dir_mode, then every folder below it to dir_mode and every
// regular file to file_mode (links and special files untouched). A missing
// path is logged and ignored.
void recurse_chmod(const std::string& path, mode_t dir_mode = 0750, mode_t file_mode = 0640);

// Paths of every non-folder entry below `dir_path`, top down, in listing order.
std::vector<std::string> walk_dir(const std::string& dir_path);

}  // namespace vx::probe
