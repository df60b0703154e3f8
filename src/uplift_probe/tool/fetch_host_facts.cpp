#include "uplift_probe/tool/fetch_host_facts.hpp"

#include <regex>
#include <set>
#include <stdexcept>

#include "base/text.hpp"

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
    auto close_group = [&] {
        if (!current.empty()) groups.push_back(std::move(current));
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
    close_group();
    return groups;
}

std::vector<json::Value> _filter_devices(const std::vector<json::Value>& devices) {
    std::vector<json::Value> kept;
    std::set<std::string> seen;
    for (const json::Value& device : devices) {
        std::string key;
        for (std::string_view field : device_info_keys) key += device.at(std::string(field)).get<std::string>();
        if (seen.insert(key).second) kept.push_back(device);
    }
    return kept;
}

std::vector<json::Value> get_pci_devices(const std::vector<std::string>& content) {
    static const std::regex pattern_of_subsystem(R"(Subsystem:\s+(\S+))");
    std::vector<json::Value> devices;
    for (const std::vector<std::string>& device : _split_list(content)) {
        const std::string device_text = text::join("\n", device);
        if (device_text.find("Endpoint") == std::string::npos ||
            device_text.find("Root Complex Integrated Endpoint") != std::string::npos) {
            continue;
        }
        const std::vector<std::string> fields = text::split(device.front());
        if (fields.size() < 3) {
            throw std::invalid_argument("PCI device line without vendor and device id: " + device.front());
        }
        const std::vector<std::string> ids = split_colon(fields[2]);
        if (ids.size() != 2) throw std::invalid_argument("PCI vendor and device id not understood: " + fields[2]);

        std::string sv_id;
        std::string ss_id;
        std::smatch match;
        if (std::regex_search(device_text, match, pattern_of_subsystem)) {
            const std::vector<std::string> sub_ids = split_colon(match[1].str());
            if (sub_ids.size() != 2) {
                throw std::invalid_argument("PCI subsystem id not understood: " + match[1].str());
            }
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
        for (std::string_view row : hided_cards) hidden = hidden || row == id;
        if (!hidden) kept.push_back(card);
    }
    return kept;
}

json::Value get_compat_cards(const std::filesystem::path& compat_cards_file) {
    return json::load_file(compat_cards_file);
}

bool is_server_compatible(const std::optional<std::string>& product_name, const json::Value& compat_servers) {
    if (!product_name || product_name->empty()) return false;
    if (!compat_servers.is_array()) {
        if (compat_servers.empty()) return false;
        throw std::invalid_argument("server list is not a list of objects");
    }
    std::vector<std::string> models;
    for (const json::Value& server : compat_servers) {
        if (!server.is_object()) throw std::invalid_argument("server list entry is not an object");
        const auto it = server.find("hardwareModel");
        models.push_back(it == server.end() ? std::string() : text::strip(it->get_ref<const std::string&>()));
    }
    for (const std::string& model : models) {
        if (model == *product_name) return true;
    }
    return false;
}

}  // namespace vx::probe
