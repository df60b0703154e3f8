#pragma once

// The hardware compatibility result of one source host: a summary of the
// machine, counts of its PCI cards by compatibility and one row per card;
// stored as hw_compat-<uuid>.json with save_data_to_json_file(path, data.to_json()).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/datastruct/field_record.hpp"

namespace vx::probe::hw {

class Summary : public Record {
  public:
    Summary();
    static Summary from_json(const base::json::Value& fields);

    base::json::Value& system_info() { return get("system_info"); }
    base::json::Value& bios_info() { return get("bios_info"); }
    base::json::Value& cpu_info() { return get("cpu_info"); }
    std::string generate_time() const { return text_field("generate_time"); }
    void set_generate_time(std::string value) { set("generate_time", std::move(value)); }
    bool is_virtual_machine() const { return flag_field("is_virtual_machine"); }
    void set_is_virtual_machine(bool value) { set("is_virtual_machine", value); }
};

class CountInfo : public Record {
  public:
    CountInfo();
    static CountInfo from_json(const base::json::Value& fields);

    // The four texts (all_cards_count, compatible_cards_count, cards_proportion,
    // total_proportion) and four numbers (level_zero_num .. level_three_num) are
    // read and written with get/set.
    std::int64_t level_num(std::string_view name) const { return integer_field(name); }
};

class CompatTable : public Record {
  public:
    CompatTable();
    static CompatTable from_json(const base::json::Value& fields);

    std::int64_t level() const { return integer_field("level"); }
    void set_level(std::int64_t value) { set("level", value); }
};

class HwCompatData : public Record {
  public:
    HwCompatData();
    static HwCompatData from_json(const base::json::Value& fields);
    base::json::Value to_json() const;

    // No value until the check sets them.
    std::optional<Summary>& summary() { return summary_; }
    const std::optional<Summary>& summary() const { return summary_; }
    std::optional<CountInfo>& count_info() { return count_info_; }
    const std::optional<CountInfo>& count_info() const { return count_info_; }
    std::vector<CompatTable>& table();
    const std::vector<CompatTable>& table() const;

  private:
    std::optional<Summary> summary_;
    std::optional<CountInfo> count_info_;
    std::optional<std::vector<CompatTable>> table_;
};

// The firmware and system identification the check passes around (not stored).
struct BiosAndSystem {
    const std::string bios_vendor;
    const std::string bios_version;
    const std::string manufacturer;
    const std::string product_name;
};

}  // namespace vx::probe::hw

namespace vx::probe {
using hw::HwCompatData;
}  // namespace vx::probe
