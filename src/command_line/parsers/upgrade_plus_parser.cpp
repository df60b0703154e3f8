#include "command_line/parsers/upgrade_plus_parser.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/file_lock.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "common/exception.hpp"
#include "upgrade/common/utils.hpp"

namespace vx::cli {

namespace {

// The lock of one stage at a time, its note naming this process and its stage. A second stage
// while one runs is refused with the note of the one that runs.
base::fs::FileLock hold_stage_lock(const std::string& path, const std::string& stage) {
    const std::string folder = base::fs::dirname(path);
    if (!base::fs::lexists(folder))
        base::fs::make_dirs(folder, 0755);
    std::optional<base::fs::FileLock> lock = base::fs::FileLock::try_take(path, O_RDWR | O_CREAT | O_NOFOLLOW);
    if (!lock) {
        const std::string holder = base::fs::FileLock::read_note(path);
        throw common::BaseCustomException(fmt::format(
            "Velantrimox-upgrade-plus is already running ({}); this {} stage is not started. Wait for it to end.",
            holder.empty() ? "holder unknown" : holder, stage));
    }
    lock->write_note(fmt::format("process {}, stage {}\n", ::getpid(), stage));
    return std::move(*lock);
}

}  // namespace

UpgradePlusParser::UpgradePlusParser() : UpgradePlusParser(UpgradePlusStages::installed()) {}

UpgradePlusParser::UpgradePlusParser(UpgradePlusStages stages_) : stages(std::move(stages_)) {
    command_name = "Velantrimox-upgrade-plus";
    main_description = "Velantrimox-upgrade-plus is an optimized version of Velantrimox-upgrade for upgrade";
    main_parser = _get_main_parser();
    action = &_get_action();
    // Registration order is the help order.
    _add_prior_uplift_parser();
    _add_pre_rollback_parser();
    _add_backup_parser();
    _add_rescue_parser();
    _add_uplift_decoder();
}

void UpgradePlusParser::add_stage(const std::string& name, const std::string& help,
                                  const std::vector<std::pair<std::string, std::string>>& positionals,
                                  bool (UpgradePlusParser::*handler)(const argparse::Namespace&) const) {
    auto& parser = action->add_parser(name, {.help = help});
    for (const auto& [argument, argument_help] : positionals)
        parser.add_argument({argument}, {.help = argument_help});
    parser.set_defaults(
        {{"func", [this, handler](const argparse::Namespace& args) { stage_result_ = (this->*handler)(args); }},
         {"_stage", name}});
}

void UpgradePlusParser::_add_prior_uplift_parser() {
    add_stage(
        "pre-upgrade", "system pre upgrade",
        {{"check_result_path", "check_result_path"}, {"rpm_dep_path", "rpm_dep_path"}, {"src_os_type", "src_os_type"}},
        &UpgradePlusParser::_run_prior_uplift);
}

void UpgradePlusParser::_add_pre_rollback_parser() {
    add_stage("pre-rollback", "system rollback", {{"src_os_type", "src_os_type"}},
              &UpgradePlusParser::_run_pre_rollback);
}

void UpgradePlusParser::_add_backup_parser() {
    add_stage("backup", "system backup", {{"src_os_type", "src_os_type"}, {"target_os_dir", "target_os_dir"}},
              &UpgradePlusParser::_run_backup);
}

void UpgradePlusParser::_add_rescue_parser() {
    add_stage("rescue", "system rescue",
              {{"root_path", "system disk mount directory"}, {"store_path", "backup file storage directory"}},
              &UpgradePlusParser::_run_host_salvage);
}

void UpgradePlusParser::_add_uplift_decoder() {
    add_stage("upgrade", "system upgrade", {{"src_os_type", "src_os_type"}}, &UpgradePlusParser::_run_upgrade);
}

bool UpgradePlusParser::_run_prior_uplift(const argparse::Namespace& args) const {
    const std::string check_result_path = args.get_string("check_result_path");
    const std::string rpm_dep_path = args.get_string("rpm_dep_path");
    const std::string src_os_type = args.get_string("src_os_type");
    return stages.pre_upgrade(check_result_path, rpm_dep_path, src_os_type);
}

bool UpgradePlusParser::_run_pre_rollback(const argparse::Namespace& args) const {
    return stages.pre_rollback(args.get_string("src_os_type"));
}

bool UpgradePlusParser::_run_backup(const argparse::Namespace& args) const {
    return stages.backup(args.get_string("target_os_dir"), args.get_string("src_os_type"));
}

bool UpgradePlusParser::_run_host_salvage(const argparse::Namespace& args) const {
    return stages.rescue(args.get_string("root_path"), args.get_string("store_path"));
}

bool UpgradePlusParser::_run_upgrade(const argparse::Namespace& args) const {
    return stages.upgrade(args.get_string("src_os_type"));
}

void UpgradePlusParser::execute() {
    const argparse::Namespace args = _parse_arguments();
    const argparse::Handler* func = _chosen_handler(args);
    if (!func)
        throw argparse::Exit{1};
    const base::fs::FileLock one_stage = hold_stage_lock(stages.lock_path, args.get_string("_stage"));
    upgrade::log_file_init();
    {
        // An interrupt ends the stage as a false result does: the log read-only. A stage that
        // raises leaves the log as it is, so the step is dropped unrun when the error passes.
        base::interrupt::Cleanup at_rest_on_interrupt([] {
            try {
                upgrade::log_file_recover();
            } catch (const std::exception&) {
            }
        });
        stage_result_ = false;
        (*func)(args);
    }
    upgrade::log_file_recover();
    if (!stage_result_)
        throw argparse::Exit{1};
}

}  // namespace vx::cli
