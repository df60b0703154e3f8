// The raw lines of the hardware collection (device_gather_result.json): firmware tables,
// virtualisation probe, CPU description and verbose PCI listing, in this order.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "collect/collect_datastruct/collect_side.hpp"
#include "collect/collect_datastruct/record.hpp"

namespace vx::collect {

template <class Side>
class BasicHardwareConfigData : public Record {
  public:
    using Lines = std::vector<std::string>;

    BasicHardwareConfigData() : Record("HardwareConfigData") {
        set("dmidecode", base::json::Value::array());
        set("machine_type", base::json::Value::array());
        set("lscpu", base::json::Value::array());
        set("lspci_nvvv", base::json::Value::array());
    }

    Lines dmidecode() const { return text_list_field("dmidecode"); }
    Lines machine_type() const { return text_list_field("machine_type"); }
    Lines lscpu() const { return text_list_field("lscpu"); }
    Lines lspci_nvvv() const { return text_list_field("lspci_nvvv"); }

    void set_dmidecode(const Lines& lines) { set("dmidecode", lines); }
    void set_machine_type(const Lines& lines) { set("machine_type", lines); }
    void set_lscpu(const Lines& lines) { set("lscpu", lines); }
    void set_lspci_nvvv(const Lines& lines) { set("lspci_nvvv", lines); }

    // A record whose fields are exactly the file's top-level members. Throws the reader's
    // errors, or RecordShapeError for a top level that is not an object.
    static BasicHardwareConfigData load(const std::string& json_path) {
        base::json::Value data = Side::load_json_file(json_path);
        BasicHardwareConfigData record;
        record.replace_fields(std::move(data));
        return record;
    }
};

using HardwareConfigData = BasicHardwareConfigData<CollectSide>;

}  // namespace vx::collect
