#pragma once

// The download of the target packages that a check result names: the download
// folder is prepared (package files of an earlier run removed), the package list
// is built from the check result, the free space is checked, and the packages are
// fetched with wget in batches, each file proved against the SHA-256 that the
// check result records, and the rest fetched again in a bounded number of
// attempts. Every failing step logs one error line in the upgrade-check log and
// pkg_download() answers false. A wget run that fails logs its cause once (while it stays the same).
//
// A file verifies only when both its digest and the recorded checksum are
// non-empty and equal without regard to letter case. A file that fails is
// removed at once, so that the next attempt fetches it whole rather than
// resuming a damaged file, and a failed run leaves no unverified package file
// in the folder. The folder is read with readdir and files are hashed in this
// process; only regular files count (a link is never followed or verified).
// Each batch's files get their mode and are hashed while the next batch
// downloads; a digest taken so is used only for a file unchanged since.
//
// const.conf, section "download_rpm": download_pkg_num, download_retry_max and
// download_wait_time must be whole numbers of at least 1; any other value is
// refused with BaseCustomException naming the key.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "uplift_probe/datastruct/probe_outcome_record.hpp"
#include "uplift_probe/download/package_folder.hpp"

namespace vx::probe::download {

class UpgradePkgDownload {
  public:
    static constexpr std::int64_t DOWNLOAD_PKG_NUM_DEFAULT = 200;
    static constexpr std::int64_t DOWNLOAD_RETRY_MAX_DEFAULT = 3;
    static constexpr std::int64_t DOWNLOAD_WAIT_TIME_DEFAULT = 180;
    static constexpr std::string_view URL_LIST_NAME = "download_url.txt";

    UpgradePkgDownload(const std::string& check_result_path, std::string download_dir);
    // const.conf from `config_dir` instead of VL_CONFIG_CONFIG_DIR.
    UpgradePkgDownload(const std::string& check_result_path, std::string download_dir,
                       std::filesystem::path config_dir);

    bool pkg_download();
    // Why pkg_download() answered false, as one clause for the operator: the step that failed, or
    // the cause of the failed fetches (as the repository fetches name it: "connection refused by
    // HOST:PORT: ...").
    std::string failure;

    // Whether `url` may go into wget's list for the package file `pkg`: an http or https
    // address without blanks or control characters whose last component is `pkg`. Another
    // address is refused with an error line, and its package is not fetched.
    static bool is_download_address_of(std::string_view url, std::string_view pkg);

    void _read_conf();
    void _clean_download_dir();
    std::vector<std::string> _get_download_pkg_list() const;
    bool _pkg_download(const std::vector<std::string>& pkg_list);
    using PackageInfoMap = outcome::CheckResultData::PackageInfoMap;
    void _download_pkg_from_url(const std::vector<std::string>& pkg_list, const PackageInfoMap& dest_pkg_url);
    bool _check_pkg_sha256(const std::vector<std::string>& pkg_list);
    bool _retry_download_pkg(const PackageInfoMap& dest_pkg_url);
    // Lower-case hexadecimal SHA-256 of the regular file at `file_path`
    // (a link is not followed); "" when it cannot be read.
    static std::string _get_sha256_by_calculation(const std::string& file_path);
    std::string _get_sha256_from_data(const std::string& pkg) const;

    std::int64_t download_pkg_num = DOWNLOAD_PKG_NUM_DEFAULT;
    std::int64_t download_retry_max = DOWNLOAD_RETRY_MAX_DEFAULT;
    std::int64_t download_wait_time = DOWNLOAD_WAIT_TIME_DEFAULT;
    // The check result as stored, read with the skip rule: what has another shape reads as absent.
    outcome::CheckResultData probe_outcome_record = outcome::CheckResultData::from_stored(base::json::Value::object());
    std::string download_dir;
    std::string download_url_path;
    std::set<std::string> pkg_list_set;
    std::int64_t cnt_pkg = 0;

  private:
    // The cause of the last failed wget run of the latest round, and the last one logged (a
    // cause is logged when it changes).
    std::string fetch_cause_, logged_cause_;
    // Whether the file of `pkg`, whose digest is `computed`, verifies; a file that does not is removed.
    bool _verify(const std::string& pkg, const std::string& computed, const std::string& continued);
    void _write_url_list(const std::set<std::string>& urls) const;
    std::filesystem::path config_dir_;
    PackageFolder folder_;
};

}  // namespace vx::probe::download
