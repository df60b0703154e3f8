// Shared pieces of the solver tests: the sample inputs (real rpm files,
// databases and repositories made by solver_scenarios.py), temporary folders
// and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "solver/check_result_writer.hpp"
#include "solver/libsolv.hpp"
#include "solver/solv_pool.hpp"
#include "solver/solver_routines.hpp"
#include "solver/uplift_probe.hpp"
#include "solver/workspace.hpp"
#include "support/files.hpp"

extern "C" {
#include <solv/testcase.h>
}

extern char** environ;

namespace vx::solver::test {

namespace fs = std::filesystem;

// Runs an argument vector; returns its exit status, its standard output in `out`.
inline int run(const std::vector<std::string>& argv, std::string* out = nullptr) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out != nullptr) {
        *out = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder of the sample inputs, built on first use and cached in the build
// folder across test processes.
inline const fs::path& scenarios() {
    static const fs::path folder = [] {
        const fs::path script = fs::path(VX_SOURCE_DIR) / "tests/solver/solver_scenarios.py";
        const fs::path cache = fs::path(VX_BINARY_DIR) / "tests/solver/fixture-cache";
        std::string out;
        if (run({"python3", script.string(), "ensure", cache.string()}, &out) != 0) {
            throw std::runtime_error("cannot build the solver test inputs");
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
            out.pop_back();
        }
        return fs::canonical(out);
    }();
    return folder;
}

inline fs::path expected_file(const std::string& name) {
    return fs::path(VX_SOURCE_DIR) / "tests/solver/expected" / name;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

using vx::test::TempDir;

// Holds the size of files this process writes to `bytes` while it lives:
// a longer write fails with EFBIG (SIGXFSZ ignored), as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

// A workspace of the sample inputs and the given folders.
inline Workspace workspace_with(const std::vector<fs::path>& folders) {
    Workspace workspace{{scenarios().string()}};
    for (const auto& folder : folders) {
        workspace.roots.push_back(fs::canonical(folder).string());
    }
    return workspace;
}

// An argument vector for the programs' main functions.
class Argv {
  public:
    Argv(std::initializer_list<std::string> args) : args_(args) {
        for (auto& a : args_) {
            pointers_.push_back(a.data());
        }
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(args_.size()); }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> args_;
    std::vector<char*> pointers_;
};

// A pool with the installed system and the target repositories loaded,
// ready to solve (file provides and the dependency index made).
class LoadedPool {
  public:
    LoadedPool(const fs::path& installed, const std::vector<fs::path>& repos) {
        pool_setarch(pool_.get(), "x86_64");
        std::vector<std::string> paths{"prog", installed.string()};
        for (const auto& repo : repos) {
            paths.push_back(repo.string());
        }
        std::vector<char*> argv;
        for (auto& p : paths) {
            argv.push_back(p.data());
        }
        if (init_pool_repo(static_cast<int>(argv.size()), argv.data(), pool_.get(), 1, workspace_with({})) != 0) {
            throw std::runtime_error("cannot load the solver files");
        }
        pool_addfileprovides(pool_.get());
        pool_createwhatprovides(pool_.get());
    }

    Pool* get() const { return pool_.get(); }
    Pool* operator->() const { return pool_.get(); }

    // The installed packages of that name in id order.
    std::vector<Id> installed_all(const std::string& name) const {
        std::vector<Id> ids;
        Repo* installed = pool_->installed;
        for (Id p = installed->start; p < installed->end; ++p) {
            if (pool_id2solvable(pool_.get(), p)->repo == installed && name_of(p) == name) {
                ids.push_back(p);
            }
        }
        return ids;
    }

    Id installed(const std::string& name) const {
        const auto ids = installed_all(name);
        return ids.empty() ? 0 : ids.front();
    }

    // The package with that text form in any repository, 0 when none.
    Id find(const std::string& text) const {
        for (Id p = 2; p < pool_->nsolvables; ++p) {
            if (pool_id2solvable(pool_.get(), p)->repo != nullptr && pool_solvable2str2(pool_.get(), p) == text) {
                return p;
            }
        }
        return 0;
    }

    std::string name_of(Id p) const { return pool_id2str(pool_.get(), pool_id2solvable(pool_.get(), p)->name); }

  private:
    SolvPool pool_;
};

// Reads a libsolv testcase into the pool: its repositories, the installed
// one and the architecture. The solver libsolv makes for the testcase's own
// jobs is not used.
inline void read_testcase(Pool* pool, const fs::path& path) {
    std::FILE* fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr) << path;
    IdQueue job;
    char* result = nullptr;
    int resultflags = 0;
    Solver* solver = testcase_read(pool, fp, path.c_str(), job.get(), &result, &resultflags);
    std::fclose(fp);
    solv_free(result);
    ASSERT_NE(solver, nullptr) << path << ": libsolv cannot read the testcase";
    solver_free(solver);
    ASSERT_NE(pool->installed, nullptr) << path << ": no installed repository (a \"system\" line)";
}

// process_transactin_check_result sorts the packages of the solver's
// transaction into the classes that libsolv's own transaction_classify_pkgs
// gives, class by class.
inline void expect_classes_as_libsolv(Solver* solver) {
    TransactionClasses classes;
    const TransactionPtr trans = process_transactin_check_result(solver, classes);
    const auto libsolv = [&](std::initializer_list<Id> wanted) {
        std::vector<Id> all;
        IdQueue pkgs;
        for (const Id cls : wanted) {
            transaction_classify_pkgs(trans.get(), SOLVER_TRANSACTION_KEEP_PSEUDO, cls, 0, 0, pkgs.get());
            all.insert(all.end(), pkgs.begin(), pkgs.end());
        }
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    };
    const auto sorted = [](std::vector<Id> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(sorted(classes.erased), libsolv({SOLVER_TRANSACTION_ERASE}));
    EXPECT_EQ(sorted(classes.added), libsolv({SOLVER_TRANSACTION_INSTALL}));
    EXPECT_EQ(sorted(classes.replaced),
              libsolv({SOLVER_TRANSACTION_CHANGED, SOLVER_TRANSACTION_UPGRADED, SOLVER_TRANSACTION_OBSOLETED,
                       SOLVER_TRANSACTION_MULTIINSTALL, SOLVER_TRANSACTION_MULTIREINSTALL}));  // once each
}

inline fs::path upgrade_dir() {
    return scenarios() / "upgrade";
}
inline fs::path clash_dir() {
    return scenarios() / "clash";
}

}  // namespace vx::solver::test
