// The file capabilities under /usr before the upgrade: "getcap -r /usr" appended, line for
// line, below the topic "file_caps" of a result file, closed by one empty line.
#pragma once

#include <string>

namespace vx::kiv {

// The topic line first, whatever follows. getcap's error output is the command's own. False
// after "failed to get file caps, returned %d" when getcap ends with another status than 0
// (only the topic line is then appended). A getcap that cannot start (base::process::StartError),
// output that is not UTF-8 (base::process::DecodeError) and writer errors reach the caller.
bool get_file_caps(const std::string& filepath, const std::string& getcap = "/usr/sbin/getcap");

}  // namespace vx::kiv
