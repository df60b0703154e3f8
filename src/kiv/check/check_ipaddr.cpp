/*
 * Lists the network interfaces with ls, asks ip about them one by one and cuts an IPv4 address and
 * an Ethernet address out of its text. check_network_config drives the chain: the listing supplies
 * the names, get_net_param_by_adapter runs ip for one name, and write_net_config parses the text
 * and appends the pair. The listing comes before the topic line, so a failed or empty one adds
 * nothing to the facts file.
 */
#include "kiv/check/check_ipaddr.hpp"

#include <cstring>
#include <sstream>

#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "kiv/check/check_support.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/state_files.hpp"
#include "kiv/model/logger_adapter.hpp"

namespace vx::kiv {

namespace {

// A plain substring test, so "inet" is also found in an "inet6" line; write_net_config has to
// exclude those itself.
bool contains(const std::string& line, std::string_view part) {
    return line.find(part) != std::string::npos;
}

// The text after the first `start` up to the next `start`, cut before the first `stop`, trimmed.
std::string field_between(const std::string& line, const std::string& start, const std::string& stop) {
    // The caller must have found `start` in the line already, because npos plus a length would
    // wrap to a wrong offset. With "inet" and "brd", the line "inet A/24 brd B scope global eth0"
    // gives "A/24".
    const auto begin = line.find(start) + start.size();
    const auto next = line.find(start, begin);
    std::string part = line.substr(begin, next == std::string::npos ? std::string::npos : next - begin);
    const auto cut = part.find(stop);
    if (cut != std::string::npos)
        part.erase(cut);
    return base::text::strip(part);
}

}  // namespace

std::optional<std::vector<std::string>> get_net_interface() {
    std::vector<std::string> interfaces;
    base::process::Outcome outcome;
    try {
        outcome = base::process::execute({"/usr/bin/ls", "/sys/class/net/"}, kRunnerPolicy,
                                         {.err = base::process::Output::inherit(), .cwd = "/"});
    } catch (const base::process::StartError& e) {
        check_log().error("get network adapter failed: %s", std::string(std::strerror(e.code())));
        return std::nullopt;
    }
    // A missing status becomes -9, which is not 0 and so takes the error branch.
    const int status = outcome.status.value_or(-9);
    if (status != 0) {
        check_log().error("get network adapter error, returned %d", status);
        return std::nullopt;
    }
    check_log().info("complete getting network adapter");
    std::istringstream lines(outcome.out);
    std::string line;
    // A host with nothing but lo ends with an empty vector, not nullopt; check_network_config
    // chooses its error message by that difference.
    while (std::getline(lines, line))
        if (!line.empty() && line != "lo")
            interfaces.push_back(line);
    return interfaces;
}

void write_net_config(const std::string& output, const std::string& filepath, int count_val) {
    std::string ip_addr;
    std::string mac_addr;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        // An IPv4 line with a broadcast address holds both "brd" and "scope", so "brd" is tried
        // first: cut at "scope", the field would keep the broadcast part. The second branch serves
        // addresses without a broadcast.
        if (contains(line, "inet") && contains(line, "brd") && !contains(line, "inet6"))
            ip_addr = field_between(line, "inet", "brd");
        else if (contains(line, "inet") && contains(line, "scope") && !contains(line, "inet6"))
            ip_addr = field_between(line, "inet", "scope");
        if (contains(line, "link/ether") && contains(line, "brd"))
            mac_addr = field_between(line, "link/ether", "brd");
        // ip prints the link/ether line above the inet lines, so with both known the scan stops
        // before a further IPv4 address can replace the first.
        if (!ip_addr.empty() && !mac_addr.empty())
            break;
    }
    // Both items are written even when no value was found, so an interface without an IPv4 address
    // still gets its pair.
    write_item_to_file(filepath, "ip_addr" + std::to_string(count_val), ip_addr);
    write_item_to_file(filepath, "mac_addr" + std::to_string(count_val), mac_addr + "\n");
}

bool get_net_param_by_adapter(const std::string& filepath, const std::string& interface, int count_val) {
    base::process::Outcome outcome;
    try {
        outcome = base::process::execute({"/usr/sbin/ip", "address", "show", interface}, kRunnerPolicy,
                                         {.err = base::process::Output::to_stdout(), .cwd = "/"});
    } catch (const base::process::StartError& e) {
        check_log().error("get net param, failed: %s", std::string(std::strerror(e.code())));
        return false;
    }
    // ip reports an unknown device on its error output, which is merged into out above. An
    // interface that vanished after the listing is therefore skipped and counts as success.
    if (contains(outcome.out, "does not exist")) {
        check_log().info("device %s does not exist", interface);
        return true;
    }
    write_net_config(outcome.out, filepath, count_val);
    return true;
}

bool check_network_config(const std::string& filepath) {
    int count_val = 0;
    const std::optional<std::vector<std::string>> listed = get_net_interface();
    if (!listed || listed->empty()) {
        if (listed)
            check_log().error(
                "failed to get net interface: /sys/class/net lists no network interface but the loopback lo; the "
                "check records the address of each one: give the host one (ip link), then check again");
        else
            check_log().error("failed to get net interface");
        return false;
    }
    const std::vector<std::string>& interfaces = *listed;
    write_topic_to_file(filepath, "network");
    for (const std::string& interface : interfaces) {
        // Counts listed names, not written pairs: if the second of three devices is gone, the file
        // holds ip_addr1 and ip_addr3.
        ++count_val;
        if (!get_net_param_by_adapter(filepath, interface, count_val)) {
            check_log().error("failed to get net param by adapter");
            return false;
        }
    }
    check_log().debug("check network config done");
    return true;
}

}  // namespace vx::kiv
