/*
 * Creates a libsolv pool for rpm packages and frees it together with its considered map.
 */
#include "solver/solv_pool.hpp"

namespace vx::solver {

SolvPool::SolvPool() : pool_(pool_create()) {
    if (pool_setdisttype(pool_, DISTTYPE_RPM) == -1) {
        // The destructor does not run when a constructor throws, so the pool is freed here.
        pool_free(pool_);
        throw PoolError("libsolv does not support the rpm package format");
    }
    pool_setdebugmask(pool_, SOLV_ERROR);
}

SolvPool::~SolvPool() {
    release_pool_considered(pool_);
    pool_free(pool_);
}

void pool_error_message(Pool* pool, std::string_view text) {
    pool_debug(pool, SOLV_ERROR, "%.*s", static_cast<int>(text.size()), text.data());
}

void release_pool_considered(Pool* pool) {
    if (pool->considered != nullptr) {
        map_free(pool->considered);
        // solv_free() returns null, so a repeated call does nothing.
        pool->considered = static_cast<Map*>(solv_free(pool->considered));
    }
}

}  // namespace vx::solver
