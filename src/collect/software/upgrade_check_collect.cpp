/*
 * Turns a host's package database into one record per package in package_gather_result, which is
 * then saved. The dpkg path needs a single listing, while the rpm path is a sequence whose later
 * steps rely on members filled by earlier ones. The label snapshot taken before the first yum run
 * is the baseline for what may be erased afterwards, the database rebuild must end before the
 * background queries start, and the package list must be in place before the detail steps look
 * labels up. Those queries read the database side by side, so _collect_for_rpm waits for them
 * before it erases packages. A failure inside the sequence passes through its catch block, which
 * cleans up and rethrows.
 */
#include "collect/software/upgrade_check_collect.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <future>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"
#include "common/json_file.hpp"
#include "common/logger_generator.hpp"
#include "common/rpm_query.hpp"

namespace vx::collect {

namespace text = base::text;
namespace bfs = base::fs;
using base::json::Value;
using common::BaseCustomException;
using common::CommandExecutor;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

// dpkg's status abbreviation of a package whose files are installed: desired action, then
// installed, triggers-awaited or triggers-pending, then at most the error flag.
bool installed_dpkg_status(const std::string& status) {
    // By these tests "ii", "hi" and "iiR" count as installed, while "rc" (removed, configuration
    // files left) and "iU" (unpacked only) fail on their second character. A header word such as
    // "||/" fails on its first.
    if (status.size() < 2 || status.size() > 3)
        return false;
    if (std::string_view("uihrp").find(status[0]) == std::string_view::npos)
        return false;
    if (status[1] != 'i' && status[1] != 'W' && status[1] != 't')
        return false;
    return status.size() == 2 || status[2] == 'R';
}

// The labels of an `rpm -qa` run (see _get_rpm_qa_results).
std::vector<std::string> package_labels(const common::CommandResult& result) {
    if (result.status != 0) {
        LOG().error(result.error);
        throw BaseCustomException("collect packages name error");
    }
    std::vector<std::string> labels;
    // Output that ends in a newline leaves an empty last piece: "a\nb\n" gives "a", "b" and "",
    // and the last is dropped below. Missing output gives an empty list, not an error.
    for (const std::string& piece : text::split(result.output.value_or(""), "\n")) {
        std::string label = text::strip(piece);
        if (!label.empty())
            labels.push_back(std::move(label));
    }
    return labels;
}

}  // namespace

UpgradeCheckCollect::UpgradeCheckCollect(const CollectLocations& locations, SoftwareHost host)
    : SoftwareCollect(COLLECT_TYPE, locations, std::move(host)) {}

void UpgradeCheckCollect::collect() {
    // The name is lowered because the search below is case-sensitive. A system that does not match
    // takes the rpm path, whatever it is.
    const std::string os_name = text::lower(collect_type.os_name());
    if (os_name.find(common::UBUNTU) != std::string::npos) {
        _collect_for_debian();
    } else {
        _collect_for_rpm();
    }
}

std::vector<std::string> UpgradeCheckCollect::_get_rpm_qa_results() const {
    return package_labels(CommandExecutor::run_single_cmd(common::rpm::all_query(host().rpm)));
}

// ---------------------------------------------------------------------------------------------
// Debian path

void UpgradeCheckCollect::_collect_for_debian() {
    LOG().info("start collect info for debian");
    _collect_dpkg_list();
    _save_result();
}

// Stores one record per row under the package name and also returns the rows. Where two rows carry
// the same name, the returned list keeps both but the map keeps the later one.
std::vector<std::array<std::string, 4>> UpgradeCheckCollect::_collect_dpkg_list() {
    LOG().info("collect all packages in current system ...");
    Argv cmd = host().dpkg;
    cmd.push_back("--list");
    const common::CommandResult result = CommandExecutor::run_single_cmd(cmd);
    if (result.status != 0) {
        LOG().error(result.error);
        throw BaseCustomException("collect packages name error");
    }
    std::vector<std::array<std::string, 4>> entries = parse_dpkg_list(result.output.value_or(""));
    for (const auto& [name, version, architecture, description] : entries) {
        SoftwareCollectData record(name);
        Value info = Value::object();
        info["name"] = name;
        info["version"] = version;
        info["architecture"] = architecture;
        info["description"] = description;
        record.add_pkg_info(std::move(info));
        package_gather_result.insert_or_assign(name, std::move(record));
    }
    return entries;
}

// The row "ii  bash  5.1-6  amd64  GNU Bourne Again SHell" becomes {"bash", "5.1-6", "amd64", "GNU
// Bourne Again SHell"}. The description is rebuilt from its words, so runs of spaces inside it
// shrink to one.
std::vector<std::array<std::string, 4>> UpgradeCheckCollect::parse_dpkg_list(const std::string& output) {
    std::vector<std::array<std::string, 4>> entries;
    bool rule_seen = false;
    for (const std::string& raw : text::split(output, "\n")) {
        const std::string line = text::strip(raw);
        if (line.empty())
            continue;
        // The column titles above the rule are not skipped by this flag; they drop out because
        // their first word is no installed status.
        if (!rule_seen && text::startswith(line, "+++-=============")) {
            rule_seen = true;
            continue;
        }
        const std::vector<std::string> fields = text::split(line);
        // At least four fields are needed for begin() + 4 below to be a valid position. With
        // exactly four, the word list is empty and the package is kept with an empty description.
        if (fields.size() < 4 || !installed_dpkg_status(fields[0]))
            continue;
        const std::vector<std::string> words(fields.begin() + 4, fields.end());
        entries.push_back({fields[1], fields[2], fields[3], text::join(" ", words)});
    }
    return entries;
}

// ---------------------------------------------------------------------------------------------
// rpm path

void UpgradeCheckCollect::_check_rpm_database() const {
    // rpm creates a new, empty database where it finds none: look before rpm runs at all.
    const std::string& folder = host().rpmdb_dir;
    if (!bfs::isdir(folder))
        throw BaseCustomException("rpm database " + folder + " not exists, no package can be collected");
    if (bfs::listdir(folder).empty())
        throw BaseCustomException("rpm database " + folder + " is empty, no package can be collected");
}

std::vector<std::string> UpgradeCheckCollect::_rpm_qa_nonempty() const {
    return nonempty(_get_rpm_qa_results());
}

// An rpm run can exit with status 0 and still list nothing, which package_labels lets through;
// this turns that case into an error before the empty list is used as a baseline or as the package
// list.
std::vector<std::string> UpgradeCheckCollect::nonempty(std::vector<std::string> labels) const {
    if (labels.empty())
        throw BaseCustomException("rpm -qa lists no installed package (rpm database " + host().rpmdb_dir +
                                  "), no package can be collected");
    return labels;
}

// Compares the present package names with the snapshot in rpm_packages_pre, adds the new ones to
// installed_by_collection and erases that list. An empty snapshot means that no yum installation
// has started, and it must end the method early: with no names to compare against, every package
// of the host would look new and be erased.
void UpgradeCheckCollect::_undo_interrupted_installs() {
    // A transaction cut short has not been recorded yet: whatever carries a name that was not
    // there before the run came from this run.
    if (rpm_packages_pre.empty())
        return;
    const common::CommandResult result = CommandExecutor::run_single_cmd(common::rpm::all_query(host().rpm));
    // The status is tested here instead of calling package_labels, which would throw. When the
    // query fails, the packages already recorded are still erased.
    if (result.status == 0) {
        std::unordered_set<std::string> names_before;
        for (const std::string& label : rpm_packages_pre)
            names_before.insert(package_name_of_label(label));
        for (const std::string& piece : text::split(result.output.value_or(""), "\n")) {
            const std::string label = text::strip(piece);
            if (label.empty() || names_before.count(package_name_of_label(label)) != 0)
                continue;
            // install_transaction may have recorded the label before the interrupt came, so it is
            // added only once.
            if (std::find(installed_by_collection.begin(), installed_by_collection.end(), label) ==
                installed_by_collection.end())
                installed_by_collection.push_back(label);
        }
    }
    _remove_installed_package();
}

// Order matters throughout. The folder check comes before the first rpm run, the installations
// before the rebuild, and the package list before the steps that fill in its records.
// _get_rpm_info must also precede _get_pkgfile_offers, which reads the versions it stored.
void UpgradeCheckCollect::_collect_for_rpm() {
    _read_encoding_config();
    _check_rpm_database();
    // It needs no database: ready when the queries start.
    _start_label_format();
    // On an interrupt the host gets back what it had, as on a failure.
    base::interrupt::Cleanup undo([this] { _undo_interrupted_installs(); });
    try {
        // Installing comes first, so the auxiliary packages are part of the rebuilt database, its
        // copy and the collected records, although they are erased from the host at the end.
        _install_rpm_packages();
        _collect_current_solv();
        _get_all_rpms();
        LOG().info(fmt::format("start collect info for {} items ...", package_gather_result.size()));
        _get_rpm_info();
        _get_files();
        _get_pkgfile_offers();
        _get_rpm_requires();
        _get_rpm_conflicts();
        _get_require_pkg();
        _set_provide_pkg();
    } catch (...) {
        // The host gets back what it had also when the collection stops half-way; no query
        // started ahead reads the database any more when the packages go.
        _wait_started_queries();
        // An error while erasing is only logged, so that the rethrow below still passes on the
        // exception that stopped the collection.
        try {
            _remove_installed_package();
        } catch (const std::exception& e) {
            LOG().error(std::string("remove installed packages failed: ") + e.what());
        }
        undo.release();
        throw;
    }
    undo.release();
    // Erasing writes to the database, so a query that is still running has to end first. The
    // records are already in memory by now, and saving them does not need the packages.
    _wait_started_queries();
    _remove_installed_package();
    _save_result();
}

// Uses wait() and not get(): the outcome stays in the future, so _get_all_rpms can still take it
// after _collect_current_solv has waited here. A future that was never started or was already
// consumed is not valid and is skipped.
void UpgradeCheckCollect::_wait_started_queries() {
    if (started_package_list_.valid())
        started_package_list_.wait();
    _wait_whole_host_queries();
}

void UpgradeCheckCollect::_start_package_queries() {
    // std::async calls through a function pointer, which carries no default arguments, so each
    // parameter has to be given.
    started_package_list_ = std::async(std::launch::async, CommandExecutor::run_single_cmd,
                                       common::rpm::all_query(host().rpm), CommandExecutor::kDefaultTimeout,
                                       /*raise_exception=*/false, /*show_error=*/true, std::nullopt);
    _start_whole_host_queries({INFO_QUERY, FILES_QUERY, PROVIDES_QUERY, REQUIRES_QUERY, CONFLICTS_QUERY});
}

void UpgradeCheckCollect::_get_all_rpms() {
    LOG().info("collect all rpm packages in current system ...");
    // get() empties the future, so a second call of this method would query rpm afresh through
    // _rpm_qa_nonempty. Both ways refuse a failed run and an empty list.
    const std::vector<std::string> labels =
        started_package_list_.valid() ? nonempty(package_labels(started_package_list_.get())) : _rpm_qa_nonempty();
    rpm_list.clear();
    std::unordered_set<std::string> seen;
    for (const std::string& label : labels) {
        // insert().second is true only for the first occurrence, so rpm_list keeps rpm's order
        // without duplicates.
        if (seen.insert(label).second)
            rpm_list.push_back(label);
    }
    whole_host_list = true;
    for (const std::string& label : rpm_list)
        package_gather_result.insert_or_assign(label, SoftwareCollectData(label));
}

// Handles an information line that holds two columns. "Version : 4.2    Vendor: Acme" arrives as
// "Version ", "4.2    Vendor" and "Acme"; the middle piece holds the first value and the second
// label, which gives Version = "4.2" and Vendor = "Acme". If the middle does not fall into exactly
// two parts, base_info stays as it was.
void UpgradeCheckCollect::_process_multi_line(const std::vector<std::string>& split_item, Value& base_info) {
    if (split_item.size() != 3)
        return;
    const std::string first_label = text::strip(split_item[0]);
    const std::string second_value = text::strip(split_item[2]);
    std::vector<std::string> pieces;
    // Splitting at two spaces yields empty pieces for a longer gap, and these are dropped. With an
    // odd number of spaces one stays attached to a piece, which the strip calls below remove.
    for (std::string& piece : text::split(split_item[1], "  ")) {
        if (!piece.empty())
            pieces.push_back(std::move(piece));
    }
    if (pieces.size() != 2)
        return;
    const std::string first_value = text::strip(pieces[0]);
    const std::string second_label = text::strip(pieces[1]);
    if (!first_label.empty() && !first_value.empty())
        base_info[first_label] = first_value;
    if (!second_label.empty() && !second_value.empty())
        base_info[second_label] = second_value;
}

Value UpgradeCheckCollect::parse_rpm_info(const std::vector<std::string>& lines) {
    Value info = Value::object();
    for (const std::string& raw : lines) {
        const std::string line = text::strip(raw);
        // The description is free text that may contain ": " itself, so reading ends here and
        // nothing after it can be taken for a field.
        if (text::startswith(line, "Description"))
            break;
        const std::vector<std::string> pieces = text::split(line, ": ");
        if (pieces.size() == 2) {
            info[text::strip(pieces[0])] = text::strip(pieces[1]);
        } else if (pieces.size() == 3) {
            _process_multi_line(pieces, info);
        } else {
            // With four or more pieces, the first is the label and the others are joined by a bare
            // colon: "a: b: c: d" gives a = "b:c:d". A line without the separator becomes a label
            // with an empty value.
            const std::vector<std::string> rest(pieces.begin() + 1, pieces.end());
            info[text::strip(pieces[0])] = text::join(":", rest);
        }
    }
    return info;
}

void UpgradeCheckCollect::_get_rpm_info() {
    LOG().info("collect rpm info ...");
    // at() throws std::out_of_range for a label without a record, so _get_all_rpms must have run
    // before this and the other detail steps.
    for (const auto& [label, lines] : _run_rpm_cmd(INFO_QUERY, max_slice)) {
        package_gather_result.at(label).add_pkg_info(parse_rpm_info(lines));
    }
}

void UpgradeCheckCollect::_get_files() {
    LOG().info("collect files ...");
    for (const auto& [label, lines] : _run_rpm_cmd(FILES_QUERY, max_slice))
        package_gather_result.at(label).add_files(lines);
}

// Stores each package's provides in its record and also builds the reverse index pkgfile_offers,
// from a provided name to the packages that offer it.
void UpgradeCheckCollect::_get_pkgfile_offers() {
    LOG().info("collect rpm provides ...");
    for (const auto& [label, lines] : _run_rpm_cmd(PROVIDES_QUERY, max_slice)) {
        SoftwareCollectData& record = package_gather_result.at(label);
        record.add_pkgfile_offers(lines);
        const Value& info = record.get("pkg_info");
        // Gives an empty string for a field that is absent or not a string, so a package without
        // an Epoch line does not fail here.
        auto info_value = [&](const char* key) -> std::string {
            const auto it = info.find(key);
            return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        for (const std::string& line : lines) {
            RpmProvides entry;
            entry.rpm_name = label;
            std::string key;
            // A line with a relation, such as "libfoo = 1.2-3", is filed under "libfoo" with the
            // version it states. A line without one, such as "libc.so.6()(64bit)", is filed under
            // its whole text with the epoch, version and release of the package itself.
            if (const auto relation = match_relation(line)) {
                entry.version = _parse_version(relation->version);
                key = relation->name;
            } else {
                key = line;
                entry.version.epoch = _split_version(info_value("Epoch"));
                entry.version.version = _split_version(info_value("Version"));
                entry.version.release = _split_version(info_value("Release"));
            }
            // Several packages can provide the same name, so entries are appended and never
            // replace each other.
            pkgfile_offers[key].push_back(std::move(entry));
        }
    }
}

void UpgradeCheckCollect::_get_rpm_conflicts() {
    LOG().info("collect rpm conflicts ...");
    for (const auto& [label, lines] : _run_rpm_cmd(CONFLICTS_QUERY, max_slice)) {
        package_gather_result.at(label).add_rpm_conflicts(lines);
    }
}

// ---------------------------------------------------------------------------------------------
// solver file and database copy

void UpgradeCheckCollect::_collect_current_solv() {
    LOG().info("collect solv results ...");
    // rpm rebuilds into a folder beside the database and renames it at the end; a rebuild that an
    // interrupt stops leaves that folder behind, which the interrupt's clean-up takes away.
    const std::string db_parent = bfs::dirname(text::rstrip(host().rpmdb_dir, "/"));
    // db_parent is captured by value, as are this function and the earlier list in the clean-up
    // below, so the clean-up works on its own copies.
    auto rebuild_folders = [db_parent] {
        std::vector<std::string> found;
        if (bfs::isdir(db_parent)) {
            for (const std::string& name : bfs::listdir(db_parent))
                if (text::startswith(name, "rpmrebuilddb."))
                    found.push_back(bfs::join(db_parent, name));
        }
        return found;
    };
    // Folders that were there before this rebuild are remembered, so that the clean-up removes
    // only what appeared since.
    const std::vector<std::string> earlier = rebuild_folders();
    base::interrupt::Cleanup remove_rebuild_folder([rebuild_folders, earlier] {
        for (const std::string& folder : rebuild_folders()) {
            if (std::find(earlier.begin(), earlier.end(), folder) == earlier.end()) {
                // With an error code, remove_all reports failure through it and does not throw on
                // a file system error; a folder that cannot be removed does not stop the clean-up.
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        }
    });
    const common::CommandResult rebuilt = CommandExecutor::run_single_cmd(
        rpm_cmd({"--rebuilddb"}), CommandExecutor::kDefaultTimeout, /*raise_exception=*/true);
    // From here on the rebuild has returned, so an interrupt has no unfinished folder of it to
    // take away.
    remove_rebuild_folder.release();
    if (rebuilt.status != 0) {
        LOG().error(rebuilt.error);
        throw BaseCustomException("rebuild rpm database failed");
    }
    // The database stays as it is now until the auxiliary packages go: its readers run side by
    // side from here, the solver-file tool among them, and the copy is taken once they are done.
    _start_package_queries();
    const std::string solv_path = bfs::join(output_path, std::string(CURRENT_SOLV));
    const std::string& tool = host().rpmdb2solv.front();
    // The queries are already running at this point. An exception here or below reaches the catch
    // block of _collect_for_rpm, which waits for them before erasing packages.
    if (!bfs::exists(tool))
        throw BaseCustomException("file " + tool + " not exists");
    Argv cmd = host().rpmdb2solv;
    cmd.insert(cmd.end(), {"-o", solv_path, "-C"});
    const common::CommandResult solv =
        CommandExecutor::run_single_cmd(cmd, CommandExecutor::kDefaultTimeout, /*raise_exception=*/true);
    // Both conditions count: a zero status without the file is a failure, and so is a file left by
    // a run that ended with an error.
    if (!bfs::exists(solv_path) || solv.status != 0) {
        LOG().error(solv.error);
        throw BaseCustomException("can not collect solv results: " + text::join(" ", cmd));
    }
    bfs::chmod(solv_path, FILE_MODE);

    LOG().info("collect rpm data ...");
    _wait_started_queries();
    const common::CommandResult copied = CommandExecutor::run_single_cmd(
        // -H: where the database folder is a link to its real place (/usr/lib/sysimage/rpm),
        // its content is copied, not the link.
        {"cp", "-R", "-H", host().rpmdb_dir, output_path}, CommandExecutor::kDefaultTimeout, /*raise_exception=*/true);
    if (copied.status != 0) {
        LOG().error(copied.error);
        throw BaseCustomException("copy rpm database " + host().rpmdb_dir + " failed");
    }
    // The copied files bring modes of their own, so the whole output folder is set to the
    // collection's modes after the copy.
    common::recurse_chmod(output_path, DIR_MODE, FILE_MODE, common::UPLIFT_PROBE_LOG());
}

// ---------------------------------------------------------------------------------------------
// auxiliary packages

bool UpgradeCheckCollect::installed(const std::string& name) const {
    return installed_answer(CommandExecutor::run_single_cmd(common::rpm::installed_query(name, host().rpm)));
}

// Shared by installed() and by the yum check, whose answer is fetched in the background. It judges
// the output text and not the exit status; missing output counts as an empty answer.
bool UpgradeCheckCollect::installed_answer(const common::CommandResult& answer) const {
    return check_package_name(text::strip(answer.output.value_or("")));
}

// Finds what a transaction brought by comparing package names before and after it, dependencies
// included. `current` is both input and output: the list before the transaction on entry, the list
// after it on return, ready for the next call.
void UpgradeCheckCollect::install_transaction(const std::string& name, std::vector<std::string>& current) {
    Argv cmd = host().yum;
    cmd.insert(cmd.end(), {"install", "-y", name});
    // yum's result is not used. What rpm lists afterwards decides what was added, and the caller
    // checks whether the wanted package is there.
    CommandExecutor::run_single_cmd(cmd);
    std::vector<std::string> after = _get_rpm_qa_results();
    std::unordered_set<std::string> names_before;
    // Names are compared, not labels. If yum updates tar-1.26-34 to tar-1.26-35, the label is new
    // but the name "tar" is not, so the package is not recorded and will not be erased from a host
    // that had it before.
    for (const std::string& label : current)
        names_before.insert(package_name_of_label(label));
    for (const std::string& label : after) {
        if (names_before.count(package_name_of_label(label)) != 0)
            continue;
        if (std::find(installed_by_collection.begin(), installed_by_collection.end(), label) ==
            installed_by_collection.end()) {
            installed_by_collection.push_back(label);
        }
    }
    current = std::move(after);
}

void UpgradeCheckCollect::_install_rpm_packages() {
    // rpm's answer for yum, which logs nothing, comes meanwhile; its check follows the snapshot.
    std::future<common::CommandResult> yum =
        std::async(std::launch::async, CommandExecutor::run_single_cmd, common::rpm::installed_query("yum", host().rpm),
                   CommandExecutor::kDefaultTimeout, /*raise_exception=*/false, /*show_error=*/true, std::nullopt);
    // The snapshot must be taken before the first yum run, because _undo_interrupted_installs
    // treats every name missing from it as added by this run. If this call throws, the future's
    // destructor waits for the background query to end.
    rpm_packages_pre = _rpm_qa_nonempty();
    // Without yum the collection goes on with the packages the host already has; nothing is
    // recorded, so nothing is erased later.
    if (!installed_answer(yum.get())) {
        LOG().warning("can not find yum in current system ...");
        return;
    }
    LOG().info("install packages ...");
    std::vector<std::string> current = rpm_packages_pre;
    for (const std::string_view package : AUXILIARY_PACKAGES) {
        const std::string name(package);
        // Asked again for each package, because an earlier transaction may have brought this one
        // in as a dependency.
        if (installed(name))
            continue;
        LOG().info("install package " + name);
        install_transaction(name, current);
        // A package that cannot be installed costs only a warning; the loop goes on with the next
        // one.
        if (!installed(name))
            LOG().warning("install package " + name + " failed");
    }
    if (installed("libattr") && !installed("glibc-devel")) {
        LOG().info("install package glibc-devel");
        install_transaction("glibc-devel", current);
    }
    rpm_packages_post = _get_rpm_qa_results();
}

// Makes up to five passes over the recorded labels. If the list is B, A and A needs B, the first
// pass fails to erase B but erases A, the second erases B, and the third finds nothing left and
// stops. The list is not cleared, so a repeated call checks the same labels again and skips those
// that are gone.
void UpgradeCheckCollect::_remove_installed_package() {
    if (installed_by_collection.empty())
        return;
    // A package that another one of the set still needs goes in a later pass.
    for (int pass = 0; pass < 5; ++pass) {
        bool any = false;
        for (const std::string& label : installed_by_collection) {
            // Skips labels that an earlier pass has already erased, which also keeps `any` false
            // once all are gone.
            if (!check_package_name(label))
                continue;
            any = true;
            LOG().info("remove package " + label);
            // The result is not tested here, since rpm refuses a package that others still need;
            // the check in the next pass shows whether it is still installed. "--" ends the
            // options, so the label cannot be read as one.
            CommandExecutor::run_single_cmd(rpm_cmd({"-e", "--", label}));
        }
        if (!any)
            break;
    }
}

}  // namespace vx::collect
