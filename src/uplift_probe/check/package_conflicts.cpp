// File and provide clashes between source packages and planned target
// packages, recorded as error entries of the check result.

#include <map>
#include <string>
#include <vector>

#include "base/progress.hpp"
#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

// Each call goes through UPLIFT_PROBE_LOG() again, so this file holds no logger state of its own.
auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// Name and version of a provide: a text as collected, or a [name, version] pair.
std::pair<std::string, VersionMap> provide_of(const SoftwareCheck& check, const json::Value& entry,
                                              std::string& text_out) {
    // A collected text goes through _parse_require, whose symbol is dropped here: of "foo = 1.2"
    // the caller gets the name and the version, and the untouched text in text_out.
    if (entry.is_string()) {
        const ParsedRequire parsed = check._parse_require(entry.get<std::string>());
        text_out = entry.get<std::string>();
        return {parsed.name, parsed.version};
    }
    // A pair has no text of its own, so one is composed with "=", the relation a provide states.
    // Callers can then report both forms of entry alike.
    const std::string name = entry.at(0).get<std::string>();
    const VersionMap version = VersionMap::from_json(entry.at(1));
    text_out = SoftwareCheck::_merge_name_symbol_and_version(name, "=", version);
    return {name, version};
}

}  // namespace

// Holds each residual source package that has collected data against every planned target package.
// File paths are the only thing compared here; the provide checks below are separate methods
// working on one pair of records.
void SoftwareCheck::_check_conflict_pkg() {
    LOG().info("check package conflicts ...");
    // One trie per target package, built when first needed and reused for the later source
    // packages: 200 residual and 50 planned packages need 50 tries, not 10000. The tries live for
    // this call only and are not rebuilt, so dest_package_info must not change during the loop.
    std::map<std::string, Trie> tries;
    const long long total = static_cast<long long>(src_residual_pkg.size());
    long long done = 0;
    for (const std::string& name : src_residual_pkg) {
        // Counted before the record is looked up, so packages skipped for want of data still bring
        // the progress up to the total.
        base::progress::show(total, ++done);
        const SoftwareCollectData* record = src_collect_results.find(name);
        if (record == nullptr) {
            LOG().debug("no collected data for residual package %s", name);
            continue;
        }
        for (const auto& [dest_name, dest_record] : dest_package_info) {
            auto it = tries.find(dest_name);
            if (it == tries.end())
                it = tries.emplace(dest_name, _make_file_trie(dest_record)).first;
            _check_files_conflict(*record, it->second, dest_name);
        }
    }
}

// Looks up each of the source package's files in the target's trie and records at most one entry
// for the pair of packages, with all shared paths joined by commas. Without a shared path nothing
// is recorded.
void SoftwareCheck::_check_files_conflict(const SoftwareCollectData& src_pkg_data, const Trie& trie,
                                          const std::string& dest_pkg_name) {
    std::vector<std::string> shared;
    for (const std::string& path : selection::texts_of(src_pkg_data.get("files"))) {
        if (trie.search(path))
            shared.push_back(path);
    }
    if (!shared.empty())
        check_result.add_file_conflict(src_pkg_data.src_pkg_name(), dest_pkg_name, base::text::join(",", shared));
}

// Two provides clash by name alone: foo 1 against foo 2 is a pair just as foo 1 against foo 1 is.
// The versions serve only the reported texts. Every source provide is held against every target
// provide, and the pairs go into a single entry.
void SoftwareCheck::_check_provide_provide_conflict(const SoftwareCollectData& src_pkg_data,
                                                    const SoftwareCollectData& dest_pkg_data) {
    json::Value pairs = json::Value::array();
    for (const json::Value& src_entry : src_pkg_data.get("pkgfile_offers")) {
        std::string ignored;
        const auto [name, version] = provide_of(*this, src_entry, ignored);
        // The text is rebuilt rather than taken from provide_of, so both halves of a pair have the
        // same "name = version" form whichever way the provide was collected.
        const std::string src_text = _merge_name_symbol_and_version(name, "=", version);
        for (const json::Value& dest_entry : dest_pkg_data.get("pkgfile_offers")) {
            const auto [dest_name, dest_version] = provide_of(*this, dest_entry, ignored);
            if (name == dest_name)
                pairs.push_back(
                    json::Value::array({src_text, _merge_name_symbol_and_version(dest_name, "=", dest_version)}));
        }
    }
    if (!pairs.empty())
        check_result.add_provide_provide_conflict(src_pkg_data.src_pkg_name(), dest_pkg_data.src_pkg_name(), pairs);
}

// Holds the provides of the first record against the conflicts of the second. The exchange flag
// plays no part in the matching; it is handed on to the check result with the pairs.
void SoftwareCheck::_check_provide_conflict_conflict(const SoftwareCollectData& src_pkg_data,
                                                     const SoftwareCollectData& dest_pkg_data, bool exchange) {
    json::Value pairs = json::Value::array();
    for (const json::Value& provide : src_pkg_data.get("pkgfile_offers")) {
        std::string provide_text;
        const auto [name, version] = provide_of(*this, provide, provide_text);
        for (const json::Value& conflict : dest_pkg_data.get("rpm_conflicts")) {
            ParsedRequire parsed;
            std::string conflict_text;
            if (conflict.is_string()) {
                parsed = _parse_require(conflict.get<std::string>());
                conflict_text = conflict.get<std::string>();
            } else {
                // A conflict not kept as text is a [name, symbol, version] triple, one element
                // longer than a provide's pair, because a conflict can carry a relation other than
                // "=".
                parsed = {conflict.at(0).get<std::string>(), conflict.at(1).get<std::string>(),
                          VersionMap::from_json(conflict.at(2))};
                conflict_text = _merge_name_symbol_and_version(parsed.name, parsed.symbol, parsed.version);
            }
            // The provide fills the require side of this call and the conflict fills the provide
            // side, joined by the conflict's symbol. The two versions must not be swapped: with
            // "<" or ">" that would turn the test round.
            if (_compare_name_and_version({.require_name = name,
                                           .provide_name = parsed.name,
                                           .require_symbol = parsed.symbol,
                                           .require_version = version,
                                           .provide_version = parsed.version}))
                pairs.push_back(json::Value::array({provide_text, conflict_text}));
        }
    }
    if (!pairs.empty())
        check_result.add_provide_conflict_conflict(src_pkg_data.src_pkg_name(), dest_pkg_data.src_pkg_name(), pairs,
                                                   exchange);
}

}  // namespace vx::probe::check
