// Independent pieces of work on a few threads, the calling one among them.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace vx::base {

// Calls work(i) for each i in [0, count), up to `width` calls at once (at least one), and returns
// when all have ended. What a call throws is kept at its index, and the other calls still run.
std::vector<std::exception_ptr> side_by_side(std::size_t count, std::size_t width,
                                             const std::function<void(std::size_t)>& work);

// The processors this process may run on (its affinity mask), at least one.
std::size_t usable_cpus();

}  // namespace vx::base
