// Line I/O and copies of configuration files for the configuration adapters. Paths are taken as
// given; callers that write below the new system tree resolve them inside it first
// (base::fs::resolve_below).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process_policy.hpp"

namespace vx::collect::setting_mirror {

// (true, lines) of a regular file (links followed), each line with its "\n" ("\r\n" and "\r" read
// as "\n"), an unterminated last line as it is. (false, {}) with the warning "Invalid config file
// path: ..." when the path is no regular file. A file that cannot be read throws
// base::fs::OsError, one that is not UTF-8 std::runtime_error.
std::pair<bool, std::vector<std::string>> read_config(const std::string& config_path);

// Keeps the present file under its name + ".rpmnew" (backup_config), then replaces the file by the
// lines as given, atomically: the old file stays whole when the write fails; an existing file keeps
// its mode and owner, a new one gets 0o644 less the umask. Errors are base::fs::OsError.
void write_config(const std::string& config_path, const std::vector<std::string>& contents);

// Replaces `path` by `content` atomically: an existing file keeps its mode and owner, a new one gets
// 0o644 less the umask. Errors are base::fs::OsError.
void replace_file(const std::string& path, const std::string& content);

// The lines of the new tree's file and of the backup's, for a merge (read_config). No new file:
// the warning "Failed to read file NEW_CONFIG.", the backup's file copied in (copy_config) and no
// value; no backup file: the warning "Failed to read file OLD_CONFIG." and no value.
std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> read_for_merge(
    const std::string& new_config, const std::string& old_config);

// `cp -a config config.rpmnew` when something exists at `config`; true after a copy that
// succeeded ("Succeeded in backuping file ..."), false with the warning "Failed to run [[...]],
// detail: ..." otherwise. A link at the ".rpmnew" path is replaced, not written through.
bool backup_config(const std::string& config);

// `cp -a old_config new_config` when something exists at `old_config`; true after a copy that
// succeeded ("Successfully copying file ... to ..."), false (nothing to copy, or the warning as for
// backup_config) otherwise. A link at `new_config` is replaced, not written through.
bool copy_config(const std::string& old_config, const std::string& new_config);

// Runs a copy program's argument list through the collection runner: no value when it exited 0,
// else its error (its error output, "exit status N", or why it could not be run or waited for).
// A symlink at `destination` is removed first (an error there is reported the same way).
std::optional<std::string> run_copy(const std::vector<std::string>& cmd, const std::string& destination);

// Why a run that the caller judges by its status failed (its error output with the line ends
// removed, "exit status N", "timeout", or why it could not be run); no value when it exited 0.
std::optional<std::string> failure_text(const base::process::Outcome& outcome);

// The argument list in Python's list notation: ['cp', '-a', 'x'].
std::string argv_text(const std::vector<std::string>& cmd);

}  // namespace vx::collect::setting_mirror
