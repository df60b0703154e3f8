/*
 * Holds the adapter classes in a vector of name and class pairs, so a lookup is a linear scan and
 * iteration follows the order in which names were first stored. Both forms of register_() end in
 * add_item(), which checks for a factory and then stores through set().
 */
#include "collect/setting_mirror/base_config_adapter/shim_planner/register.hpp"

#include <stdexcept>

#include "base/text.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

// A class without a factory reads as "None", so add_item() refuses it with "Error:None must be
// callable!".
std::string class_text(const AdapterClass& value) {
    return value.make ? "<adapter " + value.name + ">" : "None";
}

}  // namespace

void Register::set(const std::string& key, AdapterClass value) {
    for (auto& entry : dict_) {
        if (entry.first == key) {
            // The entry keeps its place: storing A, B and then A again leaves the order A, B.
            entry.second = std::move(value);
            return;
        }
    }
    dict_.emplace_back(key, std::move(value));
}

const AdapterClass& Register::operator[](const std::string& key) const {
    for (const auto& entry : dict_) {
        if (entry.first == key)
            return entry.second;
    }
    throw std::out_of_range("KeyError: " + base::text::repr(key));
}

bool Register::contains(const std::string& key) const {
    for (const auto& entry : dict_) {
        if (entry.first == key)
            return true;
    }
    return false;
}

std::string Register::str() const {
    std::vector<std::string> parts;
    for (const auto& [key, value] : dict_)
        parts.push_back(base::text::repr(key) + ": " + class_text(value));
    return "{" + base::text::join(", ", parts) + "}";
}

std::vector<std::string> Register::keys() const {
    std::vector<std::string> out;
    for (const auto& entry : dict_)
        out.push_back(entry.first);
    return out;
}

std::vector<AdapterClass> Register::values() const {
    std::vector<AdapterClass> out;
    for (const auto& entry : dict_)
        out.push_back(entry.second);
    return out;
}

AdapterClass Register::register_(const AdapterClass& target) {
    LOG().info(target.name + " register success.");
    return add_item(target.name, target);
}

std::function<AdapterClass(const AdapterClass&)> Register::register_(std::string name) {
    // The returned function keeps a pointer to this registry, so the registry must outlive it.
    return [this, name = std::move(name)](const AdapterClass& x) { return add_item(name, x); };
}

AdapterClass Register::add_item(const std::string& key, const AdapterClass& value) {
    // Only this way in tests the factory; set() stores whatever it is given.
    if (!value.make)
        throw std::invalid_argument("Error:" + class_text(value) + " must be callable!");
    if (contains(key))
        LOG().warning(value.name + " already exists and will be overwritten!");
    set(key, value);
    return value;
}

Register& register_func() {
    // Built on the first call, so code that registers during static initialization finds it ready.
    static Register registry;
    return registry;
}

}  // namespace vx::collect::setting_mirror
