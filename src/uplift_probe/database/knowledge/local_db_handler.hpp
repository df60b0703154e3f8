#pragma once

// The one reader of the knowledge database of a process: where the files of
// the configured source distribution, target distribution and architecture
// lie (below DATABASE_DIR), a check that they all exist, the lookups on them
// and the release of their cached SQLite engines.
//
// Every lookup gives a pair: a flag (something was found, or the interface is
// affected) and the answer. An OS name that is neither the configured source
// nor target name is logged ("unsupported os <name>") and gives (false, empty).
// Database errors pass through.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/database/knowledge/jdk_diff_data_op.hpp"

namespace vx::probe::knowledge {

class LocalDbHandler {
  public:
    LocalDbHandler();
    // A handler over another knowledge database root (tests, tools).
    explicit LocalDbHandler(std::filesystem::path database_dir);

    const std::filesystem::path& database_dir() const noexcept { return database_dir_; }
    void set_database_dir(std::filesystem::path database_dir) { database_dir_ = std::move(database_dir); }

    // By shared_trait's own primary paths.
    static std::pair<bool, std::string> search_software_by_file(const std::string& file_name,
                                                                const std::string& os_name);
    // Records {"software_name", "epoch", "version", "release"}: all providers
    // with their versions for a versioned requirement (`symbol` not empty),
    // else one record of the best provider (a "/" path also by the files).
    // `database_dir` is the root searched for the OS's primary database.
    static std::pair<bool, base::json::Value> search_software_by_require(const std::string& require_name,
                                                                         const std::string& symbol,
                                                                         const std::string& os_name);
    static std::pair<bool, base::json::Value> search_software_by_require(const std::string& require_name,
                                                                         const std::string& symbol,
                                                                         const std::string& os_name,
                                                                         const std::filesystem::path& database_dir);
    // (a used method was removed, the distinct difference texts).
    std::pair<bool, std::vector<std::string>> search_jdk_diff(const JdkInterface& jdk_interface,
                                                              const std::string& src_jdk_version,
                                                              const std::string& target_jdk_version) const;
    // rpm packages whose jars hold this dotted Java package.
    std::pair<bool, std::vector<std::string>> search_software_by_package(const std::string& package,
                                                                         const std::string& os_name) const;
    // Entries {"jar_name", "rpm_name", "changes"} for the common jars of two
    // versions of one package (their location_href texts). Locations of two
    // different packages: a warning and (false, "").
    std::pair<bool, base::json::Value> search_java_diff(const std::string& src_software,
                                                        const std::string& target_software) const;
    std::pair<bool, std::string> search_software_by_cmd(const std::string& cmd, const std::string& os_name) const;
    std::pair<bool, std::string> search_software_by_python_version(const std::string& python_version,
                                                                   const std::string& os_name) const;
    std::pair<bool, std::string> search_software_by_python_module(const std::string& module,
                                                                  const std::string& os_name) const;
    // (known on a side, [source package, target package, changes]).
    std::pair<bool, base::json::Value> search_abi_diff(const std::string& so_name) const;
    std::pair<bool, std::string> search_software_by_shortname(const std::string& shortname,
                                                              const std::string& os_name) const;

    // Builds the eleven paths from shared_trait anew and requires each, in a
    // fixed order, to exist: BaseCustomException "<path> is not exist" for the first missing.
    void check();
    // Disposes the cached engines of the seven SQLite paths; the paths stay.
    void close() const;

    std::optional<std::string> src_os_json_path;
    std::optional<std::string> target_os_json_path;
    std::optional<std::string> double_os_json_path;
    std::optional<std::string> src_os_filelists_path;
    std::optional<std::string> src_os_primary_path;
    std::optional<std::string> target_os_filelists_path;
    std::optional<std::string> target_os_primary_path;
    std::optional<std::string> double_os_src_path;
    std::optional<std::string> double_os_target_path;
    std::optional<std::string> double_os_src_target_path;
    std::optional<std::string> jdk_api_data_path;

    void _set_db_path();

  private:
    // 0 source, 1 target, -1 neither (logged).
    static int choose(const std::string& os_name);
    std::filesystem::path database_dir_;
};

}  // namespace vx::probe::knowledge
