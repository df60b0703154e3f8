// The dependency solver's run, the import of its verdict into
// libsolv_check_result with source names turned into collection keys, the
// parts of the verdict that are settled at once, and the solver-library
// version guard.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/exception.hpp"
#include "common/json_file.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/tool/json_file.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe::check {

namespace json = base::json;
namespace text = base::text;
namespace stdfs = std::filesystem;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

constexpr std::string_view CURRENT_SOLV = "current.solv";

// A member of the solver's verdict; a missing or null member reads as `empty`.
const json::Value& verdict_member(const CheckResultData& verdict, std::string_view name, const json::Value& empty) {
    if (!verdict.has(name))
        return empty;
    const json::Value& value = verdict.get(name);
    // The result may be `empty` itself, so callers pass an object that outlives their use of the
    // reference, such as the static ones below.
    return value.is_null() ? empty : value;
}

const json::Value& empty_object() {
    static const json::Value value = json::Value::object();
    return value;
}

const json::Value& empty_array() {
    static const json::Value value = json::Value::array();
    return value;
}

}  // namespace

// Builds the argument list in the order program, architecture, result file, reserved names, source
// solver file, then the target solver files. It needs a non-empty arch, since at(0) throws
// otherwise.
std::vector<std::string> SoftwareCheck::_libsolv_command(const std::string& result_path) {
    // The list starts with NOT_FOUND's text and each name brings its own leading comma, so
    // packages a and b append ",a,b". Kept bundles without a collected record or a name add
    // nothing.
    std::string reserved(NOT_FOUND);
    for (const std::string& bundle : keep_bundles) {
        const SoftwareCollectData* record = src_collect_results.find(bundle);
        if (record == nullptr)
            continue;
        const auto name = selection::pkg_info_text(*record, std::string(PKG_INFO_NAME.first));
        if (name && !name->empty())
            reserved += "," + *name;
    }
    // The solver drops a longer list silently and would upgrade the user's kept packages.
    if (reserved.size() > MAX_RESERVED_NAMES_LENGTH) {
        // The length counts the leading text and the commas too; a list of exactly the limit still
        // passes.
        throw common::BaseCustomException("the names of the reserved packages take " + std::to_string(reserved.size()) +
                                          " characters, more than the solver's limit of " +
                                          std::to_string(MAX_RESERVED_NAMES_LENGTH) + "; reserve fewer packages");
    }
    std::vector<std::string> cmd{depsat_uplift_probe, arch.at(0), result_path, reserved, src_solv_path.value_or("")};
    for (const std::string& path : dest_data.find_file_by_suffix(DestDatabaseOperate::SOLV)) {
        if (stdfs::path(path).filename() != CURRENT_SOLV)
            cmd.push_back(path);
    }
    return cmd;
}

// Runs the solver and takes in its verdict. The order matters: names are converted to keys of
// src_collect_results first, because the last two steps look packages up by those keys. A solver
// run that fails or leaves an unreadable result throws before libsolv_check_result is touched.
void SoftwareCheck::_libsolv_check() {
    base::fs::make_dirs(output_debug_path);
    const std::string result_path = base::fs::join(output_debug_path, std::string(SOLV_CHECK_RESULT_JSON));
    if (!base::fs::exists(depsat_uplift_probe))
        throw common::BaseCustomException("file " + depsat_uplift_probe + " not exists");
    if (!src_solv_path || src_solv_path->empty() || !base::fs::exists(*src_solv_path))
        throw common::BaseCustomException("file " + src_solv_path.value_or("None") + " not exists");

    const std::vector<std::string> cmd = _libsolv_command(result_path);
    LOG().info(text::join("\", \"", cmd));
    // A verdict of an earlier run must not pass for this one's.
    std::error_code ec;
    // remove() does not treat a missing file as an error, so a first run passes; ec is set only
    // when the removal itself failed.
    stdfs::remove(result_path, ec);
    if (ec)
        throw common::BaseCustomException("can not remove " + result_path + ": " + ec.message());

    // The executor's policy, with the solver's error output as it wrote it: each of its messages
    // is logged as a line of its own.
    const base::process::Outcome outcome = base::process::execute(cmd, common::CommandExecutor::kPolicy);
    // Both signs are needed: a zero status without a result file is refused, and so is a result
    // file with a failing status.
    if (!base::fs::exists(result_path) || outcome.status != 0) {
        for (const std::string& line : text::splitlines(outcome.err))
            if (!text::strip(line).empty())
                LOG().error(line);
        throw common::BaseCustomException("can not analyse upgrade results: " + text::join(" ", cmd));
    }
    json::Value document;
    try {
        document = common::load_json_file(result_path, json_file_style());
    } catch (const json::ParseError& e) {
        throw common::BaseCustomException("file " + result_path + " is no valid JSON: " + e.what());
    }
    if (!document.is_object())
        throw common::BaseCustomException("file " + result_path + " holds no JSON object");
    // Starting from a fresh object keeps fields of an earlier verdict from surviving where the new
    // document lacks them.
    libsolv_check_result = CheckResultData();
    libsolv_check_result.replace_fields(std::move(document));

    _convert_libsolv_check_result();
    _process_libsolv_check_result();
    _check_dnf_upgrade();
}

// Rekeys an object by the keys of src_collect_results. The name is tried as written first and
// without its architecture second, so a collection key that itself carries an architecture still
// matches. An entry that matches neither way is dropped with a warning, and of two entries that
// end up under one key the later replaces the earlier.
json::Value SoftwareCheck::_remove_arch_for_data_dict(const json::Value& data) const {
    if (data.is_null() || data.empty())
        return data;
    json::Value out = json::Value::object();
    for (auto it = data.begin(); it != data.end(); ++it) {
        std::string name = it.key();
        if (!src_collect_results.contains(name))
            name = _remove_arch_in_name(name);
        if (src_collect_results.contains(name))
            out[name] = it.value();
        else
            LOG().warning("can not find %s in collect results", it.key());
    }
    return out;
}

// The list counterpart of _remove_arch_for_data_dict. An item that is no string is looked up by
// its JSON text, and two items that resolve to the same key are both kept.
json::Value SoftwareCheck::_remove_arch_for_data_list(const json::Value& data) const {
    if (data.is_null() || data.empty())
        return data;
    json::Value out = json::Value::array();
    for (const json::Value& item : data) {
        const std::string written = item.is_string() ? item.get<std::string>() : item.dump();
        std::string name = written;
        if (!src_collect_results.contains(name))
            name = _remove_arch_in_name(name);
        if (src_collect_results.contains(name))
            out.push_back(name);
        else
            LOG().warning("can not find %s in collect results", written);
    }
    return out;
}

// src_post_delete_pkg is the one list among these members; the others are objects whose keys are
// converted while their values stay as they are. dest_extra_install_pkg names target packages and
// is left alone.
void SoftwareCheck::_convert_libsolv_check_result() {
    for (const char* name : {"src_pre_delete_pkg", "src_post_delete_pkg", "src_to_dest_pkg", "src_to_qzpkgs_pkg",
                             "dest_low_version_pkg"}) {
        const bool is_list = std::string_view(name) == "src_post_delete_pkg";
        const json::Value& value = verdict_member(libsolv_check_result, name, is_list ? empty_array() : empty_object());
        // The converted copy is complete before set() replaces the member that `value` may refer
        // to.
        libsolv_check_result.set(name, is_list ? _remove_arch_for_data_list(value) : _remove_arch_for_data_dict(value));
    }
}

// Reads ahead for the extra installs and both replacement maps, but collects only the extra
// installs here; records of the replacement targets wait in read_ahead for a later
// _collect_dest_package_info. It needs the converted verdict, since the low-version step compares
// its keys with keep_bundles and src_collect_results.
void SoftwareCheck::_process_libsolv_check_result() {
    // Every target file the verdict names, read side by side before it is taken in order.
    _take_early_read_ahead();
    std::vector<std::string> planned;
    for (const std::string& target :
         selection::texts_of(verdict_member(libsolv_check_result, "dest_extra_install_pkg", empty_array())))
        planned.push_back(add_rpm_after_package_name(target));
    for (const char* member : {"src_to_dest_pkg", "src_to_qzpkgs_pkg"}) {
        const json::Value& pairs = verdict_member(libsolv_check_result, member, empty_object());
        for (auto it = pairs.begin(); it != pairs.end(); ++it) {
            for (const std::string& target : selection::texts_of(it.value()))
                planned.push_back(add_rpm_after_package_name(target));
        }
    }
    // The early records were taken before this call, so files already in read_ahead are not read a
    // second time.
    _read_ahead_dest_package_info(planned);

    const json::Value& pre_delete = verdict_member(libsolv_check_result, "src_pre_delete_pkg", empty_object());
    for (auto it = pre_delete.begin(); it != pre_delete.end(); ++it) {
        const std::string key = it.key();
        // The vector keeps the order of first arrival, so duplicates are kept out by a search;
        // check_result gets its entry either way.
        if (std::find(libsolv_pre_delete_packages.begin(), libsolv_pre_delete_packages.end(), key) ==
            libsolv_pre_delete_packages.end())
            libsolv_pre_delete_packages.push_back(key);
        check_result.add_src_pre_delete_pkg(key);
        check_result.add_error_information({.src_pkg_name = key,
                                            .conflict_details = it.value(),
                                            .conflict_type = std::string(CheckResultData::REQUIRE_CONFLICT),
                                            .level = CheckResultData::MEDIUM});
    }
    for (const std::string& name :
         selection::texts_of(verdict_member(libsolv_check_result, "src_post_delete_pkg", empty_array())))
        src_residual_pkg.insert(name);
    for (const std::string& target :
         selection::texts_of(verdict_member(libsolv_check_result, "dest_extra_install_pkg", empty_array()))) {
        const std::string file = add_rpm_after_package_name(target);
        check_result.add_dest_extra_install_pkg(file);
        _collect_dest_package_info(file);
    }
    const json::Value& low = verdict_member(libsolv_check_result, "dest_low_version_pkg", empty_object());
    for (auto it = low.begin(); it != low.end(); ++it) {
        const std::string key = it.key();
        // Only kept bundles are reserved here; other entries pass without effect. A kept bundle's
        // files are added only when it has a collected record, yet its key is reserved regardless.
        if (std::find(keep_bundles.begin(), keep_bundles.end(), key) == keep_bundles.end())
            continue;
        if (const SoftwareCollectData* record = src_collect_results.find(key))
            files.add(record->get("files"));
        src_reserved_pkg.insert(key);
    }
}

// Returns the collection key and the target of the first dest_low_version_pkg entry whose recorded
// name is LIBSOLV, or two empty strings. A record without a name compares unequal and is passed
// over.
std::pair<std::string, std::string> SoftwareCheck::_find_low_version_libsolv() const {
    const json::Value& low = verdict_member(libsolv_check_result, "dest_low_version_pkg", empty_object());
    for (auto it = low.begin(); it != low.end(); ++it) {
        const SoftwareCollectData* record = src_collect_results.find(it.key());
        if (record == nullptr)
            continue;
        if (selection::pkg_info_text(*record, std::string(PKG_INFO_NAME.first)) == std::string(LIBSOLV))
            return {it.key(), it.value().is_string() ? it.value().get<std::string>() : text_form(it.value())};
    }
    return {"", ""};
}

// Acts only when _find_low_version_libsolv returned a full pair. It then marks the summary as
// failed and adds a HIGH error for each DNF source package with exactly one target whose name part
// differs from DNF.
void SoftwareCheck::_check_dnf_upgrade() {
    const auto [libsolv_key, libsolv_target] = _find_low_version_libsolv();
    if (libsolv_key.empty() || libsolv_target.empty())
        return;
    const json::Value& pairs = verdict_member(libsolv_check_result, "src_to_dest_pkg", empty_object());
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
        const SoftwareCollectData* record = src_collect_results.find(it.key());
        if (record == nullptr)
            continue;
        const json::Value& targets = it.value();
        if (selection::pkg_info_text(*record, std::string(PKG_INFO_NAME.first)) != std::string(DNF) ||
            !targets.is_array() || targets.size() != 1 || !targets[0].is_string())
            continue;
        const std::string element = targets[0].get<std::string>();
        std::vector<std::string> parts = text::split(element, "-");
        // Drops the last two dash-separated parts, version and release, to leave the name:
        // "a-b-1.0-2" splits into four parts, two remain, and they join to "a-b". With fewer than
        // two parts the name becomes empty, as the unsigned subtraction would otherwise wrap
        // around.
        parts.resize(parts.size() >= 2 ? parts.size() - 2 : 0);
        if (text::join("-", parts) == DNF)
            continue;
        check_result.summary().set_result(std::string(CheckResultData::FAILED));
        check_result.add_error_information(
            {.src_pkg_name = it.key(),
             .dest_pkg_name = element,
             .conflict_details = "low version libsolv: src " + libsolv_key + " target " + libsolv_target,
             .conflict_type = std::string(CheckResultData::REQUIRE_CONFLICT),
             .level = CheckResultData::HIGH});
    }
}

}  // namespace vx::probe::check
