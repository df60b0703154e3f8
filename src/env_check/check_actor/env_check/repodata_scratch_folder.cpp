/*
 * Prepares, checks and removes the folder that receives one node's repository metadata. The path
 * returned by create_scratch_folder is the one that fetch_primary_databases fills and
 * delete_scratch_folder removes. The fetch goes through the caller's store, and
 * source_without_primary then compares the store's source folders with the primary databases
 * found. Failures reach the caller as a FAIL verdict or as a text, while a failed final removal is
 * just logged.
 */
#include "env_check/check_actor/env_check/repodata_scratch_folder.hpp"

#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "env_check/actor_common_methods/execute_cmd.hpp"
#include "env_check/actor_common_methods/scene_support.hpp"
#include "uplift_probe/datastruct/dest_database_operate.hpp"

namespace vx::env_check {

// Returned by reference, so an assignment to the result changes the root for later calls.
std::string& REPODATA_ROOT() {
    static std::string root = "/opt/Velantrimox-upgrade/";
    return root;
}

std::pair<std::string, ReturnMessage> create_scratch_folder(const Node& node, const ScratchTexts& texts) {
    auto& log = common::UPLIFT_PROBE_LOG();
    const std::string folder_name = node_text(node, "id") + "-" + node_text(node, "ip_address") + "-repodata";
    const std::string path = REPODATA_ROOT() + folder_name;
    const Argv mkdir_cmd{"mkdir", path};
    // Shared by a refused name and a failed mkdir, so a refused name is reported with the mkdir
    // command although it was not run.
    auto create_failure = [&] {
        log.error(base::text::replace(texts.create_failed_log, "%s", path));
        auto [solution, reason] = texts.create_failed(path, "[" + base::text::repr(mkdir_cmd) + "]");
        return std::pair{std::string(), ReturnMessage(BaseCheckActor::FAIL, solution, nullptr, reason)};
    };
    // Must stay ahead of the rm -rf below: the name is built from node values, and a slash in one
    // of them would aim the removal at another folder.
    if (!is_plain_component(folder_name))
        return create_failure();
    // What an earlier run left is removed first, because mkdir without -p fails on an existing
    // path. For the same reason the parent folder must exist already.
    if (base::fs::lexists(path)) {
        const Argv rm_cmd{"rm", "-rf", path};
        if (ExecuteCmd::execute_cmd(rm_cmd).first != 0) {
            log.error(base::text::replace(texts.remove_failed_log, "%s", path));
            auto [solution, reason] = texts.remove_failed(path, "[" + base::text::repr(rm_cmd) + "]");
            return {"", ReturnMessage(BaseCheckActor::FAIL, solution, nullptr, reason)};
        }
    }
    if (ExecuteCmd::execute_cmd(mkdir_cmd).first != 0)
        return create_failure();
    return {path, ReturnMessage(BaseCheckActor::SUCCESS)};
}

void delete_scratch_folder(const std::string& path, const ScratchTexts& texts) {
    auto& log = common::UPLIFT_PROBE_LOG();
    if (ExecuteCmd::execute_cmd(Argv{"rm", "-rf", path}).first != 0)
        log.error(base::text::replace(texts.delete_failed_log, "%s", path));
    else
        log.info(base::text::replace(texts.delete_done_log, "%s", path));
}

std::string source_without_primary(probe::DestDatabaseOperate& store) {
    const auto& primaries = store.find_file_by_suffix(probe::DestDatabaseOperate::PRIMARY_SQLITE);
    if (!store.dest_data.is_object() || store.dest_data.empty())
        return primaries.empty() ? std::string("the repository") : std::string();
    for (const auto& [url, folder] : store.dest_data.items()) {
        // A source whose folder is not a text cannot be compared and is passed over.
        if (!folder.is_string())
            continue;
        // The slash keeps similar names apart: without it a database in /a/repo10 would count for
        // the folder /a/repo1.
        const std::string prefix = folder.get<std::string>() + "/";
        bool found = false;
        for (const auto& p : primaries)
            found = found || base::text::startswith(p, prefix);
        // The address goes into messages, so its credentials are masked here.
        if (!found)
            return base::text::mask_url_credentials(url);
    }
    return "";
}

std::vector<std::string> repo_info_baseurls(const Node& node) {
    std::vector<std::string> baseurls;
    const base::json::Value* info = member_of(node, "repo_info");
    if (info != nullptr && !info->is_object())
        throw std::invalid_argument("repo_info is not a map");
    if (const base::json::Value* urls = info ? member_of(*info, "baseurl") : nullptr)
        for (const auto& u : *urls)
            baseurls.push_back(u.get<std::string>());
    return baseurls;
}

std::string fetch_primary_databases(probe::DestDatabaseOperate& store, const std::vector<std::string>& baseurls,
                                    const std::string& folder) {
    // An exception from the store or from the comparison becomes the returned text, so a failed
    // fetch does not end the caller's check.
    try {
        store.add_source(base::text::join(",", baseurls), folder);
        const std::string missing = source_without_primary(store);
        return missing.empty() ? std::string() : "no primary database was fetched from " + missing;
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace vx::env_check
