// The standalone command's logger "kiv": every record at debug level and above goes to its log
// file, /var/log/kiv.log (created 0600, rotated at 1,024,000 bytes into five read-only copies),
// and records at info level and above to standard error. It is built on first use, before the
// command sets the file's mode for the run (log_file_init); messages are fixed texts or
// %-formats with their arguments.
#pragma once

#include <string>

#include "base/logging.hpp"

namespace vx::kiv {

// Where the logger writes; tests change it before the logger is first used.
void set_log_file(std::string path);
std::string log_file();

// The logger, its handlers added on first use. Throws base::fs::OsError when the log file
// cannot be opened, and then tries again on the next call.
base::logging::Logger& log();

}  // namespace vx::kiv
