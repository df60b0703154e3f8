// Paths handed to a program as arguments instead of a list file, in runs that each stay within
// the system's limit for one start (rsync takes arguments in far faster than a --files-from list,
// which it reads byte by byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/process.hpp"

namespace vx::common {

// A path that rsync reads the same from a list line and from an argument: absolute, without line
// ends, carriage returns, empty, "." or ".." components and a trailing "/".
bool rsync_names_alike(const std::string& path);

// A path's group: paths with the same non-zero key go into one run (rsync -H links only the names
// of a file that one run holds); 0 for none.
using RunKey = std::function<std::uint64_t(const std::string& path)>;

// `head`, then paths, then `tail`, as one argument vector per run: paths in order, a new run begun
// when the next path would take the run's paths past `max_bytes` (each counted with its end and
// its pointer; 0: half the system's limit for arguments and environment together), except that a
// path whose key an earlier run holds joins that run. None when there are no paths, when a path
// fails rsync_names_alike, or when a run would pass the system's limit with the caller's
// environment.
std::vector<base::process::Argv> argument_runs(const base::process::Argv& head, const std::vector<std::string>& paths,
                                               const base::process::Argv& tail, std::size_t max_bytes = 0,
                                               const RunKey& key = {});

// The bytes a run may take for its paths when the caller names no bound: half the system's limit
// for arguments and environment together.
std::size_t default_run_bytes();

// Runs of one copy that work side by side, and the fewest paths worth a run of their own.
inline constexpr std::size_t kRunsAtOnce = 4;
inline constexpr std::size_t kPathsPerRun = 1000;

// The bound of bytes per run that shares `paths` out over up to kRunsAtOnce runs of at least
// kPathsPerRun paths each, never above default_run_bytes().
std::size_t shared_run_bytes(const std::vector<std::string>& paths);

// The runs that work at once: one per processor, at most kRunsAtOnce.
std::size_t runs_at_once();

// The rule both backups apply to every listed path before they copy: the line to log when rsync
// cannot save `path` under its own name, none when it can. A path of PATH_MAX bytes or more is
// such a name: no call that takes a path reaches it, rsync cuts it short and, told to pass over
// missing files, then leaves it out without a word. Names with line ends are carried (the
// list goes NUL-separated), so they pass here.
std::optional<std::string> uncarried_path_line(const std::string& path);

// How many of `paths` no longer exist (the name, or a folder on its way, gone): after a copy told
// to pass over missing files, the ones it could not save.
std::size_t vanished_paths(std::span<const std::string> paths);

// The later names of each key held more than once: for the index of a path whose non-zero key a
// later path of `paths` shares, the indices of those later paths, in order. A copy cut into
// batches takes them along with the first name, so that -H links them (rsync links only the
// names one run holds).
std::unordered_map<std::size_t, std::vector<std::size_t>> later_names(const std::vector<std::string>& paths,
                                                                      const RunKey& key);

// The device and inode of a path that is not a folder and has more than one name, 0 otherwise
// (also when it cannot be read): the key that keeps hard links in one run.
std::uint64_t hard_link_key(const std::string& path);

}  // namespace vx::common
