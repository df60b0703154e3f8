/*
 * Answers package, command, Python, JDK, jar and ABI lookups for a source and a target operating
 * system from local SQLite and JSON files. check() builds the paths from the shared trait and
 * confirms that the files exist; it belongs before the searches that read the path members,
 * because they pass an unset path on as empty text. Where a search picks between the two systems
 * itself, choose() maps the OS name to a side, and the path of that side goes to a lookup class.
 * Results are pairs of a flag and the data found.
 */
#include "uplift_probe/database/knowledge/local_db_handler.hpp"

#include <sys/stat.h>

#include "base/fs.hpp"
#include "common/constants/paths.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/component/common_attribute.hpp"
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/database/knowledge/abi_diff_operate.hpp"
#include "uplift_probe/database/knowledge/java_diff_data_op.hpp"
#include "uplift_probe/database/knowledge/knowledge_commons.hpp"
#include "uplift_probe/database/knowledge/python_data_op.hpp"
#include "uplift_probe/database/knowledge/rpm_jar_package_data_op.hpp"
#include "uplift_probe/database/knowledge/rpm_package_name_op.hpp"
#include "uplift_probe/database/knowledge/software_data_operate.hpp"
#include "uplift_probe/database/lookup/sqlite_command_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_primary_packages_base_op.hpp"

namespace vx::probe::knowledge {

namespace fs = base::fs;

LocalDbHandler::LocalDbHandler() : database_dir_(std::string(common::DATABASE_DIR)) {}
LocalDbHandler::LocalDbHandler(std::filesystem::path database_dir) : database_dir_(std::move(database_dir)) {}

// Returns 0 for the source system, 1 for the target and -1 for another name. If both systems have
// the same name, the source side is taken. Callers must test for a negative result before they use
// `side == 0`, or an unknown name would select the target files.
int LocalDbHandler::choose(const std::string& os_name) {
    const CommonAttribute& trait = shared_trait();
    if (os_name == trait.src_os_name)
        return 0;
    if (os_name == trait.target_os_name)
        return 1;
    common::UPLIFT_PROBE_LOG().warning("%s", "unsupported os " + os_name);
    return -1;
}

// With source "a", target "b" and architecture "x86_64", the files of one system lie under its own
// name, such as a/a.json and a/x86_64/primary/primary.sqlite. Files about the pair lie under a-b,
// source first, such as a-b/a-b.json and a-b/x86_64/a.sqlite. The JDK data has no architecture
// level.
void LocalDbHandler::_set_db_path() {
    const CommonAttribute& trait = shared_trait();
    const std::string& src = trait.src_os_name;
    const std::string& target = trait.target_os_name;
    const std::string& arch = trait.os_arch;
    const std::string root = database_dir_.string();
    src_os_json_path = fs::join(root, src, src + ".json");
    target_os_json_path = fs::join(root, target, target + ".json");
    src_os_filelists_path = fs::join(root, src, arch, "filelists", "filelists.sqlite");
    src_os_primary_path = fs::join(root, src, arch, "primary", "primary.sqlite");
    target_os_filelists_path = fs::join(root, target, arch, "filelists", "filelists.sqlite");
    target_os_primary_path = fs::join(root, target, arch, "primary", "primary.sqlite");
    const std::string pair = src + "-" + target;
    const std::string prefix = fs::join(root, pair);
    double_os_json_path = fs::join(prefix, pair + ".json");
    double_os_src_path = fs::join(prefix, arch, src + ".sqlite");
    double_os_target_path = fs::join(prefix, arch, target + ".sqlite");
    double_os_src_target_path = fs::join(prefix, arch, pair + ".sqlite");
    jdk_api_data_path = fs::join(prefix, "jdk", "jdk_api_data.json");
}

// Recomputes the paths on each call, so the path members follow a change of the shared trait only
// after another check(). It throws at the first path that stat cannot reach, and the members stay
// set. File contents are not examined.
void LocalDbHandler::check() {
    _set_db_path();
    for (const auto* path :
         {&src_os_json_path, &target_os_json_path, &double_os_json_path, &src_os_filelists_path, &src_os_primary_path,
          &target_os_filelists_path, &target_os_primary_path, &double_os_src_path, &double_os_target_path,
          &double_os_src_target_path, &jdk_api_data_path}) {
        struct stat st {};
        if (::stat((*path)->c_str(), &st) != 0)
            throw common::BaseCustomException(**path + " is not exist");
    }
}

// Covers the seven SQLite files and leaves out the JSON ones. Unset paths are skipped, so a call
// before check() has nothing to close.
void LocalDbHandler::close() const {
    for (const auto* path :
         {&src_os_filelists_path, &src_os_primary_path, &target_os_filelists_path, &target_os_primary_path,
          &double_os_src_path, &double_os_target_path, &double_os_src_target_path}) {
        if (*path)
            database::SqliteDBConnector::close(**path);
    }
}

std::pair<bool, std::string> LocalDbHandler::search_software_by_file(const std::string& file_name,
                                                                     const std::string& os_name) {
    const int side = choose(os_name);
    if (side < 0)
        return {false, ""};
    const CommonAttribute& trait = shared_trait();
    // This path comes from the shared trait and not from the members that check() fills, so the
    // trait must hold it before the call.
    const std::string& db_path = side == 0 ? trait.src_os_primary_path : trait.target_os_primary_path;
    std::string result = RpmPackageNameOp::search_package_name_by_file(db_path, file_name);
    // Elements of a braced list are evaluated from left to right, so the emptiness test sees the
    // text before it is moved. The searches below rely on the same order.
    return {!result.empty(), std::move(result)};
}

std::pair<bool, base::json::Value> LocalDbHandler::search_software_by_require(const std::string& require_name,
                                                                              const std::string& symbol,
                                                                              const std::string& os_name) {
    // Uses the default directory, whatever directory a handler was constructed with; the overload
    // below takes one explicitly.
    return search_software_by_require(require_name, symbol, os_name, std::string(common::DATABASE_DIR));
}

std::pair<bool, base::json::Value> LocalDbHandler::search_software_by_require(
    const std::string& require_name, const std::string& symbol, const std::string& os_name,
    const std::filesystem::path& database_dir) {
    const std::string arch = shared_trait().os_arch;
    const SoftwareDataOperate operate(database_dir);
    // A non-empty symbol leaves the whole answer to the provides lookup. Without one, only a
    // package name is sought: first among the provides and then, for a name that begins with "/"
    // such as "/usr/bin/foo", among the files.
    if (!symbol.empty())
        return operate.get_software_data_from_provides(require_name, os_name, arch);
    std::string name = operate.get_software_name_from_provides(require_name, os_name, arch);
    if (name.empty() && !require_name.empty() && require_name.front() == '/')
        name = operate.get_software_name_from_files(require_name, os_name, arch);
    // The list holds one record even when no package was found, so the flag is what tells the
    // cases apart. Epoch, version and release stay empty because only the name was looked up.
    base::json::Value record = base::json::Value::object();
    record["software_name"] = name;
    record["epoch"] = "";
    record["version"] = "";
    record["release"] = "";
    return {!name.empty(), base::json::Value::array({record})};
}

std::pair<bool, std::vector<std::string>> LocalDbHandler::search_jdk_diff(const JdkInterface& jdk_interface,
                                                                          const std::string& src_jdk_version,
                                                                          const std::string& target_jdk_version) const {
    // Versions "8" and "11" give the key "jdk8_to_jdk11".
    const std::string key = "jdk" + src_jdk_version + "_to_jdk" + target_jdk_version;
    const auto all = JdkDiffDataOp::get_all_jdk_diff_data(jdk_api_data_path.value_or(""), key);
    auto [texts, affected] = JdkDiffDataOp::find_jdk_diff(jdk_interface, *all);
    // The flag is true only when the method was removed. Other changes come back as texts together
    // with false, so a caller that wants them must look at the list as well.
    return {affected, std::move(texts)};
}

std::pair<bool, std::vector<std::string>> LocalDbHandler::search_software_by_package(const std::string& package,
                                                                                     const std::string& os_name) const {
    const std::string key = shared_trait().os_arch + "/rpmJarInterface";
    const int side = choose(os_name);
    if (side < 0)
        return {false, {}};
    const std::string path = (side == 0 ? src_os_json_path : target_os_json_path).value_or("");
    const auto entries = RpmJarPackageDataOp::get_all_jar_package_data(path, key);
    std::vector<std::string> names;
    // Each matching entry adds its package name, so a package with several matching entries
    // appears several times.
    for (const auto& entry : *entries) {
        if (entry.package_trie.search(package))
            names.push_back(entry.rpm_name);
    }
    return {!names.empty(), std::move(names)};
}

std::pair<bool, base::json::Value> LocalDbHandler::search_java_diff(const std::string& src_software,
                                                                    const std::string& target_software) const {
    const std::string src_rpm_name = JavaDiffDataOp::get_rpm_name(src_software);
    const std::string target_rpm_name = JavaDiffDataOp::get_rpm_name(target_software);
    // The packages must agree in name but may differ in version and release. On a mismatch the
    // second member is an empty text and not a list, so callers need to look at the flag before
    // they iterate.
    if (src_rpm_name != target_rpm_name) {
        common::UPLIFT_PROBE_LOG().warning("%s",
                                           src_software + " and " + target_software + " are not the same package");
        return {false, ""};
    }
    const std::map<std::string, std::string> db_parameter = {
        {"src_primary_db_path", src_os_primary_path.value_or("")},
        {"target_primary_db_path", target_os_primary_path.value_or("")},
        {"src_filelists_db_path", src_os_filelists_path.value_or("")},
        {"target_filelists_db_path", target_os_filelists_path.value_or("")},
    };
    const auto common_jars = JavaDiffDataOp::get_common_jars(src_software, target_software, db_parameter);
    const std::string key = shared_trait().os_arch + "/jars_interface_changes";
    const auto all_diff_data = JavaDiffDataOp::get_all_java_diff_data(double_os_json_path.value_or(""), key);
    base::json::Value result = base::json::Value::array();
    // Jars come in sorted order, because the common names are a std::set. A jar without recorded
    // changes gets no entry, so a true flag means that at least one common jar has changes.
    for (const std::string& jar_name : common_jars) {
        base::json::Value changes = JavaDiffDataOp::find_java_diff(jar_name, *all_diff_data);
        if (changes.empty())
            continue;
        base::json::Value entry = base::json::Value::object();
        entry["jar_name"] = jar_name;
        entry["rpm_name"] = src_rpm_name;
        entry["changes"] = std::move(changes);
        result.push_back(std::move(entry));
    }
    return {!result.empty(), std::move(result)};
}

std::pair<bool, std::string> LocalDbHandler::search_software_by_cmd(const std::string& cmd,
                                                                    const std::string& os_name) const {
    const int side = choose(os_name);
    if (side < 0)
        return {false, ""};
    // Commands are looked up in the files of the OS pair, not in the primary databases.
    // decorate_software then turns a found "foo" into "foo.rpm" and keeps an absent or blank name
    // empty.
    const std::string path = (side == 0 ? double_os_src_path : double_os_target_path).value_or("");
    std::string result = decorate_software(database::SqliteCommandBaseOp(path).find_pkg_name_by_cmd(cmd));
    return {!result.empty(), std::move(result)};
}

std::pair<bool, std::string> LocalDbHandler::search_software_by_python_version(const std::string& python_version,
                                                                               const std::string& os_name) const {
    const int side = choose(os_name);
    if (side < 0)
        return {false, ""};
    const std::string path = (side == 0 ? src_os_primary_path : target_os_primary_path).value_or("");
    std::string result = PythonVersionDataOp::find_software_by_python_version(python_version, path);
    return {!result.empty(), std::move(result)};
}

std::pair<bool, std::string> LocalDbHandler::search_software_by_python_module(const std::string& module,
                                                                              const std::string& os_name) const {
    const int side = choose(os_name);
    if (side < 0)
        return {false, ""};
    // Both paths follow the same side, so the primary data of one system is not mixed with the
    // file lists of the other.
    const std::string primary = (side == 0 ? src_os_primary_path : target_os_primary_path).value_or("");
    const std::string filelists = (side == 0 ? src_os_filelists_path : target_os_filelists_path).value_or("");
    std::string result = PythonModuleDataOp::find_software_by_python_module(module, primary, filelists);
    return {!result.empty(), std::move(result)};
}

// Takes no OS name, because the lookup is given the files of both systems together with the one
// for the pair.
std::pair<bool, base::json::Value> LocalDbHandler::search_abi_diff(const std::string& so_name) const {
    return AbiDiffOperate::search_abi_diff_info(so_name, double_os_src_path.value_or(""),
                                                double_os_target_path.value_or(""),
                                                double_os_src_target_path.value_or(""));
}

std::pair<bool, std::string> LocalDbHandler::search_software_by_shortname(const std::string& shortname,
                                                                          const std::string& os_name) const {
    const int side = choose(os_name);
    if (side < 0)
        return {false, ""};
    const std::string path = (side == 0 ? src_os_primary_path : target_os_primary_path).value_or("");
    const auto location = database::SqlitePrimaryPackagesBaseOp(path).find_location_href_by_name(shortname);
    // An absent location and an empty one both count as not found.
    if (location && !location->empty())
        return {true, package_file_name(*location)};
    return {false, ""};
}

}  // namespace vx::probe::knowledge
