#include "env_check/check_actor/env_check/backup_path_set.hpp"

#include <stdexcept>

#include "base/text.hpp"
#include "common/constants/choices.hpp"
#include "env_check/actor_common_methods/path_exclusion.hpp"
#include "env_check/check_actor/env_check/actor_texts.hpp"

namespace vx::env_check {

namespace {

// The pieces of a comma list; none for an absent, null or empty value.
std::vector<std::string> pieces(const Node& node, std::string_view key) {
    const base::json::Value* value = actor_texts::member(node, key);
    if (value == nullptr || value->is_null())
        return {};
    if (!value->is_string())
        throw std::invalid_argument("the node value " + std::string(key) + " is not a text");
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty())
        return {};
    return base::text::split(text, ",");
}

bool rsync_scheme(const Node& node) {
    const base::json::Value* scheme = actor_texts::member(node, "upgrade_scheme");
    if (scheme == nullptr || !scheme->is_number())
        return false;
    return scheme->get<double>() == common::UpgradeSchemeType::RSYNC_UPGRADE;
}

}  // namespace

std::vector<std::string> backup_path_set(const Node& node) {
    std::vector<std::string> origin;
    if (rsync_scheme(node))
        origin.assign(BASE_CHECK_PATH_LIST_SCHEME_2.begin(), BASE_CHECK_PATH_LIST_SCHEME_2.end());
    else
        origin.assign(BASE_CHECK_PATH_LIST_SCHEME_1.begin(), BASE_CHECK_PATH_LIST_SCHEME_1.end());
    for (std::string& piece : pieces(node, "bak_dir"))
        origin.push_back(std::move(piece));
    const std::vector<std::string> excluded = pieces(node, "ignored_dir");
    return PathExcluede::get_included_path_set(origin, excluded, /*remove_soft_link=*/true);
}

}  // namespace vx::env_check
