// Provides and files of reserved packages, and whether a requirement of a
// reserved package stays met.

#include "common/logger_generator.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/datastruct/field_record.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

// One name (a text) or a list of names.
std::vector<std::string> package_names(const json::Value& packages) {
    if (packages.is_string())
        return {packages.get<std::string>()};
    if (!packages.is_array())
        throw RecordShapeError("packages must be a name or a list of names");
    std::vector<std::string> names;
    for (const auto& name : packages) {
        // One element that is no text rejects the whole list. The callers take the finished list
        // before their first lookup, so nothing has been collected yet when this throws.
        if (!name.is_string())
            throw RecordShapeError("a package name must be a text, not " + name.dump());
        names.push_back(name.get<std::string>());
    }
    return names;
}

}  // namespace

// Appends to `result` without clearing it or looking for duplicates: collecting a package twice
// leaves its provides there twice. A provide that is no text throws midway, and what was added
// before it stays.
ProvidesMap& SoftwareCheck::_collect_package_provides(const json::Value& packages, ProvidesMap& result) const {
    for (const std::string& name : package_names(packages)) {
        const SoftwareCollectData* record = src_collect_results.find(name);
        if (record == nullptr) {
            common::UPLIFT_PROBE_LOG().warning("collect provides error in source for " + name);
            continue;
        }
        const std::string pkg_name = record->src_pkg_name();
        for (const auto& provide : record->get("pkgfile_offers")) {
            if (!provide.is_string())
                throw RecordShapeError("a provide of " + name + " is no text: " + provide.dump());
            ParsedRequire parsed = _parse_require(provide.get<std::string>());
            // Several packages may offer one name, so the base name leads to a list, and each
            // entry keeps its own version and package.
            result[version::base_name(parsed.name)].push_back({std::move(parsed.version), pkg_name});
        }
    }
    return result;
}

ProvidesMap SoftwareCheck::_collect_package_provides(const json::Value& packages) const {
    ProvidesMap result;
    _collect_package_provides(packages, result);
    return result;
}

// Looks in the source records first and in the target records for a name missing there; a name in
// neither is passed over without a log line.
Trie SoftwareCheck::_collect_files(const json::Value& packages) const {
    Trie trie;
    for (const std::string& name : package_names(packages)) {
        const SoftwareCollectData* record = src_collect_results.find(name);
        if (record == nullptr)
            record = dest_package_info.find(name);
        if (record != nullptr)
            trie.add(record->get("files"));
    }
    return trie;
}

// Tries the known provider, then the files, then the provides, and stops at the first success.
// `files` and `provides` must be filled beforehand, or a require that is met counts as unmet.
bool SoftwareCheck::_check_reserve_filelist_and_provide_require(
    const std::string& require, const std::optional<std::string>& require_pkg_name) const {
    if (require_pkg_name && !require_pkg_name->empty() && src_reserved_pkg.count(*require_pkg_name) != 0)
        return true;
    if (require.starts_with('/') && files.search(require))
        return true;
    // A path that `files` lacks still gets here, since a provide may itself be a path.
    const ParsedRequire parsed = _parse_require(require);
    const auto entries = provides.find(version::base_name(parsed.name));
    if (entries == provides.end())
        return false;
    for (const ProvideEntry& entry : entries->second) {
        if (_compare_version(entry.version, parsed.symbol, parsed.version))
            return true;
    }
    return false;
}

}  // namespace vx::probe::check
