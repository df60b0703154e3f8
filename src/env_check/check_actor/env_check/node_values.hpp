// Look-ups in the node that give nothing for an absent key.
#pragma once

#include <string>
#include <string_view>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

// The node's member `key`, or nullptr when the node lacks it (or is no object).
const base::json::Value* node_member(const Node& node, std::string_view key);

// Whether the member equals the whole number `value` the way Python's == compares (1, 1.0 and
// true equal 1; the text "1" does not).
bool node_value_equals(const Node& node, std::string_view key, long long value);

// The member in its printed form: a text unchanged, None when absent, numbers in decimal,
// booleans as True / False, anything else as JSON.
std::string node_value_text(const Node& node, std::string_view key);

}  // namespace vx::env_check
