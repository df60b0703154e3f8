#pragma once

// Helpers for the collection-side tests: temporary folders, file helpers, fake programs put in
// front of PATH, a capture of the client log, and log locations under a temporary root (set
// before any test runs, so that no test writes to the real log folder).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "base/process.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::testing {

namespace stdfs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (stdfs::path(::testing::TempDir()) / "vx_collect_XXXXXX").string();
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
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string str() const { return path_.string(); }

private:
    stdfs::path path_;
};

inline void write_text(const std::string& path, const std::string& content, mode_t mode = 0644) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

inline mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Every entry below `root`, relative, sorted.
inline std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
        names.push_back(it->path().lexically_relative(root).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline base::process::Result run(const std::vector<std::string>& argv,
                                 const std::optional<stdfs::path>& cwd = std::nullopt) {
    base::process::Options options;
    options.input = base::process::Input::null();
    options.cwd = cwd;
    return base::process::run(argv, options);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A folder of fake programs put in front of PATH while the object lives.
class FakeBin {
public:
    FakeBin() : path_("PATH", dir_.str() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")) {}

    // Writes an executable shell script `name` with `body` after "#!/bin/sh".
    std::string add(const std::string& name, const std::string& body) {
        const std::string file = dir_ / name;
        write_text(file, "#!/bin/sh\n" + body, 0755);
        return file;
    }
    std::string dir() const { return dir_.str(); }

private:
    TempDir dir_;
    ScopedEnv path_;
};

// Records what reaches the client logger while it lives, as "LEVEL:message".
class LogCapture {
public:
    explicit LogCapture(int level = base::logging::DEBUG)
        : handler_(std::make_shared<Collector>()), old_level_(common::CLIENT_LOG().level()) {
        common::CLIENT_LOG().set_level(level);
        common::CLIENT_LOG().add_handler(handler_);
    }
    ~LogCapture() {
        common::CLIENT_LOG().remove_handler(handler_);
        common::CLIENT_LOG().set_level(old_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(handler_->mutex);
        return handler_->lines;
    }
    // Lines of one level ("ERROR", "INFO", ...), messages only.
    std::vector<std::string> messages(const std::string& level) const {
        std::vector<std::string> out;
        for (const std::string& line : lines()) {
            if (line.rfind(level + ":", 0) == 0) out.push_back(line.substr(level.size() + 1));
        }
        return out;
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
    int old_level_;
};

class CollectLogEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (stdfs::path(::testing::TempDir()) / "vx_collect_logs_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        common::set_default_log_locations(common::LogLocations::under_root(root_));
        // Keep the console quiet; the capture handlers see every record, the log file too.
        for (const auto& handler : common::CLIENT_LOG().handlers()) {
            if (dynamic_cast<base::logging::FileHandler*>(handler.get()) == nullptr) {
                handler->set_level(base::logging::CRITICAL + 1);
            }
        }
    }
    void TearDown() override {
        std::error_code ec;
        stdfs::remove_all(root_, ec);
    }

private:
    stdfs::path root_;
};

inline const bool collect_log_environment_registered =
    (::testing::AddGlobalTestEnvironment(new CollectLogEnvironment), true);

}  // namespace vx::collect::testing
