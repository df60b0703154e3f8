#pragma once

// The Java packages of each rpm package's jars, from a distribution's JSON
// file, as one dotted-name trie per rpm package.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/tool/dotted_name_trie.hpp"

namespace vx::probe::knowledge {

struct JarPackageEntry {
    std::string rpm_name;
    dotted::Trie package_trie;
};

using JarPackageList = std::vector<JarPackageEntry>;

class RpmJarPackageDataOp {
  public:
    // One entry per rpm package of the map under `key`, in document order;
    // read once per (path, key) and kept for the process.
    static std::shared_ptr<const JarPackageList> get_all_jar_package_data(const std::string& rpm_jar_db_path,
                                                                          const std::string& key);
    static JarPackageList _transform_data_to_trie(const base::json::Value& package_data);

    static std::map<std::pair<std::string, std::string>, std::shared_ptr<const JarPackageList>>& _db_value_dict();
};

}  // namespace vx::probe::knowledge
