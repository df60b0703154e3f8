/*
 * Runs small system commands (hostname, uname, df, cat) and files their results in a JSON message
 * for the report and, for some facts, in the node as well. Both run methods create one message
 * object and pass it through the steps, which add their keys to it; the migration actor borrows
 * the static steps of CheckTargetDetailActor and has its own host name step. A command that fails
 * costs only its own fact, which becomes UNKNOWN, zero or absent, while missing node data throws.
 * The architecture step needs system_detail_info to be a map in the node beforehand, since it
 * writes into that map.
 */
#include "env_check/check_actor/env_check/host_detail_actors.hpp"

#include <cstdint>
#include <set>
#include <stdexcept>

#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "common/os_release.hpp"
#include "env_check/actor_common_methods/execute_cmd.hpp"
#include "env_check/check_actor/env_check/actor_texts.hpp"

namespace vx::env_check {

namespace {

using namespace actor_texts;
namespace text = base::text;

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// An optional sign and decimal digits; anything else counts 0.
std::int64_t block_count(const std::string& field) {
    // i is the index of the first digit: 1 for "-12", 0 for "12". An empty field and a lone sign
    // both leave i at the end of the field and count 0.
    std::size_t i = (!field.empty() && (field[0] == '+' || field[0] == '-')) ? 1 : 0;
    if (i == field.size())
        return 0;
    // The digits are checked by hand because std::stoll alone would accept a numeric prefix,
    // reading "12K" as 12; here that field counts 0.
    for (std::size_t j = i; j < field.size(); ++j)
        if (field[j] < '0' || field[j] > '9')
            return 0;
    try {
        return std::stoll(field);
    } catch (const std::exception&) {
        // Only digits reach std::stoll, so what lands here is a number too large for 64 bits.
        return 0;
    }
}

// The last line of a command's output; an output without lines has none to give.
std::string last_line(const std::string& output) {
    const std::vector<std::string> lines = text::splitlines(output);
    if (lines.empty())
        throw std::out_of_range("list index out of range");
    return lines.back();
}

// An absent dst and a falsy one both mean the source host.
bool truthy_member(const Node& node) {
    const base::json::Value* dst = member(node, "dst");
    return dst != nullptr && truthy(*dst);
}

// A member the actor cannot do without. The node of these tasks is the node data file of
// pre-env-check or config-migrate (-er); env-check -t gives none.
base::json::Value& required_member(Node& node, const char* key) {
    // A node that is not an object takes the end iterator, so it fails with the same message as a
    // missing key.
    const auto it = node.is_object() ? node.find(key) : node.end();
    if (it == node.end()) {
        throw std::invalid_argument(std::string("the node data has no \"") + key +
                                    "\": give it in the node data file (-er FILE)");
    }
    return *it;
}

// Returns a reference into the node, so what a caller writes through it changes the node itself. A
// missing key and a value that is not a map both throw.
base::json::Value& detail_info(Node& node) {
    base::json::Value& info = required_member(node, "system_detail_info");
    if (!info.is_object())
        throw std::invalid_argument("system_detail_info of the node is not a map");
    return info;
}

}  // namespace

// The steps run in a fixed order on the same node and message. No step returns a status, so the
// verdict is SUCCESS unless one of them throws, and then no message is returned at all.
ReturnMessage CheckTargetDetailActor::run(Node& node) {
    base::json::Value message = base::json::Value::object();
    const std::string prefix = log_node_info(node);
    LOG().info(prefix + ",start to get details ...");
    get_hostname(node, message);
    target_arch_check(node, message, prefix);
    target_kernel_check(node, message, prefix);
    target_dev_space(node, message, prefix);
    target_osname_check(node, message, prefix);
    LOG().info("Obtaining information from the node to be upgraded succeed");
    std::string solution = marked("CheckTargetDetailActor_successful_solution");
    std::string reason = marked("CheckTargetDetailActor_successful_reason");
    return ReturnMessage(SUCCESS, std::move(solution), std::move(message), std::move(reason));
}

// Writes the same name to the node and the message. A non-zero exit gives "UNKNOWN" in both; a
// zero exit with no output throws from last_line before either is written.
void CheckTargetDetailActor::get_hostname(Node& node, base::json::Value& message) {
    LOG().info("start get target hostname");
    auto [status, output] = ExecuteCmd::execute_cmd(Argv{"hostname"});
    if (status != 0) {
        LOG().error("Send command [hostname] error");
        node["node_name"] = "UNKNOWN";
        message["node_name"] = "UNKNOWN";
        return;
    }
    const std::string host = last_line(output);
    node["node_name"] = host;
    message["node_name"] = host;
}

// Derives the architecture from the text of uname -m alone; the exit status is not looked at.
// Output with neither known name, such as "i686" or nothing at all, gives "UNKNOWN". The node's
// map is fetched only after the command has run, so a missing system_detail_info throws at that
// point.
void CheckTargetDetailActor::target_arch_check(Node& node, base::json::Value& message, const std::string& log_node_info,
                                               bool dst) {
    LOG().info(log_node_info + ",start os system arch check");
    LOG().info(log_node_info + ", sending uname -m command");
    const std::string output = ExecuteCmd::execute_cmd(Argv{"uname", "-m"}).second;
    std::string arch;
    if (output.find("x86_64") != std::string::npos) {
        LOG().info(log_node_info + ",find arch result : x86_64");
        arch = "x86_64";
    } else if (output.find("aarch64") != std::string::npos) {
        LOG().info(log_node_info + ",find arch result : aarch64");
        arch = "aarch64";
    } else {
        LOG().error(log_node_info + ",fail to find arch type");
        arch = "UNKNOWN";
    }
    LOG().info(progress_line(node, log_node_info + "检测操作系统架构为 " + arch + " "));
    LOG().info(log_node_info + ",updating systemStructure info into node and message");
    base::json::Value& info = detail_info(node);
    // dst picks the key, so a destination run leaves the source's systemStructure in the same map
    // untouched.
    info[dst ? "dst_systemStructure" : "systemStructure"] = arch;
    // The message gets the whole map as text, under the same key for source and destination. It is
    // rendered after the assignment above so that the text includes the new architecture.
    message["system_detail_info"] = json_text(info);
    LOG().info(log_node_info + ",remote arch check finish");
}

// Stores the kernel release in the message only; the node is not changed. A failed command gives
// "UNKNOWN".
void CheckTargetDetailActor::target_kernel_check(Node& node, base::json::Value& message,
                                                 const std::string& log_node_info) {
    LOG().info(log_node_info + ",start os system arch check");
    LOG().info(log_node_info + ", sending uname -r command");
    auto [status, output] = ExecuteCmd::execute_cmd(Argv{"uname", "-r"});
    std::string kernel = status == 0 ? output : "UNKNOWN";
    kernel = text::replace(kernel, "$?\"", "");
    // "\r\n" has to go before "\n": the other way round, the line feed would be removed first and
    // a stray carriage return would stay in the version.
    kernel = text::replace(kernel, "\r\n", "");
    kernel = text::replace(kernel, "\n", "");
    LOG().info(progress_line(node, log_node_info + "检测操作系统内核为 " + kernel + " "));
    LOG().info(log_node_info + ",updating kernel_result info into message ");
    message["source_system_kernel_version"] = kernel;
    LOG().info(log_node_info + ",remote kernel check finish");
}

// Sums the size, used and available columns over the accepted df rows and stores three texts
// ending in "G". With dst set the keys become dst_dev_space, dst_dev_used_space and
// dst_dev_avail_space.
void CheckTargetDetailActor::target_dev_space(Node& node, base::json::Value& message, const std::string& log_node_info,
                                              bool dst) {
    const int conversion_unit = 1024;
    LOG().info(log_node_info + " start os /dev space check");
    auto [status, output] = ExecuteCmd::execute_cmd(std::vector<Argv>{{"df", "-P"}, {"grep", "/dev"}});
    output = text::strip(output);
    // "UNKNOWN" splits into a single field, so the loop below skips it and a failed command is
    // reported as zero figures, not as an unknown value.
    if (status != 0)
        output = "UNKNOWN";
    std::int64_t total = 0, used = 0, avail = 0;
    // A device that df lists more than once (bind mounts of one file system) counts once.
    std::set<std::string> devices;
    for (const std::string& line : text::split(output, "\n")) {
        // df pads its columns with runs of blanks, which split turns into empty pieces; dropping
        // those leaves the real columns at fixed positions.
        std::vector<std::string> fields;
        for (const std::string& piece : text::split(line, " "))
            if (!piece.empty())
                fields.push_back(piece);
        // grep also passes rows where "/dev" occurs only in the mount point, such as tmpfs on
        // /dev/shm; testing the first field removes them. The column count must be exactly six, so
        // a mount point containing a blank drops its row.
        if (fields.size() != 6 || fields[0].find("/dev") == std::string::npos)
            continue;
        if (!devices.insert(fields[0]).second)
            continue;
        total += block_count(fields[1]);
        used += block_count(fields[2]);
        avail += block_count(fields[3]);
    }
    // Two divisions by 1024 turn 1024-byte blocks into GiB: 52428800 blocks / 1048576 = 50. The
    // division is done in double to keep the fraction.
    const double divisor = static_cast<double>(conversion_unit) * conversion_unit;
    const std::string a = one_decimal(static_cast<double>(total) / divisor);
    const std::string b = one_decimal(static_cast<double>(used) / divisor);
    const std::string c = one_decimal(static_cast<double>(avail) / divisor);
    LOG().info("total dev space is " + a + ",used space is " + b + ",avail space is " + c);
    const std::string prefix = dst ? "dst_" : "";
    message[prefix + "dev_space"] = a + "G";
    message[prefix + "dev_used_space"] = b + "G";
    message[prefix + "dev_avail_space"] = c + "G";
    LOG().info(progress_line(node, log_node_info + "磁盘内存检测为" + a + "G-" + b + "G-" + c + "G"));
}

// Reads the ID from os-release for the logs, then stores the first line of a release file as
// real_source_system_version in both message and node. When no release file yields text, that key
// is written to neither.
void CheckTargetDetailActor::target_osname_check(Node& node, base::json::Value& message,
                                                 const std::string& log_node_info) {
    LOG().info(log_node_info + ",start os name check......");
    LOG().info(log_node_info + ",start os system type check ");
    const base::json::Value* source_version = member(node, "source_system_version");
    LOG().info("sending cat /etc/os-release");
    const std::string os_release = ExecuteCmd::execute_cmd(Argv{"cat", os_release_path}).second;
    const common::os_release::Fields fields =
        common::os_release::parse_text(os_release, common::os_release::node_detail_reading());
    // One log entry for each ID line found; the loop has no other effect.
    for (std::size_t n = fields.lines_of("ID"); n > 0; --n)
        LOG().info(log_node_info + ",find os id");
    // A line that is "ID" alone has no value to take: OsReleaseError.
    const std::string os_id = fields.value("ID");
    LOG().info(log_node_info + ",source version is " + value_text(source_version) + ",check result is " + os_id);
    std::string release;
    for (const std::string& path : release_files) {
        const Argv cmd{"cat", path};
        LOG().info("start send cmd: " + list_text(cmd));
        auto [status, output] = ExecuteCmd::execute_cmd(cmd);
        // The first file that cat reads successfully ends the search, even when it is empty; an
        // empty one then leaves the release text unset.
        if (status == 0) {
            release = output;
            break;
        }
        LOG().error(log_node_info + " fail to get " + path);
    }
    if (!release.empty()) {
        release = text::replace(release, "$?\"", "");
        // Keeps the first line only. Without a newline, find returns npos and substr keeps the
        // whole text.
        release = release.substr(0, release.find('\n'));
        LOG().info("real_os_result is " + release);
        message["real_source_system_version"] = release;
        node["real_source_system_version"] = release;
    }
    LOG().info(progress_line(node, log_node_info + "操作系统版本为" + os_id));
    LOG().info(log_node_info + ",remote os name check finish");
}

// Uses the same dst test as run, so the reported name and the facts collected agree.
std::string CheckConfMigrateDetailActor::report_name(const Node& node) {
    return truthy_member(node) ? "CheckConfMigrateDstDetailActor" : "CheckConfMigrateSrcDetailActor";
}

// A source host gets all five steps, a destination host only disk space, host name and
// architecture. The verdict is SUCCESS unless a step or a missing task_id throws.
ReturnMessage CheckConfMigrateDetailActor::run(Node& node) {
    base::json::Value message = base::json::Value::object();
    // Looks up task_id again at each call. The text is an argument of the step, so a missing
    // task_id throws before the first step has sent a command.
    auto task_text = [&node] { return value_text(&required_member(node, "task_id")); };
    const bool dst = truthy_member(node);
    if (!dst) {
        CheckTargetDetailActor::target_osname_check(node, message, task_text());
        CheckTargetDetailActor::target_kernel_check(node, message, task_text());
    }
    CheckTargetDetailActor::target_dev_space(node, message, task_text(), dst);
    get_hostname(message, dst);
    CheckTargetDetailActor::target_arch_check(node, message, task_text(), dst);
    std::string solution = marked("CheckConfMigrateDetailActor_successful_solution");
    std::string reason = marked("CheckConfMigrateDetailActor_successful_reason");
    return ReturnMessage(SUCCESS, std::move(solution), std::move(message), std::move(reason));
}

// Unlike the method of the same name in CheckTargetDetailActor, this one has no node parameter and
// fills only the message. The failure rules are the same: "UNKNOWN" on a non-zero exit, an
// exception on empty output.
void CheckConfMigrateDetailActor::get_hostname(base::json::Value& message, bool dst) {
    LOG().info("sending hostname");
    auto [status, output] = ExecuteCmd::execute_cmd(Argv{"hostname"});
    const char* key = dst ? "dst_node_name" : "node_name";
    if (status != 0) {
        LOG().error("Sending the command [hostname] error");
        message[key] = "UNKNOWN";
        return;
    }
    message[key] = last_line(output);
}

}  // namespace vx::env_check
