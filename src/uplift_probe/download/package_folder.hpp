#pragma once

// A folder of downloaded package files as the package downloads (the check's and the
// pre-upgrade stage's) and the checks after them read it: the names come from the folder itself
// (names with blanks and links among them, nothing is parsed from a listing), every digest is
// computed in this process (FileDigests: the lower-case hexadecimal text that sha256sum prints,
// of the file's own bytes, a link never followed), a file that failed is removed so that the
// next attempt fetches it whole, and the regular files get FILE_MODE (a link is left alone, so
// a link in the folder never changes the mode of a file elsewhere).

#include <string>
#include <string_view>
#include <vector>

#include "base/logging.hpp"
#include "uplift_probe/download/file_digests.hpp"

namespace vx::probe::download {

class PackageFolder {
  public:
    explicit PackageFolder(std::string dir) : dir_(std::move(dir)) {}

    const std::string& dir() const noexcept { return dir_; }
    // `name` in the folder.
    std::string path_of(std::string_view name) const;

    // The names of the folder's entries that end in ".rpm", in directory-read order. Throws
    // base::fs::OsError when the folder cannot be read.
    std::vector<std::string> package_names() const;

    // Starts hashing the files of `names` in the background (FileDigests::prefetch).
    void prefetch(const std::vector<std::string>& names);
    // The digest of each name's file; "" for one that is no regular file or cannot be read.
    std::vector<std::string> digests(const std::vector<std::string>& names);

    // Removes what `name` is in the folder (a file or a link; a folder stays); a failure is a
    // warning "Error deleting <path>: <reason>" on `log`.
    void remove(const std::string& name, base::logging::Logger& log);

    // FILE_MODE for the regular file `name` unless it has it already (so that a digest taken
    // before stays usable); anything else is left alone. Throws base::fs::OsError.
    void set_mode(const std::string& name) const;
    // The same for every entry of the folder. Throws base::fs::OsError.
    void set_modes() const;

  private:
    std::string dir_;
    FileDigests digests_;
};

}  // namespace vx::probe::download
