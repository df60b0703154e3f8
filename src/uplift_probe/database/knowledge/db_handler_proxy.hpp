#pragma once

// The registry of knowledge-database handlers of the process, by name. It
// holds one LocalDbHandler under "local_db"; nothing is registered under
// "remote_db".

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "uplift_probe/database/knowledge/local_db_handler.hpp"

namespace vx::probe::knowledge {

class DbHandlerProxy {
  public:
    static constexpr std::string_view local_db = "local_db";
    static constexpr std::string_view remote_db = "remote_db";

    DbHandlerProxy();
    DbHandlerProxy(const DbHandlerProxy&) = delete;
    DbHandlerProxy& operator=(const DbHandlerProxy&) = delete;

    // The handler registered under exactly `name` (the same object on every
    // call); BaseCustomException "no <name> db handler" for another name.
    LocalDbHandler& get_db_handler_obj(std::string_view name);

  private:
    void _register();
    std::map<std::string, std::unique_ptr<LocalDbHandler>, std::less<>> _db_handler_map;
    std::mutex _thread_lock;
};

// The process-wide registry, made on first use.
DbHandlerProxy& store_sink_relay();

}  // namespace vx::probe::knowledge
