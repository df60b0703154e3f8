// The registry of environment-check actors: one table from registry key (an actor's class name)
// to its ActorClass, in the order keys were first entered. The scheduler takes its actors from
// register_func() and from nowhere else; ingest_every_agents() (actor_list.hpp) fills it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

class Register {
  public:
    using Item = std::pair<std::string, ActorClass>;

    // Enters `target` under its class name and returns it; logs "<class name> register success".
    // A class name entered before keeps its place and gets the new class, after the warning
    // "<class name> will be overwritten!". Throws std::runtime_error
    // "Error:<class 'X'> must be callable!" for a class without run (the table is unchanged).
    ActorClass register_actor(ActorClass target);
    template <class Actor>
    ActorClass register_class() {
        return register_actor(actor_class<Actor>());
    }
    // The keyed form: an operation that enters its argument under `key` (no info line).
    std::function<ActorClass(ActorClass)> register_as(std::string key);

    // Throws std::out_of_range for a key never entered.
    const ActorClass& at(const std::string& key) const;
    // Stores without test or log line.
    void set(const std::string& key, ActorClass value);
    bool contains(const std::string& key) const;
    std::vector<std::string> keys() const;
    std::vector<ActorClass> values() const;
    const std::vector<Item>& items() const { return dict_; }
    // {'A': <class 'A'>, ...}
    std::string str() const;

  private:
    ActorClass enter(const std::string& key, ActorClass value);

    std::vector<Item> dict_;
};

// "<class 'NAME'>", the text form of an actor class in messages.
std::string class_text(const ActorClass& actor);

// The process's one registry of actors.
Register& register_func();

}  // namespace vx::env_check
