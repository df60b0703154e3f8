/*
 * Checks a set of texts that answers for whole texts only: a stored path makes neither its
 * prefixes nor its extensions members. Texts go in singly, as a list or as a JSON value, and
 * size() counts the distinct ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/datastruct/char_trie.hpp"
#include "uplift_probe/datastruct/field_record.hpp"

namespace vx::probe {
namespace {

TEST(CharTrie, NewTrieFindsNothingNotEvenTheEmptyText) {
    Trie trie;
    EXPECT_FALSE(trie.search(""));
    EXPECT_FALSE(trie.search("/usr"));
    EXPECT_EQ(trie.size(), 0u);
}

TEST(CharTrie, WholeTextMembershipOnly) {
    Trie trie;
    trie.add("/usr/bin/tar");
    struct Case {
        const char* word;
        bool found;
    } cases[] = {
        {"/usr/bin/tar", true},   {"/usr/bin", false},     {"/usr/bin/", false}, {"/usr/bin/tar/", false},
        {"/usr/bin/tarx", false}, {"/USR/bin/tar", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trie.search(c.word), c.found) << c.word;
}

TEST(CharTrie, EmptyTextMarksTheRootOnly) {
    Trie trie;
    trie.add("");
    EXPECT_TRUE(trie.search(""));
    EXPECT_FALSE(trie.search("a"));
    // Storing "ab" passes through "a" without marking an end there, so "a" is still not found.
    trie.add("ab");
    EXPECT_TRUE(trie.search(""));
    EXPECT_FALSE(trie.search("a"));
}

TEST(CharTrie, ListsRepeatsAndTheEndMarkText) {
    Trie trie;
    trie.add(std::vector<std::string>{});
    EXPECT_EQ(trie.size(), 0u);
    trie.add(std::vector<std::string>{"/etc/a", "/etc/b", "/etc/a"});
    trie.add(base::json::Value::array({"/etc/c"}));
    trie.add(base::json::Value("/etc/d"));
    // Five texts were given, but /etc/a came twice.
    EXPECT_EQ(trie.size(), 4u);
    for (const char* path : {"/etc/a", "/etc/b", "/etc/c", "/etc/d"})
        EXPECT_TRUE(trie.search(path)) << path;

    // The end mark's own text is no character key.
    trie.add("/x/end");
    EXPECT_FALSE(trie.search("end"));
    EXPECT_FALSE(trie.search("/x/"));
    EXPECT_TRUE(trie.search("/x/end"));
    trie.add("end");
    EXPECT_TRUE(trie.search("end"));
    EXPECT_FALSE(trie.search("en"));
}

TEST(CharTrie, NonAsciiAndBadInput) {
    Trie trie;
    trie.add("/opt/caf\u00e9");
    EXPECT_TRUE(trie.search("/opt/caf\u00e9"));
    // Cut after the first of the two bytes of the last character, the text is no member.
    EXPECT_FALSE(trie.search("/opt/caf\xc3"));
    EXPECT_THROW(trie.add(base::json::Value(5)), RecordShapeError);
    EXPECT_THROW(trie.add(base::json::loads(R"(["/ok", 1])")), RecordShapeError);
    // The list was refused as a whole: "/ok" stands before the bad element and still was not
    // added.
    EXPECT_FALSE(trie.search("/ok"));
}

}  // namespace
}  // namespace vx::probe
