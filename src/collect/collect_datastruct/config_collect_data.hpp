// The configuration collection result (cfgfile_gather_result.json): per kind (service units,
// kernel, network, mount table) a map from collected item to its record, difference counters
// and the collection's UUID.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "collect/collect_datastruct/record.hpp"

namespace vx::collect {

// The values of one collected item, handed to ConfigData.
struct ConfigDataArgs {
    std::string rpm_name;
    std::string filename;
    std::string src_os;
    std::string arch;
    base::json::Value data;  // normally the item's lines
    std::string target_os;
    std::string target_rpm_name;
};

// One collected item; fields rpm_name, target_rpm_name, filename, src_os, target_os, arch, data.
class ConfigData : public Record {
  public:
    explicit ConfigData(const ConfigDataArgs& args);

    std::string rpm_name() const { return text_field("rpm_name"); }
    std::string target_rpm_name() const { return text_field("target_rpm_name"); }
    std::string filename() const { return text_field("filename"); }
    std::string src_os() const { return text_field("src_os"); }
    std::string target_os() const { return text_field("target_os"); }
    std::string arch() const { return text_field("arch"); }
    const base::json::Value& data() const { return get("data"); }

  private:
    friend class ConfigCollectData;
    ConfigData();
};

using ConfigDataMap = OrderedMap<ConfigData>;

// A lighter record of one configuration file: rpm_name, target_rpm_name, filename, children.
class SimpleConfigData : public Record {
  public:
    SimpleConfigData(std::string rpm_name, std::string target_rpm_name, std::string filename, base::json::Value data);
};

// Difference counters: diff_num (the total), then one per kind.
class CountInfo : public Record {
  public:
    CountInfo();
    // Replaces the four counters and sets the total to their sum.
    void add_num(std::int64_t rpm_service, std::int64_t network, std::int64_t kernel, std::int64_t fstab);
    std::int64_t diff_num() const { return get("diff_num").get<std::int64_t>(); }
};

class ConfigCollectData : public Record {
  public:
    // Four empty maps, zero counts, an empty uuid.
    ConfigCollectData();

    void add_count_info(std::int64_t rpm_service, std::int64_t network, std::int64_t kernel, std::int64_t fstab);

    void set_rpm_service(const ConfigDataMap& map) { set("rpm_service", map.to_json()); }
    void set_kernel_config(const ConfigDataMap& map) { set("kernel_config", map.to_json()); }
    void set_network_config(const ConfigDataMap& map) { set("network_config", map.to_json()); }
    void set_fstab_config(const ConfigDataMap& map) { set("fstab_config", map.to_json()); }
    void set_uuid(const std::string& uuid) { set("uuid", uuid); }

    // The entries of a map as they are held.
    ConfigDataMap rpm_service() const { return entries_of(get("rpm_service")); }
    ConfigDataMap kernel_config() const { return entries_of(get("kernel_config")); }
    ConfigDataMap network_config() const { return entries_of(get("network_config")); }
    ConfigDataMap fstab_config() const { return entries_of(get("fstab_config")); }
    std::string uuid() const { return text_field("uuid"); }

    // The file's top-level members as the record's whole field set; with `load_sub` the four
    // maps are read entry by entry (load_data) and must be present. Throws the reader's errors,
    // MissingFieldError or RecordShapeError.
    static ConfigCollectData load(const std::string& json_path, bool load_sub = true);

    // Entry objects as ConfigData: rpm_name, filename, src_os, arch and data taken from the entry
    // ("" when absent), target_os and target_rpm_name empty.
    static ConfigDataMap load_data(const base::json::Value& config_data);

  private:
    static ConfigDataMap entries_of(const base::json::Value& map);
};

}  // namespace vx::collect
