/*
 * Decides whether a command can start before the last files of a download arrive, and runs it on a
 * worker thread. plan_early_solver_file fixes the index to wait for and the free bytes needed;
 * listed_file_done starts the worker at that index, and take joins it and hands over its result or
 * exception. The worker reports the child's pid and the outcome under mutex_. Without a take, the
 * destructor kills the child's process group and joins the worker.
 */
#include "uplift_probe/datastruct/solver_file_run.hpp"

#include <csignal>
#include <set>
#include <utility>

#include "base/fs.hpp"
#include "base/held_log.hpp"
#include "base/text.hpp"

namespace vx::probe {

namespace bfs = base::fs;
namespace text = base::text;

namespace {

// The file names that one element makes in the source's folder: each listed file, and beside a
// ".bz2" one its expanded form.
std::vector<std::string> names_made_by(const XmlElement& element) {
    // An href of "repodata/primary.xml.bz2" gives "primary.xml.bz2" and "primary.xml".
    std::vector<std::string> names;
    for (const auto& [attribute, value] : element.attributes) {
        if (attribute != "href")
            continue;
        const std::string name = bfs::basename(text::strip(value));
        names.push_back(name);
        if (text::endswith(name, ".bz2"))
            names.push_back(name.substr(0, name.size() - 4));
    }
    return names;
}

// libsolv's rpm-md reader takes the XML forms of the metadata; the SQLite forms are the
// "..._db" types.
bool read_by_repo2solv(const XmlElement& element) {
    // An element without a type counts as an input, so the run waits for it.
    return !element.data_type || !text::endswith(*element.data_type, "_db");
}

}  // namespace

std::optional<EarlySolverFilePlan> plan_early_solver_file(const std::vector<XmlElement>& listed,
                                                          std::uint64_t (*bound_of)(const XmlElement& element)) {
    // With primary, filelists, primary_db and filelists_db listed in this order, last_input
    // becomes 1. At bounds of 10, 20, 30 and 40 bytes the plan needs 10 + 20 for the solver file
    // and 30 + 40 for the later files, 100 in all.
    std::optional<std::size_t> last_input;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (read_by_repo2solv(listed[i]))
            last_input = i;
    }
    if (!last_input || *last_input + 1 >= listed.size())
        return std::nullopt;
    std::set<std::string> inputs = {"repomd.xml"};
    EarlySolverFilePlan plan{*last_input, 0};
    // A "_db" file listed before the last input adds its names but no bytes, as it is already
    // written when the run starts.
    for (std::size_t i = 0; i <= *last_input; ++i) {
        for (const std::string& name : names_made_by(listed[i]))
            inputs.insert(name);
        // The solver file is smaller than the metadata it is made of.
        if (read_by_repo2solv(listed[i]))
            plan.space_needed += bound_of(listed[i]);
    }
    for (std::size_t i = *last_input + 1; i < listed.size(); ++i) {
        for (const std::string& name : names_made_by(listed[i])) {
            if (inputs.count(name) != 0)
                return std::nullopt;
        }
        plan.space_needed += bound_of(listed[i]);
    }
    return plan;
}

SolverFileRun::SolverFileRun(std::vector<std::string> command, std::string folder,
                             std::optional<EarlySolverFilePlan> plan, std::function<void()> ended,
                             SolverFileRunner runner)
    : command_(std::move(command)),
      folder_(std::move(folder)),
      plan_(plan),
      ended_(std::move(ended)),
      runner_(runner ? std::move(runner) : SolverFileRunner(&common::CommandExecutor::run_single_cmd_reporting)) {}

SolverFileRun::~SolverFileRun() {
    end_running();
}

void SolverFileRun::listed_file_done(std::size_t index) {
    // Any unmet condition, here or in the space check below, leaves worker_ unstarted, and take()
    // then returns no value.
    if (!plan_ || index != plan_->start_after || started() || command_.empty() || !bfs::exists(command_.front()))
        return;
    try {
        if (bfs::fs_usage(folder_).available() < plan_->space_needed)
            return;
    } catch (const bfs::OsError&) {
        return;
    }
    // The run's lines go where those of the download go.
    worker_ = std::thread([this, held = base::logging::current_hold()] {
        const base::logging::HoldScope hold(held);
        try {
            common::CommandResult result = runner_(
                command_, [this](pid_t pid) { reported(pid); }, [this](pid_t) { reported(0); });
            // The lock ends with this block, so ended_ below is called without it and after the
            // outcome is stored.
            const std::lock_guard<std::mutex> lock(mutex_);
            result_ = std::move(result);
            finished_ = true;
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::current_exception();
            finished_ = true;
        }
        if (ended_)
            ended_();
    });
}

std::optional<common::CommandResult> SolverFileRun::take() {
    if (!started())
        return std::nullopt;
    // After the join the worker's writes are visible, so error_ and result_ are read without the
    // lock. The join also makes started() false, which leaves the destructor nothing to end.
    worker_.join();
    if (error_)
        std::rethrow_exception(error_);
    return std::move(result_);
}

void SolverFileRun::reported(pid_t child) {
    const std::lock_guard<std::mutex> lock(mutex_);
    child_ = child;
}

void SolverFileRun::end_running() {
    if (!started())
        return;
    {
        // The child leads its own process group; it is forgotten before it is reaped.
        const std::lock_guard<std::mutex> lock(mutex_);
        // The report before reaping needs this mutex, so the pid cannot be given up between the
        // check and the signal. A child_ of 0 has to be kept out: kill with 0 signals the caller's
        // own process group.
        if (!finished_ && child_ > 0)
            ::kill(-child_, SIGKILL);
    }
    // Joined with the mutex released, as the worker needs it to store its outcome.
    worker_.join();
}

}  // namespace vx::probe
