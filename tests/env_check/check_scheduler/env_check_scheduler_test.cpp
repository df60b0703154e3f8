// The scheduler on a registry of test actors: selection by task tag, stage and source system,
// the run order (numeric sort values, ties by class name), failures inside actors, and the
// report with its counts and key order.
#include "env_check/check_scheduler/env_check_scheduler.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "env_check/check_actor/example_actor.hpp"
#include "env_check/check_scheduler/actor_list.hpp"
#include "env_check/check_scheduler/node_keys.hpp"
#include "env_check/env_check_test_support.hpp"

namespace vx::env_check {
namespace {

using base::json::Value;

// The order in which the test actors ran, by class name.
std::vector<std::string>& ran() {
    // One list for the whole process: the actors append to it as they run, and a test that reads
    // it has to clear it first, or it sees the names of earlier tests.
    static std::vector<std::string> names;
    return names;
}

// The defaults describe a mandatory system_upgrade actor that runs on every source system, has no
// sort value and passes, so a table row names only what differs. Designated initializers must
// follow the order of the members, so moving a member here breaks the rows that use it.
struct Spec {
    std::string class_name;
    std::string priority = "mandatory";
    std::vector<std::string> task_type{"system_upgrade"};
    std::vector<std::string> support{"OTHERS"};
    std::vector<std::string> unsupport{};
    std::optional<std::string> sort = std::nullopt;
    // What run does: "pass", "fail", "throw", or "message" (passes with {"k": class name}).
    std::string behaviour = "pass";
};

// Turns a Spec into an actor whose run leaves two traces, its name in ran() and a mark in the
// node, before it acts out the behaviour.
ActorClass make_actor(const Spec& spec) {
    ActorClass c;
    c.class_name = spec.class_name;
    c.name = spec.class_name;
    c.description = spec.class_name + "_description";
    c.priority = spec.priority;
    c.task_type = spec.task_type;
    c.support_os_type = spec.support;
    c.unsupport_os_type = spec.unsupport;
    c.sort = spec.sort;
    // The lambda below captures copies of these. The Spec is often a temporary that is gone when
    // the scheduler calls run.
    const std::string behaviour = spec.behaviour, name = spec.class_name;
    c.run = [behaviour, name](Node& node) {
        // Recorded before the behaviour is chosen, so an actor that throws or fails still counts
        // as having run.
        ran().push_back(name);
        node["seen_by_" + name] = true;
        if (behaviour == "throw")
            throw std::runtime_error("boom in " + name);
        // The message is null here; the report is expected to show it as an empty object in
        // ret_message.
        if (behaviour == "fail")
            return ReturnMessage(false, name + " solution", nullptr, name + " reason");
        if (behaviour == "message")
            return ReturnMessage(true, "", Value{{"k", name}, {name, 1}}, "");
        return ReturnMessage();
    };
    return c;
}

// Registers in table order, so a test whose expected run order differs from its table shows that
// the scheduler sorted the actors.
Register registry_of(const std::vector<Spec>& specs) {
    Register r;
    for (const Spec& s : specs)
        r.register_actor(make_actor(s));
    return r;
}

// Runs the actors once and returns the report. The node comes by value, so the marks the actors
// leave stay out of the caller's copy. The order is copied out at once, because the next run
// clears the shared list.
Value run(const std::vector<Spec>& specs, Value node, std::vector<std::string>* order = nullptr) {
    ran().clear();
    const Register registry = registry_of(specs);
    EnvCheckScheduler scheduler(node, registry, nullptr);
    Value report = scheduler.start();
    if (order)
        *order = ran();
    return report;
}

// Finds the selection by running the actors, not by asking the scheduler for its list; the names
// come back in run order.
std::vector<std::string> selected(const std::vector<Spec>& specs, const Value& node) {
    std::vector<std::string> order;
    run(specs, node, &order);
    return order;
}

// An actor is picked when its task tag, its stage and the source system all fit. Mandatory and
// unnecessary stages run by default, others only when user_task_on names them. A support list of
// OTHERS alone takes every system that is not in unsupport, while a longer list has to name the
// system: OthersAndSuse runs for suse12 and for OTHERS, but not for centos7 or an absent system.
TEST(EnvCheckScheduler, SelectsByTaskTagStageAndSourceSystem) {
    const std::vector<Spec> actors{
        {.class_name = "Upgrade"},
        {.class_name = "Migrate", .task_type = {"config_migrate"}},
        {.class_name = "Both", .task_type = {"config_migrate", "system_upgrade"}},
        {.class_name = "Optional", .priority = "unnecessary"},
        {.class_name = "Adapt", .priority = "un_reboot_post_script"},
        {.class_name = "NotOnCentos", .unsupport = {"centos7"}},
        {.class_name = "OnlyCentos", .support = {"centos7"}},
        {.class_name = "OthersAndSuse", .support = {"OTHERS", "suse12"}},
        {.class_name = "NotOnEmpty", .unsupport = {""}},
    };
    struct Case {
        Value node;
        std::vector<std::string> want;
    };
    // In the first case no source system is given, which counts as the empty text: NotOnEmpty,
    // which excludes "", stays out, and it comes in as soon as a system is named. A task_type
    // given as a list selects like a single tag.
    const std::vector<Case> cases{
        {Value{{"task_type", "system_upgrade"}}, {"Both", "NotOnCentos", "Optional", "Upgrade"}},
        {Value{{"task_type", "system_upgrade"}, {"source_system_version", "centos7"}},
         {"Both", "OnlyCentos", "Optional", "Upgrade", "NotOnEmpty"}},
        {Value{{"task_type", "system_upgrade"}, {"source_system_version", "suse12"}},
         {"Both", "NotOnCentos", "NotOnEmpty", "Optional", "OthersAndSuse", "Upgrade"}},
        {Value{{"task_type", "system_upgrade"}, {"source_system_version", "OTHERS"}},
         {"Both", "NotOnCentos", "NotOnEmpty", "Optional", "OthersAndSuse", "Upgrade"}},
        {Value{{"task_type", Value::array({"config_migrate"})}}, {"Both", "Migrate"}},
        {Value{{"task_type", "config_migrate"}, {"user_task_on", "un_reboot_post_script"}}, {"Both", "Migrate"}},
        {Value{{"task_type", "system_upgrade"}, {"user_task_on", "x,un_reboot_post_script"}},
         {"Adapt", "Both", "NotOnCentos", "Optional", "Upgrade"}},
        // A blank after the comma is part of the stage name.
        {Value{{"task_type", "system_upgrade"}, {"user_task_on", "x, un_reboot_post_script"}},
         {"Both", "NotOnCentos", "Optional", "Upgrade"}},
        {Value::object(), {}},
        {Value{{"task_type", "no_such_tag"}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got = selected(actors, c.node);
        std::vector<std::string> want = c.want;
        // Only the selection matters here, so both lists are sorted; the expected names may stand
        // in any order, as in the second case.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.node.dump();
    }
}

// Values are compared as numbers, so 7 comes before 10 and 10 before 100, which text order would
// not give. "5" and " 5 " are equal, and the tie goes to B_five because capitals sort before small
// letters, though b_five is registered first. The unreadable "x1" ranks with the absent values at
// the end, and those three follow by class name: AlsoNoSort, Bad, NoSort.
TEST(EnvCheckScheduler, RunsInNumericSortOrderWithTiesByClassName) {
    const std::vector<Spec> actors{
        {.class_name = "NoSort"},
        {.class_name = "Ten", .sort = "10"},
        {.class_name = "Seven", .sort = "7"},
        {.class_name = "b_five", .sort = "5"},
        {.class_name = "B_five", .sort = " 5 "},
        {.class_name = "SixOne", .sort = "6.1"},
        {.class_name = "Bad", .sort = "x1"},
        {.class_name = "Hundred", .sort = "100"},
        {.class_name = "AlsoNoSort"},
    };
    std::vector<std::string> order;
    const Value report = run(actors, Value{{"task_type", "system_upgrade"}}, &order);
    EXPECT_EQ(order, (std::vector<std::string>{"B_five", "b_five", "SixOne", "Seven", "Ten", "Hundred", "AlsoNoSort",
                                               "Bad", "NoSort"}));
    // An unreadable or absent sort value only moves an actor to the end; it still runs and counts.
    EXPECT_EQ(report["total_count"], 9);
}

// Five actors with two passes and three failures. An exception stops only the actor that threw it,
// so the four behind Raises still run. The unnecessary failure counts in no_pass like the
// mandatory ones.
TEST(EnvCheckScheduler, ReportOfFailuresInKeyOrder) {
    const std::vector<Spec> actors{
        {.class_name = "Raises", .sort = "1", .behaviour = "throw"},
        {.class_name = "MandatoryFails", .sort = "2", .behaviour = "fail"},
        {.class_name = "OptionalFails", .priority = "unnecessary", .sort = "3", .behaviour = "fail"},
        {.class_name = "Talks", .sort = "4", .behaviour = "message"},
        {.class_name = "Passes", .sort = "5"},
    };
    // Has to exist before the scheduler starts, since the log lines checked at the end are taken
    // from it.
    testing::LogCapture log;
    Value node{{"task_type", "system_upgrade"}};
    ran().clear();
    const Register registry = registry_of(actors);
    // Built by hand instead of through run(), because the checks below need the scheduler's own
    // counters and the node after the run.
    EnvCheckScheduler scheduler(node, registry, nullptr);
    const Value report = scheduler.start();

    // For an exception the reason is the fixed text, then " Cause: ", the text of the exception
    // and a full stop. For a returned failure the actor's own reason and solution stand unchanged.
    const Value want = base::json::loads(R"({
      "result": false, "total_count": 5, "pass": 2, "no_pass": 3,
      "detail": [
        {"actor_name": "Raises", "actor_description": "Raises_description", "actor_priority": "mandatory",
         "actor_result": false, "actor_solution": "noirasseT#EXCEPTION_SOLUTIONnoirasseT#",
         "failed_reason": "noirasseT#EXCEPTION_FAILED_REASONnoirasseT# Cause: boom in Raises.", "ret_message": {}},
        {"actor_name": "MandatoryFails", "actor_description": "MandatoryFails_description",
         "actor_priority": "mandatory", "actor_result": false, "actor_solution": "MandatoryFails solution",
         "failed_reason": "MandatoryFails reason", "ret_message": {}},
        {"actor_name": "OptionalFails", "actor_description": "OptionalFails_description",
         "actor_priority": "unnecessary", "actor_result": false, "actor_solution": "OptionalFails solution",
         "failed_reason": "OptionalFails reason", "ret_message": {}},
        {"actor_name": "Talks", "actor_description": "Talks_description", "actor_priority": "mandatory",
         "actor_result": true, "actor_solution": "", "failed_reason": "", "ret_message": {"k": "Talks", "Talks": 1}},
        {"actor_name": "Passes", "actor_description": "Passes_description", "actor_priority": "mandatory",
         "actor_result": true, "actor_solution": "", "failed_reason": "", "ret_message": {}}
      ]})");
    // Compared as text: member order counts.
    EXPECT_EQ(base::json::dumps(report, {.indent = 2}), base::json::dumps(want, {.indent = 2}));
    // Counts the actors that are done, whatever their outcome: the one that threw and the two that
    // failed are among the five.
    EXPECT_EQ(scheduler.finished_actor, 5);
    // Only Talks returned members, so the merged message holds just those two; empty and null
    // messages add nothing.
    EXPECT_EQ(base::json::dumps(scheduler.return_message), R"({"k": "Talks", "Talks": 1})");
    // The node is the caller's: every actor's change is in it.
    for (const char* name : {"Raises", "MandatoryFails", "OptionalFails", "Talks", "Passes"})
        EXPECT_TRUE(node.contains(std::string("seen_by_") + name));

    const auto errors = log.messages("ERROR");
    ASSERT_FALSE(errors.empty());
    // The blank at the end belongs to the expected log line.
    EXPECT_EQ(errors[0], "actor Raises running error,reason is boom in Raises ");
    const auto info = log.messages("INFO");
    auto has = [&](const std::string& line) { return std::find(info.begin(), info.end(), line) != info.end(); };
    EXPECT_TRUE(has("actor Raises will be running"));
    EXPECT_TRUE(has("running actor is ['Raises', 'MandatoryFails', 'OptionalFails', 'Talks', 'Passes']"));
    // The sort values appear as floating-point numbers: the text "1" is logged as 1.0.
    EXPECT_TRUE(
        has("Actor sorted: [('Raises', 1.0), ('MandatoryFails', 2.0), ('OptionalFails', 3.0), "
            "('Talks', 4.0), ('Passes', 5.0)]"));
    EXPECT_TRUE(has("running actor:Raises"));
    EXPECT_TRUE(has("actor MandatoryFails executed failed"));
    // A failed unnecessary actor is logged as finished; the wording "executed failed" is expected
    // for the mandatory one above.
    EXPECT_TRUE(has("actor OptionalFails executed finished"));
    EXPECT_TRUE(has("start to update message: {'k': 'Talks', 'Talks': 1}"));
    // Three actors failed but the line is expected twice, which is the number of mandatory
    // failures.
    EXPECT_EQ(std::count(info.begin(), info.end(), "EnvTest failed"), 2);
}

// An actor that stops on a node value: the report names the key, the type it wants and where it
// comes from after the fixed texts, and the fix after the fixed solution.
TEST(EnvCheckScheduler, StoppedActorNamesTheNodeValueAtFault) {
    // The reads an actor declares, the node it gets and the text of its error go in; the cause and
    // the key to blame come out.
    struct Case {
        std::vector<flow::Entry> reads;
        Value node;
        std::string error;
        std::string cause;  // "" for the error itself
        // Empty when no node value is to blame.
        std::string key;
    };
    // The ending shared by the expected causes, in the table and in the full run below. It begins
    // with a semicolon because it continues the sentence about the value.
    const std::string where =
        "; the checks take it from the node file of pre-env-check -er NODE.json (env-check -t TASK gives no node "
        "values)";
    // The second case has no id, but an absent optional value is not blamed, so the fault falls on
    // bak_dir, which is a list. In the third the read is repo_info.baseurl, yet the key reported
    // is repo_info, the level that has the wrong type. In the fifth the actor declares no reads
    // and the key is recognised from the error text alone.
    const std::vector<Case> cases{
        {{flow::node("bak_dir")},
         Value::object(),
         "bak_dir",
         "the node value bak_dir is missing: it wants a text: the folders to back up, joined with \",\", e.g. "
         "\"/opt/app,/srv\"" +
             where,
         "bak_dir"},
        {{flow::optional("id"), flow::node("bak_dir")},
         Value{{"bak_dir", Value::array({"/srv"})}},
         "the node value bak_dir is not a text",
         "the node value bak_dir is a list, it wants a text: the folders to back up, joined with \",\", e.g. "
         "\"/opt/app,/srv\"" +
             where,
         "bak_dir"},
        {{flow::node("repo_info.baseurl")},
         Value{{"repo_info", "http://mirror/"}},
         "repo_info is not a map",
         "the node value repo_info is a text, it wants a map: the target repository: baseurl, repo_name and "
         "repo_conf" +
             where,
         "repo_info"},
        // An optional value of another type, and a key the error names.
        {{flow::optional("upgrade_scheme")},
         Value{{"upgrade_scheme", "1"}},
         "x",
         "the node value upgrade_scheme is a text, it wants a number: 1 upgrades with the package manager, 2 "
         "copies the new system in" +
             where,
         "upgrade_scheme"},
        {{},
         Value::object(),
         "source_system_version",
         "the node value source_system_version is missing: it wants a text: the source system, e.g. \"centos7\", "
         "\"SUSE12\" or \"OTHERS\"" +
             where,
         "source_system_version"},
        // Every value there: the error itself.
        {{flow::node("bak_dir")}, Value{{"bak_dir", "/srv"}}, "df failed", "", ""},
    };
    for (const Case& c : cases) {
        ActorClass actor = make_actor({.class_name = "Reads"});
        actor.reads = c.reads;
        const auto fault = node_value_fault(actor, c.node, c.error);
        // No fault is turned into empty texts, so the last case can be compared in the same way as
        // the others.
        EXPECT_EQ(fault ? fault->text : std::string(), c.cause) << c.node.dump();
        EXPECT_EQ(fault ? fault->key : std::string(), c.key) << c.node.dump();
    }

    ran().clear();
    Register registry;
    ActorClass actor = make_actor({.class_name = "Raises", .behaviour = "throw"});
    // The actor throws "boom in Raises", which says nothing about the node. Since it declares
    // persist_rpm and the node lacks it, the report below is expected to give the missing value as
    // the cause in place of that text.
    actor.reads = {flow::node("persist_rpm")};
    registry.register_actor(actor);
    Value node{{"task_type", "system_upgrade"}};
    const Value report = EnvCheckScheduler(node, registry, nullptr).start();
    const Value& row = report["detail"][0];
    EXPECT_EQ(row["failed_reason"],
              "noirasseT#EXCEPTION_FAILED_REASONnoirasseT# Cause: the node value persist_rpm is missing: it wants a "
              "text: packages kept as they are, joined with \",\" (\"\" for none)" +
                  where + ".");
    // The fixed solution stays in front, and the key found at fault is put into the advice that
    // follows it.
    EXPECT_EQ(row["actor_solution"],
              "noirasseT#EXCEPTION_SOLUTIONnoirasseT# Here: give persist_rpm in the node file and run pre-env-check "
              "-er NODE.json again.");
}

// The result depends on the mandatory actors alone: with one pass against two failures it is still
// true, and one of those failures is even an exception. The counts do not make that distinction.
TEST(EnvCheckScheduler, OnlyUnnecessaryFailuresLeaveResultTrue) {
    const Value report = run({{.class_name = "A", .priority = "unnecessary", .behaviour = "throw"},
                              {.class_name = "B", .priority = "unnecessary", .behaviour = "fail"},
                              {.class_name = "C"}},
                             Value{{"task_type", "system_upgrade"}});
    // Compared as text so that only the boolean true fits, not a number.
    EXPECT_EQ(base::json::dumps(report.at("result")), "true");
    EXPECT_EQ(report["pass"], 1);
    EXPECT_EQ(report["no_pass"], 2);
}

// A run that selects nothing reports false although no check failed, so a mistyped task tag cannot
// look like a success. An error line tells this apart from a run with failures.
TEST(EnvCheckScheduler, NoActorSelectedIsNoPass) {
    testing::LogCapture log;
    const Value report = run({{.class_name = "A"}}, Value{{"task_type", "other"}});
    EXPECT_EQ(base::json::dumps(report),
              R"({"result": false, "total_count": 0, "pass": 0, "no_pass": 0, "detail": []})");
    const auto info = log.messages("INFO");
    EXPECT_NE(std::find(info.begin(), info.end(), "running actor is []"), info.end());
    const auto errors = log.messages("ERROR");
    EXPECT_NE(std::find(errors.begin(), errors.end(), "no check applies to this run"), errors.end());
}

// Both actors return the member shared. Neither has a sort value, so the tie by class name runs
// First before Second, and the later value replaces the earlier one in the merged message.
TEST(EnvCheckScheduler, LaterMessageWinsInReturnMessage) {
    ran().clear();
    Register registry;
    for (const char* name : {"First", "Second"}) {
        ActorClass c = make_actor({.class_name = name});
        const std::string value = name;
        // Replaces the run that make_actor set, so these actors no longer write to ran() or mark
        // the node.
        c.run = [value](Node&) { return ReturnMessage(true, "", Value{{"shared", value}}, ""); };
        registry.register_actor(c);
    }
    Value node{{"task_type", "system_upgrade"}};
    EnvCheckScheduler scheduler(node, registry, nullptr);
    const Value report = scheduler.start();
    EXPECT_EQ(scheduler.return_message["shared"], "Second");
    // The rows of the report keep what each actor returned; the merge does not reach back into
    // them.
    EXPECT_EQ(report["detail"][0]["ret_message"]["shared"], "First");
}

// An exception from the loader leaves start, unlike one from an actor, which becomes a row of the
// report. The other tests hand over nullptr because their registry is already filled.
TEST(EnvCheckScheduler, LoaderFailurePassesThrough) {
    Value node{{"task_type", "system_upgrade"}};
    const Register registry;
    // The scheduler is built outside EXPECT_THROW, so the loader must not be called before start;
    // an exception here would fail the test.
    EnvCheckScheduler scheduler(node, registry, [] { throw std::runtime_error("cannot load"); });
    EXPECT_THROW(scheduler.start(), std::runtime_error);
}

// The registry returned by register_func is filled by the first call, and the second must not add
// to it. The order of the keys is the order of registration, not the run order.
TEST(EnvCheckScheduler, ProductionListEndsWithTheExampleActor) {
    ingest_every_agents();
    ingest_every_agents();  // once per process
    const std::vector<std::string> keys = register_func().keys();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), "CheckRpmSpaceActor");  // each group's list, in the list's order
    EXPECT_EQ(keys.back(), "ExampleActor");
    // A set drops repeats, so equal sizes mean that no name was entered twice.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    for (const char* name : {"CheckRpmSpaceActor", "DuplicateNodeCheckActor", "SetCrashKernelValue"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), name), keys.end()) << name;
}

TEST(EnvCheckScheduler, ExampleActorRunsFromItsOwnRegistration) {
    // Reading the mask means setting it, so a temporary 022 goes in and the next line puts the
    // real one back before the actor runs.
    const mode_t umask_before = ::umask(022);
    ::umask(umask_before);
    const std::filesystem::path cwd_before = std::filesystem::current_path();

    // The example as its registration enters it; the production actors would examine this machine.
    Register example;
    register_example_actor(example);
    Value node{{"task_type", "system_upgrade"}};
    const Value report = EnvCheckScheduler(node, example, nullptr).start();
    // Compared as one text, so the order of the members in the report and in its row is fixed too.
    EXPECT_EQ(base::json::dumps(report),
              R"({"result": true, "total_count": 1, "pass": 1, "no_pass": 0, "detail": [{"actor_name": )"
              R"("ExampleActor", "actor_description": "this is test", "actor_priority": "mandatory", )"
              R"("actor_result": true, "actor_solution": "", "failed_reason": "", "ret_message": )"
              R"({"node_name": "xxxxx"}}]})");

    // No actor changes the process's file-creation mask or working folder.
    const mode_t umask_after = ::umask(umask_before);
    EXPECT_EQ(umask_after, umask_before);
    EXPECT_EQ(std::filesystem::current_path(), cwd_before);
}

// Blanks around a number are ignored, and what is absent, empty or not a number becomes infinity,
// which puts the actor behind every finite value. The text "nan" needs this as well: a real NaN is
// neither less than nor greater than any value, and sorting with it would break the ordering that
// std::sort relies on.
TEST(EnvCheckScheduler, SortValues) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(EnvCheckScheduler::sort_value(std::nullopt), inf);
    EXPECT_EQ(EnvCheckScheduler::sort_value("11.7"), 11.7);
    EXPECT_EQ(EnvCheckScheduler::sort_value(" 98 "), 98.0);
    EXPECT_EQ(EnvCheckScheduler::sort_value("abc"), inf);
    EXPECT_EQ(EnvCheckScheduler::sort_value("nan"), inf);
    EXPECT_EQ(EnvCheckScheduler::sort_value(""), inf);
}

}  // namespace
}  // namespace vx::env_check
