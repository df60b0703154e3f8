/*
 * Turns node members and figures into the texts that actors put in logs, reasons and results.
 * Lookups go through member, which reports a missing key as nullptr, and value_text then renders
 * that as "None", so log lines can be built from an incomplete node. comma_list is stricter and
 * throws, because its callers need the value.
 */
#include "env_check/check_actor/env_check/actor_texts.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/os_release.hpp"
#include "common/switch_locale.hpp"

namespace vx::env_check::actor_texts {

// The pointer refers into the node itself, so it must not be used after the node is changed or
// destroyed.
const base::json::Value* member(const Node& node, std::string_view key) {
    if (!node.is_object())
        return nullptr;
    auto it = node.find(std::string(key));
    return it == node.end() ? nullptr : &*it;
}

std::vector<std::string> comma_list(const Node& node, std::string_view key) {
    const base::json::Value* value = member(node, key);
    if (value == nullptr || !value->is_string())
        throw std::invalid_argument("the node value " + std::string(key) + " is not a text");
    // Blanks around the commas are kept: "/a, /b" gives "/a" and " /b", so a caller that needs
    // clean paths strips each part.
    return base::text::split(value->get_ref<const std::string&>(), ",");
}

std::string value_text(const base::json::Value* value) {
    // An absent member and a JSON null look the same in the text.
    if (value == nullptr || value->is_null())
        return "None";
    if (value->is_string())
        return value->get<std::string>();
    if (value->is_boolean())
        return value->get<bool>() ? "True" : "False";
    if (value->is_number_integer())
        return std::to_string(value->get<std::int64_t>());
    if (value->is_number_unsigned())
        return std::to_string(value->get<std::uint64_t>());
    if (value->is_number_float())
        return base::json::float_repr(value->get<double>());
    // Scalars have been dealt with above, which leaves the containers for the Python form.
    return base::json::repr(*value);
}

std::string value_text(const Node& node, std::string_view key) {
    return value_text(member(node, key));
}

std::string log_node_info(const Node& node) {
    return "in node < id:" + value_text(node, "id") + " ip:" + value_text(node, "ip_address") + " > ";
}

std::string progress_line(const Node& node, const std::string& message_info) {
    return "current step:" + value_text(node, "current_step") + " return message:" + message_info;
}

std::string marked(std::string_view key) {
    return common::language().get_language_by_key(key);
}

std::string list_text(const std::vector<std::string>& items) {
    return base::text::repr(items);
}

std::string one_decimal(double value) {
    // Rounding comes first, so the formatting only has to write the digit out: 2 gives "2.0".
    return fmt::format("{:.1f}", base::text::round_half_even(value, 1));
}

std::string rounded_text(double value, int places) {
    // Here places is an upper limit, not a fixed width: 2.5 with two places gives "2.5", not
    // "2.50".
    return base::text::float_repr(base::text::round_half_even(value, places));
}

std::string json_text(const base::json::Value& value) {
    return base::json::dumps(value);
}

std::vector<std::string> excluded_backup_dirs(const std::string& os_release_path) {
    const common::os_release::Record release = common::os_release::platform_release(os_release_path);
    std::vector<std::string> out;
    // Each view is copied into a string of its own, so the result does not depend on the lifetime
    // of the table.
    for (std::string_view dir : common::excluded_directories(release.id, release.version_id))
        out.emplace_back(dir);
    return out;
}

}  // namespace vx::env_check::actor_texts
