// What the stage workflows and entrances share: the opening lines of a stage, the runners that make
// one actor from the stage's record right before its one run(), and the entrance maps from a
// source type to the factory of its workflow.
//
// Two actor shapes exist. A flag actor's run() answers a truth value and every actor of its
// workflow is made from the same record. A pair actor's run() answers (flag, record) (or no value,
// which counts as failure): the next actor is made from the record it handed back. A failing actor
// is named in one ERROR line "<action_name> failed"; the pre-upgrade workflows name none. Errors
// that an actor raises are not caught here.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "upgrade/logger/log.hpp"

namespace vx::upgrade {

// Tags the console lines of the stage logger with `stage_tag`, logs `banner`, then "the stage start
// time is:" directly followed by the current UTC time ("%Y-%m-%d %H:%M:%S").
void log_stage_start(std::string_view stage_tag, std::string_view banner);

// One ERROR line: `action_name` directly followed by " failed".
void log_actor_failed(const std::string& action_name);

namespace stage_flow_detail {

template <class Result>
Result* result_of(std::optional<Result>& result) {
    return result ? &*result : nullptr;
}
template <class Result>
Result* result_of(Result& result) {
    return &result;
}

}  // namespace stage_flow_detail

// A flag actor made from `args` and run once; its truth value, without a line of its own.
template <class Actor, class Args>
bool run_actor(Args& args) {
    Actor actor(args);
    return static_cast<bool>(actor.run());
}

// The same, with "<action_name> failed" when it answers false.
template <class Actor, class Args>
bool run_flag_actor(Args& args) {
    Actor actor(args);
    const bool ok = static_cast<bool>(actor.run());
    if (!ok)
        log_actor_failed(actor.action_name);
    return ok;
}

// A pair actor made from `*args` and run once: `args` then points at the record it handed back
// (also when its flag is false); "<action_name> failed" when the flag is false or there is no
// result.
template <class Actor, class Args>
bool run_pair_actor(Args*& args) {
    Actor actor(*args);
    auto answer = actor.run();
    auto* result = stage_flow_detail::result_of(answer);
    if (result == nullptr) {
        log_actor_failed(actor.action_name);
        return false;
    }
    args = &result->args;
    if (!result->ok)
        log_actor_failed(actor.action_name);
    return result->ok;
}

// One step of a workflow: one actor made and run.
template <class Args>
using FlagStep = bool (*)(Args&);
template <class Args>
using PairStep = bool (*)(Args*&);

// The steps in order, each made only when every step before it succeeded; false at the first
// that fails.
template <class Args>
bool run_steps(Args& args, const std::vector<FlagStep<Args>>& steps) {
    for (const auto step : steps)
        if (!step(args))
            return false;
    return true;
}
template <class Args>
bool run_pair_steps(Args& args, const std::vector<PairStep<Args>>& steps) {
    Args* current = &args;
    for (const auto step : steps)
        if (!step(current))
            return false;
    return true;
}

// An entrance's map: each source type with the factory of its workflow, in the order registered.
// Keys match only the identical text.
template <class Workflow, class Args>
class WorkflowMap {
  public:
    using Factory = std::function<std::unique_ptr<Workflow>(Args&)>;

    WorkflowMap(std::initializer_list<std::pair<std::string, Factory>> entries) : entries_(entries) {}

    // The factory of `src_os_type`, or nothing.
    const Factory* find(std::string_view src_os_type) const {
        for (const auto& [key, factory] : entries_)
            if (key == src_os_type)
                return &factory;
        return nullptr;
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& entry : entries_)
            out.push_back(entry.first);
        return out;
    }

  private:
    std::vector<std::pair<std::string, Factory>> entries_;
};

// The factory that makes a `Concrete` workflow from the entrance's record.
template <class Concrete, class Workflow, class Args>
std::unique_ptr<Workflow> make_workflow(Args& args) {
    return std::make_unique<Concrete>(args);
}

}  // namespace vx::upgrade
