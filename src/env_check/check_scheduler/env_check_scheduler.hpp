// One environment-check run: selects the registered actors that apply to the node (task tag,
// allowed stage, source system), runs them one after another in the order of their sort values
// and builds the report
//   {"result", "total_count", "pass", "no_pass", "detail": [actor record, ...]}.
// An actor that throws is recorded as failed, with its cause, and the run goes on; failures outside the actors
// (the loader, the registry) pass to the caller and no report is made. A run that selects no
// actor reports "result": false.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "env_check/check_actor/base_check_actor.hpp"
#include "env_check/check_scheduler/register.hpp"

namespace vx::env_check {

using EnvCheckReport = base::json::Value;

class EnvCheckScheduler {
  public:
    using Loader = std::function<void()>;
    using ActorDict = std::map<std::string, const ActorClass*>;
    using SortPairs = std::vector<std::pair<std::string, double>>;

    // Keeps `node` itself (every actor sees the changes of those before it); the actors come
    // from register_func() once ingest_every_agents() has filled it.
    explicit EnvCheckScheduler(Node& node);
    // The same with another registry and loader (tests).
    EnvCheckScheduler(Node& node, const Register& registry, Loader loader);

    // Calls the loader, runs the selected actors and returns the report. Call once.
    EnvCheckReport start();

    bool _run_actors();
    // The failed result of an actor that threw `error`: the fixed texts, then the cause (the node
    // value it lacks or reads with another type, else the error) and, for a node value, the fix.
    ReturnMessage _stopped_message(const ActorClass& actor, const std::string& error) const;
    std::vector<const ActorClass*> _get_all_running_actors();
    void _add_running_actors(ActorDict& actor_dict, const std::vector<std::string>& priority,
                             std::vector<const ActorClass*>& running_actors,
                             std::vector<std::string>& running_actors_name);
    // Ascending sort value (a missing or unreadable sort counts as infinity), ties by registry key.
    static SortPairs _sort_running_actor(const std::vector<const ActorClass*>& running_actors,
                                         const std::vector<std::string>& running_actors_name,
                                         SortPairs& running_actors_sorted);
    static void _get_sorted_actors_res(const ActorDict& actor_dict,
                                       std::vector<const ActorClass*>& running_actors_sorted_res,
                                       const SortPairs& running_actors_sorted_tuple);
    // Records the result; true when it fails the run (false and not "unnecessary").
    bool _analyse_actor_result(const ActorClass& actor, const ReturnMessage& actor_message);
    void _analyse_actor_message(const base::json::Value& message);
    EnvCheckReport _gen_report(bool actors_result) const;

    // The sort value of a sort text: Python's float() of it, infinity when absent, unreadable
    // or NaN.
    static double sort_value(const std::optional<std::string>& sort);

    base::json::Value actors_result = base::json::Value::array();
    int finished_actor = 0;
    int total_actor = 0;
    Node& node;
    base::json::Value return_message = base::json::Value::object();
    int pass_actors = 0;

  private:
    const Register& registry_;
    Loader loader_;
};

}  // namespace vx::env_check
