/*
 * Feeds hand-written PCI listings and JSON records to the functions that turn a host's hardware
 * into cards and compare them with lists. A listing is split into groups at blank lines, a group
 * becomes a card if it is an endpoint, and cards can then be filtered. The tests also cover the
 * server model lookup and the loading of the compatibility list. They fix which odd input is
 * skipped and which raises an error.
 */
#include "uplift_probe/tool/fetch_host_facts.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace vx::probe {
namespace {

using base::json::Value;

// Builds the expected record in the key order vendorID, deviceID, svID, ssID. Empty svID and ssID
// are what a device without a subsystem line gets.
Value card(const char* vendor, const char* device, const char* sv = "", const char* ss = "") {
    Value entry = Value::object();
    entry["vendorID"] = vendor;
    entry["deviceID"] = device;
    entry["svID"] = sv;
    entry["ssID"] = ss;
    return entry;
}

// A trimmed-down `lspci -nvvv` listing.
const std::vector<std::string> kListing = {
    "",
    "00:00.0 0600: 8086:2020 (rev 04)",
    "\tSubsystem: 8086:0000",
    "\tCapabilities: [90] Express (v2) Root Port (Slot-), MSI 00",
    "",
    "   ",
    "00:04.0 0880: 8086:2021 (rev 04)",
    "\tSubsystem: 8086:0000",
    "\tCapabilities: [90] Express (v2) Root Complex Integrated Endpoint, MSI 00",
    "",
    "3b:00.0 0200: 8086:1572 (rev 02)   ",
    "\tSubsystem: 19e5:d11d",
    "\tCapabilities: [a0] Express (v2) Endpoint, MSI 00",
    "",
    "3b:00.1 0200: 8086:1572 (rev 02)",
    "\tSubsystem: 19e5:d11d",
    "\tCapabilities: [a0] Express (v2) Endpoint, MSI 00",
    "",
    "3c:00.0 0200: 8086:1572 (rev 02)",
    "\tSubsystem: 19e5:d11e",
    "\tCapabilities: [a0] Express (v2) Endpoint, MSI 00",
    "",
    "05:00.0 0300: 19e5:1711 (rev 01)",
    "\tCapabilities: [50] Express (v2) Legacy Endpoint, MSI 00",
    "",
    "06:00.0 0104: 1000:00AF (rev 01)",
    "\tSubsystem: 1000:4000",
    "\tCapabilities: [50] Express (v2) Endpoint, MSI 00",
};

TEST(FetchHostFacts, SplitListDropsEmptyGroupsAndKeepsTheLastOne) {
    EXPECT_TRUE(_split_list({}).empty());
    EXPECT_TRUE(_split_list({"", "  ", "\t"}).empty());
    // Lines are trimmed before they are stored, and two blank lines in a row do not open an empty
    // group. "\tc" has no blank line after it, so the last group must be closed by the end of the
    // input.
    const auto groups = _split_list({"", " a ", "b", "", "", "\tc"});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(groups[1], (std::vector<std::string>{"c"}));
}

TEST(FetchHostFacts, PciDevicesAreEndpointsWithoutDuplicates) {
    const std::vector<Value> devices = get_pci_devices(kListing);
    // Of the seven devices, 00:00.0 (root port) and 00:04.0 (integrated endpoint) are dropped.
    // 3b:00.1 has the same four ids as 3b:00.0 and is merged with it, while 3c:00.0 differs in its
    // ssID and stays. The legacy endpoint counts although it has no subsystem, and "00AF" keeps
    // its capitals.
    const std::vector<Value> expected = {card("8086", "1572", "19e5", "d11d"), card("8086", "1572", "19e5", "d11e"),
                                         card("19e5", "1711"), card("1000", "00AF", "1000", "4000")};
    EXPECT_EQ(devices, expected);
    ASSERT_FALSE(devices.empty());
    // The dumped text also pins the order of the keys.
    EXPECT_EQ(base::json::dumps(devices[0]),
              R"({"vendorID": "8086", "deviceID": "1572", "svID": "19e5", "ssID": "d11d"})");
}

TEST(FetchHostFacts, SubsystemIdsAreTheFirstWordAfterSubsystem) {
    struct Case {
        std::vector<std::string> lines;
        Value card;
    };
    // Ids of 300000 characters check that the search for the subsystem word copes with very long
    // input and cuts nothing off.
    const std::string long_id = std::string(300000, 'a') + ":" + std::string(300000, 'b');
    const std::vector<Case> cases = {
        // The word may stand on the next line; a "Subsystem:" without white space after it does not count.
        {{"01:00.0 0200: 8086:1572", "Subsystem:", "19e5:d11d", "Express Endpoint"},
         card("8086", "1572", "19e5", "d11d")},
        {{"01:00.0 0200: 8086:1572", "Subsystem:x Subsystem: 1:2", "Express Endpoint"}, card("8086", "1572", "1", "2")},
        {{"01:00.0 0200: 8086:1572", "Express Endpoint", "Subsystem:"}, card("8086", "1572")},
        {{"01:00.0 0200: 8086:1572", "Subsystem: " + long_id, "Express Endpoint"},
         card("8086", "1572", std::string(300000, 'a').c_str(), std::string(300000, 'b').c_str())},
    };
    for (const Case& c : cases) {
        const std::vector<Value> devices = get_pci_devices(c.lines);
        // Stops the test before devices[0] is read from an empty result.
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0], c.card);
    }
}

TEST(FetchHostFacts, MalformedDeviceLinesAreErrors) {
    // The three groups fail for different reasons: no third word on the device line, a third word
    // without a colon, and a subsystem word without a colon.
    EXPECT_THROW(get_pci_devices({"3b:00.0 0200", "Express Endpoint"}), std::invalid_argument);
    EXPECT_THROW(get_pci_devices({"3b:00.0 0200 80861572", "Express Endpoint"}), std::invalid_argument);
    EXPECT_THROW(get_pci_devices({"3b:00.0 0200 8086:1572", "Subsystem: 19e5", "Express Endpoint"}),
                 std::invalid_argument);
    // A device that is not kept is never parsed.
    EXPECT_TRUE(get_pci_devices({"garbage", "Root Port"}).empty());
}

TEST(FetchHostFacts, FilterCardsDropsHiddenCardsOnly) {
    EXPECT_TRUE(filter_cards({}).empty());
    Value shown = card("8086", "1572", "19e5", "d11d");
    shown["name"] = "eth0";
    // 19e5:1711 without a subsystem and 8086:a1ba with subsystem 19e5:3125 are hidden. The extra
    // "name" key of the shown card neither matters for the match nor gets lost.
    const std::vector<Value> kept =
        filter_cards({card("19e5", "1711"), shown, card("19E5", "1711"), card("8086", "a1ba", "19e5", "3125")});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], shown);
    EXPECT_EQ(kept[1], card("19E5", "1711"));  // ids keep their case

    // The ids must be present and must be text: a missing ssID or a numeric svID is an error, not
    // a card that simply fails to match.
    Value incomplete = card("8086", "1572");
    incomplete.erase("ssID");
    EXPECT_ANY_THROW(filter_cards({incomplete}));
    Value not_text = card("8086", "1572");
    not_text["svID"] = 5;
    EXPECT_ANY_THROW(filter_cards({not_text}));
}

TEST(FetchHostFacts, ServerModelLookup) {
    // Blanks around the listed model are ignored, but those in the name asked for are not, hence "
    // TaiShan 200" fails. The entry without a hardwareModel is passed over and does not match the
    // empty name.
    const Value servers = base::json::loads(R"([{"hardwareModel": "  TaiShan 200  "}, {"vendor": "x"}])");
    EXPECT_TRUE(is_server_compatible(std::string("TaiShan 200"), servers));
    EXPECT_FALSE(is_server_compatible(std::string(" TaiShan 200"), servers));
    EXPECT_FALSE(is_server_compatible(std::string(""), servers));
    EXPECT_FALSE(is_server_compatible(std::nullopt, servers));
    EXPECT_FALSE(is_server_compatible(std::string("Other"), servers));
    // An entry that is no object, or a model that is no text, raises an error.
    EXPECT_ANY_THROW(is_server_compatible(std::string("x"), base::json::loads(R"([1])")));
    EXPECT_ANY_THROW(is_server_compatible(std::string("x"), base::json::loads(R"([{"hardwareModel": 2}])")));
}

TEST(FetchHostFacts, CompatListIsTheWholeJsonValue) {
    const vx::test::TempDir tmp("fetch_host_facts_test");
    const std::filesystem::path& dir = tmp.path();
    for (const char* content : {R"([{"a": 1}])", R"({"b": [true]})", "7"}) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is read back. Opening it also truncates what the previous round wrote.
        std::ofstream(dir / "cards.json") << content;
        EXPECT_EQ(get_compat_cards(dir / "cards.json"), base::json::loads(content));
    }
    std::ofstream(dir / "cards.json") << "{broken";
    EXPECT_ANY_THROW(get_compat_cards(dir / "cards.json"));
    EXPECT_ANY_THROW(get_compat_cards(dir / "missing.json"));
}

}  // namespace
}  // namespace vx::probe
