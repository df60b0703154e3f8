// The keys of /etc/kiv/kiv.conf, each one that a reader asks for: the command's stages read them
// through these names (config_access.hpp's readers, and the line reader for LINE_KEYS), and so do
// the scripts that read the file (perform_uplift.sh: distro_sync and save_rpm line by line,
// store_path and chroot_path; kiv.sh and the boot library: store_path and exclude_dir; these
// through the boot library's INI reader, pev_conf_value).
// [partition] belongs to its own reader, which takes its lines up to the end of the file. A key
// that is not here is read by nobody, and every sub-command that changes the host refuses a file
// that names one (kiv_conf_faults).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/ini_keys.hpp"

namespace vx::kiv::kiv_conf {

// The spellings of distro_sync that the upgrade script takes; empty reads as False.
inline constexpr std::array<std::string_view, 7> DISTRO_SYNC_VALUES{"",      "True",  "true", "TRUE",
                                                                    "False", "false", "FALSE"};

inline constexpr base::ini::Key STORE_PATH{"backup", "store_path", {}, true};
inline constexpr base::ini::Key BACKUP_DIR{"backup", "backup_dir"};
inline constexpr base::ini::Key EXCLUDE_DIR{"backup", "exclude_dir"};
inline constexpr base::ini::Key CHECK_LEVEL{"check", "check_level"};
inline constexpr base::ini::Key SKIP_CHECK{"check", "skip_check"};
inline constexpr base::ini::Key MIN_REQ_BACKUP_SPACE{"check", "min_req_backup_space"};
inline constexpr base::ini::Key DISTRO_SYNC{"upgrade", "distro_sync", DISTRO_SYNC_VALUES};
inline constexpr base::ini::Key SAVE_RPM{"upgrade", "save_rpm"};
inline constexpr base::ini::Key CHROOT_PATH{"chroot", "chroot_path", {}, true};
inline constexpr base::ini::Key SOURCE_RPM{"swap", "source_rpm"};
inline constexpr base::ini::Key TARGET_RPM{"swap", "target_rpm"};
inline constexpr base::ini::Key CMDLINE_VALUE{"cmdline", "cmdline_value"};
inline constexpr std::string_view PARTITION = "partition";

// The keys that the transaction check, and the upgrade script after it, read line by line
// (common::read_file_to_dict with "="): the first line of the file whose text before "=" is the
// name as written.
inline constexpr std::array<base::ini::Key, 2> LINE_KEYS{DISTRO_SYNC, SAVE_RPM};

inline constexpr std::array<base::ini::Key, 12> KEYS{
    STORE_PATH,  BACKUP_DIR, EXCLUDE_DIR, CHECK_LEVEL, SKIP_CHECK, MIN_REQ_BACKUP_SPACE,
    DISTRO_SYNC, SAVE_RPM,   CHROOT_PATH, SOURCE_RPM,  TARGET_RPM, CMDLINE_VALUE,
};

// What the file at `path` holds that the command does not read, one line each, each led by the
// path: a line the INI reader refuses (its error), a section header without its closing "]"
// (which the reader would take for a key and so move the keys below it), else in file order a
// key, section or value outside the list ("PATH: line N: exclud_dir: no such key in [backup];
// did you mean exclude_dir?", a path that continues on the next line, a character that the
// readers take apart: base::ini::blank_faults), and a key of LINE_KEYS spelt so that its line
// reader reads it otherwise than the INI reader (with the line to write). Empty when it passes or
// when there is no regular file at `path`.
std::vector<std::string> kiv_conf_faults(const std::string& path);

}  // namespace vx::kiv::kiv_conf
