#pragma once
// Helpers shared by the unit tests of the programs (temporary folders: support/files.hpp): file
// helpers, running a command, a capture of one logger's records, and a test
// environment that puts the log locations under a temporary root before any test runs (so that
// no test writes to the real log folder).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "base/process.hpp"
#include "common/logger_generator.hpp"
#include "support/files.hpp"

namespace vx::test {

// The whole file as bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The permission bits of what `path` names, links not followed; 0 when nothing is there.
inline mode_t lmode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Every entry below `root`, relative, sorted.
inline std::vector<std::string> tree(const std::filesystem::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().lexically_relative(root).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `argv` with no input, in `cwd` when given.
inline base::process::Result run(const std::vector<std::string>& argv,
                                 const std::optional<std::filesystem::path>& cwd = std::nullopt) {
    base::process::Options options;
    options.input = base::process::Input::null();
    options.cwd = cwd;
    return base::process::run(argv, options);
}

// Records what reaches `logger` while it lives, as "LEVEL:message", in order. With `level`, the
// logger's level is set to it for that time.
class LogCapture {
  public:
    explicit LogCapture(base::logging::Logger& logger, std::optional<int> level = std::nullopt)
        : logger_(logger), handler_(std::make_shared<Collector>()), old_level_(logger.level()), set_level_(level) {
        if (set_level_)
            logger_.set_level(*set_level_);
        logger_.add_handler(handler_);
    }
    ~LogCapture() {
        logger_.remove_handler(handler_);
        if (set_level_)
            logger_.set_level(old_level_);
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
            if (line.rfind(level + ":", 0) == 0)
                out.push_back(line.substr(level.size() + 1));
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
    base::logging::Logger& logger_;
    std::shared_ptr<Collector> handler_;
    int old_level_;
    std::optional<int> set_level_;
};

// Log configuration and log files below a temporary root named after `tag`, for the whole test
// program; `after_setup` runs once the locations are set.
class LogRootEnvironment : public ::testing::Environment {
  public:
    explicit LogRootEnvironment(std::string tag, std::function<void()> after_setup = {})
        : tag_(std::move(tag)), after_setup_(std::move(after_setup)) {}

    void SetUp() override {
        root_ = make_temp_dir(tag_);
        common::set_default_log_locations(common::LogLocations::under_root(root_));
        if (after_setup_)
            after_setup_();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

  private:
    std::string tag_;
    std::function<void()> after_setup_;
    std::filesystem::path root_;
};

}  // namespace vx::test
