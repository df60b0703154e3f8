#include "env_check/check_actor/env_check/big_file_check_actor.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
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

bool digits_only(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a text of digits names a number greater than 1024.
bool above_1024(const std::string& digits) {
    const std::string s = text::lstrip(digits, "0");
    return s.size() > 4 || (s.size() == 4 && s > "1024");
}

}  // namespace

std::string escape_find_pattern(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

ReturnMessage BigFileCheckActor::run(Node& node) {
    const base::json::Value* bak = member(node, "bak_dir");
    if (bak == nullptr || !bak->is_string())
        throw std::invalid_argument("the node value bak_dir is not a text");
    const std::vector<std::string> bak_dir_list = text::split(bak->get_ref<const std::string&>(), ",");
    std::string ignored;
    if (const base::json::Value* value = member(node, "ignored_dir"); value != nullptr && !value->is_null()) {
        if (!value->is_string())
            throw std::invalid_argument("the node value ignored_dir is not a text");
        ignored = value->get<std::string>();
    }
    auto [limit_ok, limit, limit_record] =
        get_search_file_size_limit(config_path.empty() ? ENV_CHECK_CONFIG_PATH() : config_path);
    if (!limit_ok)
        return limit_record;
    auto [exclude_ok, exclude_dir_list, exclude_record] = get_exclude_dir_list(ignored);
    if (!exclude_ok)
        return exclude_record;
    const std::vector<std::string> skipped = excluded_backup_dirs(os_release_path);
    std::vector<std::string> big_files;
    for (const std::string& entry : bak_dir_list) {
        // "" (no folder of the user's) and the empty pieces of "a,,b" name no folder to search.
        if (entry.empty() || std::find(skipped.begin(), skipped.end(), entry) != skipped.end())
            continue;
        auto [ok, files, record] = search_big_file(entry, limit, exclude_dir_list);
        if (!ok)
            return record;
        big_files.insert(big_files.end(), files.begin(), files.end());
    }
    return return_by_big_list(filter_big_files(big_files, exclude_dir_list));
}

std::tuple<bool, std::string, ReturnMessage> BigFileCheckActor::get_search_file_size_limit(const std::string& path) {
    const std::string configured = get_item_value(path, "check", "min_big_file_limit");
    if (configured.empty())
        return {true, std::to_string(COMMON_BIG_FILE_LIMIT), ReturnMessage(SUCCESS)};
    if (digits_only(configured) && above_1024(configured))
        return {true, configured, ReturnMessage(SUCCESS)};
    LOG().error("min_big_file_limit is:" + configured + "MB,which must be: numeric and greater than 1024MB");
    std::string solution = marked("BigFileCheckActor_failed_solution_1");
    std::string reason = "[" + configured + "]MB" + marked("BigFileCheckActor_failed_reason_1");
    return {false, "", ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason))};
}

std::tuple<bool, std::vector<std::string>, ReturnMessage> BigFileCheckActor::get_exclude_dir_list(
    const std::string& exclude_dir_str) {
    try {
        return {true, get_exclude_directory(exclude_dir_str), ReturnMessage(SUCCESS)};
    } catch (const std::runtime_error&) {
        LOG().error("The directory to be excluded in node fails to be verified. Please check");
        std::string reason = marked("BigFileCheckActor_failed_reason_2");
        std::string solution = marked("BigFileCheckActor_failed_solution_2");
        return {false, {}, ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason))};
    }
}

std::vector<std::string> BigFileCheckActor::get_exclude_directory(const std::string& exclude_dir_str) {
    std::vector<std::string> out;
    if (exclude_dir_str.empty())
        return out;
    for (const std::string& raw : text::split(exclude_dir_str, ",")) {
        const std::string piece = text::strip(raw);
        if (piece.empty())
            continue;
        if (!text::startswith(piece, "/") || !base::fs::exists(piece)) {
            LOG().error("exclude dir " + piece + " error");
            throw std::runtime_error("exclude dir " + piece + " error");
        }
        const std::string path = base::fs::normpath(piece);
        if (!base::fs::is_dir_depth_legal(path)) {
            LOG().error("20 levels and below of exclude dir is allowed");
            throw std::runtime_error("20 levels and below of exclude dir is allowed");
        }
        const std::vector<std::string> parts = text::split(path, "/");
        const std::string top = "/" + (parts.size() > 1 ? parts[1] : std::string());
        if (std::find(FORBIDDEN_EXCLUDE_PATH.begin(), FORBIDDEN_EXCLUDE_PATH.end(), top) !=
            FORBIDDEN_EXCLUDE_PATH.end()) {
            LOG().error("exclude dir can not be in " + top);
            throw std::runtime_error("exclude dir can not be in " + top);
        }
        out.push_back(path);
    }
    return out;
}

std::vector<std::string> BigFileCheckActor::find_command(const std::string& search_dir, const std::string& file_limit,
                                                         const std::vector<std::string>& exclude_dir_list) {
    // find reads a leading "-" as an expression; "./" keeps the entry a starting point.
    std::vector<std::string> cmd{"find",  text::startswith(search_dir, "-") ? "./" + search_dir : search_dir,
                                 "-type", "f",
                                 "-size", "+" + file_limit + "M"};
    if (text::strip(search_dir).empty())
        return cmd;
    for (const std::string& excluded : exclude_dir_list) {
        if (!base::fs::is_within(excluded, search_dir))
            continue;
        const std::string prune = base::fs::realpath(excluded);
        cmd.insert(
            cmd.end(),
            {"!", "-path", base::fs::isfile(prune) ? escape_find_pattern(prune) : escape_find_pattern(prune) + "/*"});
    }
    return cmd;
}

std::tuple<bool, std::vector<std::string>, ReturnMessage> BigFileCheckActor::search_big_file(
    const std::string& search_dir, const std::string& file_limit, const std::vector<std::string>& exclude_dir_list) {
    const std::vector<std::string> cmd = find_command(search_dir, file_limit, exclude_dir_list);
    LOG().info("search big file cmd is： <" + list_text(cmd) + ">");
    const common::CommandResult found = common::CommandExecutor::run_single_cmd(cmd);
    // A search that timed out or could not start has no status: it listed nothing reliable.
    if (found.status != 0) {
        const std::string status = found.status ? std::to_string(*found.status) : "None";
        LOG().error("Execute Command [" + list_text(cmd) + "] Error: " + found.error + ",returncode: " + status);
        std::string solution = marked("BigFileCheckActor_failed_solution_3");
        std::string reason = marked("BigFileCheckActor_failed_reason_3") + "[" + list_text(cmd) + "],[" + status +
                             "],[" + found.error + "]";
        return {false, {}, ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason))};
    }
    std::vector<std::string> files;
    for (const std::string& line : text::splitlines(found.output.value_or("")))
        if (!line.empty())
            files.push_back(line);
    return {true, files, ReturnMessage(SUCCESS)};
}

std::vector<std::string> BigFileCheckActor::filter_big_files(const std::vector<std::string>& big_files,
                                                             const std::vector<std::string>& exclude_dir_list) {
    std::vector<std::string> out;
    for (const std::string& file : big_files) {
        const bool excluded = std::any_of(exclude_dir_list.begin(), exclude_dir_list.end(),
                                          [&](const std::string& dir) { return base::fs::is_within(file, dir); });
        if (!excluded)
            out.push_back(file);
    }
    return out;
}

ReturnMessage BigFileCheckActor::return_by_big_list(const std::vector<std::string>& big_list) {
    if (big_list.empty()) {
        LOG().info("complete checking big dirs and files");
        return ReturnMessage(SUCCESS);
    }
    LOG().error("Large files exist in the backup directory:" + list_text(big_list));
    std::string solution = marked("BigFileCheckActor_failed_solution_4");
    std::string reason = marked("BigFileCheckActor_failed_reason_4") + "[" + list_text(big_list) + "]";
    return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
}

}  // namespace vx::env_check
