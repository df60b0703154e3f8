/*
 * Builds the request for an adapt actor, turns node values into text without failing on absent
 * members, and replaces host files after saving their old content. The value helpers build on
 * member_of, which answers with a null pointer instead of throwing.
 */
#include "env_check/actor_common_methods/scene_support.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/fs.hpp"
#include "common/switch_locale.hpp"

namespace vx::env_check {

base::json::Value scene_request(std::string_view adapt_task_type) {
    base::json::Value request = base::json::Value::object();
    request["task_type"] = std::string(adapt_task_type);
    request["user_task_on"] = std::string(UN_REBOOT_POST_SCRIPT);
    return request;
}

std::string marked(std::string_view key) {
    return common::language().get_language_by_key(key);
}

const base::json::Value* member_of(const base::json::Value& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(std::string(key));
    // The pointer leads into `object` itself, so it is valid only while that object lives and is
    // not changed.
    return it == object.end() ? nullptr : &*it;
}

std::string node_text(const base::json::Value& node, std::string_view key) {
    const base::json::Value* v = member_of(node, key);
    if (v == nullptr || v->is_null())
        return "None";
    if (v->is_string())
        return v->get<std::string>();
    if (v->is_boolean())
        return v->get<bool>() ? "True" : "False";
    return base::json::repr(*v);
}

std::string node_log_prefix(const base::json::Value& node) {
    return "in node < id:" + node_text(node, "id") + " ip:" + node_text(node, "ip_address") + " >";
}

void rewrite_with_backup(const std::string& path, const std::string& content, const std::string& backup_path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw base::fs::OsError(errno, path);
    const std::string old = base::fs::read_file(path);
    // The backup comes first, so a failure here leaves `path` untouched. The mask keeps the
    // permission bits and drops the file type: 0100640 becomes 0640.
    base::fs::write_file_atomic(backup_path, old, st.st_mode & 07777);
    base::fs::write_file_atomic(path, content);
}

bool is_plain_component(std::string_view name) {
    // A NUL would cut the name short once it is passed to the system as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace vx::env_check
