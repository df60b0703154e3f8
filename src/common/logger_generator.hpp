// The logger factory: sets up the process's named logger of one log type from its
// configuration file, with a console handler and a size-rotating file handler; owns the modes
// of the log files and the job-tagged line format. Also the two standing loggers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/ini.hpp"
#include "base/logging.hpp"
#include "common/constants/choices.hpp"
#include "common/constants/paths.hpp"

namespace vx::common {

inline constexpr std::string_view DEFAULT_FILE_LOG_FORMAT =
    "%(asctime)s [ %(levelname)s ] - [%(name)s] [%(filename)s] [line=%(lineno)s] - %(message)s";
inline constexpr std::string_view DEFAULT_CONSOLE_LOG_FORMAT = "[ %(levelname)s ] - [%(name)s] - %(message)s";
inline constexpr std::int64_t DEFAULT_FILE_MAX_SIZE = 5242880;
inline constexpr std::int64_t DEFAULT_BACKUP_COUNT = 5;

// Where the factory reads `<type>.conf` and where default log files `<type>.log` go.
struct LogLocations {
    std::filesystem::path config_dir{LOG_CONFIG_DIR};
    std::filesystem::path log_dir{VL_UPGRADE_LOG_DIR};

    // Both fixed folders placed under `root` (an empty root gives the real folders).
    static LogLocations under_root(const std::filesystem::path& root);
};

// The locations used where none are given: the real folders unless changed. Tests and
// sandboxes change them before the standing loggers are first used.
LogLocations default_log_locations();
void set_default_log_locations(LogLocations locations);

class LoggerGenerator {
  public:
    // Throws LogTypeError for a type that LogType does not list (before reading anything), and
    // the INI reader's errors or ini::ValueError for a configuration it cannot use.
    explicit LoggerGenerator(std::string_view log_type = LogType::value(LogType::CLIENT));
    LoggerGenerator(std::string_view log_type, LogLocations locations);

    // The process's logger named log_type, its level set again on every call, with one console
    // handler and one size-rotating file handler added when it lacks them. May create the log
    // folder (DIR_MODE) and the log file, and sets the file to LOG_MODE_WRITING. Throws
    // fs::OsError, or std::invalid_argument for a format without placeholders.
    base::logging::Logger& get_logger() const;

    // LOG_MODE_CLOSE for the log file and every entry of its folder whose name begins with the
    // log file's name (its rotated copies). Throws fs::OsError.
    void change_file_mode_when_close() const;
    // change_file_mode_when_close for "client", then "upgrade-check", each configuration read anew.
    static void change_log_file_mode_when_close();
    static void change_log_file_mode_when_close(const LogLocations& locations);

    // Gives the logger's size-rotating file handlers the job-tagged format
    // "%(asctime)s - Client_IP:<address> - USER_ID:<euid> - UUID:<uuid> - %(levelname)s - %(message)s";
    // address and job id are shown literally. An empty id changes nothing.
    static void set_uuid(base::logging::Logger& log_obj, std::string_view uuid_str);

    // This host's address as SSH_CONNECTION gives it: the third of four fields cut before any
    // "%", else the first field; "UNKNOWN" when the variable is unset or holds no field.
    static std::string get_current_ip();

    const std::string& log_type() const noexcept { return log_type_; }
    const base::ini::ConfigParser& config() const noexcept { return config_; }
    int log_level() const noexcept { return log_level_; }
    int console_log_level() const noexcept { return console_log_level_; }
    const std::string& console_log_format() const noexcept { return console_log_format_; }
    int file_log_level() const noexcept { return file_log_level_; }
    const std::string& file_log_format() const noexcept { return file_log_format_; }
    const std::string& log_file() const noexcept { return log_file_; }
    std::int64_t file_max_size() const noexcept { return file_max_size_; }
    std::int64_t backup_count() const noexcept { return backup_count_; }
    const LogLocations& locations() const noexcept { return locations_; }

    // isinstance tests of the factory: any stream handler (file kinds included) counts as a
    // console handler; only a size-rotating file handler counts as a file handler.
    static bool has_console_handler(const base::logging::Logger& logger);
    static bool has_file_handler(const base::logging::Logger& logger);

  private:
    int get_log_level(std::string_view section) const;
    std::string get_log_format(std::string_view section) const;
    void add_console_handler(base::logging::Logger& logger) const;
    void add_file_handler(base::logging::Logger& logger) const;
    void change_file_mode_for_writing() const;

    std::string log_type_;
    LogLocations locations_;
    base::ini::ConfigParser config_;
    int log_level_ = base::logging::INFO;
    int console_log_level_ = base::logging::INFO;
    std::string console_log_format_;
    int file_log_level_ = base::logging::INFO;
    std::string file_log_format_;
    std::string log_file_;
    std::int64_t file_max_size_ = DEFAULT_FILE_MAX_SIZE;
    std::int64_t backup_count_ = DEFAULT_BACKUP_COUNT;
};

// Builds both standing loggers, "client" first, then "upgrade-check", with the default
// locations; only the first call does anything. Programs call it at start-up, before their
// front end runs; the two accessors below call it too.
void init_standing_loggers();
// The collection side's logger ("client") and the check side's ("upgrade-check").
base::logging::Logger& CLIENT_LOG();
base::logging::Logger& UPLIFT_PROBE_LOG();

}  // namespace vx::common
