// The collection side's binding of the shared records: its JSON reader and its field names.
// The check side supplies its own (address field "ip_address", its own reader).
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vx::collect {

struct CollectSide {
    // Name of the address field of CollectTypeData.
    static constexpr std::string_view address_field = "ip";
    // The collection side's load_json_file.
    static base::json::Value load_json_file(const std::string& path);
};

}  // namespace vx::collect
