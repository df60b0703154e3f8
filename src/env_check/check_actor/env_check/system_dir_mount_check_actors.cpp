/*
 * Refuses a host whose system folders are mounted separately, using two ways of asking. One check
 * takes the whole df listing and compares path components, so it also catches folders further
 * down; the other puts a question to mountpoint for each fixed folder and sees just that folder.
 * Both look at the error text of a command first and fail on it, so a query that reported trouble
 * is not read as an absence of mounts. Offending mount points are collected and named together in
 * the reason.
 */
#include "env_check/check_actor/env_check/system_dir_mount_check_actors.hpp"

#include <algorithm>

#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/limits.hpp"
#include "common/logger_generator.hpp"

namespace vx::env_check {

namespace {

// Lets a command that ended without an exit status appear as "None" in the messages.
std::string status_text(const std::optional<int>& status) {
    return status ? std::to_string(*status) : "None";
}

}  // namespace

ReturnMessage HighImportantDirMountCheckActor::run(Node&) {
    auto& log = common::UPLIFT_PROBE_LOG();
    // The -P option keeps each file system on a single line even when its device name is long,
    // which is what makes the sixth column reliably the mount point.
    const std::vector<base::process::Argv> pipeline{{"df", "-h", "-P"}, {"awk", "{print$6}"}};
    const std::string printed = base::process::pipeline_repr(pipeline);
    const common::CommandResult r = common::CommandExecutor::run_mult_cmd(pipeline, common::HOST_QUERY_TIME_LIMIT);
    // The error text alone decides here; the exit status is merely quoted in the reason.
    if (!r.error.empty()) {
        log.error("Execute command [%s] failed,error:%s", printed, r.error);
        const std::string reason = marked("HighImportantDirMountCheckActor_failed_reason_1") + "[" + printed + "]," +
                                   status_text(r.status) + "," + r.error;
        const std::string solution = marked("HighImportantDirMountCheckActor_failed_solution_1");
        return ReturnMessage(FAIL, solution, nullptr, reason);
    }
    // Splitting at white space also yields "Mounted" from df's heading line; check skips it
    // because it holds no slash.
    const std::vector<std::string> mount_list = base::text::split(r.output.value_or(""));
    log.info("mount point is " + base::text::repr(mount_list));
    const auto [ok, fault_point] = check(mount_list);
    if (ok)
        return ReturnMessage(SUCCESS, "", base::json::Value::object(), "");
    log.error("the directory:[%s] is mounted and cannot be upgraded", base::text::repr(fault_point));
    const std::string reason =
        "[" + base::text::repr(fault_point) + "]" + marked("HighImportantDirMountCheckActor_failed_reason_2");
    const std::string solution = marked("HighImportantDirMountCheckActor_failed_solution_2");
    return ReturnMessage(FAIL, solution, nullptr, reason);
}

std::pair<bool, std::vector<std::string>> HighImportantDirMountCheckActor::check(
    const std::vector<std::string>& mount_list) {
    std::vector<std::string> fault_point;
    for (const std::string& entry : mount_list) {
        // An absolute path starts with an empty piece, so index 1 is its first component:
        // "/lib/modules" gives "", "lib", "modules" and offends. "/" gives two empty pieces and
        // "/library" gives "library"; both pass, as whole components are compared.
        const std::vector<std::string> pieces = base::text::split(entry, "/");
        // A word without a slash has a single piece, and reading pieces[1] for it would run past
        // the end.
        if (pieces.size() == 1)
            continue;
        if (std::find(CHECK_DIR.begin(), CHECK_DIR.end(), pieces[1]) != CHECK_DIR.end())
            fault_point.push_back(entry);
    }
    if (!fault_point.empty()) {
        common::UPLIFT_PROBE_LOG().error(base::text::repr(fault_point) + " cannot be mounted,please check ");
        return {false, fault_point};
    }
    return {true, fault_point};
}

ReturnMessage ImportantSpecialDirMountCheckActor::run(Node&) {
    auto& log = common::UPLIFT_PROBE_LOG();
    std::vector<std::string> found;
    for (std::string_view dir : CHECK_DIR) {
        const std::vector<std::string> command{"mountpoint", "-q", std::string(dir)};
        const common::CommandResult r = common::CommandExecutor::run_single_cmd(command, common::HOST_QUERY_TIME_LIMIT);
        const std::string printed = base::text::repr(command);
        // Error text ends the run at the folder that caused it, so /media is not asked when /mnt
        // fails this way, and a mount found earlier is not named in the message.
        if (!r.error.empty()) {
            log.error("Execute command [%s] failed,error:%s", printed, r.error);
            const std::string solution = marked("ImportantSpecialDirMountCheckActor_failed_solution_1") + "[" +
                                         printed + "]," + status_text(r.status) + "," + r.error;
            const std::string reason = marked("ImportantSpecialDirMountCheckActor_failed_reason_1");
            return ReturnMessage(FAIL, solution, base::json::Value::object(), reason);
        }
        // Another status, or none at all, leaves the folder out of the list. The loop goes on
        // after a hit so that the reason can name both folders.
        if (r.status == 0)
            found.emplace_back(dir);
    }
    if (found.empty())
        return ReturnMessage(SUCCESS, "", base::json::Value::object(), "");
    log.error("The directory of mount point is " + base::text::repr(found));
    const std::string reason = base::text::repr(found) + marked("ImportantSpecialDirMountCheckActor_failed_reason_2");
    const std::string solution = marked("ImportantSpecialDirMountCheckActor_failed_solution_2");
    return ReturnMessage(FAIL, solution, base::json::Value::object(), reason);
}

}  // namespace vx::env_check
