/*
 * Edits a comma-separated kernel argument line in two steps, first the crash-kernel reservation
 * and then the network interface naming. SetCrashKernelValue starts from the node's line and
 * leaves its result in the shared message cache, where SetNetcardValueConf can pick it up, so the
 * crash-kernel step has to come first for its argument to reach the final line. Both take the line
 * apart with cmdline_arguments, decide on whole arguments or their names, and rebuild it with
 * cmdline_append.
 */
#include "env_check/check_actor/env_check/kernel_cmdline_actors.hpp"

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/limits.hpp"
#include "common/logger_generator.hpp"
#include "env_check/check_actor/env_check/node_values.hpp"
#include "env_check/check_actor/host_files.hpp"

namespace vx::env_check {

// Blanks inside an argument are kept; only empty pieces go, so ",quiet,,splash" gives "quiet" and
// "splash".
std::vector<std::string> cmdline_arguments(std::string_view line) {
    std::vector<std::string> out;
    for (std::string& arg : base::text::split(line, ","))
        if (!arg.empty())
            out.push_back(std::move(arg));
    return out;
}

// Both sides are split and joined again: "quiet," plus "crashkernel=512M" gives
// "quiet,crashkernel=512M". An empty addition just returns the line without its empty arguments.
std::string cmdline_append(std::string_view line, std::string_view addition) {
    std::vector<std::string> args = cmdline_arguments(line);
    for (std::string& arg : cmdline_arguments(addition))
        args.push_back(std::move(arg));
    return base::text::join(",", args);
}

namespace {

// The argument's name: the text before its first "=".
std::string argument_name(const std::string& arg) {
    // An argument without "=" is its own name, as with "quiet".
    return std::get<0>(base::text::partition(arg, "="));
}

}  // namespace

ReturnMessage SetCrashKernelValue::run(Node& node) {
    auto& log = common::UPLIFT_PROBE_LOG();
    std::string cur;
    if (const base::json::Value* v = node_member(node, CMDLINE_CONFIG); v != nullptr) {
        if (!v->is_string())
            throw std::invalid_argument("cmdline_config is not a text");
        // Blanks are removed first, because the comparisons below are exact: " crashkernel=512M"
        // after a comma would otherwise not match.
        cur = base::text::replace(v->get<std::string>(), " ", "");
    }
    base::json::Value& cache = message_cache();
    const std::vector<std::string> args = cmdline_arguments(cur);
    if (args.empty()) {
        log.info("set crashkernel=512M success");
        ReturnMessage result(SUCCESS, "", base::json::Value{{std::string(CMDLINE_CONFIG), DEFAULT_CRASHKERNEL}}, "");
        cache[std::string(CMDLINE_CONFIG)] = DEFAULT_CRASHKERNEL;
        return result;
    }
    // This test must precede the one on the name: "crashkernel=512M" also has the name crashkernel
    // and would be refused there. The cache is left alone here, so a later reader falls back to
    // the node's line, which already holds the argument.
    if (std::find(args.begin(), args.end(), DEFAULT_CRASHKERNEL) != args.end()) {
        log.info("set crashkernel=512M success");
        return ReturnMessage(SUCCESS, "", base::json::Value::object(), "");
    }
    // Any other reservation, such as "crashkernel=256M" or "crashkernel=512M-2G:64M", is kept and
    // reported as a failure instead of being overwritten.
    if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return argument_name(a) == "crashkernel"; })) {
        log.warning("crashkernel will not be set");
        const std::string solution = marked("SetCrashKernelValue_failed_solution_1");
        const std::string reason = marked("SetCrashKernelValue_failed_reason_1");
        return ReturnMessage(FAIL, solution, nullptr, reason);
    }
    log.info("set crashkernel=512M success");
    const std::string line = cmdline_append(cur, DEFAULT_CRASHKERNEL);
    ReturnMessage result(SUCCESS, "", base::json::Value{{std::string(CMDLINE_CONFIG), line}}, "");
    cache[std::string(CMDLINE_CONFIG)] = line;
    return result;
}

// An existing naming argument is respected: the actor still passes, but returns a reason and
// solution with no new line. Otherwise the line is returned even if no interface matched a rule.
ReturnMessage SetNetcardValueConf::run(Node& node) {
    auto& log = common::UPLIFT_PROBE_LOG();
    const std::string cur = get_cur_node_value(node, std::string(CMDLINE_CONFIG));
    for (const std::string& arg : cmdline_arguments(cur)) {
        const std::string arg_name = argument_name(arg);
        if (arg_name == "net.ifnames" || arg_name == "biosdevname") {
            const std::string solution = marked("SetNetcardValueConf_failed_solution_1");
            const std::string reason = marked("SetNetcardValueConf_failed_reason_1");
            return ReturnMessage(SUCCESS, solution, nullptr, reason);
        }
    }
    const auto r =
        common::CommandExecutor::run_single_cmd({"ls", on_host("/sys/class/net")}, common::HOST_QUERY_TIME_LIMIT);
    std::vector<std::string> names;
    // A listing without output leaves names empty; get_net_cmdline then returns "" and the line
    // gains no argument.
    const std::string listing = base::text::strip(r.output.value_or(""));
    if (!listing.empty())
        names = base::text::splitlines(listing);
    log.info("user netcard info is: %s", base::text::repr(names));
    const std::string value = get_net_cmdline(names);
    log.info("netcard_cmdline is %s", value);
    const std::string line = cmdline_append(cur, value);
    log.info("now cmdline is %s", line);
    return ReturnMessage(SUCCESS, "", base::json::Value{{std::string(CMDLINE_CONFIG), line}}, "");
}

// Interfaces are tried in list order and the first match ends the search. For {"docker0", "ens33",
// "eth0"}, docker0 matches nothing and ens33 selects net.ifnames=1,biosdevname=0, so eth0 is not
// looked at.
std::string SetNetcardValueConf::get_net_cmdline(const std::vector<std::string>& net_conf) {
    static const std::regex slot_port(R"(p\d+p\d+)");
    auto& log = common::UPLIFT_PROBE_LOG();
    for (const std::string& net : net_conf) {
        if (base::text::startswith(net, "et")) {
            log.info("set net.ifnames=0 biosdevname=0 -> cmdline_value");
            return "net.ifnames=0,biosdevname=0";
        }
        // The slot pattern may match anywhere in the name, as in "p4p1". "enp3s0" has no second
        // p-number pair, so it goes on to the "en" rule.
        if (base::text::startswith(net, "em") || std::regex_search(net, slot_port)) {
            log.info("set net.ifnames=0 biosdevname=1 -> cmdline_value");
            return "net.ifnames=0,biosdevname=1";
        }
        if (base::text::startswith(net, {"en", "wl", "ww"})) {
            log.info("set net.ifnames=1 biosdevname=0 -> cmdline_value");
            return "net.ifnames=1,biosdevname=0";
        }
    }
    return "";
}

}  // namespace vx::env_check
