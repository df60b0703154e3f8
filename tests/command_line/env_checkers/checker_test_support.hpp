// Shared pieces of the start-up checker tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/logging.hpp"
#include "common/logger_generator.hpp"
#include "support/files.hpp"

namespace vx::cli::testing_support {

using vx::test::TempDir;

// The standing loggers write below a temporary root, never to the real log folders.
inline void use_temporary_log_root() {
    static const TempDir root;
    static const bool set = [] {
        common::set_default_log_locations(common::LogLocations::under_root(root.path()));
        return true;
    }();
    (void)set;
}

// Keeps the messages of the records a logger passes on.
class CaptureHandler : public base::logging::Handler {
  public:
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  protected:
    void emit(base::logging::LogRecord& record) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(record.get_message());
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// Restores an environment variable on scope exit.
class EnvGuard {
  public:
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name))
            old_ = v;
    }
    ~EnvGuard() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs in another working folder for the scope.
class CwdGuard {
  public:
    explicit CwdGuard(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~CwdGuard() { std::filesystem::current_path(old_); }

  private:
    std::filesystem::path old_;
};

}  // namespace vx::cli::testing_support
