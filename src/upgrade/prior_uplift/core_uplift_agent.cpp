/*
 * Gives the actors their common settings, a runner for command steps and a lookup of expected
 * checksums. An Action describes a step as a list of argument vectors; _run_cmd opens the log file
 * or chooses a pipe, and run_step picks the single or the pipeline form.
 */
#include "upgrade/prior_uplift/core_uplift_agent.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/fs.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::prior_uplift {

namespace {

// The step's log file, open for writing from its start; closed when the step returns or raises.
class StepLogFile {
  public:
    explicit StepLogFile(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (fd_ < 0)
            throw base::fs::OsError(errno, path);
    }
    // The descriptor is valid here: when open fails the constructor throws, and no destructor
    // runs.
    ~StepLogFile() { ::close(fd_); }
    StepLogFile(const StepLogFile&) = delete;
    StepLogFile& operator=(const StepLogFile&) = delete;
    int fd() const noexcept { return fd_; }

  private:
    int fd_;
};

std::optional<int> run_step(const Action& action, const FileFd& target) {
    if (action.is_mult_cmd)
        return Command::run_mult_cmd_wirte_file(action.cmd, target);
    // front() of an empty list is undefined, so an action without a command passes on an empty
    // argument vector.
    return Command::run_single_cmd_wirte_file(action.cmd.empty() ? base::process::Argv{} : action.cmd.front(), target);
}

}  // namespace

Action::Action(std::string action_name_, base::process::Argv cmd_, std::string workspace_, bool is_wirte_file)
    : action_name(std::move(action_name_)),
      cmd{std::move(cmd_)},
      workspace(std::move(workspace_)),
      is_mult_cmd(false),
      is_write_file(is_wirte_file) {}

Action Action::pipeline(std::string action_name, std::vector<base::process::Argv> cmds, std::string workspace,
                        bool is_wirte_file) {
    // The constructor stores a single empty argument vector and marks the action as no pipeline;
    // the next two lines replace both.
    Action action(std::move(action_name), {}, std::move(workspace), is_wirte_file);
    action.cmd = std::move(cmds);
    action.is_mult_cmd = true;
    return action;
}

std::string Action::log_file() const {
    return base::fs::join(workspace, action_name + ".log");
}

// probe_outcome_record is never null after construction, which lets outcome() and the checksum
// lookup dereference it unchecked.
BaseUpgradeActor::BaseUpgradeActor(const UpgradeActorArgs& args)
    : workspace(UpgradeActorArgs::text(args.workspace)),
      target_os_dir(UpgradeActorArgs::text(args.target_os_dir)),
      sync_files_dir(UpgradeActorArgs::text(args.sync_files_dir)),
      rpm_dir(UpgradeActorArgs::text(args.rpm_dir)),
      probe_outcome_record(args.probe_outcome_record
                               ? args.probe_outcome_record
                               : std::make_shared<const base::json::Value>(base::json::Value::object())),
      src_os_type(UpgradeActorArgs::text(args.src_os_type)) {}

bool BaseUpgradeActor::run() {
    return false;
}

bool BaseUpgradeActor::_run_cmd(const Action& action) {
    log().info("start run " + action.action_name);
    std::optional<int> status;
    if (action.is_write_file) {
        // Lives to the end of this branch, so the descriptor stays open while the command runs.
        const StepLogFile file(action.log_file());
        status = run_step(action, file.fd());
    } else {
        status = run_step(action, PIPE);
    }
    // An empty optional is unequal to 0, so a step without a status counts as failed.
    const bool ok = status == 0;
    if (!ok)
        log().error(action.action_name + " failed");
    log().info(action.action_name + " end");
    return ok;
}

// Walks dest_pkg_url, then the package, then checksum. With {"dest_pkg_url": {"a.rpm":
// {"checksum": "ab"}}}, "a.rpm" gives "ab" and "b.rpm" gives "", which matches no computed digest.
std::string BaseUpgradeActor::_get_sha256_from_data(const std::string& rpm) const {
    const base::json::Value& record = *probe_outcome_record;
    if (!record.is_object())
        return {};
    const auto urls = record.find("dest_pkg_url");
    if (urls == record.end() || !urls->is_object() || urls->empty())
        return {};
    const auto entry = urls->find(rpm);
    if (entry == urls->end() || !entry->is_object() || entry->empty())
        return {};
    const auto checksum = entry->find("checksum");
    if (checksum == entry->end() || !checksum->is_string())
        return {};
    return checksum->get<std::string>();
}

}  // namespace vx::upgrade::prior_uplift
