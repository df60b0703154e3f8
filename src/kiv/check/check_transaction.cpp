/*
 * Runs a trial of the package upgrade through a Python script and turns its JSON answer into pass
 * or fail. get_upgrade_cmd builds the arguments from the configuration, library_args rewrites the
 * exclusions into the form passed to the script, and get_transaction runs it and reads the result.
 * A refused setting gives false, while a run without a usable result throws, which the check stage
 * also counts as a failure.
 */
#include "kiv/check/check_transaction.hpp"

#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "kiv/check/check_support.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/text_readers.hpp"

namespace vx::kiv {

namespace process = base::process;

std::vector<std::string> get_upgrade_cmd(const std::string& kiv_conf) {
    std::vector<std::string> cmd{"--allowerasing", "--skip-broken", "-y"};
    const TextMap conf = read_file_to_dict(kiv_conf.empty() ? std::string(COMMON_KIV_CONF_PATH) : kiv_conf, "=");
    const auto value = [&conf](const char* key) {
        const auto it = conf.find(key);
        return it == conf.end() ? std::string() : it->second;
    };
    const std::string distro_sync = value("distro_sync");
    if (distro_sync.empty() || distro_sync == "False" || distro_sync == "false" || distro_sync == "FALSE") {
        // The subcommand goes in front of the options already in the list; an absent key and an
        // empty value both select "upgrade".
        cmd.insert(cmd.begin(), "upgrade");
    } else if (distro_sync == "True" || distro_sync == "true" || distro_sync == "TRUE") {
        cmd.insert(cmd.begin(), "distro-sync");
    } else {
        check_log().error(
            "unsupport value in distro_sync: [upgrade] distro_sync = %s in %s must be True, true or TRUE (dnf "
            "distro-sync) or False, false or FALSE (dnf upgrade, also when it is empty)",
            distro_sync, kiv_conf.empty() ? std::string(COMMON_KIV_CONF_PATH) : kiv_conf);
        // An empty list is the error signal, as a valid command always holds at least the
        // subcommand and three options.
        return {};
    }
    if (const std::string save_rpm = value("save_rpm"); !save_rpm.empty()) {
        static const std::regex kSeparator(",|;");
        std::string names;
        // Index -1 yields the text between separators: "a, b;c" becomes "a b c", passed as one
        // quoted value after a single -x.
        for (std::sregex_token_iterator it(save_rpm.begin(), save_rpm.end(), kSeparator, -1), end; it != end; ++it)
            names += base::text::strip(it->str()) + " ";
        cmd.push_back("-x");
        cmd.push_back("\"" + base::text::strip(names) + "\"");
    }
    return cmd;
}

// Undoes that quoting, because no shell splits these arguments: -x "a b c" becomes -x a -x b -x c.
// A -x at the very end has no value and is passed on as it is.
std::vector<std::string> library_args(const std::vector<std::string>& upgrade_cmd) {
    std::vector<std::string> args;
    for (std::size_t i = 0; i < upgrade_cmd.size(); ++i) {
        if (upgrade_cmd[i] != "-x" || i + 1 == upgrade_cmd.size()) {
            args.push_back(upgrade_cmd[i]);
            continue;
        }
        std::string value = upgrade_cmd[++i];
        // The size test keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        for (const std::string& name : base::text::split(value))
            args.insert(args.end(), {"-x", name});
    }
    return args;
}

bool get_transaction(const std::string& kiv_conf, const std::string& python, const std::string& script) {
    check_log().info("Running transaction check");
    const std::vector<std::string> cmd = get_upgrade_cmd(kiv_conf);
    if (cmd.empty())
        return false;
    process::Argv argv{python.empty() ? host_python() : python, script};
    for (const std::string& arg : library_args(cmd))
        argv.push_back(arg);
    log().debug("Running... %s", process::argv_repr(argv));
    const process::Outcome outcome =
        process::execute(argv, kRunnerPolicy, {.input = process::Input::null(), .cwd = "/"});
    for (const std::string& line :
         base::text::splitlines(process::decode(outcome.err, "utf-8", process::DecodeErrors::Replace)))
        if (const std::string text = base::text::strip(line); !text.empty())
            log().debug(text);
    nlohmann::json result;
    try {
        // The exit status is not judged by itself; it only appears in the error when the output is
        // not JSON, with -1 standing for no status.
        result = nlohmann::json::parse(outcome.out);
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error("the test transaction ended with status " +
                                 std::to_string(outcome.status.value_or(-1)) + " and no result");
    }
    // Logged before the verdict is looked at, so the script's reasons are on record even when the
    // lines below throw.
    for (const auto& message : result.value("messages", nlohmann::json::array())) {
        const std::string level = message.at(0).get<std::string>();
        const std::string text = message.at(1).get<std::string>();
        if (level == "error")
            check_log().error(text);
        else if (level == "info")
            check_log().info(text);
        else
            check_log().debug(text);
    }
    // An answer without "outcome" counts as "error" and throws; a verdict other than "error" or
    // "passed" gives a plain false.
    const std::string verdict = result.value("outcome", "error");
    if (verdict == "error")
        throw std::runtime_error("the test transaction failed: " + result.value("error", std::string()));
    return verdict == "passed";
}

}  // namespace vx::kiv
