// The keys of /etc/pev/pev.conf, each one that a reader asks for: the stages read them through
// these names (utils.hpp's readers, the stage logger, the front end's closing lines), and so do
// the scripts that read the file, all through the boot library's INI reader, pev_conf_value
// (rebuild_boot.sh: workspace; the boot library: workspace, store_path and exclude_dir). A key
// that is not here is read by nobody, and every stage that changes the host refuses a file that
// names one (pev_conf_faults).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/ini_keys.hpp"

namespace vx::upgrade::pev_conf {

// The spellings of log_level that the stage logger knows; any other value, and an empty one,
// reads as info, so the key takes every value.
inline constexpr std::array<std::string_view, 9> LOG_LEVEL_VALUES{"",        "debug",   "DEBUG", "info", "INFO",
                                                                  "warning", "WARNING", "error", "ERROR"};

inline constexpr base::ini::Key WORKSPACE{"workspace", "workspace", {}, true};
inline constexpr base::ini::Key TARGET_OS_NAME{"workspace", "target_os_name"};
inline constexpr base::ini::Key STORE_PATH{"backup", "store_path", {}, true};
inline constexpr base::ini::Key BACKUP_DIR{"backup", "backup_dir"};
inline constexpr base::ini::Key EXCLUDE_DIR{"backup", "exclude_dir"};
inline constexpr base::ini::Key LOG_LEVEL{"log", "log_level"};

inline constexpr std::array<base::ini::Key, 6> KEYS{WORKSPACE,  TARGET_OS_NAME, STORE_PATH,
                                                    BACKUP_DIR, EXCLUDE_DIR,    LOG_LEVEL};

// What the stages refuse in the file at `path`, one line each, in file order: "PATH: line N:
// exclud_dir: no such key in [backup]; did you mean exclude_dir?", an unknown section, a value
// outside its set, a path that continues on the next line, a character that the readers take
// apart (base::ini::blank_faults), or the reader's own refusal of a line (base::ini::error_line).
// Empty when the file passes, and when there is no regular file at `path` (the readers name that).
std::vector<std::string> pev_conf_faults(const std::string& path);

}  // namespace vx::upgrade::pev_conf
