// JSON result files and the modes of result trees: the one writer and reader that both the
// collection and the check side use, each with its own style (see collect_tool/utils.hpp and
// uplift_probe/tool/json_file.hpp).
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/logging.hpp"

namespace vx::common {

// What differs between the sides' result files.
struct JsonFileStyle {
    // Escape every non-ASCII character (\uXXXX) or write it as it is.
    bool ensure_ascii = true;
    // Applied to the serialised text before it is written (the collection side's candidate
    // encodings, the upgrade list's removal of blanks); unset: written as it is. Throws
    // BaseCustomException when it cannot convert.
    std::function<std::string(std::string_view text, const std::string& result_path)> encode;
    // Where the failures are logged.
    base::logging::Logger& (*log)();
};

// Writes `result_data` as JSON, `indent` spaces a level (unset: on one line), no final newline.
// A missing folder is made with its missing parents (the process's default mode) and the folder
// itself set to DIR_MODE; an existing folder keeps its mode. The file is replaced atomically
// (temporary file, flush, rename) and ends with FILE_MODE; a failed write leaves the earlier file
// as it was.
// Serialiser, conversion and write failures are logged ("Dumps json file <path> failed, please
// check your raw data!" / "Generate json file <path> failed, please check your raw data!") and
// raised as BaseCustomException; folder errors pass as base::fs::OsError.
void save_data_to_json_file(const std::string& result_path, const base::json::Value& result_data,
                            std::optional<int> indent, const JsonFileStyle& style);
// The same for the object of these members, which is not built.
void save_data_to_json_file(const std::string& result_path, const base::json::Members& members,
                            std::optional<int> indent, const JsonFileStyle& style);

// The members of one JSON object, handed over one at a time: members(emit) calls emit(key, value)
// for each, in order.
using JsonMemberEmit = std::function<void(const std::string& key, const base::json::Value& value)>;
using JsonMembers = std::function<void(const JsonMemberEmit& emit)>;

// save_data_to_json_file of the object that `members` gives, byte for byte, without that object
// ever being whole in memory: each member is serialised as it comes.
void save_members_to_json_file(const std::string& result_path, const JsonMembers& members, std::optional<int> indent,
                               const JsonFileStyle& style);

// The text that save_members_to_json_file writes for these members, whole in memory; what the
// serialiser throws goes on unlogged.
std::string members_json_text(const JsonMembers& members, std::optional<int> indent, const JsonFileStyle& style);

// One member of an object: a reference to its value, which must outlive its use.
struct JsonMember {
    const std::string& key;
    const base::json::Value& value;
};
// The same text for `count` members, member(i) the i-th, serialised on up to `width` threads;
// what the serialiser throws for the first member that fails goes on unlogged.
std::string members_json_text(std::size_t count, const std::function<JsonMember(std::size_t)>& member,
                              std::size_t width, std::optional<int> indent, const JsonFileStyle& style);

// Writes a text of members_json_text as save_members_to_json_file writes its own: the same
// folder, conversion, mode and atomic replacement, with the same failures logged.
void save_json_text_file(const std::string& result_path, std::string text, const JsonFileStyle& style);

// The parsed file, objects in file order. A file that cannot be opened or read is logged and
// raised as BaseCustomException "file <path> not exists"; content that is not JSON (or not UTF-8)
// raises base::json::ParseError unlogged.
base::json::Value load_json_file(const std::string& file_path, const JsonFileStyle& style);

// Sets `path` to dir_mode, then every folder below it to dir_mode and every regular file to
// file_mode (links and special files untouched). A missing path is logged to `log` and ignored.
void recurse_chmod(const std::string& path, mode_t dir_mode, mode_t file_mode, base::logging::Logger& log);

}  // namespace vx::common
