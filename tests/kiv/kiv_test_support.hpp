#pragma once
// The kiv tests' log: the command's logger writes below a temporary folder for the whole test
// program (never the real /var/log/kiv.log) and is captured whole.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// Before any test: the command's log file below a temporary folder, unless the program runs in
// tests/sandbox/run, where /var/log/kiv.log is the sandbox's.
class KivLogRoot : public ::testing::Environment {
  public:
    void SetUp() override {
        if (in_sandbox())
            return;
        root_ = vx::test::make_temp_dir("vx_kiv_log");
        set_log_file((root_ / "kiv.log").string());
    }
    void TearDown() override {
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }

  private:
    std::filesystem::path root_;
};

inline const bool kiv_log_root_registered = (::testing::AddGlobalTestEnvironment(new KivLogRoot), true);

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
