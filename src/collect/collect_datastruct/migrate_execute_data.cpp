/*
 * Keeps a migration job in memory and converts it to and from its JSON file. Items are typed
 * records inside nested ordered maps, type first, item key second. The counts do not follow the
 * items: write_summary has to run after the last result is set and before to_json, which writes
 * the summary as it stands. load likewise leaves the counts at zero.
 */
#include "collect/collect_datastruct/migrate_execute_data.hpp"

#include <fmt/format.h>

#include "collect/collect_tool/utils.hpp"

namespace vx::collect {

namespace json = base::json;

// result starts as FAILED, so a new item counts as failed until set_result says otherwise.
TransferData::TransferData() : Record("TransferData") {
    for (const char* name : {"transfer_path", "reload_path", "backup_path", "service_path", "details", "rpm_name",
                             "target_rpm_name", "filename", "src_os", "target_os"})
        set(name, "");
    set("result", std::string(MigrateExecuteData::FAILED));
    set("is_running", false);
    set("loaded", "");
    set("active", "");
}

TransferData TransferData::from_json(json::Value object) {
    TransferData item;
    item.replace_fields(std::move(object));
    return item;
}

Summary::Summary() : Record("Summary") {
    set("failed_num", 0);
    set("success_num", 0);
    set("migrate_num", 0);
}

void MigrateExecuteData::write_summary() {
    std::int64_t migrate = 0;
    std::int64_t failed = 0;
    std::int64_t success = 0;
    for (const auto& [type, items] : data) {
        for (const auto& [key, item] : items) {
            const json::Value& result = item.get("result");
            // An item with another result still adds to migrate_num: the results "success",
            // "failed" and "" give 3 migrated, 1 success and 1 failed.
            if (result == json::Value(SUCCESS))
                ++success;
            if (result == json::Value(FAILED))
                ++failed;
            ++migrate;
        }
    }
    summary.set("migrate_num", migrate);
    summary.set("failed_num", failed);
    summary.set("success_num", success);
}

namespace {

// Gives a reference into `object`, or to a shared empty object when the key is absent, so the
// caller can iterate without a test; `object` must outlive the use.
const json::Value& object_member(const json::Value& object, const std::string& key, std::string_view what) {
    static const json::Value empty = json::Value::object();
    const auto it = object.find(key);
    if (it == object.end())
        return empty;
    if (!it->is_object())
        throw RecordShapeError(fmt::format("{} is a JSON {}, not an object", what, it->type_name()));
    return *it;
}

}  // namespace

MigrateExecuteData MigrateExecuteData::load(const std::string& json_path) {
    const json::Value file = load_json_file(json_path);
    if (!file.is_object())
        throw RecordShapeError(fmt::format("{} holds a JSON {}, not an object", json_path, file.type_name()));
    MigrateExecuteData record;
    // A null uuid is refused like any other non-string; only an absent one leaves the text empty.
    if (const auto it = file.find("uuid"); it != file.end()) {
        if (!it->is_string())
            throw RecordShapeError(
                fmt::format("the uuid of {} is a JSON {}, not a string", json_path, it->type_name()));
        record.uuid = it->get<std::string>();
    }
    for (const auto& type : object_member(file, "data", "data").items()) {
        if (!type.value().is_object())
            throw RecordShapeError(
                fmt::format("data type {} is a JSON {}, not an object", type.key(), type.value().type_name()));
        // The type is entered before its items, so a type without items is kept as an empty map.
        TransferItems& items = record.data.insert_or_assign(type.key(), TransferItems{});
        for (const auto& item : type.value().items())
            items.insert_or_assign(item.key(), TransferData::from_json(item.value()));
    }
    return record;
}

json::Value MigrateExecuteData::to_json() const {
    json::Value out = json::Value::object();
    out["uuid"] = uuid;
    json::Value types = json::Value::object();
    for (const auto& [type, items] : data)
        types[type] = items.to_json();
    out["data"] = std::move(types);
    out["summary"] = summary.to_json();
    return out;
}

}  // namespace vx::collect
