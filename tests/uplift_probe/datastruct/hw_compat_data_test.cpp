/*
 * Pins the JSON form of the hardware compatibility records: the defaults of new ones, values set
 * and read back, and a document whose fields differ from the full set. Comparing dumped text fixes
 * the key order as well as the values.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "uplift_probe/datastruct/device_fitness_record.hpp"

namespace vx::probe::hw {
namespace {

namespace json = base::json;

TEST(HwCompatData, FreshRecordForm) {
    // The two nested records start as null, not as empty objects, while the table starts as an
    // empty array.
    EXPECT_EQ(json::dumps(HwCompatData().to_json()), R"({"summary": null, "count_info": null, "table": []})");
    EXPECT_EQ(
        json::dumps(Summary().to_json()),
        R"({"system_info": {}, "bios_info": {}, "cpu_info": {}, "generate_time": "", "is_virtual_machine": true})");
    EXPECT_EQ(
        json::dumps(CountInfo().to_json()),
        R"({"all_cards_count": "", "compatible_cards_count": "", "cards_proportion": "", "total_proportion": "", )"
        R"("level_zero_num": 0, "level_one_num": 0, "level_two_num": 0, "level_three_num": 0})");
    EXPECT_EQ(json::dumps(CompatTable().to_json()),
              R"({"vendor_id": "", "device_id": "", "sv_id": "", "ss_id": "", "chip_model": "", "is_compatible": "", )"
              R"("level": 0})");
}

TEST(HwCompatData, FilledRecordAndRoundTrip) {
    HwCompatData data;
    HwCompatData other;
    Summary summary;
    summary.system_info()["manufacturer"] = "ACME";
    summary.set_is_virtual_machine(false);
    data.summary() = summary;
    data.count_info() = CountInfo();
    // The arrow works only after the assignment above, since a new record holds no count_info.
    data.count_info()->set("level_two_num", 2);
    CompatTable row;
    row.set("vendor_id", "8086");
    row.set_level(2);
    data.table().push_back(row);
    EXPECT_TRUE(other.table().empty());  // every record has its own table

    const json::Value written = data.to_json();
    EXPECT_EQ(written.at("summary").at("system_info"), json::loads(R"({"manufacturer": "ACME"})"));
    EXPECT_EQ(written.at("table").at(0).at("vendor_id"), "8086");
    EXPECT_EQ(HwCompatData::from_json(written).to_json(), written);

    // Here table comes before summary, the reverse of a fresh record, so equal text below shows
    // that loading keeps the document's own order and its unknown keys.
    const json::Value odd = json::loads(R"({"table": [{"vendor_id": "1", "extra": 2}], "summary": null, "x": 1})");
    const HwCompatData loaded = HwCompatData::from_json(odd);
    EXPECT_EQ(json::dumps(loaded.to_json()), json::dumps(odd));
    EXPECT_FALSE(loaded.summary().has_value());
    // A field absent from the loaded row throws when read; the default of 0 is not put in its
    // place.
    EXPECT_THROW(loaded.table().at(0).level(), MissingFieldError);

    const BiosAndSystem ids{"vendor", "1.0", "maker", "box"};
    EXPECT_EQ(ids.product_name, "box");
}

}  // namespace
}  // namespace vx::probe::hw
