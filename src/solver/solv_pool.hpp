// The one way the solver programs make a libsolv pool.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "solver/libsolv.hpp"

namespace vx::solver {

class PoolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Owns a libsolv pool set to the rpm package format (Debian's libsolv
// defaults to the Debian format), with libsolv printing only its errors.
// The pool's considered map, when one was made, is released with the pool.
class SolvPool {
  public:
    // Throws PoolError when libsolv refuses the rpm format.
    SolvPool();
    ~SolvPool();
    SolvPool(const SolvPool&) = delete;
    SolvPool& operator=(const SolvPool&) = delete;

    Pool* get() const { return pool_; }
    Pool* operator->() const { return pool_; }

  private:
    Pool* pool_;
};

// Writes `text` through libsolv's error level (standard error by default).
void pool_error_message(Pool* pool, std::string_view text);

// Frees the considered map of the pool, if it has one.
void release_pool_considered(Pool* pool);

}  // namespace vx::solver
