// depsat_uplift_probe: solves the upgrade of the installed system against
// the target repositories and writes the solver check result.
#pragma once

#include "solver/libsolv.hpp"
#include "solver/workspace.hpp"

namespace vx::solver {

// Loads the solver files argv[first] .. argv[argc - 1] in order, the first
// of them as the installed repository; 0 when all were loaded, 1 at the
// first failure (after an error-level message).
int init_pool_repo(int argc, char** argv, Pool* pool, int first, const Workspace& workspace = Workspace::tool());

// The whole program: arch, result path, reserved list, installed solver
// file, then one or more repository solver files. Returns the exit status.
int depsat_uplift_probe_main(int argc, char** argv, const Workspace& workspace = Workspace::tool());

}  // namespace vx::solver
