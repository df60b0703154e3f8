/*
 * Checks that the repositories offer a libsolv at least as new as the installed one, on the
 * distributions named in BLACKLIST. run goes from cheap to costly: query rpm, match the host
 * release, then create a scratch folder, download the primary databases into it and search them.
 * The helpers return a pair of result and verdict, and an empty result tells run to return that
 * verdict at once, be it pass or fail. Versions from rpm and from the databases are brought into
 * the same VersionMap form so that compare_version can handle both.
 */
#include "env_check/check_actor/env_check/libsolv_version_check_actor.hpp"

#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/logger_generator.hpp"
#include "env_check/check_actor/env_check/repodata_scratch_folder.hpp"
#include "env_check/check_actor/host_files.hpp"
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/datastruct/dest_database_operate.hpp"

namespace vx::env_check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

using probe::check::VersionMap;

// Takes the text between the first and second colon: "Version     : 0.7.20" gives "0.7.20". A line
// without a colon throws.
std::string field_value(const std::string& line) {
    const auto parts = base::text::split(line, ":");
    if (parts.size() < 2)
        throw std::out_of_range("list index out of range");
    return base::text::strip(parts[1]);
}

// Built once, on first use, and shared by the creation and deletion of the folder. The two
// callbacks receive the path and a second text they ignore, and return the solution first and the
// reason second.
const ScratchTexts& scratch_texts() {
    static const ScratchTexts texts{
        .remove_failed_log = "Delete the path.'%s' error",
        .create_failed_log = "Create  path.'%s' error",
        .delete_failed_log = "Delete path'%s' error",
        .delete_done_log = "Delete path '%s' success",
        .remove_failed =
            [](const std::string& path, const std::string&) {
                std::string solution = marked("LibsolvUpgradeCheckActor_solution1") + " [rm -r " + path + "] " +
                                       marked("LibsolvUpgradeCheckActor_solution2");
                std::string reason = marked("LibsolvUpgradeCheckActor_failed_reason3") + " " + path + " " +
                                     marked("LibsolvUpgradeCheckActor_failed_reason4");
                return std::pair{solution, reason};
            },
        .create_failed =
            [](const std::string& path, const std::string&) {
                std::string solution = marked("LibsolvUpgradeCheckActor_solution1") + " [mkdir " + path + "]" +
                                       marked("LibsolvUpgradeCheckActor_solution2");
                std::string reason = marked("LibsolvUpgradeCheckActor_failed_reason5") + " " + path + " " +
                                     marked("LibsolvUpgradeCheckActor_failed_reason4");
                return std::pair{solution, reason};
            },
    };
    return texts;
}

}  // namespace

// Renders the record for the logs in the style of a Python dict; no record gives "{}".
std::string version_record_text(const LibsolvUpgradeCheckActor::VersionRecord& record) {
    if (!record)
        return "{}";
    return "{'epoch': " + base::text::repr(record->epoch) + ", 'version': " + base::text::repr(record->version) +
           ", 'release': " + base::text::repr(record->release) + "}";
}

// An epoch is one number, so the list has at most one item. An absent or blank epoch gives an
// empty list, which compare_version treats like "0".
std::vector<std::string> LibsolvUpgradeCheckActor::split_epoch(const std::optional<std::string>& epoch) {
    if (!epoch)
        return {};
    const std::string e = base::text::strip(*epoch);
    if (e.empty())
        return {};
    return {e};
}

std::vector<std::string> LibsolvUpgradeCheckActor::split_version(const std::optional<std::string>& version) {
    if (!version)
        return {};
    return probe::check::version::split_version(*version);
}

// Tests "target symbol source" and edits both maps while doing so, so a caller that needs the
// original values must pass copies. A blank symbol sets no condition and is true.
bool LibsolvUpgradeCheckActor::compare_version(VersionMap& target_version, std::string_view symbol,
                                               VersionMap& src_version) {
    const std::string op = base::text::strip(symbol);
    if (op.empty())
        return true;
    // RPM treats a missing epoch as 0. Clearing {"0"} on either side makes the two spellings
    // equal, for example when rpm -qi prints no Epoch line and the repository row says "0".
    if (target_version.epoch == std::vector<std::string>{"0"})
        target_version.epoch.clear();
    if (src_version.epoch == std::vector<std::string>{"0"})
        src_version.epoch.clear();
    // The release counts only when both sides have one. With target release {} and source release
    // {"3"}, both are cleared and epoch and version alone decide.
    if (src_version.release.empty() || target_version.release.empty()) {
        target_version.release.clear();
        src_version.release.clear();
    }
    return probe::check::version::compare_version(target_version, op, src_version);
}

std::pair<std::string, ReturnMessage> LibsolvUpgradeCheckActor::create_store_repodata_path(const Node& node) {
    return create_scratch_folder(node, scratch_texts());
}

void LibsolvUpgradeCheckActor::delete_store_repodata_path(const std::string& repodata_file_path) {
    delete_scratch_folder(repodata_file_path, scratch_texts());
}

// There are three outcomes: a command that could not be run gives no record and FAIL, a package
// that is not installed gives no record and SUCCESS, and an installed one gives its record and
// SUCCESS.
std::pair<LibsolvUpgradeCheckActor::VersionRecord, ReturnMessage>
LibsolvUpgradeCheckActor::get_local_libsolv_version() {
    VersionMap record;
    const std::vector<std::string> cmd{"rpm", "-qi", "libsolv"};
    const auto r = common::CommandExecutor::run_single_cmd(cmd);
    // This covers a command that reported an error or has no exit status; it must come before the
    // status is dereferenced below.
    if (!r.error.empty() || !r.status) {
        LOG().error("Excute command [" + base::text::repr(cmd) + "] error, err: " + r.error);
        const std::string reason = marked("LibsolvUpgradeCheckActor_failed_reason6") + "[rpm -q libsolv]" +
                                   marked("LibsolvUpgradeCheckActor_failed_reason4");
        return {std::nullopt, ReturnMessage(FAIL, marked("LibsolvUpgradeCheckActor_solution1"), nullptr, reason)};
    }
    // rpm -q exits non-zero when the package is not installed, and then there is nothing to
    // compare.
    if (*r.status != 0) {
        LOG().info("The package of libsolv is not installed in the source operating system");
        return {std::nullopt, ReturnMessage(SUCCESS)};
    }
    for (const auto& line : base::text::splitlines(r.output.value_or(""))) {
        // Lower case serves only to recognise the field name; the value is taken from the original
        // line. A field that does not appear leaves its list empty.
        const std::string lower = base::text::lower(line);
        if (base::text::startswith(lower, "epoch"))
            record.epoch = split_epoch(field_value(line));
        else if (base::text::startswith(lower, "version"))
            record.version = split_version(field_value(line));
        else if (base::text::startswith(lower, "release"))
            record.release = split_version(field_value(line));
    }
    LOG().info("The version of libsolv is " + version_record_text(record));
    return {record, ReturnMessage(SUCCESS)};
}

// The name must be equal to shortname, so a search for "libsolv" does not return "libsolv-devel".
std::vector<probe::database::PrimaryPackages> LibsolvUpgradeCheckActor::search_all_packages_by_name(
    const std::string& shortname, const std::string& db_path) {
    probe::database::SqliteDBConnector connector(db_path);
    return connector.with_session([&](probe::database::Session& session) {
        return session.query<probe::database::PrimaryPackages>()
            .filter(probe::database::equal("name", shortname))
            .all();
    });
}

// One step of a running maximum: returns the larger of the best so far and this row. With no best
// yet, the row wins unopposed.
VersionMap LibsolvUpgradeCheckActor::get_max_pkg_version(const VersionRecord& max_pkg_version,
                                                         const probe::database::PrimaryPackages& item) {
    VersionMap candidate{split_epoch(item.epoch()), split_version(item.version()), split_version(item.release())};
    if (!max_pkg_version)
        return candidate;
    VersionMap current = *max_pkg_version;
    // On a tie the earlier record stays. The comparison works on local copies and may rewrite
    // them, so an epoch of {"0"} comes back as an empty list.
    if (compare_version(current, ">=", candidate))
        return current;
    return candidate;
}

// Downloads the primary databases of the given base URLs into the folder, then carries the maximum
// across the libsolv rows of the databases found. If no row exists, the record is empty but the
// verdict is SUCCESS, and run passes that on.
std::pair<LibsolvUpgradeCheckActor::VersionRecord, ReturnMessage>
LibsolvUpgradeCheckActor::get_libsolv_version_by_repodata(const std::vector<std::string>& baseurl_lists,
                                                          const std::string& repodata_file_path) {
    VersionRecord newest;
    probe::DestDatabaseOperate store;
    const std::string failure = fetch_primary_databases(store, baseurl_lists, repodata_file_path);
    // The fetch reports trouble as a text, and an empty text means success.
    if (!failure.empty()) {
        const std::string reason = marked("LibsolvUpgradeCheckActor_failed_reason2") + ": " + failure;
        LOG().error("An exception occurred when downloading repodata based on baseurl. The exception was\xEF\xBC\x9A" +
                    failure);
        return {std::nullopt, ReturnMessage(FAIL, marked("LibsolvUpgradeCheckActor_solution3"), nullptr, reason)};
    }
    for (const auto& path : store.find_file_by_suffix(probe::DestDatabaseOperate::PRIMARY_SQLITE))
        for (const auto& row : search_all_packages_by_name("libsolv", path))
            newest = get_max_pkg_version(newest, row);
    LOG().info("The max version of libsolv in repodata is:" + version_record_text(newest));
    return {newest, ReturnMessage(SUCCESS)};
}

// Passes early when libsolv is not installed or the host is not listed, so no folder is created
// and nothing is downloaded in those cases.
ReturnMessage LibsolvUpgradeCheckActor::run(Node& node) {
    auto [installed, verdict] = get_local_libsolv_version();
    if (!installed)
        return verdict;
    const common::os_release::Record release = host_release();
    auto entry = BLACKLIST.find(release.id);
    if (entry == BLACKLIST.end()) {
        LOG().info("The source operating system is [" + release.id + "] and is not in the blacklist. No need to check");
        return ReturnMessage(SUCCESS);
    }
    // Being listed by id is not enough: the host's version must also start with what the entry
    // gives.
    if (!base::text::startswith(release.version_id, entry->second)) {
        LOG().info("The source operating system is [" + release.id + "-" + release.version_id +
                   "] and is not in the blacklist. No need to check");
        return ReturnMessage(SUCCESS);
    }
    LOG().info("The source operating system is [" + release.id + "-" + release.version_id + "]");
    const std::vector<std::string> baseurls = repo_info_baseurls(node);
    auto [folder, folder_verdict] = create_store_repodata_path(node);
    // An empty folder name is the sign that creation failed; the verdict then carries the reason.
    if (folder.empty())
        return folder_verdict;
    LOG().info("The path for saving repodata is\xEF\xBC\x9A" + folder);
    auto [newest, repo_verdict] = get_libsolv_version_by_repodata(baseurls, folder);
    if (!newest)
        return repo_verdict;
    // compare_version edits its arguments, so it is given copies.
    VersionMap target = *newest;
    VersionMap source = *installed;
    // An equal version is enough. With 0.7.20 installed, a repository offering 0.7.20 passes and
    // one offering only 0.7.19 fails.
    const bool new_enough = compare_version(target, ">=", source);
    // The folder is removed before the result is examined, so both the pass and the failure below
    // leave it deleted. The comparison needs only the records in memory.
    delete_store_repodata_path(folder);
    if (new_enough) {
        LOG().info("The version of libsolv in repodata is larger than local version of libsolv");
        return ReturnMessage(SUCCESS);
    }
    const std::string reason = marked("LibsolvUpgradeCheckActor_failed_reason");
    return ReturnMessage(FAIL, marked("LibsolvUpgradeCheckActor_solution"), nullptr, reason);
}

}  // namespace vx::env_check
