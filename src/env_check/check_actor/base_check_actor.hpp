// Environment-check actors: the task tags, an actor's result record, the base every actor
// derives from, and the descriptor the registry and the scheduler work on.
//
// An actor is a type that is never instantiated: its metadata are static members and its check
// is the static `run(Node&)`. The base supplies the defaults; an actor hides the members it sets:
//
//   struct DiskActor : BaseCheckActor {
//       static constexpr std::string_view class_name = "DiskActor";
//       static inline const std::string name = "DiskActor";
//       static inline const std::string priority = "mandatory";
//       static inline const std::vector<std::string> task_type{std::string(TaskType::SYSTEM_UPGRADE)};
//       static constexpr std::string_view sort = "10";   // optional; none runs last
//       static constexpr std::array reads{flow::node("bak_dir"), flow::optional("upgrade_scheme")};
//       static constexpr std::array writes{flow::node("node_name")};
//       static ReturnMessage run(Node& node);
//   };
//
// actor_class<DiskActor>() reads those members into an ActorClass. BaseCheckActor has no `reads`
// and `writes`: every actor (or the family base it derives from) states what it takes from the
// run's node and message_cache and what it leaves there, flow::NOTHING for none.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vx::env_check {

// The parameters of one environment-check run, shared by every actor of the run in turn.
using Node = base::json::Value;

// Task tags: the job an environment-check run serves. The set is open; tags compare as text.
struct TaskType {
    static constexpr std::string_view SYSTEM_UPGRADE = "system_upgrade";
    static constexpr std::string_view CONFIG_MIGRATE = "config_migrate";
    static constexpr std::string_view SYSTEM_INFO_COLLECT_EVALUATION = "system_info_collect_evaluation";
    static constexpr std::string_view PRE_SYSTEM_UPGRADE = "pre_system_upgrade";
    static constexpr std::string_view AFTER_SYSTEM_CHECK = "after_system_check";
    // The tags a run may be asked for by name (env-check -t), in the order its help names them.
    static constexpr std::array<std::string_view, 5> NAMED{
        SYSTEM_UPGRADE, CONFIG_MIGRATE, SYSTEM_INFO_COLLECT_EVALUATION, PRE_SYSTEM_UPGRADE, AFTER_SYSTEM_CHECK};
};

// What an actor reads from and writes to the data its run shares with the other actors of the
// run: members of the node, and values of BaseCheckActor::message_cache(). A node key "a.b"
// names the member b of the map under the node's member a.
namespace flow {

enum class Store {
    NODE,
    CACHE,
    // get_cur_node_value: the cache's value when it tests true, else the node's member.
    CACHE_THEN_NODE,
};

struct Entry {
    Store store;
    std::string_view key;
    // Reads only: the actor does without the entry (a default, a log text, a branch of its own);
    // a needed entry that is absent makes the actor throw or fail its check.
    bool optional = false;
};

// A member of the node the actor needs (or, among its writes, sets).
constexpr Entry node(std::string_view key) {
    return {Store::NODE, key, false};
}
// A member of the node the actor reads when it is there.
constexpr Entry optional(std::string_view key) {
    return {Store::NODE, key, true};
}
// A value of message_cache.
constexpr Entry cache(std::string_view key) {
    return {Store::CACHE, key, false};
}
// What get_cur_node_value gives for `key`: the node's member is needed unless the cache holds one.
constexpr Entry cache_then_node(std::string_view key) {
    return {Store::CACHE_THEN_NODE, key, false};
}

inline constexpr std::array<Entry, 0> NOTHING{};

}  // namespace flow

// The result of one actor run. `message` is always an object: a message that is absent or
// tests false (null, {}, "", [], 0, false) becomes a new empty object. Throws
// std::invalid_argument for a non-empty message that is not an object.
struct ReturnMessage {
    explicit ReturnMessage(bool result = true, std::string solution = {}, base::json::Value message = nullptr,
                           std::string failed_reason = {});

    bool result;
    std::string solution;
    base::json::Value message;
    std::string failed_reason;
};

// Whether a JSON value tests true the way its Python counterpart does.
bool truthy(const base::json::Value& value);

struct BaseCheckActor {
    static constexpr bool SUCCESS = true;
    static constexpr bool FAIL = false;

    static inline const std::string name{};
    static inline const std::string description{};
    static inline const std::string level{};
    static inline const std::string priority{};
    // Exactly {"OTHERS"} admits every source system.
    static inline const std::vector<std::string> support_os_type{"OTHERS"};
    static inline const std::vector<std::string> unsupport_os_type{};
    // No `task_type` and no `sort` here: every actor declares its tags; one without `sort`
    // runs after those that have one.

    // The installed actor configuration file check_actor_config.ini (not tested for existence).
    static const std::string& ENV_CHECK_CONFIG_PATH();

    // A passed result with an empty message.
    static ReturnMessage run(Node& node);

    // The value cache every actor of the process shares (an object, never cleared).
    static base::json::Value& message_cache();

    // The cache's value for `key` when it tests true (returned as stored), else the node's text
    // value with every blank (U+0020) removed. Throws std::out_of_range when neither has the
    // key, std::invalid_argument when the node's value is not a text.
    static std::string get_cur_node_value(const Node& node, const std::string& key);
};

// An actor as the registry holds it: its static members and its run.
struct ActorClass {
    std::string class_name;  // the registry key
    std::string name;
    std::string description;
    std::string priority;
    std::vector<std::string> task_type;
    std::vector<std::string> support_os_type;
    std::vector<std::string> unsupport_os_type;
    std::optional<std::string> sort;
    // What the run takes from the node and message_cache and what it leaves there.
    std::vector<flow::Entry> reads;
    std::vector<flow::Entry> writes;
    std::function<ReturnMessage(Node&)> run;
    // When set, the report names the actor's run by what it gives for the run's node.
    std::function<std::string(const Node&)> report_name;
};

template <class Actor>
ActorClass actor_class() {
    ActorClass c;
    c.class_name = std::string(Actor::class_name);
    c.name = std::string(Actor::name);
    c.description = std::string(Actor::description);
    c.priority = std::string(Actor::priority);
    for (const auto& tag : Actor::task_type)
        c.task_type.emplace_back(tag);
    c.support_os_type.assign(Actor::support_os_type.begin(), Actor::support_os_type.end());
    c.unsupport_os_type.assign(Actor::unsupport_os_type.begin(), Actor::unsupport_os_type.end());
    if constexpr (requires { Actor::sort; })
        c.sort = std::string(Actor::sort);
    c.reads.assign(std::begin(Actor::reads), std::end(Actor::reads));
    c.writes.assign(std::begin(Actor::writes), std::end(Actor::writes));
    c.run = [](Node& node) { return Actor::run(node); };
    return c;
}

}  // namespace vx::env_check
