#pragma once
// Helpers for the configuration sync tests: a host root and a new root in temporary folders.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "collect/collect_test_support.hpp"
#include "collect/setting_mirror/host.hpp"

namespace vx::collect::setting_mirror::testing {

using namespace vx::collect::testing;
namespace stdfs = std::filesystem;

// A fake host ("/" of the running system), a new root and a backup root below one folder; the
// host root is set while the object lives.
struct Roots {
    TempDir dir;
    std::string host = dir.file("host");
    std::string target = dir.file("target");
    std::string backup = dir.file("backup");
    HostRootScope scope{host};

    Roots() {
        stdfs::create_directories(host);
        stdfs::create_directories(target);
        stdfs::create_directories(backup);
    }
    void release(const std::string& id, const std::string& version) const {
        write_text(host + "/etc/os-release", "NAME=\"x\"\nID=\"" + id + "\"\nVERSION_ID=\"" + version + "\"\n");
    }
};

inline bool running_as_root() {
    return ::geteuid() == 0;
}

}  // namespace vx::collect::setting_mirror::testing
