/*
 * Gathers two independent kinds of evidence about a target repository and accepts it when one
 * white-list row admits both. run() first sets repo_data_base_dir and then repo_url_json_path; the
 * database search reads the former and the URL lookup the latter, so the order matters. The list
 * of databases then feeds two branches: one reduces package file names to their most frequent
 * tags, the other finds, fetches and unpacks release packages to read their NAME. is_compliance
 * joins the two results. Failed fetches do not stop the second branch; their causes collect in
 * fetch_failures_, which run() consults when it words a refusal.
 */
#include "upgrade/prior_uplift/goal_system_probe_agent.hpp"

#include <sys/stat.h>

#include <map>
#include <set>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/const_conf.hpp"
#include "common/exception.hpp"
#include "common/secure_tar.hpp"
#include "upgrade/common/check_verdict.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/logger/log.hpp"
#include "uplift_probe/database/lookup/sqlite_primary_packages_base_op.hpp"
#include "uplift_probe/datastruct/fetch_hint.hpp"
#include "uplift_probe/tool/utils.hpp"
#include "uplift_probe/tool/work_folder.hpp"

namespace vx::upgrade::prior_uplift {

// Rows 2 to 21 are other vendors' distributions built on Tessarion. Some share a release package
// (2 and 16; 9 and 10; 11 and 12; 13 and 14; 20 and 21), some a name or a tag; row 7 carries the
// Tessarion tag itself, rows 11, 12 and 19 tags that begin with it, and the tag of rows 2 and 3
// begins that of row 16.
const std::array<WhiteListRow, 21> WHITE_LIST{{
    {"Tessarion-release", "Tessarion", "qz"},
    {"halvra-release", "Halvra Linux", "hv"},
    {"halvra-server-release", "Halvra Server", "hv"},
    {"corvent-release", "Corvent OS", "cvt"},
    {"mirelle-release", "Mirelle Linux", "mrl"},
    {"ostrand-release", "Ostrand", "ost"},
    {"palisade-release", "Palisade Linux", "qz"},
    {"quenby-release", "Quenby OS", "qby"},
    {"seltara-release", "Seltara", "slt"},
    {"seltara-release", "SELTARA", "slt"},
    {"vantor-release", "Vantor Linux", "qzv.vantor"},
    {"vantor-release", "Vantor Linux", "qzv"},
    {"wendal-release", "Wendal Server", "wdl1"},
    {"wendal-release", "Wendal Server", "wdl2"},
    {"Wendal-release", "Wendal Desktop", "wdd"},
    {"halvra-release", "Halvra Edge", "hvedge"},
    {"yarrow-release", "Yarrow Linux", "yrw"},
    {"zephan-release", "Zephan OS", "zph"},
    {"brisk-release", "Brisk Linux", "qzv"},
    {"eldmoor-release", "Eldmoor", "eld7"},
    {"eldmoor-release", "Eldmoor", "eld8"},
}};

namespace {

// The bounds of one release package's payload.
constexpr common::secure_tar::Limits kReleasePackageLimits{
    .max_count = 10000, .max_size = std::int64_t{512} * 1024 * 1024, .free_size = std::nullopt};
// In seconds, and applied to each wget run separately, so a list of several URLs can take a
// multiple of it.
constexpr double kReleaseDownloadTimeout = 1000;

// Gives nullptr both for a value that is no object and for a missing key. The pointer refers into
// `object`, so it must not outlive that object or a change to it.
const base::json::Value* member(const base::json::Value& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// "Packages/a.rpm" gives "a.rpm", a text without a slash comes back whole, and one that ends in a
// slash gives "".
std::string last_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Appends to `out` across the recursion. A folder that cannot be listed is skipped without a
// message, so one unreadable branch does not end the search. Matching goes by the name's ending
// alone and does not look at the file type.
void find_primary_databases(const std::string& dir, std::vector<std::string>& out) {
    std::vector<std::string> names;
    try {
        names = base::fs::listdir(dir);
    } catch (const base::fs::OsError&) {
        return;
    }
    for (const std::string& name : names) {
        if (base::text::endswith(name, "primary.sqlite"))
            out.push_back(base::fs::join(dir, name));
    }
    for (const std::string& name : names) {
        const std::string path = base::fs::join(dir, name);
        // lstat reports a link as a link, not as the folder behind it; with stat, a link to a
        // parent folder would send the recursion round in circles.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            find_primary_databases(path, out);
    }
}

// Builds a separate list for the log line, since the download still needs the URLs with their
// credentials.
std::vector<std::string> masked(const std::vector<std::string>& urls) {
    std::vector<std::string> out;
    for (const std::string& url : urls)
        out.push_back(base::text::mask_url_credentials(url));
    return out;
}

}  // namespace

TargetOsCheckActor::TargetOsCheckActor(const UpgradeActorArgs& args) : TargetOsCheckActor(args, Places{}) {}

// Each actor works on its own copy of the table. The rows hold string_views, so the text of a row
// added to white_list must outlive the actor.
TargetOsCheckActor::TargetOsCheckActor(const UpgradeActorArgs& args, Places places)
    : BaseUpgradeActor(args), white_list(WHITE_LIST.begin(), WHITE_LIST.end()), places_(std::move(places)) {}

// The tag is compared as a prefix, so that a tag with a release number matches, while the name
// must be equal. With dist "hv8" and the single name "Halvra Server", row 2 passes the tag test
// but not the name test, and row 3 then admits. With "hv8" and the single name "Tessarion" no row
// holds both, so the result is false.
bool TargetOsCheckActor::is_compliance(const std::vector<std::string>& release_name_list, const std::string& dist,
                                       const std::string& dist_standby) const {
    for (const WhiteListRow& row : white_list) {
        if (!base::text::startswith(dist, row.dist) && !base::text::startswith(dist_standby, row.dist))
            continue;
        for (const std::string& name : release_name_list) {
            if (name == row.name)
                return true;
        }
    }
    return false;
}

// Reports problems in two ways: a fault of the summary, a job_id that is no plain name or a
// missing folder gives "" after an error line, while a summary or job_id of the wrong JSON type
// throws std::invalid_argument, which run() does not catch.
std::string TargetOsCheckActor::get_repo_data_base_dir() const {
    if (const std::optional<SummaryFault> fault = check_result_summary_fault(outcome())) {
        log().error(fault->text);
        return {};
    }
    // member() can return nullptr and neither result is tested before use, so this relies on the
    // fault check above to have returned already when summary or job_id is absent.
    const base::json::Value* summary = member(outcome(), "summary");
    if (!summary->is_object())
        throw std::invalid_argument("the summary of the check result is no object");
    const base::json::Value* job_id = member(*summary, "job_id");
    if (!job_id->is_string())
        throw std::invalid_argument("the job_id of the check result is no text");
    const std::string& job = job_id->get_ref<const std::string&>();
    // It becomes a folder name below the debug folder.
    if (!probe::is_plain_component(job)) {
        log().error("the job_id " + base::text::repr(job) + " of the check result is no plain name");
        return {};
    }
    const std::string path = base::fs::join(places_.uplift_probe_debug_dir, job, "dest_data", "source");
    if (base::fs::isdir(path))
        return path;
    log().error("repodata dir " + path + " is not exists");
    return {};
}

// The absolute form matters beyond this search: get_download_url compares the folder of each
// database, as text, with the folders recorded in url_path.json.
std::vector<std::string> TargetOsCheckActor::get_all_primary_sqlite_path() const {
    std::vector<std::string> found;
    find_primary_databases(base::fs::abspath(repo_data_base_dir), found);
    if (found.empty())
        log().error("no primary sqlite in current repodata base dir");
    return found;
}

// Joins the locations of all databases in the order of the paths. Repeated locations stay in, and
// each one counts again when the tags are tallied.
std::vector<std::string> TargetOsCheckActor::get_all_target_os_rpm_name(
    const std::vector<std::string>& primary_sqlite_path_list) {
    std::vector<std::string> out;
    for (const std::string& path : primary_sqlite_path_list) {
        for (std::string& location : probe::database::SqlitePrimaryPackagesBaseOp(path).find_all_location_href())
            out.push_back(std::move(location));
    }
    return out;
}

// Counts fields from the end because names and versions hold a varying number of dots.
// "foo-1.2-3.qz8.x86_64.rpm" gives "qz8" and "2-3". With a further number after the tag,
// "foo-1.2-3.qz8.2.x86_64.rpm" gives "2" and "qz8", which is why the fourth field is kept as a
// standby. Fewer than four fields give no values at all, even where a third one exists.
TargetOsCheckActor::DistPair TargetOsCheckActor::get_single_pkg_dist(const std::string& pkg_name) {
    const std::vector<std::string> fields = base::text::split(pkg_name, ".");
    if (fields.size() <= 2)
        return {};
    if (fields.size() == 3) {
        log().debug("get dist error,current pkg name is " + pkg_name);
        return {};
    }
    return {fields[fields.size() - 3], fields[fields.size() - 4]};
}

// The separate `order` list keeps the sequence of first sight, which the sorted map would lose.
// For "qz9", "qz8", "qz8", "qz9" both counts are 2, and the strict comparison below keeps "qz9".
std::string TargetOsCheckActor::get_largest_dist(const std::vector<std::string>& dists) {
    std::map<std::string, std::size_t> counts;
    std::vector<std::string> order;
    for (const std::string& value : dists) {
        if (counts[value]++ == 0)
            order.push_back(value);
    }
    std::string candidate = order.empty() ? std::string() : order.front();
    for (const std::string& value : order) {
        if (counts[value] > counts[candidate])
            candidate = value;
    }
    return candidate;
}

// The two positions are tallied independently, so the resulting pair need not occur together in a
// single package name. Missing and empty fields are left out, so that they cannot win the count; a
// position without values yields "".
std::pair<std::string, std::string> TargetOsCheckActor::get_pkg_dist(
    const std::vector<std::string>& all_rpm_name_list) const {
    log().info("start to get target_os pkg dist");
    std::vector<std::string> dists;
    std::vector<std::string> standbys;
    for (const std::string& location : all_rpm_name_list) {
        const auto [dist, standby] = get_single_pkg_dist(location);
        if (dist && !dist->empty())
            dists.push_back(*dist);
        if (standby && !standby->empty())
            standbys.push_back(*standby);
    }
    std::pair<std::string, std::string> out{get_largest_dist(dists), get_largest_dist(standbys)};
    log().debug("dist is " + out.first + ",dist_standby is " + out.second);
    log().info("get target_os pkg dist done");
    return out;
}

// Looks up the package's location in one database, then turns it into a URL. An empty result means
// that the package is not in this database or that no repository is recorded for its folder; the
// caller skips it.
std::string TargetOsCheckActor::get_download_url(const std::string& primary_sqlite_path,
                                                 const std::string& rpm_short_name,
                                                 const base::json::Value& repo_url_json_data) {
    const std::optional<std::string> location =
        probe::database::SqlitePrimaryPackagesBaseOp(primary_sqlite_path).find_location_href_by_name(rpm_short_name);
    if (!location || location->empty())
        return {};
    const std::string db_dir = base::fs::dirname(primary_sqlite_path);
    std::string url;
    if (!repo_url_json_data.is_object())
        return url;
    // The JSON object maps a repository URL to its local folder, so the search runs over the
    // values. For key R with value D, a database directly in D and the location "Packages/a.rpm",
    // the result is R joined with "Packages/a.rpm". The loop does not stop at a match, so of
    // several keys with the same folder the last one visited counts.
    for (const auto& [key, value] : repo_url_json_data.items()) {
        if (value.is_string() && value.get_ref<const std::string&>() == db_dir)
            url = base::fs::join(key, *location);
    }
    return url;
}

namespace {

// Turns the exception of a failed program search into false. It is asked after a fetch has failed,
// as one input for the text of the cause.
bool wget_found() {
    try {
        base::process::find_program("wget");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// The list follows the white-list rows first and the databases second. Rows that share a release
// package, such as 2 and 16, add the same URL again; the caller fetches it again but keeps a
// repeated NAME once.
std::vector<std::string> TargetOsCheckActor::get_release_package_download_url(
    const std::vector<std::string>& primary_sqlite_path_list) const {
    std::vector<std::string> urls;
    const base::json::Value repo_url_json_data = base::json::load_file(repo_url_json_path);
    for (const WhiteListRow& row : white_list) {
        for (const std::string& path : primary_sqlite_path_list) {
            std::string url = get_download_url(path, std::string(row.rpm_name), repo_url_json_data);
            if (!url.empty())
                urls.push_back(std::move(url));
        }
    }
    return urls;
}

bool TargetOsCheckActor::download_release_package(const std::string& download_url,
                                                  const std::string& download_dir) const {
    std::vector<std::string> cmd = {"wget", "-c", "-nv", download_url, "-P", download_dir};
    // Certificate checking is switched off by the text "false" in any letter case; with other text
    // wget keeps its default.
    if (base::text::lower(common::read_config("download", "check_certificate", places_.config_dir)) == "false")
        cmd.emplace_back("--no-check-certificate");
    const common::CommandResult r = common::CommandExecutor::run_single_cmd(cmd, kReleaseDownloadTimeout);
    if (r.status != 0) {
        // The cause as upgrade-check names it for the same repository.
        const std::string masked = base::text::mask_url_credentials(download_url);
        const std::string cause = probe::fetch_hint::fetch_failure(cmd, r.status, r.error, masked, wget_found());
        log().warning("download release package " + last_part(download_url) + " failed: " + cause);
        // The vector is mutable because this method is const. run() empties it beforehand and may
        // quote the first entry.
        fetch_failures_.push_back(cause);
        return false;
    }
    return true;
}

// The first part of the pair tells whether the file exists, the second holds the NAME. A file
// without a usable NAME line therefore gives true with no value, which differs from a missing
// file.
TargetOsCheckActor::NamePair TargetOsCheckActor::get_release_name_value(const std::string& os_release_path) {
    if (!base::fs::exists(os_release_path)) {
        log().error("/etc/os-release is not in release pkg");
        return {false, std::nullopt};
    }
    std::string text = base::fs::read_file(os_release_path);
    // Brings all line ends to "\n" before the split. With bare carriage returns the file would
    // otherwise count as a single line, and a NAME after the first line would be missed.
    text = base::text::replace(base::text::replace(text, "\r\n", "\n"), "\r", "\n");
    constexpr std::string_view key = "NAME=\"";
    for (const std::string& line : base::text::split(text, "\n")) {
        if (!base::text::startswith(line, key))
            continue;
        const std::size_t close = line.rfind('"');
        // The key is 6 characters long. In NAME="Tessarion" the last quote is at 15, so 9
        // characters from position 6 are taken. For NAME="" it is at 6, and without a closing
        // quote the search finds the opening one at 5; both fail the test and the search moves on
        // to later lines.
        if (close > key.size())
            return {true, line.substr(key.size(), close - key.size())};
    }
    return {true, std::nullopt};
}

// Writes into the folder that holds the package, so the caller must pass a package in a folder of
// its own. The two archive exception types become warnings and a false result, which lets the
// caller go on with the next package; other exceptions pass through.
TargetOsCheckActor::NamePair TargetOsCheckActor::get_release_pkg_os_release_name(const std::string& release_pkg_path) {
    struct stat st {};
    if (::stat(release_pkg_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        log().warning("release pkg path of " + release_pkg_path + " is not exists");
        return {false, ""};
    }
    const std::string unpack_dir = base::fs::dirname(release_pkg_path);
    try {
        // The whole payload is judged before anything is written.
        common::secure_tar::verify(release_pkg_path, unpack_dir, kReleasePackageLimits,
                                   common::secure_tar::Format::rpm);
        common::secure_tar::extract(release_pkg_path, unpack_dir, kReleasePackageLimits,
                                    common::secure_tar::Format::rpm);
    } catch (const common::BaseCustomException& e) {
        log().warning(last_part(release_pkg_path) + ": " + e.message());
        log().warning("unpack " + last_part(release_pkg_path) + " failed");
        return {false, ""};
    } catch (const common::ArchiveError& e) {
        log().warning(last_part(release_pkg_path) + ": " + e.what());
        log().warning("unpack " + last_part(release_pkg_path) + " failed");
        return {false, ""};
    }
    const NamePair name = get_release_name_value(base::fs::join(unpack_dir, "etc/os-release"));
    return {name.first, name.second};
}

// A failed download or an unreadable package skips to the next URL. The set detects repeated
// names, while the vector keeps them in the order in which they were found.
std::vector<std::string> TargetOsCheckActor::get_release_package_os_release_name(
    const std::vector<std::string>& primary_sqlite_path_list) {
    log().info("start to get all release package os release name");
    const std::vector<std::string> urls = get_release_package_download_url(primary_sqlite_path_list);
    log().info("download url list is " + base::text::repr(masked(urls)));
    std::vector<std::string> names;
    std::set<std::string> seen;
    const std::filesystem::path temp_dir =
        places_.temp_dir.empty() ? std::filesystem::temp_directory_path() : places_.temp_dir;
    for (const std::string& url : urls) {
        // A new folder for each URL keeps the payloads apart: in a shared one, an etc/os-release
        // left by an earlier package could be read as that of a package which brings none.
        const std::unique_ptr<probe::TempFolder> folder = probe::make_temp_folder(temp_dir, "release=pkg");
        // Declared after `folder` because it refers to it: locals are destroyed in reverse order,
        // so the folder object still exists when this guard goes.
        const base::interrupt::Cleanup remove_folder([&folder] { folder->cleanup(); });
        if (!download_release_package(url, folder->name()))
            continue;
        // Relies on wget storing the file under the last part of the URL; under another name it
        // would not be found, and the package would count as failed.
        const std::string package = base::fs::join(folder->name(), last_part(url));
        const NamePair name = get_release_pkg_os_release_name(package);
        if (!name.first) {
            log().warning("get " + package + " release name failed");
            continue;
        }
        // A package whose os-release has no NAME reaches this point as a success and adds nothing,
        // without a warning.
        if (name.second && !name.second->empty() && seen.insert(*name.second).second)
            names.push_back(*name.second);
    }
    log().info("get all release package os release name done");
    return names;
}

// Each step returns false as soon as its evidence is missing, and the local metadata is judged
// before the first download, so a repository without usable databases or tags costs no network
// access.
bool TargetOsCheckActor::run() {
    log_stage_start("target_os_check", COMMON_TARGET_OS_CHECK_STAGE);
    log().info("start to check target os");
    repo_data_base_dir = get_repo_data_base_dir();
    if (repo_data_base_dir.empty())
        return false;
    repo_url_json_path = base::fs::join(repo_data_base_dir, "url_path.json");
    if (!base::fs::isfile(repo_url_json_path)) {
        log().error("repo_url_json_path " + repo_url_json_path + " is not exists");
        return false;
    }
    const std::vector<std::string> primary_sqlite_path_list = get_all_primary_sqlite_path();
    if (primary_sqlite_path_list.empty())
        return false;
    const std::vector<std::string> all_rpm_name_list = get_all_target_os_rpm_name(primary_sqlite_path_list);
    const auto [dist, dist_standby] = get_pkg_dist(all_rpm_name_list);
    // Both tags must be present here, although a match of either one is enough for is_compliance
    // later.
    if (dist.empty() || dist_standby.empty()) {
        log().error("get target os dist error,dist and dist_standby id None");
        return false;
    }
    // Drops the causes of an earlier run of the same actor, which could otherwise appear in this
    // run's error line.
    fetch_failures_.clear();
    const std::vector<std::string> release_name_list = get_release_package_os_release_name(primary_sqlite_path_list);
    if (!is_compliance(release_name_list, dist, dist_standby)) {
        log().info("target os info is:" + base::text::repr(release_name_list) + "," + dist + "," + dist_standby);
        // The fetch failure is named when no NAME at all was obtained. Once one package has given
        // a name, the plain message is used, even if other fetches failed.
        if (release_name_list.empty() && !fetch_failures_.empty())
            log().error(
                "The target os is not in the whitelist: no release package of the target repository could "
                "be fetched (" +
                fetch_failures_.front() + "); mend the repository and run pre-upgrade again");
        else
            log().error("The target os is not in the whitelist");
        return false;
    }
    log().info("complete check target os");
    return true;
}

}  // namespace vx::upgrade::prior_uplift
