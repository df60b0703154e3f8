/*
 * Builds the argument parser of the upgrade check command and runs the chosen subcommand, which is
 * bound as a handler under the "func" default. The constructor registers the subcommands;
 * execute() checks the host, parses, and leaves the rest to BaseParser::execute. The handlers turn
 * parsed text into job ids, paths and JSON nodes, then call the run_* members, which hold the real
 * drivers by default, so the actual checking happens behind those callables. The environment check
 * handlers meet in _generate_env_check_report, which saves a report below report_root and logs its
 * verdict. The download handler needs a fixed order: fetch, file conflict check, settings check,
 * closing line. Results are told through the one logger behind LOG().
 */
#include "command_line/parsers/upgrade_check_parser.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <set>

#include "base/folder_guard.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "collect/pkgfile_setting/config_check_factory.hpp"
#include "command_line/env_checkers/cmd_checker.hpp"
#include "command_line/env_checkers/directory_store_checker.hpp"
#include "command_line/parsers/operator_hints.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "common/exception.hpp"
#include "common/host_root.hpp"
#include "common/logger_generator.hpp"
#include "common/os_release.hpp"
#include "common/switch_locale.hpp"
#include "env_check/check_scheduler/env_check_scheduler.hpp"
#include "upgrade/common/check_verdict.hpp"
#include "upgrade/common/workspace_guard.hpp"
#include "upgrade/prior_uplift/mirror_pkgfile_setting_agent.hpp"
#include "uplift_probe/compat/job_id.hpp"
#include "uplift_probe/download/upgrade_pkg_download.hpp"
#include "uplift_probe/file_conflict/file_conflict_check.hpp"
#include "uplift_probe/integrity/upgrade_integrity_check.hpp"
#include "uplift_probe/tool/json_file.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::cli {

namespace {

// The task of env-check without -t: the checks after the upgrade.
constexpr std::string_view DEFAULT_ENV_CHECK_TASK = "system_upgrade";

// Hands out the shared logger by reference, so the job id that the download handler sets through
// set_uuid acts on the same object that later calls here log to.
auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// Default value of run_checks. The node is passed on by mutable reference because
// EnvCheckScheduler is built on the caller's object, and that same node is read again afterwards
// for the "no check ran" warning.
base::json::Value run_scheduler(base::json::Value& node) {
    return env_check::EnvCheckScheduler(node).start();
}

// Default value of run_upgrade_check. It takes the options by value and moves them on, so a caller
// that moves its own options in pays for no copy of the strings.
void run_upgrade_check_driver(probe::UpgradeCheck::Options options) {
    probe::UpgradeCheck(std::move(options)).run();
}

// Turns the downloader's bool and its failure member into one value: nullopt means the download
// succeeded, a text is the reason it failed. The reason is returned by value because the
// downloader object ends with this function. The caller tests only whether there is a value, so
// even an empty reason counts as a failure.
std::optional<std::string> run_package_download(const std::string& check_result, const std::string& download_dir) {
    probe::download::UpgradePkgDownload download(check_result, download_dir);
    if (download.pkg_download())
        return std::nullopt;
    return download.failure;
}

// Why the download folder is refused before anything is fetched, or nothing: the file conflict
// check after the download reads packages only below SOLVER_WORK_ROOTS (real paths compared).
std::optional<std::string> download_folder_refusal(const std::string& download_dir) {
    // The folder is compared by its resolved path, so a symbolic link is judged by where it leads:
    // /root/pkgs linking to /data/pkgs counts as /data/pkgs and is refused unless that lies below
    // one of the roots. One matching root is enough to accept.
    const std::string real = base::fs::realpath(download_dir);
    for (const std::string& root : base::guard::solver_work_roots())
        if (base::fs::is_within(real, root))
            return std::nullopt;
    // Joins the roots as a sentence would: the first gets no separator, the last gets " or ",
    // those between get ", ". Three roots A, B and C give "A, B or C"; a single root stands alone,
    // because the i == 0 case is tested first.
    std::string roots;
    for (std::size_t i = 0; i < base::guard::SOLVER_WORK_ROOTS.size(); ++i) {
        const std::string_view root = base::guard::SOLVER_WORK_ROOTS[i];
        roots += std::string(i == 0                                           ? ""
                             : i + 1 == base::guard::SOLVER_WORK_ROOTS.size() ? " or "
                                                                              : ", ") +
                 std::string(root);
    }
    // The resolved path is added in brackets only when it differs from what was typed, so that a
    // user who passed a link sees why a folder that looks right was refused.
    return "the download folder " + download_dir + (real == download_dir ? "" : " (" + real + ")") +
           " lies outside the folders where the file conflict check reads packages: give -p a folder below " + roots +
           "; nothing was fetched";
}

// Default value of run_file_conflict_check. The check gets a pointer to the shared logger, not one
// of its own, so its lines go where the handler's lines go. It returns nothing; a problem can
// reach the caller only as an exception.
void run_file_conflicts(const std::string& check_result, const std::string& download_dir) {
    probe::file_conflict::FileConflictCheck(
        {.check_result = check_result, .download_dir = download_dir, .logger = &common::UPLIFT_PROBE_LOG()})
        .run();
}

// The configuration check that pre-upgrade runs, on the downloaded packages, its record in the job
// folder: the clause naming what the policy will replace, or why that is not known.
std::string run_settings_check_on_host(const std::string& check_result, const std::string& download_dir,
                                       const std::string& job_dir) {
    namespace setting = collect::pkgfile_setting;
    // A std::exception in here becomes a clause of the closing line and does not fail the command:
    // by this point the packages are fetched and the conflict check has run, and the user still
    // needs the counts and the next step.
    try {
        const common::os_release::Record release = common::os_release::running_release(common::host_root().string());
        setting::CheckPlaces places;
        // The output folder set here and the path joined below for config_result.json must name
        // the same folder, since the clause is read back from the record that the check leaves
        // there.
        places.output_path = job_dir;
        setting::ConfigCheckFactory(check_result, download_dir,
                                    upgrade::prior_uplift::config_check_level(release.id, release.version_id), places)
            .run();
    } catch (const std::exception& e) {
        return std::string(
                   "the settings files that the policy replaces are not known: the configuration check "
                   "failed (") +
               e.what() + ")";
    }
    // Reads the record of the run just finished. It is reached only when the check threw no
    // std::exception; otherwise the catch above has already returned its own clause.
    return upgrade::prior_uplift::SyncRpmConfigActor::replaced_settings_line(
        base::fs::join(job_dir, "config_result.json"));
}

void run_integrity(const std::string& check_result) {
    probe::integrity::UpgradeIntegrityCheck(check_result).run();
}

// The release part of a target system name for the help's -repo example: "Tessarion22.03-LTS"
// gives "22.03-LTS".
std::string repo_example_release(const std::string& target) {
    // Only the leading name is cut, so a target with another prefix stays whole. An empty target,
    // or one that consists of the prefix alone, leaves nothing and is shown as the placeholder
    // RELEASE, which keeps the example address well formed.
    std::string release = target;
    if (base::text::startswith(release, "Tessarion"))
        release = release.substr(std::string_view("Tessarion").size());
    return release.empty() ? std::string("RELEASE") : release;
}

// A message of a report in plain text (the language packs' English).
std::string report_text(const std::string& marked) {
    return common::plain_text(marked);
}

// One line per check of the report that failed: its name, why it failed and what to do.
std::vector<std::string> failed_check_lines(const base::json::Value& report) {
    // A report without a "detail" array yields no lines and no error; the closing verdict line is
    // built separately and still appears.
    std::vector<std::string> lines;
    auto detail = report.find("detail");
    if (detail == report.end() || !detail->is_array())
        return lines;
    // Reads a field as plain text only if it is there and is a string. Anything else, null
    // included, becomes the empty text, which the code below treats as "not given".
    const auto text_of = [](const base::json::Value& row, const char* key) {
        auto it = row.find(key);
        return it != row.end() && it->is_string() ? report_text(it->get<std::string>()) : std::string();
    };
    for (const auto& row : *detail) {
        // A row without "actor_result" counts as passed, because the default is true, so only an
        // explicit false gives a line. Rows that are not objects are skipped before value() is
        // called on them.
        if (!row.is_object() || row.value("actor_result", true) != false)
            continue;
        const std::string reason = base::text::strip(text_of(row, "failed_reason"));
        const std::string solution = base::text::strip(text_of(row, "actor_solution"));
        std::string line = "failed check " + row.value("actor_name", std::string("?"));
        // An advisory failure is still listed, with a mark, so that a reader can square a failed
        // check with a verdict that passed.
        if (row.value("actor_priority", std::string()) == "unnecessary")
            line += " (advisory: it does not fail the verdict)";
        // With the name disk, the reason "2 GB free" and the solution "free 5 GB" the line becomes
        // "failed check disk: 2 GB free | what to do: free 5 GB". Both texts were stripped, so one
        // made of blanks is handled like a missing one.
        line += ": " + (reason.empty() ? std::string("no reason given") : reason);
        if (!solution.empty())
            line += " | what to do: " + solution;
        lines.push_back(std::move(line));
    }
    return lines;
}

// The closing line of an environment check: its verdict, the counts and the report's path. A run
// that selected no check has no verdict and says so.
std::string env_check_verdict_line(const base::json::Value& report, const std::string& report_path) {
    // A count that is missing or not an integer is shown as "?" and not as 0. That matters below,
    // where the text "0" for total_count means that no check ran.
    const auto number = [&](const char* key) {
        auto it = report.find(key);
        return it != report.end() && it->is_number_integer() ? std::to_string(it->get<std::int64_t>())
                                                             : std::string("?");
    };
    const auto verdict = report.find("result");
    // Passed needs a real boolean true. A missing "result" or one of another type gives "failed",
    // so an incomplete report is never announced as a success.
    const bool passed = verdict != report.end() && verdict->is_boolean() && verdict->get<bool>();
    std::string failed_names;
    // Uses the same test for a failed row as failed_check_lines, so the names here match the lines
    // logged before. Advisory failures are named too, which is why a "passed" verdict can stand
    // beside names in brackets.
    if (auto detail = report.find("detail"); detail != report.end() && detail->is_array())
        for (const auto& row : *detail)
            if (row.is_object() && row.value("actor_result", true) == false)
                failed_names += (failed_names.empty() ? "" : ", ") + row.value("actor_name", std::string("?"));
    const std::string counts = number("total_count") + " checks, " + number("pass") + " passed, " + number("no_pass") +
                               " failed" + (failed_names.empty() ? std::string() : " (" + failed_names + ")");
    // Compares the text made by number(), so only a real integer 0 matches. An unknown total, "?",
    // goes on to the ordinary verdict.
    if (number("total_count") == "0")
        return "verdict: none, no check ran; " + counts + "; report " + report_path;
    return std::string("verdict: ") + (passed ? "passed" : "failed") + "; " + counts + "; report " + report_path;
}

// The closing line of download-upgrade-pkg: the packages in the download folder, the file
// conflicts and removals of the check result that the conflict check amended (the job folder's
// copy, else the one given), the clause `settings` of the settings files the policy will replace
// (when not empty) and the next command.
std::string download_verdict_line(const std::string& check_result, const std::string& download_dir,
                                  const std::string& uuid, const std::filesystem::path& job_dir,
                                  const std::string& settings) {
    // Each file name adds 1 when it ends in .rpm or .deb and 0 otherwise. The count covers
    // whatever lies in the folder, packages of an earlier download included. A folder that cannot
    // be listed leaves 0, and the closing line is still written.
    std::size_t packages = 0;
    try {
        for (const std::string& name : base::fs::listdir(download_dir))
            packages += name.ends_with(".rpm") || name.ends_with(".deb");
    } catch (const std::exception&) {
    }
    // The amended copy has the same file name as the given result but lies in the job folder: for
    // job-1, /tmp/check_result-job-1.json is looked for as job-1/check_result-job-1.json below
    // report_root. The caller picks the file for the settings check by the same rule, so change
    // both together.
    const std::string amended = (job_dir / base::fs::basename(check_result)).string();
    const std::string result = base::fs::isfile(amended) ? amended : check_result;
    // Declared ahead of the try because the closing line is built whether or not the result can be
    // read. An exception keeps what was filled until then, and verdict stays empty unless
    // check_verdict returned.
    std::size_t conflicts = 0, removed = 0;
    std::optional<upgrade::CheckVerdict> verdict;
    try {
        const base::json::Value data = base::json::load_file(result);
        // Entries of "error_information" with another conflict_type are other findings and are not
        // counted here; check_verdict judges the result as a whole.
        if (auto it = data.find("error_information"); it != data.end() && it->is_array())
            for (const auto& entry : *it)
                conflicts += entry.is_object() && entry.value("conflict_type", std::string()) == "file_conflict";
        if (auto it = data.find("src_pre_delete_pkg"); it != data.end() && it->is_array())
            removed = it->size();
        verdict = upgrade::check_verdict(data);
    } catch (const std::exception&) {
    }
    // The next command names the dependency file beside the result that was chosen above, so both
    // its arguments come from one folder.
    const std::string folder = base::fs::dirname(result);
    const std::string done = "download done: " + std::to_string(packages) + " packages in " + download_dir + "; " +
                             std::to_string(conflicts) + " file conflicts, " + std::to_string(removed) +
                             " packages removed before the upgrade, in the amended check result " + result +
                             (settings.empty() ? "" : "; " + settings);
    // pre-upgrade refuses a check result that did not succeed: the way on is its findings.
    if (verdict && verdict->verdict != "success")
        return done + "; next: the check result has " + upgrade::verdict_words(*verdict) +
               ", and pre-upgrade takes only one whose verdict is \"success\": mend what the findings of " + result +
               " name, then check again with Velantrimox-upgrade-check upgrade-check";
    return done +
           "; next: Velantrimox-upgrade-check env-check -t pre_system_upgrade, then Velantrimox-upgrade-plus "
           "pre-upgrade " +
           result + " " + base::fs::join(folder, "rpm_dep-" + uuid + ".txt") + " OTHERS (or the host's source type)";
}

// The task tags of a node as its text shows them: "'pre_system_upgrade'", "['a', 'b']", "none".
std::string task_tags_of(const base::json::Value& node) {
    // A plain string is put in single quotes, while a list or any other type is shown as its JSON
    // text, so the warning shows what the node really held even when its type is unexpected.
    auto it = node.find("task_type");
    if (it == node.end())
        return "none";
    if (it->is_string())
        return "'" + it->get<std::string>() + "'";
    return base::json::dumps(*it);
}

// The tasks the checks know, joined with ", ".
std::string named_tasks() {
    // Reads the same table that supplies the choices of env-check -t, so a task added there
    // appears in the option and in the warning alike.
    std::string names;
    for (const std::string_view task : env_check::TaskType::NAMED)
        names += (names.empty() ? "" : ", ") + std::string(task);
    return names;
}

// Appends " <option> <value>" to a log line when the value is not empty.
void append_given(std::string& line, std::string_view option, const std::string& value) {
    if (!value.empty())
        line += " " + std::string(option) + " " + value;
}

}  // namespace

// The list is a function-local static: it is built on the first call and lives until the program
// ends, so the returned reference stays valid for callers. execute() demands these commands for
// every handler except the env-check one.
const std::vector<std::string>& UpgradeCheckParser::required_commands() {
    static const std::vector<std::string> commands{"bzip2", "tar"};
    return commands;
}

// Passes the lookup on as a callable and keeps only the second part of the pair it returns. The
// lookup runs while the delegated constructor registers upgrade-check, so it takes place whichever
// subcommand the user asked for.
UpgradeCheckParser::UpgradeCheckParser()
    : UpgradeCheckParser([] { return probe::get_src_and_target_os_name().second; }) {}

// The run_* members, report_root and check_facts_path are defaults: the handlers capture this and
// read the members when they run, so a value assigned after construction and before execute()
// takes effect. target_names_ differs, since the constructor body already calls it through
// _add_uplift_probe_decoder, and a later change would not reach the help or the default target.
UpgradeCheckParser::UpgradeCheckParser(const TargetNames& target_names)
    : report_root(common::UPLIFT_PROBE_DIR),
      run_checks(run_scheduler),
      run_upgrade_check(run_upgrade_check_driver),
      run_download(run_package_download),
      run_file_conflict_check(run_file_conflicts),
      run_settings_check(run_settings_check_on_host),
      run_integrity_check(run_integrity),
      check_facts_path(common::COMMON_CHECK_RESULT_PATH),
      target_names_(target_names) {
    command_name = "Velantrimox-upgrade-check";
    main_description = "Velantrimox-upgrade-check command is used to perform a pre-upgrade check";
    main_parser = _get_main_parser();
    // Must be set before the _add_* calls below, since those that register a top-level subcommand
    // do so through this pointer.
    action = &_get_action();
    // Registration order is the help order.
    _add_uplift_probe_decoder();
    _add_env_check_parser();
    _add_pre_env_check_parser();
    _add_config_migrate_parser();
    _add_integrity_check_parser();
}

// Recognises the env-check handler by its concrete type. target<RunEnvCheck>() gives a pointer
// only if exactly that type is stored, so wrapping the handler in a lambda would make this return
// false and env-check would then demand the required commands. Comparing self rejects a handler
// that belongs to another parser object. A missing or empty handler is answered with false first.
bool UpgradeCheckParser::is_env_check_handler(const argparse::Handler* func) const {
    if (func == nullptr || !*func)
        return false;
    const RunEnvCheck* target = func->target<RunEnvCheck>();
    return target != nullptr && target->self == this;
}

void UpgradeCheckParser::execute() {
    // Runs before the arguments are parsed, so the output folder and its minimum space are checked
    // for each subcommand. check_host switches off this step and the other host checks together.
    if (check_host)
        DirectoryStoreChecker().execute(std::string(common::VL_UPGRADE_OUTPUT_DIR),
                                        common::VL_UPGRADE_OUTPUT_DIR_MIN_SPACE);
    // Holds the option names that the _add_* methods register. An option added there belongs here
    // as well, or the double-dash hint will not know it.
    static const std::set<std::string> options{"-repo",           "-r", "-b", "-o", "-s", "-os_name", "-schema",
                                               "-target_os_name", "-d", "-c", "-p", "-t", "-er",      "-tp"};
    // The hints are printed before parse_args, so they come ahead of whatever it reports about the
    // same arguments.
    for (const std::string& line : operator_hints::double_dash_lines(arguments(), options))
        operator_hints::say(console, line);
    const argparse::Namespace args = main_parser->parse_args(arguments(), console);
    // This first parse serves to find the chosen handler, because the commands must be checked
    // before BaseParser::execute runs it. env-check is exempt, so it can run on a host that lacks
    // bzip2 or tar.
    if (check_host && !is_env_check_handler(args.get_handler("func")))
        CmdChecker().execute(required_commands());
    BaseParser::execute();
    if (check_host)
        common::LoggerGenerator::change_log_file_mode_when_close();
}

void UpgradeCheckParser::after_failure() {
    // The base class goes first so that the download's reason and next step come after its output.
    // The stored line is set only when run_download reports a reason; after any other failure it
    // is empty and nothing is added.
    BaseParser::after_failure();
    if (!failed_download_line_.empty())
        LOG().error(failed_download_line_);
}

void UpgradeCheckParser::_add_uplift_probe_decoder() {
    auto& parser = action->add_parser(
        "upgrade-check",
        {.aliases = {"uc"}, .help = "check before upgrade", .formatter_class = argparse::HelpFormat::RawText});
    // Each of these options defaults to the empty text, -repo included, so leaving one out is no
    // parse error: the handler receives "" and passes it on. The dest names are the keys that
    // _run_uplift_probe reads back and must match them.
    const auto text_option = [&parser](const std::string& name, const std::string& dest, const std::string& help) {
        parser.add_argument({name}, {.default_value = argparse::Value(""), .help = help, .dest = dest});
    };
    // The first target name becomes the default of -target_os_name and shapes the repository
    // example. With no names the default is empty, the example says RELEASE and the help says
    // "none installed".
    const std::vector<std::string> targets = target_names_();
    const std::string target = targets.empty() ? std::string() : targets.front();
    const std::string release = repo_example_release(target);
    std::string installed;
    for (const std::string& name : targets)
        installed += (installed.empty() ? "" : ", ") + name;
    text_option("-repo", "repo_urls",
                "the target system's repositories (required), joined with \",\": a web folder\n"
                "that holds repodata/ (http:// or https://), a local one as file:///PATH, or the\n"
                "store folder of an earlier check; for example:\n"
                "https://repo.tessarion.example/" +
                    release + "/os/x86_64/,https://repo.tessarion.example/" + release + "/updates/x86_64/");
    text_option("-r", "reserved_names", "packages and paths to keep as they are, not upgraded, joined with \",\"");
    text_option("-b", "business_pkg_names", "the names of the host's business software, joined with \",\"");
    text_option("-o", "data_files",
                "the collection archive of the host to check (collect-<uuid>.tar.gz);\n"
                "without it this host is collected first");
    text_option("-s", "relationship_files", "path of the software dependency diagram files");
    text_option("-os_name", "source_os_name", "the source system's name, in place of the one the collection recorded");
    parser.add_argument({"-schema"}, {.default_value = argparse::Value(1),
                                      .type = argparse::Type::integer(),
                                      .help = "the upgrade scheme: 1 (the default) upgrades with the package\n"
                                              "manager, 2 copies the new system in (rsync)",
                                      .dest = "schema"});
    parser.add_argument({"-target_os_name"},
                        {.default_value = argparse::Value(target),
                         .help = "the target system's name, one of the knowledge databases' targets\n"
                                 "(" +
                                 (installed.empty() ? std::string("none installed") : "installed: " + installed) +
                                 "; default: " + target + ")",
                         .dest = "target_os_name"});
    // Nests download-upgrade-pkg inside upgrade-check. Both levels set "func", and the inner one
    // has to be in force when the nested command is given, since the two handlers read different
    // arguments.
    _add_download_upgrade_pkg_parser(parser);
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_uplift_probe(args); }}});
}

void UpgradeCheckParser::_add_download_upgrade_pkg_parser(argparse::ArgumentParser& upgrade_check_parser) {
    auto& group = upgrade_check_parser.add_subparsers({.description = "download all packages for upgrade"});
    auto& parser = group.add_parser("download-upgrade-pkg", {.aliases = {"dup"}, .help = "download pkg cmd"});
    // Without -d the job id is the text UNKNOWN, which goes through require_job_id in the handler
    // just as a given id does.
    parser.add_argument({"-d"}, {.default_value = argparse::Value("UNKNOWN"),
                                 .help = "the job id of the upgrade check (the name of its folder in "
                                         "/opt/Velantrimox-upgrade/output/upgrade-check)",
                                 .dest = "uuid"});
    parser.add_argument(
        {"-c"},
        {.required = true, .help = "the check result of that job (check_result-<uuid>.json)", .dest = "check_result"});
    parser.add_argument({"-p"}, {.required = true,
                                 .help = "the download folder, below /opt/Velantrimox-upgrade, "
                                         "/opt/Velantrimox-client or /root",
                                 .dest = "download_dir"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_uplift_bundle_fetch(args); }}});
}

void UpgradeCheckParser::_add_integrity_check_parser() {
    auto& parser =
        action->add_parser("integrity-check", {.aliases = {"ic"}, .help = "check the integrity after upgrade"});
    // No dest is given, so the value is stored under the option's own name and the handler reads
    // it as "c". The -t, -er and -tp options work the same way.
    parser.add_argument(
        {"-c"}, {.required = true, .help = "the check result of the upgrade's plan (check_result-<uuid>.json)"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_uplift_soundness_probe(args); }}});
}

void UpgradeCheckParser::_run_uplift_probe(const argparse::Namespace& args) {
    // The parser delivers a long long while Options::schema is an int. Without the range test the
    // cast below could turn a huge number into a valid scheme: 4294967297 is 2^32 + 1 and would
    // arrive as 1.
    const long long schema = args.get_int("schema");
    if (schema < std::numeric_limits<int>::min() || schema > std::numeric_limits<int>::max())
        throw common::BaseCustomException("upgrade schema " + std::to_string(schema) + " is out of range");
    probe::UpgradeCheck::Options options{
        .repo_sources = args.get_string("repo_urls"),
        .reserved_packages = args.get_string("reserved_names"),
        .business_packages = args.get_string("business_pkg_names"),
        .other_os_data = args.get_string("data_files"),
        .target_os_name = args.get_string("target_os_name"),
        .relationship = args.get_string("relationship_files"),
        .os_name = args.get_string("source_os_name"),
        .schema = static_cast<int>(schema),
    };
    // Rebuilds the command for the log with the target and the scheme shown in every case, since
    // both have defaults worth seeing, and the rest only if given. This has to happen before the
    // options are moved away at the end.
    std::string line = command_name + " upgrade-check -target_os_name " + options.target_os_name;
    append_given(line, "-os_name", options.os_name);
    append_given(line, "-repo", options.repo_sources);
    append_given(line, "-r", options.reserved_packages);
    append_given(line, "-b", options.business_packages);
    append_given(line, "-o", options.other_os_data);
    append_given(line, "-s", options.relationship);
    line += " -schema " + std::to_string(schema);
    LOG().info(line);
    // The check runs on the host it checks: a layout on which no pre-upgrade can lay its workspace
    // is refused first.
    if (check_host)
        if (const std::optional<std::string> refusal = upgrade::workspace_roots_refusal())
            throw common::BaseCustomException(*refusal);
    // The options are moved from here, so nothing after this call may read them.
    run_upgrade_check(std::move(options));
}

void UpgradeCheckParser::_run_uplift_bundle_fetch(const argparse::Namespace& args) {
    // The job id is written into every log line: one that could not name a job folder is refused first.
    const std::string uuid = probe::compat::require_job_id(args.get_string("uuid"));
    const std::string check_result = args.get_string("check_result");
    const std::string download_dir = args.get_string("download_dir");
    // Set before the first log call of this handler, so the lines that follow belong to this job.
    common::LoggerGenerator::set_uuid(LOG(), uuid);
    // Tested before the command is logged and before anything is fetched, so a mistyped path costs
    // no download.
    if (!base::fs::exists(check_result))
        throw common::BaseCustomException(check_result + " is not exists");
    const std::string command =
        command_name + " upgrade-check download-upgrade-pkg -d " + uuid + " -c " + check_result + " -p " + download_dir;
    LOG().info(command);
    if (const std::optional<std::string> refusal = download_folder_refusal(download_dir))
        throw common::BaseCustomException(*refusal);
    // A value means failure. The reason and the command to repeat are stored for after_failure,
    // which logs them once the exception below has ended the command; the exception itself carries
    // only a general text.
    if (const std::optional<std::string> failure = run_download(check_result, download_dir)) {
        failed_download_line_ = "download failed: " + *failure + "; next: mend that, then run " + command + " again";
        throw common::BaseCustomException("download upgrade pkg failed");
    }
    // Has to come after the download, whose packages it reads, and before the lookup of the
    // amended result below, which would otherwise miss the copy that this check leaves in the job
    // folder.
    run_file_conflict_check(check_result, download_dir);
    // What the settings migration of pre-upgrade will replace, judged on the packages just fetched
    // and the amended check result.
    const std::filesystem::path job_dir = report_root / uuid;
    // Falls back to the given check result when the job folder holds no amended copy. An empty
    // run_settings_check skips the step, and the closing line then has no settings clause.
    const std::string amended = (job_dir / base::fs::basename(check_result)).string();
    const std::string settings =
        run_settings_check
            ? run_settings_check(base::fs::isfile(amended) ? amended : check_result, download_dir, job_dir.string())
            : std::string();
    LOG().info(download_verdict_line(check_result, download_dir, uuid, job_dir, settings));
}

void UpgradeCheckParser::_run_uplift_soundness_probe(const argparse::Namespace& args) {
    const std::string check_result = args.get_string("c");
    LOG().info(command_name + " integrity-check -c " + check_result);
    run_integrity_check(check_result);
}

void UpgradeCheckParser::_add_env_check_parser() {
    auto& parser = action->add_parser("env-check", {.aliases = {"post-ec"},
                                                    .help = "check the environment for a task (-t, see env-check -h)",
                                                    .formatter_class = argparse::HelpFormat::RawText});
    // A task that no check knows is a usage error: it would select no check at all.
    std::vector<argparse::Value> tasks;
    // The choices come from the table of tasks and are not typed here, but the help text below
    // describes each task by hand, so a new task needs a line there too.
    for (const std::string_view task : env_check::TaskType::NAMED)
        tasks.emplace_back(std::string(task));
    // Not given: system_upgrade, said on the console (_run_env_check).
    parser.add_argument({"-t"},
                        {.choices = std::move(tasks),
                         .help = "the task whose checks run (default: system_upgrade):\n"
                                 "  pre_system_upgrade              before the upgrade: packages, repositories,\n"
                                 "                                  space, mounts, backup folders, boot loader,\n"
                                 "                                  kernel settings\n"
                                 "  system_upgrade                  after the upgrade: the health checks and\n"
                                 "                                  smoke tests of the upgraded host\n"
                                 "  after_system_check              after the upgrade: the state of the host's\n"
                                 "                                  devices and services\n"
                                 "  config_migrate                  the configuration migration's checks\n"
                                 "  system_info_collect_evaluation  the target repository checks of an\n"
                                 "                                  evaluation of the collected host",
                         .metavar = "TASK"});
    // Stored as RunEnvCheck and not as a lambda like the other handlers, because
    // is_env_check_handler looks for this type.
    parser.set_defaults({{"func", RunEnvCheck{this}}});
}

void UpgradeCheckParser::_add_pre_env_check_parser() {
    auto& parser =
        action->add_parser("pre-env-check", {.aliases = {"pre-ec"},
                                             .help = "check the environment for the job of a node file (-er)",
                                             .formatter_class = argparse::HelpFormat::RawText});
    // The parser accepts a call without -er; the handler then sees the empty text, prints the hint
    // that a node file is required, and fails when it tries to read it.
    parser.add_argument({"-er"}, {.default_value = argparse::Value(""),
                                  .help = "the node description (required): a JSON file holding the job's\n"
                                          "report_uuid and the task_type whose checks run, e.g.\n"
                                          "{\"report_uuid\": \"job-1\", \"task_type\": \"pre_system_upgrade\"}",
                                  .metavar = "NODE.json"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_pre_env_check(args); }}});
}

void UpgradeCheckParser::_add_config_migrate_parser() {
    auto& parser =
        action->add_parser("config-migrate", {.aliases = {"cm"},
                                              .help = "check a configuration migration for the job of a node file",
                                              .formatter_class = argparse::HelpFormat::RawText});
    parser.add_argument({"-er"}, {.default_value = argparse::Value(""),
                                  .help = "the node description (required): a JSON file holding the job's\n"
                                          "report_uuid",
                                  .metavar = "NODE.json"});
    parser.add_argument({"-tp"}, {.default_value = argparse::Value(""),
                                  .help = "the side of the migration this host is: src (the source node)\n"
                                          "or dst (the destination node; any other value counts as src)",
                                  .metavar = "src|dst"});
    parser.set_defaults({{"func", [this](const argparse::Namespace& args) { _run_config_migrate_env_check(args); }}});
}

void UpgradeCheckParser::_run_env_check(const argparse::Namespace& args) {
    // -t has no default in the parser, so an absent option can be told from an explicit "-t
    // system_upgrade". Both run the same task, but only the absent one logs the explanation below.
    const std::optional<std::string> given = args.get_optional_string("t");
    const std::string task_type = given.value_or(std::string(DEFAULT_ENV_CHECK_TASK));
    LOG().info(command_name + " env-check -t " + task_type);
    if (!given)
        LOG().info("env-check without -t runs the task " + task_type +
                   ": the checks of a host after its upgrade; before the upgrade run: " + command_name +
                   " env-check -t pre_system_upgrade");
    // No node file is involved: the node holds the task alone, and a new uuid serves as job id, so
    // each run gets a folder of its own. An id X gives X/env_check-X.json below report_root.
    base::json::Value node = base::json::Value::object();
    node["task_type"] = task_type;
    _generate_env_check_report(node, "env_check", base::uuid1(), report_root, run_checks);
}

void UpgradeCheckParser::_run_pre_env_check(const argparse::Namespace& args) {
    const std::string node_data = args.get_string("er");
    LOG().info(command_name + " pre-env-check -er " + node_data);
    if (node_data.empty())
        operator_hints::say(console, std::string(operator_hints::NODE_FILE_REQUIRED));
    // The node is read and its job id checked before the facts file is deleted, so a bad node file
    // leaves the earlier facts in place.
    base::json::Value node = read_node_file(node_data);
    const std::string job_id = report_uuid_of(node, node_data);
    struct stat st {};
    // Removes the facts file of an earlier run before the checks start. lstat does not follow
    // links, so only a regular file at that very path is deleted; a link or a folder is left
    // alone, and an absent file is no error. A failed unlink ends the command before any check
    // runs.
    if (::lstat(check_facts_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(check_facts_path.c_str()) != 0)
        throw base::fs::OsError(errno, check_facts_path.string());
    _generate_env_check_report(node, "pre_env_check", job_id, report_root, run_checks);
}

void UpgradeCheckParser::_run_config_migrate_env_check(const argparse::Namespace& args) {
    const std::string node_data = args.get_string("er");
    const std::string tp = args.get_string("tp");
    LOG().info(command_name + " config-migrate -er " + node_data + " -tp " + tp);
    if (node_data.empty())
        operator_hints::say(console, std::string(operator_hints::NODE_FILE_REQUIRED));
    base::json::Value node = read_node_file(node_data);
    // Overwrites any "dst" that the file itself held. Only the exact text "dst" gives true: "src",
    // "DST" and an absent -tp all give false. The task_type is not set here, so it has to come
    // from the file.
    node["dst"] = (tp == "dst");
    const std::string job_id = report_uuid_of(node, node_data);
    _generate_env_check_report(node, "config-migrate", job_id, report_root, run_checks);
}

base::json::Value UpgradeCheckParser::read_node_file(const std::string& node_data) {
    // A missing or unreadable file fails with the system's error (base::fs::OsError).
    const std::string text = base::fs::read_file(node_data);
    base::json::Value node;
    // Only a parse error is caught, and it is reworded so that the message names the file.
    // Newlines are normalised first, so a file with Windows line ends is read like any other.
    try {
        node = base::json::loads(base::text::normalize_newlines(text));
    } catch (const base::json::ParseError& e) {
        throw common::BaseCustomException("node data " + node_data + " is not valid JSON: " + e.what());
    }
    // An array or a bare value is valid JSON too, but the callers look up and set members by name,
    // which needs an object.
    if (!node.is_object())
        throw common::BaseCustomException("node data " + node_data + " does not hold a JSON object");
    return node;
}

// Tells the ways an id can be wrong apart: absent, not a string (the number 17 is refused, not
// converted), or refused by require_job_id. Callers therefore get an id that can name a job
// folder.
std::string UpgradeCheckParser::report_uuid_of(const base::json::Value& node, const std::string& node_data) {
    auto it = node.find("report_uuid");
    if (it == node.end())
        throw common::BaseCustomException("node data " + node_data + " has no report_uuid");
    if (!it->is_string())
        throw common::BaseCustomException("report_uuid in node data " + node_data + " is not a text");
    return probe::compat::require_job_id(it->get<std::string>());
}

// Shorthand with the standard report folder and the real scheduler. It does not look at the
// members report_root and run_checks; the handlers pass those explicitly to the longer overload.
void UpgradeCheckParser::_generate_env_check_report(base::json::Value& node, const std::string& report_type,
                                                    const std::string& job_id) {
    _generate_env_check_report(node, report_type, job_id, common::UPLIFT_PROBE_DIR, run_scheduler);
}

// The parameters report_root and run_checks hide the members of the same names, so the body works
// only with what the caller passed. A failed verdict throws nothing: it shows in the saved report
// and in the log, and the function returns normally.
void UpgradeCheckParser::_generate_env_check_report(base::json::Value& node, const std::string& report_type,
                                                    const std::string& job_id, const std::filesystem::path& report_root,
                                                    const SchedulerRun& run_checks) {
    // The job id becomes a path component: checked before any check runs.
    probe::compat::require_job_id(job_id);
    const base::json::Value report = run_checks(node);
    const std::string job_dir = base::fs::join(report_root.string(), job_id);
    // The folder is created only if missing, so reports of one job gather in it: job-1 can hold
    // both pre_env_check-job-1.json and config-migrate-job-1.json. A second run of the same type
    // and id writes to the same path again.
    if (!base::fs::exists(job_dir))
        base::fs::makedirs(job_dir, common::DIR_MODE, true);
    const std::string report_path = job_dir + "/" + report_type + "-" + job_id + ".json";
    // Saved before anything is logged about the outcome, so the path named in the lines below
    // exists by then.
    probe::save_data_to_json_file(report_path, report);
    LOG().info("env check results are saved: " + report_path);
    // Warns only on a real integer 0. A report without total_count gives no warning, and its
    // closing line shows "?" for the count.
    if (auto total = report.find("total_count");
        total != report.end() && total->is_number_integer() && total->get<std::int64_t>() == 0)
        LOG().warning("no check ran: the task_type " + task_tags_of(node) +
                      " selects none (the tasks with checks: " + named_tasks() + ")");
    for (const std::string& line : failed_check_lines(report))
        LOG().info(line);
    // Logged last, after the single failures, so that the verdict and the report's path close the
    // output.
    LOG().info(env_check_verdict_line(report, report_path));
}

}  // namespace vx::cli
