// The front end of the program Velantrimox-upgrade-plus: one run performs one stage of the
// in-place upgrade with rollback. Its five sub-commands, in help order:
//   pre-upgrade <check_result_path> <rpm_dep_path> <src_os_type>   the pre-upgrade workflows
//   pre-rollback <src_os_type>                                      the pre-rollback workflows
//   backup <src_os_type> <target_os_dir>                            the backup stage alone
//   rescue <root_path> <store_path>                                 the system rescue
//   upgrade <src_os_type>                                           the boot rebuild
// Every argument is a required positional text; the source type is not checked here (the stage
// entries refuse one they do not know with a false result, and the closing line then lists the
// types the stage takes).
//
// It checks neither free space nor outside commands and logs nothing itself; once the stage has
// returned it writes one closing line on the error output: "<stage> done: ..." with what was made
// where and the next command, or "<stage> failed: ..." pointing to the stage log (after a stage
// that raised, below its "Abnormal exit, error: ..." line) or naming the cause the stage refused
// with before it changed anything: a check result that did not succeed, a workspace without a
// new system, a store without a whole backup; a backup that refused before it touched the store
// says nothing was changed and which whole backup the store still holds, one that touched it
// ends with the store's unfinished line (the interrupt closing note). The stage log
// /var/log/pev.log, when it exists, becomes 0640 before the stage and 0440 once the stage has
// returned or an interrupt ended it; a stage that raises leaves it at 0640. No sub-command, or a
// false stage result, ends the command with status 1. One stage runs at a time: while another
// holds the stage lock (/opt/pev/pev.lock, its text naming the holder's process and stage), a
// stage is refused before it starts. So is every stage while the stages' configuration names a
// key, section or value that no stage reads (upgrade/common/pev_conf.hpp): its lines, then
// "<stage> failed: ... nothing was changed".
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "command_line/argparse.hpp"
#include "command_line/parsers/base_parser.hpp"
#include "upgrade/common/constant.hpp"

namespace vx::cli {

// The stage entries the sub-commands start, each returning the stage's result.
struct UpgradePlusStages {
    std::function<bool(const std::string& check_result_path, const std::string& rpm_dep_path,
                       const std::string& src_os_type)>
        pre_upgrade;
    std::function<bool(const std::string& src_os_type)> pre_rollback;
    std::function<bool(const std::string& target_os_dir, const std::string& src_os_type)> backup;
    std::function<bool(const std::string& root_path, const std::string& store_path)> rescue;
    // Whether the last rescue began to put files back (unset: not known).
    std::function<bool()> rescue_began;
    // What the last rescue left alone, "PATH (WHY)" each (unset: nothing known).
    std::function<std::vector<std::string>()> rescue_left_alone;
    std::function<bool(const std::string& src_os_type)> upgrade;
    // The file whose lock a stage holds while it runs (its folder made 0755 when missing).
    std::string lock_path = std::string(upgrade::PEV_STAGE_LOCK);

    // The installed stage entries: the pre-upgrade WorkflowEntrance, RollbackEntrance,
    // BackupFiles, SystemRescue and the upgrade-stage WorkflowEntrance.
    static UpgradePlusStages installed();
};

class UpgradePlusParser : public BaseParser {
  public:
    UpgradePlusParser();
    explicit UpgradePlusParser(UpgradePlusStages stages);

    // Parses, takes the stage lock and runs the chosen stage between the two mode changes of
    // the stage log. A parse that fails with std::out_of_range: the help, then
    // BaseCustomException "Parameter parsing error" (the parse error nested). No sub-command: the
    // help, argparse::Exit{1}. A false stage result: argparse::Exit{1} after the log became 0440.
    // A stage that raises (a refused workspace, a configuration it cannot read, the lock held by
    // another stage: "Velantrimox-upgrade-plus is already running (process PID, stage NAME); ...")
    // ends with its "Abnormal exit, error: ..." line, then "<stage> failed: ..." and
    // argparse::Exit{1}, the log left as it was.
    void execute() override;

    // The error of reading the stages' configuration before the front end was made; raised, as
    // the stage's refusal, once the command line names the stage.
    std::exception_ptr configuration_error;

    void _add_prior_uplift_parser();
    void _add_pre_rollback_parser();
    void _add_backup_parser();
    void _add_rescue_parser();
    void _add_uplift_decoder();

    // Each builds its stage entry from the record and returns its result; none catches.
    bool _run_prior_uplift(const argparse::Namespace& args) const;
    bool _run_pre_rollback(const argparse::Namespace& args) const;
    bool _run_backup(const argparse::Namespace& args) const;
    bool _run_host_salvage(const argparse::Namespace& args) const;
    bool _run_upgrade(const argparse::Namespace& args) const;

    argparse::SubParsers* action = nullptr;
    UpgradePlusStages stages;

  private:
    // Adds one sub-command with its positional texts (name, help) and its handler.
    void add_stage(const std::string& name, const std::string& help,
                   const std::vector<std::pair<std::string, std::string>>& positionals,
                   bool (UpgradePlusParser::*handler)(const argparse::Namespace&) const);
    // The result of the handler that the last parsed command line chose.
    bool stage_result_ = false;
    // The stage's last line on the error output: its verdict, what it made where and the next
    // command.
    mutable std::string closing_line_;
};

}  // namespace vx::cli
