// The devices the partition stage must never clear, read from the running system: every device
// that carries a mounted file system (mountinfo) or an active swap area (/proc/swaps), every
// device below such a device through device-mapper (sysfs "slaves", so a root on a logical
// volume protects each of its physical volumes, without asking pvs), and the whole disk of each
// of them.
#pragma once

#include <set>
#include <string>

namespace vx::kiv::partition {

std::set<std::string> protected_devices(const std::string& mountinfo = "/proc/self/mountinfo",
                                        const std::string& swaps = "/proc/swaps", const std::string& sys = "/sys");

}  // namespace vx::kiv::partition
