#include "uplift_probe/download/pkg_download_check.hpp"

#include <fmt/format.h>

#include <optional>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/configs.hpp"
#include "common/df_output.hpp"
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
        const std::int64_t size = info == nullptr ? 0 : info->stored_whole_number("size_package");
        if (size == 0) {
            LOG().warning("%s", "can't find [" + name + "] in check result");
            continue;
        }
        sum += size;
    }
    return sum;
}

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
    const common::CommandResult r = common::CommandExecutor::run_single_cmd({"df", "-kP", "--", count_dir});
    if (r.status != 0 || !r.output)
        return 0;
    // The last line: the file system's row (the header when df printed no row).
    const common::df::Table table = common::df::read(*r.output);
    if (!table.has_header)
        return 0;
    const common::df::Row& last = table.rows.empty() ? table.header : table.rows.back();
    const std::string* available = common::df::field(last, common::df::AVAILABLE);
    const std::optional<std::int64_t> blocks = available ? common::df::number(*available) : std::nullopt;
    if (!blocks || *blocks < 0)
        return 0;
    return *blocks * common::df::BLOCK_SIZE;
}

}  // namespace vx::probe::download
