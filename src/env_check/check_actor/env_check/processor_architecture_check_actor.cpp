#include "env_check/check_actor/env_check/processor_architecture_check_actor.hpp"

#include <stdexcept>

#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "env_check/check_actor/env_check/repodata_scratch_folder.hpp"
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/database/model/primary_packages.hpp"
#include "uplift_probe/datastruct/dest_database_operate.hpp"

namespace vx::env_check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

const ScratchTexts& scratch_texts() {
    static const ScratchTexts texts{
        .remove_failed_log = "An error occurred when deleting path '%s'",
        .create_failed_log = "Create  path.'%s' error",
        .delete_failed_log = "An error occurred when deleting path '%s'",
        .delete_done_log = "删除路径'%s'成功",
        .remove_failed =
            [](const std::string&, const std::string& cmd) {
                std::string solution = marked("ProcessorArchitectureCheckActor_failed_solution_5");
                return std::pair{solution, marked("ProcessorArchitectureCheckActor_failed_reason_5") + "[" + cmd + "]"};
            },
        .create_failed =
            [](const std::string&, const std::string& cmd) {
                std::string solution = marked("ProcessorArchitectureCheckActor_failed_solution_6");
                return std::pair{solution, marked("ProcessorArchitectureCheckActor_failed_reason_6") + "[" + cmd + "]"};
            },
    };
    return texts;
}

}  // namespace

std::pair<std::string, ReturnMessage> ProcessorArchitectureCheckActor::create_store_repodata_path(const Node& node) {
    return create_scratch_folder(node, scratch_texts());
}

void ProcessorArchitectureCheckActor::delete_store_repodata_path(const std::string& repodata_file_path) {
    delete_scratch_folder(repodata_file_path, scratch_texts());
}

std::pair<std::string, ReturnMessage> ProcessorArchitectureCheckActor::get_arch_from_local_repo(const Node& node) {
    const base::json::Value* detail = member_of(node, "system_detail_info");
    if (detail != nullptr && !detail->is_null() && !detail->is_object())
        throw std::invalid_argument("system_detail_info is not a map");
    const base::json::Value* arch = detail ? member_of(*detail, "systemStructure") : nullptr;
    const std::string text = (arch && arch->is_string()) ? arch->get<std::string>() : "";
    if (!text.empty())
        return {text, ReturnMessage(SUCCESS)};
    LOG().error("Failed to obtain the processor architecture of the node to be upgraded from Node");
    const std::string reason = marked("ProcessorArchitectureCheckActor_failed_reason_1");
    return {"", ReturnMessage(FAIL, marked("ProcessorArchitectureCheckActor_failed_solution_1"), nullptr, reason)};
}

std::pair<bool, ReturnMessage> ProcessorArchitectureCheckActor::check_include_other_arch(
    const std::string& other_arch, const std::vector<std::string>& baseurl_lists) {
    for (const auto& url : baseurl_lists) {
        if (base::text::lower(url).find(other_arch) != std::string::npos) {
            LOG().error(
                "The processor architecture of the node to be upgraded is inconsistent with that of the rpm package on "
                "the repo source");
            const std::string solution = marked("ProcessorArchitectureCheckActor_failed_solution_2");
            return {false,
                    ReturnMessage(FAIL, solution, nullptr, marked("ProcessorArchitectureCheckActor_failed_reason_2"))};
        }
    }
    return {true, ReturnMessage(SUCCESS)};
}

std::vector<std::string> ProcessorArchitectureCheckActor::check_not_include_local_arch(
    const std::string& local_arch, const std::vector<std::string>& baseurl_lists) {
    std::vector<std::string> out;
    for (const auto& url : baseurl_lists)
        if (base::text::lower(url).find(local_arch) == std::string::npos)
            out.push_back(url);
    return out;
}

std::vector<std::string> ProcessorArchitectureCheckActor::search_pkg_name(const std::string& db_path) {
    probe::database::SqliteDBConnector connector(db_path);
    return connector.with_session([&](probe::database::Session& session) {
        std::vector<std::string> names;
        for (const auto& row : session.query_columns<probe::database::PrimaryPackages>({"location_href"}).all()) {
            auto href = row["location_href"].text_or_null();
            if (!href)
                throw std::invalid_argument("a package of " + db_path + " has no location_href");
            names.push_back(*href);
        }
        return names;
    });
}

ReturnMessage ProcessorArchitectureCheckActor::search_wrong_cpu_arch(
    const std::vector<std::string>& special_baseurl_lists, const std::string& other_arch,
    const std::string& repodata_file_path) {
    std::vector<std::string> rpm_name_lists;
    probe::DestDatabaseOperate store;
    const std::string failure = fetch_primary_databases(store, special_baseurl_lists, repodata_file_path);
    if (!failure.empty()) {
        const std::string reason = marked("ProcessorArchitectureCheckActor_failed_reason_3") + failure;
        LOG().error("An exception occurred while downloading repodata according to baseurl, which is\xEF\xBC\x9A" +
                    failure);
        return ReturnMessage(FAIL, marked("ProcessorArchitectureCheckActor_failed_solution_3"), nullptr, reason);
    }
    for (const auto& path : store.find_file_by_suffix(probe::DestDatabaseOperate::PRIMARY_SQLITE))
        for (auto& n : search_pkg_name(path))
            rpm_name_lists.push_back(std::move(n));
    for (const auto& n : rpm_name_lists) {
        if (n.size() > 4 && base::text::endswith(std::string_view(n).substr(0, n.size() - 4), other_arch)) {
            LOG().error(
                "The processor architecture of the node to be upgraded is inconsistent with that of the rpm package on "
                "the repo source");
            const std::string solution = marked("ProcessorArchitectureCheckActor_failed_solution_4");
            return ReturnMessage(FAIL, solution, nullptr, marked("ProcessorArchitectureCheckActor_failed_reason_4"));
        }
    }
    LOG().info(
        "The processor architecture of the node to be upgraded is consistent with that of the rpm package on the repo "
        "source");
    return ReturnMessage(SUCCESS);
}

ReturnMessage ProcessorArchitectureCheckActor::run(Node& node) {
    const std::vector<std::string> baseurls = repo_info_baseurls(node);
    auto [local_arch, verdict] = get_arch_from_local_repo(node);
    if (local_arch.empty())
        return verdict;
    LOG().info("The cpu architecture of the node to be upgraded is:" + local_arch);
    std::string other_arch;
    for (std::string_view a : CPU_ARCH)
        if (a != local_arch) {
            other_arch = std::string(a);
            break;
        }
    auto [passed, other_verdict] = check_include_other_arch(other_arch, baseurls);
    if (!passed)
        return other_verdict;
    const auto special = check_not_include_local_arch(local_arch, baseurls);
    if (special.empty()) {
        LOG().info(
            "The processor architecture of the node to be upgraded is consistent with that of the rpm package on the "
            "repo source");
        return ReturnMessage(SUCCESS);
    }
    auto [folder, folder_verdict] = create_store_repodata_path(node);
    if (folder.empty())
        return folder_verdict;
    LOG().info("The path for saving repodata is\xEF\xBC\x9A" + folder);
    ReturnMessage result = search_wrong_cpu_arch(special, other_arch, folder);
    delete_store_repodata_path(folder);
    return result;
}

}  // namespace vx::env_check
