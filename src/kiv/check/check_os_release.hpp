// The release version of the running distribution, from its own version file under /etc,
// appended to the facts file as the item os_release under the topic "os_release".
#pragma once

#include <string>

namespace vx::kiv {

// ID and NAME of `root`/etc/os-release pick the version file (`root`/etc/<ID>-latest, else
// `root`/etc/<NAME's first five characters>Linux.conf) and the key (ID's first five characters
// and "version"). The value is recorded as read and returned; "" after "failed to get os_id",
// "failed to get os_name", "failed to find OS version file" or "failed to find OS version".
// Errors while reading the chosen file (base::fs::OsError) and the writers' reach the caller.
std::string check_os_release(const std::string& filepath, const std::string& root = "");

}  // namespace vx::kiv
