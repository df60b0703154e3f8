// The files that end the software check: the check result, the upgrade list,
// the extra-install reasons, the target package data and the rpm dependency
// list. Every file is written to a temporary file beside it and renamed into
// place with its final mode, so a reader never sees a part-written file and a
// result file is never group-writable.

#include <algorithm>
#include <exception>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/side_by_side.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"
#include "common/json_file.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/tool/json_file.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// The upgrade list is written compact with every blank removed.
std::string without_blanks(std::string text) {
    // Blanks inside the JSON texts go as well, so "a b" would become "ab"; line feeds and tabs
    // stay.
    std::erase(text, ' ');
    return text;
}

json::Value upgrade_list_data(const outcome::CheckResultData& check_result) {
    // The set drops repeated names and puts the rest in sorted order, so the list does not depend
    // on the order of the pairs.
    std::set<std::string> low_version;
    for (const json::Value& pair : check_result.dest_low_version_pkg()) {
        // The second element of the pair is the one listed; an entry of any other shape is
        // skipped.
        if (pair.is_array() && pair.size() == 2)
            low_version.insert(remove_rpm_after_package_name(text_form(pair[1])));
    }
    json::Value data = json::Value::object();
    data["reserved_rpm"] = check_result.src_reserve_pkg();
    data["deleted_rpm"] = check_result.src_pre_delete_pkg();
    data["swap_rpm_source"] = json::Value::array({"centos-logos", "centos-release"});
    data["swap_rpm_target"] = json::Value::array({"Tessarion-logos", "Tessarion-release"});
    json::Value low = json::Value::array();
    for (const std::string& name : low_version)
        low.push_back(name);
    data["low_version_rpm"] = std::move(low);
    data["cleaned_rpm"] = check_result.src_post_delete_pkg();
    return data;
}

}  // namespace

void write_upgrade_list(const std::string& path, const outcome::CheckResultData& check_result) {
    // Built once and shared by later calls, which works because the lambda captures nothing and
    // depends on its text alone.
    static const common::JsonFileStyle style{
        .ensure_ascii = true,
        .encode = [](std::string_view text, const std::string&) { return without_blanks(std::string(text)); },
        .log = &common::UPLIFT_PROBE_LOG};
    common::save_data_to_json_file(path, upgrade_list_data(check_result), std::nullopt, style);
}

void SoftwareCheck::_extract_and_save_upgrade_info() {
    const std::string path = base::fs::join(output_path, "upgrade-" + job_id + ".json");
    write_upgrade_list(path, check_result);
    LOG().info("Upgrade results are saved: " + path);
}

// Starts the text of the target records early, on another thread, for _write_result to pick up.
// The task reads `dest_package_info` through `this` and keeps pointers into it, so neither the map
// nor its records may change, nor this object go away, until the task has ended.
void SoftwareCheck::_begin_dest_records_text() {
    // Noted before the task starts, so that _write_result can tell whether the map has since grown
    // or shrunk.
    dest_records_counted = dest_package_info.size();
    try {
        dest_records_text = std::async(std::launch::async, [this] {
            // The pointers give the workers access by index, which the map does not offer, and
            // spare a copy of the records.
            std::vector<std::pair<const std::string*, const SoftwareCollectData*>> records;
            records.reserve(dest_package_info.size());
            for (const auto& [name, record] : dest_package_info)
                records.emplace_back(&name, &record);
            // The records are serialised on the cores the rest of the check leaves free.
            const std::size_t width = std::clamp<std::size_t>(base::usable_cpus() - 1, 1, 8);
            // One core is left free, within bounds of one and eight workers: 1 usable core still
            // gives 1 worker, 4 give 3 and 16 give 8.
            return members_json_text(
                records.size(),
                [&records](std::size_t i) {
                    return common::JsonMember{*records[i].first, records[i].second->to_json()};
                },
                width);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the file is written in its turn.
    }
}

// The fallback for the text made ahead. It must pair the same names with the same to_json() values
// as the task in _begin_dest_records_text, or the file would depend on which path was taken.
void SoftwareCheck::_emit_dest_records(const common::JsonMemberEmit& emit) const {
    for (const auto& [name, record] : dest_package_info)
        emit(name, record.to_json());
}

// Writes the files one after another. An exception from one of them ends the method, so the files
// before it are in place, those after it are not written and no verdict is logged.
void SoftwareCheck::_write_result() {
    LOG().info("write the result files ...");
    if (!base::fs::exists(output_path))
        base::fs::make_dirs(output_path, common::DIR_MODE);
    _add_delete_pkg_reason();

    const std::string result_path = base::fs::join(output_path, "check_result-" + job_id + ".json");
    // Has to be asked before the save below, after which the path exists in any case.
    if (base::fs::lexists(result_path))
        LOG().warning("the results of job " + job_id + " in " + output_path +
                      " replace those of an earlier check of the same collection");
    save_members_to_json_file(result_path, [this](const auto& emit) { check_result.for_each_json_member(emit); });
    LOG().info("Check results are saved: " + result_path);

    _extract_and_save_upgrade_info();

    const std::string extract_path = base::fs::join(output_debug_path, "extract_install_info-" + job_id + ".json");
    // An object is handed over member by member; a value of any other kind has no members to emit
    // and is saved whole.
    if (extract_package_info.is_object()) {
        save_members_to_json_file(extract_path, [this](const auto& emit) {
            for (const auto& [name, info] : extract_package_info.items())
                emit(name, info);
        });
    } else {
        save_data_to_json_file(extract_path, extract_package_info);
    }
    LOG().info("Extract packages info results are saved: " + extract_path);

    const std::string dest_path = base::fs::join(output_debug_path, "dest_collect_result-" + job_id + ".json");
    std::optional<std::string> dest_text;
    // Not valid when the task was never started or no thread could be had; both lead to the record
    // by record path below.
    if (dest_records_text.valid()) {
        try {
            // Waits for the task to end and rethrows what it threw. It can be called once, as the
            // future is no longer valid afterwards.
            std::string text = dest_records_text.get();
            // A text made from 120 records is dropped when the map now holds 121, because it would
            // lack the new one.
            if (dest_records_counted == dest_package_info.size())
                dest_text = std::move(text);
        } catch (...) {
            // Made again below, where its failure is reported.
        }
    }
    if (dest_text) {
        save_json_text_file(dest_path, std::move(*dest_text));
    } else {
        // The largest file: written record by record, never copied whole into one JSON value.
        save_members_to_json_file(dest_path, [this](const auto& emit) { _emit_dest_records(emit); });
    }
    LOG().info("Target collect results are saved: " + dest_path);

    const std::string rpm_dep_path = base::fs::join(output_path, "rpm_dep-" + job_id + ".txt");
    // A failure is logged with its path and passed on as BaseCustomException with the text of the
    // first error, so the caller sees one type for it. An `rpm_deps` that is no array counts as an
    // empty list here.
    try {
        base::fs::write_file_atomic(rpm_dep_path, base::text::join("\n", selection::texts_of(rpm_deps)),
                                    common::FILE_MODE);
    } catch (const std::exception& e) {
        LOG().error("Write file " + rpm_dep_path + " failed, please check your data!");
        throw common::BaseCustomException(e.what());
    }
    LOG().info("rpm deps are saved: " + rpm_dep_path);
    LOG().info("Check finished!");
    LOG().info(verdict_line(check_result, result_path));
}

// Sums up the check in one log line. It changes nothing and takes all it shows from its two
// arguments.
std::string SoftwareCheck::verdict_line(const outcome::CheckResultData& result, const std::string& result_path) {
    std::int64_t high = 0, medium = 0, low = 0;
    for (const auto& entry : result.error_information()) {
        // Whatever is neither HIGH nor MEDIUM counts as low, so the three numbers always add up to
        // the number of entries.
        if (entry.level() == outcome::CheckResultData::HIGH)
            ++high;
        else if (entry.level() == outcome::CheckResultData::MEDIUM)
            ++medium;
        else
            ++low;
    }
    // A list that was never filled may be no array; it counts as 0.
    const auto count = [](const base::json::Value& list) { return list.is_array() ? list.size() : std::size_t{0}; };
    return "verdict: " + result.summary().result() + "; error_information: " + std::to_string(high) + " high, " +
           std::to_string(medium) + " medium, " + std::to_string(low) + " low; removed before the upgrade " +
           std::to_string(count(result.src_pre_delete_pkg())) + ", after it " +
           std::to_string(count(result.src_post_delete_pkg())) + "; result file " + result_path;
}

}  // namespace vx::probe::check
