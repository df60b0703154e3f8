// One provided capability as the upgrade-check collection holds it in memory: the package that
// provides it and the parts of the capability's epoch, version and release. Never written.
#pragma once

#include <string>
#include <vector>

namespace vx::collect {

struct RpmProvides {
    struct Version {
        std::vector<std::string> epoch;
        std::vector<std::string> version;
        std::vector<std::string> release;
        bool operator==(const Version&) const = default;
    };

    std::string rpm_name;
    Version version;

    bool operator==(const RpmProvides&) const = default;
};

}  // namespace vx::collect
