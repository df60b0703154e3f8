// Reading /etc/kiv/kiv.conf and the INI-like state files under /opt/kiv (the retry file, the
// facts file) with the INI reader base::ini::ConfigParser: section names exact, option names in
// any case, DEFAULT visible in every section, %% and %(name)s in values, comments and
// continuation lines as configparser has them. Files written by appending may repeat a topic,
// and the [partition] section holds lines without a delimiter: a section or option given twice
// is read with the later value winning, and a line without a delimiter is an option without a
// value. Reads never create, change or lock a file and never throw.
#pragma once

#include <optional>
#include <string>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/ini_keys.hpp"

namespace vx::kiv {

// The value of `option` in section `item` of the INI file at `path` (DEFAULT's when the section
// lacks it), or "": after the debug line "section %s not exist" or "option %s not exist"; after
// the error line "file %s not found" when the file cannot be opened or read (nothing is
// created); after the error line "read data from %s failed: %s" when the INI reader refuses
// the text (a line before the first section, a bad "%", text that is not UTF-8).
std::string get_item_value(const std::string& path, const std::string& item, const std::string& option);
// The same for a key of kiv.conf's list (kiv/common/kiv_conf.hpp), through which every reader of
// that file asks.
std::string get_item_value(const std::string& path, const base::ini::Key& key);

// The same value read the same way, silently: nothing when the file cannot be read, the reader
// refuses it, or it holds no such option (for a look that the stage itself judges later).
std::optional<std::string> find_item_value(const std::string& path, const std::string& item, const std::string& option);
std::optional<std::string> find_item_value(const std::string& path, const base::ini::Key& key);

// The reader's options as above: not strict, keys without values taken.
base::ini::Options ini_options();

// check_level of [check]: "high_impact" or "low_impact" exactly; else "" after the error line
// "path %s isn't readable" (the file is not read) or "check level [%s] error".
std::string get_check_level(const std::string& kiv_conf);

// cmdline_value of [cmdline] when it holds anything but white space, else "".
std::string get_cmdline(const std::string& kiv_conf);

// A regular file (links followed) that the real user may read.
using base::fs::is_file_readable;

}  // namespace vx::kiv
