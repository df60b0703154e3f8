#include "uplift_probe/datastruct/package_kinship.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/tool/json_file.hpp"

namespace vx::probe {

namespace json = base::json;

SoftwareRelationData::SoftwareRelationData(std::string package_name, bool is_input)
    : FieldRecord("SoftwareRelationData") {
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
  record.adopt(fields);
  return record;
}

void SoftwareRelationData::add_dep_package(const json::Value& dep_packages) {
  json::Value& list = slot("dep_package");
  auto add = [&list](const json::Value& name) {
    for (const auto& element : list) {
      if (element == name) return;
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
  for (const auto& name : dep_packages) add(name);
}

SoftwareRelationship::Map SoftwareRelationship::load(const std::string& json_path) {
  const json::Value content = load_json_file(json_path);
  if (!content.is_object()) throw RecordShapeError("relationship file " + json_path + " holds no object");
  Map map;
  for (auto it = content.begin(); it != content.end(); ++it) {
    if (!it->is_object()) {
      throw RecordShapeError("relationship file " + json_path + ": member " + it.key() + " is no object");
    }
    map.emplace(it.key(), SoftwareRelationData::from_json(it.key(), *it));
  }
  return map;
}

bool SoftwareRelationship::add_package(const std::string& package_name, bool is_input, bool is_analysed) {
  auto it = relationship.find(package_name);
  if (it == relationship.end()) {
    SoftwareRelationData record(package_name, is_input);
    record.set_is_analysed(is_analysed);
    record.set_is_input(is_input);
    it = relationship.emplace(package_name, std::move(record)).first;
  }
  return it->second.is_analysed();
}

bool SoftwareRelationship::is_pkg_analysed(const std::string& pkg_name) const {
  auto it = relationship.find(pkg_name);
  return it == relationship.end() ? true : it->second.is_analysed();
}

void SoftwareRelationship::set_analysed(const std::string& pkg_name) {
  if (auto it = relationship.find(pkg_name); it != relationship.end()) it->second.set_is_analysed(true);
}

void SoftwareRelationship::add_dep_for_pkg(const std::string& pkg_name, const json::Value& dep_packages) {
  if (auto it = relationship.find(pkg_name); it != relationship.end()) it->second.add_dep_package(dep_packages);
}

json::Value SoftwareRelationship::to_json(const Map& relationship) {
  json::Value out = json::Value::object();
  for (const auto& [name, record] : relationship) out[name] = record.to_json();
  return out;
}

void SoftwareRelationship::write_relationship(const std::string& output_dir, const std::string& pkg_name) const {
  const std::string file_name = base::text::replace(pkg_name, "/", "#") + ".json";
  std::string path = output_dir;
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += file_name;
  save_data_to_json_file(path, to_json());
  common::UPLIFT_PROBE_LOG().info("Relationship for " + pkg_name + " are saved: " + path);
}

}  // namespace vx::probe
