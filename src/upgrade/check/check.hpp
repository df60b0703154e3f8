// A check step of the upgrade stages with the shape of the stage actors (built from an argument
// map, then run()). It does nothing yet: it keeps nothing, logs nothing, runs nothing.
#pragma once

#include <nlohmann/json.hpp>

namespace vx::upgrade {

class Check {
  public:
    // The argument map is accepted and ignored.
    explicit Check(const nlohmann::ordered_json& args);

    void run();
};

}  // namespace vx::upgrade
