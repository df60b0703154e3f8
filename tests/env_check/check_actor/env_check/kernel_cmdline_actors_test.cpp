// The crash-kernel and NIC-naming actors and the pending kernel command line they hand over
// through the message cache.
#include "env_check/check_actor/env_check/kernel_cmdline_actors.hpp"

#include <gtest/gtest.h>

#include "env_check/check_actor/actor_test_support.hpp"

namespace vx::env_check {
namespace {

using testing::FakeHost;
using testing::M;

// The message cache is static and shared by the tests in this program. Erasing the key at both
// ends shields a case from what ran before it and cleans up even when an assertion or exception
// leaves the scope early.
struct CacheReset {
    CacheReset() { BaseCheckActor::message_cache().erase("cmdline_config"); }
    ~CacheReset() { BaseCheckActor::message_cache().erase("cmdline_config"); }
};

std::string cached() {
    const auto& cache = BaseCheckActor::message_cache();
    return cache.contains("cmdline_config") ? cache.at("cmdline_config").get<std::string>() : "<none>";
}

TEST(SetCrashKernelValue, ComparesArgumentsOneByOne) {
    struct Case {
        const char* line;
        bool result;
        const char* message;  // "" for an empty message
        const char* cache;
    };
    // The line is split at commas, blanks are removed and empty pieces dropped, so
    // ",quiet,,rhgb,," becomes "quiet,rhgb" before the new argument is added. Blanks do not
    // separate arguments: "quiet rhgb" turns into "quietrhgb". The name must match as a whole, so
    // neither nocrashkernel=512M nor mem=512M counts as the setting. An existing crashkernel has
    // to be exactly 512M; even 512m fails.
    const Case cases[] = {
        {"", true, "crashkernel=512M", "crashkernel=512M"},
        {"   ", true, "crashkernel=512M", "crashkernel=512M"},
        {",,", true, "crashkernel=512M", "crashkernel=512M"},
        {"quiet, rhgb", true, "quiet,rhgb,crashkernel=512M", "quiet,rhgb,crashkernel=512M"},
        {"quiet rhgb", true, "quietrhgb,crashkernel=512M", "quietrhgb,crashkernel=512M"},
        {"crashkernel=512M,quiet", true, "", "<none>"},
        {"quiet,crashkernel=512M", true, "", "<none>"},
        {"crashkernel=auto", false, "", "<none>"},
        {"crashkernel=256M", false, "", "<none>"},
        {"crashkernel=512m", false, "", "<none>"},
        {"crashkernel=1G-4G:512M", false, "", "<none>"},
        {"quiet,mem=512M,crashkernel=auto", false, "", "<none>"},
        {"quiet,mem=512M", true, "quiet,mem=512M,crashkernel=512M", "quiet,mem=512M,crashkernel=512M"},
        {"nocrashkernel=512M", true, "nocrashkernel=512M,crashkernel=512M", "nocrashkernel=512M,crashkernel=512M"},
        {",quiet,,rhgb,,", true, "quiet,rhgb,crashkernel=512M", "quiet,rhgb,crashkernel=512M"},
    };
    for (const Case& c : cases) {
        CacheReset reset;
        Node node{{"cmdline_config", c.line}};
        const ReturnMessage r = SetCrashKernelValue::run(node);
        EXPECT_EQ(r.result, c.result) << c.line;
        // An empty message means there is no new line to hand over, both when the value is already
        // right and when the check fails.
        const base::json::Value want =
            std::string(c.message).empty() ? base::json::Value::object() : Node{{"cmdline_config", c.message}};
        EXPECT_EQ(r.message, want) << c.line;
        EXPECT_EQ(cached(), c.cache) << c.line;
        if (!c.result) {
            EXPECT_EQ(r.solution, M("SetCrashKernelValue_failed_solution_1"));
            EXPECT_EQ(r.failed_reason, M("SetCrashKernelValue_failed_reason_1"));
        }
    }
}

TEST(SetCrashKernelValue, MissingLineAndWrongType) {
    CacheReset reset;
    Node none = Node::object();
    EXPECT_EQ(SetCrashKernelValue::run(none).message, (Node{{"cmdline_config", "crashkernel=512M"}}));
    // A missing key counts as an empty line, but a number is rejected and not converted to text.
    Node number{{"cmdline_config", 3}};
    EXPECT_THROW(SetCrashKernelValue::run(number), std::invalid_argument);
}

TEST(SetNetcardValueConf, FirstMatchingNameDecides) {
    struct Case {
        std::vector<std::string> names;
        const char* value;
    };
    // Names are tried in list order and those that match no pattern are skipped: bond0 says
    // nothing, then eno1 decides before eth0 is reached. enp1p2 falls in the group of p2p1, not in
    // that of eno1. With no match the result is empty.
    const Case cases[] = {
        {{"eth0", "lo"}, "net.ifnames=0,biosdevname=0"},
        {{"bond0", "eno1", "eth0", "lo"}, "net.ifnames=1,biosdevname=0"},
        {{"em1"}, "net.ifnames=0,biosdevname=1"},
        {{"p2p1"}, "net.ifnames=0,biosdevname=1"},
        {{"enp1p2"}, "net.ifnames=0,biosdevname=1"},
        {{"wlan0"}, "net.ifnames=1,biosdevname=0"},
        {{"wwan0"}, "net.ifnames=1,biosdevname=0"},
        {{"lo"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SetNetcardValueConf::get_net_cmdline(c.names), c.value) << c.names.size();
}

TEST(SetNetcardValueConf, ExtendsTheCachedLineWithoutEmptyArguments) {
    FakeHost host;
    struct Case {
        const char* cache;
        const char* node;
        std::vector<std::string> interfaces;
        const char* line;
    };
    // A cached line wins over the one in the node, so "ignored" does not appear in the result.
    // With no cached line the node's is used, stripped of blanks and empty pieces. When just lo is
    // present nothing is added, not even a trailing comma.
    const Case cases[] = {
        {"quiet,crashkernel=512M", "ignored", {"eth0", "lo"}, "quiet,crashkernel=512M,net.ifnames=0,biosdevname=0"},
        {"crashkernel=512M", "", {"lo"}, "crashkernel=512M"},
        {"", "", {"eth0"}, "net.ifnames=0,biosdevname=0"},
        {"",
         ",quiet, mem=512M,crashkernel=auto,",
         {"eno1"},
         "quiet,mem=512M,crashkernel=auto,net.ifnames=1,biosdevname=0"},
    };
    for (const Case& c : cases) {
        CacheReset reset;
        // Interfaces of the previous case must go, or a left-over eth0 could decide the naming of
        // this one.
        std::filesystem::remove_all(host.path("/sys/class/net"));
        host.mkdir("/sys/class/net");
        for (const auto& name : c.interfaces)
            host.mkdir("/sys/class/net/" + name);
        // An empty string in the table stands for an absent key, which sends the actor to the
        // node's line.
        if (*c.cache != '\0')
            BaseCheckActor::message_cache()["cmdline_config"] = c.cache;
        Node node{{"cmdline_config", c.node}};
        const ReturnMessage r = SetNetcardValueConf::run(node);
        EXPECT_TRUE(r.result);
        EXPECT_EQ(r.message, (Node{{"cmdline_config", c.line}})) << c.line;
        EXPECT_EQ(cached(), *c.cache == '\0' ? "<none>" : c.cache) << "the cache is only read";
    }
}

TEST(SetNetcardValueConf, UsersNamingIsKept) {
    // Either of the two naming arguments is enough to stop the actor. It still reports success,
    // with an empty message so that no line is handed over, but the texts are those with "failed"
    // in their keys.
    for (const char* line : {"quiet,net.ifnames=0", "biosdevname=1", "crashkernel=512M,net.ifnames=1"}) {
        CacheReset reset;
        Node node{{"cmdline_config", line}};
        const ReturnMessage r = SetNetcardValueConf::run(node);
        EXPECT_TRUE(r.result);
        EXPECT_EQ(r.message, Node::object());
        EXPECT_EQ(r.solution, M("SetNetcardValueConf_failed_solution_1"));
        EXPECT_EQ(r.failed_reason, M("SetNetcardValueConf_failed_reason_1"));
    }
}

TEST(KernelArguments, HandedOverThroughTheCache) {
    // The crash-kernel actor leaves the line in the cache; the NIC-naming actor reads it there
    // (the command-line adapt actor reads the same key).
    FakeHost host;
    host.mkdir("/sys/class/net/eth0");
    for (const char* line : {"", "quiet"}) {
        CacheReset reset;
        Node node{{"cmdline_config", line}};
        SetCrashKernelValue::run(node);
        // The node still holds the old line, so the crashkernel argument seen here can only have
        // come from the cache. The second actor must therefore run after the first.
        const std::string handed = BaseCheckActor::get_cur_node_value(node, "cmdline_config");
        EXPECT_EQ(handed, *line ? "quiet,crashkernel=512M" : "crashkernel=512M");
        EXPECT_EQ(SetNetcardValueConf::run(node).message.at("cmdline_config"), handed + ",net.ifnames=0,biosdevname=0");
    }
}

}  // namespace
}  // namespace vx::env_check
