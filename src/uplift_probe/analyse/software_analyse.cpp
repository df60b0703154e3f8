/*
 * Turns the dependency records of one software into its report entry and builds the set of
 * analysers that the compatibility check works with. Records are first gathered into groups in one
 * pass, and the rebuild, use-target and missing suggestions are then derived from the finished
 * groups, so grouping has to come first. The two steps are static and keep no state between calls;
 * what they share is the report object passed from one to the other. The factory functions at the
 * end hand this builder, the requirement analyser and the Python standard-library list to the
 * caller in one struct.
 */
#include "uplift_probe/analyse/software_analyse.hpp"

#include <map>
#include <optional>

#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "common/rpm_query.hpp"
#include "uplift_probe/analyse/python_import_analyser.hpp"
#include "uplift_probe/analyse/rpm_require_analyser.hpp"
#include "uplift_probe/component/common_attribute.hpp"
#include "uplift_probe/database/knowledge/db_handler_proxy.hpp"

namespace vx::probe::analyse {

using base::json::Value;

// Groups appear in the order in which their first record occurs in `result`. With several "jar"
// records the last one supplies the Java data, since each overwrites the one before.
SoftwareReportData SoftwareAnalyse::gen_package_data_of(std::vector<SubDependentData>& result,
                                                        const std::string& software_name) {
    SoftwareReportData package;
    package.set_src_pkg(software_name);
    auto& handler = knowledge::store_sink_relay().get_db_handler_obj(knowledge::DbHandlerProxy::local_db);
    // A label from which no name can be taken leaves the target package unset; the rest of the
    // report is still built.
    if (const std::optional<std::string> name = common::rpm::name_of_label(software_name))
        package.set_target_pkg(handler.search_software_by_shortname(*name, shared_trait().target_os_name).second);

    SoftwareAnalyseResult unrecognized_result;
    unrecognized_result.set_conclusion("check needed");
    unrecognized_result.set_package_name("other");
    unrecognized_result.set_target_package_name("other");

    std::vector<SoftwareAnalyseResult> groups;
    // Maps a group key to an index into `groups`. An index stays right when push_back moves the
    // vector's storage, where a pointer or reference would dangle.
    std::map<std::string, std::size_t> buff_dict;
    for (SubDependentData& sub : result) {
        if (sub.dep_type == "jar") {
            package.jdk() = sub.java_interface;
            package.java() = sub.java_dependency;
            continue;
        }
        // Both names must be empty to land here. A record with a source but no target, such as
        // "zlib" and "", gets the key "zlib->" and forms a normal group, which the suggestions
        // later list as missing.
        if (sub.src_package.empty() && sub.target_package.empty()) {
            unrecognized_result.sub_dep().push_back(sub.generate_dict());
            continue;
        }
        const std::string key = sub.src_package + "->" + sub.target_package;
        auto it = buff_dict.find(key);
        if (it == buff_dict.end()) {
            SoftwareAnalyseResult group;
            group.set_target_package_name(sub.target_package);
            group.set_package_name(sub.src_package);
            groups.push_back(std::move(group));
            it = buff_dict.emplace(key, groups.size() - 1).first;
        }
        SoftwareAnalyseResult& group = groups[it->second];
        group.sub_dep().push_back(sub.generate_dict());
        // A lower level is more severe, so the group's level can only go down: records of levels
        // 3, 1 and 2 leave it at 1 or below. The text is replaced together with the level to keep
        // the two in step.
        if (group.conclusion_level() > sub.conclusion_level) {
            group.set_conclusion_level(sub.conclusion_level);
            const auto& msg = SubDependentData::conclusion_msg();
            const auto found = msg.find(sub.conclusion_level);
            group.set_conclusion(found != msg.end() ? found->second : std::string());
        }
    }
    package.dep_package() = std::move(groups);
    // Attached only when it holds a record, so an empty "other" entry never shows up in the
    // report.
    if (!unrecognized_result.sub_dep().empty())
        package.unrecognized().push_back(std::move(unrecognized_result));
    package.suggestion() = _get_suggestion_data(package);
    return package;
}

// Reads the groups already stored in `package_data`; a call before dep_package is filled would
// yield at most the rebuild hint for a source package.
Suggestion SoftwareAnalyse::_get_suggestion_data(const SoftwareReportData& package_data) {
    Suggestion suggestion;
    bool is_rebuild = base::text::endswith(package_data.src_pkg(), "src.rpm");
    for (const SoftwareAnalyseResult& dep_package : package_data.dep_package()) {
        // The `continue` also skips the language scan below, so C/C++ records of a group without a
        // target do not ask for a rebuild.
        if (dep_package.target_package_name().empty()) {
            suggestion.missing().push_back(dep_package.package_name());
            continue;
        }
        // A reserved target is not offered as a package to use, yet its records are still scanned
        // for C/C++ content.
        if (dep_package.target_package_name() != common::RESERVED)
            suggestion.use_qz().push_back(dep_package.target_package_name());
        for (const Value& map : dep_package.sub_dep()) {
            if (!map.is_object())
                continue;
            const auto c = map.find("C/C++");
            // Null, an empty container and an empty string all count as no C/C++ dependency; one
            // non-empty value in one record is enough for a rebuild.
            if (c != map.end() && !c->is_null() && !c->empty() && !(c->is_string() && c->get<std::string>().empty()))
                is_rebuild = true;
        }
    }
    if (is_rebuild)
        suggestion.rebuild() = Value::array({package_data.src_pkg()});
    return suggestion;
}

compat::CompatAnalysers make_compat_analysers() {
    return make_compat_analysers(common::VL_CONFIG_CONFIG_DIR);
}

// The returned struct owns the analysers. Passing a folder here lets a caller use a
// standard-library list from elsewhere than the default configuration folder.
compat::CompatAnalysers make_compat_analysers(const std::filesystem::path& config_dir) {
    compat::CompatAnalysers analysers;
    analysers.require_analyser = std::make_unique<RpmRequireAnalyser>();
    analysers.package_data_builder = std::make_unique<SoftwareAnalyse>();
    analysers.python_std_import = PythonImport::load_stdlib(config_dir);
    return analysers;
}

}  // namespace vx::probe::analyse
