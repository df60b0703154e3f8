// Text-file and path helpers of the actors: plain line files and the INI lookup for the actors'
// configuration (over base::ini). The topic and item lines of /opt/kiv/check_result and their
// key=value reader are common's (common/line_files.hpp), shared with the standalone upgrade
// command; the actors read them with the upgrade-check logger. The path tests are
// base::fs::is_file_readable, is_sub_directory and is_dir_depth_legal. Logs go to the
// upgrade-check logger.
//
// A plain line is "text\n". A file a writer creates gets the bits 0600; an existing file keeps
// its bits. So that one value can never add lines, the writers refuse (std::invalid_argument,
// nothing written) a text holding a line end other than one final "\n".
#pragma once

#include <string>

#include "common/line_files.hpp"

namespace vx::env_check {

using common::TextMap;
using common::write_item_to_file;
using common::write_topic_to_file;

// Replaces the content with `topic` + "\n" (a temporary file renamed into place).
void write_to_file_in_empty(const std::string& filename, const std::string& topic);
// Appends `lines` + "\n".
void write_lines_to_file(const std::string& filename, const std::string& lines);
// The writers throw base::fs::OsError when the file cannot be opened or written.

// The value of `option` in section `item` of the INI file at `path` (configparser's rules:
// DEFAULT, interpolation, option names in any case), or "" with an info log when the section or
// the option is missing. The file is opened read-only and never created; a file that cannot be
// opened or read gives "" with the error log "file <path> not found". A file the INI rules refuse
// (base::ini::Error) or that is not UTF-8 (base::ini::DecodeError) throws.
std::string get_item_value(const std::string& path, const std::string& item, const std::string& option);

}  // namespace vx::env_check
