/*
 * Feeds captured or hand-written output of dmidecode, lscpu, lspci and the virtualisation probe to
 * HardwareCompatCheck and checks the JSON report it writes. The fixture sets the target system in
 * the shared trait and writes small compatibility lists into a temporary folder; run() then builds
 * a check on them, runs it and loads the report. The text parsers, the virtualisation answer and
 * the percentage rounding are also tested directly, without a report.
 */
#include "uplift_probe/compat/hardware_compat_check.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "support/test_paths.hpp"
#include "uplift_probe/component/common_attribute.hpp"
#include "uplift_probe/database/database_test_support.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::compat {
namespace {

using base::json::Value;

std::vector<std::string> captured(const std::string& name) {
    const auto text = base::fs::read_file(vx::test::source_dir() / "tests/uplift_probe/compat/hardware" / name);
    return base::text::splitlines(text);
}

// A card in the lspci -nvvv layout, as an endpoint.
std::vector<std::string> card(const std::string& ids, const std::string& subsystem) {
    // The Endpoint line is what makes the device count as a card, since a listing without one
    // gives a count of 0. The empty last line ends the block, so that several cards can be joined
    // into one listing.
    return {"01:00.0 0200: " + ids + " (rev 01)", "\tSubsystem: " + subsystem,
            "\tCapabilities: [a0] Express (v2) Endpoint, MSI 00", ""};
}

class HardwareCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lists below spell this system as "Tessarion 22.03 LTS", so the check has to match
        // the two spellings. The shared trait outlives the fixture and is not reset here.
        shared_trait().target_os_name = "Tessarion22.03-LTS";
        base::fs::makedirs(dir_.file("compatibility"), 0755, true);
        // The order of the records matters: the two 8086:1521 entries differ only in ssID and
        // chipModel, and a card that matches neither ssID is expected to get the chip of the
        // first. Two of the 15b3 entries lack fields, and the check must get past them to reach
        // CX5.
        write("compat_card_en.json", R"([
          {"vendorID": "8086", "deviceID": "1521", "svID": "8086", "ssID": "0001", "os": "Tessarion 22.03 LTS", "chipModel": "I350"},
          {"vendorID": "8086", "deviceID": "1521", "svID": "8086", "ssID": "0002", "os": "Tessarion 22.03 LTS", "chipModel": "I350-b"},
          {"vendorID": "15b3", "deviceID": "1017", "os": "Tessarion 22.03 LTS", "chipModel": "no ids"},
          {"vendorID": "15b3", "deviceID": "1017", "svID": "15b3", "ssID": "0020", "os": "Tessarion 22.03 LTS"},
          {"vendorID": "15b3", "deviceID": "1017", "svID": "15b3", "ssID": "0021", "os": "Tessarion 22.03 LTS", "chipModel": "CX5"},
          {"vendorID": "1000", "deviceID": "0097", "svID": "1000", "ssID": "3090", "os": "Other 1", "chipModel": "SAS"}
        ])");
        write("compat_server_en.json", R"([{"hardwareModel": " TaiShan 200 "}])");
        base_info_.set("uuid", "job-1");
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_.file("compatibility/" + name)) << text;
    }
    // The uuid job-1 appears twice in the path, as the folder and within the file name.
    Value run(HardwareConfigData& data) {
        HardwareCompatCheck check(data, base_info_, dir_.file("out"), dir_.file("compatibility"));
        check.run();
        return base::json::load_file(dir_.file("out/job-1/hw_compat-job-1.json"));
    }

    database::testing::TempDir dir_;
    check::CollectTypeData base_info_;
};

TEST_F(HardwareCheckTest, CapturedMachine) {
    HardwareConfigData data;
    data.set_dmidecode(captured("dmidecode.txt"));
    data.set_lscpu(captured("lscpu.txt"));
    data.set_lspci_nvvv(captured("lspci_nvvv.txt"));
    data.set_machine_type(captured("detect_virt.txt"));
    const Value result = run(data);
    const Value& summary = result.at("summary");
    EXPECT_EQ(summary.at("cpu_info").at("architecture"), "x86_64");
    EXPECT_FALSE(summary.at("cpu_info").at("model_name").get<std::string>().empty());
    // dmidecode found no firmware table here: all four values empty.
    EXPECT_EQ(summary.at("system_info").dump(), R"({"manufacturer":"","product_name":""})");
    // The time differs from run to run, so only its length is checked.
    EXPECT_EQ(summary.at("generate_time").get<std::string>().size(), 14u);
    EXPECT_TRUE(summary.at("is_virtual_machine").get<bool>());
    // This listing shows no endpoint (no capabilities are readable).
    EXPECT_EQ(result.at("count_info").at("all_cards_count"), "0");
    // With a listing but no cards the share is 100%; without any lspci data it is N/A, as
    // NoPciDataAndUnknownHost shows.
    EXPECT_EQ(result.at("count_info").at("cards_proportion"), "100%");
    EXPECT_EQ(result.at("count_info").at("total_proportion"), "100%");
}

TEST_F(HardwareCheckTest, SummaryParsers) {
    const std::string dmi =
        "# dmidecode 3.3\nHandle 0x0000\nBIOS Information\n\tVendor: \tAmerican Megatrends \n\tVersion: 1.2\n"
        "\tRelease Date: 2020\n\nHandle 0x0001\nSystem Information\n\tManufacturer: Huawei\n"
        "\tProduct Name: TaiShan 200 \n\tVersion: x\n";
    const auto found = parse_dmidecode(dmi);
    EXPECT_EQ(found.bios_vendor, "American Megatrends");
    EXPECT_EQ(found.bios_version, "1.2");
    EXPECT_EQ(found.manufacturer, "Huawei");
    EXPECT_EQ(found.product_name, "TaiShan 200");
    // The last line, a tab, "Version: x" and a newline, is 12 characters long. Cutting 12 leaves
    // the product name with its newline; cutting 13 takes that newline too, and the name is then
    // not recognised.
    EXPECT_EQ(parse_dmidecode(dmi.substr(0, dmi.size() - 13)).product_name, "");  // no newline after the name
    EXPECT_EQ(parse_dmidecode(dmi.substr(0, dmi.size() - 12)).product_name, "TaiShan 200");
    // The BIOS block must come before the system block; in the reverse order its vendor is not
    // found.
    EXPECT_EQ(parse_dmidecode("System Information\n\tManufacturer: a\n\tProduct Name: b\nBIOS Information\n"
                              "\tVendor: c\n\tVersion: d\n")
                  .bios_vendor,
              "");
    EXPECT_EQ(parse_lscpu("Architecture: aarch64\nCPU(s): 4\nModel name:  Kunpeng-920\n"),
              std::pair(std::string("aarch64"), std::string("Kunpeng-920")));
    // Here too the order counts: Architecture has to precede Model name, or there is no result at
    // all.
    EXPECT_FALSE(parse_lscpu("Model name: x\nArchitecture: y\n"));
}

// No lines, an empty line and a blank line all mean that the probe gave no answer. "None " shows
// that case and blanks around the word are ignored; kvm stands for an answer other than none.
TEST_F(HardwareCheckTest, VirtualisationProbe) {
    const std::vector<std::pair<std::vector<std::string>, Virtualisation>> cases = {
        {{}, Virtualisation::Unknown},        {{""}, Virtualisation::Unknown},       {{"  "}, Virtualisation::Unknown},
        {{"none"}, Virtualisation::Physical}, {{"None "}, Virtualisation::Physical}, {{"kvm"}, Virtualisation::Virtual},
    };
    for (const auto& [lines, expected] : cases) {
        HardwareConfigData data;
        data.set_machine_type(lines);
        HardwareCompatCheck check(data, base_info_, dir_.file("out"), dir_.file("compatibility"));
        EXPECT_EQ(check.virtualisation(), expected) << lines.size();
    }
}

TEST_F(HardwareCheckTest, CardsMatchedAtTheirLevels) {
    // Must exist before run(), so that the warnings checked at the end are caught.
    probe::testing::LogCapture log;
    HardwareConfigData data;
    std::vector<std::string> lspci;
    for (const auto& [ids, sub] : std::vector<std::pair<std::string, std::string>>{
             {"8086:1521", "8086:0002"},   // level 0, the second record
             {"8086:1521", "8086:00ff"},   // level 1
             {"15b3:1017", "15b3:0021"},   // level 0 past the records without fields
             {"1000:0097", "1000:3090"}})  // listed for another system
        for (auto& line : card(ids, sub))
            lspci.push_back(line);
    data.set_lspci_nvvv(lspci);
    data.set_machine_type({"none"});
    const Value result = run(data);
    const Value& table = result.at("table");
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(
        table.at(0).dump(),
        R"({"vendor_id":"8086","device_id":"1521","sv_id":"8086","ss_id":"0002","chip_model":"I350-b","is_compatible":"是","level":0})");
    // Vendor, device and svID match but ssID 00ff is not listed, which gives level 1. This still
    // counts as compatible.
    EXPECT_EQ(table.at(1).at("level"), 1);
    EXPECT_EQ(table.at(1).at("chip_model"), "I350");
    EXPECT_EQ(table.at(2).at("chip_model"), "CX5");
    // The only record for this card names another system, so it ends at level 3 with no chip model
    // and is the one card counted as incompatible.
    EXPECT_EQ(table.at(3).at("level"), 3);
    EXPECT_EQ(table.at(3).at("chip_model"), "");
    // Two cards at level 0 and one at level 1 make 3 of 4, hence 75%. The card counts are strings
    // in the report, the level counts numbers.
    EXPECT_EQ(
        result.at("count_info").dump(),
        R"({"all_cards_count":"4","compatible_cards_count":"3","cards_proportion":"75%","total_proportion":"75%","level_zero_num":2,"level_one_num":1,"level_two_num":0,"level_three_num":1})");
    EXPECT_FALSE(log.messages("WARNING").empty());
}

TEST_F(HardwareCheckTest, NoPciDataAndUnknownHost) {
    HardwareConfigData data;  // no lspci run, no virtualisation answer
    data.set_dmidecode(
        base::text::splitlines("BIOS Information\n\tVendor: v\n\tVersion: 1\nSystem Information\n"
                               "\tManufacturer: m\n\tProduct Name: other\n"));
    const Value result = run(data);
    // An unknown virtualisation answer is reported as false, the same as a physical machine.
    EXPECT_FALSE(result.at("summary").at("is_virtual_machine").get<bool>());
    EXPECT_EQ(result.at("count_info").at("cards_proportion"), "N/A");
    EXPECT_EQ(result.at("count_info").at("total_proportion"), "N/A");
}

// Exact halves go to the even neighbour: 1 of 8 is 12.5 and gives 12%, while 3 of 8 is 37.5 and
// gives 38%. As a result 1 of 200 shows 0% although one card is compatible, and 199 of 200 shows
// 100% although one is not.
TEST(HardwareProportionTest, HalfToEven) {
    const std::vector<std::tuple<int, int, std::string>> cases = {{1, 3, "33%"}, {2, 3, "67%"},  {1, 8, "12%"},
                                                                  {3, 8, "38%"}, {1, 200, "0%"}, {199, 200, "100%"}};
    for (const auto& [compatible, all, expected] : cases)
        EXPECT_EQ(HardwareCompatCheck::proportion_text(compatible, all), expected);
}

}  // namespace
}  // namespace vx::probe::compat
