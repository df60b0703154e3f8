/*
 * Hands out database handlers by name from one process-wide object, whose constructor fills the
 * map that later lookups read under the same lock.
 */
#include "uplift_probe/database/knowledge/db_handler_proxy.hpp"

#include "common/exception.hpp"

namespace vx::probe::knowledge {

DbHandlerProxy::DbHandlerProxy() {
    _register();
}

void DbHandlerProxy::_register() {
    const std::lock_guard lock(_thread_lock);
    auto handler = std::make_unique<LocalDbHandler>();
    _db_handler_map.emplace(std::string(local_db), std::move(handler));
}

LocalDbHandler& DbHandlerProxy::get_db_handler_obj(std::string_view name) {
    const std::lock_guard lock(_thread_lock);
    const auto it = _db_handler_map.find(name);
    if (it == _db_handler_map.end())
        throw common::BaseCustomException("no " + std::string(name) + " db handler");
    // The reference stays valid after the lock is released, because no code here erases or
    // replaces an entry.
    return *it->second;
}

DbHandlerProxy& store_sink_relay() {
    static DbHandlerProxy proxy;
    return proxy;
}

}  // namespace vx::probe::knowledge
