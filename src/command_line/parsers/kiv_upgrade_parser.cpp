/*
 * Declares the command line of Velantrimox-upgrade, turns a parsed line into kiv::Args and carries
 * out the run around the chosen stage. Each sub_args_parser function adds one sub-command, whose
 * name is also stored as the default of "func"; kiv_args_from() reads that name back to set the
 * command, and run_kiv_upgrade() looks up the runner for it. The option destinations are plain
 * strings shared between the declarations and kiv_args_from(), so both sides have to change
 * together. Help, version and usage errors end the run before the root check, the log file and the
 * lock.
 */
#include "command_line/parsers/kiv_upgrade_parser.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <utility>

#include "kiv/common/constants.hpp"
#include "kiv/common/kiv_conf.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/termination.hpp"
#include "kiv/model/lock_record.hpp"
#include "kiv/workflow/actor.hpp"
#include "kiv/workflow/run_state.hpp"

namespace vx::cli {

namespace {

using argparse::ActionKind;
using argparse::ArgumentParser;
using argparse::SubParsers;
using argparse::Value;

// Shared by the main parser, pre-upgrade and check, where -p names an image; rescue has a text of
// its own because its -p names a mounted root.
constexpr const char* kIsoHelp =
    "Specify the iso name. (IMAGE: the new installation image, e.g. /root/new.iso; mounted on /tmp/tmp_iso, its "
    "Packages/ give the new kernel, Python and architecture)";

// `dest` is the key that kiv_args_from() looks up with flag_of(); a key spelled differently there
// would read as false without any error.
void flag(ArgumentParser& parser, std::vector<std::string> names, const std::string& dest, const std::string& help) {
    parser.add_argument(names, {.action = ActionKind::StoreTrue, .help = help, .dest = dest});
}

// Takes one value and sets no default, so text_of() can tell an option that was given from one
// that was not.
void text(ArgumentParser& parser, std::vector<std::string> names, const std::string& dest, const std::string& help) {
    parser.add_argument(names, {.help = help, .dest = dest});
}

// "install" is the one accepted word; the help is a parameter because pre-upgrade acts on the
// chroot while check only examines it.
void chroot_option(ArgumentParser& parser, const std::string& help) {
    parser.add_argument({"--chroot"},
                        {.choices = std::vector<Value>{Value("install")}, .help = help, .dest = "chroot"});
}

// The name comes from sub_command_name() both for the parser and for "func", so command_named()
// can match it without a second table of spellings.
ArgumentParser& sub_command(SubParsers& group, kiv::SubCommand command, const std::string& help) {
    ArgumentParser& parser = group.add_parser(std::string(kiv::sub_command_name(command)), {.help = help});
    parser.set_defaults({{"func", Value(std::string(kiv::sub_command_name(command)))}});
    return parser;
}

void sub_args_parser_upgrade(SubParsers& group) {
    auto& p = sub_command(group, kiv::SubCommand::PreUpgrade,
                          "system upgrade(use \"Velantrimox-upgrade pre-upgrade -h\" for more information)");
    flag(p, {"-l", "--local"}, "local",
         "upgrade system in local: the host's dnf upgrades the running system now; without it the upgrade runs "
         "at the next boot, inside the upgrade initramfs");
    flag(p, {"-y", "--yes"}, "yes", "automatically answer yes for all questions (the reboot included)");
    flag(p, {"--noreboot"}, "noreboot",
         "automatically do not to reboot your system: answer no to the reboot question (reboot later yourself)");
    // Same destination as the main parser's -p, so kiv_args_from() needs a single lookup for both
    // positions.
    text(p, {"-p", "--path"}, "path", kIsoHelp);
    flag(p, {"--nobackup"}, "nobackup",
         "skip backup system: no backup and no backup space check (pre-rollback needs a complete backup)");
    flag(p, {"--retry"}, "retry",
         "retry upgrade system: resume at the step that failed, skipping those /opt/kiv/.kiv_retry_file marks done");
    flag(p, {"--double_region"}, "double_region",
         "upgrade system for double region. (the second root that partition and backup --double_region laid out "
         "below store_path, upgraded through chroot)");
    flag(p, {"--nocheck"}, "nocheck",
         "skip check and report stage. (taken and ignored, with a warning: the check and the report always run "
         "before an upgrade)");
    chroot_option(p,
                  "upgrade system in chroot, default is /root/kiv_chroot. change it in kiv.conf. (choice: install: "
                  "the new system is installed into chroot_path and the next boot switches to it)");
}

// The one sub-command that declares --force; for the others args.force is false.
void sub_args_parser_rollback(SubParsers& group) {
    auto& p = sub_command(group, kiv::SubCommand::PreRollback,
                          "system rollback(use \"Velantrimox-upgrade pre-rollback -h\" for more information)");
    flag(p, {"-y", "--yes"}, "yes", "automatically answer yes for all questions (the reboot included)");
    flag(p, {"--noreboot"}, "noreboot",
         "automatically do not to reboot your system: answer no to the reboot question (reboot later yourself)");
    flag(p, {"--force"}, "force",
         "skip system version check during rollback: roll back even when the running system's version file is "
         "not newer than the store's (after a complete backup)");
}

void sub_args_parser_rescue(SubParsers& group) {
    auto& p = sub_command(group, kiv::SubCommand::Rescue,
                          "system rescue(use \"Velantrimox-upgrade rescue -h\" for more information)");
    // Stored under "path" like the image of pre-upgrade and check, but here it is the root to be
    // rescued: what args.path means depends on args.command.
    text(p, {"-p", "--path"}, "path",
         "Specify root path. (ROOT: where the system disk is mounted in the rescue system, e.g. /mnt/sysroot; "
         "the store of ROOT's /etc/kiv/kiv.conf is put back onto it)");
}

void sub_args_parser_remove(SubParsers& group) {
    auto& p = sub_command(group, kiv::SubCommand::Remove, "remove residual rpms after the system upgrade");
    flag(p, {"-y", "--yes"}, "yes", "automatically answer yes for remove residual rpms");
    // Without the option args.exclude is nullopt, which is how the runner can tell removal by the
    // old tag from removal by a given new tag.
    text(p, {"--exclude"}, "exclude",
         "Specify vendor value when Velantrimox-upgrade remove: NEW_TAG, the new release's dist tag; every "
         "package not of that tag is removed, other vendors' kept (without it: the packages of the old tag)");
}

// Takes four of pre-upgrade's options under the same destinations, so the conditions of a planned
// upgrade can be checked with the same words, for example "check -p /root/new.iso --nobackup".
void sub_args_parser_check(SubParsers& group) {
    auto& p = sub_command(group, kiv::SubCommand::Check, "check system information for upgrade and rollback");
    text(p, {"-p", "--path"}, "path", kIsoHelp);
    flag(p, {"--nobackup"}, "nobackup", "skip check backup space");
    flag(p, {"--double_region"}, "double_region", "check system for double region. (the second root below store_path)");
    chroot_option(p,
                  "check chroot path (choice: install: chroot_path of [chroot] in kiv.conf, default "
                  "/root/kiv_chroot, on the root's file system, 3584 MB free)");
}

// There is no -y here, so args.yes is false for a backup.
void sub_args_parser_backup(SubParsers& group) {
    auto& p = sub_command(group, kiv::SubCommand::Backup,
                          "backup system (use \"Velantrimox-upgrade backup --help\" for more info)");
    flag(p, {"--double_region"}, "double_region",
         "backup system for double region. (into the second root that partition laid out below store_path)");
}

void sub_args_parser_partition(SubParsers& group) {
    auto& p = sub_command(group, kiv::SubCommand::Partition,
                          "partition the disk (the disks of [partition] in kiv.conf, mounted below store_path)");
    flag(p, {"-y", "--yes"}, "yes",
         "automatically answer yes for all questions (before the disks are partitioned anew)");
}

void sub_args_parser_swap(SubParsers& group) {
    auto& p =
        sub_command(group, kiv::SubCommand::Swap, "swap one or some packages (the [swap] pairs of kiv.conf, dnf swap)");
    flag(p, {"-y", "--yes"}, "yes", "automatically answer yes for all questions");
}

// Finds the enumerator by comparing names one after another. A new sub-command has to be added to
// this list as well: otherwise its line parses, but the result is None and the run ends with the
// help and status 1.
kiv::SubCommand command_named(const std::string& name) {
    using kiv::SubCommand;
    for (SubCommand c : {SubCommand::PreUpgrade, SubCommand::PreRollback, SubCommand::Rescue, SubCommand::Remove,
                         SubCommand::Check, SubCommand::Backup, SubCommand::Partition, SubCommand::Swap})
        if (kiv::sub_command_name(c) == name)
            return c;
    return SubCommand::None;
}

// An option of another sub-command may be missing from the namespace, and this reads it as false.
// After "backup --double_region", double_region gives true while "yes", which backup does not
// declare, gives false.
bool flag_of(const argparse::Namespace& ns, std::string_view name) {
    const Value* v = ns.find(name);
    return v != nullptr && v->is_bool() && v->as_bool();
}

// Gives nullopt both for a name that is missing and for a value that is not a string, so callers
// need no separate test for an option left out.
std::optional<std::string> text_of(const argparse::Namespace& ns, std::string_view name) {
    const Value* v = ns.find(name);
    if (v == nullptr || !v->is_string())
        return std::nullopt;
    return v->as_string();
}

// Whether /etc/kiv/kiv.conf holds only what the stages read; else its lines and the closing line
// of `command` are logged.
bool kiv_conf_accepted(std::string_view command) {
    const std::string conf(kiv::COMMON_KIV_CONF_PATH);
    // All faults are logged before the closing line, so the operator can mend the file in one go
    // instead of meeting them one per run.
    const std::vector<std::string> faults = kiv::kiv_conf::kiv_conf_faults(conf);
    for (const std::string& fault : faults)
        kiv::log().error("wrong config in %s", fault);
    if (faults.empty())
        return true;
    // With one fault the text says "the line above", with two or more "the lines above"; the
    // command's name appears at the start and again in the advice to rerun it.
    kiv::log().error(
        "%s failed: %s names a key, section or value that no stage reads (%s); nothing was changed: mend the "
        "file and run Velantrimox-upgrade %s again",
        std::string(command), conf, std::string(faults.size() == 1 ? "the line above" : "the lines above"),
        std::string(command));
    return false;
}

}  // namespace

std::unique_ptr<ArgumentParser> make_kiv_upgrade_parser() {
    auto parser = std::make_unique<ArgumentParser>(argparse::ParserOptions{.prog = "Velantrimox-upgrade"});
    text(*parser, {"-p", "--path"}, "path", kIsoHelp);
    parser->add_argument(
        {"-V", "-v", "--version"},
        {.action = ActionKind::Version, .help = "show Velantrimox-upgrade version", .version = kiv::KIV_VERSION});
    // A line without a sub-command still parses; run_kiv_upgrade() answers it with the help, not
    // with a usage error.
    SubParsers& group = parser->add_subparsers({.help = "Functions supported by the Velantrimox-upgrade"});
    sub_args_parser_upgrade(group);
    sub_args_parser_rollback(group);
    sub_args_parser_rescue(group);
    sub_args_parser_remove(group);
    sub_args_parser_check(group);
    sub_args_parser_backup(group);
    sub_args_parser_partition(group);
    sub_args_parser_swap(group);
    return parser;
}

// One conversion serves all sub-commands: each field is looked up whatever the command is, and
// names that it does not declare become false or nullopt. A new option needs a line here, or its
// value never reaches the runner.
kiv::Args kiv_args_from(const argparse::Namespace& ns) {
    kiv::Args args;
    // Without "func" the command keeps the default value that kiv::Args gives it.
    if (const auto func = text_of(ns, "func"))
        args.command = command_named(*func);
    args.path = text_of(ns, "path");
    args.yes = flag_of(ns, "yes");
    args.noreboot = flag_of(ns, "noreboot");
    args.nobackup = flag_of(ns, "nobackup");
    args.double_region = flag_of(ns, "double_region");
    args.chroot = text_of(ns, "chroot");
    args.force = flag_of(ns, "force");
    args.exclude = text_of(ns, "exclude");
    args.local = flag_of(ns, "local");
    args.retry = flag_of(ns, "retry");
    args.nocheck = flag_of(ns, "nocheck");
    return args;
}

kiv::Args parse_kiv_upgrade_args(const ArgumentParser& parser, const std::vector<std::string>& arguments,
                                 const argparse::Console& console) {
    return kiv_args_from(parser.parse_args(arguments, console));
}

int run_kiv_upgrade(const std::vector<std::string>& arguments, const argparse::Console& console) {
    kiv::init_run_state();
    const auto parser = make_kiv_upgrade_parser();
    kiv::Args args;
    try {
        args = parse_kiv_upgrade_args(*parser, arguments, console);
    } catch (const argparse::Exit& e) {
        // Help and version give 0 and a usage error 2. Nothing has been locked or logged yet, so
        // an ordinary user can ask for the help.
        return e.code;
    }
    const kiv::StageRunner runner = kiv::runner_for(args.command);
    // Stands before the root check, so that a call without a sub-command shows the help to any
    // user.
    if (!runner) {
        parser->print_help(*console.out);
        return 1;
    }
    // The effective user id counts, as it decides what the process may write. The test comes ahead
    // of the log file and the lock, which are the first things here that need root rights.
    if (::geteuid() != 0) {
        *console.err << "run this program as root: Velantrimox-upgrade changes the system and writes below /opt/kiv, "
                        "/boot and /var/log\n";
        return 1;
    }
    kiv::log_file_init();
    kiv::kiv_lock().hold(kiv::lockfile_acquire());
    // Registered after the acquisition, so a run that ended earlier has no release to make.
    // Handlers of atexit run when main returns and on std::exit, which covers a stage that ends
    // the process that way, but not on _exit or death by a signal.
    std::atexit([] { kiv::lockfile_release(); });
    // A key, section or value of kiv.conf that no stage reads would be taken as absent: every
    // sub-command that changes the host refuses it before it starts (check names it as a check).
    if (args.command != kiv::SubCommand::Check && !kiv_conf_accepted(kiv::sub_command_name(args.command))) {
        // Comes after kiv_conf_accepted() has logged its lines, since this call makes the log file
        // read-only.
        kiv::log_file_recover();
        return 1;
    }
    // The stages that write or read the store hold it before they write anything (the rescue
    // holds the store of the root it is given, once it knows it).
    const bool uses_store = args.command == kiv::SubCommand::Backup || args.command == kiv::SubCommand::PreUpgrade ||
                            args.command == kiv::SubCommand::PreRollback;
    if (uses_store && !kiv::store_lock_acquire(std::string(kiv::COMMON_KIV_CONF_PATH)))
        return 1;
    // Installed directly before the runner, when the locks are already held, so the handler is in
    // place for all the work of the stage.
    kiv::install_termination_handler();
    // The result is kept so that the log file is made read-only before the status is returned,
    // after a failed stage (1) as after a successful one (0).
    const bool ret = runner(args);
    kiv::log_file_recover();
    return ret ? 0 : 1;
}

}  // namespace vx::cli
