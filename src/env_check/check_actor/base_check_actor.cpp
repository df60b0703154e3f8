/*
 * Supplies the shared behaviour behind the environment-check actors: the JSON truth test, the
 * construction of result records, the configuration path and the value lookup. Actors exchange
 * values through one process-wide cache object and the run's node, and get_cur_node_value consults
 * the cache before the node. The same truth test decides whether a result message counts as absent
 * and whether a cached value counts as set.
 */
#include "env_check/check_actor/base_check_actor.hpp"

#include <stdexcept>

#include "base/fs.hpp"
#include "common/constants/paths.hpp"

namespace vx::env_check {

// Objects, arrays and whatever else reaches the default branch are true when they hold something,
// so {} and [] are false. The text "0" is true, since only its length counts.
bool truthy(const base::json::Value& value) {
    switch (value.type()) {
        case base::json::Value::value_t::null:
        case base::json::Value::value_t::discarded:
            return false;
        case base::json::Value::value_t::boolean:
            return value.get<bool>();
        case base::json::Value::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case base::json::Value::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case base::json::Value::value_t::number_float:
            return value.get<double>() != 0.0;
        case base::json::Value::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        default:
            return !value.empty();
    }
}

ReturnMessage::ReturnMessage(bool result_, std::string solution_, base::json::Value message_,
                             std::string failed_reason_)
    : result(result_), solution(std::move(solution_)), failed_reason(std::move(failed_reason_)) {
    // The truth test comes before the type test, so "" or 0 turns into an empty object, while "x"
    // or 5 throws.
    if (!truthy(message_))
        message = base::json::Value::object();
    else if (!message_.is_object())
        throw std::invalid_argument("the message of an actor result must be a map");
    else
        message = std::move(message_);
}

// Normalising folds env_check/check_actor/../ into env_check before the file name is joined on.
// The path is built on the first call and the same string is returned afterwards.
const std::string& BaseCheckActor::ENV_CHECK_CONFIG_PATH() {
    // The actor modules live in <sources>/env_check/check_actor; the file is beside the scheduler.
    static const std::string path =
        base::fs::join(base::fs::normpath(base::fs::join(common::SOURCES_DIR, "env_check/check_actor", "../")),
                       "check_scheduler/check_actor_config.ini");
    return path;
}

ReturnMessage BaseCheckActor::run(Node&) {
    return ReturnMessage();
}

base::json::Value& BaseCheckActor::message_cache() {
    static base::json::Value cache = base::json::Value::object();
    return cache;
}

std::string BaseCheckActor::get_cur_node_value(const Node& node, const std::string& key) {
    const base::json::Value& cache = message_cache();
    // A cached value that tests false, such as "", does not hide the node's member; the lookup
    // goes on below.
    if (auto it = cache.find(key); it != cache.end() && truthy(*it)) {
        if (!it->is_string())
            throw std::invalid_argument("cached value of " + key + " is not a text");
        return it->get<std::string>();
    }
    if (!node.is_object() || !node.contains(key))
        throw std::out_of_range(key);
    const base::json::Value& value = node.at(key);
    if (!value.is_string())
        throw std::invalid_argument("node value of " + key + " is not a text");
    std::string out;
    // Only U+0020 is dropped, so "a b" becomes "ab" while a tab stays. A cached text, returned
    // above, keeps its blanks.
    for (char c : value.get_ref<const std::string&>())
        if (c != ' ')
            out += c;
    return out;
}

}  // namespace vx::env_check
