/*
 * Keeps actor classes in a flat vector of key and class pairs, so listings follow the order of
 * first entry and a lookup is a linear scan. Both registering forms pass through enter(), which
 * tests the class, warns about a key already present and then calls set(); a direct call of set()
 * skips these steps.
 */
#include "env_check/check_scheduler/register.hpp"

#include <stdexcept>

#include "base/text.hpp"
#include "common/logger_generator.hpp"

namespace vx::env_check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

}  // namespace

std::string class_text(const ActorClass& actor) {
    return "<class " + base::text::repr(actor.class_name) + ">";
}

ActorClass Register::register_actor(ActorClass target) {
    // The success line is written before enter() runs, so this test keeps a class that enter()
    // will refuse from being reported as registered.
    if (target.run)
        LOG().info(target.class_name + " register success");
    // Copied first, because target is moved from in the next line.
    const std::string key = target.class_name;
    return enter(key, std::move(target));
}

std::function<ActorClass(ActorClass)> Register::register_as(std::string key) {
    // The operation keeps a pointer to this Register and must not outlive it; the key belongs to
    // the closure.
    return [this, key = std::move(key)](ActorClass value) { return enter(key, std::move(value)); };
}

ActorClass Register::enter(const std::string& key, ActorClass value) {
    if (!value.run)
        throw std::runtime_error("Error:" + class_text(value) + " must be callable!");
    if (contains(key))
        LOG().warning(value.class_name + " will be overwritten!");
    set(key, value);
    return value;
}

const ActorClass& Register::at(const std::string& key) const {
    for (const auto& [k, v] : dict_)
        if (k == key)
            return v;
    throw std::out_of_range(base::text::repr(key));
}

void Register::set(const std::string& key, ActorClass value) {
    for (auto& [k, v] : dict_) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    dict_.emplace_back(key, std::move(value));
}

bool Register::contains(const std::string& key) const {
    for (const auto& item : dict_)
        if (item.first == key)
            return true;
    return false;
}

std::vector<std::string> Register::keys() const {
    std::vector<std::string> out;
    for (const auto& item : dict_)
        out.push_back(item.first);
    return out;
}

std::vector<ActorClass> Register::values() const {
    std::vector<ActorClass> out;
    for (const auto& item : dict_)
        out.push_back(item.second);
    return out;
}

std::string Register::str() const {
    std::string out = "{";
    for (std::size_t i = 0; i < dict_.size(); ++i) {
        if (i != 0)
            out += ", ";
        out += base::text::repr(dict_[i].first) + ": " + class_text(dict_[i].second);
    }
    return out + "}";
}

Register& register_func() {
    // Built on the first call, so it is ready even for callers that run during static
    // initialisation.
    static Register registry;
    return registry;
}

}  // namespace vx::env_check
