#include "base/interrupt.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/process.hpp"

namespace vx::base::interrupt {

namespace {

using Clock = std::chrono::steady_clock;

// How long the children get between SIGTERM and SIGKILL, and how long the
// core then has to reap them before the clean-up goes on anyway.
constexpr auto kChildGrace = std::chrono::seconds(2);
constexpr auto kReapWait = std::chrono::seconds(3);

struct Child {
    pid_t pid;
    bool own_group;
};

struct Step {
    unsigned long id;
    std::function<void()> run;
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Child> children;
    std::vector<Step> steps;
    unsigned long next_id = 1;
    bool handling = false;
    int spawning = 0;  // child starts between spawn_begin() and spawn_end()
    std::thread::id handler;
    std::vector<pid_t> signalled_groups;
    // Descendants of children that share our process group, found when the handling began.
    std::vector<pid_t> descendants;
    Settings settings;
    std::string note;
};

State& state() {
    static State* s = new State;  // never destroyed: the watcher may outlive main()'s statics
    return *s;
}

std::once_flag g_installed;
int g_pipe_write = -1;
volatile std::sig_atomic_t g_requested = 0;

void on_signal(int signo) {
    const int saved = errno;
    g_requested = 1;
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (g_pipe_write >= 0)
        (void)!::write(g_pipe_write, &byte, 1);
    errno = saved;
}

bool on_other_thread(const State& s) {
    return s.handling && s.handler != std::this_thread::get_id();
}

// A child that has ended can still be reaped by the process core; one that
// is not our child any more counts as ended.
bool child_running(pid_t pid) {
    siginfo_t info{};
    int r;
    do
        r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (r < 0 && errno == EINTR);
    return r == 0 && info.si_pid == 0;
}

void signal_children(int signo) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (const Child& c : s.children) {
        if (c.own_group) {
            // ESRCH: the group is already gone.
            ::killpg(c.pid, signo);
            if (std::find(s.signalled_groups.begin(), s.signalled_groups.end(), c.pid) == s.signalled_groups.end())
                s.signalled_groups.push_back(c.pid);
        } else if (child_running(c.pid)) {
            ::kill(c.pid, signo);
        }
    }
}

bool anything_left() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (const Child& c : s.children)
        if (child_running(c.pid))
            return true;
    for (pid_t d : s.descendants)
        if (::kill(d, 0) == 0)
            return true;
    for (pid_t g : s.signalled_groups)
        if (process::group_alive(g))
            return true;
    return false;
}

void signal_descendants(int signo) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (pid_t d : s.descendants)
        ::kill(d, signo);
}

// Children that share our process group may have left descendants in it: when the group is
// ours alone (we lead it), it gets SIGTERM too, this process excepted. Otherwise the
// descendants that /proc shows now are signalled one by one.
void signal_own_group() {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        std::vector<pid_t> shared;
        for (const Child& c : s.children)
            if (!c.own_group)
                shared.push_back(c.pid);
        if (shared.empty())
            return;
        if (::getpgrp() != ::getpid()) {
            s.descendants = descendants(shared);
            std::erase_if(s.descendants,
                          [&shared](pid_t d) { return std::find(shared.begin(), shared.end(), d) != shared.end(); });
            for (pid_t d : s.descendants)
                ::kill(d, SIGTERM);
            return;
        }
    }
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTERM, &ignore, &previous);
    ::killpg(0, SIGTERM);
    ::sigaction(SIGTERM, &previous, nullptr);
}

void end_children() {
    signal_own_group();
    signal_children(SIGTERM);
    const auto grace_end = Clock::now() + kChildGrace;
    while (Clock::now() < grace_end && anything_left())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    signal_children(SIGKILL);
    signal_descendants(SIGKILL);
    {
        State& s = state();
        for (pid_t g : s.signalled_groups)
            ::killpg(g, SIGKILL);
    }
    // Let the process core reap what it started, so that nothing of ours
    // (an rpm lock, for one) outlives the clean-up steps.
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.changed.wait_for(lock, kReapWait, [&s] { return s.children.empty(); });
}

void watch(int read_fd) {
    while (true) {
        unsigned char byte = 0;
        const ssize_t r = ::read(read_fd, &byte, 1);
        if (r == 1)
            handle(byte);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return;
    }
}

}  // namespace

std::string signal_name(int signo) {
    switch (signo) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "signal " + std::to_string(signo);
    }
}

std::vector<pid_t> descendants(const std::vector<pid_t>& roots) {
    std::vector<std::pair<pid_t, pid_t>> parent_of;  // (pid, parent)
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat;
        try {
            stat = fs::read_file(entry.path() / "stat");
        } catch (const std::exception&) {
            continue;  // ended meanwhile
        }
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        int ppid = 0;
        char state_char = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state_char, &ppid) != 2)
            continue;
        parent_of.emplace_back(static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(ppid));
    }
    std::vector<pid_t> found;
    std::vector<pid_t> frontier = roots;
    while (!frontier.empty()) {
        std::vector<pid_t> next;
        for (const auto& [pid, ppid] : parent_of)
            if (std::find(frontier.begin(), frontier.end(), ppid) != frontier.end() &&
                std::find(found.begin(), found.end(), pid) == found.end()) {
                found.push_back(pid);
                next.push_back(pid);
            }
        frontier = std::move(next);
    }
    return found;
}

void install(const std::string& program) {
    Settings settings;
    settings.program = program;
    install(settings);
}

void install(const Settings& settings) {
    std::call_once(g_installed, [&settings] {
        state().settings = settings;
        if (state().settings.program.empty())
            state().settings.program = program_invocation_short_name;
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0)
            return;
        ::fcntl(p[1], F_SETFL, ::fcntl(p[1], F_GETFL) | O_NONBLOCK);
        g_pipe_write = p[1];
        std::thread(watch, p[0]).detach();
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signo : state().settings.signals) {
            // A signal the caller ignores (nohup, a background job) stays ignored.
            struct sigaction previous {};
            if (::sigaction(signo, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
                continue;
            ::sigaction(signo, &action, nullptr);
        }
    });
}

bool requested() noexcept {
    return g_requested != 0;
}

void checkpoint() {
    if (!requested())
        return;
    State& s = state();
    std::unique_lock lock(s.mutex);
    // The signal has arrived; the watcher takes it up in a moment.
    s.changed.wait(lock, [&s] { return s.handling; });
    if (!on_other_thread(s))
        return;
    while (true)
        s.changed.wait(lock);
}

Cleanup::Cleanup(std::function<void()> step) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    id_ = s.next_id++;
    s.steps.push_back({id_, std::move(step)});
}

Cleanup::~Cleanup() {
    release();
}

void Cleanup::release() {
    if (id_ == 0)
        return;
    State& s = state();
    std::unique_lock lock(s.mutex);
    // The watcher may be running this very step: its owner must stay.
    if (on_other_thread(s)) {
        while (true)
            s.changed.wait(lock);
    }
    std::erase_if(s.steps, [this](const Step& step) { return step.id == id_; });
    id_ = 0;
}

void spawn_begin() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (on_other_thread(s)) {
        while (true)
            s.changed.wait(lock);
    }
    ++s.spawning;
}

void spawn_end(pid_t pid, bool own_group) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (pid > 0)
            s.children.push_back({pid, own_group});
        --s.spawning;
    }
    s.changed.notify_all();
}

void child_ending(pid_t pid) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        std::erase_if(s.children, [pid](const Child& c) { return c.pid == pid; });
    }
    s.changed.notify_all();
}

void set_closing_note(std::string line) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.note = std::move(line);
}

std::string closing_note() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.note;
}

void handle(int signo) {
    State& s = state();
    std::vector<Step> steps;
    {
        std::unique_lock lock(s.mutex);
        // Already being handled: the handling thread ends the process.
        while (s.handling)
            s.changed.wait(lock);
        g_requested = 1;
        s.handling = true;
        s.handler = std::this_thread::get_id();
        steps = s.steps;
        s.steps.clear();
    }
    s.changed.notify_all();
    {
        // A start in flight may have a child running already: wait until it is registered.
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&s] { return s.spawning == 0; });
    }
    end_children();
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        try {
            it->run();
        } catch (const std::exception& e) {
            fs::write_all(STDERR_FILENO, std::string("clean-up step failed: ") + e.what() + "\n");
        } catch (...) {
            fs::write_all(STDERR_FILENO, "clean-up step failed\n");
        }
    }
    std::fflush(nullptr);
    const std::string program =
        s.settings.program.empty() ? std::string(program_invocation_short_name) : s.settings.program;
    if (s.settings.closing_line)
        fs::write_all(STDERR_FILENO, program + ": interrupted by " + signal_name(signo) + "\n");
    if (const std::string note = closing_note(); !note.empty())
        fs::write_all(STDERR_FILENO, note + "\n");
    ::_exit(s.settings.exit_status.value_or(128 + signo));
}

}  // namespace vx::base::interrupt
