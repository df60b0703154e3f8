/*
 * Builds the logger the upgrade stages share and derives its threshold from the configuration
 * file. The config path and log folder sit in one mutex-guarded static that a default-constructed
 * Log reads, so they must be set before the first log() call, which keeps its logger for the rest
 * of the process. Log::log_format sets the level and attaches a console and a rotating file
 * handler; set_log_stage later swaps the console handler for one that shows the stage word. Reader
 * errors surface as LogConfigError.
 */
#include "upgrade/logger/log.hpp"

#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "common/custom_rotating_file_handler.hpp"
#include "common/logger_generator.hpp"
#include "upgrade/common/pev_conf.hpp"

namespace vx::upgrade {

namespace logging = base::logging;

namespace {

std::mutex& locations_mutex() {
    static std::mutex m;
    return m;
}

// The caller must hold locations_mutex() for as long as it uses the returned reference.
StageLogLocations& current_locations() {
    static StageLogLocations locations;
    return locations;
}

// The accepted spellings of the threshold, in the order they are compared.
constexpr std::pair<std::string_view, int> kLevels[] = {
    {"debug", logging::DEBUG},     {"DEBUG", logging::DEBUG},     {"info", logging::INFO},   {"INFO", logging::INFO},
    {"warning", logging::WARNING}, {"WARNING", logging::WARNING}, {"error", logging::ERROR}, {"ERROR", logging::ERROR},
};

// The key list takes exactly these spellings, and the empty value (info).
constexpr bool levels_are_the_key_lists() {
    // The extra entry is the empty value at index 0, so kLevels[i] pairs with LOG_LEVEL_VALUES[i +
    // 1]: eight spellings here need nine there, in the same order. Adding a level to one list
    // alone stops the build.
    if (pev_conf::LOG_LEVEL_VALUES.size() != std::size(kLevels) + 1 || !pev_conf::LOG_LEVEL_VALUES[0].empty())
        return false;
    for (std::size_t i = 0; i < std::size(kLevels); ++i)
        if (kLevels[i].first != pev_conf::LOG_LEVEL_VALUES[i + 1])
            return false;
    return true;
}
static_assert(levels_are_the_key_lists());

// The console format with the stage word before the message.
std::string stage_console_format(std::string_view stage_msg) {
    std::string format(common::DEFAULT_CONSOLE_LOG_FORMAT);
    const std::size_t message = format.rfind("%(message)s");
    // The stage word is escaped because it becomes part of a format string, where a bare percent
    // sign would be read as a field. For the stage "rescue", "[rescue] - " lands right before the
    // message field.
    format.insert(message, "[" + logging::escape_format_literal(stage_msg) + "] - ");
    return format;
}

// A line of the file as the error names it: without its line end, in single quotes.
std::string quoted_line(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return "'" + line + "'";
}

// A refused line as the reader quotes it ('text\n'), without its line end.
std::string without_line_end(std::string quoted) {
    // The last three characters looked for are a backslash, an n and the closing quote, as text
    // and not a real newline. Erasing two of them keeps the quote: 'abc\n' becomes 'abc'.
    if (quoted.size() >= 3 && quoted.compare(quoted.size() - 3, 3, "\\n'") == 0)
        quoted.erase(quoted.size() - 3, 2);
    return quoted;
}

}  // namespace

StageLogLocations stage_log_locations() {
    std::lock_guard lock(locations_mutex());
    // The copy is made while the lock is still held, so the caller may use it without locking.
    return current_locations();
}

void set_stage_log_locations(StageLogLocations locations) {
    std::lock_guard lock(locations_mutex());
    current_locations() = std::move(locations);
}

LogConfigError::LogConfigError(std::string cause, const std::string& detail)
    : std::runtime_error("wrong config in " + std::string(COMMON_PEV_CONF_PATH) +
                         (detail.empty() ? std::string() : ": " + detail)),
      cause_(std::move(cause)) {}

Log::Log() : Log(stage_log_locations().config, stage_log_locations().system_log_dir) {}

Log::Log(std::string config_path, std::string log_dir)
    : config(std::move(config_path)), system_log_dir(std::move(log_dir)) {}

std::string Log::log_file() const {
    return system_log_dir + "/" + "pev.log";
}

int Log::get_level_from_config() const {
    // A missing file is no error: the level is then INFO.
    if (!base::fs::isfile(config))
        return logging::INFO;
    base::ini::ConfigParser parser;
    try {
        parser.read(config);
    } catch (const base::ini::MissingSectionHeaderError& e) {
        throw LogConfigError(e.what(), "line " + std::to_string(e.lineno()) + " " + quoted_line(e.line()) +
                                           " comes before any [section] header");
    } catch (const base::ini::ParsingError& e) {
        std::string lines;
        for (const auto& [lineno, line] : e.errors())
            lines += (lines.empty() ? "line " : ", line ") + std::to_string(lineno) + " " + without_line_end(line);
        throw LogConfigError(e.what(), lines + " is neither a [section] header, a \"key = value\" line nor a comment");
    } catch (const base::ini::Error& e) {
        throw LogConfigError(e.what(), e.what());
    } catch (const base::ini::DecodeError& e) {
        throw LogConfigError(e.what(), std::string("the file is not UTF-8 text: ") + e.what());
    }
    const std::string value = parser.get(pev_conf::LOG_LEVEL.section, pev_conf::LOG_LEVEL.name);
    // The comparison is exact, so "Warning" matches nothing and falls through to INFO, as the
    // empty value does.
    for (const auto& [name, level] : kLevels)
        if (value == name)
            return level;
    return logging::INFO;
}

logging::Logger& Log::log_format() const {
    const std::string file = log_file();
    logging::Logger& logger = logging::get_logger(log_name);
    // Set ahead of the early return, so a repeated call still applies the current configuration.
    // When the configuration is refused, the exception leaves before any handler is attached.
    logger.set_level(get_level_from_config());
    // Must be asked before the file handler is built, since afterwards a file that handler created
    // would look like an old one. Only a new file gets its mode set below; an existing one keeps
    // its own.
    const bool existed = base::fs::exists(file);
    // Handlers are attached once per logger; a second set would print each line twice.
    if (!logger.handlers().empty())
        return logger;
    auto file_formatter = std::make_shared<logging::Formatter>(common::DEFAULT_FILE_LOG_FORMAT);
    auto console_formatter = std::make_shared<logging::Formatter>(common::DEFAULT_CONSOLE_LOG_FORMAT);
    auto console = std::make_shared<logging::StreamHandler>();
    console->set_formatter(console_formatter);
    auto file_handler = std::make_shared<common::CustomRotatingFileHandler>(file, max_bytes, backup_count);
    file_handler->set_formatter(file_formatter);
    logger.add_handler(console);
    logger.add_handler(file_handler);
    if (!existed)
        base::fs::chmod(file, STAGE_LOG_MODE_AT_REST);
    return logger;
}

void Log::set_log_stage(logging::Logger& log_object, std::string_view stage_msg) {
    // The file handler is kept, so the log file's format carries no stage word. The new console is
    // added after this loop, which would otherwise remove it too.
    for (const auto& handler : log_object.handlers())
        if (!logging::is_kind<common::CustomRotatingFileHandler>(*handler))
            log_object.remove_handler(handler);
    auto console = std::make_shared<logging::StreamHandler>();
    console->set_formatter(std::make_shared<logging::Formatter>(stage_console_format(stage_msg)));
    log_object.add_handler(console);
}

logging::Logger& log() {
    // If the first call throws, the static stays uninitialised and the next call tries again.
    static logging::Logger& instance = Log().log_format();
    return instance;
}

}  // namespace vx::upgrade
