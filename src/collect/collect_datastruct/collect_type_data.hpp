// What one collection is (base_info.json): its collect types, job id, address field, source OS
// name and architecture. One definition for both sides: the collection writes the address field
// as "ip", the check side's fresh records name it "ip_address"; a loaded record has whatever the
// file has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "collect/collect_datastruct/collect_side.hpp"
#include "collect/collect_datastruct/record.hpp"

namespace vx::collect {

template <class Side>
class BasicCollectTypeData : public Record {
  public:
    BasicCollectTypeData() : Record("CollectTypeData") {
        set("collect_type", base::json::Value::array());
        set("uuid", uuid1());
        set(Side::address_field, "");
        set("os_name", "");
        set("arch", "");
    }

    // Appends a non-empty collect type that the list does not hold yet.
    void add_collect_type(std::string_view collect_type) {
        if (collect_type.empty())
            return;
        base::json::Value& list = get("collect_type");
        for (const auto& entry : list) {
            if (entry.is_string() && entry.get_ref<const std::string&>() == collect_type)
                return;
        }
        list.push_back(std::string(collect_type));
    }
    void add_os_name(std::string_view os_name) { set("os_name", std::string(os_name)); }
    void add_arch(std::string_view arch) { set("arch", std::string(arch)); }

    std::vector<std::string> collect_type() const { return text_list_field("collect_type"); }
    std::string uuid() const { return text_field("uuid"); }
    std::string address() const { return text_field(Side::address_field); }
    std::string os_name() const { return text_field("os_name"); }
    std::string arch() const { return text_field("arch"); }

    // A record holding exactly the members of the file's top-level object. Throws the reader's
    // errors, or RecordShapeError for a top level that is not an object.
    static BasicCollectTypeData load(const std::string& json_path) {
        base::json::Value data = Side::load_json_file(json_path);
        BasicCollectTypeData record;
        record.replace_fields(std::move(data));
        return record;
    }
};

using CollectTypeData = BasicCollectTypeData<CollectSide>;

}  // namespace vx::collect
