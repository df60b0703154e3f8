// The entry of `Velantrimox-client custom-config`: a user's policy file changes, file by file,
// the default policy that config_result.json records. Three pairs of policies change the file on
// the host: custom "retain" over default "overwrite" puts the previous version back (the new one
// kept as FILE.rpmnew), custom "overwrite" over default "retain" copies FILE.rpmnew over the file,
// and custom "retain" over default "delete" copies the file back from the backup folder. Every
// other pair leaves the file alone.
//
// A transition already applied is not applied again: a second run never moves the restored
// previous version over the kept new one. Paths that are not absolute or hold "." or ".." parts
// are refused with a warning. Every failure is logged as an error line and makes run() report
// failure; the stages stop at the first error as they did before.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/record.hpp"

namespace vx::collect::pkgfile_setting {

class ConfigPolicyExecution {
  public:
    static constexpr std::string_view OVERWRITE = "overwrite";
    static constexpr std::string_view RETAIN = "retain";
    static constexpr std::string_view DELETE = "delete";

    ConfigPolicyExecution(std::string config_result_path, std::string custom_config_path, std::string back_dir);

    // The whole job; false when any error line was logged (nothing raised).
    bool run();

    // The value under `parameter` of the JSON object in `path`, an empty list when absent.
    // Errors: base::fs::OsError, base::json::ParseError, std::invalid_argument (no object).
    static base::json::Value load_data(const std::string& path, const std::string& parameter);

    // Fills src_information; std::invalid_argument for an entry without its keys.
    void get_default_policy_list();
    // The default policy of the file of that package, "" when unknown.
    std::string get_default_polucy(const std::string& src_pkg_name, const std::string& file_path) const;
    // Applies the transitions; errors of the policy file pass out.
    void execute_custom_policy();

    // The three transitions; false when a command failed (it is logged).
    static bool overwrite_to_retain(const std::string& file_path, const std::string& back_dir);
    static bool retain_to_overwrite(const std::string& file_path);
    static bool delete_to_retain(const std::string& file_path, const std::string& back_dir);

    // The saved copy of `file_path` in `back_dir` (empty when there is no backup folder).
    static std::string backup_copy(const std::string& back_dir, const std::string& file_path);
    // Whether `file_path` is absolute and holds no "." or ".." parts.
    static bool acceptable_path(std::string_view file_path);

    std::string config_result_path;
    std::string custom_config_path;
    std::string back_dir;
    base::json::Value custom_src_information = base::json::Value::array();
    base::json::Value src_to_dest_information = base::json::Value::array();
    base::OrderedMap<base::OrderedMap<std::string>> src_information;

  private:
    bool failed_ = false;
};

}  // namespace vx::collect::pkgfile_setting
