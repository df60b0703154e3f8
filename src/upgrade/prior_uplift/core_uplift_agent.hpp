// The base of the pre-upgrade steps ("actors"): the stage settings taken from the one argument
// record that the pre-upgrade workflow builds per stage run, a runner for a command step whose
// output goes into a log file of the workspace, and the expected sha256 of a target package as the
// check result records it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/process_policy.hpp"
#include "upgrade/common/stage_flow.hpp"

namespace vx::upgrade::prior_uplift {

// What the workflow hands every actor of one stage run (each key absent until set):
//   workspace, target_os_dir   the workspace of /etc/pev/pev.conf, where the new tree is built
//   sync_files_dir             <workspace>/pev-upgrade/sync_files (SUSE11, CENTOS6), else the tree
//   rpm_dir                    <workspace>/pev-upgrade/rpms, the package folder
//   download_url_path          <workspace>/pev-upgrade/download_url.txt
//   probe_outcome_record       the check result document, decoded; one object for all actors
//   check_result_path          the check result file named on the stage's command line
//   rpm_dep_path               the package requirement list named there
//   src_os_type                "SUSE11", "CENTOS6", "UBUNTU" or "OTHERS"
struct UpgradeActorArgs {
    std::optional<std::string> workspace;
    std::optional<std::string> target_os_dir;
    std::optional<std::string> sync_files_dir;
    std::optional<std::string> rpm_dir;
    std::optional<std::string> download_url_path;
    std::shared_ptr<const base::json::Value> probe_outcome_record;
    std::optional<std::string> check_result_path;
    std::optional<std::string> rpm_dep_path;
    std::optional<std::string> src_os_type;

    // The value of a text key, or "" when it is absent.
    static std::string text(const std::optional<std::string>& value) { return value ? *value : std::string(); }
};

// One command step for BaseUpgradeActor::_run_cmd: a program, or a pipeline whose programs each
// feed the next one's input, with its log file <workspace>/<action_name>.log.
class Action {
  public:
    // One program.
    Action(std::string action_name, base::process::Argv cmd, std::string workspace, bool is_wirte_file = true);
    // A pipeline (is_mult_cmd is true).
    static Action pipeline(std::string action_name, std::vector<base::process::Argv> cmds, std::string workspace,
                           bool is_wirte_file = true);

    std::string action_name;
    // One argument vector, or the pipeline's in order.
    std::vector<base::process::Argv> cmd;
    std::string workspace;
    bool is_mult_cmd = false;
    bool is_write_file = true;

    std::string log_file() const;
};

class BaseUpgradeActor {
  public:
    // Takes workspace, target_os_dir, sync_files_dir, rpm_dir, probe_outcome_record and
    // src_os_type as they are (empty when absent; a new empty object for a missing check
    // result); validates nothing.
    explicit BaseUpgradeActor(const UpgradeActorArgs& args);
    virtual ~BaseUpgradeActor() = default;
    BaseUpgradeActor(const BaseUpgradeActor&) = delete;
    BaseUpgradeActor& operator=(const BaseUpgradeActor&) = delete;

    // The step; true lets the stage go on. Every actor replaces it: the base's answers false.
    virtual bool run();

    // Runs the step: "start run <name>", then the program (or pipeline, judged by its last
    // program) with no time limit, its output and error output written into the step's log
    // file (created 0600 or emptied, never followed through a link) or read and dropped;
    // "<name> failed" at error level for any status but 0 (-1 for a failed start, none after a
    // failure while waiting); "<name> end". A log file that cannot be opened raises
    // base::fs::OsError.
    static bool _run_cmd(const Action& action);

    // The checksum that dest_pkg_url of the check result records for the package file `rpm`;
    // "" when the check result, the entry or its checksum is absent, empty or of another kind.
    std::string _get_sha256_from_data(const std::string& rpm) const;

    const base::json::Value& outcome() const noexcept { return *probe_outcome_record; }

    std::string action_name;
    std::vector<std::string> cmd;
    bool is_mult_cmd = false;
    std::string workspace;
    std::string target_os_dir;
    std::string sync_files_dir;
    std::string rpm_dir;
    std::shared_ptr<const base::json::Value> probe_outcome_record;
    std::string src_os_type;
};

}  // namespace vx::upgrade::prior_uplift
