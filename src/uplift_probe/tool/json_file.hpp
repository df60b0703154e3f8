#pragma once

// JSON result files of the check side and the modes of result trees: common/json_file.hpp's
// writer and reader in the check side's style (ASCII only, failures logged to the check log).

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "common/constants/configs.hpp"
#include "common/json_file.hpp"

namespace vx::probe {

const common::JsonFileStyle& json_file_style();

// Indented JSON, ASCII only, no final newline; see common::save_data_to_json_file.
inline void save_data_to_json_file(const std::string& result_path, const base::json::Value& result_data,
                                   int indent = 2) {
    common::save_data_to_json_file(result_path, result_data, indent, json_file_style());
}

// See common::save_members_to_json_file; indented as save_data_to_json_file.
inline void save_members_to_json_file(const std::string& result_path, const common::JsonMembers& members,
                                      int indent = 2) {
    common::save_members_to_json_file(result_path, members, indent, json_file_style());
}

// See common::members_json_text and common::save_json_text_file; indented as above.
inline std::string members_json_text(const common::JsonMembers& members, int indent = 2) {
    return common::members_json_text(members, indent, json_file_style());
}
inline std::string members_json_text(std::size_t count, const std::function<common::JsonMember(std::size_t)>& member,
                                     std::size_t width, int indent = 2) {
    return common::members_json_text(count, member, width, indent, json_file_style());
}
inline void save_json_text_file(const std::string& result_path, std::string text) {
    common::save_json_text_file(result_path, std::move(text), json_file_style());
}

// See common::load_json_file: "file <path> not exists" when it cannot be read; content that
// is not JSON raises BaseCustomException "<what> <path> is not valid JSON: <the parse error>".
base::json::Value load_json_file(const std::string& file_path, std::string_view what = "file");

// See common::recurse_chmod; a missing path is logged to the check log.
void recurse_chmod(const std::string& path, mode_t dir_mode = common::DIR_MODE, mode_t file_mode = common::FILE_MODE);

// Paths of every non-folder entry below `dir_path`, top down, in listing order.
inline std::vector<std::string> walk_dir(const std::string& dir_path) {
    return base::fs::walk_files(dir_path);
}

}  // namespace vx::probe
