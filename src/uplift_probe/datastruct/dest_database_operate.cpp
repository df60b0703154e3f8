#include "uplift_probe/datastruct/dest_database_operate.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "common/command_executor.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "common/exception.hpp"
#include "common/json_file.hpp"
#include "common/logger_generator.hpp"
#include "common/sha256.hpp"
#include "uplift_probe/component/command.hpp"
#include "uplift_probe/component/decompress_factory.hpp"
#include "uplift_probe/datastruct/fetch_hint.hpp"
#include "uplift_probe/datastruct/solver_file_run.hpp"
#include "uplift_probe/datastruct/source_turns.hpp"
#include "uplift_probe/datastruct/steps_behind.hpp"
#include "uplift_probe/datastruct/store_ahead.hpp"
#include "uplift_probe/tool/json_file.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe {

namespace bfs = base::fs;
namespace text = base::text;
namespace process = base::process;
using common::BaseCustomException;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// ---------------------------------------------------------------------------
// Files and folders

// Removes the folder of one source and its solver file.
void discard_source(const std::string& data_result) {
    std::error_code ignored;
    std::filesystem::remove_all(data_result, ignored);
    std::filesystem::remove(data_result + ".solv", ignored);
}

// Removes what a fetch may have left at `path`; a folder there is an error.
void remove_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        throw BaseCustomException("can not replace the directory " + path);
    if (::unlink(path.c_str()) != 0) {
        const int err = errno;
        if (err != ENOENT)
            throw bfs::OsError(err, path);
    }
}

// The store search: the folder `root` itself, then every folder below it in
// depth-first pre-order (listing order, unsorted); in each, the entries whose
// names `match`, files and folders alike. Names beginning with "." are neither
// matched nor entered; a folder that cannot be listed is passed over. Links to
// folders are entered, but never into a folder that is already being searched.
std::vector<std::string> search_store(const std::string& root, const std::function<bool(const std::string&)>& match) {
    std::vector<std::string> found;
    if (!bfs::isdir(root))
        return found;
    const std::string base = text::rstrip(root, "/");
    std::vector<std::pair<dev_t, ino_t>> ancestors;

    std::function<void(const std::string&)> visit = [&](const std::string& relative) {
        const std::string folder = relative.empty() ? root : base + "/" + relative;
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            return;
        const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        for (const auto& ancestor : ancestors) {
            if (ancestor == id)
                return;
        }
        std::vector<std::string> names;
        try {
            names = bfs::listdir(folder);
        } catch (const bfs::OsError&) {
            return;
        }
        std::vector<std::string> visible;
        for (const std::string& name : names) {
            if (name.front() != '.')
                visible.push_back(name);
        }
        for (const std::string& name : visible) {
            if (match(name))
                found.push_back(base + "/" + relative + name);
        }
        ancestors.push_back(id);
        for (const std::string& name : visible) {
            if (bfs::isdir(base + "/" + relative + name))
                visit(relative + name + "/");
        }
        ancestors.pop_back();
    };
    visit("");
    return found;
}

// ---------------------------------------------------------------------------
// Locations and fetch commands

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && text::hex_value(text[i + 1]) >= 0 &&
            text::hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(text::hex_value(text[i + 1]) * 16 + text::hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Whether a listed location names a file inside the repository: a relative
// path without scheme, without ".." (also when percent-encoded) and with a
// file name.
bool is_confined_location(const std::string& value) {
    if (value.empty() || value.front() == '/')
        return false;
    // A scheme: the pattern ^[A-Za-z][A-Za-z0-9+.\-]*: by hand.
    const std::size_t scheme_end =
        value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+.-");
    const bool scheme = std::isalpha(static_cast<unsigned char>(value.front())) && scheme_end != std::string::npos &&
                        value[scheme_end] == ':';
    if (scheme || value.find("://") != std::string::npos)
        return false;
    const std::string decoded = percent_decoded(value);
    if (decoded.find('\0') != std::string::npos || decoded.front() == '/')
        return false;
    for (const std::string& part : text::split(decoded, "/")) {
        if (part == "..")
            return false;
    }
    const std::string file_name = bfs::basename(value);
    return !file_name.empty() && file_name != "." && file_name != "..";
}

// Whether `path`, all links resolved, lies in the folder `root`.
bool resolves_inside(const std::string& path, const std::string& root) {
    return bfs::is_within(bfs::realpath(path), bfs::realpath(root));
}

// The fetch programs run as the check side's runner runs its commands, with
// undecodable error output replaced, nothing but a failed wait raised, and the
// user part of URLs masked in the log.
constexpr process::Policy kFetchPolicy = Command::kPolicy.replacing_undecodable()
                                             .redacting(&text::mask_url_credentials)
                                             .failing_on(process::FailureRule::NonZeroStatus);

// One run of a fetch program, which may write no file of `limit` bytes or more; `outcome` is the
// run's, for the failure's hint line.
enum class FetchRun { ok, failed, too_large };

FetchRun run_fetch(const std::vector<std::string>& argv, int timeout, std::uint64_t limit, const std::string& file_path,
                   process::Outcome& outcome, const SourceTurn& turn) {
    // The kernel stops the program at the limit: a body that never ends fills no more than that.
    turn.check();
    {
        const SourceTurn::Child child(turn);
        outcome = process::execute(argv, kFetchPolicy.limited_to(timeout),
                                   {.input = process::Input::null(),
                                    .file_size_limit = limit,
                                    .on_spawn = turn.reporting_child(),
                                    .on_reap = turn.reaping_child()});
    }
    turn.check();
    struct stat st {};
    if (outcome.status == -SIGXFSZ ||
        (::lstat(file_path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= limit))
        return FetchRun::too_large;
    return kFetchPolicy.failed(outcome) ? FetchRun::failed : FetchRun::ok;
}

// The error output of one verbose check of a quiet fetch's address, for the failure's hint line.
std::string probe_fetch(const std::vector<std::string>& probe_argv) {
    return process::execute(probe_argv, kFetchPolicy.limited_to(30).logging_error_output(false),
                            {.input = process::Input::null()})
        .err;
}

// The largest a listed file may be: its listed size and a margin, or a fixed bound.
std::uint64_t listed_file_limit(const std::optional<std::uint64_t>& listed) {
    if (!listed)
        return DestDatabaseOperate::kUnlistedFileLimit;
    return std::min(*listed, DestDatabaseOperate::kUnlistedFileLimit) + DestDatabaseOperate::kListedSizeMargin;
}

// The most that the download writes for one listed file: the file, and its expanded form.
std::uint64_t download_bound(const XmlElement& element) {
    std::uint64_t bound = 0;
    for (const auto& [attribute, value] : element.attributes) {
        if (attribute != "href")
            continue;
        bound += listed_file_limit(element.size);
        if (text::endswith(text::strip(value), ".bz2"))
            bound += listed_file_limit(element.open_size);
    }
    return bound;
}

// The listed files of a repomd.xml, as far as it reads.
std::vector<XmlElement> listed_files(const std::string& repomd_xml) {
    std::vector<XmlElement> listed;
    try {
        read_repomd_locations(repomd_xml, [&](const XmlElement& element) { listed.push_back(element); });
    } catch (const std::exception&) {
        // The download reads it again and meets the fault at its place.
    }
    return listed;
}

// Only an optional sign followed by decimal digits is a number; values beyond
// the range of int are clamped.
std::optional<int> parse_timeout(const std::string& value) {
    const std::size_t sign = !value.empty() && (value.front() == '+' || value.front() == '-') ? 1 : 0;
    if (value.size() == sign || value.find_first_not_of("0123456789", sign) != std::string::npos)
        return std::nullopt;
    long long parsed = 0;
    const char* begin = value.data() + (value.front() == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, value.data() + value.size(), parsed);
    if (error == std::errc::result_out_of_range)
        return value.front() == '-' ? INT_MIN : INT_MAX;
    if (error != std::errc() || end != value.data() + value.size())
        return std::nullopt;
    if (parsed > INT_MAX)
        return INT_MAX;
    if (parsed < INT_MIN)
        return INT_MIN;
    return static_cast<int>(parsed);
}

}  // namespace

// The expansions of one source's compressed databases that run on beside the next fetches.
struct DestDatabaseOperate::ExpansionsBehind {
    StepsBehind steps;
    // The names that the running expansions read and write.
    std::set<std::string> busy;
    // What the running expansions are listed to write.
    std::uint64_t pending_bytes = 0;

    // Waits for the running expansions (StepsBehind::settle).
    void settle(std::exception_ptr later_error = nullptr) {
        busy.clear();
        pending_bytes = 0;
        steps.settle(std::move(later_error));
    }

    // Whether one more expansion, listed at `open_size` bytes, may run beside the others: only
    // when the free space holds twice what they all write and a margin, so that each one's bound
    // and outcome are those it would have in turn.
    bool room_for(const std::string& folder, const std::optional<std::uint64_t>& open_size) {
        constexpr std::uint64_t kMargin = 256ULL << 20;
        struct statvfs st {};
        if (!open_size || ::statvfs(folder.c_str(), &st) != 0)
            return false;
        const std::uint64_t free_bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
        const std::uint64_t need = pending_bytes + *open_size;
        if (need < pending_bytes || need > (free_bytes - std::min(free_bytes, kMargin)) / 2)
            return false;
        pending_bytes = need;
        return true;
    }
};

// ---------------------------------------------------------------------------

StoreSettings StoreSettings::defaults() {
    return StoreSettings{std::filesystem::path(common::VL_CONFIG_CONFIG_DIR), std::string(common::REPO2SOLV)};
}

DestDatabaseOperate::DestDatabaseOperate() : DestDatabaseOperate(StoreSettings::defaults()) {}

DestDatabaseOperate::DestDatabaseOperate(StoreSettings settings) : settings_(std::move(settings)) {
    download_cmd = _read_download_cmd();
}

// ---------------------------------------------------------------------------
// The store

void DestDatabaseOperate::add_source(const std::string& repo_sources_in, const std::string& output_dir_in) {
    const std::string sources = text::strip(repo_sources_in);
    if (text::startswith(sources, "http") || text::startswith(sources, "file:///")) {
        download_source(sources, output_dir_in);
        output_dir = output_dir_in;
    } else if (bfs::exists(sources)) {
        repo_sources = sources;
        output_dir = sources;
        const std::vector<std::string> found = map_files(output_dir);
        if (found.size() >= 2) {
            LOG().warning("source data error, please check files " + text::repr(found));
        }
        if (!found.empty())
            load_local_map_file(found.front());
    } else {
        LOG().error(fetch_hint::unknown_source(text::mask_url_credentials(sources)));
        throw BaseCustomException("repo source " + text::mask_url_credentials(sources) + " error");
    }
    _map_path_to_url();
}

void DestDatabaseOperate::load_local_map_file(const std::string& path) {
    base::json::Value content = load_json_file(path);
    if (!content.is_object()) {
        throw BaseCustomException("file " + path + " is not a map of repository sources to folders");
    }
    for (const auto& [source, folder] : content.items()) {
        if (!folder.is_string()) {
            throw BaseCustomException("file " + path + " is not a map of repository sources to folders");
        }
    }
    dest_data = std::move(content);
}

void DestDatabaseOperate::_map_path_to_url() {
    if (output_dir.empty())
        return;
    for (const std::string& path : search_store(output_dir, [](const std::string&) { return true; })) {
        if (bfs::isdir(path))
            continue;
        std::string url;
        for (const auto& [source, folder] : dest_data.items()) {
            const std::string folder_name = bfs::basename(folder.get<std::string>());
            if (path.find(folder_name) != std::string::npos) {
                url = source;
                break;
            }
        }
        path_to_url[path] = url;
    }
}

const std::vector<std::string>& DestDatabaseOperate::find_file_by_suffix(std::string_view suffix_in) {
    static const std::vector<std::string> kNothing;
    const std::string suffix = text::strip(suffix_in);
    if (const auto cached = suffix_to_path.find(suffix); cached != suffix_to_path.end())
        return cached->second;
    if (output_dir.empty())
        return kNothing;
    return suffix_to_path[suffix] = files_by_suffix(output_dir, suffix);
}

std::vector<std::string> DestDatabaseOperate::files_by_suffix(const std::string& folder, std::string_view suffix) {
    return search_store(folder, [&](const std::string& name) { return text::endswith(name, suffix); });
}

std::vector<std::string> DestDatabaseOperate::map_files(const std::string& folder) {
    return search_store(folder, [](const std::string& name) { return name == URL_PATH_JSON; });
}

std::string DestDatabaseOperate::find_file_by_suffix_and_path(std::string_view suffix, const std::string& data_path) {
    const std::string folder = bfs::dirname(data_path);
    for (const std::string& name : bfs::listdir(folder)) {
        if (text::endswith(name, suffix))
            return bfs::join(folder, name);
    }
    return {};
}

std::string DestDatabaseOperate::source_url_of(const std::string& path) const {
    const auto found = path_to_url.find(path);
    return found == path_to_url.end() ? std::string() : found->second;
}

// ---------------------------------------------------------------------------
// The download

std::vector<std::string> DestDatabaseOperate::_read_download_cmd() {
    const std::string quiet = text::lower(read_config("download", "quiet", settings_.config_dir));
    const std::string check_certificate =
        text::lower(read_config("download", "check_certificate", settings_.config_dir));
    std::vector<std::string> command = {"wget", "-c"};
    if (quiet == "true")
        command.emplace_back("-q");
    // Certificates are checked unless the configuration says "false" in so many words.
    if (check_certificate == "false")
        command.emplace_back("--no-check-certificate");
    timeout = parse_timeout(text::lower(read_config("download", "timeout", settings_.config_dir))).value_or(100);
    return command;
}

void DestDatabaseOperate::download_source(const std::string& repo_sources_in, const std::string& output_dir_in) {
    repo_sources = repo_sources_in;
    const std::string source_output_dir = bfs::join(output_dir_in, "source");
    if (bfs::lexists(source_output_dir)) {
        // A link named "source" is removed itself, never what it points to.
        std::filesystem::remove_all(source_output_dir);
    }
    bfs::makedirs(source_output_dir, common::DIR_MODE, true);
    LOG().info("start download source database ...");

    const std::vector<std::string> sources = distinct_sources(repo_sources_in);
    StoreAhead* const from_ahead = ahead && ahead->serves(sources, *this) ? ahead : nullptr;
    // What was fetched ahead for another download no longer runs beside this one.
    if (ahead && !from_ahead)
        ahead->abandon();

    // Fetched side by side, read as fetched one after another.
    std::vector<std::string> folders(sources.size());
    fetch_in_turns(
        sources.size(),
        {.begin =
             [&](std::size_t i) {
                 LOG().info("download source for " + text::mask_url_credentials(sources[i]) + "...");
                 folders[i] = bfs::join(source_output_dir, from_ahead ? from_ahead->folder_name(i) : base::uuid1());
                 if (!bfs::exists(folders[i]))
                     bfs::makedirs(folders[i], common::DIR_MODE, true);
                 LOG().info("results are saved in " + folders[i]);
             },
         .work =
             [&](std::size_t i, const SourceTurn& turn) {
                 std::optional<StoreAhead::Taken> taken = from_ahead ? from_ahead->take(i, folders[i]) : std::nullopt;
                 if (taken) {
                     finish_source(folders[i], turn, sources.size() == 1, taken->solver_file);
                 } else {
                     download_into(sources[i], folders[i], enable_libsolv, turn, sources.size() == 1);
                 }
                 // The tool's modes, whatever the umask of the fetch programs.
                 common::recurse_chmod(folders[i], common::DIR_MODE, common::FILE_MODE, LOG());
                 if (bfs::lexists(folders[i] + ".solv"))
                     bfs::chmod(folders[i] + ".solv", common::FILE_MODE);
             },
         .discard =
             [&](std::size_t i) {
                 if (!folders[i].empty())
                     discard_source(folders[i]);
             },
         .take = [&](std::size_t i) { dest_data[sources[i]] = folders[i]; }});
    save_data_to_json_file(bfs::join(source_output_dir, URL_PATH_JSON), dest_data);
}

std::optional<std::string> DestDatabaseOperate::local_root_of(const std::string& repo_source) const {
    if (!text::startswith(repo_source, "file:///"))
        return std::nullopt;
    return repo_source.substr(7);
}

void DestDatabaseOperate::_download(const std::string& repo_source, const std::string& data_result) {
    download_into(repo_source, data_result, false, SourceTurn());
}

std::vector<std::string> DestDatabaseOperate::distinct_sources(const std::string& repo_sources_in) {
    std::vector<std::string> sources;
    std::set<std::string> seen;
    for (const std::string& piece : text::split(repo_sources_in, ",")) {
        std::string source = text::rstrip(text::strip(piece), "/");
        if (source.empty() || !seen.insert(source).second)
            continue;
        sources.push_back(std::move(source));
    }
    return sources;
}

void DestDatabaseOperate::download_into(const std::string& repo_source, const std::string& data_result,
                                        bool solver_file, const SourceTurn& turn, bool tell_databases_ready) {
    std::unique_ptr<SolverFileRun> early = fetch_source(repo_source, data_result, solver_file, turn);
    if (solver_file)
        finish_source(data_result, turn, tell_databases_ready, [&early] { return early->take(); });
}

std::unique_ptr<SolverFileRun> DestDatabaseOperate::fetch_source(const std::string& repo_source,
                                                                 const std::string& data_result, bool solver_file,
                                                                 const SourceTurn& turn) {
    const std::string url_address = bfs::join(repo_source, "repodata", "repomd.xml");
    fetch(url_address, data_result, local_root_of(repo_source), kRepomdLimit, turn);
    const std::string repomd_xml = bfs::join(data_result, "repomd.xml");
    // repo2solv reads the XML metadata only: it runs while the SQLite databases are fetched and
    // expanded, and is taken at its place after them.
    std::optional<EarlySolverFilePlan> plan;
    if (solver_file && enable_libsolv)
        plan = plan_early_solver_file(listed_files(repomd_xml), &download_bound);
    // Once this source's solver file is made, the next source may make its own.
    auto early = std::make_unique<SolverFileRun>(
        solver_file_command(data_result, settings_.repo2solv), data_result, plan, [&turn] { turn.solver_file_made(); },
        settings_.early_solver_file_runner);
    // The expansions of the compressed databases run on while the next files are fetched.
    ExpansionsBehind behind;
    std::size_t index = 0;
    try {
        read_repomd_locations(repomd_xml, [&](const XmlElement& element) {
            parse_and_fetch(element, repo_source, data_result, &behind, turn);
            turn.check();
            if (plan && index == plan->start_after)
                turn.wait();
            early->listed_file_done(index++);
        });
    } catch (...) {
        behind.settle(std::current_exception());
    }
    behind.settle();
    return early;
}

void DestDatabaseOperate::finish_source(const std::string& data_result, const SourceTurn& turn,
                                        bool tell_databases_ready,
                                        const std::function<std::optional<common::CommandResult>()>& made) {
    if (tell_databases_ready && on_databases_ready)
        on_databases_ready(data_result);
    turn.wait();
    translate_repo_to_solv(data_result, settings_.repo2solv, made(), turn);
}

void DestDatabaseOperate::_download_file_by_cmd(const std::string& url_address, const std::string& data_result) {
    fetch(url_address, data_result, std::nullopt, kUnlistedFileLimit, SourceTurn());
}

void DestDatabaseOperate::fetch(const std::string& url_address, const std::string& data_result,
                                const std::optional<std::string>& confine_to, std::uint64_t limit,
                                const SourceTurn& turn) {
    const std::string masked = text::mask_url_credentials(url_address);
    LOG().info("downloading " + masked + " ...");
    const std::string file_name = bfs::basename(url_address);
    const std::string file_path = bfs::join(data_result, file_name);

    std::vector<std::string> argv;
    const bool web = text::startswith(url_address, "http");
    if (web) {
        argv = download_cmd;
        argv.insert(argv.end(), {url_address, "-O", file_path});
    } else if (text::startswith(url_address, "file:///")) {
        const std::string source_path = url_address.substr(7);
        if (confine_to && !resolves_inside(source_path, *confine_to)) {
            throw BaseCustomException("can not download " + masked + ": the file lies outside the repository " +
                                      *confine_to);
        }
        argv = {"cp", source_path, data_result};
    } else {
        throw BaseCustomException("can not download " + masked);
    }
    if (file_name.empty() || file_name == "." || file_name == "..") {
        throw BaseCustomException("can not download " + masked);
    }

    process::Outcome outcome;
    for (int run = 0; run < kFetchRuns; ++run) {
        // Every run starts from no file, so that nothing an earlier run left can
        // pass for a fetched file.
        remove_file(file_path);
        const FetchRun fetched = run_fetch(argv, timeout, limit, file_path, outcome, turn);
        if (fetched == FetchRun::ok && bfs::isfile(file_path))
            return;
        remove_file(file_path);
        // Another run would only fill the disk again.
        if (fetched == FetchRun::too_large) {
            throw BaseCustomException(
                fmt::format("download file error {}: the file reaches the limit of {} bytes", masked, limit));
        }
        const bool again = fetch_hint::worth_retrying(argv, outcome);
        // A web source that does not answer is named at each run, not only after the last.
        if (!again || single_attempts_)
            break;
        if (web)
            LOG().warning(fetch_hint::try_line(outcome, masked, timeout, run + 1, kFetchRuns));
    }
    if (single_attempts_)
        throw BaseCustomException("download file error " + masked);
    LOG().error(fetch_hint::fetch_failure(argv, outcome, masked, probe_fetch));
    throw BaseCustomException("download file error " + masked);
}

void DestDatabaseOperate::_parse_and_download_file(const XmlElement& elem, const std::string& repo_source,
                                                   const std::string& data_result) {
    parse_and_fetch(elem, repo_source, data_result, nullptr, SourceTurn());
}

void DestDatabaseOperate::parse_and_fetch(const XmlElement& elem, const std::string& repo_source,
                                          const std::string& data_result, ExpansionsBehind* behind,
                                          const SourceTurn& turn) {
    for (const auto& [attribute, raw_value] : elem.attributes) {
        // Only the location proper is fetched; xml:base and other attributes are not.
        if (attribute != "href")
            continue;
        const std::string value = text::strip(raw_value);
        const std::string file_name = bfs::basename(value);
        if (!enable_libsolv && file_name.find(PRIMARY_SQLITE) == std::string::npos &&
            file_name.find(FILELISTS_SQLITE) == std::string::npos) {
            continue;
        }
        if (!is_confined_location(value)) {
            throw BaseCustomException("refuse to download " + text::mask_url_credentials(value) + " listed by " +
                                      text::mask_url_credentials(repo_source) +
                                      ": a location must be a relative path inside the repository");
        }
        const std::string url = bfs::join(repo_source, value);
        const std::string masked = text::mask_url_credentials(url);
        const std::string result_path = bfs::join(data_result, file_name);
        const bool compressed = text::endswith(result_path, ".bz2");
        const std::string expanded = compressed ? result_path.substr(0, result_path.size() - 4) : std::string();
        if (behind) {
            // A name that an expansion still running uses waits for it, as it would in turn.
            if (behind->busy.count(file_name) != 0 ||
                (compressed && behind->busy.count(bfs::basename(expanded)) != 0)) {
                behind->settle();
            }
            behind->steps.made(result_path);
        }

        bool download_check = false;
        const int attempts = single_attempts_ ? 1 : kVerifyAttempts;
        for (int index = 1; index <= attempts && !download_check; ++index) {
            LOG().info(fmt::format("download file for the {} time: {}", index, masked));
            fetch(url, data_result, local_root_of(repo_source), listed_file_limit(elem.size), turn);
            if (!bfs::isfile(result_path)) {
                LOG().error("download file " + result_path + " error");
                continue;
            }
            const std::string sha256 = common::sha256_hex_of_file(result_path);
            if (!text::startswith(file_name, sha256)) {
                LOG().error("check file " + result_path + " error, sha256: " + sha256);
                continue;
            }
            download_check = true;
        }
        if (!download_check) {
            // A file that failed the check is not kept where a search would find it.
            const bool present = bfs::lexists(result_path);
            remove_file(result_path);
            if (!present)
                throw BaseCustomException("download file error " + masked);
            throw BaseCustomException("check file " + result_path + " error " + masked);
        }

        if (!compressed)
            continue;
        auto expand = [result_path, expanded, data_result, open_size = elem.open_size] {
            try {
                DecompressFactory::decompress(result_path, data_result);
            } catch (...) {
                if (bfs::lexists(expanded) && !bfs::isdir(expanded))
                    ::unlink(expanded.c_str());
                throw;
            }
            if (!bfs::isfile(expanded))
                throw BaseCustomException("Decompress " + result_path + " failed");
            const std::uint64_t expanded_limit = listed_file_limit(open_size);
            struct stat expanded_stat {};
            if (::stat(expanded.c_str(), &expanded_stat) == 0 &&
                static_cast<std::uint64_t>(expanded_stat.st_size) >= expanded_limit) {
                ::unlink(expanded.c_str());
                throw BaseCustomException(
                    fmt::format("Decompress {} failed: the expanded file reaches the limit of {} bytes", result_path,
                                expanded_limit));
            }
        };
        if (behind && behind->room_for(data_result, elem.open_size)) {
            behind->steps.made(expanded);
            behind->busy.insert(file_name);
            behind->busy.insert(bfs::basename(expanded));
            behind->steps.start(expand);
        } else {
            // Where the disk is tight the expansions go one after another, each seeing what the one
            // before it left.
            if (behind) {
                behind->settle();
            }
            expand();
        }
    }
}

void DestDatabaseOperate::_translate_repo_to_solv(const std::string& output_path) const {
    _translate_repo_to_solv(output_path, settings_.repo2solv);
}

void DestDatabaseOperate::_translate_repo_to_solv(const std::string& output_path, const std::string& repo2solv) {
    translate_repo_to_solv(output_path, repo2solv, std::nullopt, SourceTurn());
}

std::vector<std::string> DestDatabaseOperate::solver_file_command(const std::string& output_path,
                                                                  const std::string& repo2solv) {
    const std::string solv_file_path = bfs::join(bfs::dirname(output_path), bfs::basename(output_path) + ".solv");
    return {repo2solv, output_path, "-o", solv_file_path, "-CF"};
}

void DestDatabaseOperate::translate_repo_to_solv(const std::string& output_path, const std::string& repo2solv,
                                                 std::optional<common::CommandResult> finished,
                                                 const SourceTurn& turn) {
    const std::vector<std::string> command = solver_file_command(output_path, repo2solv);
    const std::string& solv_file_path = command[3];
    if (!bfs::exists(repo2solv))
        throw BaseCustomException("file " + repo2solv + " not exists");
    LOG().info(text::repr(command));
    common::CommandResult result;
    if (finished) {
        result = std::move(*finished);
    } else if (auto on_spawn = turn.reporting_child()) {
        {
            const SourceTurn::Child child(turn);
            result = common::CommandExecutor::run_single_cmd_reporting(command, on_spawn, turn.reaping_child());
        }
        turn.check();
    } else {
        result = common::CommandExecutor::run_single_cmd(command);
    }
    if (!bfs::exists(solv_file_path) || result.status != 0) {
        LOG().error(result.error);
        // A half-written solver file must not be taken for the source's.
        if (bfs::lexists(solv_file_path) && !bfs::isdir(solv_file_path))
            ::unlink(solv_file_path.c_str());
        throw BaseCustomException("translate repo to solv error: : " + text::join(" ", command));
    }
}

}  // namespace vx::probe
