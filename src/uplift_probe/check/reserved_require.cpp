// The requires of reserved source packages and the configured requires of the
// target system.

#include "base/progress.hpp"
#include "common/constants/configs.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/datastruct/field_record.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

}  // namespace

// Takes the requires of each reserved package in turn. One that the reserved packages, `files` and
// `provides` leave unmet is searched in the target repository, and a provider found there is
// planned as an extra install. What the search could not meet then decides the package's own fate
// in _check_reserved_summary.
void SoftwareCheck::_check_reserved_require() {
    LOG().info("check reserved package requires ...");
    if (src_reserved_pkg.empty())
        return;
    // Both objects have to stay named locals: they last until the function returns and so span the
    // whole loop, while an unnamed temporary would end with its own statement.
    const SqliteDatabaseOp::ReadCache read_cache;
    const PlannedNamesScope planned_names(*this);
    json::Value names = json::Value::array();
    for (const std::string& name : src_reserved_pkg)
        names.push_back(name);
    // The provides of all reserved packages must be in place before the first require is checked,
    // because a package early in the set may need what a later one offers.
    _collect_package_provides(names, provides);

    const auto total = static_cast<long long>(src_reserved_pkg.size());
    long long done = 0;
    for (const std::string& reserved : src_reserved_pkg) {
        base::progress::show(total, ++done);
        const SoftwareCollectData* found = src_collect_results.find(reserved);
        if (found == nullptr)
            continue;
        // A copy, because `requires_map` and its iterator point into the record during the whole
        // loop, while the calls below are free to change members of this object.
        const SoftwareCollectData record = *found;
        const json::Value& requires_map = record.get("rpm_requires");
        if (requires_map.is_object()) {
            for (auto it = requires_map.begin(); it != requires_map.end(); ++it) {
                const std::string& require = it.key();
                // A null provider becomes nullopt, not an empty text. The search below gets "" for
                // it, but the recorded reason keeps it as null.
                const std::optional<std::string> provider =
                    it->is_null() ? std::nullopt : std::optional<std::string>(text_form(*it));
                if (_check_reserve_filelist_and_provide_require(require, provider))
                    continue;
                const ExtraInstall dest =
                    _search_require_in_dest_database_provide(require, reserved, provider.value_or(""));
                // The search recorded neither a missing require nor a conflict in this case, and
                // no reason is added for it either.
                if (dest.condition_unmet)
                    continue;
                // The reason is stored before the test for an empty name, so a failed search
                // leaves one too, with "" as package name and as key.
                _add_extract_install_package_reason(
                    reserved, json::Value::array(
                                  {dest.pkg_name, require, provider ? json::Value(*provider) : json::Value(),
                                   dest.pkg_key ? json::Value(*dest.pkg_key) : json::Value(""), dest.primary_db_path}));
                if (dest.pkg_name.empty())
                    continue;
                // A target package that is already planned is not added again as an extra install,
                // but its data is still collected for this require.
                if (!dest_package_info.contains(dest.pkg_name))
                    _add_dest_extra_install_pkg(dest.pkg_name);
                _collect_dest_package_info(dest.pkg_name, dest.pkg_key, dest.primary_db_path);
            }
        }
        // Has to follow the loop over the requires: it reads the lists of missing and conflicting
        // packages that the searches fill.
        _check_reserved_summary(reserved, record);
    }
}

// Returns the provider on a match and passes an unmet condition on without recording it. Otherwise
// the failure is recorded under `src_pkg_name` and the result is empty, which the caller
// recognises by the empty package name.
SoftwareCheck::ExtraInstall SoftwareCheck::_search_require_in_dest_database_provide(
    const std::string& require, const std::string& src_pkg_name, const std::string& require_provide_pkg) {
    const ParsedRequire parsed = _parse_require(require);
    const ProviderMatch match =
        _search_and_compare_require_version(parsed.name, parsed.symbol, parsed.version, src_pkg_name);
    if (match.found() || match.condition_unmet)
        return {match.pkg_name, match.pkg_key, match.primary_db_path, match.condition_unmet};
    const std::string dest_detail =
        _merge_name_symbol_and_version(parsed.name, "=", match.provide_version.value_or(VersionMap{}));
    // The search tells the two failures apart. If nothing was found for the name, the require is
    // missing. If something was found but did not fit, it is a conflict: for "foo >= 2.0" with 1.5
    // in `provide_version`, the detail is built from foo, "=" and 1.5.
    if (!match.find_require) {
        // The name is added once per failed require, so it can occur several times;
        // _check_reserved_summary asks only whether it is there.
        require_missing.push_back(src_pkg_name);
        check_result.add_require_missing(require, src_pkg_name, require_provide_pkg);
    } else {
        require_conflict.push_back(src_pkg_name);
        check_result.add_require_conflict(require, dest_detail, src_pkg_name, match.primary_db_path);
    }
    return {};
}

// Does nothing for a package without a recorded failure. A failed one is marked for removal unless
// it is an application package or its "provide_pkg" holds something; in those two cases it stays
// and the conflict check runs instead.
void SoftwareCheck::_check_reserved_summary(const std::string& pkg_name, const SoftwareCollectData& pkg_data) {
    const auto listed = [&pkg_name](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), pkg_name) != names.end();
    };
    if (!listed(require_conflict) && !listed(require_missing))
        return;
    const json::Value& provide_pkg = pkg_data.get("provide_pkg");
    if (!listed(application_packages) && !truthy(provide_pkg)) {
        src_delete_pkg.insert(pkg_name);
        return;
    }
    _check_conflict_database();
}

void SoftwareCheck::_check_config_require() {
    LOG().info("check config requires ...");
    for (const std::string_view configured : common::PACKAGE_REQUIRE) {
        const std::string config_text(configured);
        const ParsedRequire required = _parse_require(config_text);
        // Tells whether a package of the required name was seen at all, whatever its version.
        bool planned = false;
        for (const auto& [key, record] : dest_package_info) {
            const json::Value& info = record.get("pkg_info");
            if (!info.is_object())
                continue;
            const auto name_it = info.find("name");
            if (name_it == info.end() || !truthy(*name_it) || text_form(*name_it) != required.name)
                continue;
            const auto field = [&info](const char* field_name) -> std::optional<std::string> {
                const auto it = info.find(field_name);
                if (it == info.end() || it->is_null())
                    return std::nullopt;
                return text_form(*it);
            };
            const VersionMap pkg_version{_split_epoch(field("epoch")), _split_version(field("version")),
                                         _split_version(field("release"))};
            // Set before the comparison, so that a version that does not fit is reported as a
            // conflict and not as missing as well.
            planned = true;
            // The first record with the required name decides: both outcomes leave the loop, and a
            // later record of the same name is not looked at.
            if (_compare_version(pkg_version, required.symbol, required.version))
                break;
            // Both texts show the versions as the comparison saw them.
            VersionMap provided = pkg_version;
            VersionMap required_version = required.version;
            // _compare_version normalises copies of its own, so the step is repeated here for the
            // texts. With a required 2.0-3 and a provided 0:1.8 without a release, they show 2.0
            // and 1.8.
            _normalise_compared(provided, required.symbol, required_version);
            const std::string provide_str = _merge_name_symbol_and_version(required.name, "=", provided);
            const std::string details =
                "require: " + _merge_name_symbol_and_version(required.name, required.symbol, required_version) +
                ", provide: " + provide_str;
            check_result.add_error_information({"config_require", record.src_pkg_name(), details,
                                                std::string(CheckResultData::REQUIRE_CONFLICT), CheckResultData::HIGH});
            check_result.summary().set_result(std::string(CheckResultData::FAILED));
            break;
        }
        if (!planned) {
            check_result.add_error_information({"config_require", "", required.name + ": " + config_text,
                                                std::string(CheckResultData::REQUIRE_MISSING), CheckResultData::HIGH});
            check_result.summary().set_result(std::string(CheckResultData::FAILED));
        }
    }
}

}  // namespace vx::probe::check
