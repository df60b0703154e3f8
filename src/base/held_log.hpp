// Log records held back while work done beside other work runs, and written later in turn.
//
//   auto held = std::make_shared<logging::HeldRecords>();
//   std::thread worker([held] { logging::HoldScope scope(held); LOG().info("..."); });
//   worker.join();
//   held->release();   // the worker's lines, now, in the order they were made
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/logging.hpp"

namespace vx::base::logging {

// Records kept back for a while, to be written later in the order they were made: work done
// beside other work logs into one, and its owner passes the records on (or drops them) once
// their turn comes, so that the log reads as if the work had been done in turn. A record keeps
// the time it was made.
class HeldRecords {
  public:
    HeldRecords() = default;
    HeldRecords(const HeldRecords&) = delete;
    HeldRecords& operator=(const HeldRecords&) = delete;

    void add(Logger& logger, const LogRecord& record);
    // Passes the records held so far to their loggers' handlers, in order, and forgets them.
    void release();
    void discard();
    // Whether `test` holds for every record held so far.
    bool every(const std::function<bool(const LogRecord&)>& test);

  private:
    std::mutex mutex_;
    std::vector<std::pair<Logger*, LogRecord>> records_;
};

// For its lifetime, every record that a logger handles on the calling thread goes to `held`
// (nullptr: to the handlers, as without a hold); the previous hold of the thread comes back after.
class HoldScope {
  public:
    explicit HoldScope(std::shared_ptr<HeldRecords> held);
    ~HoldScope();
    HoldScope(const HoldScope&) = delete;
    HoldScope& operator=(const HoldScope&) = delete;

  private:
    std::shared_ptr<HeldRecords> previous_;
};

// The hold of the calling thread, nullptr when there is none (for a thread that works for it).
std::shared_ptr<HeldRecords> current_hold();

}  // namespace vx::base::logging
