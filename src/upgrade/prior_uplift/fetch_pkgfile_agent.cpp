/*
 * Downloads the target packages in batches with wget and decides by checksum whether the package
 * folder is complete. run() takes the names from the check result, downloads them all once, then
 * verifies the folder and downloads again what is missing or wrong. A failed wget does not end the
 * work: the digests alone settle the verdict. The set of pending names carries the state between
 * verification and retries, and a name leaves it when its digest matches.
 */
#include "upgrade/prior_uplift/fetch_pkgfile_agent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <set>

#include "base/fs.hpp"
#include "base/progress.hpp"
#include "base/text.hpp"
#include "common/const_conf.hpp"
#include "common/constants/configs.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/logger/log.hpp"
#include "uplift_probe/datastruct/fetch_hint.hpp"
#include "uplift_probe/download/download_settings.hpp"
#include "uplift_probe/download/upgrade_pkg_download.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::upgrade::prior_uplift {

namespace {

// The length of a sha256 digest in hexadecimal; a result of any other length means that no digest
// was obtained.
constexpr std::size_t kDigestLength = 64;

const base::json::Value& empty_object() {
    // Static, so that the returned reference outlives the call.
    static const base::json::Value empty = base::json::Value::object();
    return empty;
}

// Returns a reference into the record or to the shared empty object, so the caller tests empty()
// once for a missing, wrongly typed or empty entry.
const base::json::Value& dest_pkg_url_of(const base::json::Value& record) {
    if (!record.is_object())
        return empty_object();
    const auto it = record.find("dest_pkg_url");
    return it != record.end() && it->is_object() ? *it : empty_object();
}

std::string url_of(const base::json::Value& dest_pkg_url, const std::string& pkg) {
    // at() raises for an unknown key; the names passed here were taken from this same object.
    const base::json::Value& entry = dest_pkg_url.at(pkg);
    if (!entry.is_object())
        return {};
    const auto url = entry.find("url");
    return url != entry.end() && url->is_string() ? url->get<std::string>() : std::string();
}

void log_pending(const std::set<std::string>& pending, const std::string& headline) {
    log().warning(std::to_string(pending.size()) + headline);
    for (const std::string& name : pending)
        log().warning(name);
}

}  // namespace

DownloadRpmActor::DownloadRpmActor(const UpgradeActorArgs& args) : DownloadRpmActor(args, Places{}) {}

// The base sets rpm_dir before folder_ is built from it, and places_ has to be set before
// _read_conf reads its config_dir.
DownloadRpmActor::DownloadRpmActor(const UpgradeActorArgs& args, Places places)
    : BaseUpgradeActor(args),
      download_url_path(UpgradeActorArgs::text(args.download_url_path)),
      check_result_path(UpgradeActorArgs::text(args.check_result_path)),
      places_(std::move(places)),
      folder_(rpm_dir) {
    _read_conf();
}

void DownloadRpmActor::_read_conf() {
    // As a lower bound the smallest 64-bit number excludes nothing. The batch size has the bound
    // 1, because a step of 0 would keep the download loop from ever ending.
    constexpr std::int64_t any = std::numeric_limits<std::int64_t>::min();
    probe::download::DownloadSettings settings{download_pkg_num, download_retry_max, download_wait_time};
    // Batches advance by download_pkg_num; the other two take any number (0 retries: none).
    probe::download::read_download_settings(places_.config_dir, settings, {1, any, any});
    download_pkg_num = settings.download_pkg_num;
    download_retry_max = settings.download_retry_max;
    download_wait_time = settings.download_wait_time;
}

bool DownloadRpmActor::run() {
    log_stage_start("download_rpm", COMMON_DOWNLOAD_STAGE);
    const base::json::Value& dest_pkg_url = dest_pkg_url_of(outcome());
    if (dest_pkg_url.empty()) {
        log().error("dest pkg is none");
        return false;
    }
    log().info("start to download all dest rpm");
    PkgList pkg_list;
    for (const auto& [name, entry] : dest_pkg_url.items()) {
        // The names become paths in the package folder (wget's file, hashed, removed).
        if (!probe::is_plain_component(name)) {
            log().error("the check result names the package " + base::text::repr(name) +
                        ", which is no plain file name");
            return false;
        }
        pkg_list.push_back(name);
    }
    // Returns no outcome; lost or damaged files come to light in the check that follows.
    _download_rpm_from_url(pkg_list, dest_pkg_url);
    const bool verdict = _check_rpm_sha256_retry_download(pkg_list, dest_pkg_url);
    // The conflict check runs after a successful verification and not for UBUNTU sources. Nothing
    // it yields changes the verdict.
    if (verdict && src_os_type != UBUNTU) {
        probe::FileConflictCheck::Options options = places_.file_conflict;
        options.check_result = check_result_path;
        options.download_dir = rpm_dir;
        options.logger = &log();
        probe::FileConflictCheck(std::move(options)).run();
    }
    return verdict;
}

void DownloadRpmActor::write_url_list(const std::vector<std::string>& urls) const {
    // lexists also sees a dangling link, which a test that follows links would miss.
    if (base::fs::lexists(download_url_path))
        std::filesystem::remove(download_url_path);
    base::fs::write_file_atomic(download_url_path, base::text::join("\n", urls), common::DOWNLOAD_URL_LIST_MODE,
                                base::fs::Symlink::replace);
}

void DownloadRpmActor::_download_rpm_from_url(const PkgList& pkg_list, const base::json::Value& dest_pkg_url) {
    const std::size_t total = pkg_list.size();
    const auto step = static_cast<std::size_t>(download_pkg_num);
    std::size_t rpm_num_count = 0;
    bool fail_flag = false;
    while (rpm_num_count < total) {
        // The last batch may be short: 7 packages with a step of 3 give the ranges 0-3, 3-6 and
        // 6-7, each end excluded.
        const std::size_t end = std::min(total, rpm_num_count + step);
        // A set, so an address that occurs twice in the batch is listed once.
        std::set<std::string> urls;
        const PkgList batch(pkg_list.begin() + static_cast<std::ptrdiff_t>(rpm_num_count),
                            pkg_list.begin() + static_cast<std::ptrdiff_t>(end));
        for (const std::string& pkg : batch) {
            // One web address of that very package file: no second line in wget's list, no other
            // file name for wget to write.
            const std::string url = url_of(dest_pkg_url, pkg);
            if (!probe::download::UpgradePkgDownload::is_download_address_of(url, pkg)) {
                log().error("refuse the download address " + base::text::repr(base::text::mask_url_credentials(url)) +
                            " of " + pkg + ": not one web address of that package file");
                // The package is left out of wget's list but stays in the batch; without a valid
                // file it remains pending and is reported after the check.
                continue;
            }
            urls.insert(url);
            // wget would write through a link of that name.
            struct stat st {};
            const std::string path = folder_.path_of(pkg);
            // lstat looks at the link itself, where stat would report its target.
            if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                ::unlink(path.c_str());
        }
        write_url_list({urls.begin(), urls.end()});
        // -c continues a partial file, -i reads the addresses from the list just written and -P
        // names the target folder.
        base::process::Argv argv = {"wget", "-c", "-nv", "-i", download_url_path, "-P", rpm_dir};
        // Just the word "false", in any letter case, adds the option; every other value leaves
        // wget's certificate check on.
        if (base::text::lower(common::read_config("download", "check_certificate", places_.config_dir)) == "false")
            argv.emplace_back("--no-check-certificate");
        const auto [status, message] =
            Command::run_single_cmd_ret_code_and_msg(argv, static_cast<double>(download_wait_time));
        if (status != 0) {
            // The cause as upgrade-check names it for the same repository.
            const std::string first = urls.empty() ? std::string() : base::text::mask_url_credentials(*urls.begin());
            log().warning("download fail: " + probe::fetch_hint::fetch_failure(argv, status, message, first));
            // Changes the closing log line alone; the remaining batches still run.
            fail_flag = true;
        }
        // This batch's files get their mode now and are hashed while the next batch downloads.
        for (const std::string& pkg : batch)
            folder_.set_mode(pkg);
        folder_.prefetch(batch);
        // Can pass the total, 9 for 7 packages in steps of 3, which is why the display below takes
        // the smaller of the two.
        rpm_num_count += step;
        base::progress::Display::standard().update(static_cast<long long>(total),
                                                   static_cast<long long>(std::min(rpm_num_count, total)));
        if (rpm_num_count < total) {
            // The cast cuts the fraction off: 3 of 7 is logged as 42%.
            const auto percent =
                static_cast<long long>(static_cast<double>(rpm_num_count) / static_cast<double>(total) * 100);
            log().info("download progress is " + std::to_string(percent) + "%");
        } else if (fail_flag) {
            log().warning("download progress is 100%, but rpms maybe lost");
        } else {
            log().info("download progress is 100%");
        }
    }
    folder_.set_modes();
}

// Compares each named file with its recorded checksum, takes matches out of `pending` and returns
// their count. Names that fail stay pending for the next round.
std::int64_t DownloadRpmActor::verify(const PkgList& names, std::set<std::string>& pending, std::string_view more) {
    const std::vector<std::string> digests = folder_.digests(names);
    std::int64_t count = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // The length is tested first to tell a missing file from a damaged one. A package without
        // a recorded checksum gives "" and so ends up as damaged.
        const char* failure = digests[i].size() != kDigestLength          ? " sha256sum fail, rpm maybe lost"
                              : digests[i] != _get_sha256_from_data(name) ? " sha256 check fail, rpm maybe broken"
                                                                          : nullptr;
        if (failure != nullptr) {
            log().warning(name + failure + std::string(more));
            // A wrong file has to go, since wget -c would continue from its bytes or take it as
            // complete on the retry.
            folder_.remove(name, log());
            continue;
        }
        ++count;
        pending.erase(name);
    }
    return count;
}

bool DownloadRpmActor::_check_rpm_sha256_retry_download(const PkgList& pkg_list,
                                                        const base::json::Value& dest_pkg_url) {
    // Every listed package starts as pending, so one that is absent from the folder is retried
    // although the listing never names it.
    std::set<std::string> pkg_list_set(pkg_list.begin(), pkg_list.end());
    std::int64_t cnt_rpm = 0;
    PkgList names;
    try {
        names = folder_.package_names();
    } catch (const base::fs::OsError& e) {
        // The listing stays empty after this error, so no file is verified and all packages go to
        // the retry.
        log().error(std::string("cannot read the package folder: ") + e.what());
    }
    // In listing order, up to a package file that the list does not hold, which ends the check.
    const auto illegal =
        std::find_if(names.begin(), names.end(), [&](const std::string& name) { return !pkg_list_set.count(name); });
    // With a and b expected and a, x, b in the folder, a is verified, x ends the check and b is
    // not hashed. The names ahead of x are still verified, and failed ones removed, before the
    // refusal.
    cnt_rpm += verify(PkgList(names.begin(), illegal), pkg_list_set, ", check continue...");
    if (illegal != names.end()) {
        log().error(*illegal + " is illegal, check terminate!");
        return false;
    }
    if (pkg_list_set.empty()) {
        log().info("rpms sha256 check success and no need to retry download, num: " + std::to_string(cnt_rpm));
        return true;
    }
    log_pending(pkg_list_set, " rpms need to retry download including:");
    // With a maximum of 3 the log counts 3, 2, 1 times left. A maximum of 0 or less skips the loop
    // and goes straight to the failure below.
    for (std::int64_t i = 0; i < download_retry_max; ++i) {
        log().info("retry download start...times left: " + std::to_string(download_retry_max - i));
        // A copy, because verify erases from the set while it walks through these names.
        const PkgList retry_pkg_list(pkg_list_set.begin(), pkg_list_set.end());
        _download_rpm_from_url(retry_pkg_list, dest_pkg_url);
        // Adds the newly verified files to those of the earlier rounds, so the number logged on
        // success covers them all.
        cnt_rpm += verify(retry_pkg_list, pkg_list_set, "");
        if (pkg_list_set.empty()) {
            log().info("rpms retry download complete and sha256 check success, num: " + std::to_string(cnt_rpm));
            return true;
        }
        log_pending(pkg_list_set, " rpms lost or checked fail including:");
    }
    log().error("rpms retry download " + std::to_string(download_retry_max) + " times but fail");
    return false;
}

}  // namespace vx::upgrade::prior_uplift
