#pragma once

// The local store of the rpm-md metadata of a set of target repositories.
//
// A web source ("http...") or a file source ("file:///...") is fetched into a
// folder of its own, <store>/source/<uuid>: repodata/repomd.xml and every file
// it lists (only the primary and file-list databases when solver files are
// off). A listed file counts only when the SHA-256 digest of its content
// begins its name; ".bz2" files are expanded beside themselves; with solver
// files on, repo2solv turns each source into <store>/source/<uuid>.solv. The
// map file <store>/source/url_path.json records which source went where.
// An existing local path is used as the store itself, and the map file found
// below it maps its files back to their source URLs.
//
//   DestDatabaseOperate store;                  // reads section "download" of const.conf
//   store.enable_libsolv = false;               // optional
//   store.add_source("https://a/repo,https://b/repo", "/path/dest_data");
//   for (const auto& primary : store.find_file_by_suffix(DestDatabaseOperate::PRIMARY_SQLITE)) ...
//
// Failures the user must see are BaseCustomException. The download never
// changes the process's working folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "common/command_executor.hpp"
#include "uplift_probe/datastruct/repomd_reader.hpp"
#include "uplift_probe/datastruct/solver_file_run.hpp"

namespace vx::probe {

class SourceTurn;
class StoreAhead;

// The fixed places the store reads; tests and tools point them elsewhere.
struct StoreSettings {
    // Folder of const.conf (section "download": quiet, check_certificate, timeout).
    std::filesystem::path config_dir;
    // The repo2solv program.
    std::string repo2solv;
    // Runs the solver files started while a source is still fetched; the command executor when
    // empty.
    SolverFileRunner early_solver_file_runner = nullptr;

    // The installed system's places.
    static StoreSettings defaults();
};

class DestDatabaseOperate {
  public:
    static constexpr std::string_view URL_PATH_JSON = "url_path.json";
    static constexpr std::string_view PRIMARY_SQLITE = "primary.sqlite";
    static constexpr std::string_view FILELISTS_SQLITE = "filelists.sqlite";
    static constexpr std::string_view SOLV = "solv";
    // Runs of one fetch command, and fetch-and-verify attempts of one listed file.
    static constexpr int kFetchRuns = 4;
    static constexpr int kVerifyAttempts = 4;
    // Bounds of what a fetch may write: repomd.xml; a listed file, its listed size (or
    // open-size, expanded) and a margin; a file whose size the index does not give. A fetch
    // that reaches its bound is stopped there and fails at once, without another run.
    static constexpr std::uint64_t kRepomdLimit = 8ULL << 20;
    static constexpr std::uint64_t kListedSizeMargin = 1ULL << 20;
    static constexpr std::uint64_t kUnlistedFileLimit = 1ULL << 30;

    // Reads the download settings (their BaseCustomException passes on); does no
    // file work in the store.
    DestDatabaseOperate();
    explicit DestDatabaseOperate(StoreSettings settings);

    // Adds the sources once: a text beginning with "http" or "file:///" (one
    // source or several joined by ",") is downloaded into <output_dir>/source;
    // otherwise an existing path is taken as the store itself. Raises
    // BaseCustomException "repo source <text> error" for anything else, and
    // passes on every error of the download and of the map file.
    void add_source(const std::string& repo_sources, const std::string& output_dir);

    // Every entry of the store whose name ends with `suffix` (stripped), in
    // search order; cached per suffix. Empty before a source was added.
    const std::vector<std::string>& find_file_by_suffix(std::string_view suffix);

    // Every entry below `folder` whose name ends with `suffix`, in the store's search order.
    static std::vector<std::string> files_by_suffix(const std::string& folder, std::string_view suffix);

    // The map files (url_path.json) of a store that a download left in `folder` or below it, in
    // the store's search order: what makes a local folder a store of fetched sources.
    static std::vector<std::string> map_files(const std::string& folder);

    // The first entry of the folder of `data_path` whose name ends with `suffix`,
    // or "". A folder that cannot be listed gives vx::base::fs::OsError.
    static std::string find_file_by_suffix_and_path(std::string_view suffix, const std::string& data_path);

    // The source URL of a stored file; "" for a file of no known source.
    std::string source_url_of(const std::string& path) const;

    // ---- state; callers read path_to_url and set enable_libsolv ----
    std::string repo_sources;
    std::string output_dir;
    // Source URL -> its folder, in insertion order (a JSON object of texts).
    base::json::Value dest_data = base::json::Value::object();
    int timeout = 100;
    std::vector<std::string> download_cmd;
    std::map<std::string, std::string> path_to_url;
    std::map<std::string, std::vector<std::string>> suffix_to_path;
    bool enable_libsolv = true;
    // Called, when the store fetches a single source, with its folder once its databases are
    // expanded, while its solver file may still be in the making; quick, and logs nothing.
    std::function<void(const std::string& folder)> on_databases_ready;
    // Sources fetched ahead of the download (while the check unpacked its archive): the
    // download takes each source it fetches from there when it can, and fetches it itself
    // otherwise. Not owned; set for the one download that may take from it.
    StoreAhead* ahead = nullptr;

    // ---- the download (public for tests and tools) ----

    // Makes <output_dir>/source anew, fetches each distinct source of the
    // comma-separated list into a new folder, makes its solver file when
    // enabled, then writes the map file. The sources are fetched side by side,
    // and what the log, the store and the failure show is what fetching them
    // one after another in the list's order shows: each source's lines in turn,
    // the solver files made in that order, and after a failed source nothing
    // of the later ones.
    void download_source(const std::string& repo_sources, const std::string& output_dir);
    // repodata/repomd.xml of one source, then each file it lists.
    void _download(const std::string& repo_source, const std::string& data_result);
    // Fetches one URL into `data_result` under its last component, with up to
    // kFetchRuns runs, each starting from no file; a run counts only when the
    // program succeeded and left the file. BaseCustomException "can not
    // download <url>" for an unknown scheme, "download file error <url>" when no
    // run succeeded, "download file error <url>: the file reaches the limit of N
    // bytes" for a file of kUnlistedFileLimit (nothing is left at the target then).
    void _download_file_by_cmd(const std::string& url_address, const std::string& data_result);
    // The wget command words from const.conf; sets `timeout`.
    std::vector<std::string> _read_download_cmd();
    // Fetches, proves and expands the file that one `location` element names.
    void _parse_and_download_file(const XmlElement& elem, const std::string& repo_source,
                                  const std::string& data_result);
    // repo2solv <output_path> -o <output_path>.solv -CF.
    void _translate_repo_to_solv(const std::string& output_path) const;
    static void _translate_repo_to_solv(const std::string& output_path, const std::string& repo2solv);
    // Maps every stored file to the URL of its source.
    void _map_path_to_url();
    // The distinct sources of a comma-separated list, stripped and without a final "/", in order.
    static std::vector<std::string> distinct_sources(const std::string& repo_sources);

    const StoreSettings& settings() const noexcept { return settings_; }

  private:
    friend class StoreAhead;
    struct ExpansionsBehind;
    // _download, then with `solver_file` the solver file (started early where it may).
    // `turn`: the source's place among the sources fetched side by side; with
    // `tell_databases_ready`, on_databases_ready hears of this source.
    void download_into(const std::string& repo_source, const std::string& data_result, bool solver_file,
                       const SourceTurn& turn, bool tell_databases_ready = false);
    // The fetch of download_into: repomd.xml and the files it lists, with the solver file's run
    // started as soon as its inputs are in place (never started without `solver_file`).
    std::unique_ptr<SolverFileRun> fetch_source(const std::string& repo_source, const std::string& data_result,
                                                bool solver_file, const SourceTurn& turn);
    // The solver file's step of download_into, after its fetch: `made` waits for the run that
    // the fetch started and gives its result (no value: none started).
    void finish_source(const std::string& data_result, const SourceTurn& turn, bool tell_databases_ready,
                       const std::function<std::optional<common::CommandResult>()>& made);
    // _parse_and_download_file; with `behind`, an expansion may run on beside the next files' fetches.
    void parse_and_fetch(const XmlElement& elem, const std::string& repo_source, const std::string& data_result,
                         ExpansionsBehind* behind, const SourceTurn& turn);
    static std::vector<std::string> solver_file_command(const std::string& output_path, const std::string& repo2solv);
    // The solver file's step; `finished`: the result of a run that has already been made.
    static void translate_repo_to_solv(const std::string& output_path, const std::string& repo2solv,
                                       std::optional<common::CommandResult> finished, const SourceTurn& turn);
    // The fetch of one URL; `confine_to` (a local repository's folder) makes a
    // source file that resolves outside it an error.
    void fetch(const std::string& url_address, const std::string& data_result,
               const std::optional<std::string>& confine_to, std::uint64_t limit, const SourceTurn& turn);
    std::optional<std::string> local_root_of(const std::string& repo_source) const;
    void load_local_map_file(const std::string& path);

    StoreSettings settings_;
    // One run per fetch and one attempt per listed file, failing at once and quietly: a fetch
    // ahead of its turn leaves retries and their findings to the download in turn.
    bool single_attempts_ = false;
};

}  // namespace vx::probe
