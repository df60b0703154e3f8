#pragma once

// Helpers for the collection-side tests: temporary folders, file helpers, fake programs put in
// front of PATH, a capture of the client log, and log locations under a temporary root (set
// before any test runs, so that no test writes to the real log folder).

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "common/logger_generator.hpp"
#include "support/files.hpp"
#include "support/unit_helpers.hpp"

namespace vx::collect::testing {

namespace stdfs = std::filesystem;

using vx::test::TempDir;

inline void write_text(const std::string& path, const std::string& content, mode_t mode = 0644) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

using vx::test::read_text;
using vx::test::run;
using vx::test::tree;

inline mode_t mode_of(const std::string& path) {
    return vx::test::lmode_of(path);
}

inline mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

using vx::test::ScopedEnv;

// A folder of fake programs put in front of PATH while the object lives.
class FakeBin {
  public:
    FakeBin() : path_("PATH", dir_.str() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")) {}

    // Writes an executable shell script `name` with `body` after "#!/bin/sh".
    std::string add(const std::string& name, const std::string& body) {
        const std::string file = dir_.file(name);
        write_text(file, "#!/bin/sh\n" + body, 0755);
        return file;
    }
    std::string dir() const { return dir_.str(); }

  private:
    TempDir dir_;
    ScopedEnv path_;
};

// Records what reaches the client logger while it lives, as "LEVEL:message".
class LogCapture : public vx::test::LogCapture {
  public:
    explicit LogCapture(int level = base::logging::DEBUG) : vx::test::LogCapture(common::CLIENT_LOG(), level) {}
};

// Keeps the console quiet; the capture handlers see every record, the log file too.
inline void quiet_client_console() {
    for (const auto& handler : common::CLIENT_LOG().handlers()) {
        if (dynamic_cast<base::logging::FileHandler*>(handler.get()) == nullptr) {
            handler->set_level(base::logging::CRITICAL + 1);
        }
    }
}

inline const bool collect_log_environment_registered =
    (::testing::AddGlobalTestEnvironment(new vx::test::LogRootEnvironment("vx_collect_logs", quiet_client_console)),
     true);

}  // namespace vx::collect::testing
