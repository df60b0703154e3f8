// The small text files the command consults (/proc/cmdline, /etc/fstab, kiv.conf,
// /etc/os-release), read as UTF-8 text with "\r\n" and "\r" as "\n". The path readers share
// common::read_text_file's frame: a missing, unusable or undecodable file is logged once and
// gives the empty result; they never throw. The stream parsers log nothing and let errors pass.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "common/line_files.hpp"

namespace vx::kiv {

using common::TextMap;

// The words of the last line that is not empty (a one-line file such as /proc/cmdline).
std::vector<std::string> read_file_to_list(const std::string& filepath);
// Every line that is not empty, as written, with its "\n" (the last one may lack it).
std::vector<std::string> read_file_to_line_list(const std::string& filepath);
// Key/value lines as common::read_file_to_dict reads them; a line without `delim` is skipped.
TextMap read_file_to_dict(const std::string& filename, const std::string& delim);

// The version of the first of `lines` (each with its line break) that holds `key` anywhere and
// an "=": the text between its first and second "=" (or to the end of the line, line break
// included), untrimmed; "" when no line counts. The key of a distribution's version file is the
// first five characters of its ID followed by "version".
std::string version_of_lines(const std::vector<std::string>& lines, const std::string& key);

// The parsers of read_file_to_list and read_file_to_dict on an open stream.
std::vector<std::string> read_file_lines_to_list(std::istream& filepath);
using common::read_file_lines_to_dict;

// common::get_key_value_from_file through the command's logger: ID=centos gives centos, a quoted
// value the text between its first two quotes, ID "rhel" reads as "redhat".
std::string get_key_value_from_file(const std::string& path, const std::string& keyname);

}  // namespace vx::kiv
