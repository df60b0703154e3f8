#include "uplift_probe/datastruct/device_fitness_record.hpp"

namespace vx::probe::hw {

namespace json = base::json;
using record_detail::children_json;
using record_detail::load_child;
using record_detail::load_children;
using record_detail::typed_child;

Summary::Summary() : Record("Summary") {
    fields_["system_info"] = json::Value::object();
    fields_["bios_info"] = json::Value::object();
    fields_["cpu_info"] = json::Value::object();
    fields_["generate_time"] = "";
    fields_["is_virtual_machine"] = true;
}

Summary Summary::from_json(const json::Value& fields) {
    return loaded<Summary>(fields);
}

CountInfo::CountInfo() : Record("CountInfo") {
    for (const char* name : {"all_cards_count", "compatible_cards_count", "cards_proportion", "total_proportion"}) {
        fields_[name] = "";
    }
    for (const char* name : {"level_zero_num", "level_one_num", "level_two_num", "level_three_num"})
        fields_[name] = 0;
}

CountInfo CountInfo::from_json(const json::Value& fields) {
    return loaded<CountInfo>(fields);
}

CompatTable::CompatTable() : Record("CompatTable") {
    for (const char* name : {"vendor_id", "device_id", "sv_id", "ss_id", "chip_model", "is_compatible"}) {
        fields_[name] = "";
    }
    fields_["level"] = 0;
}

CompatTable CompatTable::from_json(const json::Value& fields) {
    return loaded<CompatTable>(fields);
}

HwCompatData::HwCompatData() : Record("HwCompatData") {
    table_.emplace();
    fields_["summary"] = nullptr;
    fields_["count_info"] = nullptr;
    fields_["table"] = nullptr;
}

HwCompatData HwCompatData::from_json(const json::Value& fields) {
    auto record = loaded<HwCompatData>(fields);
    record.summary_ = load_child<Summary>(fields, "summary");
    record.count_info_ = load_child<CountInfo>(fields, "count_info");
    record.table_ = load_children<CompatTable>(fields, "table", "HwCompatData");
    return record;
}

json::Value HwCompatData::to_json() const {
    json::Value out = fields_;
    // A summary or counts set on a record read without the field joins at the end.
    if (summary_)
        out["summary"] = summary_->to_json();
    else if (out.contains("summary") && fields_.at("summary").is_object())
        out["summary"] = nullptr;
    if (count_info_)
        out["count_info"] = count_info_->to_json();
    else if (out.contains("count_info") && fields_.at("count_info").is_object())
        out["count_info"] = nullptr;
    if (table_ && out.contains("table"))
        out["table"] = children_json(*table_);
    return out;
}

std::vector<CompatTable>& HwCompatData::table() {
    return typed_child(table_, *this, "table");
}
const std::vector<CompatTable>& HwCompatData::table() const {
    return typed_child(table_, *this, "table");
}

}  // namespace vx::probe::hw
