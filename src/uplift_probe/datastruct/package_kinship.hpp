#pragma once

// The packages that one piece of reserved software depends on: a map from
// package name to its relation record, written as one JSON file per reserved
// input under software_relation/, loaded and written back by the
// compatibility check.

#include <string>

#include "base/json.hpp"
#include "uplift_probe/datastruct/field_record.hpp"

namespace vx::probe {

class SoftwareRelationData : public Record {
  public:
    explicit SoftwareRelationData(std::string package_name, bool is_input = false);
    // A record with exactly the fields of `fields`.
    static SoftwareRelationData from_json(const std::string& package_name, const base::json::Value& fields);

    std::string package_name() const { return text_field("package_name"); }
    bool is_analyse_failed() const { return flag_field("is_analyse_failed"); }
    bool is_input() const { return flag_field("is_input"); }
    void set_is_input(bool value) { set("is_input", value); }
    bool is_uncompatible() const { return flag_field("is_uncompatible"); }
    void set_is_uncompatible(bool value) { set("is_uncompatible", value); }
    bool is_analysed() const { return flag_field("is_analysed"); }
    void set_is_analysed(bool value) { set("is_analysed", value); }
    bool is_tessarion() const { return flag_field("is_tessarion"); }
    const base::json::Value& target_package() const { return get("target_package"); }
    const base::json::Value& dep_package() const { return get("dep_package"); }

    // One name (a text) or an array of names; each name once, in first-added order.
    void add_dep_package(const base::json::Value& dep_packages);
};

class SoftwareRelationship {
  public:
    using Map = OrderedMap<SoftwareRelationData>;

    SoftwareRelationship() = default;

    // A new map read from a relationship file. load_json_file's errors pass on;
    // a member that is no object is RecordShapeError.
    static Map load(const std::string& json_path);

    // Adds a record unless the name has one; gives the record's is_analysed.
    bool add_package(const std::string& package_name, bool is_input = false, bool is_analysed = false);
    // True for a name without a record.
    bool is_pkg_analysed(const std::string& pkg_name) const;
    void set_analysed(const std::string& pkg_name);
    void add_dep_for_pkg(const std::string& pkg_name, const base::json::Value& dep_packages);
    // Writes the map to <output_dir>/<pkg_name, "/" -> "#">.json.
    void write_relationship(const std::string& output_dir, const std::string& pkg_name) const;

    Map relationship;
};

}  // namespace vx::probe
