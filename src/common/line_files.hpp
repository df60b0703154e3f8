// Topic and item line files, such as /opt/kiv/check_result, which the environment checks and
// the standalone upgrade command both write and read: a topic line is "[topic]\n", an item line
// "name=content\n". The writers append one line in one write to a file opened for appending
// (created 0600 less the umask; an existing file keeps its bits). So that one value can never
// add lines, they refuse (std::invalid_argument, nothing written) a text holding a line end
// other than one final "\n", an item name holding "=" (or beginning with "[" or "#", which the
// reader would skip), and a topic that begins with "[". Opening and writing failures are
// base::fs::OsError. The readers log through the logger their caller names.
#pragma once

#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/ini.hpp"
#include "base/logging.hpp"

namespace vx::common {

// Key -> value in the order keys were first read.
using TextMap = nlohmann::ordered_map<std::string, std::string>;

// std::invalid_argument naming `what` when `text` holds a line end other than one final "\n".
void refuse_line_break(std::string_view what, std::string_view text);

// Appends `text` as it stands in one write (O_APPEND, created 0600); base::fs::OsError.
void append_to_file(const std::string& filename, std::string_view text);

// Appends "[" + topic + "]\n".
void write_topic_to_file(const std::string& filename, const std::string& topic);
// Appends item_name + "=" + item_content + "\n".
void write_item_to_file(const std::string& filename, const std::string& item_name, const std::string& item_content);

// The frame of the small text-file readers: `parse` gets the whole file (a regular file, links
// followed). True after the debug line "read data from %s done"; false after one error line:
// "read file error, path %s not exist" (nothing there, a dangling link, the empty path), "read
// file error, path %s is not file", or "read data from %s failed: %s" when opening, reading or
// `parse` threw.
bool read_text_file(const std::string& filename, base::logging::Logger& log,
                    const std::function<void(const std::string& content)>& parse);

// The file read with the line rules of base::ini::read_key_values, `delim` as the delimiter
// (lines that are empty or begin with "#" or "[" skipped; the key is the trimmed text before the
// first `delim`, the value the trimmed text between the first and a second `delim`; the first
// line of a key wins; a line without `delim` stores nothing). Empty, after the error line "read
// file error, path %s not exist", "... is not file" or "read data from %s failed: %s", when the
// file is missing, not a regular file, or cannot be read, decoded or split; after a read the
// debug line "read data from %s done".
TextMap read_file_to_dict(const std::string& filename, const std::string& delim, base::logging::Logger& log);
// The same rules on an open stream; decoding failures (base::process::DecodeError) and an empty
// `delim` (std::invalid_argument) reach the caller.
TextMap read_file_lines_to_dict(std::istream& filepath, const std::string& delim);
// The same with other line rules (blanks kept, the last line of a key winning, ...).
TextMap read_file_lines_to_dict(std::istream& filepath, const base::ini::KeyValueOptions& rules);

// The value of `keyname` in the KEY=value file at `path` (read_file_to_dict with "="), read
// under os_release::grub_key_reading: a value holding '"' gives the text between its first two
// (or from the only one to the end), another one is read as the shell reads it (ID=centos gives
// centos). ID "rhel" reads as "redhat". "" after the error line "read %s to dict error" (nothing
// read) or "file %s can't find the key %s" (key absent, unbalanced quote).
std::string get_key_value_from_file(const std::string& path, const std::string& keyname, base::logging::Logger& log);

}  // namespace vx::common
