/*
 * Turns a collected PCI listing into device objects and answers two compatibility questions about
 * cards and servers. The listing is cut into blocks at blank lines, each endpoint block becomes an
 * object with four ids, and repeated ids are dropped. Those objects have the shape that the
 * hidden-card filter expects, since both sides use the same key list. The server check is separate
 * and works on a loaded list of models.
 */
#include "uplift_probe/tool/fetch_host_facts.hpp"

#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "base/text.hpp"
#include "uplift_probe/tool/json_file.hpp"

namespace vx::probe {

namespace json = base::json;
namespace text = base::text;

const std::array<std::string_view, 11> hided_cards = {
    "19e5 1710",            // iBMC management controller
    "19e5 1711",            // iBMC virtual display
    "102b 0522",            // G200e BMC display
    "102b 0532",            // G200eW BMC display
    "102b 0533",            // G200eH BMC display
    "102b 0534",            // G200eR BMC display
    "102b 0536",            // G200eW3 BMC display
    "102b 0538",            // G200eH3 BMC display
    "1a03 2000",            // BMC graphics
    "1a03 1150",            // BMC PCI bridge
    "8086 a1ba 19e5 3125",  // platform management engine interface
};

namespace {

std::vector<std::string> split_colon(const std::string& text) {
    return text::split(text, ":");
}

// The first match of the pattern "Subsystem:\s+(\S+)" in `device_text`: the
// captured word, or nothing. Scanned by hand: std::regex recurses once per
// character, and a very long word in a collected listing would exhaust the stack.
std::optional<std::string> subsystem_word(std::string_view device_text) {
    static constexpr std::string_view key = "Subsystem:";
    // Skips from byte `i` the characters that are white space (`spaces`) or that
    // are not; returns where it stopped.
    auto skip = [&](std::size_t i, bool spaces) {
        while (i < device_text.size()) {
            const text::CodePoint cp = text::next_code_point(device_text, i);
            if (text::is_space(cp.value) != spaces)
                break;
            i += cp.length;
        }
        return i;
    };
    // A key followed directly by a word, or by nothing but white space up to the end, does not
    // match, and the search resumes one byte further on. "Subsystem: 1a2b:3c4d" gives "1a2b:3c4d".
    for (std::size_t pos = device_text.find(key); pos != std::string_view::npos; pos = device_text.find(key, pos + 1)) {
        const std::size_t after_key = pos + key.size();
        const std::size_t begin = skip(after_key, true);
        if (begin == after_key || begin == device_text.size())
            continue;
        return std::string(device_text.substr(begin, skip(begin, false) - begin));
    }
    return std::nullopt;
}

// Empty subsystem ids leave trailing spaces after the join, and the strip removes them: "102b",
// "0522", "", "" becomes "102b 0522". Without it the two-id rows of the hidden list could not
// match.
std::string card_id(const json::Value& card) {
    std::vector<std::string> ids;
    for (std::string_view key : device_info_keys) {
        ids.push_back(card.at(std::string(key)).get_ref<const std::string&>());
    }
    return text::strip(text::join(" ", ids));
}

}  // namespace

std::vector<std::vector<std::string>> _split_list(const std::vector<std::string>& content) {
    std::vector<std::vector<std::string>> groups;
    std::vector<std::string> current;
    // Several blank lines in a row close nothing, so no group is ever empty and callers may take
    // its first line. The clear puts the moved-from vector back into a known empty state.
    auto close_group = [&] {
        if (!current.empty())
            groups.push_back(std::move(current));
        current.clear();
    };
    for (const std::string& line : content) {
        std::string trimmed = text::strip(line);
        if (trimmed.empty()) {
            close_group();
        } else {
            current.push_back(std::move(trimmed));
        }
    }
    // The last device needs this when the listing does not end with a blank line.
    close_group();
    return groups;
}

std::vector<json::Value> _filter_devices(const std::vector<json::Value>& devices) {
    std::vector<json::Value> kept;
    std::set<std::string> seen;
    for (const json::Value& device : devices) {
        std::string key;
        for (std::string_view field : device_info_keys)
            key += device.at(std::string(field)).get<std::string>();
        // The insertion succeeds only for a key not met before, so the first of several equal
        // devices stays, at its place in the order.
        if (seen.insert(key).second)
            kept.push_back(device);
    }
    return kept;
}

std::vector<json::Value> get_pci_devices(const std::vector<std::string>& content) {
    std::vector<json::Value> devices;
    for (const std::vector<std::string>& device : _split_list(content)) {
        const std::string device_text = text::join("\n", device);
        // The second search is needed because "Root Complex Integrated Endpoint" itself contains
        // "Endpoint" and would pass the first one.
        if (device_text.find("Endpoint") == std::string::npos ||
            device_text.find("Root Complex Integrated Endpoint") != std::string::npos) {
            continue;
        }
        // The third field of the block's first line holds the ids: "01:00.0 0200: 1a2b:3c4d (rev
        // 01)" gives "1a2b:3c4d", which is then split into vendor and device. One malformed
        // endpoint line ends the whole call with an exception, not just that device.
        const std::vector<std::string> fields = text::split(device.front());
        if (fields.size() < 3) {
            throw std::invalid_argument("PCI device line without vendor and device id: " + device.front());
        }
        const std::vector<std::string> ids = split_colon(fields[2]);
        if (ids.size() != 2)
            throw std::invalid_argument("PCI vendor and device id not understood: " + fields[2]);

        // Both stay empty for a device without a subsystem line; the keys are still written,
        // because the later steps read all four.
        std::string sv_id;
        std::string ss_id;
        if (const std::optional<std::string> word = subsystem_word(device_text)) {
            const std::vector<std::string> sub_ids = split_colon(*word);
            if (sub_ids.size() != 2)
                throw std::invalid_argument("PCI subsystem id not understood: " + *word);
            sv_id = sub_ids[0];
            ss_id = sub_ids[1];
        }
        json::Value entry = json::Value::object();
        entry["vendorID"] = ids[0];
        entry["deviceID"] = ids[1];
        entry["svID"] = sv_id;
        entry["ssID"] = ss_id;
        devices.push_back(std::move(entry));
    }
    return _filter_devices(devices);
}

std::vector<json::Value> filter_cards(const std::vector<json::Value>& cards) {
    std::vector<json::Value> kept;
    for (const json::Value& card : cards) {
        const std::string id = card_id(card);
        bool hidden = false;
        // The whole id string must be equal. A two-id row therefore matches a card whose subsystem
        // ids are empty, and the four-id row needs all four to agree.
        for (std::string_view row : hided_cards)
            hidden = hidden || row == id;
        if (!hidden)
            kept.push_back(card);
    }
    return kept;
}

json::Value get_compat_cards(const std::filesystem::path& compat_cards_file) {
    return load_json_file(compat_cards_file.string());
}

bool is_server_compatible(const std::optional<std::string>& product_name, const json::Value& compat_servers) {
    if (!product_name || product_name->empty())
        return false;
    if (!compat_servers.is_array()) {
        // An empty value that is not an array counts as a list without servers; a non-empty one is
        // refused as malformed.
        if (compat_servers.empty())
            return false;
        throw std::invalid_argument("server list is not a list of objects");
    }
    // All models are gathered before any is compared, so a malformed entry raises even when an
    // earlier entry would have matched.
    std::vector<std::string> models;
    for (const json::Value& server : compat_servers) {
        if (!server.is_object())
            throw std::invalid_argument("server list entry is not an object");
        const auto it = server.find("hardwareModel");
        // A missing model becomes the empty string, which cannot match because an empty product
        // name was turned away above. Only the model is trimmed here, not the product name.
        models.push_back(it == server.end() ? std::string() : text::strip(it->get_ref<const std::string&>()));
    }
    for (const std::string& model : models) {
        if (model == *product_name)
            return true;
    }
    return false;
}

}  // namespace vx::probe
