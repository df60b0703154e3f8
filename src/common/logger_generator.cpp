#include "common/logger_generator.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"

namespace vx::common {

namespace logging = base::logging;

namespace {

std::mutex& locations_mutex() {
    static std::mutex m;
    return m;
}

LogLocations& current_locations() {
    static LogLocations locations;
    return locations;
}

int clamp_to_int(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

}  // namespace

LogLocations LogLocations::under_root(const std::filesystem::path& root) {
    return LogLocations{rooted(root, LOG_CONFIG_DIR), rooted(root, VL_UPGRADE_LOG_DIR)};
}

LogLocations default_log_locations() {
    std::lock_guard lock(locations_mutex());
    return current_locations();
}

void set_default_log_locations(LogLocations locations) {
    std::lock_guard lock(locations_mutex());
    current_locations() = std::move(locations);
}

LoggerGenerator::LoggerGenerator(std::string_view log_type) : LoggerGenerator(log_type, default_log_locations()) {}

LoggerGenerator::LoggerGenerator(std::string_view log_type, LogLocations locations)
    : log_type_(log_type), locations_(std::move(locations)) {
    if (!LogType::from_value(log_type))
        throw LogTypeError(log_type, LogType::get_log_types());
    config_.read(locations_.config_dir / (log_type_ + ".conf"));
    log_level_ = get_log_level("log");
    console_log_level_ = get_log_level("console_handler");
    console_log_format_ = get_log_format("console_handler");
    file_log_level_ = get_log_level("file_handler");
    file_log_format_ = get_log_format("file_handler");
    log_file_ =
        config_.get("file_handler", "log_file", base::fs::join(locations_.log_dir.string(), log_type_ + ".log"));
    file_max_size_ = config_.getint("file_handler", "file_max_size", DEFAULT_FILE_MAX_SIZE);
    backup_count_ = config_.getint("file_handler", "backup_count", DEFAULT_BACKUP_COUNT);
}

int LoggerGenerator::get_log_level(std::string_view section) const {
    std::string name = base::text::upper(config_.get(section, "log_level", "INFO"));
    return logging::level_from_name(name).value_or(logging::INFO);
}

std::string LoggerGenerator::get_log_format(std::string_view section) const {
    auto configured = config_.get_optional(section, "log_format");
    if (!configured) {
        return std::string(section == "file_handler" ? DEFAULT_FILE_LOG_FORMAT : DEFAULT_CONSOLE_LOG_FORMAT);
    }
    const auto uid = static_cast<std::uint64_t>(::geteuid());
    const bool client = log_type_ == LogType::value(LogType::CLIENT);
    const bool probe = log_type_ == LogType::value(LogType::UPLIFT_PROBE);
    if (client && section == "console_handler")
        return base::text::brace_format(*configured, {uid});
    if ((client || probe) && section == "file_handler") {
        // The address goes in as text, never as format: a "%" in it stays a "%".
        return base::text::brace_format(*configured, {logging::escape_format_literal(get_current_ip()), uid});
    }
    return *configured;
}

bool LoggerGenerator::has_console_handler(const logging::Logger& logger) {
    for (const auto& h : logger.handlers())
        if (logging::is_kind<logging::StreamHandler>(*h))
            return true;
    return false;
}

bool LoggerGenerator::has_file_handler(const logging::Logger& logger) {
    for (const auto& h : logger.handlers())
        if (logging::is_kind<logging::RotatingFileHandler>(*h))
            return true;
    return false;
}

logging::Logger& LoggerGenerator::get_logger() const {
    logging::Logger& logger = logging::get_logger(log_type_);
    logger.set_level(log_level_);
    if (!has_console_handler(logger))
        add_console_handler(logger);
    if (!has_file_handler(logger))
        add_file_handler(logger);
    return logger;
}

void LoggerGenerator::add_console_handler(logging::Logger& logger) const {
    auto handler = std::make_shared<logging::StreamHandler>();
    handler->set_level(console_log_level_);
    handler->set_formatter(std::make_shared<logging::Formatter>(console_log_format_));
    logger.add_handler(std::move(handler));
}

void LoggerGenerator::add_file_handler(logging::Logger& logger) const {
    std::string folder = base::fs::dirname(log_file_);
    if (!base::fs::exists(folder))
        base::fs::makedirs(folder, DIR_MODE, /*exist_ok=*/true);
    change_file_mode_for_writing();
    // Files this handler creates, by a rotation too, are owner-only from the start.
    auto handler = std::make_shared<logging::RotatingFileHandler>(log_file_, file_max_size_,
                                                                  clamp_to_int(backup_count_), LOG_MODE_WRITING);
    handler->set_level(file_log_level_);
    handler->set_formatter(std::make_shared<logging::Formatter>(file_log_format_));
    logger.add_handler(std::move(handler));
}

void LoggerGenerator::change_file_mode_for_writing() const {
    if (log_file_.empty())
        return;
    if (!base::fs::exists(log_file_)) {
        int fd = ::open(log_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, LOG_MODE_WRITING);
        if (fd < 0) {
            const int err = errno;
            throw base::fs::OsError(err, log_file_);
        }
        ::close(fd);
    }
    base::fs::chmod(log_file_, LOG_MODE_WRITING);
}

void LoggerGenerator::change_file_mode_when_close() const {
    std::string folder = base::fs::dirname(log_file_);
    std::string base_name = base::fs::basename(log_file_);
    for (const auto& name : base::fs::listdir(folder)) {
        if (name.starts_with(base_name))
            base::fs::chmod(base::fs::join(folder, name), LOG_MODE_CLOSE);
    }
}

void LoggerGenerator::change_log_file_mode_when_close() {
    change_log_file_mode_when_close(default_log_locations());
}

void LoggerGenerator::change_log_file_mode_when_close(const LogLocations& locations) {
    LoggerGenerator(LogType::value(LogType::CLIENT), locations).change_file_mode_when_close();
    LoggerGenerator(LogType::value(LogType::UPLIFT_PROBE), locations).change_file_mode_when_close();
}

void LoggerGenerator::set_uuid(logging::Logger& log_obj, std::string_view uuid_str) {
    if (uuid_str.empty())
        return;
    std::string fmt = "%(asctime)s - Client_IP:" + logging::escape_format_literal(get_current_ip()) +
                      " - USER_ID:" + std::to_string(::geteuid()) +
                      " - UUID:" + logging::escape_format_literal(uuid_str) + " - %(levelname)s - %(message)s";
    auto formatter = std::make_shared<const logging::Formatter>(fmt);
    for (const auto& h : log_obj.handlers())
        if (logging::is_kind<logging::RotatingFileHandler>(*h))
            h->set_formatter(formatter);
}

std::string LoggerGenerator::get_current_ip() {
    const char* value = std::getenv("SSH_CONNECTION");
    if (!value)
        return "UNKNOWN";
    auto fields = base::text::split(value);
    if (fields.size() == 4) {
        const std::string& server = fields[2];
        return server.substr(0, server.find('%'));
    }
    // Set but holding no field at all: nothing to read an address from.
    if (fields.empty())
        return "UNKNOWN";
    return fields[0];
}

// ---- the standing loggers ----

namespace {

struct StandingLoggers {
    logging::Logger* client;
    logging::Logger* uplift_probe;
};

StandingLoggers& standing_loggers() {
    static StandingLoggers loggers = [] {
        const LogLocations locations = default_log_locations();
        // Client first, then the check side.
        logging::Logger& client = LoggerGenerator(LogType::value(LogType::CLIENT), locations).get_logger();
        logging::Logger& probe = LoggerGenerator(LogType::value(LogType::UPLIFT_PROBE), locations).get_logger();
        return StandingLoggers{&client, &probe};
    }();
    return loggers;
}

}  // namespace

void init_standing_loggers() {
    standing_loggers();
}

logging::Logger& CLIENT_LOG() {
    return *standing_loggers().client;
}

logging::Logger& UPLIFT_PROBE_LOG() {
    return *standing_loggers().uplift_probe;
}

}  // namespace vx::common
