/*
 * Builds an "address:port" text from the node and compares it with the first line of a file under
 * config_path. run makes that text first, so an incomplete node fails before the file is looked
 * at. _get_check_result then records the text when there is no such file yet, or leaves the
 * comparison to _ip_file_check. The file carries the state from one run to the next, so whichever
 * node is recorded first decides the outcome for later ones. On a mismatch run reads the file once
 * more to name its content in the message.
 */
#include "env_check/check_actor/env_check/duplicate_node_check_actor.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/logger_generator.hpp"
#include "env_check/check_actor/env_check/actor_texts.hpp"

namespace vx::env_check {

namespace {

using namespace actor_texts;

// The trimmed text form of a part of the identity; empty for an absent, null or blank value.
std::string identity_part(const Node& node, std::string_view key) {
    const base::json::Value* value = member(node, key);
    if (value == nullptr || value->is_null())
        return {};
    return base::text::strip(value_text(value));
}

}  // namespace

ReturnMessage DuplicateNodeCheckActor::run(Node& node) {
    const std::string check_path = base::fs::join(config_path, "Velantrimox_ip_check");
    const std::string ip_info = _gen_ip_info(node);
    if (ip_info.empty()) {
        // No identity to record or compare: the parts that are absent or blank.
        std::string parts;
        // identity_part gives the same empty text for all three cases, so the member is looked up
        // again to tell them apart. A node without ip_address and with a port of two spaces gives
        // "ip_address is missing, port is blank".
        for (const std::string_view key : {"ip_address", "port"}) {
            const base::json::Value* value = member(node, key);
            if (value == nullptr)
                parts += (parts.empty() ? "" : ", ") + std::string(key) + " is missing";
            else if (identity_part(node, key).empty())
                parts +=
                    (parts.empty() ? "" : ", ") + std::string(key) + " is " + (value->is_null() ? "null" : "blank");
        }
        std::string solution = marked("DuplicateNodeCheckActor_no_identity_solution");
        std::string reason = marked("DuplicateNodeCheckActor_no_identity_reason") + parts;
        return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
    }
    if (_get_check_result(check_path, ip_info))
        return _gen_return_message(ip_info, true);
    // Another identity was recorded first: it stays, and the message says which, where, and how
    // a host whose address or port changed is checked under its new one.
    const std::vector<std::string> lines = base::text::splitlines(base::fs::read_file(check_path));
    // front() on an empty list is undefined, so a file without lines gives an empty text here and
    // the message names no recorded identity.
    const std::string recorded = lines.empty() ? std::string() : base::text::strip(lines.front());
    std::string reason = marked("DuplicateNodeCheckActor_other_identity_reason") + recorded + " (recorded in " +
                         check_path + "); the node checked now is " + ip_info;
    std::string solution = marked("DuplicateNodeCheckActor_other_identity_solution") + "rm " + check_path +
                           ", then pre-env-check records " + ip_info + "; otherwise check this host as the node " +
                           recorded;
    return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
}

std::string DuplicateNodeCheckActor::_gen_ip_info(const Node& node) {
    const std::string ip = identity_part(node, "ip_address");
    const std::string port = identity_part(node, "port");
    // Both parts are required, otherwise a half identity such as ":22" would be recorded and later
    // nodes compared with it.
    if (ip.empty() || port.empty())
        return {};
    return ip + ":" + port;
}

bool DuplicateNodeCheckActor::_get_check_result(const std::string& check_path, const std::string& ip_info) {
    if (base::fs::isfile(check_path))
        return _ip_file_check(check_path, ip_info);
    // Written and passed without a comparison, as this node is the first one. The line end is
    // taken off again when _ip_file_check splits and strips the text.
    base::fs::write_file_atomic(check_path, ip_info + "\n", common::CHECK_STATE_FILE_MODE);
    return true;
}

bool DuplicateNodeCheckActor::_ip_file_check(const std::string& check_path, const std::string& ip_info) {
    const std::string content = base::fs::read_file(check_path);
    const std::vector<std::string> lines = base::text::splitlines(content);
    const std::string first = lines.empty() ? std::string() : base::text::strip(lines.front());
    common::UPLIFT_PROBE_LOG().info("get ip_info from file: " + first);
    // The comparison is by exact text, so one host given once by name and once by number counts as
    // two identities. An empty file never matches, because run has already turned away an empty
    // ip_info.
    return first == ip_info;
}

ReturnMessage DuplicateNodeCheckActor::_gen_return_message(const std::string& ip_info, bool result) {
    if (result)
        return ReturnMessage(SUCCESS);
    std::string solution = marked("DuplicateNodeCheckActor_failed_solution") + ip_info;
    std::string reason = marked("DuplicateNodeCheckActor_failed_reason") + ip_info;
    return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
}

}  // namespace vx::env_check
