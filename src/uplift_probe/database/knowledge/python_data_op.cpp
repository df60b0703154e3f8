/*
 * Turns a module name or a language version into a list of pkgKey votes, then reduces that list to
 * one package. The module lookup asks the provides table first and opens the filelists database
 * only when no row has that name, while the version lookup uses the provides table alone. Both end
 * in package_of_most_frequent, which resolves the winning key in the primary database, so a key
 * taken from the filelists must stand for the same package there.
 */
#include "uplift_probe/database/knowledge/python_data_op.hpp"

#include "base/text.hpp"
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/database/knowledge/knowledge_commons.hpp"
#include "uplift_probe/database/knowledge/software_data_operate.hpp"
#include "uplift_probe/database/lookup/sqlite_primary_packages_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_primary_provides_base_op.hpp"
#include "uplift_probe/database/model/filelists_filelist.hpp"

namespace vx::probe::knowledge {

using namespace database;

std::string package_of_most_frequent(const std::vector<std::int64_t>& keys, const std::string& primary_db_path) {
    // Without votes there is no winner, so get_max_count_element is only called with at least one
    // key.
    if (keys.empty())
        return "";
    const std::int64_t winner = get_max_count_element(keys);
    auto location = SqlitePrimaryPackagesBaseOp(primary_db_path).find_location_href_by_pkgkey(winner);
    // A missing or empty location goes to decorate_software as it is; only real text is shortened
    // first.
    if (location && !location->empty())
        location = package_file_name(*location);
    return decorate_software(location);
}

std::vector<std::int64_t> PythonModuleDataOp::find_pkg_keys_by_site_packages(const std::string& module,
                                                                             const std::string& filelists_db_path) {
    const std::string fragment = "site-packages/" + module;
    Session session = SqliteDBConnector(filelists_db_path).enter();
    // LIKE narrows the rows (its fragment escaped); the exact test is made here, case counting.
    auto rows =
        session.query_columns<FilelistsFilelist>({"pkgKey", "dirname"}).filter(contains("dirname", fragment)).all();
    std::vector<std::int64_t> keys;
    for (const auto& row : rows) {
        const auto key = row[0].int_or_null();
        const auto dirname = row[1].text_or_null();
        if (!key || !dirname)
            continue;
        // For module yaml, a directory ending in site-packages/yaml passes the first test and
        // site-packages/yaml/tests the second, while site-packages/yaml_extra passes neither.
        if (base::text::endswith(*dirname, fragment) || dirname->find(fragment + "/") != std::string::npos)
            keys.push_back(*key);
    }
    return keys;
}

std::string PythonModuleDataOp::find_software_by_python_module(const std::string& module,
                                                               const std::string& primary_db_path,
                                                               const std::string& filelists_db_path) {
    std::vector<std::int64_t> keys;
    const auto rows = SqlitePrimaryProvidesBaseOp(primary_db_path).find_all_by_name(module);
    // The choice rests on rows, not on keys: rows that all lack a pkgKey still rule out the
    // filelists search, and the answer is "".
    if (!rows.empty()) {
        for (const auto& row : rows) {
            if (const auto key = row.pkgKey())
                keys.push_back(*key);
        }
    } else {
        keys = find_pkg_keys_by_site_packages(module, filelists_db_path);
    }
    return package_of_most_frequent(keys, primary_db_path);
}

std::string PythonVersionDataOp::find_software_by_python_version(const std::string& python_version,
                                                                 const std::string& primary_db_path) {
    const auto keys =
        SqlitePrimaryProvidesBaseOp(primary_db_path).find_pkg_key_by_name_and_version("python(abi)", python_version);
    return package_of_most_frequent(keys, primary_db_path);
}

}  // namespace vx::probe::knowledge
