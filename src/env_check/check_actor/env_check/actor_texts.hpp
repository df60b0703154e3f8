// Texts and small readers shared by the node, business-list, backup-folder and space actors:
// the text form of node values, the node log prefix, marked message keys, GiB figures and the
// identity of the running distribution.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check::actor_texts {

// The node's value under `key`, or nullptr when the node is not a map or lacks the key.
const base::json::Value* member(const Node& node, std::string_view key);

// The node's text under `key` split at every ","; std::invalid_argument when it is absent or not
// a text.
std::vector<std::string> comma_list(const Node& node, std::string_view key);

// A value as it goes into a log line: a text unchanged, numbers in decimal (reals in their
// shortest round-trip form), True/False, None for null and for an absent value (nullptr); maps
// and lists in their Python form.
std::string value_text(const base::json::Value* value);
std::string value_text(const Node& node, std::string_view key);

// "in node < id:<id> ip:<ip_address> > "
std::string log_node_info(const Node& node);

// "current step:<current_step> return message:<message_info>"
std::string progress_line(const Node& node, const std::string& message_info);

// "noirasseT#" + key + "noirasseT#", through the language switch.
std::string marked(std::string_view key);

// ['a', 'b'] in Python's quoting.
std::string list_text(const std::vector<std::string>& items);

// `bytes / divisor` with one digit after the point, exact halves to the even digit (0.25 -> 0.2).
std::string one_decimal(double value);
// The figure rounded to `places` digits (halves to even) in its shortest round-trip form, at
// least one digit after the point: 2.0, 1.2, 1.25.
std::string rounded_text(double value, int places);

// The node's `system_detail_info` map as one line of JSON (", " and ": ", non-ASCII escaped).
std::string json_text(const base::json::Value& value);

// The backup folders the running release exempts (EXCLUDED_DIRECTORIES by the id and the major
// version that the platform reader, common::os_release::platform_release, finds in the file).
std::vector<std::string> excluded_backup_dirs(const std::string& os_release_path = "/etc/os-release");

}  // namespace vx::env_check::actor_texts
