/*
 * Joins entry names to one folder's path and works on the results through digests_, which hashes
 * files, and lstat, which judges an entry without following a link. A caller may start hashing
 * early with prefetch and collect the results with digests; both build their paths with path_of,
 * as remove does, so one name means the same path in the three. set_modes applies set_mode to
 * whatever the folder lists.
 */
#include "uplift_probe/download/package_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"

namespace vx::probe::download {

std::string PackageFolder::path_of(std::string_view name) const {
    return base::fs::join(dir_, std::string(name));
}

std::vector<std::string> PackageFolder::package_names() const {
    std::vector<std::string> out;
    for (std::string& name : base::fs::listdir(dir_)) {
        // The name alone is tested, so a directory called x.rpm is listed too.
        if (base::text::endswith(name, ".rpm"))
            out.push_back(std::move(name));
    }
    return out;
}

void PackageFolder::prefetch(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names)
        paths.push_back(path_of(name));
    digests_.prefetch(std::move(paths));
}

std::vector<std::string> PackageFolder::digests(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names)
        paths.push_back(path_of(name));
    return digests_.get(paths);
}

// The digest is forgotten before the unlink, even if that then fails. A missing entry is passed
// over without a warning.
void PackageFolder::remove(const std::string& name, base::logging::Logger& log) {
    const std::string path = path_of(name);
    digests_.forget(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path.c_str()) != 0)
        log.warning("%s", "Error deleting " + path + ": " + std::strerror(errno));
}

void PackageFolder::set_mode(const std::string& name) const {
    const std::string path = path_of(name);
    struct stat st {};
    // The mask drops the file-type bits, which would otherwise make a regular file's mode differ
    // from FILE_MODE each time.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != common::FILE_MODE)
        base::fs::chmod(path, common::FILE_MODE);
}

void PackageFolder::set_modes() const {
    for (const std::string& name : base::fs::listdir(dir_))
        set_mode(name);
}

}  // namespace vx::probe::download
