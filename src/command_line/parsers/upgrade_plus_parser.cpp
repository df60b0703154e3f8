#include "command_line/parsers/upgrade_plus_parser.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/file_lock.hpp"
#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "common/exception.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::cli {

namespace {

constexpr std::string_view kProgram = "Velantrimox-upgrade-plus";
constexpr const char* kSourceType = "the source system type: OTHERS (CentOS 7 and the like), CENTOS6, SUSE11 or UBUNTU";

// A setting of the stages' configuration file as written, or a phrase naming it when the file or
// the key is missing or unreadable; never an error (the stage has read it already).
std::string configured(const std::string& section, const std::string& key, const std::string& what) {
    const std::string config = upgrade::stage_log_locations().config;
    try {
        base::ini::ConfigParser parser;
        parser.read_string(base::text::normalize_newlines(base::fs::read_file(config)), config);
        if (parser.has_option(section, key)) {
            const std::string value = base::text::strip(parser.get(section, key));
            if (!value.empty())
                return base::fs::isabs(value) ? base::fs::normpath(value) : value;
        }
    } catch (const std::exception&) {
    }
    return what + " (" + key + " of " + config + ")";
}

std::string workspace() {
    return configured("workspace", "workspace", "the workspace");
}

std::string store() {
    return configured("backup", "store_path", "the store");
}

bool has_no_tree(const std::string& src_os_type) {
    return src_os_type == upgrade::SUSE11 || src_os_type == upgrade::CENTOS6;
}

std::string failed_line(std::string_view stage, const std::string& again) {
    return std::string(stage) + " failed: the reason is in the lines above and in " + upgrade::Log().log_file() + "; " +
           again;
}

// The lock of one stage at a time, its note naming this process and its stage. A second stage
// while one runs is refused with the note of the one that runs; a lock file that is a link, no
// regular file or a file with more than one name is refused before anything is written.
base::fs::FileLock hold_stage_lock(const std::string& path, const std::string& stage) {
    const std::string folder = base::fs::dirname(path);
    if (!base::fs::lexists(folder))
        base::fs::make_dirs(folder, 0755);
    std::optional<base::fs::FileLock> lock;
    try {
        lock = base::fs::FileLock::try_take_own_file(path);
    } catch (const base::fs::UnsafeLockFile& e) {
        throw common::BaseCustomException(
            fmt::format("{}; this {} stage is not started. Remove it and start again.", e.what(), stage));
    }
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
    add_stage("pre-upgrade", "save the host, lay the new system out in the workspace",
              {{"check_result_path", "the check result of upgrade-check (check_result-<uuid>.json)"},
               {"rpm_dep_path", "the package requirement list of the same check (rpm_dep-<uuid>.txt)"},
               {"src_os_type", kSourceType}},
              &UpgradePlusParser::_run_prior_uplift);
}

void UpgradePlusParser::_add_pre_rollback_parser() {
    add_stage("pre-rollback", "make the rollback kernel and boot entry \"rollback\"",
              {{"src_os_type", "the source system type: OTHERS (CentOS 7 and the like), CENTOS6 or SUSE11"}},
              &UpgradePlusParser::_run_pre_rollback);
}

void UpgradePlusParser::_add_backup_parser() {
    add_stage("backup", "save the host into the store path of /etc/pev/pev.conf",
              {{"src_os_type", kSourceType},
               {"target_os_dir",
                "the workspace of the new system (on UBUNTU it holds the list of the packages' "
                "files, pev-upgrade/deb_file_lists)"}},
              &UpgradePlusParser::_run_backup);
}

void UpgradePlusParser::_add_rescue_parser() {
    add_stage("rescue", "put the saved trees back from a rescue system",
              {{"root_path", "the folder where the system disk is mounted"},
               {"store_path", "the store the host was saved into"}},
              &UpgradePlusParser::_run_host_salvage);
}

void UpgradePlusParser::_add_uplift_decoder() {
    add_stage("upgrade", "hand the next boot over to the new system", {{"src_os_type", kSourceType}},
              &UpgradePlusParser::_run_upgrade);
}

bool UpgradePlusParser::_run_prior_uplift(const argparse::Namespace& args) const {
    const std::string check_result_path = args.get_string("check_result_path");
    const std::string rpm_dep_path = args.get_string("rpm_dep_path");
    const std::string src_os_type = args.get_string("src_os_type");
    const bool ok = stages.pre_upgrade(check_result_path, rpm_dep_path, src_os_type);
    if (!ok)
        closing_line_ = failed_line("pre-upgrade",
                                    "mend it and run pre-upgrade again (it starts from an empty "
                                    "workspace)");
    else if (has_no_tree(src_os_type))
        closing_line_ = "pre-upgrade done: the host is saved in " + store() +
                        ", the rollback kernel and initrd are made and the files no package owns are gathered in " +
                        workspace() + "/pev-upgrade/sync_files; next: " + std::string(kProgram) + " upgrade " +
                        src_os_type + ", then reboot";
    else
        closing_line_ = "pre-upgrade done: the host is saved in " + store() + " and the new system is laid out in " +
                        workspace() + "; next: " + std::string(kProgram) + " upgrade " + src_os_type + ", then reboot";
    return ok;
}

bool UpgradePlusParser::_run_pre_rollback(const argparse::Namespace& args) const {
    const std::string src_os_type = args.get_string("src_os_type");
    const bool ok = stages.pre_rollback(src_os_type);
    const std::string image = has_no_tree(src_os_type) ? "/boot/initrd-rollback" : "/boot/initramfs-rollback.img";
    closing_line_ = ok ? "pre-rollback done: the rollback kernel /boot/vmlinuz-rollback, its image " + image +
                             " and the default boot entry \"rollback\" are made; next: reboot, and the rollback "
                             "boot puts the saved trees of " +
                             store() + " back"
                       : failed_line("pre-rollback", "mend it and run pre-rollback again before a reboot");
    return ok;
}

bool UpgradePlusParser::_run_backup(const argparse::Namespace& args) const {
    const bool ok = stages.backup(args.get_string("target_os_dir"), args.get_string("src_os_type"));
    // A backup that worked has said what it saved where as its last line.
    if (!ok)
        closing_line_ = failed_line("backup", "the store is not a whole backup: mend the cause and run backup again");
    return ok;
}

bool UpgradePlusParser::_run_host_salvage(const argparse::Namespace& args) const {
    const std::string root_path = args.get_string("root_path");
    const std::string store_path = args.get_string("store_path");
    const bool ok = stages.rescue(root_path, store_path);
    closing_line_ = ok ? "rescue done: the saved trees of " + store_path + " are back on " + root_path +
                             "; next: reboot from the system disk"
                       : failed_line("rescue", "the system disk at " + root_path + " may be partly restored");
    return ok;
}

bool UpgradePlusParser::_run_upgrade(const argparse::Namespace& args) const {
    const std::string src_os_type = args.get_string("src_os_type");
    const bool ok = stages.upgrade(src_os_type);
    if (!ok)
        closing_line_ = failed_line("upgrade", "mend it and run upgrade " + src_os_type + " again before a reboot");
    else if (has_no_tree(src_os_type))
        closing_line_ =
            "upgrade done: the target kernel and the upgrade initramfs are in /boot and the boot menu "
            "boots them; next: reboot, and the upgrade runs at that boot";
    else
        closing_line_ = "upgrade done: the kernel and initramfs of the new system in " + workspace() +
                        " are in /boot and the boot entry \"upgrade\" is the default; next: reboot into the new "
                        "system (its first boot removes that entry)";
    return ok;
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
        closing_line_.clear();
        (*func)(args);
    }
    upgrade::log_file_recover();
    if (!closing_line_.empty()) {
        *console.err << closing_line_ << '\n';
        console.err->flush();
    }
    if (!stage_result_)
        throw argparse::Exit{1};
}

}  // namespace vx::cli
