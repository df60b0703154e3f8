#pragma once

// Helpers for the check-side unit tests: temporary folders, file helpers, a
// capture of the upgrade-check log, and log locations under a temporary root
// (set before any test runs, so that no test writes to the real log folder).

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "common/logger_generator.hpp"
#include "support/unit_helpers.hpp"

namespace vx::probe::testing {

namespace stdfs = std::filesystem;

using vx::test::TempDir;

inline void write_text(const stdfs::path& path, const std::string& content) {
    stdfs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

using vx::test::read_text;
using vx::test::tree;

inline mode_t mode_of(const stdfs::path& path) {
    return vx::test::lmode_of(path);
}

// Runs a command and fails the test when it does not succeed.
inline void run_ok(const std::vector<std::string>& argv, const std::optional<stdfs::path>& cwd = std::nullopt) {
    const base::process::Result result = vx::test::run(argv, cwd);
    ASSERT_TRUE(result.ok()) << argv.front() << ": " << result.out << result.err << result.start_error;
}

// Runs `check` as an unprivileged user: in this process when it is not root,
// else in a child that has switched to "nobody" (65534), so that permission
// checks bite. `path` is made searchable by others for the time of the call.
// True when `check` returned true.
inline bool as_unprivileged(const stdfs::path& path, const std::function<bool()>& check) {
    if (::geteuid() != 0)
        return check();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    ::chmod(path.c_str(), (st.st_mode & 07777) | 0055);
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            try {
                ok = check();
            } catch (...) {
            }
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::chmod(path.c_str(), st.st_mode & 07777);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Records what reaches the upgrade-check logger while it lives ("ERROR:message" lines, in order).
class LogCapture : public vx::test::LogCapture {
  public:
    LogCapture() : vx::test::LogCapture(common::UPLIFT_PROBE_LOG()) {}
};

// Log configuration and log files below a temporary root, for the whole test program.
inline const bool probe_log_environment_registered =
    (::testing::AddGlobalTestEnvironment(new vx::test::LogRootEnvironment("vx_probe_logs")), true);

}  // namespace vx::probe::testing
