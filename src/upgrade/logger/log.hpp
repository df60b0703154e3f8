// The stage logger: the process's logger "upgrade", whose threshold is `log_level` of section
// "log" of /etc/pev/pev.conf, writing every record to standard error and to /var/log/pev.log
// (rotated at 1,024,000 bytes, five read-only copies kept). Stages switch the word shown in the
// console lines with Log::set_log_stage; the file lines never carry it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/logging.hpp"
#include "upgrade/common/constant.hpp"

namespace vx::upgrade {

// Where the stage logger reads its threshold and writes its file. Tests change them before the
// stage logger is first used.
struct StageLogLocations {
    std::string config{COMMON_PEV_CONF_PATH};
    std::string system_log_dir{"/var/log"};
};
StageLogLocations stage_log_locations();
void set_stage_log_locations(StageLogLocations locations);

// The configuration file holds a line the INI reader refuses: "wrong config in
// /etc/pev/pev.conf" (the fixed path, whatever file was read), then ": " and `detail` when given
// (the lines refused and why, on one line), with the reader's error as cause.
class LogConfigError : public std::runtime_error {
  public:
    explicit LogConfigError(std::string cause, const std::string& detail = {});
    const std::string& cause() const noexcept { return cause_; }

  private:
    std::string cause_;
};

class Log {
  public:
    // The fields from stage_log_locations(); builds nothing.
    Log();
    Log(std::string config, std::string system_log_dir);

    std::string log_name = "upgrade";
    std::string config;
    std::int64_t max_bytes = 1024000;
    int backup_count = 5;
    std::string system_log_dir;

    // system_log_dir + "/pev.log".
    std::string log_file() const;

    // The threshold: INFO without a regular file at `config`; else `log_level` of section "log"
    // ("debug", "info", "warning", "error", each also in upper case; INFO for any other value).
    // Throws LogConfigError for a file the INI reader refuses, and the reader's own errors for a
    // missing section or key (base::ini::NoSectionError, NoOptionError) or a bad "%".
    int get_level_from_config() const;

    // The logger named log_name with its threshold set anew; on first use a console handler
    // (standard error, common::DEFAULT_CONSOLE_LOG_FORMAT) and a common::CustomRotatingFileHandler
    // on log_file() (common::DEFAULT_FILE_LOG_FORMAT) are added, in this order. A log file it
    // creates is made 0600 and then 0440; one that existed keeps its mode. Throws what
    // get_level_from_config throws (nothing added), and base::fs::OsError when the file cannot be
    // opened or its mode set.
    base::logging::Logger& log_format() const;

    // Replaces the console handlers of `log_object` (every handler that is no
    // common::CustomRotatingFileHandler) by one whose lines read
    // "[ LEVEL ] - [name] - [<stage_msg>] - message"; `stage_msg` is shown as written. The file
    // handler and the threshold stay; nothing is logged.
    static void set_log_stage(base::logging::Logger& log_object, std::string_view stage_msg);
};

// The stage logger of the process, built by Log().log_format() on first use. Throws what building
// throws, and then tries again on the next call; a program calls it before any stage step, so
// that a configuration that breaks it ends the program first.
base::logging::Logger& log();

}  // namespace vx::upgrade
