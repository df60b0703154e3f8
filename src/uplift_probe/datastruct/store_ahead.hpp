#pragma once

// The target sources fetched ahead of the store's download: while the check unpacks its
// collection archive (before it knows its job, and so the store's folder), each source is
// fetched as the download fetches it, into a folder of its own below a staging folder, with its
// solver file started as early as the download starts it and its log lines held.
//
// At a source's turn the download takes it when the fetch went through at the first attempt of
// every file and no held line is above INFO or names the staging folder: its files are linked
// into the store's folder for the source (a hard link, same file system) and its lines written
// where the download would write them. The solver file's run, which may still read the staged
// names, is taken at the solver file's step: its file is moved into the store when it succeeded;
// otherwise the step makes the file itself. A source that cannot be taken is removed, and the
// download fetches it itself, meeting whatever went wrong in turn. Whatever is not taken is
// ended (its fetch program and solver file's run killed) and removed.
//
//   StoreAhead ahead(repo_sources, staging_folder, StoreSettings::defaults());
//   ... unpack ...
//   store.ahead = &ahead;
//   store.add_source(repo_sources, dest_data_path);

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/command_executor.hpp"
#include "uplift_probe/datastruct/dest_database_operate.hpp"
#include "uplift_probe/datastruct/source_turns.hpp"

namespace vx::base::logging {
class HeldRecords;
}

namespace vx::probe {

class SolverFileRun;

class StoreAhead {
  public:
    // Starts fetching the distinct sources of `repo_sources` (web or "file:///" ones), each on a
    // thread of its own, into new folders below `staging_root`, which it makes and which must not
    // exist yet. Throws what reading the download settings or making that folder throws; a
    // failed fetch is only a source not taken.
    StoreAhead(const std::string& repo_sources, std::string staging_root, StoreSettings settings);
    // Ends and removes whatever was not taken, the staging folder with it.
    ~StoreAhead();
    // The same at once: nothing is taken from here any more.
    void abandon();
    StoreAhead(const StoreAhead&) = delete;
    StoreAhead& operator=(const StoreAhead&) = delete;

    // Whether `store`, fetching `sources` (its distinct sources, in order), may take from here:
    // the same sources with the same fetch command, limits, programs and solver files.
    bool serves(const std::vector<std::string>& sources, const DestDatabaseOperate& store) const;
    // The name of the folder that source `index` was fetched into, for its folder in the store.
    const std::string& folder_name(std::size_t index) const;

    struct Taken {
        // Waits for the solver file's run and, when it succeeded, moves its file into the store
        // and gives its result; no value when none started or it failed (also when it could not
        // be carried out, its worker having thrown). At most once.
        std::function<std::optional<common::CommandResult>()> solver_file;
    };
    // Waits for the fetch of source `index` and, when it can be taken, links its files into
    // `folder` (an empty folder) and writes its held lines. No value: nothing was taken and
    // nothing of the source is left. Once per source.
    std::optional<Taken> take(std::size_t index, const std::string& folder);

  private:
    struct Source {
        std::string url;
        std::string folder_name;
        std::string folder;
        std::shared_ptr<base::logging::HeldRecords> held;
        // Lives as long as the solver file's run, which reports its end to it.
        SourceTurn turn;
        std::unique_ptr<SolverFileRun> run;
        bool fetched = false;
        bool taken = false;
        std::thread thread;
    };
    static std::vector<Source> sources_of(const std::string& repo_sources);
    void fetch(std::size_t index);
    bool lines_clean(const Source& source) const;
    std::optional<common::CommandResult> place_solver_file(Source& source, const std::string& folder);
    void discard(Source& source);

    std::string staging_root_;
    bool made_root_ = false;
    DestDatabaseOperate store_;
    std::vector<Source> sources_;
    SourceTurns turns_;
};

}  // namespace vx::probe
