// The registry of configuration adapters: names in registration order, each holding one adapter
// class. Registering a name that is held already replaces its class in place, with a warning.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "collect/setting_mirror/base_config_adapter/base_config_adapter.hpp"

namespace vx::collect::setting_mirror {

class Register {
  public:
    Register() = default;

    // Stores `value` under `key` (in place when the key is held).
    void set(const std::string& key, AdapterClass value);
    // The class under `key`; std::out_of_range ("KeyError: 'key'") when none is held.
    const AdapterClass& operator[](const std::string& key) const;
    bool contains(const std::string& key) const;
    // {'A': <adapter A>, ...} in registration order.
    std::string str() const;

    std::vector<std::string> keys() const;
    std::vector<AdapterClass> values() const;
    const std::vector<std::pair<std::string, AdapterClass>>& items() const { return dict_; }

    // Registers the class under its own name ("... register success." first) and returns it.
    AdapterClass register_(const AdapterClass& target);
    // A registering function that stores its argument under `name` and returns it; no info line.
    std::function<AdapterClass(const AdapterClass&)> register_(std::string name);

    // Stores `value` under `key`: std::invalid_argument ("Error:... must be callable!") for a
    // class without a factory, the warning "... already exists and will be overwritten!" with the
    // class's own name when the key is held. Returns `value`.
    AdapterClass add_item(const std::string& key, const AdapterClass& value);

  private:
    std::vector<std::pair<std::string, AdapterClass>> dict_;
};

// The one registry of the process.
Register& register_func();

}  // namespace vx::collect::setting_mirror
