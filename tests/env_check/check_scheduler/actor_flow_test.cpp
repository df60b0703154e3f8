// The data that passes between the registered actors: in the run order of every task, each
// actor finds what it reads among the task's inputs or the writes of an actor that runs before it.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "env_check/check_scheduler/actor_list.hpp"
#include "env_check/check_scheduler/env_check_scheduler.hpp"
#include "env_check/check_scheduler/task_priority.hpp"
#include "env_check/env_check_test_support.hpp"

namespace vx::env_check {
namespace {

using Keys = std::set<std::string>;

// What the front end (command_line/parsers/upgrade_check_parser.cpp) hands the scheduler.
// env-check -t <tag>: the tag alone.
const Keys ENV_CHECK_NODE{"task_type"};

// pre-env-check -er <file>: the caller's node description as it stands. The scheduler reads
// task_type, user_task_on and source_system_version, the front end report_uuid; the caller
// writes the others for the actors.
const Keys NODE_DESCRIPTION{
    "task_type",
    "user_task_on",
    "source_system_version",
    "report_uuid",
    // the node's identity, in log lines, folder and file names and the duplicate check
    "id",
    "ip_address",
    "port",
    "current_step",
    // the upgrade: scheme, target, software-check result, workspace
    "upgrade_scheme",
    "target_system_version",
    "check_result_path",
    "workspace",
    // the target repository
    "repo_info.baseurl",
    "repo_info.repo_conf",
    "repo_info.repo_name",
    // the host facts map the detail actors fill
    "system_detail_info",
    // the user's lists: business packages and folders, backup folders
    "business_persist_rpm",
    "persist_rpm",
    "persist_path",
    "bak_dir",
    "ignored_dir",
    "bak_dir_save_path",
    // kernel arguments to apply
    "cmdline_config",
};

// config-migrate -er <file> -tp <side>: a node description of the migration (task_id names the
// migration task in the log lines), with dst set by the front end.
Keys config_migrate_node() {
    Keys keys = NODE_DESCRIPTION;
    keys.insert({"task_id", "dst"});
    return keys;
}

// The inputs of every task tag an actor carries: after the upgrade the caller runs env-check
// with "system_upgrade"; a configuration migration comes through config-migrate; every other
// task, the adapt actors' included, through pre-env-check.
const std::map<std::string, Keys>& TASK_INPUTS() {
    static const std::map<std::string, Keys> inputs{
        {"system_upgrade", ENV_CHECK_NODE},       {"config_migrate", config_migrate_node()},
        {"pre_system_upgrade", NODE_DESCRIPTION}, {"system_info_collect_evaluation", NODE_DESCRIPTION},
        {"after_system_check", NODE_DESCRIPTION}, {"cmdline_adapt", NODE_DESCRIPTION},
        {"nobarrier_adapt", NODE_DESCRIPTION},    {"startup_adapt", NODE_DESCRIPTION},
    };
    return inputs;
}

std::string entry_text(const flow::Entry& entry) {
    switch (entry.store) {
        case flow::Store::NODE:
            return "node " + std::string(entry.key);
        case flow::Store::CACHE:
            return "message_cache " + std::string(entry.key);
        case flow::Store::CACHE_THEN_NODE:
            return "message_cache or node " + std::string(entry.key);
    }
    return {};
}

bool has_write(const std::vector<flow::Entry>& writes, flow::Store store, std::string_view key) {
    return std::any_of(writes.begin(), writes.end(),
                       [&](const flow::Entry& w) { return w.store == store && w.key == key; });
}

// The reads of the run of `tag` (the stages of `user_task_on` allowed) that nothing provides:
// a needed entry that neither the inputs nor an earlier actor give, or an optional one that
// only a later actor writes.
std::vector<std::string> flow_faults(const Register& registry, const std::string& tag, const std::string& user_task_on,
                                     const Keys& inputs, Keys* visited = nullptr) {
    Node node{{"task_type", tag}, {"user_task_on", user_task_on}};
    EnvCheckScheduler scheduler(node, registry, nullptr);
    const std::vector<const ActorClass*> order = scheduler._get_all_running_actors();
    if (visited != nullptr)
        for (const ActorClass* actor : order)
            visited->insert(actor->class_name);
    std::vector<std::string> faults;
    Keys node_written, cache_written;
    auto node_provides = [&](std::string_view key) {
        return inputs.count(std::string(key)) != 0 || node_written.count(std::string(key)) != 0;
    };
    for (std::size_t i = 0; i < order.size(); ++i) {
        const ActorClass& actor = *order[i];
        for (const flow::Entry& read : actor.reads) {
            bool provided = false;
            if (read.store == flow::Store::NODE)
                provided = node_provides(read.key);
            else if (read.store == flow::Store::CACHE)
                provided = cache_written.count(std::string(read.key)) != 0;
            else
                provided = cache_written.count(std::string(read.key)) != 0 || node_provides(read.key);
            if (provided)
                continue;
            std::string later;
            for (std::size_t j = i + 1; j < order.size() && later.empty(); ++j) {
                const auto& writes = order[j]->writes;
                const bool writes_it = read.store == flow::Store::CACHE_THEN_NODE
                                           ? has_write(writes, flow::Store::CACHE, read.key) ||
                                                 has_write(writes, flow::Store::NODE, read.key)
                                           : has_write(writes, read.store, read.key);
                if (writes_it)
                    later = order[j]->class_name;
            }
            if (read.optional && later.empty())
                continue;
            faults.push_back(tag + " [" + user_task_on + "]: " + actor.class_name + " reads " + entry_text(read) +
                             (later.empty() ? ", which no input and no earlier actor provides"
                                            : ", which only the later " + later + " writes"));
        }
        for (const flow::Entry& write : actor.writes)
            (write.store == flow::Store::CACHE ? cache_written : node_written).insert(std::string(write.key));
    }
    return faults;
}

// Every choice of the stages beyond the default ones that the actors name, as user_task_on.
std::vector<std::string> stage_choices(const Register& registry) {
    std::vector<std::string> stages;
    for (const auto& [key, actor] : registry.items()) {
        const bool default_stage =
            std::find(DEFAULT_Priority.begin(), DEFAULT_Priority.end(), actor.priority) != DEFAULT_Priority.end();
        if (!default_stage && std::find(stages.begin(), stages.end(), actor.priority) == stages.end())
            stages.push_back(actor.priority);
    }
    std::vector<std::string> choices;
    for (std::size_t mask = 0; mask < (std::size_t{1} << stages.size()); ++mask) {
        std::vector<std::string> chosen;
        for (std::size_t i = 0; i < stages.size(); ++i)
            if (mask & (std::size_t{1} << i))
                chosen.push_back(stages[i]);
        choices.push_back(base::text::join(",", chosen));
    }
    return choices;
}

const Register& production() {
    ingest_every_agents();
    return register_func();
}

TEST(ActorFlow, EveryReadIsProvidedInTheRunOrderOfEveryTask) {
    const Register& registry = production();
    Keys tags;
    for (const auto& [key, actor] : registry.items())
        tags.insert(actor.task_type.begin(), actor.task_type.end());
    Keys visited;
    for (const std::string& tag : tags) {
        auto inputs = TASK_INPUTS().find(tag);
        ASSERT_NE(inputs, TASK_INPUTS().end()) << "no inputs named for the task " << tag;
        for (const std::string& user_task_on : stage_choices(registry))
            for (const std::string& fault : flow_faults(registry, tag, user_task_on, inputs->second, &visited))
                ADD_FAILURE() << fault;
    }
    const std::vector<std::string> keys = registry.keys();
    EXPECT_EQ(visited, Keys(keys.begin(), keys.end()));
}

TEST(ActorFlow, DeclarationsAreWellFormed) {
    const Register& registry = production();
    Keys read_by_actors;
    for (const auto& [key, actor] : registry.items()) {
        for (const flow::Entry& write : actor.writes) {
            EXPECT_FALSE(write.optional) << key << " " << write.key;
            EXPECT_NE(write.store, flow::Store::CACHE_THEN_NODE) << key << " " << write.key;
        }
        for (const flow::Entry& read : actor.reads)
            if (read.store != flow::Store::CACHE)
                read_by_actors.insert(std::string(read.key));
    }
    // Each input is read by an actor, by the scheduler or by the front end: the lists above name
    // no member that nothing reads.
    const Keys outside_the_actors{"task_type", "user_task_on", "source_system_version", "report_uuid"};
    for (const auto& [tag, inputs] : TASK_INPUTS())
        for (const std::string& input : inputs)
            EXPECT_TRUE(read_by_actors.count(input) || outside_the_actors.count(input)) << tag << ": " << input;
}

TEST(ActorFlow, FindsReadsThatNothingProvides) {
    testing::LogCapture log;
    auto actor = [](std::string class_name, std::string sort, std::vector<flow::Entry> reads,
                    std::vector<flow::Entry> writes) {
        ActorClass c;
        c.class_name = c.name = std::move(class_name);
        c.priority = "mandatory";
        c.task_type = {"t"};
        c.support_os_type = {"OTHERS"};
        c.sort = std::move(sort);
        c.reads = std::move(reads);
        c.writes = std::move(writes);
        c.run = [](Node&) { return ReturnMessage(); };
        return c;
    };
    Register registry;
    // Registered out of order: the run order puts Writer (sort 1) first, then Reader and Late.
    registry.register_actor(actor("Late", "3", {}, {flow::node("late"), flow::cache("line")}));
    registry.register_actor(actor("Reader", "2",
                                  {flow::node("given"), flow::node("made"), flow::optional("absent"),
                                   flow::cache_then_node("line"), flow::optional("late"), flow::node("missing")},
                                  {}));
    registry.register_actor(actor("Writer", "1", {}, {flow::node("made")}));
    EXPECT_EQ(
        flow_faults(registry, "t", "", {"task_type", "given"}),
        (std::vector<std::string>{"t []: Reader reads message_cache or node line, which only the later Late writes",
                                  "t []: Reader reads node late, which only the later Late writes",
                                  "t []: Reader reads node missing, which no input and no earlier actor provides"}));
    EXPECT_TRUE(flow_faults(registry, "t", "", {"given", "missing", "line", "late"}).empty());
}

}  // namespace
}  // namespace vx::env_check
