// The requires of the planned target packages, resolved in passes until the
// work list is empty or stops changing.

#include <algorithm>
#include <map>
#include <set>

#include "base/progress.hpp"
#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

// Completes the plan by resolving the requires of target packages until they are met or no pass
// makes progress. _check_upgrade_require drives the passes, and _check_dest_requires handles one
// package, adding providers to the plan and to the next pass. When a pass leaves the work list
// unchanged, _drop_unresolvable_extra_installs takes out extra installs with unmet requires and
// names the packages to look at again; if there are none, _check_require_error reports the rest.
// The plan lives in dest_package_info and check_result, and extract_package_info remembers who
// asked for what.
auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Erases at most one entry and leaves the order of the others alone; a missing name changes
// nothing.
void remove_first(std::vector<std::string>& names, const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end())
        names.erase(it);
}

}  // namespace

void SoftwareCheck::_check_upgrade_require() {
    LOG().info("check upgrade package requires ...");
    // The repository databases are only read while the requires are resolved.
    const SqliteDatabaseOp::ReadCache read_cache;
    // This scope and the read cache last until the function returns, so they cover
    // _check_supplements as well.
    const PlannedNamesScope planned_names(*this);
    std::vector<std::string> waiting_analyse_required;
    for (const std::string& name : _collect_upgrade_package_names(false))
        waiting_analyse_required.push_back(name);
    std::vector<std::string> analyse_require;
    std::vector<std::pair<std::string, std::string>> require_error;
    // The unmet requires of the extra installs taken out of the plan, reported with the last pass's.
    std::vector<std::pair<std::string, std::string>> dropped_errors;
    // The set belongs to one run; a name left from an earlier run would be refused as a provider
    // without being tried.
    unresolvable_extra_.clear();
    while (!waiting_analyse_required.empty()) {
        // Equal lists mean that the last pass achieved nothing. Example: a needs b, which is
        // found, and then x, which is not. Pass one turns [a] into [b, a], pass two leaves [a],
        // and pass three leaves [a] again, which ends up here.
        if (analyse_require == waiting_analyse_required) {
            std::vector<std::string> again = _drop_unresolvable_extra_installs(require_error, dropped_errors);
            if (!again.empty()) {
                // Without this, a new list equal to the old one would count as a stall before its
                // packages were looked at again.
                analyse_require.clear();
                waiting_analyse_required = std::move(again);
                require_error.clear();
                continue;
            }
            require_error.insert(require_error.begin(), dropped_errors.begin(), dropped_errors.end());
            const std::string summary = _check_require_error(require_error);
            // The summary ends in a comma, which substr cuts off. It cannot be empty here, so
            // size() - 1 does not wrap around.
            if (!summary.empty())
                LOG().warning("resolve requires error:" + summary.substr(0, summary.size() - 1));
            break;
        }
        analyse_require = std::move(waiting_analyse_required);
        // A moved-from vector has no guaranteed content, so the list for the next pass is
        // explicitly emptied.
        waiting_analyse_required = {};
        // Errors count only for the latest pass, because a require that was unmet earlier may have
        // been met since.
        require_error.clear();
        const auto total = static_cast<long long>(analyse_require.size());
        long long done = 0;
        for (const std::string& name : analyse_require) {
            base::progress::show(total, ++done);
            const SoftwareCollectData* record = dest_package_info.find(name);
            // A package can leave the plan after it was queued, for example when a later choice
            // replaces it within the same pass. It is not queued again.
            if (record == nullptr) {
                LOG().debug("can not find pkg data for " + name + " in dest package info");
                continue;
            }
            // Copies of what is looked at: the plan grows (and records leave it) meanwhile.
            const std::string src_pkg_name = record->src_pkg_name();
            const json::Value rpm_requires = record->get("rpm_requires");
            for (auto& pair : _check_dest_requires(src_pkg_name, rpm_requires, waiting_analyse_required))
                require_error.push_back(std::move(pair));
        }
    }
    _check_supplements();
}

// Returns one pair of package and require text for each unmet require. Providers that are found go
// into the plan at once, so the requires after them, and the packages after this one, already see
// them.
std::vector<std::pair<std::string, std::string>> SoftwareCheck::_check_dest_requires(
    const std::string& src_pkg_name, const json::Value& rpm_requires,
    std::vector<std::string>& waiting_analyse_required) {
    std::vector<std::pair<std::string, std::string>> errors;
    // Maps a short name to the package file chosen for it, for this one requiring package only.
    std::map<std::string, std::string> short_names;
    // Packages this call planned; only those may be taken out again.
    std::vector<std::string> added_here;
    for (const json::Value& entry : rpm_requires) {
        const ParsedRequire require = require_from_json(entry);
        if (_check_requires_in_provides(require, provides, src_pkg_name))
            continue;
        ExtraInstall found = _search_extra_install_pkg_for_require(require, src_pkg_name);
        // Such a require is neither planned nor reported as an error.
        if (found.condition_unmet)
            continue;
        // A package taken out of the plan for its own unmet requires provides nothing.
        if (unresolvable_extra_.contains(found.pkg_name))
            found = {};
        const std::string& extra_install_pkg = found.pkg_name;
        // Recorded before the test for an empty name, so unmet requires leave an entry too. The
        // package name must stay the first element: _drop_unresolvable_extra_installs and
        // _sources_leading_to compare it.
        _add_extract_install_package_reason(
            src_pkg_name,
            json::Value::array({extra_install_pkg, require_to_json(require),
                                found.pkg_key ? json::Value(*found.pkg_key) : json::Value(""), found.primary_db_path}));

        if (extra_install_pkg.empty()) {
            // Every unmet require is reported, not only the first of the package.
            errors.emplace_back(src_pkg_name,
                                _merge_name_symbol_and_version(require.name, require.symbol, require.version));
            // Queueing the package again keeps the work list from running empty, so an unmet
            // require leads to the stall handling and is not lost.
            if (!listed(waiting_analyse_required, src_pkg_name))
                waiting_analyse_required.push_back(src_pkg_name);
            continue;
        }

        const std::string short_name = _get_package_short_name(extra_install_pkg);
        const auto chosen = short_names.find(short_name);
        if (chosen != short_names.end()) {
            if (chosen->second == extra_install_pkg)
                continue;
            // A copy is needed, as the next line overwrites the string in the map.
            const std::string earlier = chosen->second;
            chosen->second = extra_install_pkg;
            // Example: one require picks libfoo-1 and a later one libfoo-2. If this call planned
            // libfoo-1, it is withdrawn; if it was in the plan before, other packages may count on
            // it and it stays.
            if (listed(added_here, earlier)) {
                // The earlier choice leaves the plan whole: no require may be met by
                // a package that is not installed. This package's requires are
                // looked at again in the next pass.
                remove_first(waiting_analyse_required, earlier);
                remove_first(added_here, earlier);
                _remove_dest_extra_install_pkg(earlier);
                _remove_dest_package_info(earlier);
                if (!listed(waiting_analyse_required, src_pkg_name))
                    waiting_analyse_required.push_back(src_pkg_name);
            }
        } else {
            short_names.emplace(short_name, extra_install_pkg);
        }

        // A package already planned is not queued a second time, so two packages that require each
        // other do not feed the work list forever.
        if (dest_package_info.contains(extra_install_pkg))
            continue;
        waiting_analyse_required.push_back(extra_install_pkg);
        _add_dest_extra_install_pkg(extra_install_pkg);
        _collect_dest_package_info(extra_install_pkg, found.pkg_key, found.primary_db_path);
        added_here.push_back(extra_install_pkg);
    }
    return errors;
}

std::vector<std::string> SoftwareCheck::_drop_unresolvable_extra_installs(
    const std::vector<std::pair<std::string, std::string>>& require_error,
    std::vector<std::pair<std::string, std::string>>& dropped_errors) {
    std::vector<std::string> dropped;
    for (const auto& [name, require_text] : require_error) {
        // Targets of a source package are never dropped here, only pure extra installs. The test
        // against unresolvable_extra_ lets a name be dropped once per run, which bounds the number
        // of restarts.
        if (unresolvable_extra_.contains(name) || !_search_src_pkg_name_by_dest_package_name(name).empty())
            continue;
        const json::Value& extra = check_result.dest_extra_install_pkg();
        if (std::find(extra.begin(), extra.end(), json::Value(name)) == extra.end())
            continue;
        // Every unmet require of a package is kept, while dropped lists its name once. That works
        // because unresolvable_extra_ is filled only after this loop.
        dropped_errors.emplace_back(name, require_text);
        if (!listed(dropped, name))
            dropped.push_back(name);
    }
    if (dropped.empty())
        return {};

    // The paths of the dropped packages, for the file requires they met.
    std::set<std::string> dropped_paths;
    for (const std::string& name : dropped) {
        LOG().warning("extra install " + name + " is not installed: its requires cannot be met");
        unresolvable_extra_.insert(name);
        // The paths have to be read before _remove_dest_package_info takes the record away.
        if (const SoftwareCollectData* record = dest_package_info.find(name)) {
            for (const char* field : {"files", "main_docs"}) {
                for (const json::Value& path : record->get(field)) {
                    if (path.is_string())
                        dropped_paths.insert(path.get<std::string>());
                }
            }
        }
        _remove_dest_extra_install_pkg(name);
        _remove_dest_package_info(name);
    }

    // Looked at again: the packages still short of a require, and every planned package
    // that a dropped package met a require of, through its provides or its files.
    std::vector<std::string> again;
    const auto queue = [&](const std::string& name) {
        // The packages just dropped have no record any more, so this test also keeps them out of
        // the new list.
        if (dest_package_info.contains(name) && !listed(again, name))
            again.push_back(name);
    };
    for (const auto& [name, require_text] : require_error)
        queue(name);
    for (const auto& [requirer, reasons] : extract_package_info.items()) {
        for (const json::Value& reason : reasons) {
            if (reason.is_array() && !reason.empty() && reason[0].is_string() &&
                unresolvable_extra_.contains(reason[0].get<std::string>())) {
                queue(requirer);
                break;
            }
        }
    }
    if (!dropped_paths.empty()) {
        for (const auto& [name, record] : dest_package_info) {
            for (const json::Value& entry : record.get("rpm_requires")) {
                // The first element of a require entry is its name, and for a file require that
                // name is the path itself.
                if (entry.is_array() && !entry.empty() && entry[0].is_string() &&
                    dropped_paths.contains(entry[0].get<std::string>())) {
                    queue(name);
                    break;
                }
            }
        }
    }
    return again;
}

// Finds the source packages to blame for an unmet require. Example: target t of source s asked for
// x, and x asked for y, which was dropped. The walk goes from y to x, which has no source, then to
// t, and returns s.
std::vector<std::string> SoftwareCheck::_sources_leading_to(const std::string& pkg_name) const {
    std::vector<std::string> sources = _search_src_pkg_name_by_dest_package_name(pkg_name);
    if (!sources.empty() || !unresolvable_extra_.contains(pkg_name))
        return sources;
    // An extra install came in for the requires of other packages: the sources of the
    // planned packages that asked for it, at any depth.
    std::vector<std::string> pending{pkg_name};
    std::set<std::string> seen{pkg_name};
    while (!pending.empty()) {
        const std::string provider = pending.back();
        pending.pop_back();
        for (const auto& [requirer, reasons] : extract_package_info.items()) {
            // Each requirer is followed once, so packages that asked for each other cannot keep
            // the walk going.
            if (seen.contains(requirer))
                continue;
            const bool asked = std::any_of(reasons.begin(), reasons.end(), [&](const json::Value& reason) {
                return reason.is_array() && !reason.empty() && reason[0] == provider;
            });
            if (!asked)
                continue;
            seen.insert(requirer);
            const std::vector<std::string> direct = _search_src_pkg_name_by_dest_package_name(requirer);
            if (direct.empty()) {
                // A requirer without a source is an extra install in its turn, so the search goes
                // on to those who asked for it.
                pending.push_back(requirer);
                continue;
            }
            for (const std::string& source : direct) {
                if (!listed(sources, source))
                    sources.push_back(source);
            }
        }
    }
    return sources;
}

// Builds text such as " a: x >= 1, b: y," and, if add_error_info is set, files an error for each
// source behind a package. A package without any source appears in the summary alone.
std::string SoftwareCheck::_check_require_error(const std::vector<std::pair<std::string, std::string>>& require_error,
                                                bool add_error_info) {
    std::string summary;
    for (const auto& [name, require_text] : require_error) {
        const std::string require = base::text::strip(require_text);
        summary += " " + name + ": " + require + ",";
        if (!add_error_info)
            continue;
        const std::string details = name + " require: " + require;
        for (const std::string& src_pkg : _sources_leading_to(name)) {
            check_result.add_error_information(
                {src_pkg, name, details, std::string(CheckResultData::REQUIRE_MISSING), CheckResultData::MEDIUM});
            // The source package is also marked for removal before the upgrade, since its target
            // lacks a require.
            src_pre_delete_pkg.insert(src_pkg);
        }
    }
    return summary;
}

}  // namespace vx::probe::check
