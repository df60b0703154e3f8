/*
 * Downloads the packages a stored check result names and accepts a file only when its SHA-256
 * matches the recorded checksum. The constructor loads the settings and the record; pkg_download
 * then clears old packages, collects and tests the names, checks the free space, runs wget in
 * batches and verifies, with further rounds for what failed. pkg_list_set holds the names still
 * unverified and cnt_pkg counts the accepted ones, both updated by _verify. When pkg_download
 * returns false, failure holds the reason.
 */
#include "uplift_probe/download/upgrade_pkg_download.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/progress.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/const_conf.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/datastruct/fetch_hint.hpp"
#include "uplift_probe/download/download_settings.hpp"
#include "uplift_probe/download/pkg_download_check.hpp"
#include "uplift_probe/tool/json_file.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe::download {

namespace {

using base::json::Value;

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

using outcome::CheckResultData;
using outcome::Shape;

// Keeps the first place of a name and drops repeats: a, b, a becomes a, b. The set answers whether
// a name was seen, the vector keeps the order.
void add_name(std::vector<std::string>& out, std::set<std::string>& seen, const std::string& name) {
    if (seen.insert(name).second)
        out.push_back(name);
}

}  // namespace

// Tests an address before it goes into the list file, where a line break inside it would become a
// second entry. The last component is compared as raw text: an address ending in /a-1.rpm fits the
// package a-1.rpm, one ending in /a-1.rpm?x=1 does not.
bool UpgradePkgDownload::is_download_address_of(std::string_view url, std::string_view pkg) {
    // One line of wget's list: a web address without blanks or control characters.
    for (const char c : url) {
        // The cast is needed because iscntrl is undefined for negative values, which a plain char
        // above 127 can have.
        if (std::iscntrl(static_cast<unsigned char>(c)) || c == ' ')
            return false;
    }
    if (!base::text::startswith(url, "http://") && !base::text::startswith(url, "https://"))
        return false;
    // wget names the file after the address's last component: it must be the package's.
    const std::size_t slash = url.rfind('/');
    // rfind always finds a slash here, since the prefix test above has passed.
    return !pkg.empty() && url.substr(slash + 1) == pkg;
}

UpgradePkgDownload::UpgradePkgDownload(const std::string& check_result_path, std::string download_dir_)
    : UpgradePkgDownload(check_result_path, std::move(download_dir_), common::VL_CONFIG_CONFIG_DIR) {}

// folder_ gets a copy of download_dir_, because the parameter is still needed below, where it is
// moved into download_dir. A missing check result is only logged, and the object is built with the
// record as it was initialised.
UpgradePkgDownload::UpgradePkgDownload(const std::string& check_result_path, std::string download_dir_,
                                       std::filesystem::path config_dir)
    : config_dir_(std::move(config_dir)), folder_(download_dir_) {
    _read_conf();
    if (base::fs::exists(check_result_path)) {
        // A document that is no object holds nothing the download reads.
        const Value document = load_json_file(check_result_path, "check result");
        if (document.is_object())
            probe_outcome_record = CheckResultData::from_stored(document);
    } else {
        LOG().error("%s", check_result_path + " is not exists");
    }
    download_dir = std::move(download_dir_);
    download_url_path = base::fs::join(download_dir, std::string(URL_LIST_NAME));
}

// The members' present values go in with the settings and are read back afterwards, so a value
// read_download_settings leaves alone stays as it was. download_pkg_num must be above 0, or the
// batch loop in _download_pkg_from_url would not advance.
void UpgradePkgDownload::_read_conf() {
    DownloadSettings settings{download_pkg_num, download_retry_max, download_wait_time};
    read_download_settings(config_dir_, settings, {1, 1, 1});
    download_pkg_num = settings.download_pkg_num;
    download_retry_max = settings.download_retry_max;
    download_wait_time = settings.download_wait_time;
}

// The folder is cleared first, so the old packages are gone even when a later step refuses. Each
// path that returns false leaves a reason in failure.
bool UpgradePkgDownload::pkg_download() {
    LOG().info("%s", "start to download pkgs");
    _clean_download_dir();
    const std::vector<std::string> pkg_list = _get_download_pkg_list();
    if (pkg_list.empty()) {
        LOG().error("%s", "fail to get download pkg list");
        failure = "the check result names no package to download";
        return false;
    }
    // The names become paths in the download folder (hashed, removed on a failed check).
    for (const std::string& pkg : pkg_list) {
        if (!is_plain_component(pkg)) {
            failure = "the check result names the package " + base::text::repr(pkg) + ", which is no plain file name";
            LOG().error("%s", failure);
            return false;
        }
    }
    LOG().info("%s", "get download pkg list SUCCESS");
    // The space is measured after the clean-up, so the room freed by old packages counts as
    // available.
    PkgDownloadCheck space(pkg_list, probe_outcome_record, download_dir);
    if (!space.check()) {
        LOG().error("%s", "the disk capacity of the package download directory is not enough");
        failure = "the free space of " + download_dir + " does not hold the packages";
        return false;
    }
    if (_pkg_download(pkg_list))
        return true;
    LOG().error("%s", "fail to download pkg");
    // _pkg_download may already have set a reason. Otherwise the cause of the latest fetch round
    // is used, and if wget reported no error in that round, the number of names left in
    // pkg_list_set.
    if (failure.empty())
        failure = fetch_cause_.empty()
                      ? std::to_string(pkg_list_set.size()) + " packages were not fetched whole (their SHA-256 differs)"
                      : fetch_cause_;
    return false;
}

void UpgradePkgDownload::_clean_download_dir() {
    struct stat st {};
    // stat follows links, so a link to an existing folder counts as the folder and nothing is
    // made.
    if (::stat(download_dir.c_str(), &st) != 0) {
        LOG().warning(
            "%s", "download dir not exist, creating...: the download folder " + download_dir + " is made (mode 0750)");
        base::fs::make_dirs(download_dir, common::DIR_MODE);
        return;
    }
    // Files left from an earlier run must go because wget -c would try to continue them. Entries
    // not ending in .rpm stay, as do directories that do.
    for (const std::string& name : folder_.package_names()) {
        const std::string path = base::fs::join(download_dir, name);
        struct stat lst {};
        if (::lstat(path.c_str(), &lst) != 0)
            continue;
        // A link is removed whatever it points to: wget would write through it.
        if (!S_ISREG(lst.st_mode) && !S_ISLNK(lst.st_mode))
            continue;
        if (::unlink(path.c_str()) != 0)
            LOG().warning("%s", "Error deleting " + path + ": " + std::strerror(errno));
    }
}

// Merges three parts of the record in a fixed order: the extra installs, the target packages of
// the upgrades, then the targets of the low versions, whose source names are not used. A package
// named in several parts appears once, at its first place.
std::vector<std::string> UpgradePkgDownload::_get_download_pkg_list() const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& name : probe_outcome_record.stored_names("dest_extra_install_pkg", Shape::skip))
        add_name(out, seen, name);
    for (const outcome::StoredUpgrade& entry : probe_outcome_record.stored_upgrades(Shape::skip))
        for (const std::string& name : entry.dest_pkg)
            add_name(out, seen, name);
    for (const auto& [source, target] : probe_outcome_record.stored_low_versions(Shape::skip))
        add_name(out, seen, target);
    return out;
}

// Runs one full round over the list and starts the retries only if some package did not verify.
// wget's own result does not decide here; the digests do.
bool UpgradePkgDownload::_pkg_download(const std::vector<std::string>& pkg_list) {
    LOG().info("%s", "pkg download start time: " + base::clock::utc_now());
    if (!probe_outcome_record.has_stored_packages()) {
        LOG().error("%s", "dest pkg is none");
        failure = "the check result names no package addresses (dest_pkg_url)";
        return false;
    }
    // This one copy of the address map serves the first round and the retries.
    const PackageInfoMap dest_pkg_url = probe_outcome_record.stored_packages(Shape::skip);
    _download_pkg_from_url(pkg_list, dest_pkg_url);
    bool result = _check_pkg_sha256(pkg_list);
    if (!result)
        result = _retry_download_pkg(dest_pkg_url);
    LOG().info("%s", "pkg download end time: " + base::clock::utc_now());
    return result;
}

void UpgradePkgDownload::_write_url_list(const std::set<std::string>& urls) const {
    // lexists also sees a dangling link, and remove deletes the link itself, not what it points
    // to.
    if (base::fs::lexists(download_url_path))
        std::filesystem::remove(download_url_path);
    base::fs::write_file_atomic(download_url_path, base::text::join("\n", urls), common::DOWNLOAD_URL_LIST_MODE,
                                base::fs::Symlink::replace);
}

// Fetches the list in batches of download_pkg_num, one wget run per batch. With 7 packages and a
// batch size of 3 the batches end at 3, 6 and 7, and the log shows 42%, 85% and 100%, the fraction
// being cut off. A failed batch does not stop the later ones, and the caller learns of missing
// files through the digests. A package without a usable address is logged and left out of its
// batch.
void UpgradePkgDownload::_download_pkg_from_url(const std::vector<std::string>& pkg_list,
                                                const PackageInfoMap& dest_pkg_url) {
    bool failed = false;
    // Cleared for each round, so that after the last retry the cause belongs to that round and not
    // to an earlier one.
    fetch_cause_.clear();
    const std::size_t total = pkg_list.size();
    std::size_t counter = 0;
    while (counter < total) {
        const std::size_t end = std::min(total, counter + static_cast<std::size_t>(download_pkg_num));
        std::set<std::string> urls;
        std::vector<std::string> fetched;
        for (std::size_t i = counter; i < end; ++i) {
            const outcome::PackageInfo* info = dest_pkg_url.find(pkg_list[i]);
            if (info == nullptr) {
                LOG().warning("%s", "can not find url for pkg " + pkg_list[i]);
                continue;
            }
            const std::string url = info->stored_text("url");
            if (!is_download_address_of(url, pkg_list[i])) {
                LOG().error("%s", "refuse the download address " +
                                      base::text::repr(base::text::mask_url_credentials(url)) + " of " + pkg_list[i] +
                                      ": not one web address of that package file");
                continue;
            }
            urls.insert(url);
            // Only names whose address was accepted are noted, so the interrupt clean-up, the mode
            // change and the hashing below touch just the files this wget run was asked for.
            fetched.push_back(pkg_list[i]);
        }
        _write_url_list(urls);
        // An interrupt leaves neither the list nor a package of this batch, which wget may have
        // left half written under its final name.
        base::interrupt::Cleanup remove_list([path = download_url_path, dir = download_dir, batch = fetched] {
            ::unlink(path.c_str());
            for (const std::string& name : batch)
                ::unlink(base::fs::join(dir, name).c_str());
        });
        // -i reads the addresses from the list file, -P sets the target folder and -c continues a
        // partial file. The last is why unverified files are removed before a retry.
        std::vector<std::string> argv = {"wget", "-c", "-nv", "-i", download_url_path, "-P", download_dir};
        // Read anew for each batch. Only the word false, in upper or lower case, adds the option;
        // for other values the command stays as it is.
        if (base::text::lower(common::read_config("download", "check_certificate", config_dir_)) == "false")
            argv.emplace_back("--no-check-certificate");
        const common::CommandResult r =
            common::CommandExecutor::run_single_cmd(argv, static_cast<double>(download_wait_time));
        if (base::fs::lexists(download_url_path))
            std::filesystem::remove(download_url_path);
        // Released only after wget has ended and the list is gone: from here on the batch's
        // packages are meant to stay for the digest check.
        remove_list.release();
        // This batch's files get their mode now and are hashed while the next batch downloads.
        for (const std::string& name : fetched)
            folder_.set_mode(name);
        // Hashing starts after the modes are set, because a later chmod would make a digest
        // already taken unusable. The set_modes call at the end finds these files already right
        // and leaves them alone.
        folder_.prefetch(fetched);
        // An empty status, when the command gave no exit code, also compares unequal to 0 and so
        // counts as a failure; the log shows it as None.
        if (r.status != 0) {
            failed = true;
            LOG().warning("%s",
                          "download fail, error: " + (r.status ? std::to_string(*r.status) : std::string("None")));
            // The first address in sorted order stands for the whole batch in the message and need
            // not be the one that failed. Credentials in it are masked before it reaches the log.
            const std::string url = urls.empty() ? std::string() : base::text::mask_url_credentials(*urls.begin());
            std::string cause =
                fetch_hint::fetch_failure(argv, r.status, r.error, url, r.status != base::process::kStatusNotFound);
            if (base::text::startswith(cause, "HTTP 404 at "))
                cause =
                    "the repository server answers HTTP 404 for packages the check result names (the batch "
                    "of " +
                    url + "): was the repository changed since the check?";
            // A cause equal to the last one logged is not repeated. logged_cause_ is not cleared
            // between rounds, so this also holds across retries.
            if (cause != logged_cause_)
                LOG().warning("%s", cause);
            fetch_cause_ = logged_cause_ = cause;
        }
        counter = end;
        base::progress::Display::standard().update(static_cast<long long>(total), static_cast<long long>(counter));
        if (counter < total) {
            const auto percent =
                static_cast<long long>(static_cast<double>(counter) / static_cast<double>(total) * 100);
            LOG().info("%s", "download progress is " + std::to_string(percent) + "%");
        } else if (failed) {
            LOG().warning("%s", "download progress is 100%, but pkgs maybe lost");
        } else {
            LOG().info("%s", "download progress is 100%");
        }
    }
    // Covers what the batches did not name, such as other regular files lying in the folder.
    folder_.set_modes();
}

// Gives the verdict on one package. A match takes the name out of pkg_list_set, so later rounds
// skip it and cnt_pkg counts it once; a mismatch deletes the file, so that wget -c has nothing
// damaged to continue.
bool UpgradePkgDownload::_verify(const std::string& pkg, const std::string& computed, const std::string& continued) {
    const std::string recorded = _get_sha256_from_data(pkg);
    // Empty texts are tested first: an unreadable file and a missing checksum would otherwise be
    // equal and pass. The recorded value is lowered because the computed digest is in lower case.
    if (computed.empty() || recorded.empty() || computed != base::text::lower(recorded)) {
        LOG().warning("%s", pkg + " sha256[" + computed + "] check fail, pkg maybe broken or lost" + continued);
        folder_.remove(pkg, LOG());
        return false;
    }
    ++cnt_pkg;
    pkg_list_set.erase(pkg);
    return true;
}

bool UpgradePkgDownload::_check_pkg_sha256(const std::vector<std::string>& pkg_list) {
    // Starts with the whole list as unverified. Files that never arrived are not in the listing,
    // so their names simply remain here and go to the retry.
    pkg_list_set = std::set<std::string>(pkg_list.begin(), pkg_list.end());
    std::vector<std::string> names;
    try {
        names = folder_.package_names();
    } catch (const base::fs::OsError& e) {
        // With no names listed, nothing is verified and the whole list is left for the retry.
        LOG().error("%s", std::string("cannot list the download folder: ") + e.what());
    }
    // The digests of every listed package file first (those of the download's background
    // rounds when the file is unchanged since, the rest several at a time), then the verdicts
    // in listing order.
    std::vector<std::string> listed;
    for (const std::string& name : names) {
        if (pkg_list_set.count(name))
            listed.push_back(name);
    }
    const std::vector<std::string> digests = folder_.digests(listed);
    // next walks digests in step with names. This works because listed was filtered by the same
    // test in the same order, and because a folder holds a name once, so the erase in _verify
    // cannot change the test for a later name.
    std::size_t next = 0;
    for (const std::string& name : names) {
        if (!pkg_list_set.count(name)) {
            LOG().error("%s", name + " is illegal, it is no package of the check result, removed");
            // A stray .rpm file is removed so that the folder keeps no package the check result
            // does not name.
            folder_.remove(name, LOG());
            continue;
        }
        _verify(name, digests[next++], ", continue...");
    }
    if (pkg_list_set.empty()) {
        LOG().info("%s",
                   "all pkgs sha256 check success and no need to retry download, num: " + std::to_string(cnt_pkg));
        return true;
    }
    LOG().warning("%s", std::to_string(pkg_list_set.size()) + " pkgs need to retry download including:");
    for (const std::string& pkg : pkg_list_set)
        LOG().warning("%s", pkg);
    return false;
}

// Each round fetches only what is still unverified and ends early once nothing is left. With
// download_retry_max at 3 the log counts 3, 2, 1 times left. If the rounds run out, pkg_list_set
// still holds the failed names, which pkg_download may count for its message.
bool UpgradePkgDownload::_retry_download_pkg(const PackageInfoMap& dest_pkg_url) {
    for (std::int64_t i = 0; i < download_retry_max; ++i) {
        LOG().info("%s", "retry download start...times left: " + std::to_string(download_retry_max - i));
        // A copy is needed, since _verify erases from pkg_list_set while this list is being
        // walked, and its order ties each name to its digest.
        const std::vector<std::string> retry(pkg_list_set.begin(), pkg_list_set.end());
        // Nothing unverified is resumed: wget -c would keep a damaged file of full size.
        for (const std::string& pkg : retry)
            folder_.remove(pkg, LOG());
        _download_pkg_from_url(retry, dest_pkg_url);
        // A file that did not arrive gets an empty digest, which _verify refuses, so the name
        // stays for the next round.
        const std::vector<std::string> digests = folder_.digests(retry);
        for (std::size_t k = 0; k < retry.size(); ++k)
            _verify(retry[k], digests[k], "");
        if (pkg_list_set.empty()) {
            LOG().info("%s", "pkgs retry download complete and sha256 check success, num: " + std::to_string(cnt_pkg));
            return true;
        }
        LOG().warning("%s", std::to_string(pkg_list_set.size()) + " pkgs lost or checked fail including:");
        for (const std::string& pkg : pkg_list_set)
            LOG().warning("%s", pkg);
    }
    LOG().error("%s", "pkgs retry download " + std::to_string(download_retry_max) + " times but fail");
    return false;
}

std::string UpgradePkgDownload::_get_sha256_by_calculation(const std::string& file_path) {
    return sha256_of_file(file_path);
}

// A package the record does not hold gives an empty text, which _verify treats as a failed check
// and not as nothing to compare.
std::string UpgradePkgDownload::_get_sha256_from_data(const std::string& pkg) const {
    const std::optional<outcome::PackageInfo> info = probe_outcome_record.stored_package(pkg);
    return info ? info->stored_text("checksum") : std::string();
}

}  // namespace vx::probe::download
