#include "uplift_probe/datastruct/store_ahead.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/fs.hpp"
#include "base/held_log.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "common/constants/configs.hpp"
#include "uplift_probe/datastruct/solver_file_run.hpp"

namespace vx::probe {

namespace bfs = base::fs;
namespace text = base::text;

namespace {

// Links every file of the folder `from` into the empty folder `to`; on a failure, removes the
// links made and returns false.
bool link_files(const std::string& from, const std::string& to) {
    std::vector<std::string> linked;
    bool whole = true;
    try {
        for (const std::string& name : bfs::listdir(from)) {
            const std::string source = bfs::join(from, name);
            const std::string target = bfs::join(to, name);
            struct stat st {};
            if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                ::link(source.c_str(), target.c_str()) != 0) {
                whole = false;
                break;
            }
            linked.push_back(target);
        }
    } catch (const bfs::OsError&) {
        whole = false;
    }
    if (!whole) {
        for (const std::string& target : linked)
            ::unlink(target.c_str());
    }
    return whole;
}

}  // namespace

std::vector<StoreAhead::Source> StoreAhead::sources_of(const std::string& repo_sources) {
    std::vector<Source> sources;
    for (std::string& url : DestDatabaseOperate::distinct_sources(repo_sources)) {
        if (text::startswith(url, "http") || text::startswith(url, "file:///"))
            sources.emplace_back().url = std::move(url);
    }
    return sources;
}

StoreAhead::StoreAhead(const std::string& repo_sources, std::string staging_root, StoreSettings settings)
    : staging_root_(std::move(staging_root)),
      store_(std::move(settings)),
      sources_(sources_of(repo_sources)),
      turns_(sources_.size()) {
    store_.enable_libsolv = true;
    store_.single_attempts_ = true;
    if (sources_.empty())
        return;
    // A folder of its own, made here: the end removes nothing that was there before.
    bfs::makedirs(staging_root_, common::DIR_MODE, false);
    made_root_ = true;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        Source& source = sources_[i];
        source.folder_name = base::uuid1();
        source.folder = bfs::join(staging_root_, source.folder_name);
        source.held = std::make_shared<base::logging::HeldRecords>();
        source.turn = SourceTurn(turns_, i);
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        try {
            sources_[i].thread = std::thread(&StoreAhead::fetch, this, i);
        } catch (const std::system_error&) {
            // No thread to spare: this source and those after it are fetched in turn.
            for (std::size_t j = i; j < sources_.size(); ++j)
                turns_.finish(j);
            break;
        }
    }
}

StoreAhead::~StoreAhead() {
    abandon();
}

void StoreAhead::abandon() {
    for (std::size_t i = 0; i < sources_.size(); ++i)
        turns_.drop(i);
    // A source taken but not through its solver file's step still has its run and staged names.
    for (Source& source : sources_) {
        if (source.thread.joinable())
            source.thread.join();
        source.taken = true;
        discard(source);
    }
    std::error_code ignored;
    if (made_root_)
        std::filesystem::remove_all(staging_root_, ignored);
    made_root_ = false;
}

void StoreAhead::fetch(std::size_t index) {
    Source& source = sources_[index];
    const base::logging::HoldScope hold(source.held);
    try {
        bfs::makedirs(source.folder, common::DIR_MODE, true);
        source.run = store_.fetch_source(source.url, source.folder, true, source.turn);
        source.fetched = true;
    } catch (...) {
        // The download in turn meets the failure itself.
    }
    // The next source's solver file no longer waits for this one.
    turns_.finish(index);
}

bool StoreAhead::serves(const std::vector<std::string>& sources, const DestDatabaseOperate& store) const {
    if (sources.size() != sources_.size() || !store.enable_libsolv)
        return false;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i] != sources_[i].url || sources_[i].taken)
            return false;
    }
    return store.download_cmd == store_.download_cmd && store.timeout == store_.timeout &&
           store.settings().repo2solv == store_.settings().repo2solv &&
           store.settings().config_dir == store_.settings().config_dir;
}

const std::string& StoreAhead::folder_name(std::size_t index) const {
    return sources_.at(index).folder_name;
}

bool StoreAhead::lines_clean(const Source& source) const {
    return source.held->every([this](const base::logging::LogRecord& record) {
        if (record.levelno > base::logging::INFO)
            return false;
        try {
            return record.get_message().find(staging_root_) == std::string::npos;
        } catch (const std::exception&) {
            return false;
        }
    });
}

void StoreAhead::discard(Source& source) {
    // Ends a solver file's run that is still going, before its folder goes.
    source.run.reset();
    if (source.held)
        source.held->discard();
    if (source.folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(source.folder, ignored);
    std::filesystem::remove(source.folder + ".solv", ignored);
}

std::optional<StoreAhead::Taken> StoreAhead::take(std::size_t index, const std::string& folder) {
    Source& source = sources_.at(index);
    if (source.thread.joinable())
        source.thread.join();
    source.taken = true;
    if (!source.fetched || !lines_clean(source) || !link_files(source.folder, folder)) {
        discard(source);
        return std::nullopt;
    }
    source.held->release();
    return Taken{[this, &source, folder] { return place_solver_file(source, folder); }};
}

std::optional<common::CommandResult> StoreAhead::place_solver_file(Source& source, const std::string& folder) {
    std::optional<common::CommandResult> result;
    try {
        if (source.run)
            result = source.run->take();
    } catch (...) {
        // A run that could not be carried out failed as well.
    }
    source.run.reset();
    const std::string staged = source.folder + ".solv";
    const std::string placed = folder + ".solv";
    // A failed run's findings name the staging folder: the step makes the file itself then.
    if (result && (result->status != 0 || !bfs::isfile(staged) || bfs::lexists(placed) ||
                   std::rename(staged.c_str(), placed.c_str()) != 0))
        result.reset();
    discard(source);
    return result;
}

}  // namespace vx::probe
