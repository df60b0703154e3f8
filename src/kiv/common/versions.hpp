// Two facts about the host: how two OS version texts compare, and whether the SELinux tools
// are there.
#pragma once

#include <string>

namespace vx::kiv {

// Compares the first "_"-separated part that begins with "V" of each text (the running
// system's version first). Runs of digits compare as numbers, so V2.0SP10 is newer than
// V2.0SP9; other characters by their code, and a text that is a proper beginning of the other
// is older. COMPARE_FST_NEWER_THAN_SND, COMPARE_FST_EUQAL_SND or COMPARE_FST_ODLER_THAN_SND
// with an info line; COMPARE_VERSION_FAILED after "OS version error" (an empty text) or "can't
// prase OS version from %s, %s" (no "V" part).
int compare_os_version(const std::string& os_ver1, const std::string& os_ver2);

// Whether `program` is a regular file (links followed) that the real user may execute.
bool is_selinux_install(const std::string& program = "/usr/sbin/getenforce");

}  // namespace vx::kiv
