/*
 * Builds the configuration collection's records as JSON field sets and reads them back from a
 * file. ConfigCollectData keeps its four maps and its counters as plain JSON, so the typed maps
 * that entries_of and load_data return are copies: a change to one reaches the record only through
 * a setter. Loading takes the file's members whole, then, unless told otherwise, rewrites each of
 * the four maps through load_data, which brings every entry to the same seven fields.
 */
#include "collect/collect_datastruct/config_collect_data.hpp"

#include "collect/collect_datastruct/collect_side.hpp"

namespace vx::collect {

namespace json = base::json;

ConfigData::ConfigData() : Record("ConfigData") {}

ConfigData::ConfigData(const ConfigDataArgs& args) : Record("ConfigData") {
    set("rpm_name", args.rpm_name);
    set("target_rpm_name", args.target_rpm_name);
    set("filename", args.filename);
    set("src_os", args.src_os);
    set("target_os", args.target_os);
    set("arch", args.arch);
    set("data", args.data);
}

SimpleConfigData::SimpleConfigData(std::string rpm_name, std::string target_rpm_name, std::string filename,
                                   json::Value data)
    : Record("SimpleConfigData") {
    set("rpm_name", std::move(rpm_name));
    set("target_rpm_name", std::move(target_rpm_name));
    set("filename", std::move(filename));
    set("children", std::move(data));
}

CountInfo::CountInfo() : Record("CountInfo") {
    set("diff_num", 0);
    set("rpm_service_diff_num", 0);
    set("network_config_diff_num", 0);
    set("kernel_config_diff_num", 0);
    set("fstab_config_diff_num", 0);
}

// The total is derived here and cannot be passed in: counts of 2, 1, 0 and 3 give a diff_num of 6.
void CountInfo::add_num(std::int64_t rpm_service, std::int64_t network, std::int64_t kernel, std::int64_t fstab) {
    set("rpm_service_diff_num", rpm_service);
    set("network_config_diff_num", network);
    set("kernel_config_diff_num", kernel);
    set("fstab_config_diff_num", fstab);
    set("diff_num", rpm_service + network + kernel + fstab);
}

ConfigCollectData::ConfigCollectData() : Record("ConfigCollectData") {
    set("rpm_service", json::Value::object());
    set("kernel_config", json::Value::object());
    set("network_config", json::Value::object());
    set("fstab_config", json::Value::object());
    set("count_info", CountInfo().to_json());
    set("uuid", "");
}

void ConfigCollectData::add_count_info(std::int64_t rpm_service, std::int64_t network, std::int64_t kernel,
                                       std::int64_t fstab) {
    CountInfo info;
    const json::Value& current = get("count_info");
    // A loaded count_info may carry members beyond the five counters; starting from it keeps them,
    // while a value that is no object gives way to fresh zeros.
    if (current.is_object())
        info.replace_fields(current);
    info.add_num(rpm_service, network, kernel, fstab);
    set("count_info", info.to_json());
}

ConfigCollectData ConfigCollectData::load(const std::string& json_path, bool load_sub) {
    json::Value data = CollectSide::load_json_file(json_path);
    ConfigCollectData record;
    record.replace_fields(std::move(data));
    // Without the rebuild, entries keep the members the file gave them, target_os and
    // target_rpm_name included.
    if (!load_sub)
        return record;
    // Check every map before changing any, so that no half-rebuilt record exists.
    json::Value rebuilt = record.to_json();
    // Only these four members are rewritten; uuid, count_info and unknown ones stay as the file
    // has them.
    for (const char* kind : {"rpm_service", "kernel_config", "network_config", "fstab_config"}) {
        rebuilt[kind] = load_data(record.get(kind)).to_json();
    }
    record.replace_fields(std::move(rebuilt));
    return record;
}

ConfigDataMap ConfigCollectData::entries_of(const json::Value& map) {
    if (!map.is_object())
        throw RecordShapeError("a configuration map must be a JSON object");
    ConfigDataMap result;
    // Entries are taken member for member, so an accessor can still throw for a field that an
    // entry lacks.
    for (const auto& [key, entry] : map.items()) {
        ConfigData item;
        item.replace_fields(entry);
        result.insert_or_assign(key, std::move(item));
    }
    return result;
}

ConfigDataMap ConfigCollectData::load_data(const json::Value& config_data) {
    if (!config_data.is_object())
        throw RecordShapeError("a configuration map must be a JSON object");
    ConfigDataMap result;
    for (const auto& [key, entry] : config_data.items()) {
        if (!entry.is_object())
            throw RecordShapeError("a configuration entry must be a JSON object");
        ConfigData item;
        // member_or falls back only for an absent key, so a stored null stays null; members not
        // named here are dropped.
        item.set("rpm_name", member_or(entry, "rpm_name", ""));
        // Both target fields are blanked even when the entry has a value: a stored target_os of
        // "x" comes back as "".
        item.set("target_rpm_name", "");
        item.set("filename", member_or(entry, "filename", ""));
        item.set("src_os", member_or(entry, "src_os", ""));
        item.set("target_os", "");
        item.set("arch", member_or(entry, "arch", ""));
        item.set("data", member_or(entry, "data", ""));
        result.insert_or_assign(key, std::move(item));
    }
    return result;
}

}  // namespace vx::collect
