// What the scene checks, the adapt actors and the repository checks share: the request by which a
// check asks for its adapt actor, marked message keys, the text forms of node values, the host's
// release, and the rewrite of a host file that keeps a backup copy.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vx::env_check {

// The stage at which adapt actors run, in a later environment-check run.
inline constexpr std::string_view UN_REBOOT_POST_SCRIPT = "un_reboot_post_script";

// The scene request a check puts into its result's message so that the caller runs the adapt
// actor of `adapt_task_type` later: {"task_type": tag, "user_task_on": "un_reboot_post_script"},
// a new object on every call.
base::json::Value scene_request(std::string_view adapt_task_type);

// The marked form of a message key (the language switch's get_language_by_key).
std::string marked(std::string_view key);

// An actor's description that is a message key: marked when it is read (at registration), so
// that no language pack is read while the program starts.
struct MarkedKey {
    std::string_view key;
    operator std::string() const { return marked(key); }
};

// The text form of the node's value under `key` as Python's str() writes it: a text as it is, a
// number in decimal, true/false as True/False, null and an absent key as "None", other values
// in their repr.
std::string node_text(const base::json::Value& node, std::string_view key);

// The member `key` of `object` when `object` is an object that has it, else nullptr.
const base::json::Value* member_of(const base::json::Value& object, std::string_view key);

// "in node < id:ID ip:IP >" of the node.
std::string node_log_prefix(const base::json::Value& node);

// Replaces the text file `path` with `content` through a temporary file in the same folder and a
// rename, after a copy of the old content was written (the same way) to `backup_path` with the
// old file's mode. Throws base::fs::OsError when reading, the backup or the replace fails; the
// old file is then unchanged.
void rewrite_with_backup(const std::string& path, const std::string& content, const std::string& backup_path);

// Whether `name` is one plain path component: not empty, no "/", no NUL, not "." or "..".
bool is_plain_component(std::string_view name);

}  // namespace vx::env_check
