#include "env_check/check_actor/env_check/path_attribute_scan_check_actor.hpp"

#include <filesystem>
#include <set>
#include <system_error>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/logger_generator.hpp"
#include "env_check/check_actor/env_check/actor_texts.hpp"
#include "env_check/check_actor/env_check/backup_path_set.hpp"

namespace vx::env_check {

namespace {

using namespace actor_texts;
namespace text = base::text;

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

bool attribute_field(const std::string& field) {
    if (field.empty())
        return false;
    for (char c : field)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
            return false;
    return true;
}

}  // namespace

ReturnMessage PathAttributeScanCheckActor::run(Node& node) {
    LOG().info("start to check attribute of paths...");
    const Scan scan = _check_attribute(backup_path_set(node));
    if (scan.passed()) {
        std::string reason = marked("PathAttributeScanCheckActor_successful_reason");
        std::string solution = marked("PathAttributeScanCheckActor_successful_solution");
        return ReturnMessage(SUCCESS, std::move(solution), nullptr, std::move(reason));
    }
    if (!scan.failing_entries.empty()) {
        std::string reason = marked("PathAttributeScanCheckActor_failed_reason_1") + scan.failing_entries;
        std::string solution = marked("PathAttributeScanCheckActor_failed_solution_1");
        return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
    }
    std::string reason = marked("PathAttributeScanCheckActor_failed_reason_2") + list_text(scan.unlisted);
    std::string solution = marked("PathAttributeScanCheckActor_failed_solution_2");
    return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
}

std::optional<std::pair<std::string, std::string>> PathAttributeScanCheckActor::parse_line(const std::string& line) {
    const std::vector<std::string> fields = text::split_whitespace(line, 1);
    if (fields.size() != 2 || !attribute_field(fields[0]))
        return std::nullopt;
    return std::make_pair(fields[0], fields[1]);
}

PathAttributeScanCheckActor::Scan PathAttributeScanCheckActor::_check_attribute(
    const std::vector<std::string>& scan_path_list) {
    Scan scan;
    std::set<std::string> check_fail_set;
    for (const std::string& scan_path : scan_path_list) {
        if (!base::fs::exists(scan_path)) {
            LOG().info("check [" + scan_path + "] not exist, ignore it...");
            continue;
        }
        std::error_code ec;
        if (std::filesystem::is_symlink(scan_path, ec)) {
            LOG().info("check [" + scan_path + "] is soft link, ignore it...");
            continue;
        }
        const common::CommandResult listing = common::CommandExecutor::run_single_cmd({"lsattr", "-aR", scan_path});
        if (listing.status != 0 || !listing.output) {
            LOG().warning("check [" + scan_path + "] get lsattr info fail: " + listing.error);
            scan.unlisted.push_back(scan_path);
            continue;
        }
        // The scan root's own "." and its parent ".." lie outside what is backed up here.
        const std::string root = text::rstrip(scan_path, "/");
        const std::string own = root + "/.", parent = root + "/..";
        for (const std::string& line : text::splitlines(*listing.output)) {
            const auto parsed = parse_line(line);
            if (!parsed)
                continue;
            const auto& [attrs, path] = *parsed;
            if (path == own || path == parent)
                continue;
            if (attrs.find('i') == std::string::npos && attrs.find('a') == std::string::npos)
                continue;
            check_fail_set.insert("[" + attrs + " " + base::fs::realpath(path) + "],");
            LOG().error("result:[" + attrs + " " + path + " has attribute[immutable or append only]...");
        }
    }
    for (const std::string& entry : check_fail_set)
        scan.failing_entries += entry;
    return scan;
}

}  // namespace vx::env_check
