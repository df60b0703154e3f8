// Steps of a sequence that run on beside the steps after them (the expansion of a fetched file
// while the next files are fetched), so that what an operator sees is that of the sequence done
// one step after another:
//
//   StepsBehind behind;
//   for (file : files) {
//       fetch(file);                          // logs as it goes
//       behind.made(file.path);               // removed again if an earlier step fails
//       behind.start([=] { expand(file); });  // the lines from here on are held
//   }
//   behind.settle();                          // waits; writes the held lines; throws the first failure
//
// The lines a step logs, and the lines logged on the calling thread after the step started, are
// held until the step has ended well, then written in the order they were made. When a step
// fails, the lines after it are dropped, the paths made after it are removed, and its error is
// what settle() throws, as if nothing after it had been done.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/held_log.hpp"

namespace vx::probe {

class StepsBehind {
  public:
    StepsBehind() = default;
    StepsBehind(const StepsBehind&) = delete;
    StepsBehind& operator=(const StepsBehind&) = delete;
    // Waits for the steps still running; their lines and those held after them are dropped.
    ~StepsBehind();

    // Starts `step` on a thread of its own (at once on this one when no thread can be started:
    // its error is then thrown here). Call on the thread that calls settle().
    void start(std::function<void()> step);
    // A path made by the work after the running steps: removed if one of them fails.
    void made(const std::string& path);
    // Whether a step is still to be settled.
    bool pending() const noexcept { return !steps_.empty(); }
    // Waits for every step, then writes each one's lines and the lines held after it, in order,
    // up to the first step that failed, whose error it throws after the removal of what was made
    // after it. `later_error`: the failure of the work after the steps (thrown when no step failed,
    // after every held line is written).
    void settle(std::exception_ptr later_error = nullptr);

  private:
    struct Step {
        std::thread thread;
        std::shared_ptr<base::logging::HeldRecords> own = std::make_shared<base::logging::HeldRecords>();
        std::shared_ptr<base::logging::HeldRecords> after = std::make_shared<base::logging::HeldRecords>();
        std::unique_ptr<base::logging::HoldScope> hold;
        std::exception_ptr error;
        std::vector<std::string> made_after;
    };
    void join_and_unhold() noexcept;

    std::vector<std::unique_ptr<Step>> steps_;
};

}  // namespace vx::probe
