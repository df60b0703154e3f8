#include "env_check/check_actor/env_check/business_list_actors.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/logger_generator.hpp"
#include "common/rpm_query.hpp"
#include "env_check/actor_common_methods/execute_cmd.hpp"
#include "env_check/actor_common_methods/special_characters.hpp"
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

// The existence test of the path lists: "[ -e PATH ]" as one argument vector.
ListCheck exists_check(const std::vector<std::string>& path_list, const std::string& log_node_info,
                       const std::vector<std::string>& exempt) {
    ListCheck out{true, {}};
    for (const std::string& path : path_list) {
        if (path.empty())
            continue;
        if (std::find(exempt.begin(), exempt.end(), path) != exempt.end())
            continue;
        if (!unusual_glyph_verify(path)) {
            LOG().error(path + ", The input is incorrect.");
            out.second.push_back(path);
            out.first = false;
            continue;
        }
        const int status = ExecuteCmd::execute_cmd(Argv{"[", "-e", path, "]"}).first;
        if (status != 0) {
            LOG().error(log_node_info + ",Execute command failed, exit_status_code is " + std::to_string(status));
            out.second.push_back(path);
            out.first = false;
        }
    }
    return out;
}

}  // namespace

std::string rpm_query_name(const std::string& name) {
    return text::endswith(name, ".rpm") ? name.substr(0, name.size() - 4) : name;
}

bool refused_package_name(const std::string& name) {
    return !unusual_glyph_verify(name) || text::startswith(name, "-");
}

ReturnMessage CheckBusinessRpmListActor::run(Node& node) {
    const std::string prefix = log_node_info(node);
    LOG().info(prefix + ",start persist rpm list check ......");
    auto [result, missing] = rpm_check(comma_list(node, "business_persist_rpm"), prefix);
    if (result) {
        LOG().info(progress_line(node, prefix + "Business software (rpm packages) exist"));
        std::string solution = marked("CheckBusinessRpmListActor_successful_solution");
        std::string reason = marked("CheckBusinessRpmListActor_successful_reason");
        return ReturnMessage(SUCCESS, std::move(solution), nullptr, std::move(reason));
    }
    const std::string listed = list_text(missing);
    LOG().info(progress_line(node, prefix + "The business software (rpm package) does not exist: " + listed));
    LOG().error(prefix + ",Please check the path:" + listed);
    std::string solution = marked("CheckBusinessRpmListActor_failed_solution") + listed;
    std::string reason = marked("CheckBusinessRpmListActor_failed_reason") + listed;
    return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
}

ListCheck CheckBusinessRpmListActor::rpm_check(const std::vector<std::string>& rpm_list,
                                               const std::string& log_node_info) {
    ListCheck out{true, {}};
    for (const std::string& typed : rpm_list) {
        if (typed.empty())
            continue;
        const std::string name = rpm_query_name(typed);
        if (refused_package_name(typed) || refused_package_name(name)) {
            LOG().error(typed + ", The input is incorrect.");
            out.second.push_back(typed);
            out.first = false;
            continue;
        }
        const int status = ExecuteCmd::execute_cmd(common::rpm::installed_query(name)).first;
        if (status != 0) {
            LOG().error(log_node_info + ",Execute command failed, exit_status_code is " + std::to_string(status));
            out.second.push_back(name);
            out.first = false;
        }
    }
    return out;
}

ReturnMessage CheckBusinessPersistRpmListActor::run(Node& node) {
    const std::string prefix = log_node_info(node);
    LOG().info(prefix + ",start persist business rpm list check ......");
    auto [result, missing, space] = rpm_check(comma_list(node, "persist_rpm"), prefix);
    base::json::Value& info = node.at("system_detail_info");
    if (!info.is_object())
        throw std::invalid_argument("system_detail_info of the node is not a map");
    info["bp_rpm_space_size"] = space;
    base::json::Value message = base::json::Value::object();
    message["system_detail_info"] = json_text(info);
    if (result) {
        LOG().info(
            progress_line(node, prefix + "Business software (rpm packages) that don't need to be upgraded exist"));
        std::string solution = marked("CheckBusinessPersistRpmListActor_successful_solution");
        std::string reason = marked("CheckBusinessPersistRpmListActor_successful_reason");
        return ReturnMessage(SUCCESS, std::move(solution), std::move(message), std::move(reason));
    }
    const std::string listed = list_text(missing);
    LOG().info(progress_line(
        node, prefix + "The business software (rpm packages) that don't need to be upgraded don't exist: " + listed));
    LOG().error(prefix + ",Please check the path:" + listed);
    std::string reason = marked("CheckBusinessPersistRpmListActor_failed_reason") + "[" + listed + "]";
    std::string solution = marked("CheckBusinessPersistRpmListActor_failed_solution");
    return ReturnMessage(FAIL, std::move(solution), std::move(message), std::move(reason));
}

std::tuple<bool, std::vector<std::string>, std::string> CheckBusinessPersistRpmListActor::rpm_check(
    const std::vector<std::string>& rpm_list, const std::string& log_node_info) {
    bool result = true;
    std::vector<std::string> missing;
    std::int64_t total = 0;
    for (const std::string& typed : rpm_list) {
        if (typed.empty())
            continue;
        const std::string name = rpm_query_name(typed);
        if (refused_package_name(typed) || refused_package_name(name)) {
            LOG().error(typed + ", The input is incorrect.");
            missing.push_back(typed);
            result = false;
            continue;
        }
        const common::CommandResult query = common::CommandExecutor::run_single_cmd(common::rpm::installed_query(name));
        if (query.status != 0) {
            LOG().error(log_node_info + ",Execute command failed, exit_status_code is " + status_text(query.status));
            missing.push_back(name);
            result = false;
            continue;
        }
        const std::int64_t size = get_rpm_space(name);
        total += size;
        LOG().info("==current " + name + " size " + std::to_string(size) + "==All rpm size " + std::to_string(total) +
                   "==");
    }
    const std::string space = one_decimal(static_cast<double>(total) / 1024 / 1024 / 1024);
    LOG().info("get " + list_text(rpm_list) + " space size is " + space + "G");
    return {result, missing, space};
}

std::int64_t CheckBusinessPersistRpmListActor::get_rpm_space(const std::string& rpm) {
    const common::CommandResult listing = common::CommandExecutor::run_single_cmd(common::rpm::files_query(rpm));
    if (listing.status != 0 || !listing.output)
        return 0;
    std::set<std::string> paths;
    for (const std::string& line : text::splitlines(*listing.output)) {
        // rpm's note for a package without files names no path.
        if (line == "(contains no files)" || line.empty())
            continue;
        paths.insert(line);
    }
    std::int64_t size = 0;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            LOG().warning(rpm + "--" + path + "--get space size ERROR");
            continue;
        }
        if (S_ISDIR(st.st_mode))
            continue;
        size += static_cast<std::int64_t>(st.st_size);
    }
    return size;
}

ReturnMessage CheckBusinessPathListActor::run(Node& node) {
    const std::string prefix = log_node_info(node);
    LOG().info(prefix + ",start backup directory check ......");
    auto [result, missing] = path_check(comma_list(node, "persist_path"), prefix);
    if (result) {
        LOG().info(progress_line(node, prefix + "the business software (directory) exists"));
        std::string solution = marked("CheckBusinessPathListActor_successful_solution");
        std::string reason = marked("CheckBusinessPathListActor_successful_reason");
        return ReturnMessage(SUCCESS, std::move(solution), nullptr, std::move(reason));
    }
    const std::string listed = list_text(missing);
    LOG().info(progress_line(node, prefix + "the business software (directory) doesn't exist: " + listed));
    LOG().error(prefix + ",the business software (directory) does not exist. Check the directory: " + listed);
    std::string solution = marked("CheckBusinessPathListActor_failed_solution") + "[" + listed + "]";
    std::string reason = marked("CheckBusinessPathListActor_failed_reason") + "[" + listed + "]";
    return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
}

ListCheck CheckBusinessPathListActor::path_check(const std::vector<std::string>& path_list,
                                                 const std::string& log_node_info) {
    return exists_check(path_list, log_node_info, {});
}

ReturnMessage CheckBackDirExistActor::run(Node& node) {
    std::string solution = marked("CheckBackDirExistActor_successful_solution");
    const std::string prefix = log_node_info(node);
    LOG().info(prefix + ",start backup directory check ......");
    auto [result, missing] = path_check(comma_list(node, "bak_dir"), prefix);
    if (result) {
        LOG().info(progress_line(node, prefix + "All backup directories exist"));
        std::string reason = marked("CheckBackDirExistActor_successful_reason");
        return ReturnMessage(SUCCESS, std::move(solution), nullptr, std::move(reason));
    }
    const std::string listed = list_text(missing);
    LOG().info(progress_line(node, prefix + "The backup directory don't exist: " + listed));
    solution = marked("CheckBackDirExistActor_failed_solution");
    LOG().error(
        prefix +
        ".the backup directory does not exist. Please check whether the entered directory is correct:" + listed);
    std::string reason = marked("CheckBackDirExistActor_failed_reason");
    return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
}

ListCheck CheckBackDirExistActor::path_check(const std::vector<std::string>& path_list,
                                             const std::string& log_node_info) {
    return exists_check(path_list, log_node_info, excluded_backup_dirs(os_release_path));
}

}  // namespace vx::env_check
