// The file of a completion record: one small file in a folder whose presence proves that the work
// that filled the folder finished (the backup store's record, the new system tree's record). It
// is written last, through the folder held open, after the folder's file system is flushed; it is
// read by its exact first line, and only as a regular file that is no link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::base::completion_file {

// The strftime format of a record's finished= time (UTC).
inline constexpr const char* kTimeFormat = "%Y-%m-%dT%H:%M:%SZ";

// Writes `text` as the entry `name` of the folder held open at `folder_fd` (`folder` names it in
// errors): flushes the folder's file system (syncfs), writes the temporary "<name>.<pid>.<n>.tmp"
// through the descriptor (openat, no link followed, mode 0600), flushes it, renames it into place
// (renameat) and flushes the folder. fs::OsError when any of it fails: then no record is there
// and no temporary is left. An interrupt during the write removes the temporary.
void write(int folder_fd, std::string_view folder, std::string_view name, std::string_view text);

// Removes the entry `name` of the folder held open at `folder_fd` (a missing one is fine) and
// flushes the folder, so that a power cut after this call never finds the record again.
// fs::OsError when it cannot be removed or the folder cannot be flushed.
void remove_at(int folder_fd, std::string_view folder, std::string_view name);

// Whether `path` is a regular file, not a link, whose first line is exactly `header`.
bool has_header(const std::string& path, std::string_view header);
// The same for the entry `name` of the folder held open at `folder_fd`.
bool has_header_at(int folder_fd, std::string_view name, std::string_view header);

// The value of the first "KEY=value" line of the record at `path` when has_header holds and the
// value is not empty.
std::optional<std::string> field(const std::string& path, std::string_view header, std::string_view key);

}  // namespace vx::base::completion_file
