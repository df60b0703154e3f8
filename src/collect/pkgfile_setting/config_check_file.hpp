// The file-level configuration check: the target packages' file entries pooled by path and
// flags, then every file of every installed package given its default policy ("retain",
// "overwrite" or "delete") from its path, its flags and the gathered facts (a system file of the
// retain list that the deleted list does not name is "retain", as the package-level check has it);
// the changed configuration files that the rules overwrite or delete are listed for rpmsave
// handling.
// One package entry per installed package with a decided file; the record is written as
// config_result.json.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "collect/pkgfile_setting/config_file_check.hpp"

namespace vx::collect::pkgfile_setting {

class ConfigCheckFile : public ConfigFileCheck {
  public:
    // The target packages' paths by class, repeats kept.
    struct DestFiles {
        std::vector<std::string> config_file;
        std::vector<std::string> noreplace_config_file;
        std::vector<std::string> normal_file;
    };

    // Gathers the facts (ConfigFileCheck; its errors pass out).
    ConfigCheckFile(std::string check_result_path, std::string pkg_dir, CheckPlaces places = {});

    // Target pass, source pass, then the result file.
    void run() override;

    void collect_dest_pkg_config_information();
    void collect_src_pkg_config_policy();
    // Enters the policy of `filepath` into one of the maps of `file_list`, or nothing.
    void get_config_policy(const std::string& filepath, base::json::Value& file_list, std::uint32_t fileflags);
    // "retain" or the empty text.
    std::string get_normal_default_info(const std::string& filepath) const;
    // "retain", "overwrite" or "delete"; may list the path in setting_probe.rpm_save.
    std::string get_config_default_info(const std::string& rpm_file);
    void add_src_config_file_info(const std::string& src_rpm_name, const base::json::Value& file_list);

    DestFiles dest_pkg_info;
    const std::vector<std::string>& deleted_list;
    std::vector<std::string> new_ghost;

  private:
    // Membership sets over the lists the decisions consult, made once the target pass is done.
    void index_facts();

    struct Index {
        PathSet changed, same, soft_links, old_ghost, new_ghost, config, noreplace, normal;
    } index_;
};

}  // namespace vx::collect::pkgfile_setting
