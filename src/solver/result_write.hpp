// Writing a result file of the solver programs: the whole text replaces the
// file in one step, and a failure is told in the programs' own terms.
#pragma once

#include <string>
#include <string_view>

namespace vx::solver {

// The tool's file mode (owner read and write, group read).
inline constexpr unsigned kResultFileMode = 0640;

enum class WriteFailure {
    none,
    open,   // the file could not be made: "could not write to file %s"
    close,  // its contents did not reach the disk: "fclose file %s failed"
};

// Whether a result can be written at `location`, a path the workspace check
// resolved: it is no folder nor a file we may not write, and its folder lets
// files be made in it. The programs ask before their work, so that an
// unusable output path fails as early as opening the file would.
bool can_write_result(const std::string& location);

// Replaces `location` with `text` (a temporary file in the same folder,
// flushed and renamed into place; on failure the old file stays as it was).
// An existing file keeps its mode, a new one gets kResultFileMode whatever the umask. A
// symbolic link at `location`, which the workspace check only lets through
// when it leads nowhere, is replaced itself and never followed.
WriteFailure write_result(const std::string& location, std::string_view text);

}  // namespace vx::solver
