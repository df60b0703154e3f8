/*
 * Builds the "kiv" logger once and hands out the same instance afterwards. The path is read
 * through log_file() during that build, so set_log_file has no effect on a logger that already has
 * its handlers.
 */
#include "kiv/common/logger.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "common/custom_rotating_file_handler.hpp"
#include "common/logger_generator.hpp"
#include "kiv/common/constants.hpp"

namespace vx::kiv {

namespace logging = base::logging;

namespace {

constexpr std::int64_t kMaxBytes = 1024000;
constexpr int kBackupCount = 5;

std::mutex& file_mutex() {
    static std::mutex m;
    return m;
}

std::string& file_path() {
    static std::string path(KIV_LOG_PATH);
    return path;
}

logging::Logger& build() {
    logging::Logger& logger = logging::get_logger("kiv");
    // Adding the handlers a second time would write each record twice.
    if (!logger.handlers().empty())
        return logger;
    logger.set_level(logging::DEBUG);
    auto file = std::make_shared<common::CustomRotatingFileHandler>(log_file(), kMaxBytes, kBackupCount);
    file->set_formatter(std::make_shared<logging::Formatter>(common::DEFAULT_FILE_LOG_FORMAT));
    auto console = std::make_shared<logging::StreamHandler>();
    console->set_level(logging::INFO);
    console->set_formatter(std::make_shared<logging::Formatter>(common::DEFAULT_CONSOLE_LOG_FORMAT));
    // Both handlers are attached only after the file handler was constructed. If that throws, the
    // logger still has none, and the static in log() stays uninitialised, so the next call builds
    // again.
    logger.add_handler(console);
    logger.add_handler(file);
    logger.set_propagate(false);
    return logger;
}

}  // namespace

void set_log_file(std::string path) {
    std::lock_guard lock(file_mutex());
    file_path() = std::move(path);
}

std::string log_file() {
    std::lock_guard lock(file_mutex());
    return file_path();
}

logging::Logger& log() {
    static logging::Logger& instance = build();
    return instance;
}

}  // namespace vx::kiv
