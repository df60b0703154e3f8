/*
 * Makes a randomly named private folder, arranges its removal when the process ends, and composes
 * time-stamped report paths. One State object per process holds the folder: PathGenerator::setup()
 * fills it and registers an interrupt step, an at-exit hook and a terminate handler, which all
 * lead to PathGenerator::cleanup(). Clean-up removes the folder from disk but leaves State filled,
 * so is_set_up() stays true, data_dir() still returns the old path and a later setup() makes no
 * new folder. Composing a report path does not need setup().
 */
#include "uplift_probe/tool/work_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "common/exception.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe {

namespace fs = std::filesystem;

namespace {

// The process id goes into the upper 32 bits of the seed and the random device fills the lower
// ones, so processes with different ids get different seeds even if the device gives both the same
// number.
std::string random_part() {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_";
    static std::mt19937_64 engine{std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32)};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string part(8, ' ');
    for (char& c : part)
        c = alphabet[pick(engine)];
    return part;
}

// Works without exceptions because it runs from noexcept clean-up; whatever the second attempt
// cannot remove stays on disk without a report.
void remove_tree(const fs::path& path) noexcept {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec)
        return;
    // Folders below that were made unsearchable or read-only: open them up and retry.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder at the next increment, after this body, so the new mode is
        // in place before the descent. Symlinks are left out because chmod follows them and would
        // change a target that may lie outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            ::chmod(it->path().c_str(), common::REMOVAL_DIR_MODE);
    }
    ::chmod(path.c_str(), common::REMOVAL_DIR_MODE);
    fs::remove_all(path, ec);
}

struct State {
    std::unique_ptr<TempFolder> folder;
    // An interrupt removes the folder too (the handling ends the process without exit hooks).
    std::unique_ptr<base::interrupt::Cleanup> on_interrupt;
    std::string data_dir;
    // Keeps setup() from installing the hooks twice: a second std::set_terminate would return
    // terminate_hook itself as the previous handler, and terminate_hook would then call itself
    // without end.
    bool hooks_installed = false;
    std::terminate_handler previous_terminate = nullptr;
};

// Never destroyed: the at-exit hook may run after static destructors.
State& state() {
    static State* s = new State;
    return *s;
}

// std::exit() does not unwind the stack, so a WorkFolderGuard in main() is not destroyed on that
// way out and this hook does its work.
void at_exit_hook() {
    PathGenerator::cleanup();
}

// Removes the folder before handing over, since the previous handler is expected not to return.
// The abort covers a missing handler or one that does return.
[[noreturn]] void terminate_hook() {
    PathGenerator::cleanup();
    std::terminate_handler previous = state().previous_terminate;
    if (previous != nullptr)
        previous();
    std::abort();
}

}  // namespace

TempFolder::TempFolder(fs::path path) : path_(std::move(path)), owner_pid_(::getpid()) {}

TempFolder::~TempFolder() {
    cleanup();
}

void TempFolder::cleanup() noexcept {
    if (removed_ || ::getpid() != owner_pid_)
        return;
    // Set before the removal, so an owner makes one attempt and the destructor does not repeat it
    // after an explicit cleanup().
    removed_ = true;
    remove_tree(path_);
}

std::unique_ptr<TempFolder> make_temp_folder() {
    return make_temp_folder(fs::path(common::VL_UPGRADE_WORK_DIR));
}

std::unique_ptr<TempFolder> make_temp_folder(const fs::path& work_dir_in) {
    std::error_code ec;
    // Made absolute so that a later change of the working directory cannot turn the removal
    // towards another place.
    const fs::path work_dir = fs::absolute(work_dir_in, ec);
    try {
        if (ec)
            throw base::fs::OsError(ec.value(), work_dir_in.string());
        if (!base::fs::exists(work_dir.string()))
            base::fs::makedirs(work_dir);
        // mkdir both tests and claims the name in one step, so two processes cannot end up with
        // the same folder. A taken name (EEXIST) leads to a new random one, up to attempt 10000;
        // other errors end the loop at once.
        for (int attempt = 0;; ++attempt) {
            const fs::path candidate = work_dir / ("_tmp_" + random_part() + "_");
            if (::mkdir(candidate.c_str(), common::TEMP_DIR_MODE) == 0)
                return std::make_unique<TempFolder>(candidate);
            const int err = errno;
            if (err != EEXIST || attempt >= 10000)
                throw base::fs::OsError(err, candidate.string());
        }
    } catch (const std::system_error& e) {
        std::throw_with_nested(common::BaseCustomException(e.what()));
    }
}

void PathGenerator::setup() {
    setup(fs::path(common::VL_UPGRADE_WORK_DIR));
}

void PathGenerator::setup(const fs::path& work_dir) {
    State& s = state();
    if (s.folder)
        return;
    // Built before State is touched: if this throws, no folder is recorded and setup() can be
    // called again.
    auto folder = make_temp_folder(work_dir);
    s.data_dir = folder->path().string();
    s.folder = std::move(folder);
    s.on_interrupt = std::make_unique<base::interrupt::Cleanup>([] { PathGenerator::cleanup(); });
    if (!s.hooks_installed) {
        s.hooks_installed = true;
        std::atexit(at_exit_hook);
        s.previous_terminate = std::set_terminate(terminate_hook);
    }
}

bool PathGenerator::is_set_up() {
    return static_cast<bool>(state().folder);
}

TempFolder& PathGenerator::data_dir_obj() {
    if (!state().folder)
        throw std::logic_error("PathGenerator used before setup()");
    return *state().folder;
}

const std::string& PathGenerator::data_dir() {
    if (!state().folder)
        throw std::logic_error("PathGenerator used before setup()");
    return state().data_dir;
}

void PathGenerator::cleanup() noexcept {
    State& s = state();
    if (s.folder)
        s.folder->cleanup();
}

std::string PathGenerator::compose_html_path(std::string_view input_name, std::string_view output_type,
                                             std::string_view suffix, std::string_view batch_time) {
    return compose_html_path(input_name, output_type, suffix, batch_time, fs::path(common::VL_UPGRADE_OUTPUT_DIR));
}

std::string PathGenerator::compose_html_path(std::string_view input_name, std::string_view output_type,
                                             std::string_view suffix, std::string_view batch_time,
                                             const fs::path& output_dir) {
    // For the input "pkg", type "t", suffix ".html" and batch "b1" at 09:05:07 on 31 January 2024,
    // the result is <output_dir>/t/b1/pkg-20240131090507/pkg.html. The stamp is local time in
    // whole seconds, so equal calls within one second give the same path.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char time_string[32];
    std::strftime(time_string, sizeof time_string, "%Y%m%d%H%M%S", &local);
    const std::string input_name_time = fmt::format("{}-{}", input_name, time_string);
    const std::string file_name = fmt::format("{}{}", input_name, suffix);
    // Each part names one folder level (or the file) below the output folder.
    std::vector<std::string_view> parts = {output_type, input_name_time, file_name};
    // An empty batch_time means that the level is left out, so it must not reach the check below,
    // which refuses empty names.
    if (!batch_time.empty())
        parts.push_back(batch_time);
    for (const std::string_view part : parts) {
        if (!is_plain_component(part)) {
            throw common::BaseCustomException(
                fmt::format("{} is not a valid name in a report path", base::text::repr(std::string(part))));
        }
    }

    std::string output_path = batch_time.empty()
                                  ? base::fs::join(output_dir.string(), output_type, input_name_time)
                                  : base::fs::join(output_dir.string(), output_type, batch_time, input_name_time);
    if (!base::fs::exists(output_path))
        base::fs::makedirs(output_path);
    return base::fs::join(output_path, file_name);
}

}  // namespace vx::probe
