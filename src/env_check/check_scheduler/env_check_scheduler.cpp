/*
 * Picks the registered actors that suit one node, runs them in sort order on that same node and
 * collects their outcomes in a report. start() calls the loader before selection reads the
 * registry, then _run_actors() hands each outcome, returned or thrown, to _analyse_actor_result(),
 * which updates the counters and records that _gen_report() reads. Actors travel between the steps
 * as pointers to registry entries, so the registry must stay unchanged while a run is under way.
 * The pass count and the records add up in members that are not reset, which is why one object
 * serves one run.
 */
#include "env_check/check_scheduler/env_check_scheduler.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>

#include "base/ini.hpp"
#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "common/switch_locale.hpp"
#include "env_check/check_scheduler/actor_list.hpp"
#include "env_check/check_scheduler/node_keys.hpp"
#include "env_check/check_scheduler/task_priority.hpp"

namespace vx::env_check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// Gives nullptr both for a node that is no map and for an absent key. The pointer leads into the
// node itself, so it must not be kept across a change to the node.
const base::json::Value* member(const Node& node, const char* key) {
    if (!node.is_object())
        return nullptr;
    auto it = node.find(key);
    return it == node.end() ? nullptr : &*it;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The node's source system: "" when absent, no value when it is not a text (it then names
// nothing in an actor's lists).
std::optional<std::string> source_system(const Node& node) {
    const base::json::Value* v = member(node, "source_system_version");
    if (v == nullptr)
        return std::string();
    if (!v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

// The exclusion list is tested first and wins over everything else. A support list of exactly
// "OTHERS" then admits any other source, even one that is not a text; in a longer list "OTHERS" is
// just another name to match. An absent source arrives as "" and is looked up like any name.
bool admitted(const std::optional<std::string>& source, const ActorClass& actor) {
    if (source && contains(actor.unsupport_os_type, *source))
        return false;
    if (actor.support_os_type == std::vector<std::string>{"OTHERS"})
        return true;
    return source && contains(actor.support_os_type, *source);
}

// Whether the node's tags ("task_type": one tag or a list of them) share one with the actor.
bool shares_tag(const Node& node, const ActorClass& actor) {
    const base::json::Value* v = member(node, "task_type");
    if (v == nullptr)
        return false;
    // A tag that is not a text matches nothing instead of raising a type error, and an empty tag
    // list selects no actor.
    auto matches = [&](const base::json::Value& tag) {
        return tag.is_string() && contains(actor.task_type, tag.get<std::string>());
    };
    if (v->is_array())
        return std::any_of(v->begin(), v->end(), matches);
    return matches(*v);
}

std::string pairs_text(const EnvCheckScheduler::SortPairs& pairs) {
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i != 0)
            out += ", ";
        out += "(" + base::text::repr(pairs[i].first) + ", " + base::text::float_repr(pairs[i].second) + ")";
    }
    return out + "]";
}

std::string actors_text(const std::vector<const ActorClass*>& actors) {
    std::string out = "[";
    for (std::size_t i = 0; i < actors.size(); ++i) {
        if (i != 0)
            out += ", ";
        out += class_text(*actors[i]);
    }
    return out + "]";
}

}  // namespace

EnvCheckScheduler::EnvCheckScheduler(Node& node_) : EnvCheckScheduler(node_, register_func(), ingest_every_agents) {}

// Node and registry are held by reference, so both must outlive the scheduler. The registry may
// still be empty here, since it is first read after the loader has run in start().
EnvCheckScheduler::EnvCheckScheduler(Node& node_, const Register& registry, Loader loader)
    : node(node_), registry_(registry), loader_(std::move(loader)) {}

EnvCheckReport EnvCheckScheduler::start() {
    // An empty loader is allowed and skipped; calling an empty std::function would throw.
    if (loader_)
        loader_();
    bool result = _run_actors();
    // No check is no pass.
    if (total_actor == 0) {
        LOG().error("no check applies to this run");
        result = false;
    }
    return _gen_report(result);
}

bool EnvCheckScheduler::_run_actors() {
    bool result = true;
    // The list is built once, before the first actor runs, so a change an actor makes to the
    // node's tags or source system reaches later actors but does not alter which of them run.
    for (const ActorClass* actor : _get_all_running_actors()) {
        LOG().info("running actor:" + actor->name);
        // Stays empty only when the actor throws, which is how the code after the handlers tells a
        // stopped actor from one that returned a failure.
        std::optional<ReturnMessage> message;
        std::string error = "unknown error";
        try {
            message = actor->run(node);
        } catch (const std::exception& e) {
            error = e.what();
            LOG().error("actor " + actor->name + " running error,reason is " + e.what() + " ");
        } catch (...) {
            LOG().error("actor " + actor->name + " running error,reason is unknown error ");
        }
        if (!message)
            message = _stopped_message(*actor, error);
        // The result only ever goes from true to false, and the loop carries on, so one failure
        // does not keep later actors from running and being recorded.
        if (_analyse_actor_result(*actor, *message)) {
            LOG().info("EnvTest failed");
            result = false;
        }
    }
    return result;
}

ReturnMessage EnvCheckScheduler::_stopped_message(const ActorClass& actor, const std::string& error) const {
    std::string solution = common::language().get_language_by_key("EXCEPTION_SOLUTION");
    std::string reason = common::language().get_language_by_key("EXCEPTION_FAILED_REASON");
    // The node is examined as the stopped actor left it, including changes made before it threw. A
    // node fault replaces the thrown text in the reason; the raw error is shown only when no fault
    // is found, though the log has it in both cases.
    if (const auto fault = node_value_fault(actor, node, error)) {
        reason += " Cause: " + fault->text + ".";
        solution += " Here: give " + fault->key + " in the node file and run pre-env-check -er NODE.json again.";
    } else {
        reason += " Cause: " + error + ".";
    }
    return ReturnMessage(false, std::move(solution), nullptr, std::move(reason));
}

std::vector<const ActorClass*> EnvCheckScheduler::_get_all_running_actors() {
    const std::vector<std::string> priority = GetTaskPriority::get_task_priority(node);
    std::vector<const ActorClass*> running_actors;
    std::vector<std::string> running_actors_name;
    ActorDict actor_dict;
    SortPairs running_actors_sorted;
    SortPairs running_actors_sorted_tuple;
    std::vector<const ActorClass*> running_actors_sorted_res;

    // Has to come first: it fills the lists that are sorted next and the dictionary that turns the
    // sorted keys back into actors.
    _add_running_actors(actor_dict, priority, running_actors, running_actors_name);
    running_actors_sorted_tuple = _sort_running_actor(running_actors, running_actors_name, running_actors_sorted);
    _get_sorted_actors_res(actor_dict, running_actors_sorted_res, running_actors_sorted_tuple);
    return running_actors_sorted_res;
}

void EnvCheckScheduler::_add_running_actors(ActorDict& actor_dict, const std::vector<std::string>& priority,
                                            std::vector<const ActorClass*>& running_actors,
                                            std::vector<std::string>& running_actors_name) {
    for (const auto& [key, actor] : registry_.items()) {
        const std::optional<std::string> source = source_system(node);
        // All three conditions must hold: the priority is among those allowed for this node, a
        // task tag is shared and the source system is admitted.
        if (contains(priority, actor.priority) && shares_tag(node, actor) && admitted(source, actor)) {
            running_actors.push_back(&actor);
            running_actors_name.push_back(key);
            actor_dict[key] = &actor;
            LOG().info("actor " + key + " will be running");
        }
    }
    LOG().info("running actor is " + base::text::repr(running_actors_name));
    // Set before any actor runs; start() relies on it to recognise an empty selection, and the
    // report derives its failure count from it.
    total_actor = static_cast<int>(running_actors.size());
}

double EnvCheckScheduler::sort_value(const std::optional<std::string>& sort) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (!sort)
        return inf;
    try {
        const double v = base::ini::parse_float(*sort);
        // NaN is replaced because it compares false with every number, which would break the
        // strict ordering std::sort requires.
        return std::isnan(v) ? inf : v;
    } catch (const std::exception&) {
        return inf;
    }
}

EnvCheckScheduler::SortPairs EnvCheckScheduler::_sort_running_actor(
    const std::vector<const ActorClass*>& running_actors, const std::vector<std::string>& running_actors_name,
    SortPairs& running_actors_sorted) {
    // The two lists run in parallel: the name at index i belongs to the actor at index i.
    for (std::size_t i = 0; i < running_actors.size(); ++i)
        running_actors_sorted.emplace_back(running_actors_name.at(i), sort_value(running_actors[i]->sort));
    // Sorting works on a copy, so running_actors_sorted keeps the selection order while the
    // returned list is ordered.
    SortPairs pairs = running_actors_sorted;
    // Values compare as numbers, so a sort of "9" comes before "10", which text order would
    // reverse. Two infinities are equal, so actors without a usable sort go last, ordered among
    // themselves by key.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second)
            return a.second < b.second;
        return a.first < b.first;
    });
    LOG().info("Actor sorted: " + pairs_text(pairs));
    return pairs;
}

void EnvCheckScheduler::_get_sorted_actors_res(const ActorDict& actor_dict,
                                               std::vector<const ActorClass*>& running_actors_sorted_res,
                                               const SortPairs& running_actors_sorted_tuple) {
    // Turns the sorted keys back into actors; a key the dictionary lacks is left out without an
    // error.
    for (const auto& pair : running_actors_sorted_tuple) {
        auto it = actor_dict.find(pair.first);
        if (it != actor_dict.end())
            running_actors_sorted_res.push_back(it->second);
    }
    LOG().info("The actor is sorted as: " + actors_text(running_actors_sorted_res));
}

bool EnvCheckScheduler::_analyse_actor_result(const ActorClass& actor, const ReturnMessage& actor_message) {
    finished_actor += 1;
    base::json::Value record = base::json::Value::object();
    // report_name is optional and is called after the actor has run, so the name it builds can
    // reflect what the actor changed in the node.
    record["actor_name"] = actor.report_name ? actor.report_name(node) : actor.name;
    record["actor_description"] = actor.description;
    record["actor_priority"] = actor.priority;
    record["actor_result"] = actor_message.result;
    record["actor_solution"] = actor_message.solution;
    record["failed_reason"] = actor_message.failed_reason;
    // Failing the run and counting as not passed are separate. If one of three actors fails with
    // priority "unnecessary" and the others pass, the report has result true, pass 2 and no_pass
    // 1.
    const bool fails = !actor_message.result && actor.priority != "unnecessary";
    if (fails)
        LOG().info("actor " + actor.name + " executed failed");
    else
        LOG().info("actor " + actor.name + " executed finished");
    if (actor_message.result)
        pass_actors += 1;
    if (truthy(actor_message.message)) {
        LOG().info("start to update message: " + base::json::repr(actor_message.message));
        _analyse_actor_message(actor_message.message);
    }
    record["ret_message"] = actor_message.message;
    actors_result.push_back(std::move(record));
    return fails;
}

// Merges the message into the shared map, so a key given by two actors keeps the later one's
// value. The message must be a map, as its keys are read. This runs outside the try block of
// _run_actors(), so an exception here would end the whole run.
void EnvCheckScheduler::_analyse_actor_message(const base::json::Value& message) {
    for (auto it = message.begin(); it != message.end(); ++it)
        return_message[it.key()] = it.value();
}

EnvCheckReport EnvCheckScheduler::_gen_report(bool result) const {
    EnvCheckReport report = EnvCheckReport::object();
    report["result"] = result;
    report["total_count"] = total_actor;
    report["pass"] = pass_actors;
    // Covers stopped actors and failed "unnecessary" ones too, as neither raises the pass count.
    report["no_pass"] = total_actor - pass_actors;
    report["detail"] = actors_result;
    return report;
}

}  // namespace vx::env_check
