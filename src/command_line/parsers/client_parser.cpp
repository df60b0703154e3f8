#include "command_line/parsers/client_parser.hpp"

#include "collect/collector/conf_collect.hpp"
#include "collect/collector/hardware_collect.hpp"
#include "collect/config_migrate/conf_migrate.hpp"
#include "collect/setting_mirror/setting_mirror.hpp"
#include "collect/software/compat_collect.hpp"
#include "collect/software/upgrade_check_collect.hpp"
#include "command_line/env_checkers/cmd_checker.hpp"
#include "command_line/env_checkers/directory_store_checker.hpp"
#include "command_line/parsers/operator_hints.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "common/logger_generator.hpp"

namespace vx::cli {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

}  // namespace

const std::vector<std::string>& ClientParser::required_commands() {
    static const std::vector<std::string> commands{"rpm",  "nm",  "readelf", "file",  "grep",     "ldconfig",
                                                   "bash", "tar", "lspci",   "lscpu", "dmidecode"};
    return commands;
}

ClientParser::ClientParser() {
    command_name = "Velantrimox-client";
    main_description = "Velantrimox-client command is used to collect information and check rollback consistency";
    main_parser = _get_main_parser();
    action = &_get_action();
    _add_uplift_probe_gather_parser();
    _add_fitness_gather_parser();
    _add_device_gather_parser();
    _add_cfgfile_gather_parser();
    _add_cfgfile_transfer_parser();
    _add_default_config_parser();
}

void ClientParser::execute() {
    DirectoryStoreChecker().execute(std::string(common::VL_CLIENT_OUTPUT_DIR), common::VL_CLIENT_OUTPUT_DIR_MIN_SPACE);
    for (const std::string& line : operator_hints::double_dash_lines(arguments(), {"-b", "-c", "-os_name", "-t"}))
        operator_hints::say(console, line);
    CmdChecker().execute(required_commands());
    BaseParser::execute();
    common::LoggerGenerator::change_log_file_mode_when_close();
}

void ClientParser::_add_uplift_probe_gather_parser() {
    auto& parser = action->add_parser("upgrade-check-collect", {.help = "collect upgrade check information",
                                                                .formatter_class = argparse::HelpFormat::RawText});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_uplift_probe_gather(args); }}});
}

void ClientParser::_add_fitness_gather_parser() {
    auto& parser = action->add_parser("compat-collect", {.help = "collect compatibility information",
                                                         .formatter_class = argparse::HelpFormat::RawText});
    parser.add_argument({"name"},
                        {.help = "reserved packages and reserved paths are used to collect their compatibility "
                                 "information"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_fitness_gather(args); }}});
}

void ClientParser::_add_device_gather_parser() {
    auto& parser = action->add_parser(
        "hardware-collect", {.help = "collect hardware information", .formatter_class = argparse::HelpFormat::RawText});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_device_gather(args); }}});
}

void ClientParser::_add_cfgfile_gather_parser() {
    auto& parser = action->add_parser("conf-collect", {.help = "collect configuration information",
                                                       .formatter_class = argparse::HelpFormat::RawText});
    parser.add_argument({"-os_name"}, {.default_value = argparse::Value(""), .help = "os name to be collected"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_cfgfile_gather(args); }}});
}

void ClientParser::_add_cfgfile_transfer_parser() {
    auto& parser = action->add_parser(
        "conf-migrate", {.help = "migrate configuration", .formatter_class = argparse::HelpFormat::RawText});
    parser.add_argument({"-m"}, {.help = "path of the migration script, which is used to perform configuration "
                                         "migration",
                                 .dest = "migration_script"});
    parser.add_argument({"-i"}, {.help = "path of the migration result report, which is used to retry or rollback "
                                         "the configuration migration",
                                 .dest = "migration_result"});
    parser.add_argument(
        {"-r"},
        {.action = argparse::ActionKind::StoreTrue, .help = "rollback configuration migration", .dest = "is_rollback"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_cfgfile_transfer(args); }}});
}

void ClientParser::_add_default_config_parser() {
    auto& parser = action->add_parser("default-config-apply", {.help = "apply default configuration information",
                                                               .formatter_class = argparse::HelpFormat::RawText});
    parser.add_argument({"-t", "--target_os_dir"},
                        {.default_value = argparse::Value(std::string(collect::setting_mirror::TARGET_OS_DIR)),
                         .help = "new system directory"});
    parser.add_argument({"-b", "--system_backup_dir"},
                        {.default_value = argparse::Value(std::string(collect::setting_mirror::OS_BACKUP)),
                         .help = "system backup directory"});
    parser.add_argument({"-c", "--config_result"},
                        {.default_value = argparse::Value(std::string(collect::setting_mirror::DEFAULT_CONFIG_RESULT)),
                         .help = "default configuration policy path"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_default_config(args); }}});
}

void ClientParser::_run_uplift_probe_gather(const argparse::Namespace&) {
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
    LOG().info(command_name + " conf-collect -os_name " + os_name);
    collect::ConfCollect(os_name).collect();
}

void ClientParser::_run_cfgfile_transfer(const argparse::Namespace& args) {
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
    LOG().info(line);
    collect::config_migrate::ConfMigrate(migration_script, migration_result, is_rollback).run();
}

void ClientParser::_run_default_config(const argparse::Namespace& args) {
    const std::string target_os_dir = args.get_string("target_os_dir");
    const std::string system_backup_dir = args.get_string("system_backup_dir");
    const std::string config_result = args.get_string("config_result");
    std::string line = command_name + " default-config-apply";
    if (!target_os_dir.empty())
        line += " -target_os_dir " + target_os_dir;
    if (!system_backup_dir.empty())
        line += " -system_backup_dir " + system_backup_dir;
    if (!config_result.empty())
        line += " -config_result " + config_result;
    LOG().info(line);
    collect::setting_mirror::ConfigSync(target_os_dir, system_backup_dir, config_result).run();
}

}  // namespace vx::cli
