#pragma once

// The free-space check of the package download: the summed size_package of the
// listed packages (from the check result's dest_pkg_url) must stay below the
// free space of the download folder's file system (statvfs of the folder or its
// nearest existing ancestor) less FREE_CAPACITY_LOWER_LIMIT.

#include <cstdint>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "uplift_probe/datastruct/probe_outcome_record.hpp"

namespace vx::probe::download {

class PkgDownloadCheck {
  public:
    static constexpr std::int64_t FREE_CAPACITY_LOWER_LIMIT = 5 * 1024 * 1024;

    // Keeps dest_pkg_url of the stored check result, read with the skip rule.
    PkgDownloadCheck(std::vector<std::string> pkg_list, const outcome::CheckResultData& probe_outcome_record,
                     std::string uplift_bundle_fetch_dir);

    // Creates the folder (0o750) when missing; logs the verdict; true when the
    // download may proceed. A folder that cannot be made raises OsError.
    bool check();
    std::int64_t all_pkg_capacity_statistics() const;
    // Free bytes of the folder's file system (f_bavail * f_frsize); 0, logged, when the file
    // system cannot be read.
    std::int64_t pkg_download_dir_capacity_statistics() const;
    // Reads the figures in place of statvfs (tests: a file system whose figures a real one here
    // cannot be made to show).
    static inline base::fs::FsUsageReader read_fs_usage;

    // "1.2": bytes / 1024 rounded half to even to one place.
    static std::string kilobytes(std::int64_t bytes);

    std::vector<std::string> pkg_list;
    outcome::CheckResultData::PackageInfoMap dest_pkg_url;
    std::string pkg_download_dir;
};

}  // namespace vx::probe::download
