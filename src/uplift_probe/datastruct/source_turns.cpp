/*
 * Fetches several sources in parallel while their results are taken in index order. fetch_in_turns
 * readies the sources on the calling thread, starts threads for the later ones, fetches source 0
 * itself, then joins each source, releases its log lines and takes it. The threads meet in
 * SourceTurns, whose flags and child pids are guarded by one mutex and announced through one
 * condition variable; a SourceTurn binds it to one index. The first failure in index order drops
 * the sources after it.
 */
#include "uplift_probe/datastruct/source_turns.hpp"

#include <csignal>
#include <memory>
#include <system_error>
#include <thread>

#include "base/held_log.hpp"
#include "base/interrupt.hpp"

namespace vx::probe {

const char* SourceDropped::what() const noexcept {
    return "the source is dropped: an earlier source failed";
}

// ---------------------------------------------------------------------------

SourceTurns::SourceTurns(std::size_t count)
    : over_(count, false), made_(count, false), dropped_(count, false), child_(count, 0) {}

// Sets made_ as well, so that a source which failed before making its solver file does not leave
// the next one waiting.
void SourceTurns::finish(std::size_t source) {
    const std::lock_guard lock(mutex_);
    over_[source] = made_[source] = true;
    changed_.notify_all();
}

void SourceTurns::solver_file_made(std::size_t source) {
    const std::lock_guard lock(mutex_);
    made_[source] = true;
    changed_.notify_all();
}

// The flag stops the work at its next check() or wait_turn(), and the signal ends a child already
// reported. A child reported after the drop is killed in running().
void SourceTurns::drop(std::size_t source) {
    const std::lock_guard lock(mutex_);
    dropped_[source] = true;
    if (!over_[source] && child_[source] > 0)
        ::kill(child_[source], SIGKILL);
    changed_.notify_all();
}

void SourceTurns::wait_turn(std::size_t source) {
    std::unique_lock lock(mutex_);
    // Source 2 waits for made_[1]. Source 0 has no predecessor, and testing for it first keeps
    // source - 1 from wrapping around.
    changed_.wait(lock, [&] { return source == 0 || made_[source - 1] || dropped_[source]; });
    if (dropped_[source])
        throw SourceDropped{};
}

void SourceTurns::check(std::size_t source) {
    const std::lock_guard lock(mutex_);
    if (dropped_[source])
        throw SourceDropped{};
}

void SourceTurns::running(std::size_t source, pid_t pid) {
    const std::lock_guard lock(mutex_);
    child_[source] = pid;
    if (pid > 0 && dropped_[source])
        ::kill(pid, SIGKILL);
}

// ---------------------------------------------------------------------------

void SourceTurn::check() const {
    if (turns_)
        turns_->check(source_);
}

void SourceTurn::wait() const {
    if (turns_)
        turns_->wait_turn(source_);
}

void SourceTurn::solver_file_made() const {
    if (turns_)
        turns_->solver_file_made(source_);
}

std::function<void(pid_t)> SourceTurn::reporting_child() const {
    if (!turns_)
        return nullptr;
    // Captures the pointer and the index by value, so the function may outlive this SourceTurn but
    // not the SourceTurns behind it.
    return [turns = turns_, source = source_](pid_t pid) { turns->running(source, pid); };
}

std::function<void(pid_t)> SourceTurn::reaping_child() const {
    if (!turns_)
        return nullptr;
    return [turns = turns_, source = source_](pid_t) { turns->running(source, 0); };
}

SourceTurn::Child::~Child() {
    if (turn_.turns_)
        turn_.turns_->running(turn_.source_, 0);
}

// ---------------------------------------------------------------------------

void fetch_in_turns(std::size_t count, const TurnSteps& steps) {
    struct Work {
        bool readied = false;
        std::shared_ptr<base::logging::HeldRecords> held;
        std::unique_ptr<base::interrupt::Cleanup> on_interrupt;
        std::exception_ptr error;
        std::thread thread;
    };
    SourceTurns turns(count);
    // Sized once, because the threads hold references to the elements and growth would invalidate
    // them.
    std::vector<Work> works(count);
    // An interrupt writes the lines that the sources not taken yet have made so far.
    const base::interrupt::Cleanup write_held([&works] {
        for (Work& work : works) {
            if (work.held)
                work.held->release();
        }
    });
    auto fetch = [&](std::size_t index) {
        Work& work = works[index];
        const base::logging::HoldScope hold(work.held);
        try {
            steps.work(index, SourceTurn(turns, index));
        } catch (...) {
            // A source that fails leaves nothing that could be taken for a fetched one.
            steps.discard(index);
            work.error = std::current_exception();
        }
        // Reached on success and failure alike; without it the next source could wait in
        // wait_turn() for ever.
        turns.finish(index);
    };
    // Ends the work of the sources from `first` on; with `remove`, also what it made and the
    // lines it held.
    auto drop_from = [&](std::size_t first, bool remove) {
        // The sources are all marked before the first join, so that none carries on while an
        // earlier one is waited for.
        for (std::size_t i = first; i < works.size(); ++i)
            turns.drop(i);
        for (std::size_t i = first; i < works.size(); ++i) {
            if (works[i].thread.joinable())
                works[i].thread.join();
            if (!remove)
                continue;
            if (works[i].held)
                works[i].held->discard();
            // A source whose work failed has already been through discard in fetch, so that step
            // must bear a second call.
            if (works[i].readied)
                steps.discard(i);
        }
    };
    // Whatever leaves this function early leaves no thread running.
    struct JoinAll {
        // join_all is declared after the locals that its step uses, so it is destroyed before them
        // and the threads end while turns and works still exist.
        std::function<void()> step;
        ~JoinAll() { step(); }
    } join_all{[&] { drop_from(0, false); }};

    for (std::size_t i = 0; i < count; ++i) {
        Work& work = works[i];
        if (i > 0)
            work.held = std::make_shared<base::logging::HeldRecords>();
        const base::logging::HoldScope hold(work.held);
        // An interrupt leaves nothing of a source that is not taken yet.
        work.on_interrupt = std::make_unique<base::interrupt::Cleanup>([&steps, i] { steps.discard(i); });
        try {
            steps.begin(i);
        } catch (...) {
            if (i == 0)
                throw;
            work.error = std::current_exception();
            turns.finish(i);
            continue;
        }
        work.readied = true;
        if (i == 0)
            continue;
        try {
            work.thread = std::thread(fetch, i);
        } catch (const std::system_error&) {
            // No thread to spare: fetched at its turn.
        }
    }

    for (std::size_t i = 0; i < count; ++i) {
        // A source with a thread is joined; a readied one without a thread, source 0 included, is
        // fetched here; one whose begin failed is not fetched, and its error is raised below.
        Work& work = works[i];
        if (work.thread.joinable())
            work.thread.join();
        else if (work.readied && (i == 0 || !work.error))
            fetch(i);
        if (work.held)
            work.held->release();
        if (work.readied)
            steps.take(i);
        // Once taken, the source is no longer removed by an interrupt.
        work.on_interrupt.reset();
        if (work.error) {
            drop_from(i + 1, true);
            std::rethrow_exception(work.error);
        }
    }
}

}  // namespace vx::probe
