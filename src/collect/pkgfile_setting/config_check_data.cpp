/*
 * Holds the record of one configuration check run in memory and turns it into the JSON object that
 * is stored as the result. The checks fill it through the add methods, which append or keep the
 * first value and never rewrite an earlier entry, and to_json then copies the fields out.
 * replaced_by_default works in the other direction: it takes the parsed JSON back and combines the
 * path list with the policies of all package entries, so it has to accept values of the wrong
 * type.
 */
#include "collect/pkgfile_setting/config_check_data.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "base/fs.hpp"
#include "collect/pkgfile_setting/rule_lists.hpp"

namespace vx::collect::pkgfile_setting {

namespace json = base::json;

// Each map exists from the start, so a package with no path under some key still passes
// add_src_to_dest_information, which throws when a key is absent.
json::Value new_file_list() {
    json::Value list = json::Value::object();
    for (const std::string_view key : FILE_LIST_KEYS)
        list[std::string(key)] = json::Value::object();
    return list;
}

json::Value PkgInformation::to_json() const {
    json::Value out = json::Value::object();
    out["src_pkg"] = src_pkg;
    out["dest_pkg"] = dest_pkg;
    out["config_file"] = config_file;
    out["noreplace_config_file"] = noreplace_config_file;
    out["normal_file"] = normal_file;
    return out;
}

json::Value PermissionInformation::to_json() const {
    json::Value out = json::Value::object();
    out["file_path"] = file_path;
    out["permission"] = permission;
    out["chown"] = chown;
    out["chgrp"] = chgrp;
    return out;
}

json::Value ConfigCheckData::load_data(const std::string& check_result_path) {
    return json::load_file(check_result_path);
}

void ConfigCheckData::add_src_changed_file_information(const std::string& src_pkg,
                                                       const std::vector<std::string>& changed_file_list) {
    // The object test makes the call do nothing once the field holds the plain list of changed
    // paths, which has no package keys.
    if (changed_file_list.empty() || !src_changed_config.is_object() || src_changed_config.contains(src_pkg))
        return;
    src_changed_config[src_pkg] = changed_file_list;
}

void ConfigCheckData::add_src_to_dest_information(const std::string& src_pkg_name, json::Value dest_pkg_name,
                                                  const json::Value& file_list) {
    PkgInformation entry;
    entry.src_pkg = src_pkg_name;
    entry.dest_pkg = std::move(dest_pkg_name);
    // The pointers stand in the order of FILE_LIST_KEYS, and the loop pairs them by index. A
    // change to one order needs the same change in the other, or a map lands in the wrong field.
    json::Value* fields[] = {&entry.config_file, &entry.noreplace_config_file, &entry.normal_file};
    for (std::size_t i = 0; i < FILE_LIST_KEYS.size(); ++i) {
        const std::string key(FILE_LIST_KEYS[i]);
        // A file list that is no object takes the end iterator and so ends in the same exception
        // as a missing key.
        const auto it = file_list.is_object() ? file_list.find(key) : file_list.end();
        if (it == file_list.end())
            throw std::out_of_range("'" + key + "'");
        *fields[i] = *it;
    }
    // The entry joins the record only after all three maps were found, which is why an exception
    // leaves the vector as it was.
    src_to_dest_information.push_back(std::move(entry));
}

void ConfigCheckData::add_src_config_file_permission(const std::string& file_path, const std::string& permission,
                                                     const std::string& chown, const std::string& chgrp) {
    config_file_permission.push_back({file_path, permission, chown, chgrp});
}

json::Value ConfigCheckData::to_json() const {
    json::Value out = json::Value::object();
    out["src_changed_config"] = src_changed_config;
    // Set before the loop, so a run without package entries still writes the key, with an empty
    // array.
    out["src_to_dest_information"] = json::Value::array();
    for (const PkgInformation& entry : src_to_dest_information)
        out["src_to_dest_information"].push_back(entry.to_json());
    out["rpm_save"] = rpm_save;
    out["rpm_new"] = rpm_new;
    out["config_file_permission"] = json::Value::array();
    for (const PermissionInformation& entry : config_file_permission)
        out["config_file_permission"].push_back(entry.to_json());
    return out;
}

// Two passes: the first collects the policies that all entries give, the second filters "rpm_save"
// with them. With "rpm_save" of a, b, a, where one entry overwrites a and b and another retains b,
// the result is a alone.
std::vector<std::string> replaced_by_default(const json::Value& record) {
    std::vector<std::string> out;
    if (!record.is_object())
        return out;
    const auto saves = record.find("rpm_save");
    const auto information = record.find("src_to_dest_information");
    if (saves == record.end() || !saves->is_array() || information == record.end() || !information->is_array())
        return out;
    // One path can belong to several packages with different policies. Two sets let a "retain" win
    // whether its entry comes before or after the "overwrite".
    std::unordered_set<std::string> overwritten, retained_by_an_entry;
    for (const json::Value& entry : *information) {
        if (!entry.is_object())
            continue;
        for (const std::string_view key : FILE_LIST_KEYS) {
            const auto list = entry.find(std::string(key));
            if (list == entry.end() || !list->is_object())
                continue;
            for (const auto& [path, policy] : list->items()) {
                if (!policy.is_string())
                    continue;
                // A "delete" enters neither set, so a path with no other policy fails the
                // overwritten test below.
                if (policy.get<std::string>() == ConfigCheckData::OVERWRITE)
                    overwritten.insert(path);
                else if (policy.get<std::string>() == ConfigCheckData::RETAIN)
                    retained_by_an_entry.insert(path);
            }
        }
    }
    const std::vector<std::string>& retained = initial_retain_list();
    std::unordered_set<std::string> seen;
    for (const json::Value& item : *saves) {
        if (!item.is_string())
            continue;
        const std::string path = item.get<std::string>();
        // The order of the tests matters little to the result except that insert also records the
        // path, so a repeat is dropped here. The retain list is searched with the normalised path,
        // while the output keeps the spelling of the record.
        if (!overwritten.contains(path) || retained_by_an_entry.contains(path) || !seen.insert(path).second ||
            std::find(retained.begin(), retained.end(), base::fs::normpath(path)) != retained.end())
            continue;
        out.push_back(path);
    }
    return out;
}

}  // namespace vx::collect::pkgfile_setting
