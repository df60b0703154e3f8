// Four facts of the running host, each appended to the facts file `filepath` as its topic line,
// its item line and one empty line (the value is handed over with a line feed of its own):
// the processor type ("arch", arch_info), the version of the host's system Python, which runs
// the test transaction ("python", python_ver), the dist tag of the installed systemd ("dist",
// dist_before_upgrade) and the free space of the backup store ("backup", backup_avail_space).
// A fact that cannot be measured writes nothing and is logged at error level; errors of the
// facts-file writers (base::fs::OsError) and of statvfs reach the caller.
#pragma once

#include <string>

namespace vx::kiv {

// `uname -p`, trimmed; "" (after "failed to get arch info") when it cannot run, fails or prints
// "unknown".
std::string get_arch_info(const std::string& filepath);

// major.minor.micro of `python` (host_python() by default); "" after "failed to get python
// version" when it cannot run or prints no version.
std::string get_python_version(const std::string& filepath, const std::string& python = "");

// The last "."-field of a systemd release, trimmed ("25.qz1" gives "qz1", "25" gives "25").
std::string dist_of_release(const std::string& release);

// The dist tag of get_systemd_release(): false after "read systemd release version error" or
// "systemd release format error %s" (a release ending in ".").
bool check_dist_from_systemd(const std::string& filepath);
// The same for a release already read (the empty text when the query failed).
bool record_dist(const std::string& filepath, const std::string& release);

// The free megabytes of get_store_path(kiv_conf) (free_megabytes); -1 without a store path
// (logged by get_store_path) or after "available space of backup is 0MB".
long long get_backup_avail_space(const std::string& filepath, const std::string& kiv_conf = "");

}  // namespace vx::kiv
