#pragma once

// The sources of one download fetched side by side and taken as if fetched one after another.
//
// Each source but the first works on a thread of its own, its log lines held. The sources are
// taken in their order: a source's held lines are written once the sources before it are taken;
// a source's solver file waits until the source before it has made its own, so that the solver
// files appear in the sources' order; when a source fails, the later ones are dropped (their
// running fetch programs ended, what they made removed, their lines never written). An interrupt
// writes the held lines of the sources not dropped, in their order, before the program exits.
//
//   fetch_in_turns(sources.size(), {
//       .begin = [&](std::size_t i) { ... make the source's folder ... },
//       .work = [&](std::size_t i, const SourceTurn& turn) { ... fetch, asking turn ... },
//       .discard = [&](std::size_t i) { ... remove what the source made ... },
//       .take = [&](std::size_t i) { ... record the source ... },
//   });

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace vx::probe {

// Thrown inside the work of a source whose result will not be taken (an earlier source failed).
class SourceDropped : public std::exception {
  public:
    const char* what() const noexcept override;
};

// Where the sources of one download stand: whose work is over, whose solver file is made,
// which are dropped, and the fetch program each one runs.
class SourceTurns {
  public:
    explicit SourceTurns(std::size_t count);

    // The work of `source` is over, with or without success.
    void finish(std::size_t source);
    // The solver file of `source` is made (or its run failed): the next source may make its own.
    void solver_file_made(std::size_t source);
    // Drops the work of `source` and ends its running fetch.
    void drop(std::size_t source);
    // Waits until the source before `source` has made its solver file or its work is over;
    // SourceDropped when `source` is dropped.
    void wait_turn(std::size_t source);
    // SourceDropped when `source` is dropped.
    void check(std::size_t source);
    // The fetch program now running for `source` (0: none, also just before it is reaped).
    void running(std::size_t source, pid_t pid);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> over_, made_, dropped_;
    std::vector<pid_t> child_;
};

// One source's place among the sources of a download, handed to the work that fetches it. The
// default turn is a source fetched alone: it never waits and is never dropped.
class SourceTurn {
  public:
    SourceTurn() = default;
    SourceTurn(SourceTurns& turns, std::size_t source) : turns_(&turns), source_(source) {}

    // SourceDropped when the source is dropped.
    void check() const;
    // Waits for the solver file of the source before; SourceDropped when the source is dropped.
    void wait() const;
    // This source's solver file is made (or its run failed).
    void solver_file_made() const;
    // The process core's start report for a child of this source, so that dropping the source
    // ends it, and its report just before the child is reaped, after which nothing signals its
    // pid; nullptr for a source alone.
    std::function<void(pid_t)> reporting_child() const;
    std::function<void(pid_t)> reaping_child() const;

    // For its lifetime, a child of the source may run; it is forgotten when the scope ends.
    class Child {
      public:
        explicit Child(const SourceTurn& turn) : turn_(turn) {}
        ~Child();
        Child(const Child&) = delete;
        Child& operator=(const Child&) = delete;

      private:
        const SourceTurn& turn_;
    };

  private:
    SourceTurns* turns_ = nullptr;
    std::size_t source_ = 0;
};

// The steps of the sources of one download.
struct TurnSteps {
    // Readies source i on the calling thread, in the sources' order, under the source's hold of
    // log lines. For source 0 an exception passes on at once; for a later one it is the
    // source's failure, met at its turn, and the source is not fetched.
    std::function<void(std::size_t)> begin;
    // Fetches source i: source 0 on the calling thread, each later one on a thread of its own
    // (at its turn when no thread can be started), under its hold. An exception is the
    // source's failure.
    std::function<void(std::size_t, const SourceTurn&)> work;
    // Removes what source i made: after its failure, when it is dropped, on an interrupt
    // before it is taken. Must not throw.
    std::function<void(std::size_t)> discard;
    // Source i is taken, in order, once its lines are written; also a failed source that was
    // readied, just before its failure passes on.
    std::function<void(std::size_t)> take;
};

// Runs the steps of `count` sources. The failure of the first source that fails passes on,
// after the later sources are dropped; no thread runs on after the return.
void fetch_in_turns(std::size_t count, const TurnSteps& steps);

}  // namespace vx::probe
