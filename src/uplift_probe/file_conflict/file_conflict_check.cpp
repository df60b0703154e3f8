/*
 * Reconciles a stored check result with the file conflicts that an external checker finds for the
 * downloaded rpm packages. run() loads the inputs through _init_data, starts the checker and
 * parses its line output into file and require conflicts; these grade the affected packages, add
 * names to the pre-delete list and can mark the summary failed. Blacklist handling and recounting
 * follow, and the changed result is saved last. The steps share check_result and lean on
 * upgrade_pkgs, libsolv_src_pkgs and dnf_remove_pkgs, which _init_data has to fill before a
 * conflict is recorded.
 */
#include "uplift_probe/file_conflict/file_conflict_check.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fs.hpp"
#include "base/path_escape.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/limits.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/component/command.hpp"
#include "uplift_probe/component/decompress_factory.hpp"
#include "uplift_probe/tool/json_file.hpp"
#include "uplift_probe/tool/utils.hpp"
#include "uplift_probe/tool/work_folder.hpp"

namespace vx::probe::file_conflict {

namespace json = base::json;
namespace text = base::text;
using outcome::CheckResultData;
using outcome::ErrorInformation;

namespace {

std::string canonical(const std::optional<std::string>& path) {
    return base::fs::realpath(base::fs::abspath(path.value_or("")));
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Returns a copy, so callers can change the list while they loop over its names. A value that is
// no array gives an empty list, and items that are not strings are dropped.
std::vector<std::string> texts(const json::Value& list) {
    std::vector<std::string> out;
    if (!list.is_array())
        return out;
    for (const json::Value& item : list) {
        if (item.is_string())
            out.push_back(item.get<std::string>());
    }
    return out;
}

// Every file named `name` in `top` or below it, in walk order.
std::vector<std::string> find_named(const std::string& top, std::string_view name) {
    std::vector<std::string> out;
    if (!base::fs::isdir(top))
        return out;
    for (const std::string& path : base::fs::walk_files(top)) {
        if (base::fs::basename(path) == name)
            out.push_back(path);
    }
    return out;
}

// A name that stays inside the folder it is joined to.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw common::BaseCustomException("file " + path + " not exists");
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

}  // namespace

FileConflictCheck::FileConflictCheck(Options options)
    : check_result_path(canonical(options.check_result)),
      download_dir(canonical(options.download_dir)),
      log(options.logger != nullptr ? *options.logger : common::UPLIFT_PROBE_LOG()),
      options_(std::move(options)) {}

// Drops the last two dash-separated parts: foo-bar-1.2-3.x86_64 splits into four parts and gives
// foo-bar. A text with fewer than three parts gives an empty string.
std::string FileConflictCheck::package_name_of(const std::string& pkg_text) {
    std::vector<std::string> parts = text::split(pkg_text, "-");
    if (parts.size() < 3)
        return "";
    parts.resize(parts.size() - 2);
    return text::join("-", parts);
}

// The reference points into libsolv_check_result, or to a shared empty object when the member is
// absent or no object, so callers can loop and look up without a check of their own. It holds
// until libsolv_check_result is assigned again.
const json::Value& FileConflictCheck::libsolv_map(std::string_view name) const {
    static const json::Value empty = json::Value::object();
    const auto it = libsolv_check_result.find(std::string(name));
    if (it == libsolv_check_result.end() || !it->is_object())
        return empty;
    return *it;
}

// ---- blacklist ----

bool FileConflictCheck::_check_pkg_in_pre_delete_blacklist(std::string_view pkg) {
    for (const auto& [prefix, exceptions] : common::PRE_DELETE_BLACKLIST_PACKAGES) {
        if (!pkg.starts_with(prefix))
            continue;
        if (exceptions.empty())
            return true;
        for (const std::string_view exception : exceptions) {
            if (!pkg.starts_with(exception))
                return true;
        }
    }
    return false;
}

// Moves blacklisted names from the pre-delete to the post-delete list without doubling them, then
// raises error entries of blacklisted packages to HIGH. It has to run after the solver's output is
// processed, because that step still adds pre-delete names and strikes post-delete names found in
// both lists.
void FileConflictCheck::_process_pre_delete_blacklist_packages() {
    json::Value remaining = json::Value::array();
    json::Value& post_delete = check_result.src_post_delete_pkg();
    for (const std::string& name : texts(check_result.src_pre_delete_pkg())) {
        if (!_check_pkg_in_pre_delete_blacklist(name)) {
            remaining.push_back(name);
            continue;
        }
        if (!holds(texts(post_delete), name))
            post_delete.push_back(name);
    }
    check_result.src_pre_delete_pkg() = std::move(remaining);
    for (ErrorInformation& info : check_result.error_information()) {
        if (_check_pkg_in_pre_delete_blacklist(info.src_pkg()) && info.level() != CheckResultData::HIGH) {
            check_result.summary().set_result(std::string(CheckResultData::FAILED));
            info.set_level(CheckResultData::HIGH);
            auto& count = check_result.count_info();
            count.set_count("error_info_num", count.error_info_num() + 1);
        }
    }
}

// ---- re-saved upgrade lists ----

void FileConflictCheck::_extract_and_save_upgrade_info() {
    const std::string path = base::fs::join(output_path.value_or(""), "upgrade-" + job_id.value_or("") + ".json");
    check::write_upgrade_list(path, check_result);
    log.info("Upgrade results are re-saved: " + path);
}

// ---- run ----

void FileConflictCheck::run() {
    log.info("start check file conflicts");
    log.info("check result path : " + check_result_path);
    log.info("download dir      : " + download_dir);
    // Has to come first, since everything below reads what it fills. The folder it returns holds
    // the unpacked package_gather_result.json and becomes the checker's last argument.
    const std::string collect_dir = _init_data();
    // A crafted name fails the check whether or not the solver's findings lead to a clean-up, so
    // that it is never saved again for the download that follows.
    _check_package_file_names();

    if (!src_base_info || !src_base_info->has("os_name") || !src_base_info->get("os_name").is_string()) {
        throw common::BaseCustomException("collection base_info.json of job " + job_id.value_or("") +
                                          " lacks the field os_name");
    }
    // On Ubuntu the run ends here without an error: no checker is started and the check result is
    // not saved again.
    if (text::lower(src_base_info->os_name()).find("ubuntu") != std::string::npos)
        return;
    if (!base::fs::lexists(depsat_doc_clash))
        throw common::BaseCustomException("file " + depsat_doc_clash + " not exists");

    // Only names directly in the folder count. Without one ending in .rpm the run ends with a
    // warning, and again nothing is saved.
    bool any_rpm = false;
    for (const std::string& name : base::fs::listdir(download_dir)) {
        if (name.ends_with(".rpm")) {
            any_rpm = true;
            break;
        }
    }
    if (!any_rpm) {
        log.warning("can not find rpm packages");
        return;
    }

    const std::string output = base::fs::join(*output_debug_path, "file_conflict");
    // Starts with NOT_FOUND, so the list has an entry even when no package is reserved. Reserved
    // packages are passed by the Name in their collected record rather than by the key that the
    // check result uses; those without a usable record or Name are left out.
    std::vector<std::string> reserved{std::string(check::SoftwareCheck::NOT_FOUND)};
    for (const std::string& name : texts(check_result.src_reserve_pkg())) {
        const check::SoftwareCollectData* record = src_collect_results.find(name);
        if (record == nullptr || !record->has("pkg_info"))
            continue;
        const json::Value& info = record->get("pkg_info");
        if (!info.is_object())
            continue;
        const auto it = info.find("Name");
        if (it != info.end() && it->is_string() && !it->get<std::string>().empty())
            reserved.push_back(it->get<std::string>());
    }
    const json::Value& summary = check_result.summary().to_json();
    const auto arch_it = summary.find("arch");
    const std::string arch = arch_it == summary.end() ? "x86_64" : text_form(*arch_it);
    log.info("arch              : " + arch);

    const std::vector<std::string> cmd{depsat_doc_clash, arch,         text::join(",", reserved),
                                       output,           download_dir, collect_dir};
    log.info("analyse file conflict...");
    const Command::Outcome outcome = Command::run_with_status(cmd, std::nullopt, common::DOC_CLASH_TIME_LIMIT);
    // An absent status counts as -1 and so as a failure. The existence of the output alone proves
    // little, since the checker may have written it and then timed out or ended with an error.
    if (!base::fs::exists(output) || outcome.timed_out || outcome.status.value_or(-1) != 0) {
        log.error(outcome.err);
        // The checker's own last error line says why ("... not in the workspace").
        const std::vector<std::string> said = text::splitlines(text::strip(outcome.err));
        const std::string why = said.empty() ? std::string() : ": " + text::strip(said.back());
        throw common::BaseCustomException("can not analyse file conflicts: " + text::join(" ", cmd) + why);
    }
    base::fs::chmod(output, common::FILE_MODE);
    log.info(outcome.out);

    // The order matters: parsing adds names to the pre-delete list, the blacklist step then takes
    // some out again, and the counts below need the final lists.
    _process_libdepsat_doc_clash_results(output);
    _process_pre_delete_blacklist_packages();

    // A set, so a package in both lists counts once: {a, b} and {b, c} give a src_delete_pkg_num
    // of 3.
    std::set<std::string> deleted;
    for (const auto* list : {&check_result.src_pre_delete_pkg(), &check_result.src_post_delete_pkg()}) {
        for (const std::string& name : texts(*list))
            deleted.insert(name);
    }
    auto& count = check_result.count_info();
    count.set_count("src_delete_pkg_num", static_cast<std::int64_t>(deleted.size()));
    // The saved counter is the number of HIGH entries, whatever the steps above added.
    std::int64_t high = 0;
    for (const ErrorInformation& info : check_result.error_information()) {
        if (info.has("level") && info.get("level").is_number_integer() && info.level() == CheckResultData::HIGH)
            ++high;
    }
    count.set_count("error_info_num", high);

    // The file takes the input's name in output_path. An input that already lies there is
    // replaced; _init_data has put a copy in output_debug_path before.
    const std::string resave = base::fs::join(*output_path, base::fs::basename(check_result_path));
    save_data_to_json_file(resave, check_result.to_json());
    log.info("check results are re-saved: " + resave);
    _extract_and_save_upgrade_info();
    log.info("check file conflicts finished");
}

// ---- solver output ----

void FileConflictCheck::_process_libdepsat_doc_clash_results(const std::string& file_conflict_path) {
    // The first field tells the lines apart: six keywords have forms of their own, and any other
    // first field is itself a path. Malformed lines are logged and skipped rather than failing the
    // check. Keyword conflicts are recorded at once, while plain path lines are gathered by source
    // and target first, so that the paths of one pair are reported together.
    const std::string data = read_text(file_conflict_path);
    ConflictInfo file_conflict_info;
    std::set<std::string> upgrade_pkg;
    std::set<std::string> delete_pkg;
    // Unescaping comes after the split into fields, so a blank that it restores in a path cannot
    // shift the fields. A bad escape costs just its own line.
    const auto path_of = [&](const std::string& field, const std::string& line) -> std::optional<std::string> {
        std::optional<std::string> path = base::unescape_path_field(field);
        if (!path)
            log.warning("skip file conflict line with a bad path escape: " + line);
        return path;
    };
    for (const std::string& raw : text::split(data, "\n")) {
        const std::string line = text::strip(raw);
        if (line.empty())
            continue;
        const std::vector<std::string> fields = text::split(line);
        const std::string& kind = fields[0];
        if (kind == "delete_pkg" || kind == "upgrade_pkg" || kind == "pre_delete" || kind == "disable_pkg") {
            // Also makes begin() + 2 below valid: with exactly two fields the range is empty, and
            // so is the joined text.
            if (fields.size() < 2) {
                log.warning("skip file conflict line without a package: " + line);
                continue;
            }
            if (kind == "delete_pkg") {
                delete_pkg.insert(fields[1]);
            } else if (kind == "upgrade_pkg") {
                upgrade_pkg.insert(fields[1]);
            } else if (kind == "pre_delete") {
                // pre_delete passes the remaining fields as the conflict details and names no
                // target; disable_pkg passes them as the targets, with a fixed detail text.
                _add_require_conflict(fields[1], "",
                                      text::join(" ", std::vector<std::string>(fields.begin() + 2, fields.end())));
            } else {
                _add_require_conflict(fields[1],
                                      text::join(", ", std::vector<std::string>(fields.begin() + 2, fields.end())),
                                      "libsolv disable package");
            }
        } else if (kind == "link_file_conflict" || kind == "upgrade_pkg_file_conflict") {
            if (fields.size() != 4) {
                log.warning("skip file conflict line of " + std::to_string(fields.size()) + " fields: " + line);
                continue;
            }
            const std::optional<std::string> path = path_of(fields[1], line);
            if (!path)
                continue;
            const std::string& target = fields[2];
            const std::string& source = fields[3];
            if (package_name_of(source) == YUM) {
                log.info("skip yum");
                continue;
            }
            _add_file_conflict({source}, target, *path);
        } else {
            if (fields.size() != 3) {
                log.warning("skip file conflict line of " + std::to_string(fields.size()) + " fields: " + line);
                continue;
            }
            const std::optional<std::string> path = path_of(fields[0], line);
            if (!path)
                continue;
            const std::string& target = fields[1];
            const std::string& source = fields[2];
            // The line "/usr/bin/x foo-2-1.x86_64 bar-1-1.x86_64" files its path under source
            // bar-1-1.x86_64 and target foo-2-1.x86_64; a second path of the same pair joins the
            // same vector.
            base::OrderedMap<std::vector<std::string>>* targets = file_conflict_info.find(source);
            if (targets == nullptr)
                targets = &file_conflict_info.insert_or_assign(source, {});
            std::vector<std::string>* paths = targets->find(target);
            if (paths == nullptr)
                paths = &targets->insert_or_assign(target, {});
            paths->push_back(*path);
        }
    }
    _write_file_conflict(file_conflict_info, upgrade_pkg, delete_pkg);
}

// Later steps rely on the order here: file conflicts come first, since they can add pre-delete
// names; then the low-version pairs whose source is not yet pre-deleted; then the post-delete list
// is cut down; and last the downloads are cleaned up.
void FileConflictCheck::_write_file_conflict(const ConflictInfo& file_conflict_info,
                                             const std::set<std::string>& upgrade_pkg,
                                             const std::set<std::string>& delete_pkg) {
    const json::Value& to_dest = libsolv_map("src_to_dest_pkg");
    const json::Value& to_qzpkgs = libsolv_map("src_to_qzpkgs_pkg");
    for (const auto& [src, targets] : file_conflict_info) {
        for (const auto& [target, paths] : targets) {
            if (_check_low_version_pkg_conflict(src, target, paths))
                continue;
            if (to_dest.contains(src) || to_qzpkgs.contains(src))
                continue;
            _add_file_conflict({src}, target, text::join(",", paths));
        }
    }
    for (const auto& [src, target_value] : libsolv_map("dest_low_version_pkg").items()) {
        const std::string target = text_form(target_value);
        // Passes over a source that is already to be removed, perhaps through a conflict just
        // recorded; the next test passes over a target that is not among the packages to install.
        if (holds(texts(check_result.src_pre_delete_pkg()), src))
            continue;
        if (!holds(upgrade_pkgs, target))
            continue;
        _add_require_conflict(src, target, "can not install both " + src + ", " + target);
    }
    // A name in both lists stays only in the pre-delete list, so that list has to be complete by
    // now: pre {a} and post {a, b} leave post {b}.
    const std::vector<std::string> pre_delete = texts(check_result.src_pre_delete_pkg());
    json::Value post_delete = json::Value::array();
    for (const std::string& name : texts(check_result.src_post_delete_pkg())) {
        if (!holds(pre_delete, name))
            post_delete.push_back(name);
    }
    check_result.src_post_delete_pkg() = std::move(post_delete);
    // With no upgrade_pkg line the clean-up would take every planned package as unwanted, so it is
    // left out.
    if (!upgrade_pkg.empty())
        _check_and_remove_download_pkg(upgrade_pkg, delete_pkg);
}

// True means that the pair is dealt with and the caller goes on to the next one, not that a
// conflict was recorded. A target counts as low-version when any source in dest_low_version_pkg
// maps to it, not just src_pkg.
bool FileConflictCheck::_check_low_version_pkg_conflict(const std::string& src_pkg, const std::string& target_pkg,
                                                        const std::vector<std::string>& conflict_files) {
    const json::Value& low = libsolv_map("dest_low_version_pkg");
    // Package texts compare whole: foo-1-1.x86_64 is no low-version target of libfoo-1-1.x86_64.
    const auto own = low.find(src_pkg);
    bool is_low = own != low.end() && text_form(*own) == target_pkg;
    if (!is_low) {
        for (const auto& [key, value] : low.items()) {
            if (text_form(value) == target_pkg) {
                is_low = true;
                break;
            }
        }
    }
    if (!is_low)
        return false;
    // The target is not among the packages to install, so the pair is dropped without an entry.
    if (!holds(upgrade_pkgs, target_pkg))
        return true;
    _add_file_conflict({src_pkg}, target_pkg, text::join(",", conflict_files));
    return true;
}

// A reserved source makes the conflict HIGH and fails the whole check. Any other source stays
// MEDIUM, and joins the pre-delete list if it is in libsolv_src_pkgs and dnf_remove_pkgs does not
// hold it.
void FileConflictCheck::_add_require_conflict(const std::string& src_pkg_name, const std::string& dest_pkg_name,
                                              const std::string& conflict_details) {
    std::int64_t level = CheckResultData::MEDIUM;
    if (holds(texts(check_result.src_reserve_pkg()), src_pkg_name)) {
        level = CheckResultData::HIGH;
        check_result.summary().set_result(std::string(CheckResultData::FAILED));
        auto& count = check_result.count_info();
        count.set_count("error_info_num", count.error_info_num() + 1);
        log.error("check results failed because conflicts: " + conflict_details);
    } else if (holds(libsolv_src_pkgs, src_pkg_name) && !dnf_remove_pkgs.contains(src_pkg_name)) {
        check_result.add_src_pre_delete_pkg(src_pkg_name);
    }
    check_result.add_error_information({.src_pkg_name = src_pkg_name,
                                        .dest_pkg_name = dest_pkg_name,
                                        .conflict_details = conflict_details,
                                        .conflict_type = std::string(CheckResultData::REQUIRE_CONFLICT),
                                        .level = level});
}

// ---- conflict recording ----

void FileConflictCheck::_add_file_conflict(const std::vector<std::string>& src_pkgs, const std::string& target_pkg,
                                           const std::string& conflict) {
    for (const std::string& src_pkg : src_pkgs) {
        if (src_pkg == target_pkg)
            continue;
        std::int64_t level = CheckResultData::MEDIUM;
        // Three outcomes: a reserved source gives HIGH and fails the check; a source in
        // dnf_remove_pkgs, none of whose missing-requirement details names the target, gives LOW
        // and is not pre-deleted here; the rest stay MEDIUM, and those in libsolv_src_pkgs are
        // pre-deleted.
        const auto missing = dnf_remove_pkgs.find(src_pkg);
        if (holds(texts(check_result.src_reserve_pkg()), src_pkg)) {
            level = CheckResultData::HIGH;
            check_result.summary().set_result(std::string(CheckResultData::FAILED));
            auto& count = check_result.count_info();
            count.set_count("error_info_num", count.error_info_num() + 1);
            log.error("check results failed because conflicts: " + conflict);
        } else if (missing != dnf_remove_pkgs.end() &&
                   std::none_of(missing->second.begin(), missing->second.end(), [&](const std::string& details) {
                       return outcome::details_hold_part(details, target_pkg);
                   })) {
            level = CheckResultData::LOW;
        } else {
            if (holds(libsolv_src_pkgs, src_pkg))
                check_result.add_src_pre_delete_pkg(src_pkg);
            _check_require_missing(src_pkg);
        }

        // A new detail is appended to the first entry of the same source and target, so "/a"
        // followed by "/b" reads "/a, /b", and a detail already held changes nothing. The search
        // goes on past that first entry, because a later one may hold the detail. A merge keeps
        // the entry's own level. Nothing is added to the list before the pointer is used, so it
        // stays valid.
        ErrorInformation* merge_into = nullptr;
        bool any_of_pair = false;
        bool recorded = false;
        for (ErrorInformation& info : check_result.error_information()) {
            if (info.conflict_type() != CheckResultData::FILE_CONFLICT || info.src_pkg() != src_pkg ||
                info.dest_pkg() != target_pkg)
                continue;
            any_of_pair = true;
            if (outcome::details_hold_part(text_form(info.conflict_details()), conflict)) {
                recorded = true;
                break;
            }
            if (merge_into == nullptr)
                merge_into = &info;
        }
        if (recorded)
            continue;
        if (merge_into != nullptr) {
            merge_into->set_conflict_details(text_form(merge_into->conflict_details()) + ", " + conflict);
        } else if (!any_of_pair) {
            check_result.add_file_conflict(src_pkg, target_pkg, conflict, level);
        }
    }
}

// Follows up the removal of pre_delete_pkg: entries whose missing-requirement details name it go
// from LOW to MEDIUM, and their packages join the pre-delete list if they are in libsolv_src_pkgs.
// It goes one step deep; names added here are not followed up in turn.
void FileConflictCheck::_check_require_missing(const std::string& pre_delete_pkg) {
    for (ErrorInformation& info : check_result.error_information()) {
        if (info.conflict_type() != CheckResultData::REQUIRE_MISSING)
            continue;
        if (!outcome::details_hold_part(text_form(info.conflict_details()), pre_delete_pkg))
            continue;
        if (info.level() == CheckResultData::LOW)
            info.set_level(CheckResultData::MEDIUM);
        if (holds(libsolv_src_pkgs, info.src_pkg())) {
            log.info("change " + info.src_pkg() + " to pre delete pkg");
            check_result.add_src_pre_delete_pkg(info.src_pkg());
        }
    }
}

// ---- download clean-up ----

void FileConflictCheck::_check_package_file_names() {
    // The keys of dest_pkg_url are later joined to folder paths for moving files, so a single key
    // that is no plain name throws.
    for (const auto& [file_name, record] : check_result.dest_pkg_url()) {
        if (!is_plain_component(file_name)) {
            throw common::BaseCustomException("check result " + check_result_path + " names the package file " +
                                              text::repr(file_name) + " in dest_pkg_url, which is no plain file name");
        }
    }
}

// Takes out what was planned but not confirmed, plus what is named outright: planned {a, b, c},
// upgrade_pkg {a} and delete_pkg {d} give {b, c, d}. The files go to output_debug_path rather than
// being erased, and their records leave dest_pkg_url.
void FileConflictCheck::_check_and_remove_download_pkg(const std::set<std::string>& upgrade_pkg,
                                                       const std::set<std::string>& delete_pkg) {
    // Every file name is checked before anything moves: a name that leaves the folder fails the check.
    _check_package_file_names();
    std::set<std::string> planned;
    for (const auto& [src, targets] : libsolv_map("src_to_dest_pkg").items()) {
        for (const std::string& name : texts(targets))
            planned.insert(name);
    }
    for (const std::string& name : texts(libsolv_check_result.value("dest_extra_install_pkg", json::Value::array())))
        planned.insert(name);
    std::set<std::string> removal;
    std::set_difference(planned.begin(), planned.end(), upgrade_pkg.begin(), upgrade_pkg.end(),
                        std::inserter(removal, removal.end()));
    removal.insert(delete_pkg.begin(), delete_pkg.end());
    log.info("remove packages: " + text::join(", ", std::vector<std::string>(removal.begin(), removal.end())));
    std::set<std::string> removal_files;
    for (const std::string& name : removal)
        removal_files.insert(add_rpm_after_package_name(name));

    CheckResultData::PackageInfoMap old = std::move(check_result.dest_pkg_url());
    check_result.dest_pkg_url() = CheckResultData::PackageInfoMap();
    for (auto& [file_name, record] : old) {
        if (!removal_files.contains(file_name)) {
            check_result.dest_pkg_url().insert_or_assign(file_name, std::move(record));
            continue;
        }
        if (package_name_of(file_name) == KERNEL) {
            log.info("reserved " + file_name);
            continue;
        }
        const std::string source = base::fs::join(download_dir, file_name);
        const std::string destination = base::fs::join(*output_debug_path, file_name);
        // Clears an entry left at the destination. A source file that is not there is passed over;
        // otherwise both folders have to be on one file system, since rename throws across two.
        if (base::fs::lexists(destination))
            std::filesystem::remove(destination);
        if (base::fs::lexists(source))
            std::filesystem::rename(source, destination);
    }
}

// ---- inputs ----

void FileConflictCheck::_load_error_information() {
    // Has to run on the freshly loaded result: later steps raise LOW entries to MEDIUM, and those
    // would then be missed. The map keeps each package's missing-requirement details, in which
    // _add_file_conflict looks for the conflict's target.
    if (!check_result.has("error_information"))
        return;
    for (const ErrorInformation& info : check_result.error_information()) {
        if (!info.has("level") || !info.has("conflict_type"))
            continue;
        if (!info.get("level").is_number_integer() || info.level() != CheckResultData::LOW ||
            info.conflict_type() != CheckResultData::REQUIRE_MISSING)
            continue;
        dnf_remove_pkgs[info.src_pkg()].push_back(text_form(info.conflict_details()));
    }
}

// Flattens the solver's verdict into two name lists used for membership tests, so repeated names
// do no harm. A src_to_dest_pkg of {"a": ["b", "c"]} puts b and c in upgrade_pkgs and a in
// libsolv_src_pkgs. Pre-delete names are read as object keys, while post-delete names come as an
// array.
void FileConflictCheck::_init_libsolv_check_result() {
    for (const std::string_view member : {"src_to_dest_pkg", "src_to_qzpkgs_pkg"}) {
        for (const auto& [src, targets] : libsolv_map(member).items()) {
            for (const std::string& name : texts(targets))
                upgrade_pkgs.push_back(name);
            libsolv_src_pkgs.push_back(src);
        }
    }
    for (const std::string& name : texts(libsolv_check_result.value("src_post_delete_pkg", json::Value::array())))
        libsolv_src_pkgs.push_back(name);
    for (const auto& [name, reason] : libsolv_map("src_pre_delete_pkg").items())
        libsolv_src_pkgs.push_back(name);
    for (const std::string& name : texts(libsolv_check_result.value("dest_extra_install_pkg", json::Value::array())))
        upgrade_pkgs.push_back(name);
}

// Checks and loads the inputs, throwing at the first that is unusable. The order is needed: job_id
// names the output folders and the archive, and the solver's verdict is looked up in the debug
// folder.
std::string FileConflictCheck::_init_data() {
    if (!base::fs::isdir(download_dir))
        throw common::BaseCustomException("folder " + download_dir + " not exists");
    if (!base::fs::isfile(check_result_path))
        throw common::BaseCustomException("file " + check_result_path + " not exists");

    // The raw JSON is checked before it is turned into CheckResultData, so that the error can name
    // the missing field. error_info_num has to be an integer because later steps add to it.
    const json::Value stored = load_json_file(check_result_path);
    if (!stored.is_object())
        throw common::BaseCustomException("check result " + check_result_path + " is no JSON object");
    const auto lacks = [&](const std::string& field) {
        return common::BaseCustomException("check result " + check_result_path + " lacks the field " + field);
    };
    const auto summary = stored.find("summary");
    if (summary == stored.end() || !summary->is_object())
        throw lacks("summary");
    const auto count = stored.find("count_info");
    if (count == stored.end() || !count->is_object())
        throw lacks("count_info");
    const auto errors = count->find("error_info_num");
    if (errors == count->end() || !errors->is_number_integer())
        throw lacks("count_info.error_info_num");
    check_result = CheckResultData::from_json(stored);
    _load_error_information();

    const auto id = summary->find("job_id");
    if (id == summary->end() || !id->is_string() || id->get<std::string>().empty())
        throw common::BaseCustomException("use libsolv analyse file conflict failed");
    job_id = id->get<std::string>();
    // job_id becomes a folder name and part of the archive name, so it has to be a single plain
    // path component.
    if (!is_plain_component(*job_id))
        throw common::BaseCustomException("use libsolv analyse file conflict failed");

    output_path = base::fs::join(options_.uplift_probe_dir, *job_id);
    output_debug_path = base::fs::join(options_.uplift_probe_debug_dir, *job_id);
    for (const std::string& folder : {*output_path, *output_debug_path}) {
        if (!base::fs::exists(folder))
            base::fs::make_dirs(folder, common::DIR_MODE);
    }

    const std::string backup = base::fs::join(*output_debug_path, base::fs::basename(check_result_path));
    if (check_result_path != backup) {
        base::fs::write_file_atomic(backup, read_text(check_result_path), common::FILE_MODE);
        log.info("backup " + check_result_path + " to " + backup);
    }

    const std::string data_root = options_.data_dir.empty() ? PathGenerator::data_dir() : options_.data_dir;
    const std::string data_path = base::fs::join(data_root, base::uuid1());
    if (!base::fs::exists(data_path)) {
        base::fs::make_dirs(data_path, common::DIR_MODE);
        base::fs::chmod(data_path, common::DIR_MODE);
    }

    // With several verdict files the last one in walk order wins. One that is no object is
    // replaced by an empty object, so its lists read as empty.
    for (const std::string& path : find_named(*output_debug_path, check::SoftwareCheck::SOLV_CHECK_RESULT_JSON)) {
        json::Value verdict = load_json_file(path);
        libsolv_check_result = verdict.is_object() ? std::move(verdict) : json::Value::object();
    }
    _init_libsolv_check_result();

    const std::string archive_name = "collect-" + *job_id + ".tar.gz";
    int index = 0;
    // An archive without package_gather_result.json is passed over; the first one that has it ends
    // the search.
    for (const std::string& archive : find_named(options_.client_output_dir, archive_name)) {
        // Each archive in a folder of its own: the records of two archives never mix.
        const std::string unpacked = base::fs::join(data_path, std::to_string(index++));
        DecompressFactory::decompress(base::fs::realpath(archive), unpacked);
        const std::vector<std::string> base_info = find_named(unpacked, "base_info.json");
        if (!base_info.empty())
            src_base_info = CollectTypeData::load(base_info.front());
        const std::vector<std::string> packages = find_named(unpacked, "package_gather_result.json");
        if (!packages.empty()) {
            src_collect_results = check::SoftwareCollectData::load(packages.front());
            return base::fs::dirname(packages.front());
        }
    }
    throw common::BaseCustomException("Can not analyse file conflict for job " + *job_id + ": no " + archive_name +
                                      " with package_gather_result.json in " + options_.client_output_dir);
}

}  // namespace vx::probe::file_conflict
