// The records of one configuration check run. config_result.json is a ConfigCheckData written
// as JSON: its keys are the record's fields in order, its package entries PkgInformation and its
// permission entries PermissionInformation, each written as the object of its fields.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vx::collect::pkgfile_setting {

// The key of the record that lists the settings files the policy replaces (replaced_by_default),
// written after the record's fields.
inline constexpr std::string_view REPLACED_KEY = "rpm_save_replaced";

// The keys of a package's file list, in this order: path to policy under each.
inline constexpr std::array<std::string_view, 3> FILE_LIST_KEYS{"config_file", "noreplace_config_file", "normal_file"};

// A new file list: the three keys, each an empty map from path to policy.
base::json::Value new_file_list();

// The policies of one source package's files.
struct PkgInformation {
    std::string src_pkg;
    // The target side as the caller gives it: the empty text at file level, the target package
    // names (or null) at package level.
    base::json::Value dest_pkg = base::json::Value::array();
    base::json::Value config_file = base::json::Value::array();
    base::json::Value noreplace_config_file = base::json::Value::array();
    base::json::Value normal_file = base::json::Value::array();

    base::json::Value to_json() const;
};

// Mode, owner and group of one installed configuration file.
struct PermissionInformation {
    std::string file_path;
    std::string permission;  // "-rw-r--r--": type letter, permission letters, any trailing mark
    std::string chown;
    std::string chgrp;

    base::json::Value to_json() const;
};

// What the target packages hold for one source package (package level; never written).
struct DestPkgInformation {
    std::vector<std::string> dest_pkg;
    std::vector<std::string> config_file;
    std::vector<std::string> noreplace_config_file;
    std::vector<std::string> normal_file;
};

class ConfigCheckData {
  public:
    static constexpr std::string_view OVERWRITE = "overwrite";
    static constexpr std::string_view RETAIN = "retain";
    static constexpr std::string_view DELETE = "delete";

    // A map from source package to changed paths in a fresh record; the facts gathering replaces
    // it with the plain list of changed paths that the checks consult.
    base::json::Value src_changed_config = base::json::Value::object();
    std::vector<PkgInformation> src_to_dest_information;
    std::vector<std::string> rpm_save;
    std::vector<std::string> rpm_new;
    std::vector<PermissionInformation> config_file_permission;

    // The parsed JSON file. base::fs::OsError when it cannot be read, base::json::ParseError when
    // it is not JSON.
    static base::json::Value load_data(const std::string& check_result_path);

    // The map form of src_changed_config: the first non-empty list given for a package stays.
    void add_src_changed_file_information(const std::string& src_pkg,
                                          const std::vector<std::string>& changed_file_list);

    // Appends one package entry with the three maps of `file_list`. std::out_of_range naming the
    // key when `file_list` lacks one; nothing is appended then.
    void add_src_to_dest_information(const std::string& src_pkg_name, base::json::Value dest_pkg_name,
                                     const base::json::Value& file_list);

    void add_src_config_file_permission(const std::string& file_path, const std::string& permission,
                                        const std::string& chown, const std::string& chgrp);

    // The record as config_result.json holds it.
    base::json::Value to_json() const;
};

// The changed settings files of the host that the policy of `record` (config_result.json) replaces
// by the new system's default, the host's version kept beside as ".rpmsave": each "rpm_save" path,
// once and in its order, that a package entry gives the policy "overwrite" (the target ships it
// with another default) and none "retain" (the migration copies the host's back over it), the
// retain list's files left out (they stay the host's). A "delete" path of "rpm_save" is not
// replaced: the target no longer ships it. Entries of another shape count for nothing.
std::vector<std::string> replaced_by_default(const base::json::Value& record);

}  // namespace vx::collect::pkgfile_setting
