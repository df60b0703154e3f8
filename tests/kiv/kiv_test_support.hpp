#pragma once
// The kiv tests' log: the command's logger writes below a temporary folder (never the real
// /var/log/kiv.log) and is captured whole.
#include <filesystem>
#include <string>
#include <vector>

#include "base/logging.hpp"
#include "kiv/common/logger.hpp"
#include "support/files.hpp"
#include "support/unit_helpers.hpp"

namespace vx::kiv::testing {

// Inside tests/sandbox/run the fixed paths are the sandbox's own.
inline bool in_sandbox() {
    const char* flag = std::getenv("VX_SANDBOX");
    return flag != nullptr && std::string(flag) == "1";
}

// Records every line the command's logger receives, as "LEVEL:message".
class KivLog : public vx::test::LogCapture {
  public:
    KivLog() : vx::test::LogCapture(log()) {}
};

// One block device in a sysfs tree laid out as the kernel lays it: its folder below
// `sys`/devices (with an empty "slaves" folder, and a "partition" file for a partition) and
// its link in `sys`/class/block.
inline void add_sysfs_block(const std::filesystem::path& sys, const std::string& device_path, bool partition) {
    const std::filesystem::path dir = sys / "devices" / device_path;
    std::filesystem::create_directories(dir / "slaves");
    if (partition)
        vx::test::write_file(dir / "partition", "1\n");
    std::filesystem::create_directories(sys / "class" / "block");
    std::filesystem::create_directory_symlink(std::filesystem::path("../..") / "devices" / device_path,
                                              sys / "class" / "block" / dir.filename());
}

}  // namespace vx::kiv::testing
