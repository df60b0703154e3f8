/*
 * Runs child processes, alone or as pipelines, feeds and captures their streams, ends them at a
 * time limit and decodes bytes to UTF-8. run() and run_pipeline() drive a Job from start to
 * collected result; start() does the first half and leaves the second to Running::wait(). The Job
 * opens the streams, has Spawner create each stage, polls the pipes to their ends, waits for the
 * exits without reaping, and reaps last, because a reaped pid may be reused. A failed start is
 * part of the result of run() but a StartError from start(). The decoding functions share no state
 * with the Job.
 */
#include "base/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iterator>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"

extern char** environ;

namespace vx::base::process {

namespace {

using Clock = std::chrono::steady_clock;

// ---- small helpers --------------------------------------------------------

using text::repr;

// For ENOENT this gives "[Errno 2] No such file or directory: " followed by the repr of the name.
std::string errno_text(int code, std::string_view name) {
    return fmt::format("[Errno {}] {}: {}", code, std::strerror(code), repr(name));
}

using base::Fd;

// Keeps descriptors of ours away from 0..2, so that a caller with closed
// standard streams cannot have them confused with the child's.
int move_high(int fd) {
    if (fd < 0 || fd >= 3)
        return fd;
    // F_DUPFD_CLOEXEC picks the lowest free number from 3 on. The low descriptor is closed even
    // when the copy fails, so the caller owns only what is returned.
    int n = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    ::close(fd);
    // close() may overwrite errno, and the callers report the errno of a failed fcntl().
    errno = saved;
    return n;
}

// Returns 0 or an errno value.
int make_pipe(Fd& read_end, Fd& write_end) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        return errno;
    // Both ends are wrapped before either is checked, so that a failure of one still closes the
    // other.
    Fd r(move_high(p[0]));
    Fd w(move_high(p[1]));
    if (!r.valid() || !w.valid())
        return errno ? errno : EMFILE;
    read_end = std::move(r);
    write_end = std::move(w);
    return 0;
}

// Adds O_NONBLOCK to the flags already set; setting it alone would clear others such as O_APPEND.
int set_nonblocking(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)
        return errno;
    return 0;
}

// Returns 0 with `out` owning the file, or an errno value with `out` untouched. The mode counts
// only when the flags hold O_CREAT.
int open_cloexec(const char* path, int flags, mode_t mode, Fd& out) {
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    fd = move_high(fd);
    if (fd < 0)
        return errno;
    out.reset(fd);
    return 0;
}

// The caller's descriptor stays open; the copy is numbered 3 or higher, as with move_high(), and
// shares its file offset.
int dup_cloexec(int fd, Fd& out) {
    int n = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (n < 0)
        return errno;
    out.reset(n);
    return 0;
}

// -1 means that there is no pidfd, for example on a kernel without the call; wait_exits() then
// sleeps between state checks instead of polling a descriptor.
int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
    long r = ::syscall(SYS_pidfd_open, pid, 0);
    return r < 0 ? -1 : static_cast<int>(r);
#else
    (void)pid;
    return -1;
#endif
}

// Folds a wait status into one number: an exit code as it is (exit 3 gives 3), an ending signal
// negated (SIGKILL gives -9).
int status_of(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return -WTERMSIG(raw);
    return raw;
}

// Writing into a child's input must not raise SIGPIPE when the child has
// stopped reading: block it in this thread while the job runs and swallow a
// SIGPIPE that our own write left pending.
class SigpipeBlock {
  public:
    explicit SigpipeBlock(bool needed) {
        if (!needed)
            return;
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        // active_ stays false when SIGPIPE was blocked before: a pending one may then be the
        // caller's, and the destructor must leave both it and the mask alone.
        if (::pthread_sigmask(SIG_BLOCK, &s, &old_) == 0)
            active_ = !sigismember(&old_, SIGPIPE);
    }
    ~SigpipeBlock() {
        if (!active_)
            return;
        // The pending signal has to be taken before the old mask returns, since unblocking it
        // would deliver it and by default end the process.
        sigset_t pending;
        sigemptyset(&pending);
        if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            sigset_t s;
            sigemptyset(&s);
            sigaddset(&s, SIGPIPE);
            // With a zero timeout sigtimedwait takes a pending signal or returns at once.
            timespec zero{0, 0};
            while (::sigtimedwait(&s, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    sigset_t old_{};
    bool active_ = false;
};

}  // namespace

// Scans /proc for a process of the group that is neither a zombie nor dead. Zombies must not
// count: an ended stage stays unreaped while end_and_reap() waits for its group, and would
// otherwise keep the group alive for the whole grace period.
bool group_alive(pid_t pgid) {
    DIR* d = ::opendir("/proc");
    // Without /proc the answer is unknown; true makes end_and_reap() wait out its grace period
    // rather than cut it short.
    if (!d)
        return true;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (*n < '0' || *n > '9')
            continue;
        const std::string path = std::string("/proc/") + n + "/stat";
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[512];
        ssize_t len = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (len <= 0)
            continue;
        buf[len] = '\0';
        // The command name stands in parentheses and may itself hold blanks and parentheses, so
        // parsing starts after the last one: "42 (a) b) S 1 40" gives state S, parent 1 and group
        // 40.
        const char* close_paren = std::strrchr(buf, ')');
        if (!close_paren)
            continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(close_paren + 1, " %c %d %d", &state, &ppid, &pgrp) != 3)
            continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

namespace {

// ---- program lookup and spawning -----------------------------------------

std::string env_path(const std::optional<Environment>& env) {
    // A given environment replaces ours altogether: its PATH decides, and when it has none the
    // default is used, not our own PATH.
    if (env) {
        auto it = env->find("PATH");
        return it == env->end() ? std::string("/bin:/usr/bin") : it->second;
    }
    const char* p = ::getenv("PATH");
    return p ? std::string(p) : std::string("/bin:/usr/bin");
}

// Returns 0 and sets `found`, or an errno value.
int lookup_program(const std::string& name, const std::optional<Environment>& env, std::string& found) {
    // A name with a slash is taken as it is; whether it can run shows only at exec.
    if (name.find('/') != std::string::npos) {
        found = name;
        return 0;
    }
    const std::string path = env_path(env);
    // Keeps the first error that says more than "not found": with a file lacking execute
    // permission in the first folder and nothing in the others, the result is EACCES, not ENOENT.
    // A runnable match in a later folder still wins.
    int saved = 0;
    std::size_t begin = 0;
    while (true) {
        std::size_t end = path.find(':', begin);
        std::string dir = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // An empty PATH entry, as in "/bin::/usr/bin", stands for the current folder.
        std::string cand = dir.empty() ? name : dir + "/" + name;
        struct stat st {};
        int err = 0;
        // A directory that may be searched passes the X_OK test, so it is ruled out before
        // eaccess() is asked; eaccess() judges by the effective ids, as exec does.
        if (::stat(cand.c_str(), &st) != 0)
            err = errno;
        else if (S_ISDIR(st.st_mode))
            err = EACCES;
        else if (::eaccess(cand.c_str(), X_OK) != 0)
            err = errno;
        if (err == 0) {
            found = cand;
            return 0;
        }
        if (err != ENOENT && err != ENOTDIR && saved == 0)
            saved = err;
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return saved ? saved : ENOENT;
}

// Every errno but the two for a missing path counts as "cannot execute", the EINVAL for an
// embedded null byte included.
int start_status(int code) {
    return code == ENOENT || code == ENOTDIR ? kStatusNotFound : kStatusCannotExecute;
}

// What the guard of Options::end_group_with_caller waits for: its program's end, the starter's
// end (SIGTERM), and the termination signals, which reach its program through the group.
constexpr int kGuardSignals[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// One started stage. Its pid is good for signals until `reaped` is set, because an ended child
// that is not reaped yet keeps its number. `status` stays empty when the wait gave none.
struct Proc {
    pid_t pid = -1;
    Fd pidfd;
    // Our end of the stage's standard error pipe, valid only while that stream is captured and has
    // not ended.
    Fd err_r;
    std::string err;
    bool exited = false;  // seen ended (not yet reaped)
    bool reaped = false;
    bool timed_out = false;
    std::optional<int> status;
};

// Starts the stages of one job. The environment strings are built once in the constructor and
// shared by every spawn; the options are held by reference and must outlive the object.
class Spawner {
  public:
    Spawner(const Options& o) : o_(o) {
        if (o.env) {
            // A bad entry is only noted here; spawn() returns it as EINVAL with this text, so that
            // it is reported like other start failures.
            for (const auto& [k, v] : *o.env) {
                if (k.find('=') != std::string::npos)
                    env_error_ = "illegal environment variable name";
                if (k.find('\0') != std::string::npos || v.find('\0') != std::string::npos)
                    env_error_ = "embedded null byte";
                env_store_.push_back(k + "=" + v);
            }
            // Pointers are taken only after the last push_back: a growing vector moves its
            // strings, and pointers taken earlier could dangle.
            for (auto& s : env_store_)
                envp_.push_back(s.data());
            envp_.push_back(nullptr);
        }
    }

    // Returns 0 or an errno value with `error` set; -1 file descriptors are inherited.
    int spawn(const Argv& argv, int in, int out, int err, bool err_to_out, pid_t& pid, std::string& error) {
        // exec takes C strings, so an embedded null byte would silently cut the argument short.
        for (const auto& a : argv) {
            if (a.find('\0') != std::string::npos) {
                error = "embedded null byte";
                return EINVAL;
            }
        }
        if (!env_error_.empty()) {
            error = env_error_;
            return EINVAL;
        }
        // Checked here so that the message names the folder; a chdir that fails in the child is
        // reported under the program's name.
        if (o_.cwd) {
            struct stat st {};
            int e = 0;
            if (::stat(o_.cwd->c_str(), &st) != 0)
                e = errno;
            else if (!S_ISDIR(st.st_mode))
                e = ENOTDIR;
            if (e) {
                error = errno_text(e, o_.cwd->string());
                return e;
            }
        }
        std::string program;
        // Resolved here because neither posix_spawn nor execve searches PATH.
        if (int e = lookup_program(argv[0], o_.env, program)) {
            error = errno_text(e, argv[0]);
            return e;
        }

        if (o_.file_size_limit || o_.end_with_caller || o_.end_group_with_caller || !o_.inherited_fds.empty())
            return fork_and_exec(program, argv, in, out, err, err_to_out, pid, error);

        posix_spawn_file_actions_t fa;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
        int rc = 0;
        // Keeps the first failure and lets the later calls run; the spawn is tried only while rc
        // is still 0.
        auto step = [&rc](int r) {
            if (rc == 0 && r != 0)
                rc = r;
        };
        // The child carries out file actions in the order they were added: the streams go to 0 and
        // 1, standard error may then copy the new 1, and only after that are the sources, numbered
        // 3 or higher, closed.
        if (in >= 0)
            step(posix_spawn_file_actions_adddup2(&fa, in, 0));
        if (out >= 0)
            step(posix_spawn_file_actions_adddup2(&fa, out, 1));
        if (err_to_out)
            step(posix_spawn_file_actions_adddup2(&fa, 1, 2));
        else if (err >= 0)
            step(posix_spawn_file_actions_adddup2(&fa, err, 2));
        step(posix_spawn_file_actions_addclosefrom_np(&fa, 3));
        if (o_.cwd)
            step(posix_spawn_file_actions_addchdir_np(&fa, o_.cwd->c_str()));

        // The child starts with no signal blocked, whatever this thread blocks (SigpipeBlock does
        // so). SIGPIPE and SIGXFSZ are set to their defaults because an ignored signal stays
        // ignored across exec.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (o_.new_session)
            flags |= POSIX_SPAWN_SETSID;
        step(posix_spawnattr_setsigmask(&attr, &none));
        step(posix_spawnattr_setsigdefault(&attr, &defaults));
        step(posix_spawnattr_setflags(&attr, flags));

        if (rc == 0) {
            std::vector<char*> args = exec_args(argv);
            rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, args.data(), exec_env());
        }
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        // posix_spawn returns the error number itself instead of setting errno, and pid is
        // unspecified after a failure.
        if (rc != 0) {
            pid = -1;
            error = errno_text(rc, argv[0]);
        }
        return rc;
    }

  private:
    // Closes every descriptor from 3 on but those of `kept` (sorted). For the child between fork
    // and exec.
    static void close_all_but(const std::vector<int>& kept, long open_max) {
        // Closes `first` to `last`, both included. The fallback loop also stops at open_max, since
        // the final range runs up to the highest unsigned number.
        const auto close_range = [open_max](unsigned first, unsigned last) {
            if (first > last)
                return;
#ifdef SYS_close_range
            if (::syscall(SYS_close_range, first, last, 0U) == 0)
                return;
#endif
            for (long fd = first; fd <= static_cast<long>(last) && fd < open_max; ++fd)
                ::close(static_cast<int>(fd));
        };
        // With 5, 6 and 9 kept, this closes 3 to 4, 7 to 8 and everything from 10 on. The walk
        // relies on `kept` being sorted.
        unsigned from = 3;
        for (const int fd : kept) {
            if (static_cast<unsigned>(fd) > from)
                close_range(from, static_cast<unsigned>(fd) - 1);
            from = static_cast<unsigned>(fd) + 1;
        }
        close_range(from, ~0U);
    }

    // The guard of Options::end_group_with_caller, in the child after its set-up (the signals of
    // `waited` blocked): starts the program as its own child, waits for it, and ends with its
    // status; when the starter is gone first, ends its whole process group. Only
    // async-signal-safe calls.
    [[noreturn]] static void guard(const std::string& program, std::vector<char*>& args, char** envp, pid_t starter,
                                   const sigset_t& waited, int report) {
        // The pipe carries the errno to fork_and_exec() in the starter, which is reading it. _exit
        // skips the exit handlers and stream buffers copied from the starter.
        const auto fail = [report](int e) {
            (void)!::write(report, &e, sizeof e);
            ::_exit(kStatusNotFound);
        };
        // What the program would have inherited (an ignored signal stays ignored); the guard itself
        // takes every one it waits for, the starter's end among them, whatever the caller did with it.
        bool ignored[std::size(kGuardSignals)] = {};
        // If SIGCHLD stayed ignored, the kernel would reap the program by itself and its status
        // would be lost to the waitpid below.
        for (std::size_t i = 0; i < std::size(kGuardSignals); ++i) {
            struct sigaction was {};
            ignored[i] = ::sigaction(kGuardSignals[i], nullptr, &was) == 0 && was.sa_handler == SIG_IGN;
            ::signal(kGuardSignals[i], SIG_DFL);
        }
        // Taken before the fork, so that the program's side can compare its parent with it.
        const pid_t self = ::getpid();
        const pid_t program_pid = ::fork();
        if (program_pid < 0)
            fail(errno);
        if (program_pid == 0) {
            // The program is tied to the guard in turn, so that killing the guard alone ends the
            // program too.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
                fail(errno);
            // A guard that ended before the tie was made sends no signal; the changed parent gives
            // it away.
            if (::getppid() != self)
                ::_exit(kStatusCannotExecute);
            for (std::size_t i = 0; i < std::size(kGuardSignals); ++i)
                if (ignored[i])
                    ::signal(kGuardSignals[i], SIG_IGN);
            // The signal mask passes through exec, so the signals blocked for the guard must be
            // unblocked for the program.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(program.c_str(), args.data(), envp);
            fail(errno);
        }
        ::close(report);
        // With the guard's copy of the report pipe closed, the starter's read ends as soon as the
        // program's exec closes the last one. A copy kept open here would hold the starter up
        // until the guard ended.
        for (;;) {
            siginfo_t info{};
            const int sig = ::sigwaitinfo(&waited, &info);
            if (sig < 0)
                continue;
            // The starter's end (the signal its tie sends), or anything after it.
            if (::getppid() != starter) {
                ::kill(0, SIGKILL);
                ::_exit(kStatusCannotExecute);
            }
            // The guard does not end on the other signals: it stays to pass on how the program
            // ends.
            if (sig != SIGCHLD)
                continue;
            int raw = 0;
            pid_t got = 0;
            while ((got = ::waitpid(program_pid, &raw, WNOHANG)) < 0 && errno == EINTR) {
            }
            // Zero means that the program has not ended; SIGCHLD also comes when it is stopped or
            // continued.
            if (got != program_pid)
                continue;
            if (WIFEXITED(raw))
                ::_exit(WEXITSTATUS(raw));
            // Ended by a signal: the guard ends by the same one, without a core of its own.
            const int ended_by = WTERMSIG(raw);
            const struct rlimit no_core {};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::signal(ended_by, SIG_DFL);
            ::kill(self, ended_by);
            // One of kGuardSignals is still blocked, so the kill above only made it pending;
            // unblocking delivers it. The _exit is reached only if the signal did not end the
            // guard, with 128 + 15 = 143 for SIGTERM.
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, ended_by);
            ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
            ::_exit(128 + ended_by);
        }
    }

    // The argument vector and environment as exec takes them.
    static std::vector<char*> exec_args(const Argv& argv) {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        // execve takes char* but does not change the strings. The pointers stay valid only as long
        // as argv does.
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        return args;
    }
    // A given environment is used even when it is empty; without one the child gets this process's
    // own.
    char** exec_env() {
        return o_.env ? envp_.data() : environ;
    }

    // A limit on the child's file size, its end with the starting thread and descriptors kept
    // open cannot be set through posix_spawn: fork, set the child up as posix_spawn would, then
    // exec. Between fork and exec only async-signal-safe calls are made; everything they use is
    // prepared before the fork. A failure in the child comes back through a close-on-exec pipe as
    // its errno.
    int fork_and_exec(const std::string& program, const Argv& argv, int in, int out, int err, bool err_to_out,
                      pid_t& pid, std::string& error) {
        std::vector<char*> args = exec_args(argv);
        char** envp = exec_env();
        const char* cwd = o_.cwd ? o_.cwd->c_str() : nullptr;
        struct rlimit limit {};
        if (o_.file_size_limit) {
            limit.rlim_cur = static_cast<rlim_t>(*o_.file_size_limit);
            limit.rlim_max = limit.rlim_cur;
            // Without privilege a hard limit can be lowered but not raised, so the wanted size
            // gives way to a lower limit in force: 100 wanted under a hard limit of 50 sets both
            // values to 50.
            struct rlimit current {};
            if (::getrlimit(RLIMIT_FSIZE, &current) == 0 && current.rlim_max != RLIM_INFINITY &&
                current.rlim_max < limit.rlim_max) {
                limit.rlim_cur = std::min(limit.rlim_cur, current.rlim_max);
                limit.rlim_max = current.rlim_max;
            }
        }
        const bool limit_size = o_.file_size_limit.has_value();
        const bool end_group = o_.end_group_with_caller;
        const bool end_with_caller = o_.end_with_caller || end_group;
        const pid_t starter = ::getpid();
        // Bounds the fallback loop of close_all_but(), which would take long under a very high
        // limit and has no end to go by when sysconf gives -1.
        long open_max = ::sysconf(_SC_OPEN_MAX);
        if (open_max < 0 || open_max > 65536)
            open_max = 65536;
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            const int e = errno;
            pid = -1;
            error = errno_text(e, argv[0]);
            return e;
        }
        // The descriptors the child keeps open: the report pipe and the inherited ones, sorted;
        // every other one from 3 on is closed.
        std::vector<int> kept = o_.inherited_fds;
        // Checked before the fork, so that a descriptor that is not open comes back as a failed
        // start with its errno.
        for (const int fd : kept) {
            if (::fcntl(fd, F_GETFD) < 0) {
                const int e = errno;
                ::close(report[0]);
                ::close(report[1]);
                pid = -1;
                error = errno_text(e, argv[0]);
                return e;
            }
        }
        kept.push_back(report[1]);
        std::sort(kept.begin(), kept.end());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        const pid_t child = ::fork();
        if (child == 0) {
            auto fail = [&](int e) {
                (void)!::write(report[1], &e, sizeof e);
                ::_exit(kStatusNotFound);
            };
            // A guard runs no handler of the caller's: what it waits for stays blocked from the
            // start.
            sigset_t guarded;
            sigemptyset(&guarded);
            for (const int sig : kGuardSignals)
                sigaddset(&guarded, sig);
            if (end_group)
                ::sigprocmask(SIG_SETMASK, &guarded, nullptr);
            // Tied to this thread before anything else; a starter that died before the tie was made
            // left the child to another parent, and then it must not run at all. A guard is told
            // with a signal it waits for, so that it can end its group first.
            if (end_with_caller) {
                if (::prctl(PR_SET_PDEATHSIG, end_group ? SIGTERM : SIGKILL) != 0)
                    fail(errno);
                if (::getppid() != starter)
                    ::_exit(kStatusCannotExecute);
            }
            sigset_t none;
            sigemptyset(&none);
            // A guard keeps its signals blocked, as it waits for them; the mask is cleared later
            // in the program it forks.
            if (!end_group)
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::signal(SIGXFSZ, SIG_DFL);
            if (o_.new_session && ::setsid() < 0)
                fail(errno);
            // setsid already makes a new group, so setpgid is needed only without it. Either way
            // the group's id is the child's pid, which is what end_and_reap() passes to killpg.
            if (!o_.new_session && end_group && ::setpgid(0, 0) != 0)
                fail(errno);
            if (in >= 0 && ::dup2(in, 0) < 0)
                fail(errno);
            if (out >= 0 && ::dup2(out, 1) < 0)
                fail(errno);
            // Descriptor 1 must have its final target by now, since standard error may be a copy
            // of it.
            if (err_to_out ? ::dup2(1, 2) < 0 : (err >= 0 && ::dup2(err, 2) < 0))
                fail(errno);
            // Must follow the dup2 calls, whose sources are among the descriptors closed here.
            close_all_but(kept, open_max);
            // The inherited descriptors lose their close-on-exec flag. The report pipe keeps it,
            // because its closing at exec is what tells the parent that the start succeeded.
            for (int fd : kept)
                if (fd != report[1] && ::fcntl(fd, F_SETFD, 0) != 0)
                    fail(errno);
            if (cwd != nullptr && ::chdir(cwd) != 0)
                fail(errno);
            // SIGXFSZ dumps core by default: a child stopped at its bound leaves none.
            const struct rlimit no_core {};
            if (limit_size && (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::setrlimit(RLIMIT_CORE, &no_core) != 0))
                fail(errno);
            if (end_group)
                guard(program, args, envp, starter, guarded, report[1]);
            ::execve(program.c_str(), args.data(), envp);
            fail(errno);
        }
        // Saved at once, since close() may change errno.
        const int fork_errno = errno;
        ::close(report[1]);
        if (child < 0) {
            ::close(report[0]);
            pid = -1;
            error = errno_text(fork_errno, argv[0]);
            return fork_errno;
        }
        // Our copy of the write end is closed, so the read lasts until the child reports an errno
        // or its copies are gone. End of file leaves `got` at 0 and counts as a start.
        int child_errno = 0;
        ssize_t got = 0;
        do {
            got = ::read(report[0], &child_errno, sizeof child_errno);
        } while (got < 0 && errno == EINTR);
        ::close(report[0]);
        // The failed child is reaped here, because it never enters procs_ and nothing else would
        // wait for it.
        if (got == static_cast<ssize_t>(sizeof child_errno) && child_errno != 0) {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
            error = errno_text(child_errno, argv[0]);
            return child_errno;
        }
        pid = child;
        return 0;
    }

    const Options& o_;
    std::vector<std::string> env_store_;
    std::vector<char*> envp_;
    std::string env_error_;
};

// ---- the job: every stage of a pipeline (one for a single run) -----------

class Job {
  public:
    // Both arguments are kept by reference and must live as long as the job.
    Job(const std::vector<Argv>& argvs, const Options& o) : argvs_(argvs), o_(o) {}

    ~Job() {
        // Only reached with children unreaped when an exception escaped.
        if (any_unreaped())
            end_and_reap(false);
    }

    // A failed start still gives a result: the stages that did start come first, the failed one
    // last.
    PipelineResult run() {
        PipelineResult pr;
        if (!start()) {
            end_and_reap(false);
            collect(pr);
            return pr;
        }
        return finish();
    }

    // The first half of run(): every stage started, or the failed start reported (the stages
    // already running are ended and reaped).
    std::optional<Result> begin() {
        if (start())
            return std::nullopt;
        end_and_reap(false);
        PipelineResult pr;
        collect(pr);
        // start() sets failed_ whenever it returns false, so collect() has put the failed stage at
        // the back.
        return std::move(pr.stages.back());
    }

    pid_t first_pid() const { return procs_.empty() ? -1 : procs_.front().pid; }

    // The second half: the streams read to their ends, the stages waited for (within the
    // time limit) and reaped.
    PipelineResult finish() {
        PipelineResult pr;
        std::optional<Clock::time_point> deadline;
        // The limit counts from here, not from the spawn; for a child of process::start() it
        // begins with wait().
        if (o_.timeout)
            deadline = Clock::now() + *o_.timeout;
        // The streams come first: a child blocked on a full pipe cannot end while nobody reads it.
        // When communicate() reaches the deadline, wait_exits() is skipped.
        bool in_time = communicate(deadline) && wait_exits(deadline);
        if (!in_time) {
            pr.timed_out = true;
            end_and_reap(true);
        } else {
            reap_all();
        }
        collect(pr);
        return pr;
    }

  private:
    // Start failure of stage `i` before or at spawning.
    void fail_start(int code, std::string text) {
        // Recorded rather than thrown, so that collect() can return it beside the stages that did
        // start.
        Result r;
        r.start_failed = true;
        r.start_errno = code;
        r.start_error = std::move(text);
        r.status = start_status(code);
        failed_ = std::move(r);
    }

    // Opens the child's end of one output. Inherit and ToStdout leave child_end unset, and the
    // stream is then not redirected to a descriptor of ours. `reader` is needed only for Capture
    // and receives our end of the pipe.
    int open_output(const Output& spec, Fd& child_end, Fd* reader, std::string& error) {
        int e = 0;
        switch (spec.kind()) {
            case Output::Kind::Capture:
                e = reader ? make_pipe(*reader, child_end) : EINVAL;
                // Only our end becomes nonblocking. The two ends of a pipe have separate flags, so
                // the child still writes to an ordinary blocking one.
                if (e == 0)
                    e = set_nonblocking(reader->get());
                break;
            case Output::Kind::Inherit:
            case Output::Kind::ToStdout:
                break;
            case Output::Kind::Null:
                e = open_cloexec("/dev/null", O_WRONLY, 0, child_end);
                break;
            case Output::Kind::Fd:
                e = dup_cloexec(spec.descriptor(), child_end);
                break;
            case Output::Kind::File:
                e = open_cloexec(spec.path().c_str(), O_WRONLY | O_CREAT | (spec.append() ? O_APPEND : O_TRUNC),
                                 spec.mode(), child_end);
                if (e)
                    error = errno_text(e, spec.path().string());
                break;
        }
        if (e && error.empty())
            error = fmt::format("[Errno {}] {}", e, std::strerror(e));
        return e;
    }

    // Opens the first input, the last output and the shared error destination before any spawn, so
    // that a failure there leaves no child behind. Then it starts the stages from left to right,
    // each reading from the one before. On false, failed_ is set and earlier stages may still be
    // running; the caller has to end them.
    bool start() {
        const std::size_t n = argvs_.size();
        std::string error;
        // Input of the first stage.
        Fd first_in;
        int e = 0;
        switch (o_.input.kind()) {
            case Input::Kind::Inherit:
                break;
            case Input::Kind::Null:
                e = open_cloexec("/dev/null", O_RDONLY, 0, first_in);
                break;
            case Input::Kind::Data:
                e = make_pipe(first_in, stdin_w_);
                // communicate() serves the outputs too, so a full input pipe must give EAGAIN
                // instead of blocking: otherwise the child and this process could wait for ever on
                // each other's full pipes.
                if (e == 0)
                    e = set_nonblocking(stdin_w_.get());
                input_ = o_.input.bytes();
                break;
            case Input::Kind::Fd:
                e = dup_cloexec(o_.input.descriptor(), first_in);
                break;
            case Input::Kind::File:
                e = open_cloexec(o_.input.path().c_str(), O_RDONLY, 0, first_in);
                if (e)
                    error = errno_text(e, o_.input.path().string());
                break;
        }
        if (e) {
            fail_start(e, error.empty() ? fmt::format("[Errno {}] {}", e, std::strerror(e)) : error);
            return false;
        }
        // Output of the last stage.
        if (o_.out.kind() == Output::Kind::ToStdout)
            throw std::invalid_argument("standard output cannot go to itself");
        Fd last_out;
        if ((e = open_output(o_.out, last_out, &out_r_, error))) {
            fail_start(e, error);
            return false;
        }
        capture_out_ = o_.out.kind() == Output::Kind::Capture;
        // A shared error destination (null, descriptor or file) is opened once.
        Fd shared_err;
        // Captured errors get a pipe per stage in the loop below. Another destination is one open
        // file for all stages, whose shared offset keeps them from writing over each other.
        const bool err_capture = o_.err.kind() == Output::Kind::Capture;
        if (!err_capture && (e = open_output(o_.err, shared_err, nullptr, error))) {
            fail_start(e, error);
            return false;
        }

        Spawner spawner(o_);
        Fd prev_read = std::move(first_in);
        procs_.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const bool last = i + 1 == n;
            Fd child_out, next_read, child_err;
            Proc p;
            int se = 0;
            // The last stage gets the output opened above; the others write into a new pipe whose
            // read end becomes the next stage's input. Three stages thus make two pipes.
            if (last)
                child_out = std::move(last_out);
            else
                se = make_pipe(next_read, child_out);
            if (se == 0 && err_capture) {
                se = make_pipe(p.err_r, child_err);
                if (se == 0)
                    se = set_nonblocking(p.err_r.get());
            }
            if (se) {
                fail_start(se, fmt::format("[Errno {}] {}", se, std::strerror(se)));
                return false;
            }
            const int err_fd = err_capture ? child_err.get() : shared_err.get();
            std::string text;
            // spawn_end() is called whether spawn() reports success or an error, with pid 0 for an
            // error. Its second argument tells whether the child leads a group of its own.
            interrupt::spawn_begin();
            se = spawner.spawn(argvs_[i], prev_read.get(), child_out.get(), err_fd,
                               o_.err.kind() == Output::Kind::ToStdout, p.pid, text);
            interrupt::spawn_end(se ? 0 : p.pid, o_.new_session || o_.end_group_with_caller);
            if (se) {
                fail_start(se, text);
                return false;
            }
            p.pidfd.reset(pidfd_open(p.pid));
            if (o_.on_spawn)
                o_.on_spawn(p.pid);
            procs_.push_back(std::move(p));
            // The child holds its own copies now; dropping ours lets each stage see
            // end of input or a broken pipe when its neighbour ends.
            prev_read = std::move(next_read);
        }
        // With nothing to write, the pipe is closed at once and the first stage reads end of input
        // without waiting for communicate().
        if (stdin_w_.valid() && input_.empty())
            stdin_w_.reset();
        return true;
    }

    // Reads the captured streams and writes the input until every pipe has
    // ended. False on reaching the deadline.
    bool communicate(const std::optional<Clock::time_point>& deadline) {
        std::vector<pollfd> fds;
        std::vector<int> owner;  // -2 stdin, -1 stdout, i stage i's stderr
        char buf[65536];
        while (true) {
            // Rebuilt in each round, because ended streams drop out. `owner` runs parallel to
            // `fds`.
            fds.clear();
            owner.clear();
            if (stdin_w_.valid()) {
                fds.push_back({stdin_w_.get(), POLLOUT, 0});
                owner.push_back(-2);
            }
            if (out_r_.valid()) {
                fds.push_back({out_r_.get(), POLLIN, 0});
                owner.push_back(-1);
            }
            for (std::size_t i = 0; i < procs_.size(); ++i) {
                if (procs_[i].err_r.valid()) {
                    fds.push_back({procs_[i].err_r.get(), POLLIN, 0});
                    owner.push_back(static_cast<int>(i));
                }
            }
            // Only open pipes count here. A child may run on after closing its streams, which is
            // left to wait_exits(); and a process that inherited a stream keeps this loop going
            // even after the stage itself has ended.
            if (fds.empty())
                return true;
            int wait_ms = -1;
            if (deadline) {
                auto left = *deadline - Clock::now();
                if (left <= Clock::duration::zero())
                    return false;
                // Rounded up: 0.4 ms left becomes 1, where 0 would make poll return at once and
                // the loop spin. The cap keeps the value within int; after a capped wait the loop
                // simply comes round again.
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                wait_ms = ms > 86400000 ? 86400000 : static_cast<int>(ms);
            }
            int r = ::poll(fds.data(), fds.size(), wait_ms);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                throw std::system_error(errno, std::generic_category(), "poll");
            }
            // Back to the top, where the deadline is checked.
            if (r == 0)
                continue;
            for (std::size_t k = 0; k < fds.size(); ++k) {
                // POLLHUP and POLLERR count as well: the read or write that follows turns them
                // into end of file or an error.
                const short rev = fds[k].revents;
                if (!rev)
                    continue;
                if (owner[k] == -2) {
                    write_input();
                    continue;
                }
                Fd& fd = owner[k] == -1 ? out_r_ : procs_[owner[k]].err_r;
                std::string& sink = owner[k] == -1 ? out_ : procs_[owner[k]].err;
                // One read per stream and round, so that a stage writing without pause cannot hold
                // up the other streams.
                ssize_t got = ::read(fd.get(), buf, sizeof buf);
                if (got > 0)
                    sink.append(buf, static_cast<std::size_t>(got));
                else if (got == 0)
                    fd.reset();
                else if (errno != EINTR && errno != EAGAIN)
                    throw std::system_error(errno, std::generic_category(), "read");
            }
        }
    }

    // Writes until the pipe is full or the input is used up; input_pos_ remembers where to go on
    // at the next POLLOUT. Closing the pipe gives the child its end of input and takes the stream
    // out of communicate().
    void write_input() {
        while (input_pos_ < input_.size()) {
            std::size_t chunk = std::min<std::size_t>(input_.size() - input_pos_, 65536);
            ssize_t w = ::write(stdin_w_.get(), input_.data() + input_pos_, chunk);
            if (w > 0) {
                input_pos_ += static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno == EAGAIN)
                return;
            // EPIPE (the child stopped reading) or another failure: no more input.
            break;
        }
        stdin_w_.reset();
    }

    // Tells whether the stage has ended. WNOWAIT leaves it unreaped, so that its pid, and the
    // group named by it, cannot pass to another process before end_and_reap() has signalled them.
    bool has_exited(Proc& p) {
        if (p.exited || p.reaped)
            return true;
        siginfo_t info{};
        int r;
        do
            r = ::waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        while (r < 0 && errno == EINTR);
        if (r < 0) {
            // Not our child any more (for example SIGCHLD is ignored): gone.
            interrupt::child_ending(p.pid);
            if (o_.on_reap)
                o_.on_reap(p.pid);
            p.reaped = true;
            p.exited = true;
            return true;
        }
        // With WNOHANG, waitid also succeeds while the child still runs; si_pid is then 0.
        if (info.si_pid != 0)
            p.exited = true;
        return p.exited;
    }

    // Waits, without reaping, until every stage has ended. False on reaching
    // the deadline.
    bool wait_exits(const std::optional<Clock::time_point>& deadline) {
        // Without a pidfd the naps last 1, 2, 4, 8, 16, 32 and then 64 ms, as the doubling stops
        // once 50 is passed. The value carries over from one stage to the next.
        auto backoff = std::chrono::milliseconds(1);
        for (auto& p : procs_) {
            while (!has_exited(p)) {
                int wait_ms = -1;
                if (deadline) {
                    auto left = *deadline - Clock::now();
                    if (left <= Clock::duration::zero())
                        return false;
                    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                    wait_ms = ms > 86400000 ? 86400000 : static_cast<int>(ms);
                }
                if (p.pidfd.valid()) {
                    // A pidfd turns readable when its process ends; the loop condition then
                    // confirms the end through waitid.
                    pollfd pf{p.pidfd.get(), POLLIN, 0};
                    int r = ::poll(&pf, 1, wait_ms);
                    if (r < 0 && errno != EINTR)
                        p.pidfd.reset();  // fall back to polling the state
                } else {
                    auto nap = backoff;
                    if (wait_ms >= 0 && nap.count() > wait_ms)
                        nap = std::chrono::milliseconds(wait_ms);
                    std::this_thread::sleep_for(nap);
                    if (backoff < std::chrono::milliseconds(50))
                        backoff *= 2;
                }
            }
        }
        return true;
    }

    bool any_unreaped() const {
        for (const auto& p : procs_)
            if (!p.reaped)
                return true;
        return false;
    }

    // Blocks until the child ends, so it is called for stages that have ended or have been killed.
    // child_ending() and on_reap come before waitpid, while the pid still belongs to the child.
    void reap(Proc& p) {
        if (p.reaped)
            return;
        interrupt::child_ending(p.pid);
        if (o_.on_reap)
            o_.on_reap(p.pid);
        int raw = 0;
        pid_t r;
        do
            r = ::waitpid(p.pid, &raw, 0);
        while (r < 0 && errno == EINTR);
        p.reaped = true;
        p.exited = true;
        // When the wait fails, status stays empty rather than holding a made-up exit code.
        if (r == p.pid)
            p.status = status_of(raw);
    }

    void reap_all() {
        for (auto& p : procs_)
            reap(p);
    }

    // Ends every stage that still runs, and (in new sessions) every process
    // left in the stages' groups, then reaps the stages. A stage is reaped only
    // after its group has been signalled, so its id cannot have been reused.
    void end_and_reap(bool mark_timed_out) {
        for (std::size_t i = 0; i < procs_.size(); ++i) {
            Proc& p = procs_[i];
            // Taken before the kill: afterwards a stage that was still running could not be told
            // from one that had ended by itself.
            const bool running = !p.reaped && !has_exited(p);
            // A stage times out when it still ran or one of its streams was still
            // open at the deadline.
            if (mark_timed_out && (running || p.err_r.valid() || (i == 0 && stdin_w_.valid()) ||
                                   (i + 1 == procs_.size() && out_r_.valid())))
                p.timed_out = true;
            // Only the stage itself is killed at once; what else is in its group gets SIGTERM and
            // the grace period below.
            if (running)
                ::kill(p.pid, SIGKILL);
        }
        if (o_.new_session || o_.end_group_with_caller) {
            // Each stage leads the group named by its pid. Reaped stages are left out, because
            // their number may already belong to another process.
            std::vector<pid_t> groups;
            for (auto& p : procs_)
                if (!p.reaped)
                    groups.push_back(p.pid);
            // ESRCH: the group is already gone, which is what we want.
            for (pid_t g : groups)
                ::killpg(g, SIGTERM);
            const auto grace_end = Clock::now() + o_.kill_grace;
            auto any_alive = [&groups] {
                for (pid_t g : groups)
                    if (group_alive(g))
                        return true;
                return false;
            };
            // Ends early once only zombies are left in the groups; what remains after kill_grace
            // gets SIGKILL.
            while (Clock::now() < grace_end && any_alive())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (pid_t g : groups)
                ::killpg(g, SIGKILL);
        }
        reap_all();
    }

    // Moves the captured texts out, so it gives a full result only once per job. Stages stand in
    // pipeline order with a failed start last; the ones after it were not started and have no
    // entry.
    void collect(PipelineResult& pr) {
        pr.stages.clear();
        for (std::size_t i = 0; i < procs_.size(); ++i) {
            Proc& p = procs_[i];
            Result r;
            r.err = std::move(p.err);
            r.status = p.status;
            r.timed_out = p.timed_out;
            // A stage killed at the deadline keeps its -9; kStatusTimedOut replaces only 0 or a
            // missing status, so that a timed-out stage does not look successful.
            if (r.timed_out && r.status.value_or(0) == 0)
                r.status = kStatusTimedOut;
            pr.stages.push_back(std::move(r));
        }
        if (failed_)
            pr.stages.push_back(std::move(*failed_));
        // The captured output belongs to the last stage. After a failed start that stage never
        // ran, so nothing is attached.
        if (!pr.stages.empty() && capture_out_ && !failed_)
            pr.stages.back().out = std::move(out_);
    }

    const std::vector<Argv>& argvs_;
    const Options& o_;
    std::vector<Proc> procs_;
    std::optional<Result> failed_;
    // Our ends of the first stage's input and of the last stage's output; each is closed when its
    // stream is done.
    Fd stdin_w_, out_r_;
    std::string input_;
    std::size_t input_pos_ = 0;
    std::string out_;
    bool capture_out_ = false;
};

}  // namespace

// ---- Input / Output -------------------------------------------------------

Input Input::data(std::string bytes) {
    Input i(Kind::Data);
    i.bytes_ = std::move(bytes);
    return i;
}

// The job gives the child a duplicate made by dup_cloexec(), so this descriptor has to stay open
// until the job has started.
Input Input::fd(int fd) {
    Input i(Kind::Fd);
    i.fd_ = fd;
    return i;
}

Input Input::file(std::filesystem::path path) {
    Input i(Kind::File);
    i.path_ = std::move(path);
    return i;
}

Output Output::fd(int fd) {
    Output o(Kind::Fd);
    o.fd_ = fd;
    return o;
}

// `append` chooses between writing at the end and emptying the file first. The mode counts only
// when the file is created, and the umask still narrows it.
Output Output::file(std::filesystem::path path, bool append, mode_t mode) {
    Output o(Kind::File);
    o.path_ = std::move(path);
    o.append_ = append;
    o.mode_ = mode;
    return o;
}

// ---- running --------------------------------------------------------------

namespace {

// Descriptors 0 to 2 are governed by the input and output options, so they cannot be asked for
// here as well.
void check_inherited(const Options& options) {
    for (const int fd : options.inherited_fds)
        if (fd < 3)
            throw std::invalid_argument("an inherited descriptor must be above 2");
}

}  // namespace

PipelineResult run_pipeline(const std::vector<Argv>& argvs, const Options& options) {
    if (argvs.empty())
        throw std::invalid_argument("empty pipeline");
    check_inherited(options);
    // spawn() reads argv[0] without a check, so empty vectors are turned away before a job exists.
    for (const auto& a : argvs)
        if (a.empty())
            throw std::invalid_argument("empty argument vector");
    // While an interrupt is being handled, no new work starts here and none resumes.
    interrupt::checkpoint();
    // Declared before the job and so destroyed after it: SIGPIPE stays blocked until the last
    // write and the clean-up are over. It is needed only when there are bytes to write.
    SigpipeBlock guard(options.input.kind() == Input::Kind::Data && !options.input.bytes().empty());
    Job job(argvs, options);
    PipelineResult result = job.run();
    interrupt::checkpoint();
    return result;
}

namespace {

// The result of a one-command job, marked timed out when the job was.
Result single_result(PipelineResult pr) {
    Result r = std::move(pr.stages.back());
    // Covers a job that ran out of time although the stage itself was not marked.
    if (pr.timed_out && !r.timed_out) {
        r.timed_out = true;
        if (r.status.value_or(0) == 0)
            r.status = kStatusTimedOut;
    }
    return r;
}

}  // namespace

// What a Running owns. `job` refers to `argvs` and `options`, so they are declared before it:
// built first, destroyed last. The object lives behind a pointer, so that moving a Running leaves
// those references valid.
struct Running::Impl {
    Impl(Argv a, Options o) : argvs{std::move(a)}, options(std::move(o)), job(argvs, options) {}
    std::vector<Argv> argvs;
    Options options;
    Job job;
    bool waited = false;
};

Running::Running(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Running::Running(Running&&) noexcept = default;
Running& Running::operator=(Running&&) noexcept = default;
// Destroying a Running that was never waited for destroys its job, which kills and reaps the
// child.
Running::~Running() = default;

// Gives -1 for a Running that was moved from.
pid_t Running::pid() const {
    return impl_ ? impl_->job.first_pid() : -1;
}

Result Running::wait() {
    if (!impl_ || impl_->waited)
        throw std::logic_error("the child has been waited for already");
    // Set before the work starts, so that a wait that threw cannot be repeated on a half-finished
    // job.
    impl_->waited = true;
    PipelineResult pr = impl_->job.finish();
    interrupt::checkpoint();
    return single_result(std::move(pr));
}

// Returns while the child runs. Its pipes are read only in wait(), so a child with captured output
// may block once a pipe is full.
Running start(const Argv& argv, const Options& options) {
    if (argv.empty())
        throw std::invalid_argument("empty argument vector");
    // Data is written by communicate(), which does not run before wait().
    if (options.input.kind() == Input::Kind::Data)
        throw std::invalid_argument("a started child cannot be fed data");
    check_inherited(options);
    interrupt::checkpoint();
    // Impl takes its own copies of the arguments and options, so the caller's may go away at once.
    auto impl = std::make_unique<Running::Impl>(argv, options);
    if (std::optional<Result> failed = impl->job.begin())
        throw StartError(failed->start_errno, failed->start_error);
    return Running(std::move(impl));
}

// Runs a pipeline of one stage. A program that cannot be started shows in the result's
// start_failed, not as an exception.
Result run(const Argv& argv, const Options& options) {
    if (argv.empty())
        throw std::invalid_argument("empty argument vector");
    PipelineResult pr = run_pipeline({argv}, options);
    return single_result(std::move(pr));
}

// Picks the stage to blame: a failed start first, then a timeout, then the first bad status.
std::optional<std::size_t> PipelineResult::failed_stage() const {
    for (std::size_t i = 0; i < stages.size(); ++i)
        if (stages[i].start_failed)
            return i;
    for (std::size_t i = 0; i < stages.size(); ++i)
        if (stages[i].timed_out)
            return i;
    if (timed_out && !stages.empty())
        return stages.size() - 1;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const auto& s = stages[i];
        // An empty status does not equal 0 and so counts as a failure.
        if (s.status == 0)
            continue;
        // A stage whose reader stopped early, as in "yes | head", ends by SIGPIPE without being at
        // fault; in the last place it still counts. Statuses -13 and 0 give no failed stage, -13
        // and 1 give stage 1.
        if (i + 1 < stages.size() && s.status == -SIGPIPE)
            continue;
        return i;
    }
    return std::nullopt;
}

Environment current_environment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // Cut at the first '=', so "A=b=c" gives the name A and the value "b=c"; entries without
        // one are left out.
        auto eq = entry.find('=');
        if (eq == std::string_view::npos)
            continue;
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return env;
}

// The same search that a spawn makes, with a miss thrown as StartError. A name with a slash comes
// back unchecked.
std::filesystem::path find_program(const std::string& argv0, const std::optional<Environment>& env) {
    std::string found;
    if (int e = lookup_program(argv0, env, found))
        throw StartError(e, errno_text(e, argv0));
    return found;
}

namespace {
// Whole numbers print without a fraction (5.0 gives "5", 0.5 stays "0.5"); very large and
// non-finite values take the general format.
std::string format_seconds(double s) {
    if (std::isfinite(s) && std::floor(s) == s && std::fabs(s) < 1e15)
        return fmt::format("{:.0f}", s);
    return fmt::format("{}", s);
}
}  // namespace

// The message is made first, as the base class is initialised before the members; only then is cmd
// moved.
TimeoutExpired::TimeoutExpired(Argv cmd, double secs)
    : std::runtime_error(fmt::format("Command '{}' timed out after {} seconds", repr(cmd), format_seconds(secs))),
      cmd_(std::move(cmd)),
      seconds_(secs) {}

// An empty result means no limit. NaN, zero and negative values give a limit of zero, which has
// passed at once; infinity and values above 1e9 give no limit.
std::optional<Duration> seconds(std::optional<double> secs) {
    if (!secs)
        return std::nullopt;
    double s = *secs;
    if (std::isnan(s) || s <= 0)
        return Duration::zero();
    if (std::isinf(s) || s > 1e9)
        return std::nullopt;
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

// ---- text decoding -------------------------------------------------------

namespace {

// Lowers the case and turns each run of other characters into one underscore, dropping it at both
// ends: "UTF-8" gives "utf_8" and "-Latin 1-" gives "latin_1". Dots stay, as some names in
// codec_of() hold them.
std::string normalize_name(std::string_view name) {
    std::string r;
    bool pending = false;
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '.') {
            if (pending && !r.empty())
                r += '_';
            pending = false;
            r += static_cast<char>(std::tolower(c));
        } else {
            pending = true;
        }
    }
    return r;
}

enum class Codec { Utf8, Utf8Sig, Ascii, Latin1, Iconv };

// Expects a name from normalize_name(), so the tables need no upper case or hyphens. Names not
// listed are left for iconv to accept or refuse.
Codec codec_of(const std::string& n) {
    static const char* utf8[] = {"utf_8", "utf8", "u8", "utf", "utf8_ucs2", "utf8_ucs4", "cp65001"};
    static const char* ascii[] = {"ascii",    "646",     "ansi_x3.4_1968", "ansi_x3_4_1968", "ansi_x3.4_1986",
                                  "cp367",    "csascii", "ibm367",         "iso646_us",      "iso_646.irv_1991",
                                  "iso_ir_6", "us",      "us_ascii"};
    static const char* latin1[] = {"latin_1", "latin1", "latin",       "l1",     "iso_8859_1", "iso8859_1",
                                   "8859",    "cp819",  "csisolatin1", "ibm819", "iso_ir_100", "iso_8859_1_1987"};
    for (auto* a : utf8)
        if (n == a)
            return Codec::Utf8;
    if (n == "utf_8_sig")
        return Codec::Utf8Sig;
    for (auto* a : ascii)
        if (n == a)
            return Codec::Ascii;
    for (auto* a : latin1)
        if (n == a)
            return Codec::Latin1;
    return Codec::Iconv;
}

// Replace adds U+FFFD in UTF-8; otherwise nothing is added and the faulty bytes just drop out.
// Strict callers throw before they come here.
void append_replacement(std::string& out, DecodeErrors errors) {
    if (errors == DecodeErrors::Replace)
        out += "\xEF\xBF\xBD";
}

std::string decode_utf8(std::string_view s, DecodeErrors errors) {
    std::size_t pos = 0;
    auto f = text::find_utf8_fault(s, pos);
    if (!f)
        return std::string(s);
    if (errors == DecodeErrors::Strict)
        throw DecodeError("utf-8", f->start, f->end, f->reason, static_cast<unsigned char>(s[f->start]));
    std::string out;
    out.reserve(s.size());
    // Each round copies the good bytes before the fault, adds at most one replacement for the
    // whole fault and goes on at its end.
    while (f) {
        out.append(s.substr(pos, f->start - pos));
        append_replacement(out, errors);
        pos = f->end;
        f = text::find_utf8_fault(s, pos);
    }
    out.append(s.substr(pos));
    return out;
}

// `requested` is the caller's spelling, used in the lookup error; `display` is the name in decode
// errors; iconv_name is the one passed to iconv_open.
std::string decode_iconv(std::string_view s, std::string_view requested, const std::string& display,
                         const std::string& iconv_name, DecodeErrors errors) {
    iconv_t cd = ::iconv_open("UTF-8", iconv_name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw LookupError("unknown encoding: " + std::string(requested));
    // Closes the converter on every way out, exceptions included.
    struct Closer {
        iconv_t cd;
        ~Closer() { ::iconv_close(cd); }
    } closer{cd};
    std::string out;
    std::vector<char> buf(std::max<std::size_t>(4096, s.size() * 4 + 16));
    char* in = const_cast<char*>(s.data());
    std::size_t in_left = s.size();
    while (true) {
        char* o = buf.data();
        std::size_t o_left = buf.size();
        // iconv moves `in` forward and counts in_left down even when it stops at an error, so what
        // was converted before the error is kept by the append below.
        std::size_t r = ::iconv(cd, in_left ? &in : nullptr, &in_left, &o, &o_left);
        out.append(buf.data(), buf.size() - o_left);
        if (r != static_cast<std::size_t>(-1)) {
            if (in_left == 0) {
                // Flush any shift state.
                o = buf.data();
                o_left = buf.size();
                ::iconv(cd, nullptr, nullptr, &o, &o_left);
                out.append(buf.data(), buf.size() - o_left);
                return out;
            }
            continue;
        }
        // The buffer is full; the input is not at fault. Its content is already appended, and the
        // next round goes on with the whole buffer free.
        if (errno == E2BIG)
            continue;
        // `in` stands at the first byte of the bad sequence, so its distance from the start is the
        // offset to report.
        const std::size_t at = static_cast<std::size_t>(in - s.data());
        const bool incomplete = errno == EINVAL;
        if (errors == DecodeErrors::Strict)
            throw DecodeError(display, at, at + 1,
                              incomplete ? "incomplete multibyte sequence" : "illegal multibyte sequence",
                              static_cast<unsigned char>(s[at]));
        append_replacement(out, errors);
        // An incomplete sequence is one cut off by the end of the input, so nothing is left to
        // convert.
        if (incomplete)
            return out;
        // Steps over one byte, resets the shift state and tries again; a bad sequence of several
        // bytes may thus give several replacements.
        ++in;
        --in_left;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace

// The message is built from encoding and reason before the members take them over by move.
DecodeError::DecodeError(std::string encoding, std::size_t start, std::size_t end, std::string reason,
                         unsigned char first_byte)
    : std::runtime_error(text::decode_error_text(encoding, start, end, reason, first_byte)),
      encoding_(std::move(encoding)),
      start_(start),
      end_(end),
      reason_(std::move(reason)) {}

// Reports the first fault as a strict decode() does, but builds no text.
void check_utf8(std::string_view bytes) {
    if (auto f = text::find_utf8_fault(bytes))
        throw DecodeError("utf-8", f->start, f->end, f->reason, static_cast<unsigned char>(bytes[f->start]));
}

bool is_utf8(std::string_view bytes) noexcept {
    return !text::find_utf8_fault(bytes).has_value();
}

std::string decode(std::string_view bytes, std::string_view encoding, DecodeErrors errors) {
    const std::string n = normalize_name(encoding);
    switch (codec_of(n)) {
        case Codec::Utf8:
            return decode_utf8(bytes, errors);
        case Codec::Utf8Sig:
            // One leading byte order mark is dropped; offsets in a DecodeError then count from the
            // byte after it.
            if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
                bytes.remove_prefix(3);
            return decode_utf8(bytes, errors);
        case Codec::Ascii: {
            std::string out;
            out.reserve(bytes.size());
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                unsigned char c = static_cast<unsigned char>(bytes[i]);
                if (c < 0x80) {
                    out += static_cast<char>(c);
                    continue;
                }
                if (errors == DecodeErrors::Strict)
                    throw DecodeError("ascii", i, i + 1, "ordinal not in range(128)", c);
                // Bytes are judged one by one, so a two-byte UTF-8 character gives two
                // replacements here.
                append_replacement(out, errors);
            }
            return out;
        }
        case Codec::Latin1: {
            std::string out;
            out.reserve(bytes.size() * 2);
            for (unsigned char c : bytes) {
                if (c < 0x80)
                    out += static_cast<char>(c);
                else {
                    // Latin-1 bytes are the code points up to U+00FF, so two UTF-8 bytes suffice:
                    // 0xE9 gives 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9.
                    out += static_cast<char>(0xC0 | (c >> 6));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            return out;
        }
        case Codec::Iconv:
            break;
    }
    // A name without letters, digits or dots normalises to nothing. It is refused here, because
    // iconv_open may take an empty name for the locale's own encoding.
    if (n.empty())
        throw LookupError("unknown encoding: " + std::string(encoding));
    // "euc_jp" becomes "euc-jp" for messages and "EUC-JP" for iconv.
    std::string display = n, iconv_name;
    for (char& c : display)
        if (c == '_')
            c = '-';
    for (char c : display)
        iconv_name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return decode_iconv(bytes, encoding, display, iconv_name, errors);
}

std::string normalize_newlines(std::string_view s) {
    return text::normalize_newlines(s);
}

// Line ends are changed only after decoding, since before it a 0x0A byte need not be a line feed:
// in UTF-16 it can be half of another character.
std::string decode_text(std::string_view bytes, std::string_view encoding, DecodeErrors errors) {
    return normalize_newlines(decode(bytes, encoding, errors));
}

}  // namespace vx::base::process
