// Adding a target package together with every package that its requires need:
// the whole closure is committed to the plan, or nothing.

#include <algorithm>

#include "common/logger_generator.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

// Adds target packages to the plan as complete dependency closures.
// _check_requires_and_add_packages starts a private map from one package,
// _check_and_resolve_package_require extends it in passes through _check_package_requires, and
// only full success copies it into dest_package_info, provides and files. _check_recommends takes
// the same path for optional dependencies, where a failure is recorded or logged and the remaining
// ones are still tried. Install reasons are written along the way, before the outcome of a closure
// is known.
auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// An empty string stands for no key, so a provider's reason entry keeps its four places even when
// none was found.
json::Value key_json(const std::optional<std::int64_t>& key) {
    return key ? json::Value(*key) : json::Value("");
}

}  // namespace

void SoftwareCheck::_check_requires_and_add_packages(std::int64_t pkg_key, const std::string& db_path,
                                                     const std::string& src_pkg_name,
                                                     const std::vector<json::Value>& args) {
    // These two objects act through their lifetime alone and must stay named locals: as unnamed
    // temporaries they would be destroyed before the work below.
    const SqliteDatabaseOp::ReadCache read_cache;
    const PlannedNamesScope planned_names(*this);
    const std::string name = SqliteDatabaseOp::search_software_name_by_pkg_key(pkg_key, db_path);
    PackageDataMap pkg_info;
    // This reference into pkg_info is used only until the resolver starts adding packages to that
    // map.
    const SoftwareCollectData& record =
        pkg_info.insert_or_assign(name, _collect_package_data_from_database(name, pkg_key, db_path));
    // The closure's own provides; it looks requires up in the plan's and these.
    ProvidesMap working;
    _update_provides(working, record);

    // The layout is name, args, key, database path. A call from _check_recommends gives name,
    // recommend, RECOMMENDS, key, path.
    json::Value reason = json::Value::array({name});
    for (const json::Value& arg : args)
        reason.push_back(arg);
    reason.push_back(pkg_key);
    reason.push_back(db_path);
    _add_extract_install_package_reason(src_pkg_name, std::move(reason));

    UnmetRequire unmet;
    if (!_check_and_resolve_package_require(pkg_info, provides, working, &unmet)) {
        LOG().warning("can not add " + name + " for " + src_pkg_name + ": " + unmet.pkg_name + " requires " +
                      unmet.require + ", which no target package provides");
        return;
    }
    for (const auto& [added, added_record] : pkg_info) {
        // A package already in dest_package_info is still entered as an extra install, but its
        // provides and files are not added a second time.
        _add_dest_extra_install_pkg(added);
        if (dest_package_info.contains(added))
            continue;
        const SoftwareCollectData& stored = dest_package_info.insert_or_assign(added, added_record);
        _update_provides(provides, stored);
        files.add(stored.get("files"));
        files.add(stored.get("main_docs"));
    }
}

// Works breadth first; all_provides must already hold the provides of the starting packages. A
// name is queued only when it first enters pkg_info, so circular requires end: if a needs b and b
// needs a, pass one takes a and adds b, and pass two takes b and finds a's provides. On false both
// maps may be partly extended, so the caller must not commit them.
bool SoftwareCheck::_check_and_resolve_package_require(PackageDataMap& pkg_info, const ProvidesMap& under,
                                                       ProvidesMap& all_provides, UnmetRequire* unmet) {
    std::vector<std::string> waiting;
    for (const auto& [name, record] : pkg_info)
        waiting.push_back(name);
    while (!waiting.empty()) {
        // Sorting makes the result independent of the order in which names were queued; the swap
        // leaves waiting empty to collect the next pass.
        std::sort(waiting.begin(), waiting.end());
        std::vector<std::string> pass;
        pass.swap(waiting);
        for (const std::string& name : pass) {
            // A copy: the map grows while the record is looked at.
            const SoftwareCollectData record = pkg_info.at(name);
            if (!_check_package_requires(record, waiting, under, all_provides, pkg_info, unmet))
                return false;
        }
    }
    return true;
}

bool SoftwareCheck::_check_package_requires(const SoftwareCollectData& pkg_data,
                                            std::vector<std::string>& waiting_analyse_recommends,
                                            const ProvidesMap& under, ProvidesMap& recommend_all_provides,
                                            PackageDataMap& recommends_pkg_info, UnmetRequire* unmet) {
    const std::string src_pkg_name = pkg_data.src_pkg_name();
    for (const json::Value& entry : pkg_data.get("rpm_requires")) {
        const ParsedRequire require = require_from_json(entry);
        if (_check_requires_in_provides(require, ProvidesLookup(under, recommend_all_provides), src_pkg_name))
            continue;
        const ExtraInstall provider = _search_extra_install_pkg_for_require(require, src_pkg_name);
        // A require whose condition does not hold needs no package, so it is neither given a
        // reason nor counted as a failure.
        if (provider.condition_unmet)
            continue;
        _add_extract_install_package_reason(
            src_pkg_name, json::Value::array({provider.pkg_name, require_to_json(require), key_json(provider.pkg_key),
                                              provider.primary_db_path}));
        if (provider.pkg_name.empty()) {
            if (unmet != nullptr)
                *unmet = {src_pkg_name, _merge_name_symbol_and_version(require.name, require.symbol, require.version)};
            return false;
        }
        // The provider may already be in the closure although the lookup did not accept the
        // require; it is then not read or queued again.
        if (recommends_pkg_info.contains(provider.pkg_name))
            continue;
        const SoftwareCollectData& added = recommends_pkg_info.insert_or_assign(
            provider.pkg_name,
            _collect_package_data_from_database(provider.pkg_name, *provider.pkg_key, provider.primary_db_path));
        waiting_analyse_recommends.push_back(provider.pkg_name);
        _update_provides(recommend_all_provides, added);
    }
    return true;
}

void SoftwareCheck::_check_recommends(const SoftwareCollectData& pkg_data,
                                      std::vector<std::pair<std::string, std::string>>& recommend_error) {
    const SqliteDatabaseOp::ReadCache read_cache;
    const std::string src_pkg_name = pkg_data.src_pkg_name();
    // A copy, because committing a closure changes dest_package_info, to which pkg_data may
    // belong.
    const json::Value recommends = pkg_data.get("rpm_recommends");
    for (const json::Value& entry : recommends) {
        const ParsedRequire recommend = require_from_json(entry);
        // The plan's provides grow with each committed closure, so a package added for one
        // recommend can satisfy a later one.
        if (_check_requires_in_provides(recommend, provides, src_pkg_name))
            continue;
        const ExtraInstall provider = _search_extra_install_pkg_for_require(recommend, src_pkg_name);
        if (provider.condition_unmet)
            continue;
        if (provider.pkg_name.empty()) {
            std::pair<std::string, std::string> error{
                src_pkg_name, _merge_name_symbol_and_version(recommend.name, recommend.symbol, recommend.version)};
            // The list belongs to the caller and may hold earlier entries, so a repeated pair is
            // not added again.
            if (std::find(recommend_error.begin(), recommend_error.end(), error) == recommend_error.end())
                recommend_error.push_back(std::move(error));
            LOG().debug("can not find recommend for " + src_pkg_name);
            continue;
        }
        _check_requires_and_add_packages(*provider.pkg_key, provider.primary_db_path, src_pkg_name,
                                         {require_to_json(recommend), std::string(RECOMMENDS)});
    }
}

}  // namespace vx::probe::check
