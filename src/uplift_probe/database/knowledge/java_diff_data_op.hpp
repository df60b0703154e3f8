#pragma once

// The jars that one package installs under /usr/share/java in both
// distributions, and the API changes that the knowledge database records for
// one such jar between them.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/database/model/filelists_filelist.hpp"

namespace vx::probe::knowledge {

class JavaDiffDataOp {
  public:
    // Jar names common to both packages (by their locations in their own
    // primary databases). `db_parameter` holds "src_primary_db_path",
    // "target_primary_db_path", "src_filelists_db_path",
    // "target_filelists_db_path"; a missing entry is std::out_of_range.
    static std::set<std::string> get_common_jars(const std::string& src_software, const std::string& target_software,
                                                 const std::map<std::string, std::string>& db_parameter);
    // Everything before the last two "-"-separated parts; the text unchanged
    // when it has fewer.
    static std::string get_rpm_name(const std::string& rpm_package);
    // The diff records under `key`, read once per (path, key) for the process.
    static std::shared_ptr<const base::json::Value> get_all_java_diff_data(const std::string& java_db_path,
                                                                           const std::string& key);
    // The change entries of the first record of this jar that has any.
    static base::json::Value find_java_diff(const std::string& jar_name, const base::json::Value& all_diff_data);
    // {"package", "class", "methods", "change"} per change, High to Safe.
    static base::json::Value _match_diff_data(const base::json::Value& diff_data_content);
    static std::set<std::string> _get_all_jar_file(const std::vector<database::FilelistsFilelist>& filelist_obj_list);

    static std::map<std::pair<std::string, std::string>, std::shared_ptr<const base::json::Value>>& _db_value_dict();
};

}  // namespace vx::probe::knowledge
