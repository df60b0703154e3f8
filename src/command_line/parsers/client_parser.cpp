/*
 * Defines the client's sub-commands and connects each one to the class that does its work. The
 * constructor builds the parser once, and every _add_ method registers one sub-command with a
 * lambda as its "func" default. execute() checks the output folder and the outside commands, then
 * hands over to BaseParser::execute(), which parses and calls that lambda. The matching _run_
 * method reads the options by their dest names, logs a command line and starts the worker object.
 * Dest names are plain strings on both sides, so the two must be changed together.
 */
#include "command_line/parsers/client_parser.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "checker/system_checker.hpp"
#include "collect/collector/conf_collect.hpp"
#include "collect/collector/hardware_collect.hpp"
#include "collect/config_migrate/conf_migrate.hpp"
#include "collect/pkgfile_setting/config_check_factory.hpp"
#include "collect/pkgfile_setting/config_policy_execution.hpp"
#include "collect/setting_mirror/setting_mirror.hpp"
#include "collect/software/compat_collect.hpp"
#include "collect/software/upgrade_check_collect.hpp"
#include "command_line/env_checkers/cmd_checker.hpp"
#include "command_line/env_checkers/directory_store_checker.hpp"
#include "command_line/parsers/operator_hints.hpp"
#include "common/constants/choices.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"

namespace vx::cli {

namespace {

// Each use goes through common::CLIENT_LOG(), so this file keeps no logger reference that would
// have to be set up during static initialisation.
auto& LOG() {
    return common::CLIENT_LOG();
}

// The value of an option that has no default; a command without it is refused before it starts.
std::string needed(const argparse::Namespace& args, std::string_view name, std::string_view option,
                   std::string_view sub_command) {
    // Only absence is refused: an option given with an empty value still yields "" here. The
    // exception leaves before the calling handler has logged its command line or built its worker.
    if (std::optional<std::string> value = args.get_optional_string(name))
        return *value;
    throw common::BaseCustomException(fmt::format("{} needs the option {}", sub_command, option));
}

}  // namespace

// execute() checks this whole list whatever the sub-command is, so a name added here becomes a
// condition for all of them. The function-local static is built on first use, and the returned
// reference stays valid from then on.
const std::vector<std::string>& ClientParser::required_commands() {
    static const std::vector<std::string> commands{"rpm",  "nm",  "readelf", "file",  "grep",     "ldconfig",
                                                   "bash", "tar", "lspci",   "lscpu", "dmidecode"};
    return commands;
}

ClientParser::ClientParser() {
    // Both texts must be set before _get_main_parser(), which reads them while it fills the parser
    // options; a later change would not reach that call.
    command_name = "Velantrimox-client";
    main_description = "Velantrimox-client command is used to collect information and check rollback consistency";
    main_parser = _get_main_parser();
    // _get_action() throws std::logic_error while main_parser is null, and every _add_ method
    // below dereferences action, so the parser, the group and the registrations have to keep this
    // order.
    action = &_get_action();
    _add_uplift_probe_gather_parser();
    _add_fitness_gather_parser();
    _add_device_gather_parser();
    _add_cfgfile_gather_parser();
    _add_cfgfile_transfer_parser();
    _add_system_info_collect_parser();
    _add_system_info_compare_parser();
    _add_pkgfile_setting_collect_parser();
    _add_custom_config_parser();
    _add_default_config_parser();
}

// Both checks run before any parsing, so even a call that only asks for help creates the output
// folder when it is absent, and is stopped by a full disk or a missing command.
void ClientParser::execute() {
    DirectoryStoreChecker().execute(std::string(common::VL_CLIENT_OUTPUT_DIR), common::VL_CLIENT_OUTPUT_DIR_MIN_SPACE);
    // arguments() supplies the same words that BaseParser::execute() parses afterwards, so the
    // hints refer to the real input and come ahead of whatever the parser prints.
    for (const std::string& line : operator_hints::double_dash_lines(arguments(), {"-b", "-c", "-os_name", "-t"}))
        operator_hints::say(console, line);
    CmdChecker().execute(required_commands());
    BaseParser::execute();
    // Reached only when the chosen handler returns normally; an exception from the checks, the
    // parser or the handler leaves execute() before this line.
    common::LoggerGenerator::change_log_file_mode_when_close();
}

void ClientParser::_add_uplift_probe_gather_parser() {
    auto& parser = action->add_parser(
        "upgrade-check-collect",
        {.help = "collect upgrade check information",
         .description = "Collects the installed software that the upgrade check works from: every installed\n"
                        "package with its files, provides, requirements and relations, the solver file\n"
                        "current.solv and a copy of the package database (on Ubuntu the dpkg database).\n"
                        "Packages the collection installs for itself are erased again afterwards.\n"
                        "Writes /opt/Velantrimox-client/output/collect/collect-<uuid>/ and the archive\n"
                        "collect-<uuid>.tar.gz beside it, whose path is the last line. No options.",
         .formatter_class = argparse::HelpFormat::RawText});
    // The lambda keeps this pointer inside a parser that the same object owns. BaseParser's
    // deleted copy operations prevent a copy whose handlers would still point at the first object.
    // The other sub-commands rely on the same arrangement.
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_uplift_probe_gather(args); }}});
}

void ClientParser::_add_fitness_gather_parser() {
    auto& parser = action->add_parser("compat-collect", {.help = "collect compatibility information",
                                                         .formatter_class = argparse::HelpFormat::RawText});
    // A name without a dash makes this a positional argument, which the parser insists on.
    // _run_fitness_gather() can therefore read it with get_string() and needs no branch for a
    // missing value.
    parser.add_argument({"name"},
                        {.help = "reserved packages and reserved paths are used to collect their compatibility "
                                 "information"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_fitness_gather(args); }}});
}

void ClientParser::_add_device_gather_parser() {
    auto& parser = action->add_parser(
        "hardware-collect",
        {.help = "collect hardware information",
         .description = "Collects the hardware facts: the virtualisation probe, the firmware tables\n"
                        "(dmidecode), the CPU description (lscpu) and, on a machine that is not\n"
                        "virtualised, the verbose PCI listing (lspci). Writes device_gather_result.json\n"
                        "in /opt/Velantrimox-client/output/collect/collect-<uuid>/ and the archive\n"
                        "collect-<uuid>.tar.gz beside it, whose path is the last line. No options.",
         .formatter_class = argparse::HelpFormat::RawText});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_device_gather(args); }}});
}

void ClientParser::_add_cfgfile_gather_parser() {
    auto& parser = action->add_parser("conf-collect", {.help = "collect configuration information",
                                                       .formatter_class = argparse::HelpFormat::RawText});
    // No dest is given, so the value is stored under the option's name without its dash,
    // "os_name", which is the key _run_cfgfile_gather() reads. Because of the default, an omitted
    // option reaches ConfCollect as "".
    parser.add_argument({"-os_name"}, {.default_value = argparse::Value(""), .help = "os name to be collected"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_cfgfile_gather(args); }}});
}

void ClientParser::_add_cfgfile_transfer_parser() {
    auto& parser = action->add_parser(
        "conf-migrate", {.help = "migrate configuration", .formatter_class = argparse::HelpFormat::RawText});
    // Neither -m nor -i has a default or is marked as required, so leaving one out is no usage
    // error. The handler then sees an empty optional, and ConfMigrate can tell which of the two
    // was given.
    parser.add_argument({"-m"}, {.help = "path of the migration script, which is used to perform configuration "
                                         "migration",
                                 .dest = "migration_script"});
    parser.add_argument({"-i"}, {.help = "path of the migration result report, which is used to retry or rollback "
                                         "the configuration migration",
                                 .dest = "migration_result"});
    // StoreTrue takes no value from the command line: the flag is false unless -r appears, so
    // get_bool() finds a value in both cases.
    parser.add_argument(
        {"-r"},
        {.action = argparse::ActionKind::StoreTrue, .help = "rollback configuration migration", .dest = "is_rollback"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_cfgfile_transfer(args); }}});
}

void ClientParser::_add_system_info_collect_parser() {
    auto& parser = action->add_parser("system-info-collect", {.help = "collect system information before upgrade",
                                                              .formatter_class = argparse::HelpFormat::RawText});
    // The accepted phases come from CollectStepChoice::values(), so a phase added there is
    // accepted here as well. The help text of -t spells the phases out by hand and needs the same
    // edit.
    std::vector<argparse::Value> phases;
    for (std::string_view phase : common::CollectStepChoice::values())
        phases.emplace_back(std::string(phase));
    // The choices list rejects an unknown phase during parsing, but it applies to given values
    // only. An omitted -t gets through the parser and is refused by needed() in
    // _run_system_info_collect().
    parser.add_argument({"-t"}, {.choices = std::move(phases),
                                 .help = "the phase of this snapshot (required): prior_uplift (before the upgrade),\n"
                                         "upgrade (after it) or rollback (after a rollback)",
                                 .dest = "collect_step"});
    parser.add_argument({"-d"}, {.help = "the folder the snapshots go in, one folder per phase (required)",
                                 .metavar = "DIR",
                                 .dest = "save_dir"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_system_info_collect(args); }}});
}

void ClientParser::_add_system_info_compare_parser() {
    auto& parser = action->add_parser("system-info-compare", {.help = "compare system information after rollback",
                                                              .formatter_class = argparse::HelpFormat::RawText});
    // There is no default here on purpose of the later check: needed() can recognise a missing
    // folder only while the option has no value at all. A default of "" would count as given.
    parser.add_argument({"-d"}, {.help = "the folder system-info-collect saved the snapshots in (it holds\n"
                                         "prior_uplift and rollback; required)",
                                 .metavar = "DIR",
                                 .dest = "save_dir"});
    // The example in the help splits at its four colons into files "/etc/motd,/var/tmp", no
    // packages, directories "/opt/app", no services and no kernel parameters. The empty fields
    // have to stay, since a field's position decides what it applies to.
    parser.add_argument({"-i"}, {.default_value = argparse::Value(""),
                                 .help = "more names to leave out of the comparison, five fields joined with \":\"\n"
                                         "(files:packages:directories:services:kernel parameters), each a\n"
                                         "\",\"-separated list of regular expressions matched at the start of\n"
                                         "a name (directories: whole paths); default: none left out;\n"
                                         "e.g. /etc/motd,/var/tmp::/opt/app::",
                                 .dest = "ignore_check_item"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_system_info_compare(args); }}});
}

void ClientParser::_add_pkgfile_setting_collect_parser() {
    auto& parser = action->add_parser(
        "rpm-config-collect",
        {.help = "collect rpm configuration information",
         .description = "Compares the files of the installed packages with the downloaded target\n"
                        "packages and records the default policy of each configuration file (retain,\n"
                        "overwrite or delete), with its mode and owner, in\n"
                        "/opt/Velantrimox-client/output/config-collect/config_result.json. All three\n"
                        "options are required; nothing is written when one is missing or wrong.",
         .formatter_class = argparse::HelpFormat::RawText});
    // All three options of this sub-command default to "", so the parser lets a call without them
    // through and the handler can use plain get_string(). ConfigCheckFactory then receives the
    // empty strings.
    parser.add_argument({"-o"}, {.default_value = argparse::Value(""),
                                 .help = "path of the software conflict report generated during the pre-upgrade check\n"
                                         "(the check result JSON of the upgrade check; required)",
                                 .metavar = "REPORT",
                                 .dest = "conflict_report"});
    parser.add_argument({"-d"}, {.default_value = argparse::Value(""),
                                 .help = "directory for downloading packages required for the upgrade\n"
                                         "(an existing folder holding the target packages' .rpm files; required)",
                                 .metavar = "DIR",
                                 .dest = "uplift_bundle_fetch_dir"});
    // metavar only changes how the value appears in the help. With no choices list, a word such as
    // "files" passes the parser and goes on to ConfigCheckFactory unchanged.
    parser.add_argument({"-t"}, {.default_value = argparse::Value(""),
                                 .help = "level of collect config file, package or file (required):\n"
                                         "  file     each file against every target package that ships its path\n"
                                         "  package  each file against its package's own target packages",
                                 .metavar = "package|file",
                                 .dest = "gather_setting_type"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_pkgfile_setting_collect(args); }}});
}

void ClientParser::_add_custom_config_parser() {
    auto& parser = action->add_parser(
        "custom-config",
        {.help = "execute custom config policy",
         .description = "Applies the operator's policy file over the default policy of config_result.json,\n"
                        "file by file: custom retain over default overwrite puts the previous version back\n"
                        "(the new one kept as FILE.rpmnew), custom overwrite over default retain copies\n"
                        "FILE.rpmnew over the file, custom retain over default delete copies the file back\n"
                        "from the backup folder. Without -o (or with a file that does not exist) nothing is\n"
                        "changed. Status 1 when any file could not be handled (the client log names it).",
         .formatter_class = argparse::HelpFormat::RawText});
    // Option letters belong to their own sub-command: -r takes a path here but is the rollback
    // flag in conf-migrate, and -o names a policy here but the conflict report in
    // rpm-config-collect.
    parser.add_argument({"-r"}, {.default_value = argparse::Value(""),
                                 .help = "path of config result (config_result.json of rpm-config-collect;\n"
                                         "required with -o)",
                                 .metavar = "RESULT",
                                 .dest = "config_result"});
    parser.add_argument({"-o"}, {.default_value = argparse::Value(""),
                                 .help = "path of custom config policy (JSON; default: none, nothing is changed)",
                                 .metavar = "POLICY",
                                 .dest = "tailored_setting_rule"});
    parser.add_argument({"-d"}, {.default_value = argparse::Value(""),
                                 .help = "directory of backup (the saved system that deleted files are copied\n"
                                         "back from; required when the policy retains a deleted file)",
                                 .metavar = "DIR",
                                 .dest = "backup_dir"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_custom_config(args); }}});
}

void ClientParser::_add_default_config_parser() {
    auto& parser = action->add_parser(
        "default-config-apply",
        {.help = "apply default configuration information",
         .description = "Applies the default configuration policy of config_result.json to the new system\n"
                        "tree (not on Ubuntu), then carries the old system's configuration into it through\n"
                        "every configuration adapter of this system's family. Every option has a default.",
         .formatter_class = argparse::HelpFormat::RawText});
    // Without a dest, the long spelling names the key, "target_os_dir", so renaming it also means
    // changing _run_default_config(). The constant feeds the default and, through %(default)s, the
    // help text, which keeps the two equal. The next two options work the same way.
    parser.add_argument({"-t", "--target_os_dir"},
                        {.default_value = argparse::Value(std::string(collect::setting_mirror::TARGET_OS_DIR)),
                         .help = "new system directory (default: %(default)s)",
                         .metavar = "DIR"});
    parser.add_argument({"-b", "--system_backup_dir"},
                        {.default_value = argparse::Value(std::string(collect::setting_mirror::OS_BACKUP)),
                         .help = "system backup directory (default: %(default)s)",
                         .metavar = "DIR"});
    parser.add_argument({"-c", "--config_result"},
                        {.default_value = argparse::Value(std::string(collect::setting_mirror::DEFAULT_CONFIG_RESULT)),
                         .help = "default configuration policy path (default: %(default)s)",
                         .metavar = "RESULT"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_default_config(args); }}});
}

// The record is unnamed because this sub-command declares no options; the parameter stays so that
// the handlers share one shape.
void ClientParser::_run_uplift_probe_gather(const argparse::Namespace&) {
    // Logged before the work starts, so a collection that throws still leaves a trace of which
    // sub-command was running. The other handlers keep this order too.
    LOG().info(command_name + " upgrade-check-collect");
    collect::UpgradeCheckCollect().collect();
}

void ClientParser::_run_fitness_gather(const argparse::Namespace& args) {
    const std::string name = args.get_string("name");
    LOG().info(command_name + " compat-collect " + name);
    collect::CompactCollect(name).collect();
}

void ClientParser::_run_device_gather(const argparse::Namespace&) {
    LOG().info(command_name + " hardware-collect");
    collect::HardwareCollect().collect();
}

void ClientParser::_run_cfgfile_gather(const argparse::Namespace& args) {
    const std::string os_name = args.get_string("os_name");
    // The option name is logged even when the value is empty, so the line then ends right after
    // "-os_name ". The handlers that build their line piece by piece leave empty options out
    // instead.
    LOG().info(command_name + " conf-collect -os_name " + os_name);
    collect::ConfCollect(os_name).collect();
}

void ClientParser::_run_cfgfile_transfer(const argparse::Namespace& args) {
    // Both optionals are passed on as they are: no value when the option was omitted, "" when it
    // was given empty. The log line treats these two cases alike and shows neither.
    const std::optional<std::string> migration_script = args.get_optional_string("migration_script");
    const std::optional<std::string> migration_result = args.get_optional_string("migration_result");
    const bool is_rollback = args.get_bool("is_rollback");
    std::string line = command_name + " conf-migrate";
    if (migration_script && !migration_script->empty())
        line += " -m " + *migration_script;
    if (migration_result && !migration_result->empty())
        line += " -i " + *migration_result;
    if (is_rollback)
        line += " -r";
    // With -m /opt/a.sh and -r the line reads "Velantrimox-client conf-migrate -m /opt/a.sh -r".
    LOG().info(line);
    collect::config_migrate::ConfMigrate(migration_script, migration_result, is_rollback).run();
}

void ClientParser::_run_system_info_collect(const argparse::Namespace& args) {
    // -t is looked up first, so when both options are missing the error names only that one:
    // "system-info-collect needs the option -t". Nothing has been logged or collected at that
    // point.
    const std::string collect_step = needed(args, "collect_step", "-t", "system-info-collect");
    const std::string save_dir = needed(args, "save_dir", "-d", "system-info-collect");
    LOG().info(command_name + " system-info-collect -t " + collect_step + " -d " + save_dir);
    checker::SystemChecker().collect(collect_step, save_dir);
}

void ClientParser::_run_system_info_compare(const argparse::Namespace& args) {
    const std::string save_dir = needed(args, "save_dir", "-d", "system-info-compare");
    // The registered default is already "", so value_or("") matters only if that default is ever
    // removed.
    const std::string ignore_check_item = args.get_optional_string("ignore_check_item").value_or("");
    std::string line = command_name + " system-info-compare -d " + save_dir;
    if (!ignore_check_item.empty())
        line += " -i " + ignore_check_item;
    LOG().info(line);
    // The list of names to leave out is handed over as one unsplit string; this class does not
    // check that it has five fields.
    checker::SystemChecker().check_after_rollback(save_dir, ignore_check_item);
}

void ClientParser::_run_pkgfile_setting_collect(const argparse::Namespace& args) {
    const std::string conflict_report = args.get_string("conflict_report");
    const std::string fetch_dir = args.get_string("uplift_bundle_fetch_dir");
    const std::string level = args.get_string("gather_setting_type");
    std::string line = command_name + " rpm-config-collect";
    // Options that are empty are left out of the logged line, so it shows which of the three had a
    // value. This affects the log only: the call below passes all three, empty or not.
    if (!conflict_report.empty())
        line += " -o " + conflict_report;
    if (!fetch_dir.empty())
        line += " -d " + fetch_dir;
    if (!level.empty())
        line += " -t " + level;
    LOG().info(line);
    // The three arguments are all strings, so a swapped pair would still compile; keep the order
    // report, package folder, level.
    collect::pkgfile_setting::ConfigCheckFactory(conflict_report, fetch_dir, level).run();
}

void ClientParser::_run_custom_config(const argparse::Namespace& args) {
    const std::string config_result = args.get_string("config_result");
    const std::string custom_config = args.get_string("tailored_setting_rule");
    const std::string backup_dir = args.get_string("backup_dir");
    std::string line = command_name + " custom-config";
    if (!config_result.empty())
        line += " -r " + config_result;
    if (!custom_config.empty())
        line += " -o " + custom_config;
    if (!backup_dir.empty())
        line += " -d " + backup_dir;
    LOG().info(line);
    // run() reports trouble through its result, and the throw turns false into a failure that
    // leaves through BaseParser::execute() like any other handler's. The text is fixed, so the
    // details are to be found in the client log.
    if (!collect::pkgfile_setting::ConfigPolicyExecution(config_result, custom_config, backup_dir).run())
        throw common::BaseCustomException("custom-config ended with errors; the client log names them.");
}

void ClientParser::_run_default_config(const argparse::Namespace& args) {
    const std::string target_os_dir = args.get_string("target_os_dir");
    const std::string system_backup_dir = args.get_string("system_backup_dir");
    const std::string config_result = args.get_string("config_result");
    std::string line = command_name + " default-config-apply";
    // These values include the registered defaults, so the log records the paths in effect even
    // when the operator typed no option. A part is dropped only when its value is empty.
    if (!target_os_dir.empty())
        line += " -target_os_dir " + target_os_dir;
    if (!system_backup_dir.empty())
        line += " -system_backup_dir " + system_backup_dir;
    if (!config_result.empty())
        line += " -config_result " + config_result;
    LOG().info(line);
    // The order is new system tree, backup of the old system, policy result. The first two are
    // both folders held as strings, so the compiler would not notice an exchange.
    collect::setting_mirror::ConfigSync(target_os_dir, system_backup_dir, config_result).run();
}

}  // namespace vx::cli
