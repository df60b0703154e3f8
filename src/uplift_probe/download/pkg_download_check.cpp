/*
 * Decides whether a list of packages fits on the file system of the download folder. check makes
 * the folder if needed, sums the recorded sizes, reads the free bytes and compares the two,
 * keeping FREE_CAPACITY_LOWER_LIMIT in reserve. The comparison is done in bytes; kilobytes serves
 * the log text alone.
 */
#include "uplift_probe/download/pkg_download_check.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/logger_generator.hpp"

namespace vx::probe::download {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

}  // namespace

PkgDownloadCheck::PkgDownloadCheck(std::vector<std::string> pkg_list_,
                                   const outcome::CheckResultData& probe_outcome_record,
                                   std::string uplift_bundle_fetch_dir)
    : pkg_list(std::move(pkg_list_)),
      dest_pkg_url(probe_outcome_record.stored_packages(outcome::Shape::skip)),
      pkg_download_dir(std::move(uplift_bundle_fetch_dir)) {}

// Rounding comes before formatting, so fmt only prints one decimal: 1280 bytes are 1.25 KB and
// give "1.2", 1792 bytes are 1.75 KB and give "1.8".
std::string PkgDownloadCheck::kilobytes(std::int64_t bytes) {
    return fmt::format("{:.1f}", base::text::round_half_even(static_cast<double>(bytes) / 1024.0, 1));
}

bool PkgDownloadCheck::check() {
    if (!base::fs::lexists(pkg_download_dir)) {
        LOG().warning("%s", "download dir not exist, creating...: the download folder " + pkg_download_dir +
                                " is made (mode 0750)");
        base::fs::make_dirs(pkg_download_dir, common::DIR_MODE);
    }
    const std::int64_t pkg_size_sum = all_pkg_capacity_statistics();
    const std::int64_t free_disk_size = pkg_download_dir_capacity_statistics();
    // 0 stands for an unreadable file system, but a full one gives 0 as well and is refused with
    // the same message.
    if (free_disk_size == 0) {
        LOG().error("%s", "get download dir space fail");
        return false;
    }
    const std::string head =
        "Need: " + kilobytes(pkg_size_sum) + " KB, Available:" + kilobytes(free_disk_size) + " KB, ";
    const std::string limit = kilobytes(FREE_CAPACITY_LOWER_LIMIT);
    if (pkg_size_sum >= free_disk_size) {
        LOG().error("%s", head + "size of [" + pkg_download_dir +
                              "] is too small to download pkgs, and please remain extra " + limit + " KB at least");
        return false;
    }
    // The difference is signed and may go below zero: with 3145728 bytes free it is -2097152, so
    // even a sum of 0 is refused. Equality is refused too: 10485760 free bytes do not admit a sum
    // of 5242880.
    if (pkg_size_sum >= free_disk_size - FREE_CAPACITY_LOWER_LIMIT) {
        LOG().error("%s", head + "the remaining space is too small, please remain extra " + limit + " KB at least");
        return false;
    }
    LOG().info("%s", head + "pkg space check SUCCESS");
    return true;
}

std::int64_t PkgDownloadCheck::all_pkg_capacity_statistics() const {
    if (dest_pkg_url.empty()) {
        LOG().error("%s", "can't get check result data");
        return 0;
    }
    std::int64_t sum = 0;
    for (const std::string& name : pkg_list) {
        const outcome::PackageInfo* info = dest_pkg_url.find(name);
        // A name without an entry and an entry with size 0 are treated alike: a warning, and
        // nothing added to the sum.
        const std::int64_t size = info == nullptr ? 0 : info->stored_whole_number("size_package");
        if (size == 0) {
            LOG().warning("%s", "can't find [" + name + "] in check result");
            continue;
        }
        sum += size;
    }
    return sum;
}

// Walks up from the folder to the first path that exists: if only /a exists of /a/b/c, it tries
// /a/b/c, /a/b and /a. abspath makes a relative path absolute before its parent is taken, so the
// walk can end at "/", which is also the fallback.
std::int64_t PkgDownloadCheck::pkg_download_dir_capacity_statistics() const {
    std::string candidate = pkg_download_dir;
    std::string count_dir = "/";
    while (candidate != "/") {
        if (base::fs::exists(candidate)) {
            count_dir = candidate;
            break;
        }
        LOG().info("%s", candidate + " is not exists");
        candidate = base::fs::dirname(base::fs::abspath(candidate));
    }
    // The folder's own file system says what it has free (df's columns shift where a source name
    // holds a blank).
    try {
        const std::uint64_t available =
            (read_fs_usage ? read_fs_usage(count_dir) : base::fs::fs_usage(count_dir)).available();
        // A figure beyond the signed range is capped, since the plain conversion would make it
        // negative and the space check would refuse a huge disk.
        return available > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(available);
    } catch (const base::fs::OsError& e) {
        LOG().error("%s", std::string(e.what()));
        return 0;
    }
}

}  // namespace vx::probe::download
