// The machine architectures the solver programs accept.
#pragma once

#include <string_view>

namespace vx::solver {

// Whether `arch` is one of the rpm machine architectures that libsolv's architecture policies
// name. libsolv takes any other text as an architecture of its own that no package has, so a
// mistyped name would plan the removal of every package.
bool is_known_architecture(std::string_view arch);

}  // namespace vx::solver
