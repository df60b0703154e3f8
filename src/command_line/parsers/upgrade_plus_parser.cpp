#include "command_line/parsers/upgrade_plus_parser.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/backup_record.hpp"
#include "base/below_root.hpp"
#include "base/file_lock.hpp"
#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/interrupt.hpp"
#include "base/json.hpp"
#include "base/restore_report.hpp"
#include "base/store_lock.hpp"
#include "base/text.hpp"
#include "base/tree_record.hpp"
#include "collect/setting_mirror/common_config_adapter/remoteshell_shim.hpp"
#include "collect/setting_mirror/replaced_settings.hpp"
#include "command_line/parsers/operator_hints.hpp"
#include "common/exception.hpp"
#include "common/host_changes.hpp"
#include "common/setting_fault.hpp"
#include "upgrade/common/check_verdict.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/pev_conf.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"
#include "upgrade/perform_uplift/workflow/do_upgrade_workflows.hpp"

namespace vx::cli {

namespace {

constexpr std::string_view kProgram = "Velantrimox-upgrade-plus";
constexpr const char* kSourceType = "the source system type: OTHERS (CentOS 7 and the like), CENTOS6, SUSE11 or UBUNTU";

// A setting of the stages' configuration file as written, or a phrase naming it when the file or
// the key is missing or unreadable; never an error (the stage has read it already).
std::string configured(const base::ini::Key& key, const std::string& what) {
    const std::string config = upgrade::stage_log_locations().config;
    try {
        base::ini::ConfigParser parser;
        parser.read_string(base::text::normalize_newlines(base::fs::read_file(config)), config);
        if (parser.has_option(key.section, key.name)) {
            const std::string value = base::text::strip(parser.get(key.section, key.name));
            if (!value.empty())
                return base::fs::isabs(value) ? base::fs::normpath(value) : value;
        }
    } catch (const std::exception&) {
    }
    return what + " (" + std::string(key.name) + " of " + config + ")";
}

std::string workspace() {
    return configured(upgrade::pev_conf::WORKSPACE, "the workspace");
}

std::string store() {
    return configured(upgrade::pev_conf::STORE_PATH, "the store");
}

bool has_no_tree(const std::string& src_os_type) {
    return src_os_type == upgrade::SUSE11 || src_os_type == upgrade::CENTOS6;
}

// "; warning: ..." when the new system laid out in `root` would start without SSH (no enabled
// sshd.service inside it), else empty: on a remote server that is how access is lost.
std::string sshd_warning(const std::string& root) {
    namespace shell = collect::setting_mirror::common_adapter;
    if (!base::fs::isabs(root) || !base::fs::isdir(root))
        return {};
    try {
        if (base::fs::exists(base::fs::resolve_below(root, std::string(shell::MULTI_USER) + "sshd.service")))
            return {};
    } catch (const std::exception&) {
    }
    return "; warning: the new system has no sshd.service (" + base::fs::join(root, std::string(shell::MULTI_USER)) +
           "sshd.service is missing): log in through the console after the reboot, or install openssh-server in the "
           "target";
}

// "; replaced: ..." for the settings files of the host that the new system laid out in `root`
// holds as its own, the host's at ".rpmsave" (the record the settings migration left), or empty.
std::string replaced_note(const std::string& root) {
    namespace replaced = collect::setting_mirror::replaced_settings;
    if (!base::fs::isabs(root) || !base::fs::isdir(root))
        return {};
    return replaced::closing_note(replaced::read_record(root));
}

// The source types a stage takes, as the closing line lists them.
std::vector<std::string_view> source_types(std::string_view stage) {
    if (stage == "pre-rollback")
        return {upgrade::OTHERS, upgrade::CENTOS6, upgrade::SUSE11};
    return {upgrade::OTHERS, upgrade::CENTOS6, upgrade::SUSE11, upgrade::UBUNTU};
}

// "STAGE failed: ..." for a source type the stage does not know, or empty for one it knows.
std::string unknown_type_line(std::string_view stage, const std::string& src_os_type) {
    const std::vector<std::string_view> types = source_types(stage);
    if (std::find(types.begin(), types.end(), src_os_type) != types.end())
        return {};
    const std::string listed = common::in_words(types, "or");
    return std::string(stage) + " failed: the source type " + base::text::repr(src_os_type) +
           " is not one this stage knows (nothing was changed); run " + std::string(kProgram) + " " +
           std::string(stage) + " with " + listed + " (OTHERS: CentOS 7 and the like)";
}

// "backup failed: ..." when the two arguments of backup look swapped (a path where the source type
// goes, or a source type where the workspace goes), or empty.
std::string swapped_line(const std::string& src_os_type, const std::string& target_os_dir) {
    const std::vector<std::string_view> types = source_types("backup");
    const bool type_as_workspace = std::find(types.begin(), types.end(), target_os_dir) != types.end();
    if (!type_as_workspace && !base::text::startswith(src_os_type, "/"))
        return {};
    return "backup failed: the arguments look swapped (source type " + base::text::repr(src_os_type) + ", workspace " +
           base::text::repr(target_os_dir) + "), nothing was changed; run " + std::string(kProgram) +
           " backup SRC_OS_TYPE WORKSPACE, the source type first";
}

// The closing line of a stage that relies on a whole backup and failed, when the store of the
// configuration holds none: the stage refused before it changed anything. Empty otherwise.
std::string no_backup_line(std::string_view stage) {
    const std::string path = store();
    if (!base::fs::isabs(path) || !base::fs::isdir(path) || base::backup_record::present(path))
        return {};
    return std::string(stage) + " failed: " + base::backup_record::refusal(path);
}

// The closing line of a pre-upgrade refused because the check result at `path` lacks its summary
// or job_id, or did not succeed (the stage refused it before it changed anything), or empty.
std::string unsuccessful_check_line(const std::string& path) {
    const std::string again =
        "check the host again with Velantrimox-upgrade-check upgrade-check and run pre-upgrade with the new check "
        "result";
    try {
        const base::json::Value record = base::json::load_file(path);
        if (const std::optional<upgrade::SummaryFault> fault = upgrade::check_result_summary_fault(record))
            return "pre-upgrade failed: " + fault->text + ": the check result " + path + " " + fault->cause +
                   "; nothing was changed: " + again;
        if (const std::optional<std::string> refusal = upgrade::check_result_refusal(record, path))
            return "pre-upgrade failed: " + *refusal + "; nothing was changed: mend what its findings name, " + again;
    } catch (const std::exception&) {
    }
    return {};
}

// "; the store STORE still holds the whole backup of TIME" when the store of the configuration
// holds a whole one, else empty. For a stage that left no backup unfinished (no closing note).
std::string kept_backup() {
    const std::string path = store();
    if (!base::fs::isabs(path))
        return {};
    const std::optional<std::string> note = base::backup_record::kept_backup_note(path);
    return note ? "; " + *note : std::string();
}

// The closing line of a pre-upgrade cut by a signal, from what the workspace and the store hold
// at that moment: whether each is whole (its completion record), and the command to run next.
std::string cut_line(const std::string& check_result_path, const std::string& rpm_dep_path,
                     const std::string& src_os_type) {
    const std::string tree = workspace();
    const bool whole = base::fs::isabs(tree) && base::tree_record::present(tree);
    const std::string tree_state =
        base::fs::isabs(tree) ? base::tree_record::state("the workspace", tree) : tree + " is not known";
    const std::string held = store();
    const std::string store_state = base::fs::isabs(held) ? base::backup_record::state(held) : held + " is not known";
    const std::string next =
        whole
            ? "next: " + std::string(kProgram) + " upgrade " + src_os_type + ", then reboot"
            : "next: run it again (it saves the host again and lays the new system out from an empty workspace): " +
                  std::string(kProgram) + " pre-upgrade " + check_result_path + " " + rpm_dep_path + " " + src_os_type;
    return "pre-upgrade was cut: " + tree_state + "; " + store_state + "; " + next;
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
    main_description =
        "Velantrimox-upgrade-plus upgrades this host in place from the result of upgrade-check, one stage per "
        "run: pre-upgrade, then upgrade and a reboot; to go back, pre-rollback (or rescue from a rescue system)";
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
    // A signal ends the stage with what it left: run last, after the steps' own clean-ups, and
    // in the place of the backup's own note.
    base::interrupt::Cleanup say_what_is_left([check_result_path, rpm_dep_path, src_os_type] {
        base::interrupt::set_closing_note(cut_line(check_result_path, rpm_dep_path, src_os_type));
    });
    const bool ok = stages.pre_upgrade(check_result_path, rpm_dep_path, src_os_type);
    if (!ok) {
        // The first cause that applies; the check result is read once, and only when needed.
        closing_line_ = unknown_type_line("pre-upgrade", src_os_type);
        if (closing_line_.empty())
            closing_line_ = unsuccessful_check_line(check_result_path);
        if (closing_line_.empty())
            closing_line_ = base::interrupt::closing_note();
        if (closing_line_.empty())
            closing_line_ = failed_line("pre-upgrade",
                                        "mend it and run pre-upgrade again (it starts from an empty "
                                        "workspace)" +
                                            kept_backup());
    } else if (has_no_tree(src_os_type))
        closing_line_ = "pre-upgrade done: the host is saved in " + store() + common::copy_changes_note() +
                        ", the rollback kernel and initrd are made and the files no package owns are gathered in " +
                        workspace() + "/pev-upgrade/sync_files; next: " + std::string(kProgram) + " upgrade " +
                        src_os_type + ", then reboot";
    else
        closing_line_ = "pre-upgrade done: the host is saved in " + store() + common::copy_changes_note() +
                        " and the new system is laid out in " + workspace() + "; next: " + std::string(kProgram) +
                        " upgrade " + src_os_type + ", then reboot" + replaced_note(workspace()) +
                        sshd_warning(workspace());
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
    if (!ok && !unknown_type_line("pre-rollback", src_os_type).empty())
        closing_line_ = unknown_type_line("pre-rollback", src_os_type);
    else if (!ok && !no_backup_line("pre-rollback").empty())
        closing_line_ = no_backup_line("pre-rollback");
    return ok;
}

bool UpgradePlusParser::_run_backup(const argparse::Namespace& args) const {
    const std::string src_os_type = args.get_string("src_os_type");
    const std::string target_os_dir = args.get_string("target_os_dir");
    // The arguments are judged before the store is touched.
    if (std::string line = swapped_line(src_os_type, target_os_dir); !line.empty()) {
        closing_line_ = std::move(line);
        return false;
    }
    if (std::string line = unknown_type_line("backup", src_os_type); !line.empty()) {
        closing_line_ = std::move(line);
        return false;
    }
    const bool ok = stages.backup(target_os_dir, src_os_type);
    if (ok)
        closing_line_ = "backup done: the host is saved in " + store() + common::copy_changes_note() +
                        "; next: " + std::string(kProgram) + " pre-upgrade CHECK_RESULT RPM_DEP " + src_os_type +
                        " (it saves the host again, then lays the new system out), or pre-rollback " + src_os_type +
                        " to go back to this state";
    else if (!base::interrupt::closing_note().empty())
        closing_line_ = base::interrupt::closing_note();
    else
        // No unfinished backup: it stopped before it touched the store, which holds what it held.
        closing_line_ =
            failed_line("backup", "nothing was changed" + kept_backup() + "; mend the cause and run backup again");
    return ok;
}

bool UpgradePlusParser::_run_host_salvage(const argparse::Namespace& args) const {
    const std::string root_path = args.get_string("root_path");
    const std::string store_path = args.get_string("store_path");
    const bool ok = stages.rescue(root_path, store_path);
    const bool untouched = stages.rescue_began && !stages.rescue_began();
    const std::string left_alone =
        base::left_alone_clause(stages.rescue_left_alone ? stages.rescue_left_alone() : std::vector<std::string>{});
    closing_line_ =
        ok ? "rescue done: the saved trees of " + store_path + " are back on " + root_path + left_alone +
                 "; next: reboot from the system disk"
        : untouched ? failed_line("rescue", "nothing on the system disk at " + root_path +
                                                " was changed: mend the cause and run rescue again")
                    : failed_line("rescue", "the system disk at " + root_path + " may be partly restored" + left_alone);
    return ok;
}

bool UpgradePlusParser::_run_upgrade(const argparse::Namespace& args) const {
    const std::string src_os_type = args.get_string("src_os_type");
    const bool ok = stages.upgrade(src_os_type);
    // The causes in the stage's own order: the new tree first, then the store.
    std::optional<upgrade::perform_uplift::NoNewTree> no_tree;
    try {
        if (!ok)
            no_tree = upgrade::perform_uplift::no_new_tree(workspace(), !has_no_tree(src_os_type));
    } catch (const std::exception&) {
    }
    if (!ok && !unknown_type_line("upgrade", src_os_type).empty())
        closing_line_ = unknown_type_line("upgrade", src_os_type);
    else if (!ok && no_tree && base::fs::isabs(workspace()))
        closing_line_ = "upgrade failed: " + no_tree->why + ", so nothing was changed; run " + std::string(kProgram) +
                        " pre-upgrade CHECK_RESULT RPM_DEP " + src_os_type +
                        (no_tree->unfinished ? " again" : " first") + no_tree->with + ", then upgrade " + src_os_type;
    else if (!ok && !no_backup_line("upgrade").empty())
        closing_line_ = no_backup_line("upgrade");
    else if (!ok)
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
    const std::string stage = args.get_string("_stage");
    // A refusal that raises ends with its error, then the stage's verdict; never returns (argparse::Exit{1}).
    const auto refused = [&](const std::exception& e, const std::string& verdict) {
        if (const auto line = operator_hints::root_line(e))
            operator_hints::say(console, *line);
        const std::string text = e.what();
        *console.err << (base::text::startswith(text, "Abnormal exit, error:") ? text : "Abnormal exit, error: " + text)
                     << '\n'
                     << verdict << '\n';
        console.err->flush();
        throw argparse::Exit{1};
    };
    std::optional<base::fs::FileLock> one_stage;
    const std::string config = upgrade::stage_log_locations().config;
    // A key, section or value that no stage reads is a mistake the readers would take as absent
    // (a misspelt [log] is why the stage logger found none). A file the reader refuses is named
    // as such below.
    bool unreadable = false;
    try {
        if (configuration_error)
            std::rethrow_exception(configuration_error);
    } catch (const upgrade::LogConfigError&) {
        unreadable = true;
    } catch (const std::exception&) {
    }
    if (const std::vector<std::string> faults =
            unreadable ? std::vector<std::string>{} : upgrade::pev_conf::pev_conf_faults(config);
        !faults.empty())
        refused(common::BaseCustomException("wrong config in " + base::text::join("\nwrong config in ", faults)),
                stage + " failed: " + config + " names a key, section or value that no stage reads (" +
                    (faults.size() == 1 ? "the line above" : "the lines above") +
                    "); nothing was changed: mend the file and run " + stage + " again");
    try {
        if (configuration_error)
            std::rethrow_exception(configuration_error);
        one_stage.emplace(hold_stage_lock(stages.lock_path, stage));
    } catch (const std::exception& e) {
        // (the stage logger could not open its file, as when the system has no /var/log: the
        // configuration itself was read)
        if (const auto* os = dynamic_cast<const base::fs::OsError*>(&e);
            configuration_error && os != nullptr && os->path() != config)
            refused(e, stage + " failed: the stage log " + os->path() +
                           " cannot be opened (the line above); nothing was changed: mend that (its folder must be"
                           " there and root's to write), then run " +
                           stage + " again");
        if (configuration_error)
            refused(e, stage + " failed: " + config +
                           " cannot be read (the line above); nothing was changed: mend the file and run " + stage +
                           " again");
        if (std::string_view(e.what()).find("is already running") != std::string_view::npos)
            refused(e, stage + " failed: another stage holds " + stages.lock_path +
                           "; this one did not start: wait for that one to end, then run " + stage + " again");
        refused(e, stage + " failed: the stage lock " + stages.lock_path +
                       " could not be taken (the line above); this one did not start: mend that, then run " + stage +
                       " again");
    }
    // The store of every stage that writes or reads it, held for the whole run before anything is
    // written: the stage lock's file and folder can be moved aside, the store's folder can not be
    // taken from under this run that way.
    const std::string used_store = stage == "rescue" ? args.get_string("store_path") : store();
    if (stage == "rescue" ? !used_store.empty() : base::fs::isabs(used_store)) {
        if (const std::optional<base::store_lock::Refusal> held = base::store_lock::try_hold(used_store))
            refused(common::BaseCustomException(held->line),
                    held->in_use
                        ? stage + " failed: another run holds the store " + used_store +
                              "; this one did not start: wait for that one to end, then run " + stage + " again"
                        : stage + " failed: the store " + used_store +
                              " could not be locked for this run (the line above); this one did not "
                              "start: mend that, then run " +
                              stage + " again");
    }
    upgrade::log_file_init();
    try {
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
    } catch (const std::exception& e) {
        refused(e, stage + " failed: it stopped at the error above (also in " + upgrade::Log().log_file() +
                       "); mend its cause and run " + stage + " again");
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
