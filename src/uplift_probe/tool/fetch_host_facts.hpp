#pragma once

// PCI cards of a host (from its collected `lspci -nvvv` listing), hidden cards,
// and the card and server compatibility lists of the hardware check.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vx::probe {

// Keys of a device entry, in this order.
inline constexpr std::array<std::string_view, 4> device_info_keys = {"vendorID", "deviceID", "svID", "ssID"};

// Card id strings ("vendor device" or "vendor device subvendor subdevice") of
// cards that the hardware check does not count.
extern const std::array<std::string_view, 11> hided_cards;

// The listing split into devices: runs of non-blank lines, each line trimmed.
std::vector<std::vector<std::string>> _split_list(const std::vector<std::string>& content);

// The entries without later duplicates (the same four ids).
std::vector<base::json::Value> _filter_devices(const std::vector<base::json::Value>& devices);

// Endpoints of the listing (not root-complex integrated ones) as objects with
// the keys of device_info_keys, in listing order, without duplicates.
// Throws std::invalid_argument on a device line that does not hold the ids.
std::vector<base::json::Value> get_pci_devices(const std::vector<std::string>& content);

// The cards whose card id string is not in hided_cards, unchanged, in order.
// A card without one of the four keys, or with a non-text value, throws.
std::vector<base::json::Value> filter_cards(const std::vector<base::json::Value>& cards);

// The whole JSON value of the file (any failure to read or parse throws).
base::json::Value get_compat_cards(const std::filesystem::path& compat_cards_file);

// True when the product name equals the trimmed "hardwareModel" of one entry.
bool is_server_compatible(const std::optional<std::string>& product_name, const base::json::Value& compat_servers);

}  // namespace vx::probe
