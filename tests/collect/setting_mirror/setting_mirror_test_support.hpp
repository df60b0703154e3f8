#pragma once
// Helpers for the configuration sync tests: a host root and a new root in temporary folders.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// The lines of `text`, sorted (merged files are compared as sets); every line must end.
inline std::vector<std::string> line_set(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "every line ends: " << text;
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline bool running_as_root() {
    return ::geteuid() == 0;
}

}  // namespace vx::collect::setting_mirror::testing
