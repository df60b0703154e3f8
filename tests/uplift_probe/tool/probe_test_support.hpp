#pragma once

// Helpers for the check-side unit tests: temporary folders, file helpers, a
// capture of the upgrade-check log, and log locations under a temporary root
// (set before any test runs, so that no test writes to the real log folder).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "base/process.hpp"
#include "common/logger_generator.hpp"

namespace vx::probe::testing {

namespace stdfs = std::filesystem;

// A fresh folder below the test temp folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (stdfs::path(::testing::TempDir()) / "vx_probe_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = stdfs::canonical(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        stdfs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const stdfs::path& path() const { return path_; }
    stdfs::path operator/(const std::string& name) const { return path_ / name; }
    std::string str() const { return path_.string(); }

private:
    stdfs::path path_;
};

inline void write_text(const stdfs::path& path, const std::string& content) {
    stdfs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string read_text(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline mode_t mode_of(const stdfs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Every entry below `root`, relative, sorted.
inline std::vector<std::string> tree(const stdfs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
        names.push_back(it->path().lexically_relative(root).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a command and fails the test when it does not succeed.
inline void run_ok(const std::vector<std::string>& argv, const std::optional<stdfs::path>& cwd = std::nullopt) {
    base::process::Options options;
    options.input = base::process::Input::null();
    options.cwd = cwd;
    const base::process::Result result = base::process::run(argv, options);
    ASSERT_TRUE(result.ok()) << argv.front() << ": " << result.out << result.err << result.start_error;
}

// Runs `check` as an unprivileged user: in this process when it is not root,
// else in a child that has switched to "nobody" (65534), so that permission
// checks bite. `path` is made searchable by others for the time of the call.
// True when `check` returned true.
inline bool as_unprivileged(const stdfs::path& path, const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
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

// Records what reaches the upgrade-check logger while it lives.
class LogCapture {
public:
    LogCapture() : handler_(std::make_shared<Collector>()) { common::UPLIFT_PROBE_LOG().add_handler(handler_); }
    ~LogCapture() { common::UPLIFT_PROBE_LOG().remove_handler(handler_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "ERROR:message" lines, in order.
    std::vector<std::string> lines() const {
        std::lock_guard lock(handler_->mutex);
        return handler_->lines;
    }
    void clear() {
        std::lock_guard lock(handler_->mutex);
        handler_->lines.clear();
    }

private:
    struct Collector : base::logging::Handler {
        std::mutex mutex;
        std::vector<std::string> lines;
        void emit(base::logging::LogRecord& record) override {
            std::lock_guard lock(mutex);
            lines.push_back(base::logging::get_level_name(record.levelno) + ":" + record.get_message());
        }
    };
    std::shared_ptr<Collector> handler_;
};

// Log configuration and log files below a temporary root, for the whole test program.
class ProbeLogEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (stdfs::path(::testing::TempDir()) / "vx_probe_logs_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        common::set_default_log_locations(common::LogLocations::under_root(root_));
    }
    void TearDown() override {
        std::error_code ec;
        stdfs::remove_all(root_, ec);
    }

private:
    stdfs::path root_;
};

inline const bool probe_log_environment_registered =
    (::testing::AddGlobalTestEnvironment(new ProbeLogEnvironment), true);

}  // namespace vx::probe::testing
