/*
 * Finds what changed in the jars that two builds of a package share. The location of each package
 * gives a key in its primary database, the key selects rows in the matching filelists database,
 * and the two sets of jar names are intersected. For one of those names, the JSON records, held in
 * a process-wide cache, are then scanned until a record yields change entries.
 */
#include "uplift_probe/database/knowledge/java_diff_data_op.hpp"

#include <algorithm>
#include <iterator>

#include "base/text.hpp"
#include "common/rpm_query.hpp"
#include "uplift_probe/database/knowledge/knowledge_commons.hpp"
#include "uplift_probe/database/lookup/json_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_filelists_filelist_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_primary_packages_base_op.hpp"

namespace vx::probe::knowledge {

using base::json::Value;

// Pairs each name with the type letter at the same position: filenames "a.jar/b/c.jar" with
// filetypes "fdf" yield a.jar and c.jar. Only the bare name is kept, so a jar that appears in two
// directories counts once.
std::set<std::string> JavaDiffDataOp::_get_all_jar_file(
    const std::vector<database::FilelistsFilelist>& filelist_obj_list) {
    std::set<std::string> jars;
    for (const auto& row : filelist_obj_list) {
        const std::string dirname = row.dirname().value_or("");
        if (!base::text::startswith(dirname, "/usr/share/java"))
            continue;
        const std::string types = row.filetypes().value_or("");
        const auto names = base::text::split(row.filenames().value_or(""), "/");
        for (std::size_t i = 0; i < names.size(); ++i) {
            // A name without its type letter is outside the format and not taken.
            if (base::text::endswith(names[i], ".jar") && i < types.size() && types[i] == 'f')
                jars.insert(names[i]);
        }
    }
    return jars;
}

std::set<std::string> JavaDiffDataOp::get_common_jars(const std::string& src_software,
                                                      const std::string& target_software,
                                                      const std::map<std::string, std::string>& db_parameter) {
    const std::string& src_primary = db_parameter.at("src_primary_db_path");
    const std::string& target_primary = db_parameter.at("target_primary_db_path");
    const std::string& src_filelists = db_parameter.at("src_filelists_db_path");
    const std::string& target_filelists = db_parameter.at("target_filelists_db_path");
    // A key has meaning only within its own distribution, so each one is used with the filelists
    // of the same side. A negative key on either side ends the search with an empty set.
    const std::int64_t src_key =
        database::SqlitePrimaryPackagesBaseOp(src_primary).find_pkgkey_by_location_href(src_software);
    const std::int64_t target_key =
        database::SqlitePrimaryPackagesBaseOp(target_primary).find_pkgkey_by_location_href(target_software);
    if (src_key < 0 || target_key < 0)
        return {};
    const auto src_rows = database::SqliteFilelistsFilelistBaseOp(src_filelists).find_all_by_pkgkey(src_key);
    const auto target_rows = database::SqliteFilelistsFilelistBaseOp(target_filelists).find_all_by_pkgkey(target_key);
    const auto src_jars = _get_all_jar_file(src_rows);
    const auto target_jars = _get_all_jar_file(target_rows);
    std::set<std::string> common;
    // std::set_intersection needs both ranges sorted, which std::set guarantees.
    std::set_intersection(src_jars.begin(), src_jars.end(), target_jars.begin(), target_jars.end(),
                          std::inserter(common, common.end()));
    return common;
}

std::string JavaDiffDataOp::get_rpm_name(const std::string& rpm_package) {
    return common::rpm::name_of_label(rpm_package).value_or(rpm_package);
}

std::map<std::pair<std::string, std::string>, std::shared_ptr<const Value>>& JavaDiffDataOp::_db_value_dict() {
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<const Value>> cache;
    return cache;
}

std::shared_ptr<const Value> JavaDiffDataOp::get_all_java_diff_data(const std::string& java_db_path,
                                                                    const std::string& key) {
    auto& cache = _db_value_dict();
    if (const auto it = cache.find({java_db_path, key}); it != cache.end())
        return it->second;
    auto value = std::make_shared<const Value>(database::JsonBaseOp(java_db_path).read_value_by_key(key));
    // Stored only after the read has succeeded, so a read that throws leaves nothing behind and
    // the next call tries again.
    cache[{java_db_path, key}] = value;
    return value;
}

// The level order fixes the order of the entries. A problem with three methods gives three entries
// that repeat its package and class. A MarkupError from remove_html_label is not caught here and
// reaches the caller.
Value JavaDiffDataOp::_match_diff_data(const Value& diff_data_content) {
    Value entries = Value::array();
    for (const char* level : {"High", "Medium", "Low", "Safe"}) {
        const auto it = diff_data_content.find(std::string("methods_problems_") + level);
        if (it == diff_data_content.end() || it->is_null() || (it->is_array() && it->empty()))
            continue;
        for (const Value& problem : *it) {
            for (const Value& change : problem.at("methods")) {
                Value entry = Value::object();
                entry["package"] = problem.at("package");
                entry["class"] = problem.at("class");
                entry["methods"] = change.at("method");
                entry["change"] = remove_html_label(change.at("change").get<std::string>());
                entries.push_back(std::move(entry));
            }
        }
    }
    return entries;
}

Value JavaDiffDataOp::find_java_diff(const std::string& jar_name, const Value& all_diff_data) {
    for (const Value& record : all_diff_data) {
        const std::string name = record.at("jar_name").get<std::string>();
        const auto pieces = base::text::split(name, "@");
        if (pieces.back() != jar_name)
            continue;
        // A matching record without changes does not end the search; a later record of the same
        // jar may still supply them.
        Value changes = _match_diff_data(record);
        if (!changes.empty())
            return changes;
    }
    return Value::array();
}

}  // namespace vx::probe::knowledge
