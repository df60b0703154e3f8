/*
 * Compares the packages installed on the host with the plan stored in a check result, and writes a
 * report of the differences. Loading fills the planned lists and the list of installed packages,
 * and refuses input that cannot be judged. The comparisons then run in a fixed order and share two
 * records, the originals and the installed names already dealt with. Later comparisons read these
 * to avoid judging a package twice, and the last one reports whatever nobody claimed. Names are
 * matched in full; the short name without version and release serves only to pair leftovers.
 */
#include "uplift_probe/integrity/upgrade_integrity_check.hpp"

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "common/rpm_query.hpp"
#include "uplift_probe/compat/job_id.hpp"
#include "uplift_probe/tool/json_file.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe::integrity {

namespace json = base::json;
namespace text = base::text;
using common::BaseCustomException;

namespace {

base::logging::Logger& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// The arguments are joined without quoting, so the text is fit for messages but not for running
// again.
std::string command_line(const std::vector<std::string>& argv) {
    return text::join(" ", argv);
}

}  // namespace

// The index takes its copy first, because the move on the next line leaves name unspecified.
// Repeated names stay in items_, in the order they were added.
void NameList::append(std::string name) {
    index_.insert(name);
    items_.push_back(std::move(name));
}

void NameList::append_once(std::string name) {
    if (!contains(name))
        append(std::move(name));
}

UpgradeIntegrityCheck::UpgradeIntegrityCheck(std::string check_result_path)
    : UpgradeIntegrityCheck(std::move(check_result_path), Options{}) {}

UpgradeIntegrityCheck::UpgradeIntegrityCheck(std::string check_result_path, Options options)
    : check_result_path(std::move(check_result_path)), options_(std::move(options)) {}

// Drops the last two "-" parts, the version and the release with architecture:
// "python3-libs-3.9.1-2.x86_64" gives "python3-libs". A text with fewer than three parts, such as
// "bash-5.1", gives an empty name.
std::string UpgradeIntegrityCheck::short_name(std::string_view full_name) {
    std::vector<std::string> pieces = text::split(full_name, "-");
    if (pieces.size() < 3)
        return {};
    pieces.resize(pieces.size() - 2);
    return text::join("-", pieces);
}

// The order matters. The reserved check marks kept packages, which the upgrade check needs in
// order to excuse their missing targets. The delete check also marks packages still installed, so
// running it before the upgrade check would hide missing targets. The unprocessed check relies on
// the marks of all the others, and the verdict line on the final counters and job id.
void UpgradeIntegrityCheck::run() {
    _init_parameter();
    _check_reserved_pkg();
    _check_upgrade_pkg();
    _check_extract_pkg();
    _check_delete_pkg();
    _check_unprocessed_pkg();
    _save_result();
    LOG().info("check finished!");
    LOG().info("%s", verdict_line());
}

// Builds the closing log line from the counters and the upgrade list. Despite being const it may
// also log a warning.
std::string UpgradeIntegrityCheck::verdict_line() const {
    const Summary& summary = integrity_check_result.summary;
    const std::int64_t differences =
        summary.reserved_diff_num + summary.upgrade_diff_num + summary.delete_diff_num + summary.extra_diff_num;
    std::size_t planned = 0;
    std::size_t installed = 0;
    for (const CompareItem& item : integrity_check_result.compare.upgrade) {
        // Items without a planned target come from the unprocessed check and say nothing about how
        // far the plan was carried out. Targets are counted per item, so one target shared by two
        // sources counts twice.
        if (item.check_upgrade.empty())
            continue;
        ++planned;
        if (!item.system_upgrade.empty())
            ++installed;
    }
    // With no planned target at all there is nothing to conclude, hence the test of planned first.
    if (planned > 0 && installed == 0)
        LOG().warning("%s", "none of the " + std::to_string(planned) +
                                " packages the plan upgrades to is installed: this host has not been upgraded "
                                "(integrity-check compares the host after the upgrade with its plan)");
    return std::string(differences == 0 ? "verdict: the upgraded host matches its plan" : "verdict: differences") +
           "; reserved " + std::to_string(summary.reserved_diff_num) + ", upgrade " +
           std::to_string(summary.upgrade_diff_num) + ", delete " + std::to_string(summary.delete_diff_num) +
           ", extra " + std::to_string(summary.extra_diff_num) + " differences; " + std::to_string(installed) + " of " +
           std::to_string(planned) + " planned target packages installed; result file " + report_path();
}

// ---- inputs

void UpgradeIntegrityCheck::_init_parameter() {
    _init_ori_and_check_result();
    _init_upgrade_result();
}

void UpgradeIntegrityCheck::_init_ori_and_check_result() {
    const json::Value document = load_json_file(check_result_path, "check result");
    if (!document.is_object())
        throw BaseCustomException("check result " + check_result_path + " does not hold a JSON object");
    check_result = outcome::CheckResultData::from_stored(document);
    try {
        // The readers are called with Shape::refuse, and a StoredShapeError from them is rethrown
        // here with the path of the file in front, so the user learns which check result is
        // malformed.
        _read_check_result();
    } catch (const outcome::StoredShapeError& e) {
        throw BaseCustomException("check result " + check_result_path + ": " + e.what());
    }
}

void UpgradeIntegrityCheck::_read_check_result() {
    constexpr outcome::Shape shape = outcome::Shape::refuse;
    // The job id names the report's folder: one plain name, checked before anything else.
    job_id = check_result.stored_job_id(shape);
    try {
        compat::require_job_id(job_id);
    } catch (const BaseCustomException&) {
        throw BaseCustomException("check result " + check_result_path + ": the job id " + text::repr(job_id) +
                                  " cannot name a result folder (letters, digits, '.', '_' and '-' only, "
                                  "not '.' or '..')");
    }

    // The map keeps one full name per short name, the last one recorded: after
    // "kernel-4.18-1.x86_64" and "kernel-4.18-2.x86_64", "kernel" leads to the second. The
    // original list keeps both, so the unprocessed check can still reach the first.
    auto record_original = [this](const std::string& full_name) {
        original_system_package_map[short_name(full_name)] = full_name;
        original.push_back(full_name);
    };

    std::vector<std::string> src_post_delete_pkg;
    // All four lists describe packages present before the upgrade, so each name is recorded as an
    // original. Names from src_swap_pkg go nowhere else; the plan makes no direct comparison for
    // them.
    for (const char* key : {"src_reserve_pkg", "src_pre_delete_pkg", "src_post_delete_pkg", "src_swap_pkg"}) {
        const std::vector<std::string> names = check_result.stored_names(key, shape);
        for (const std::string& name : names)
            record_original(text::strip(name));
        // Wrapping key in a string_view compares the characters; == on two const char pointers
        // would compare addresses.
        if (std::string_view(key) == "src_reserve_pkg")
            src_reserve_pkg = names;
        else if (std::string_view(key) == "src_pre_delete_pkg")
            for (const std::string& name : names)
                src_pre_delete_pkg.append(name);
        else if (std::string_view(key) == "src_post_delete_pkg")
            src_post_delete_pkg = names;
    }

    src_to_dest_pkg = check_result.stored_upgrades(shape);
    for (const PlannedUpgrade& item : src_to_dest_pkg) {
        if (!item.src_pkg.empty()) {
            // Records the source once per target, so a source without targets is not recorded. The
            // repeats add no items later, because the upgrade check marks every named source as
            // processed.
            for (std::size_t n = 0; n < item.dest_pkg.size(); ++n)
                record_original(item.src_pkg);
        }
    }

    dest_low_version_pkg = check_result.stored_low_versions(shape);
    // The sources are also kept apart, since the delete check must leave them to the upgrade
    // check.
    for (const auto& [source, target] : dest_low_version_pkg) {
        low_version_source.append(source);
        record_original(source);
    }

    // Targets named in stored errors are remembered so that the extra check does not report their
    // absence. They lose ".rpm" to match the form used there.
    for (const std::string& dest : check_result.stored_error_targets(shape)) {
        if (!dest.empty())
            conflict_package_target.append(remove_rpm_after_package_name(dest));
    }

    // Merges both delete lists, pre-delete first. A package named in both is judged once, so it
    // cannot raise the delete counter twice.
    for (const std::string& name : src_pre_delete_pkg.items())
        delete_packages.append_once(name);
    for (const std::string& name : src_post_delete_pkg)
        delete_packages.append_once(name);

    dest_extra_install_pkg = check_result.stored_names("dest_extra_install_pkg", shape);
}

// Lists the installed packages by running the query command, and throws unless it ends well and
// names at least one package. An empty list taken as real would make each planned deletion look
// done and each kept package look lost.
void UpgradeIntegrityCheck::_init_upgrade_result() {
    const std::vector<std::string> argv = common::rpm::all_query(options_.rpm_argv_prefix);
    const std::string shown = command_line(argv);
    // Failures to run are logged by the runner through the client log; none of them may pass as
    // an empty installation.
    const base::process::Policy policy = kListingPolicy.limited_to(options_.listing_time_limit);
    const base::process::Outcome outcome =
        base::process::execute(argv, policy, {.input = base::process::Input::null()});
    const std::string cannot_list = "Cannot list the installed packages: ";
    // Failure to start and timeout are tested first so that they get their own messages; the
    // general test below covers decoding and wait errors.
    if (outcome.start_failed)
        throw BaseCustomException(cannot_list + shown + " cannot be run: " + outcome.start_error);
    if (outcome.timed_out)
        throw BaseCustomException(cannot_list + shown + " did not finish within " +
                                  fmt::format("{:g}", options_.listing_time_limit) + " seconds");
    if (outcome.failed_to_run())
        throw BaseCustomException(cannot_list + shown + " failed: " +
                                  (outcome.decode_failed ? outcome.decode_error : std::string("wait error")));
    if (policy.failed(outcome)) {
        // The error output is folded into one line: blank lines are dropped and the rest joined
        // with "; ", so the exception text stays a single message.
        std::vector<std::string> lines;
        for (const std::string& line : text::splitlines(outcome.err)) {
            if (!text::strip(line).empty())
                lines.push_back(text::strip(line));
        }
        const std::string err = text::join("; ", lines);
        throw BaseCustomException(cannot_list + shown + " ended with exit status " +
                                  std::to_string(outcome.status.value_or(-1)) + (err.empty() ? "" : ": " + err));
    }

    // Each token is brought to the same form as the planned names, without ".rpm", because the
    // comparisons look for exact full names.
    for (const std::string& token : text::split(outcome.out)) {
        std::string full_name = remove_rpm_after_package_name(text::strip(token));
        if (full_name.empty())
            continue;
        // If several versions are installed under one short name, the map keeps the last one
        // listed, while system_upgrade holds all of them.
        system_upgrade_package_map[short_name(full_name)] = full_name;
        system_upgrade.append(std::move(full_name));
    }
    if (system_upgrade.empty())
        throw BaseCustomException(cannot_list + shown + " lists no package");
}

// ---- the comparisons

void UpgradeIntegrityCheck::_check_reserved_pkg() {
    LOG().info("check reserved packages ...");
    // The name is marked as processed in both records even when it is not installed. If
    // "foo-1-1.noarch" was to be kept and "foo-2-1.noarch" is found, the reserved item is the only
    // difference: the unprocessed check finds the original already handled and skips the new
    // version.
    for (const std::string& ori_pkg_name : src_reserve_pkg) {
        processed_original.append(ori_pkg_name);
        processed_system_upgrade.append(ori_pkg_name);
        // Only the same full name counts: another version of it is a difference.
        integrity_check_result.add_reserved_item(ori_pkg_name, system_upgrade.contains(ori_pkg_name));
    }
}

// Judges each source and target pair of the plan by whether the exact target is installed, then
// does the same for the low-version replacements.
void UpgradeIntegrityCheck::_check_upgrade_pkg() {
    LOG().info("check upgrade packages ...");
    for (const PlannedUpgrade& item : src_to_dest_pkg) {
        const std::string& ori_pkg_name = item.src_pkg;
        if (ori_pkg_name.empty())
            continue;
        // Marked before its targets are looked at, so the source counts as handled even if no item
        // is added for it.
        processed_original.append(ori_pkg_name);
        for (const std::string& dest : item.dest_pkg) {
            const std::string check_upgrade_pkg_name = remove_rpm_after_package_name(dest);
            if (system_upgrade.contains(check_upgrade_pkg_name)) {
                processed_system_upgrade.append(check_upgrade_pkg_name);
                integrity_check_result.add_upgrade_item(ori_pkg_name, check_upgrade_pkg_name, check_upgrade_pkg_name,
                                                        true);
            } else if (!src_pre_delete_pkg.contains(ori_pkg_name) && !processed_system_upgrade.contains(ori_pkg_name)) {
                // A source removed before the upgrade, or one already judged (kept, for example),
                // expects no target.
                integrity_check_result.add_upgrade_item(ori_pkg_name, check_upgrade_pkg_name, "", false);
            }
        }
    }
    // Here a missing target is always a difference; the exemptions for removed or kept sources do
    // not apply.
    for (const auto& [ori_pkg_name, target] : dest_low_version_pkg) {
        if (ori_pkg_name.empty())
            continue;
        processed_original.append(ori_pkg_name);
        const std::string check_upgrade_pkg_name = remove_rpm_after_package_name(target);
        if (system_upgrade.contains(check_upgrade_pkg_name)) {
            processed_system_upgrade.append(check_upgrade_pkg_name);
            integrity_check_result.add_upgrade_item(ori_pkg_name, check_upgrade_pkg_name, check_upgrade_pkg_name, true);
        } else {
            integrity_check_result.add_upgrade_item(ori_pkg_name, check_upgrade_pkg_name, "", false);
        }
    }
}

// Extra packages have no source, so the original form stays empty. A target that is absent but
// named in a stored error is passed over without an item.
void UpgradeIntegrityCheck::_check_extract_pkg() {
    LOG().info("check extract install packages ...");
    for (const std::string& dest : dest_extra_install_pkg) {
        const std::string check_upgrade_pkg_name = remove_rpm_after_package_name(dest);
        if (system_upgrade.contains(check_upgrade_pkg_name)) {
            processed_system_upgrade.append(check_upgrade_pkg_name);
            integrity_check_result.add_extra_item("", check_upgrade_pkg_name, check_upgrade_pkg_name, true);
        } else if (!conflict_package_target.contains(check_upgrade_pkg_name)) {
            integrity_check_result.add_extra_item("", check_upgrade_pkg_name, "", false);
        }
    }
}

// The verdict is reversed compared with the other checks: finding the package is the difference.
// Only the exact full name counts, so another version of it is left to the unprocessed check.
void UpgradeIntegrityCheck::_check_delete_pkg() {
    LOG().info("check delete packages ...");
    for (const std::string& ori_pkg_name : delete_packages.items()) {
        // The source of a low-version replacement was already judged together with its target in
        // the upgrade check, and gets no delete item.
        if (low_version_source.contains(ori_pkg_name))
            continue;
        if (system_upgrade.contains(ori_pkg_name)) {
            processed_system_upgrade.append(ori_pkg_name);
            integrity_check_result.add_delete_item(ori_pkg_name, "", ori_pkg_name, false);
        } else {
            integrity_check_result.add_delete_item(ori_pkg_name, "", "", true);
        }
    }
}

// Sweeps up what the plan did not account for, in two passes: first installed packages nobody
// claimed, then originals nobody claimed.
void UpgradeIntegrityCheck::_check_unprocessed_pkg() {
    LOG().info("check other packages ...");
    for (const std::string& system_upgrade_pkg_name : system_upgrade.items()) {
        if (processed_system_upgrade.contains(system_upgrade_pkg_name))
            continue;
        // Pairs an installed package with its original by short name. If "tool-1.0-1.noarch" was
        // recorded and "tool-2.0-1.noarch" is installed without being planned, the pair becomes
        // one upgrade difference; without an original it becomes an extra one.
        const auto found = original_system_package_map.find(short_name(system_upgrade_pkg_name));
        const std::string ori_pkg_name = found == original_system_package_map.end() ? std::string() : found->second;
        if (processed_original.contains(ori_pkg_name))
            continue;
        if (!ori_pkg_name.empty()) {
            integrity_check_result.add_upgrade_item(ori_pkg_name, "", system_upgrade_pkg_name, false);
            // Marking the original keeps a second installed version of the same short name from
            // being reported against it again, and makes the second pass skip it.
            processed_original.append(ori_pkg_name);
        } else {
            integrity_check_result.add_extra_item("", "", system_upgrade_pkg_name, false);
        }
    }
    for (const std::string& ori_pkg_name : original) {
        if (processed_original.contains(ori_pkg_name))
            continue;
        // Looks the other way, from original to installed. This can still find a pair when several
        // originals share a short name, since the first pass knows only the last one recorded.
        const auto found = system_upgrade_package_map.find(short_name(ori_pkg_name));
        const std::string system_upgrade_pkg_name =
            found == system_upgrade_package_map.end() ? std::string() : found->second;
        if (processed_system_upgrade.contains(system_upgrade_pkg_name))
            continue;
        if (!system_upgrade_pkg_name.empty()) {
            integrity_check_result.add_upgrade_item(ori_pkg_name, "", system_upgrade_pkg_name, false);
            processed_system_upgrade.append(system_upgrade_pkg_name);
        } else {
            // The original is gone and nothing took its place. The true verdict lists it without
            // raising a counter. Packages deleted as planned also arrive here, because the delete
            // check does not mark originals as processed, so they appear under both delete and
            // extra.
            integrity_check_result.add_extra_item(ori_pkg_name, "", "", true);
        }
    }
}

// Returns the source of the first plan entry with this target, or an empty string. The text is
// compared as stored, so a target recorded with ".rpm" is found only with that suffix.
std::string UpgradeIntegrityCheck::_find_ori_pkg_name_by_upgrade(std::string_view check_upgrade_pkg_name) const {
    for (const PlannedUpgrade& item : src_to_dest_pkg) {
        for (const std::string& dest : item.dest_pkg) {
            if (dest == check_upgrade_pkg_name)
                return item.src_pkg;
        }
    }
    return {};
}

// ---- the report

std::string UpgradeIntegrityCheck::report_path() const {
    return base::fs::join(base::fs::join(options_.output_dir, job_id), "integrity_check_result-" + job_id + ".json");
}

void UpgradeIntegrityCheck::_save_result() {
    // Checked again here: the id is a path component of what is written.
    compat::require_job_id(job_id);
    // Has to come before to_json below, which would otherwise write zero name counts and an empty
    // job id.
    integrity_check_result.write_summary(job_id);
    const std::string output_dir = base::fs::join(options_.output_dir, job_id);
    // The folder is made on the first run for a job; later runs reuse it and write to the same
    // file name.
    if (!base::fs::exists(output_dir))
        base::fs::makedirs(output_dir, common::DIR_MODE, true);
    const std::string result_path = report_path();
    save_data_to_json_file(result_path, integrity_check_result.to_json());
    LOG().info("results are saved %s", result_path);
}

}  // namespace vx::probe::integrity
