#include "command_line/parsers/upgrade_check_parser.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "command_line/env_checkers/cmd_checker.hpp"
#include "command_line/env_checkers/directory_store_checker.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "env_check/check_scheduler/env_check_scheduler.hpp"
#include "uplift_probe/compat/job_id.hpp"
#include "uplift_probe/tool/json_file.hpp"

namespace vx::cli {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

base::json::Value run_scheduler(base::json::Value& node) {
    return env_check::EnvCheckScheduler(node).start();
}

}  // namespace

const std::vector<std::string>& UpgradeCheckParser::required_commands() {
    static const std::vector<std::string> commands{"bzip2", "tar"};
    return commands;
}

UpgradeCheckParser::UpgradeCheckParser()
    : report_root(common::UPLIFT_PROBE_DIR),
      run_checks(run_scheduler),
      check_facts_path(common::COMMON_CHECK_RESULT_PATH) {
    command_name = "Velantrimox-upgrade-check";
    main_description = "Velantrimox-upgrade-check command is used to perform a pre-upgrade check";
    main_parser = _get_main_parser();
    action = &_get_action();
    // Registration order is the help order.
    // TODO(upgrade-check): _add_uplift_probe_decoder() ("upgrade-check"/"uc" with its nested
    // "download-upgrade-pkg"/"dup") is added here, first.
    _add_env_check_parser();
    _add_pre_env_check_parser();
    _add_config_migrate_parser();
    // TODO(integrity-check): _add_integrity_check_parser() ("integrity-check"/"ic") is added here, last.
}

bool UpgradeCheckParser::is_env_check_handler(const argparse::Handler* func) const {
    if (func == nullptr || !*func)
        return false;
    const RunEnvCheck* target = func->target<RunEnvCheck>();
    return target != nullptr && target->self == this;
}

void UpgradeCheckParser::execute() {
    if (check_host)
        DirectoryStoreChecker().execute(std::string(common::VL_UPGRADE_OUTPUT_DIR),
                                        common::VL_UPGRADE_OUTPUT_DIR_MIN_SPACE);
    const argparse::Namespace args = main_parser->parse_args(arguments(), console);
    if (check_host && !is_env_check_handler(args.get_handler("func")))
        CmdChecker().execute(required_commands());
    BaseParser::execute();
    if (check_host)
        common::LoggerGenerator::change_log_file_mode_when_close();
}

void UpgradeCheckParser::_add_env_check_parser() {
    auto& parser = action->add_parser(
        "env-check",
        {.aliases = {"post-ec"}, .help = "check environment", .formatter_class = argparse::HelpFormat::RawText});
    parser.add_argument({"-t"}, {.default_value = argparse::Value("system_upgrade"),
                                 .help = "task type, can be selected from system_upgrade, config_migrate or "
                                         "system_info_collect_evaluation"});
    parser.set_defaults({{"func", RunEnvCheck{this}}});
}

void UpgradeCheckParser::_add_pre_env_check_parser() {
    auto& parser = action->add_parser("pre-env-check", {.aliases = {"pre-ec"},
                                                        .help = "previous check environment",
                                                        .formatter_class = argparse::HelpFormat::RawText});
    parser.add_argument({"-er"}, {.default_value = argparse::Value(""), .help = "node data path"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_pre_env_check(args); }}});
}

void UpgradeCheckParser::_add_config_migrate_parser() {
    auto& parser = action->add_parser(
        "config-migrate",
        {.aliases = {"cm"}, .help = "configure analysis migration", .formatter_class = argparse::HelpFormat::RawText});
    parser.add_argument({"-er"}, {.default_value = argparse::Value(""), .help = "node data path"});
    parser.add_argument({"-tp"}, {.default_value = argparse::Value(""), .help = "source node or destination node"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_config_migrate_env_check(args); }}});
}

void UpgradeCheckParser::_run_env_check(const argparse::Namespace& args) {
    const std::string task_type = args.get_string("t");
    LOG().info(command_name + " env-check -t " + task_type);
    base::json::Value node = base::json::Value::object();
    node["task_type"] = task_type;
    _generate_env_check_report(node, "env_check", base::uuid1(), report_root, run_checks);
}

void UpgradeCheckParser::_run_pre_env_check(const argparse::Namespace& args) {
    const std::string node_data = args.get_string("er");
    LOG().info(command_name + " pre-env-check -er " + node_data);
    base::json::Value node = read_node_file(node_data);
    const std::string job_id = report_uuid_of(node, node_data);
    struct stat st {};
    if (::lstat(check_facts_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(check_facts_path.c_str()) != 0)
        throw base::fs::OsError(errno, check_facts_path.string());
    _generate_env_check_report(node, "pre_env_check", job_id, report_root, run_checks);
}

void UpgradeCheckParser::_run_config_migrate_env_check(const argparse::Namespace& args) {
    const std::string node_data = args.get_string("er");
    const std::string tp = args.get_string("tp");
    LOG().info(command_name + " config-migrate -er " + node_data + " -tp " + tp);
    base::json::Value node = read_node_file(node_data);
    node["dst"] = (tp == "dst");
    const std::string job_id = report_uuid_of(node, node_data);
    _generate_env_check_report(node, "config-migrate", job_id, report_root, run_checks);
}

base::json::Value UpgradeCheckParser::read_node_file(const std::string& node_data) {
    // A missing or unreadable file fails with the system's error (base::fs::OsError).
    const std::string text = base::fs::read_file(node_data);
    base::json::Value node;
    try {
        node = base::json::loads(base::text::normalize_newlines(text));
    } catch (const base::json::ParseError& e) {
        throw common::BaseCustomException("node data " + node_data + " is not valid JSON: " + e.what());
    }
    if (!node.is_object())
        throw common::BaseCustomException("node data " + node_data + " does not hold a JSON object");
    return node;
}

std::string UpgradeCheckParser::report_uuid_of(const base::json::Value& node, const std::string& node_data) {
    auto it = node.find("report_uuid");
    if (it == node.end())
        throw common::BaseCustomException("node data " + node_data + " has no report_uuid");
    if (!it->is_string())
        throw common::BaseCustomException("report_uuid in node data " + node_data + " is not a text");
    return probe::compat::require_job_id(it->get<std::string>());
}

void UpgradeCheckParser::_generate_env_check_report(base::json::Value& node, const std::string& report_type,
                                                    const std::string& job_id) {
    _generate_env_check_report(node, report_type, job_id, common::UPLIFT_PROBE_DIR, run_scheduler);
}

void UpgradeCheckParser::_generate_env_check_report(base::json::Value& node, const std::string& report_type,
                                                    const std::string& job_id, const std::filesystem::path& report_root,
                                                    const SchedulerRun& run_checks) {
    // The job id becomes a path component: checked before any check runs.
    probe::compat::require_job_id(job_id);
    const base::json::Value report = run_checks(node);
    const std::string job_dir = base::fs::join(report_root.string(), job_id);
    if (!base::fs::exists(job_dir))
        base::fs::makedirs(job_dir, common::DIR_MODE, true);
    const std::string report_path = job_dir + "/" + report_type + "-" + job_id + ".json";
    probe::save_data_to_json_file(report_path, report);
    LOG().info("env check results are saved: " + report_path);
}

}  // namespace vx::cli
