// The pre-upgrade package download: every target package that the check result names is fetched
// with wget into the package folder rpm_dir in batches, verified against the sha256 that the
// check result records and fetched again within a retry limit; on every source but UBUNTU the
// file conflict check follows.
//
// Settings: section "download_rpm" of const.conf (download_pkg_num, download_retry_max,
// download_wait_time; 200, 3 and 180 without it). A download_pkg_num below 1 is refused at
// construction (BaseCustomException naming the key), so that the batches always advance; a
// retry maximum of 0 means no retry.
//
// The folder is read as a folder (names with blanks and links included), the digests are
// computed in this process (the text sha256sum prints; a link is never followed, so it never
// verifies), and a file that fails its checksum is removed at once, so that the next attempt
// fetches it whole instead of resuming a damaged file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/constants/paths.hpp"
#include "upgrade/prior_uplift/core_uplift_agent.hpp"
#include "uplift_probe/download/package_folder.hpp"
#include "uplift_probe/file_conflict/file_conflict_check.hpp"

namespace vx::upgrade::prior_uplift {

inline constexpr std::int64_t DOWNLOAD_PKG_NUM_DEFAULT = 200;
inline constexpr std::int64_t DOWNLOAD_RETRY_MAX_DEFAULT = 3;
inline constexpr std::int64_t DOWNLOAD_WAIT_TIME_DEFAULT = 180;

class DownloadRpmActor : public BaseUpgradeActor {
  public:
    // Where the settings and the file conflict check live: the installed places unless a test
    // points elsewhere (check_result, download_dir and logger of `file_conflict` are the
    // actor's own).
    struct Places {
        std::filesystem::path config_dir{common::VL_CONFIG_CONFIG_DIR};
        probe::FileConflictCheck::Options file_conflict{};
    };

    // The base fields, download_url_path, check_result_path, then the settings (_read_conf);
    // what reading them raises ends the construction.
    explicit DownloadRpmActor(const UpgradeActorArgs& args);
    DownloadRpmActor(const UpgradeActorArgs& args, Places places);

    // "dest pkg is none" and false without packages to download; false when a package name of
    // the check result is no plain file name; else the download, the verification and, after a
    // success on every source but UBUNTU, the file conflict check (whose errors pass).
    bool run() override;

    void _read_conf();
    using PkgList = std::vector<std::string>;
    // Batches of download_pkg_num URLs, one wget run each (download_wait_time seconds), with
    // progress lines; then FILE_MODE for the folder's regular files.
    void _download_rpm_from_url(const PkgList& pkg_list, const base::json::Value& dest_pkg_url);
    // True when every package of pkg_list lies verified in the folder, at once or after the
    // retries; false for a package file in the folder that the list does not hold, or when the
    // retries are used up.
    bool _check_rpm_sha256_retry_download(const PkgList& pkg_list, const base::json::Value& dest_pkg_url);

    std::string download_url_path;
    std::string check_result_path;
    std::int64_t download_pkg_num = DOWNLOAD_PKG_NUM_DEFAULT;
    std::int64_t download_retry_max = DOWNLOAD_RETRY_MAX_DEFAULT;
    std::int64_t download_wait_time = DOWNLOAD_WAIT_TIME_DEFAULT;

  private:
    // Verifies the files of `names`: each that does is taken out of `pending` and counted; each
    // that does not is removed after the warning "<name> sha256sum fail, rpm maybe lost<more>"
    // (no digest) or "<name> sha256 check fail, rpm maybe broken<more>".
    std::int64_t verify(const PkgList& names, std::set<std::string>& pending, std::string_view more);
    void write_url_list(const std::vector<std::string>& urls) const;

    Places places_;
    probe::download::PackageFolder folder_;
};

}  // namespace vx::upgrade::prior_uplift
