// Where the actors come from: one ordered list of registrations.
#pragma once

#include "env_check/check_scheduler/register.hpp"

namespace vx::env_check {

// Registers every actor of the system in `registry`, in the list's fixed order. The run order
// does not depend on this order (the scheduler sorts), only the registry's listing does.
void register_all_actors(Register& registry);

// register_all_actors(register_func()) once per process; later calls do nothing.
void ingest_every_agents();

}  // namespace vx::env_check
