// The actor registry, the stage list and the actor base.
#include "env_check/check_scheduler/register.hpp"

#include <gtest/gtest.h>

#include "env_check/check_actor/example_actor.hpp"
#include "env_check/check_scheduler/task_priority.hpp"
#include "env_check/env_check_test_support.hpp"

namespace vx::env_check {
namespace {

using base::json::Value;

// Starts from a real, runnable class and changes just its name and description, so run stays set.
// The registry rejects a class without one, as KeyedFormAndNotCallable shows.
ActorClass named(const std::string& class_name, const std::string& description = "") {
    ActorClass c = actor_class<ExampleActor>();
    c.class_name = class_name;
    c.description = description;
    return c;
}

TEST(Register, KeepsFirstPlaceAndTakesTheLaterClass) {
    testing::LogCapture log;
    Register r;
    EXPECT_TRUE(r.keys().empty());
    r.register_actor(named("A"));
    r.register_actor(named("B", "first"));
    r.register_actor(named("C"));
    // The second B takes over the entry but not a new place: the keys stay A, B, C while at("B")
    // now gives "second". The call hands back the class it was given, which is what lets it be
    // used inline.
    const ActorClass back = r.register_actor(named("B", "second"));
    EXPECT_EQ(back.description, "second");
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(r.at("B").description, "second");
    // The order matters here: the success line for the second B comes before the warning that B is
    // overwritten.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"INFO:A register success", "INFO:B register success", "INFO:C register success",
                                        "INFO:B register success", "WARNING:B will be overwritten!"}));
    EXPECT_FALSE(r.contains("D"));
    EXPECT_THROW(r.at("D"), std::out_of_range);
    EXPECT_EQ(r.str(), "{'A': <class 'A'>, 'B': <class 'B'>, 'C': <class 'C'>}");
}

TEST(Register, KeyedFormAndNotCallable) {
    testing::LogCapture log;
    Register r;
    // register_as returns a function that takes the class. The key is the given "alias", while the
    // class keeps its own name "X", and no INFO line is logged on this path.
    const ActorClass entered = r.register_as("alias")(named("X"));
    EXPECT_EQ(entered.class_name, "X");
    EXPECT_EQ(r.keys(), std::vector<std::string>{"alias"});
    EXPECT_TRUE(log.messages("INFO").empty());

    ActorClass broken = named("Y");
    // An empty run is what makes a class not callable. Both ways of registering must throw before
    // they store anything, so the keys afterwards are still just "alias".
    broken.run = nullptr;
    try {
        r.register_as("y")(broken);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error:<class 'Y'> must be callable!");
    }
    EXPECT_THROW(r.register_actor(broken), std::runtime_error);
    EXPECT_EQ(r.keys(), std::vector<std::string>{"alias"});
}

TEST(GetTaskPriority, Stages) {
    using V = std::vector<std::string>;
    // The user's stages come first and the two fixed ones are appended after them, even if that
    // repeats "mandatory". The text is cut at each comma without trimming or dropping empty
    // pieces: "a,,b," gives "a", "", "b" and "". An empty text or a value that is not a text adds
    // nothing.
    const std::vector<std::pair<Value, V>> cases{
        {Value::object(), {"mandatory", "unnecessary"}},
        {Value{{"user_task_on", ""}}, {"mandatory", "unnecessary"}},
        {Value{{"user_task_on", "un_reboot_post_script"}}, {"un_reboot_post_script", "mandatory", "unnecessary"}},
        {Value{{"user_task_on", "mandatory"}}, {"mandatory", "mandatory", "unnecessary"}},
        {Value{{"user_task_on", "a, b"}}, {"a", " b", "mandatory", "unnecessary"}},
        {Value{{"user_task_on", "a,,b,"}}, {"a", "", "b", "", "mandatory", "unnecessary"}},
        {Value{{"user_task_on", Value::array({"a"})}}, {"mandatory", "unnecessary"}},
    };
    for (const auto& [node, want] : cases)
        EXPECT_EQ(GetTaskPriority::get_task_priority(node), want) << node.dump();
}

TEST(ReturnMessage, DefaultsAndMessage) {
    const ReturnMessage d;
    EXPECT_TRUE(d.result);
    EXPECT_EQ(d.solution, "");
    EXPECT_EQ(d.failed_reason, "");
    EXPECT_EQ(d.message, Value::object());
    EXPECT_FALSE(ReturnMessage(false).result);
    // An empty text stands for no message and becomes an empty object, while a list is refused
    // with invalid_argument. Callers can therefore rely on message being an object.
    EXPECT_EQ(ReturnMessage(true, "", Value("")).message, Value::object());
    EXPECT_EQ(ReturnMessage(true, "", Value{{"a", 1}}).message, (Value{{"a", 1}}));
    EXPECT_THROW(ReturnMessage(true, "", Value::array({1})), std::invalid_argument);
    Value empty = Value::object();
    EXPECT_TRUE(BaseCheckActor::run(empty).result);
}

TEST(BaseCheckActor, CurrentNodeValue) {
    // The cache is reached through a static call, so these entries outlive this test and are seen
    // by later tests in the same process.
    BaseCheckActor::message_cache()["cached"] = "a b";
    BaseCheckActor::message_cache()["empty"] = "";
    const Value node{{"cached", "x"}, {"empty", " n o "}, {"tab", " a\tb "}, {"number", 1}};
    // A cached text wins over the node's "x" and is returned with its space kept. An empty cached
    // text counts as no entry, so the next line falls back to the node, whose " n o " loses its
    // spaces and becomes "no"; a tab inside a value stays.
    EXPECT_EQ(BaseCheckActor::get_cur_node_value(node, "cached"), "a b");
    EXPECT_EQ(BaseCheckActor::get_cur_node_value(node, "empty"), "no");
    EXPECT_EQ(BaseCheckActor::get_cur_node_value(node, "tab"), "a\tb");
    EXPECT_THROW(BaseCheckActor::get_cur_node_value(node, "missing"), std::out_of_range);
    EXPECT_THROW(BaseCheckActor::get_cur_node_value(node, "number"), std::invalid_argument);
    EXPECT_EQ(BaseCheckActor::ENV_CHECK_CONFIG_PATH(),
              "/usr/lib/Velantrimox-upgrade/env_check/check_scheduler/check_actor_config.ini");
}

TEST(ExampleActor, AttributesAndRun) {
    const ActorClass c = actor_class<ExampleActor>();
    EXPECT_EQ(c.class_name, "ExampleActor");
    EXPECT_EQ(c.description, "this is test");
    EXPECT_EQ(ExampleActor::level, "High");
    EXPECT_EQ(c.task_type, std::vector<std::string>{"system_upgrade"});
    EXPECT_EQ(c.support_os_type, std::vector<std::string>{"OTHERS"});
    EXPECT_TRUE(c.unsupport_os_type.empty());
    EXPECT_FALSE(c.sort.has_value());
    EXPECT_TRUE(c.reads.empty());
    EXPECT_TRUE(c.writes.empty());

    testing::LogCapture log;
    Value node = Value::object();
    const ReturnMessage first = ExampleActor::run(node);
    EXPECT_EQ(log.messages("INFO"), (std::vector<std::string>{"start auth check", "{}"}));
    EXPECT_TRUE(first.result);
    EXPECT_EQ(first.message, (Value{{"node_name", "xxxxx"}}));
    // The node name travels in the returned message, and the node passed in by reference is left
    // as it was.
    EXPECT_EQ(node, Value::object());
}

}  // namespace
}  // namespace vx::env_check
