// The node keys the checks read: every key an actor declares is in the table, and the README's
// table of node keys documents each with its type (and no other key).
#include "env_check/check_scheduler/node_keys.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "env_check/check_scheduler/actor_list.hpp"
#include "env_check/check_scheduler/register.hpp"

namespace vx::env_check {
namespace {

TEST(NodeKeys, EveryKeyAnActorReadsIsInTheTable) {
    ingest_every_agents();
    for (const auto& [key, actor] : register_func().items()) {
        for (const flow::Entry& entry : actor.reads) {
            if (entry.store != flow::Store::CACHE) {
                EXPECT_NE(find_node_key(entry.key), nullptr) << actor.class_name << " reads " << entry.key;
            }
        }
    }
}

TEST(NodeKeys, TheReadmeDocumentsEachKeyWithItsType) {
    const char* source = std::getenv("VX_SOURCE_DIR");
    if (source == nullptr)
        GTEST_SKIP() << "VX_SOURCE_DIR is not set";
    std::ifstream in(std::string(source) + "/README.md");
    ASSERT_TRUE(in) << source;
    // The rows of the table headed "| key | type | meaning |": "| `key` | type | meaning |".
    std::map<std::string, std::string> documented;
    bool in_table = false;
    for (std::string line; std::getline(in, line);) {
        const std::string row = base::text::strip(line);
        if (row == "| key | type | meaning |") {
            in_table = true;
            continue;
        }
        if (!in_table || row.rfind("| ---", 0) == 0)
            continue;
        if (!base::text::startswith(row, "| `"))
            break;
        const std::vector<std::string> cells = base::text::split(row, " | ");
        ASSERT_GE(cells.size(), 3u) << row;
        const std::string key = base::text::strip(cells[0].substr(1), " `");
        EXPECT_NE(find_node_key(key), nullptr) << "the README documents " << key << ", which no check reads";
        documented[key] = cells[1];
    }
    for (const NodeKey& entry : node_keys()) {
        // "a text or a list of texts" is written "text or list of texts".
        std::string type = node_type_text(entry.type);
        if (base::text::startswith(type, "a "))
            type = base::text::replace(type.substr(2), " a ", " ");
        ASSERT_TRUE(documented.count(std::string(entry.key))) << entry.key << " is not in the README";
        EXPECT_EQ(documented[std::string(entry.key)], type) << entry.key;
    }
}

}  // namespace
}  // namespace vx::env_check
