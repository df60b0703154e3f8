/*
 * Runs steps on their own threads and sorts out their log lines and errors on the calling thread.
 * start() puts a heap-held record for each threaded step in steps_, made() notes paths on the
 * newest one, and settle() joins the threads, then walks the records in start order.
 */
#include "uplift_probe/datastruct/steps_behind.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

namespace vx::probe {

StepsBehind::~StepsBehind() {
    join_and_unhold();
}

void StepsBehind::start(std::function<void()> step) {
    auto work = std::make_shared<std::function<void()>>(std::move(step));
    auto entry = std::make_unique<Step>();
    // The thread keeps this bare pointer: the Step stays at its heap address when steps_ grows.
    Step* const raw = entry.get();
    try {
        entry->thread = std::thread([raw, work] {
            const base::logging::HoldScope hold(raw->own);
            try {
                (*work)();
            } catch (...) {
                raw->error = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: the step is done here and now, in its place.
        (*work)();
        return;
    }
    // Made only once the thread runs, so a step done in place leaves no hold behind.
    entry->hold = std::make_unique<base::logging::HoldScope>(entry->after);
    steps_.push_back(std::move(entry));
}

void StepsBehind::made(const std::string& path) {
    if (!steps_.empty())
        steps_.back()->made_after.push_back(path);
}

void StepsBehind::join_and_unhold() noexcept {
    for (const auto& step : steps_) {
        if (step->thread.joinable())
            step->thread.join();
    }
    // Each hold gives back the one before it: the newest goes first.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it)
        (*it)->hold.reset();
}

void StepsBehind::settle(std::exception_ptr later_error) {
    join_and_unhold();
    // Emptied before anything can throw, so pending() is false even when an error leaves here.
    const std::vector<std::unique_ptr<Step>> steps = std::exchange(steps_, {});
    for (std::size_t k = 0; k < steps.size(); ++k) {
        steps[k]->own->release();
        if (!steps[k]->error) {
            steps[k]->after->release();
            continue;
        }
        // With three steps and k = 1, step 1's own lines are already written; its later lines,
        // step 2's lines and the paths noted on both go.
        for (std::size_t j = k; j < steps.size(); ++j) {
            if (j > k)
                steps[j]->own->discard();
            steps[j]->after->discard();
            for (const std::string& path : steps[j]->made_after) {
                std::error_code ignored;
                // A symlink is judged itself, not by its target; real directories stay.
                if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored)))
                    std::filesystem::remove(path, ignored);
            }
        }
        std::rethrow_exception(steps[k]->error);
    }
    if (later_error)
        std::rethrow_exception(later_error);
}

}  // namespace vx::probe
