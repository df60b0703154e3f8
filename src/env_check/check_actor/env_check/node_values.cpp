#include "env_check/check_actor/env_check/node_values.hpp"

namespace vx::env_check {

const base::json::Value* node_member(const Node& node, std::string_view key) {
    if (!node.is_object())
        return nullptr;
    auto it = node.find(std::string(key));
    return it == node.end() ? nullptr : &*it;
}

bool node_value_equals(const Node& node, std::string_view key, long long value) {
    const base::json::Value* v = node_member(node, key);
    if (v == nullptr)
        return false;
    if (v->is_boolean())
        return (v->get<bool>() ? 1 : 0) == value;
    if (v->is_number_integer())
        return v->get<long long>() == value;
    if (v->is_number_unsigned())
        return value >= 0 && v->get<unsigned long long>() == static_cast<unsigned long long>(value);
    if (v->is_number_float())
        return v->get<double>() == static_cast<double>(value);
    return false;
}

std::string node_value_text(const Node& node, std::string_view key) {
    const base::json::Value* v = node_member(node, key);
    if (v == nullptr || v->is_null())
        return "None";
    if (v->is_string())
        return v->get<std::string>();
    if (v->is_boolean())
        return v->get<bool>() ? "True" : "False";
    return v->dump();
}

}  // namespace vx::env_check
