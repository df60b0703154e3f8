#pragma once

// Check-side utilities: const.conf, the supported distributions, package
// database paths, the identity of the running host, and package and file
// helpers. The JSON result-file functions are in json_file.hpp (included).
//
// Every fixed path has an overload that takes it as a parameter, so that a
// test or a tool can point at another root.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/const_conf.hpp"
#include "common/rpm_query.hpp"
#include "uplift_probe/tool/json_file.hpp"

namespace vx::probe {

using OsNameLists = std::pair<std::vector<std::string>, std::vector<std::string>>;

using common::read_config;

// Section "os_name", options "src_os_name" and "target_os_name", each split at
// every comma (never an empty list).
OsNameLists get_src_and_target_os_name_form_config();
OsNameLists get_src_and_target_os_name_form_config(const std::filesystem::path& config_dir);

// The enabled source and target names, from the entry names of the database
// folder (a source is a proper prefix, a target a proper suffix of another
// entry); const.conf when either list comes out empty or the folder is missing.
OsNameLists get_src_and_target_os_name();
OsNameLists get_src_and_target_os_name(const std::filesystem::path& database_dir,
                                       const std::filesystem::path& config_dir);

// The classification of get_src_and_target_os_name on a listing, before any
// fallback: a name goes to the sources when the first other name that passes a
// test is longer and begins with it, to the targets when it ends with it.
OsNameLists _classify_os_names(const std::vector<std::string>& names);

// <realpath(where)>/<os_name>/<os_arch>/<db_kind>/<the one entry there>.
// Each of the three names must be one plain path component.
std::string get_db_path(std::string_view os_name, std::string_view os_arch, std::string_view db_kind);
std::string get_db_path(std::string_view os_name, std::string_view os_arch, std::string_view db_kind,
                        const std::filesystem::path& where);

// NAME and VERSION of /etc/os-release without their quotes, joined by a blank;
// "" when the file is missing. The lines come through get_content_by_cat and
// are read under common::os_release::release_name_reading.
std::string get_os_name_from_etc_os_release();
std::string get_os_name_from_etc_os_release(const std::filesystem::path& os_release);

// "centos" + the first two parts of the first dotted version in
// /etc/redhat-release (centos7.9; common::os_release::centos_name of the file
// read as UTF-8, bytes that do not decode dropped); "" when missing or without
// such a version.
std::string process_local_os_name_centos();
std::string process_local_os_name_centos(const std::filesystem::path& redhat_release);

// The host's rpm through the check-side runner (Command::run_single_cmd).
const common::rpm::Query& rpm_query();

// Whether `rpm -q -- pkg_name` prints exactly `pkg_name`.
inline bool check_package_name(std::string_view pkg_name) {
    return common::rpm::check_package_name(rpm_query(), pkg_name);
}

// The file's content through `cat`, trimmed and split at line feeds; empty
// when nothing exists at the path.
std::vector<std::string> get_content_by_cat(const std::string& file_path);

// A name that stands for exactly one entry of a folder: not empty, not "." or
// "..", without "/" or NUL.
bool is_plain_component(std::string_view name);

std::string add_rpm_after_package_name(std::string_view rpm_name);
std::string remove_rpm_after_package_name(std::string_view rpm_name);

}  // namespace vx::probe
