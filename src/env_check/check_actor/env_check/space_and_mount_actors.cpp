/*
 * Judges whether the host's file systems, mounts, memory and fstab allow the upgrade; each actor's
 * run returns SUCCESS, or FAIL with a marked solution and reason. The btrfs check and the
 * directory check share mount_types and the test for failed commands, and both look for btrfs, but
 * with opposite results: it fails the first and passes the second. The memory check passes its
 * figure up through three methods, with 0 standing for failure, and for one upgrade scheme also
 * records it in the check-result file. The fstab check reads the file line by line and does not
 * look at what is mounted.
 */
#include "env_check/check_actor/env_check/space_and_mount_actors.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/choices.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/limits.hpp"
#include "common/logger_generator.hpp"
#include "env_check/actor_common_methods/file_helpers.hpp"
#include "env_check/check_actor/env_check/actor_texts.hpp"

namespace vx::env_check {

namespace {

using namespace actor_texts;
namespace text = base::text;

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

std::string status_text(const std::optional<int>& status) {
    return status ? std::to_string(*status) : "None";
}

// What a failed listing left to show: its error text, else its status.
std::string failure_text(const common::CommandResult& result) {
    return result.error.empty() ? "returncode: " + status_text(result.status) : result.error;
}

// Error text alone is enough, even with status 0, and so is a missing status or missing output.
// Callers rely on the last part: once this is false they dereference the output without another
// test.
bool failed(const common::CommandResult& result) {
    return !result.error.empty() || result.status != 0 || !result.output;
}

bool has_btrfs(const std::vector<std::string>& types) {
    return std::find(types.begin(), types.end(), "btrfs") != types.end();
}

// Prints a pipeline as a list of lists, with the separator placed before each command but the
// first.
std::string cmds_text(const std::vector<std::vector<std::string>>& cmds) {
    std::string out = "[";
    for (std::size_t i = 0; i < cmds.size(); ++i)
        out += (i ? ", " : "") + list_text(cmds[i]);
    return out + "]";
}

}  // namespace

std::vector<std::string> mount_types(const std::string& listing) {
    // "<device> on <mount point> type <type> (<options>)"
    std::vector<std::string> types;
    for (const std::string& line : text::splitlines(listing)) {
        // The last occurrence is taken because a mount point may contain the same word: "/dev/sdb1
        // on /mnt/my type x type ext4 (rw)" must give ext4, not x.
        const std::size_t at = line.rfind(" type ");
        if (at == std::string::npos)
            continue;
        // 6 is the length of " type ". One split is enough: "xfs (rw,noatime)" gives "xfs" and
        // leaves the options in the second part. A line that ends after the marker gives no field
        // and adds nothing.
        const std::vector<std::string> rest = text::split_whitespace(line.substr(at + 6), 1);
        if (!rest.empty())
            types.push_back(rest[0]);
    }
    return types;
}

ReturnMessage BtrfsCheckActor::run(Node& node) {
    const base::json::Value* value = member(node, "target_system_version");
    // A missing or non-text target version is an error of the caller's data, so it throws and
    // gives no FAIL verdict.
    if (value == nullptr || !value->is_string())
        throw std::invalid_argument("the node value target_system_version is not a text");
    const std::string target = text::strip(value->get<std::string>());
    // A config_path that is set takes the place of the default configuration file.
    const std::vector<std::string> allowlists =
        get_allowlists(config_path.empty() ? ENV_CHECK_CONFIG_PATH() : config_path);
    LOG().info("In BtrfsCheckActor,the target_system_version is：" + target + "，the allowlists is：" +
               list_text(allowlists));
    // An allowed target passes whatever file systems the host has, and no command is run for it.
    // The comparison is exact, which is why the target was stripped.
    if (std::find(allowlists.begin(), allowlists.end(), target) != allowlists.end()) {
        LOG().info("The target system version is in the allowlists, so the check passed");
        return ReturnMessage(SUCCESS);
    }
    // Used for both lsblk and mount, so that a listing that could not be made fails the check in
    // the same way and is not taken for a host without btrfs.
    auto listing_failure = [](const std::string& cmd_text, const common::CommandResult& result) {
        std::string solution = marked("BtrfsCheckActor_failed_solution_1");
        std::string reason =
            marked("BtrfsCheckActor_failed_reason_1") + "[" + cmd_text + "],[" + failure_text(result) + "]";
        return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
    };
    // lsblk is preferred because it also shows file systems on devices that are not mounted, which
    // mount cannot list.
    if (which_lsblk()) {
        // The type column alone, one line per block device.
        const std::vector<std::string> cmd{"lsblk", "-rno", "FSTYPE"};
        const common::CommandResult result =
            common::CommandExecutor::run_single_cmd(cmd, common::HOST_QUERY_TIME_LIMIT);
        if (failed(result))
            return listing_failure(list_text(cmd), result);
        // A device without a file system gives a blank line, and splitting on whitespace drops it.
        const std::vector<std::string> types = text::split_whitespace(*result.output);
        LOG().info("Fstype is " + list_text(types));
        if (has_btrfs(types)) {
            std::string solution = marked("BtrfsCheckActor_failed_solution_2");
            std::string reason = marked("BtrfsCheckActor_failed_reason_2");
            return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
        }
        return ReturnMessage(SUCCESS);
    }
    const std::vector<std::string> cmd{"mount"};
    const common::CommandResult result = common::CommandExecutor::run_single_cmd(cmd, common::HOST_QUERY_TIME_LIMIT);
    if (failed(result))
        return listing_failure(list_text(cmd), result);
    if (has_btrfs(mount_types(*result.output))) {
        std::string solution = marked("BtrfsCheckActor_failed_solution_3");
        std::string reason = marked("BtrfsCheckActor_failed_reason_3");
        return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
    }
    return ReturnMessage(SUCCESS);
}

// A lookup that ends without a status counts as absent too, and the caller then falls back to
// mount.
bool BtrfsCheckActor::which_lsblk() {
    return common::CommandExecutor::run_single_cmd({"which", "lsblk"}).status == 0;
}

std::vector<std::string> BtrfsCheckActor::get_allowlists(const std::string& path) {
    const std::string value = get_item_value(path, "btrfscheckactor", "allowlist");
    // With no entries no target is allowed, so the file systems are examined.
    if (value.empty())
        return {};
    // Spaces are removed before the split, so "a, b" gives "a" and "b" and the second entry still
    // matches exactly.
    return text::split(text::replace(value, " ", ""), ",");
}

ReturnMessage LowImportantDirMountCheckActor::run(Node&) {
    const std::vector<std::string> cmd_mount{"mount"};
    const common::CommandResult mounted =
        common::CommandExecutor::run_single_cmd(cmd_mount, common::HOST_QUERY_TIME_LIMIT);
    if (failed(mounted)) {
        LOG().error("Execute command [" + list_text(cmd_mount) + "] failed,error:" + failure_text(mounted));
        std::string reason = marked("LowImportantDirMountCheckActor_failed_reason_1") + "[" + list_text(cmd_mount) +
                             "]," + status_text(mounted.status) + "," + failure_text(mounted);
        std::string solution = marked("LowImportantDirMountCheckActor_failed_solution_1");
        return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
    }
    // One mounted btrfs ends the check with SUCCESS before df runs, so the directories are judged
    // just on hosts without it.
    if (has_btrfs(mount_types(*mounted.output)))
        return ReturnMessage(SUCCESS);
    // With -P each file system stays on one line; a long device name could otherwise wrap and
    // shift the columns. The sixth column is the mount point, and on the heading line it is the
    // word "Mounted", which check() passes over.
    const std::vector<std::vector<std::string>> cmd{{"df", "-h", "-P"}, {"awk", "{print$6}"}};
    const common::CommandResult listed = common::CommandExecutor::run_mult_cmd(cmd, common::HOST_QUERY_TIME_LIMIT);
    if (!listed.error.empty() || listed.status != 0) {
        LOG().error("Execute command [" + cmds_text(cmd) + "] failed,error:" + failure_text(listed));
        std::string reason = marked("LowImportantDirMountCheckActor_failed_reason_2") + "[" + cmds_text(cmd) + "]," +
                             status_text(listed.status) + "," + failure_text(listed);
        std::string solution = marked("LowImportantDirMountCheckActor_failed_solution_2");
        return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
    }
    const std::vector<std::string> mount_list = text::split_whitespace(listed.output.value_or(""));
    LOG().info("mount point is " + list_text(mount_list));
    auto [result, fault_point] = check(mount_list);
    if (result)
        return ReturnMessage(SUCCESS);
    LOG().error("the directory:" + list_text(fault_point) + " is mounted. Check whether the space is sufficient");
    std::string reason = list_text(fault_point) + marked("LowImportantDirMountCheckActor_failed_reason_3");
    std::string solution = marked("LowImportantDirMountCheckActor_failed_solution_3");
    return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
}

std::pair<bool, std::vector<std::string>> LowImportantDirMountCheckActor::check(
    const std::vector<std::string>& mount_list) {
    std::vector<std::string> fault_point;
    for (const std::string& mount_point : mount_list) {
        // The mount point begins with a slash, so the first part is empty and the second is the
        // top-level directory: "/usr/local" gives "", "usr" and "local" and is judged by "usr".
        // Mounts deeper in a listed directory are therefore reported as well.
        const std::vector<std::string> single_dir = text::split(mount_point, "/");
        // Text without a slash, such as the heading word from df, has one part; reading the second
        // would run past the end.
        if (single_dir.size() == 1)
            continue;
        if (std::find(CHECK_DIR.begin(), CHECK_DIR.end(), single_dir[1]) != CHECK_DIR.end())
            fault_point.push_back(mount_point);
    }
    if (!fault_point.empty()) {
        LOG().error(list_text(fault_point) + " cannot be mounted,please check ");
        return {false, fault_point};
    }
    return {true, fault_point};
}

ReturnMessage MemoryCheckActor::run(Node& node) {
    auto [figure, record] = check_memory(node);
    // Tested before the figure: a failed reading comes with 0, which would otherwise be reported
    // as too little memory and hide the real reason.
    if (!record.result)
        return record;
    // The figure is in whole MiB and the limit itself fails. 525311 kB is cut to 512 and fails,
    // while 525312 kB is exactly 513 and passes.
    if (figure <= 512) {
        std::string solution = marked("MemoryCheckActor_failed_solution_4");
        std::string reason = marked("MemoryCheckActor_failed_reason_4");
        return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
    }
    return ReturnMessage(SUCCESS);
}

std::pair<std::int64_t, ReturnMessage> MemoryCheckActor::check_memory(const Node& node) {
    auto [kb, record] = get_memoryinfo();
    // get_memoryinfo returns 0 with its failures and never with a success, so the record passed on
    // here holds the reason.
    if (kb == 0) {
        LOG().error("failed to get memory info");
        return {0, std::move(record)};
    }
    // The meminfo file counts in kB; the division drops the remainder.
    const std::int64_t mib = kb / 1024;
    const base::json::Value* scheme = member(node, "upgrade_scheme");
    // The number is compared as a double, so an integer and a floating value of the same size both
    // match. A scheme that is absent or not a number leaves the result file alone, and the check
    // still succeeds.
    if (scheme != nullptr && scheme->is_number() && scheme->get<double>() == common::UpgradeSchemeType::DNF_UPGRADE) {
        // The check-result folder may not exist yet on a host that was never checked.
        base::fs::makedirs(base::fs::dirname(check_result_path), common::DIR_MODE, /*exist_ok=*/true);
        write_topic_to_file(check_result_path, "memory");
        write_item_to_file(check_result_path, "memory_avail", std::to_string(mib) + "\n");
    }
    LOG().info("complete checking memory space");
    return {mib, ReturnMessage(SUCCESS)};
}

std::pair<std::int64_t, ReturnMessage> MemoryCheckActor::get_memoryinfo() {
    // The solution is marked before the reason.
    auto failure = [](std::string_view solution_key, std::string_view reason_key) {
        std::string solution = marked(solution_key);
        std::string reason = marked(reason_key);
        return std::make_pair(std::int64_t{0}, ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason)));
    };
    if (!base::fs::is_file_readable(meminfo_path)) {
        LOG().error("path " + meminfo_path + " isn't readable");
        return failure("MemoryCheckActor_failed_solution_1", "MemoryCheckActor_failed_reason_1");
    }
    std::map<std::string, std::int64_t> table;
    try {
        table = split_fp_to_dict(base::fs::read_file(meminfo_path));
    } catch (const base::fs::OsError& e) {
        LOG().error("get memory info " + meminfo_path + " failed: " + e.what());
        return failure("MemoryCheckActor_failed_solution_2", "MemoryCheckActor_failed_reason_2");
    }
    LOG().info("get memory info " + meminfo_path + " done");
    std::int64_t figure = 0;
    // MemAvailable is preferred, but older kernels do not report it. MemFree steps in when it is
    // missing or 0: with MemAvailable 0 and MemFree 2048 the figure is 2048.
    if (auto it = table.find("MemAvailable"); it != table.end() && it->second != 0)
        figure = it->second;
    else if (auto free = table.find("MemFree"); free != table.end())
        figure = free->second;
    // Keeps 0 reserved for failure, on which check_memory depends.
    if (figure != 0)
        return {figure, ReturnMessage(SUCCESS)};
    LOG().error("file " + meminfo_path + " can't find the key MemAvailable or MemFree");
    return failure("MemoryCheckActor_failed_solution_3", "MemoryCheckActor_failed_reason_3");
}

// Maps the name on each line to its number and ignores the unit: "MemFree: 2048 kB" becomes
// MemFree with 2048. A name that comes twice keeps its last number.
std::map<std::string, std::int64_t> MemoryCheckActor::split_fp_to_dict(const std::string& content) {
    std::map<std::string, std::int64_t> table;
    for (const std::string& line : text::splitlines(content)) {
        const std::vector<std::string> fields = text::split_whitespace(line);
        // Guards the access to the second field. A blank line also ends here and throws, so the
        // content must not have one.
        if (fields.size() < 2)
            throw std::out_of_range("list index out of range");
        const std::string& value = fields[1];
        // Digits alone are accepted, so a signed number or a word skips the line and does not
        // reach stoll, which would throw another exception for a word.
        if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        try {
            // The colon is cut from the name so that lookups can use plain "MemAvailable".
            table[text::rstrip(fields[0], ":")] = std::stoll(value);
        } catch (const std::out_of_range&) {
            // A number too large for stoll loses its line, and the rest of the table is still
            // built.
            continue;
        }
    }
    return table;
}

ReturnMessage FstabCheckActor::run(Node&) {
    // The messages name /etc/fstab even when fstab_path points to another file; the log has the
    // real path.
    if (!base::fs::exists(fstab_path)) {
        LOG().error("can not find: " + fstab_path);
        std::string solution = "/etc/fstab" + marked("FstabCheckActor_failed_solution_1");
        std::string reason = "/etc/fstab" + marked("FstabCheckActor_failed_reason_1");
        return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
    }
    auto [reason, solution] = check_fstab_format();
    // An empty reason means that no line was objected to; check_fstab_format sets reason and
    // solution together.
    if (!reason.empty())
        return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
    return ReturnMessage(SUCCESS);
}

std::pair<std::string, std::string> FstabCheckActor::check_fstab_format() {
    // Each objection overwrites the one before, so the last one is returned, while the log has
    // them all.
    std::string ret_message, solution;
    const std::string content = base::fs::read_file(fstab_path);
    const std::vector<std::string> ignore_mp{"sysfs",  "tmpfs", "proc",     "usbfs", "devpts", "cifs",
                                             "procfs", "ramfs", "devtmpfs", "devfs", "debugfs"};
    LOG().info("The ignore list of the file system is " + list_text(ignore_mp));
    for (const std::string& raw : text::splitlines(content)) {
        const std::string line = text::strip(raw);
        if (line.empty() || text::startswith(line, "#"))
            continue;
        const std::vector<std::string> columns = text::split_whitespace(line);
        // Exactly six columns are required. "/dev/sda1 / ext4 defaults 0 0" has six; without the
        // two final numbers it has four and is objected to, although mount itself would accept it.
        if (columns.size() != 6) {
            ret_message = line + marked("FstabCheckActor_failed_reason_2");
            solution = marked("FstabCheckActor_failed_solution_2");
            LOG().error("In the fstab file :'" + line + "' is not standard format and should have six columns");
            continue;
        }
        const std::string& first = columns[0];
        // From here on just the first column, the device, is judged. Either list is enough to
        // accept it.
        if (check_start_white_list(first) || check_end_white_list(first))
            continue;
        // Virtual file systems have no device and usually repeat their type in the first column,
        // as in "tmpfs /tmp tmpfs defaults 0 0". The type column itself is not consulted.
        if (std::find(ignore_mp.begin(), ignore_mp.end(), text::strip(first)) != ignore_mp.end())
            continue;
        ret_message = first + marked("FstabCheckActor_failed_reason_3");
        solution = first + marked("FstabCheckActor_failed_reason_3");
        LOG().info("File system :'" + first + "' is not in range, please check");
    }
    LOG().info("complete checking fstab file");
    return {ret_message, solution};
}

// One matching prefix is enough; what follows it in the device name is not examined.
bool FstabCheckActor::check_start_white_list(const std::string& date_str) {
    return std::any_of(START_WHITE_LIST.begin(), START_WHITE_LIST.end(),
                       [&](const std::string& p) { return text::startswith(date_str, p); });
}

// The counterpart for endings, for devices recognised by how their name ends and not by how it
// begins.
bool FstabCheckActor::check_end_white_list(const std::string& date_str) {
    return std::any_of(END_WHITE_LIST.begin(), END_WHITE_LIST.end(),
                       [&](const std::string& p) { return text::endswith(date_str, p); });
}

}  // namespace vx::env_check
