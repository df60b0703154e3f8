#pragma once

// The repo2solv run of one fetched source, started as soon as every file it reads is in place
// while the download of that source goes on (the SQLite databases that repo2solv never reads
// are still fetched and expanded), and taken at its place in the download's order: the download
// logs its command and judges its result there, exactly as when it runs there. A run that is
// not taken (a later file failed, an interrupt) is ended with its process group and waited for;
// whatever it wrote goes with the source's folder.
//
//   SolverFileRun run(repo2solv, data_result, plan);   // plan from plan_early_solver_file()
//   ... after the listed file at index i is fetched, proved and expanded: run.listed_file_done(i);
//   std::optional<common::CommandResult> result = run.take();  // no value: it never started
//
// The run starts only when the free space of the source's folder holds what the rest of the
// download may still write at its bounds beside the solver file, so that the expansions after
// the start see the free space they see when repo2solv follows them.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/command_executor.hpp"
#include "uplift_probe/datastruct/repomd_reader.hpp"

namespace vx::probe {

// When repo2solv may start early in the download of one source.
struct EarlySolverFilePlan {
    // Index of the listed file after which every file that repo2solv reads is in place.
    std::size_t start_after = 0;
    // Bytes that the rest of the download and the solver file may write at their bounds.
    std::uint64_t space_needed = 0;
};

// `listed`: the source's `location` elements in the download's order (the repomd.xml of its
// folder); `bound_of(element)` the most that the download writes for one of them. repo2solv reads
// the listed files whose `data` type is not a SQLite database ("..._db") and repomd.xml. No plan
// when no file follows the last of those, or when a later file or its expanded form would take
// the name of one of them.
std::optional<EarlySolverFilePlan> plan_early_solver_file(const std::vector<XmlElement>& listed,
                                                          std::uint64_t (*bound_of)(const XmlElement& element));

// Runs a solver file's command as CommandExecutor::run_single_cmd_reporting does, handing its
// child to the two reports.
using SolverFileRunner = std::function<common::CommandResult(const std::vector<std::string>& command,
                                                             const std::function<void(pid_t)>& on_spawn,
                                                             const std::function<void(pid_t)>& on_reap)>;

class SolverFileRun {
  public:
    // `command`: the solver file's argument vector; `folder`: the source's folder; `ended`, when
    // given, is called on the run's thread as soon as a started run is over; `runner`, when
    // given, runs the command in place of the command executor.
    SolverFileRun(std::vector<std::string> command, std::string folder, std::optional<EarlySolverFilePlan> plan,
                  std::function<void()> ended = nullptr, SolverFileRunner runner = nullptr);
    ~SolverFileRun();
    SolverFileRun(const SolverFileRun&) = delete;
    SolverFileRun& operator=(const SolverFileRun&) = delete;

    // The listed file at `index` is in place: starts repo2solv when that completes its inputs,
    // its program exists and the free space allows.
    void listed_file_done(std::size_t index);
    // Waits for a run that started and returns its result; no value when none started. What the
    // run threw passes on.
    std::optional<common::CommandResult> take();
    bool started() const noexcept { return worker_.joinable(); }

  private:
    void end_running();
    void reported(pid_t child);

    std::vector<std::string> command_;
    std::string folder_;
    std::optional<EarlySolverFilePlan> plan_;
    std::function<void()> ended_;
    SolverFileRunner runner_;
    std::thread worker_;
    std::mutex mutex_;
    pid_t child_ = 0;
    bool finished_ = false;
    common::CommandResult result_;
    std::exception_ptr error_;
};

}  // namespace vx::probe
