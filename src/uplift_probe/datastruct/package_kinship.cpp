#include "uplift_probe/datastruct/package_kinship.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/tool/json_file.hpp"

namespace vx::probe {

namespace json = base::json;

SoftwareRelationData::SoftwareRelationData(std::string package_name, bool is_input) : Record("SoftwareRelationData") {
    fields_["package_name"] = std::move(package_name);
    fields_["is_analyse_failed"] = false;
    fields_["is_input"] = is_input;
    fields_["is_uncompatible"] = false;
    fields_["is_analysed"] = false;
    fields_["is_tessarion"] = false;
    fields_["target_package"] = json::Value::array();
    fields_["dep_package"] = json::Value::array();
}

SoftwareRelationData SoftwareRelationData::from_json(const std::string& package_name, const json::Value& fields) {
    SoftwareRelationData record(package_name);
    record.replace_fields(fields);
    return record;
}

void SoftwareRelationData::add_dep_package(const json::Value& dep_packages) {
    json::Value& list = get("dep_package");
    auto add = [&list](const json::Value& name) {
        for (const auto& element : list) {
            if (element == name)
                return;
        }
        list.push_back(name);
    };
    if (dep_packages.is_string()) {
        add(dep_packages);
        return;
    }
    if (!dep_packages.is_array()) {
        throw RecordShapeError(fmt::format("add_dep_package takes a name or names, not {}", dep_packages.type_name()));
    }
    for (const auto& name : dep_packages)
        add(name);
}

SoftwareRelationship::Map SoftwareRelationship::load(const std::string& json_path) {
    const json::Value content = load_json_file(json_path);
    if (!content.is_object())
        throw RecordShapeError("relationship file " + json_path + " holds no object");
    Map map;
    for (auto it = content.begin(); it != content.end(); ++it) {
        if (!it->is_object()) {
            throw RecordShapeError("relationship file " + json_path + ": member " + it.key() + " is no object");
        }
        map.insert_or_assign(it.key(), SoftwareRelationData::from_json(it.key(), *it));
    }
    return map;
}

bool SoftwareRelationship::add_package(const std::string& package_name, bool is_input, bool is_analysed) {
    if (const SoftwareRelationData* record = relationship.find(package_name))
        return record->is_analysed();
    SoftwareRelationData record(package_name, is_input);
    record.set_is_analysed(is_analysed);
    record.set_is_input(is_input);
    return relationship.insert_or_assign(package_name, std::move(record)).is_analysed();
}

bool SoftwareRelationship::is_pkg_analysed(const std::string& pkg_name) const {
    const SoftwareRelationData* record = relationship.find(pkg_name);
    return record == nullptr || record->is_analysed();
}

void SoftwareRelationship::set_analysed(const std::string& pkg_name) {
    if (SoftwareRelationData* record = relationship.find(pkg_name))
        record->set_is_analysed(true);
}

void SoftwareRelationship::add_dep_for_pkg(const std::string& pkg_name, const json::Value& dep_packages) {
    if (SoftwareRelationData* record = relationship.find(pkg_name))
        record->add_dep_package(dep_packages);
}

void SoftwareRelationship::write_relationship(const std::string& output_dir, const std::string& pkg_name) const {
    const std::string file_name = base::text::replace(pkg_name, "/", "#") + ".json";
    std::string path = output_dir;
    if (!path.empty() && !path.ends_with('/'))
        path += '/';
    path += file_name;
    save_data_to_json_file(path, relationship.to_json());
    common::UPLIFT_PROBE_LOG().info("Relationship for " + pkg_name + " are saved: " + path);
}

}  // namespace vx::probe
