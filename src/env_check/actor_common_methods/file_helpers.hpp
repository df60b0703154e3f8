// Text-file and path helpers of the actors: topic and item line files (among them
// /opt/kiv/check_result), their key=value reader and the INI lookup for the actors'
// configuration (both over base::ini). The path tests are base::fs::is_file_readable,
// is_sub_directory and is_dir_depth_legal. Logs go to the upgrade-check logger.
//
// Line files: a topic line is "[topic]\n", an item line "name=content\n", a plain line
// "text\n". A file a writer creates gets the bits 0600; an existing file keeps its bits.
// So that one value can never add lines, the writers refuse (std::invalid_argument, nothing
// written) a text holding a line end other than one final "\n", an item name holding "=" (or
// beginning with "[" or "#", which the reader would skip), and a topic that begins with "[".
#pragma once

#include <istream>
#include <string>

#include <nlohmann/json.hpp>

namespace vx::env_check {

// Key -> value in the order keys were first read.
using TextMap = nlohmann::ordered_map<std::string, std::string>;

// Replaces the content with `topic` + "\n" (a temporary file renamed into place).
void write_to_file_in_empty(const std::string& filename, const std::string& topic);
// Appends `lines` + "\n".
void write_lines_to_file(const std::string& filename, const std::string& lines);
// Appends "[" + topic + "]\n".
void write_topic_to_file(const std::string& filename, const std::string& topic);
// Appends item_name + "=" + item_content + "\n".
void write_item_to_file(const std::string& filename, const std::string& item_name, const std::string& item_content);
// The writers throw base::fs::OsError when the file cannot be opened or written.

// The file read with the line rules of base::ini::read_key_values, `delim` as the delimiter
// (lines that are empty or begin with "#" or "[" skipped; the key is the trimmed text before the
// first `delim`, the value the trimmed text between the first and a second `delim`; the first
// line of a key wins; a line without `delim` stores nothing).
// Empty, with an error log, when the file is missing, not a regular file, or cannot be read,
// decoded or split.
TextMap read_file_to_dict(const std::string& filename, const std::string& delim);
// The same rules on an open stream; decoding failures (base::process::DecodeError) and an empty
// `delim` (std::invalid_argument) reach the caller.
TextMap read_file_lines_to_dict(std::istream& filepath, const std::string& delim);

// The value of `option` in section `item` of the INI file at `path` (configparser's rules:
// DEFAULT, interpolation, option names in any case), or "" with an info log when the section or
// the option is missing. The file is opened read-only and never created; a file that cannot be
// opened or read gives "" with the error log "file <path> not found". A file the INI rules refuse
// (base::ini::Error) or that is not UTF-8 (base::ini::DecodeError) throws.
std::string get_item_value(const std::string& path, const std::string& item, const std::string& option);

}  // namespace vx::env_check
