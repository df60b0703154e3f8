/*
 * Reads a map of rpm names to jars from a JSON file, builds a trie per rpm and keeps the finished
 * list in a process-wide cache. A lookup goes to the file and the transformation only when the
 * cache has no entry, and callers share the same const list.
 */
#include "uplift_probe/database/knowledge/rpm_jar_package_data_op.hpp"

#include <stdexcept>

#include "uplift_probe/database/lookup/json_base_op.hpp"

namespace vx::probe::knowledge {

using base::json::Value;

std::map<std::pair<std::string, std::string>, std::shared_ptr<const JarPackageList>>&
RpmJarPackageDataOp::_db_value_dict() {
    // Handed out by reference, so what a caller inserts is there for later calls.
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<const JarPackageList>> cache;
    return cache;
}

JarPackageList RpmJarPackageDataOp::_transform_data_to_trie(const Value& package_data) {
    if (!package_data.is_object())
        throw std::invalid_argument("the jar data is not an object");
    JarPackageList entries;
    for (const auto& [rpm_name, jars] : package_data.items()) {
        if (!jars.is_object())
            throw std::invalid_argument("the jar data of " + rpm_name + " is not an object");
        // One trie serves all jars of the rpm: a.jar with x.y and b.jar with x.z give a single
        // entry holding both names.
        JarPackageEntry entry{rpm_name, dotted::Trie()};
        for (const auto& [jar, names] : jars.items()) {
            (void)jar;
            for (const Value& name : names)
                entry.package_trie.insert(name.get<std::string>());
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::shared_ptr<const JarPackageList> RpmJarPackageDataOp::get_all_jar_package_data(const std::string& rpm_jar_db_path,
                                                                                    const std::string& key) {
    auto& cache = _db_value_dict();
    if (const auto it = cache.find({rpm_jar_db_path, key}); it != cache.end())
        return it->second;
    const Value value = database::JsonBaseOp(rpm_jar_db_path).read_value_by_key(key);
    auto list = std::make_shared<const JarPackageList>(_transform_data_to_trie(value));
    // Stored only after reading and transforming succeeded; an exception leaves no entry, and the
    // next call tries again.
    cache[{rpm_jar_db_path, key}] = list;
    return list;
}

}  // namespace vx::probe::knowledge
