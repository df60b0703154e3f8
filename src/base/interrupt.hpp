// What a program does on SIGINT, SIGTERM and SIGHUP: end the process groups
// of the children it started, run the clean-up steps its owners registered
// (undo their changes to the host, remove work folders) newest first, print
// one line on standard error and exit with 128 + the signal number.
//
// The signal handler only writes the signal number into a pipe; a watcher
// thread does the rest. While it does, every other thread that reaches a safe
// point (a child start or end in the process core, a progress update, the
// end of a Cleanup, checkpoint()) waits there until the process exits, so the
// interrupted work does not carry on beside its clean-up.
#pragma once

#include <sys/types.h>
#include <functional>
#include <string>

namespace vx::base::interrupt {

// Installs the handlers once per process (later calls do nothing); a signal that is
// ignored when the program starts stays ignored. `program`
// names the program in the line ("<program>: interrupted by SIGINT"); the
// process's short name when empty.
void install(const std::string& program = {});

// True once a handled signal has arrived.
bool requested() noexcept;

// Waits forever when an interrupt is being handled by another thread; returns
// at once otherwise.
void checkpoint();

// A clean-up step, registered for its lifetime. A step runs at most once, on
// the watcher thread, and may start child processes. Destroying or releasing
// the object unregisters it without running it.
class Cleanup {
  public:
    explicit Cleanup(std::function<void()> step);
    ~Cleanup();
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;

    // Unregisters the step now (its owner undid or kept the change itself).
    void release();

  private:
    unsigned long id_ = 0;
};

// The registry of live children, kept by the process core. A start is bracketed: spawn_begin()
// before the fork (it waits forever when another thread handles an interrupt), spawn_end() once
// the start is over, with the child's pid or 0 when none started. The handling waits for the
// starts in flight, so a child that runs already is never missed. A child is removed just
// before it is reaped. `own_group`: the child leads its own process group (a new session).
void spawn_begin();
void spawn_end(pid_t pid, bool own_group);
void child_ending(pid_t pid);

// The handling itself, as the watcher runs it for signal `signo`; it does not
// return. Exposed for tests that drive it without a signal.
[[noreturn]] void handle(int signo);

// "SIGINT", "SIGTERM", "SIGHUP" or "signal N".
std::string signal_name(int signo);

}  // namespace vx::base::interrupt
