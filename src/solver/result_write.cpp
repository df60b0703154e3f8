#include "solver/result_write.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <optional>

#include "base/fs.hpp"

namespace vx::solver {
namespace {

// Errors that come from writing the contents rather than from making the
// file; a buffered stream reports them when it is closed.
bool is_write_error(int err) {
    return err == ENOSPC || err == EDQUOT || err == EIO || err == EFBIG;
}

}  // namespace

bool can_write_result(const std::string& location) {
    if (base::fs::isdir(location)) {
        return false;
    }
    // A file that could not be opened for writing is not replaced either.
    if (base::fs::exists(location) && ::access(location.c_str(), W_OK) != 0) {
        return false;
    }
    const std::string folder = base::fs::dirname(location);
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

WriteFailure write_result(const std::string& location, std::string_view text) {
    try {
        // A new result gets the tool's file mode whatever the umask; one that exists keeps its own.
        // A link counts as no file: it is replaced, never followed.
        struct stat st {};
        const bool exists = ::lstat(location.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
        base::fs::write_file_atomic(location, text, exists ? std::nullopt : std::optional<mode_t>(kResultFileMode),
                                    base::fs::Symlink::replace);
    } catch (const base::fs::OsError& error) {
        return is_write_error(error.errnum()) ? WriteFailure::close : WriteFailure::open;
    }
    return WriteFailure::none;
}

}  // namespace vx::solver
