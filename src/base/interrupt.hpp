// What a program does on SIGINT, SIGTERM and SIGHUP (or the signals its Settings name): end the
// children it started (their process groups when they lead one; otherwise the children and,
// found through /proc, their descendants), run the clean-up steps its owners registered
// (undo their changes to the host, remove work folders) newest first, print
// one line on standard error and exit with 128 + the signal number (or as its Settings say).
//
// The signal handler only writes the signal number into a pipe; a watcher
// thread does the rest. While it does, every other thread that reaches a safe
// point (a child start or end in the process core, a progress update, the
// end of a Cleanup, checkpoint()) waits there until the process exits, so the
// interrupted work does not carry on beside its clean-up.
#pragma once

#include <sys/types.h>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vx::base::interrupt {

// What a program's interrupt handling does besides ending its children and running the
// clean-up steps.
struct Settings {
    // The signals handled.
    std::vector<int> signals{SIGINT, SIGTERM, SIGHUP};
    // The exit status at the end; no value: 128 + the signal number.
    std::optional<int> exit_status;
    // The line "<program>: interrupted by SIGINT" on standard error before the exit.
    bool closing_line = true;
    // Names the program in that line; the process's short name when empty.
    std::string program;
};

// Installs the handlers once per process (later calls do nothing); a signal that is
// ignored when the program starts stays ignored.
void install(const Settings& settings);
// install() with the default settings and `program` in the closing line.
void install(const std::string& program = {});

// A line the handling prints last, after the closing line (a work whose interruption leaves
// something the operator must act on names it here); empty: none. Its owner clears it when that
// work is over. A program that ends in a clean-up step of its own prints it there.
void set_closing_note(std::string line);
std::string closing_note();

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

// The processes below `roots` (children, their children, ...), as /proc shows them now; empty
// without /proc.
std::vector<pid_t> descendants(const std::vector<pid_t>& roots);

// "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT" or "signal N".
std::string signal_name(int signo);

}  // namespace vx::base::interrupt
