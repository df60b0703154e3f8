#include "upgrade/check/check.hpp"

namespace vx::upgrade {

Check::Check(const nlohmann::ordered_json& /*args*/) {}

void Check::run() {}

}  // namespace vx::upgrade
