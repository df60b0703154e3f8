// What every configuration adapter offers: made with the root of the new system tree and the
// root of the backup store, in this order, then run() once. A failure is thrown.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vx::collect::setting_mirror {

class BaseConfigAdapter {
  public:
    virtual ~BaseConfigAdapter() = default;
    virtual void run() = 0;
};

using AdapterFactory =
    std::function<std::unique_ptr<BaseConfigAdapter>(const std::string& target_os, const std::string& backup_dir)>;

// An adapter class as the registry holds it: its own (class) name and how to make one. A class
// without a factory cannot be called.
struct AdapterClass {
    std::string name;
    AdapterFactory make;
};

template <class Adapter>
AdapterClass adapter_class(std::string name) {
    return {std::move(name), [](const std::string& target_os, const std::string& backup_dir) {
                return std::make_unique<Adapter>(target_os, backup_dir);
            }};
}

}  // namespace vx::collect::setting_mirror
