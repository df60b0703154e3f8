/*
 * Exercises a trie that stores names split at their dots, one level per part. A search succeeds
 * only when the walk ends on a node that an insert marked as an end, so a stored prefix is not
 * enough. The text form exposes the tree, and the tests use it to pin the order of children and
 * the place of the end mark.
 */
#include "uplift_probe/tool/dotted_name_trie.hpp"

#include <gtest/gtest.h>

namespace vx::probe::dotted {
namespace {

TEST(DottedTrie, NewTrieHoldsNothing) {
    Trie trie;
    EXPECT_FALSE(trie.search(""));
    EXPECT_FALSE(trie.search("org"));
    EXPECT_EQ(trie.str(), "{}");
}

TEST(DottedTrie, MatchesWholeNamesPartByPart) {
    Trie trie;
    trie.insert("org.example.util");
    struct Case {
        const char* name;
        bool found;
    };
    for (const Case& c : {Case{"org.example.util", true}, Case{"org.example", false}, Case{"org", false},
                          Case{"org.example.util.io", false}, Case{"org.exampl.util", false},
                          Case{"org.example.Util", false}, Case{"orgexample.util", false}, Case{"", false}}) {
        EXPECT_EQ(trie.search(c.name), c.found) << c.name;
    }
    trie.insert("org.example");
    EXPECT_TRUE(trie.search("org.example"));
    EXPECT_FALSE(trie.search("org"));
}

TEST(DottedTrie, TextFormKeepsInsertionOrderAndEndMarkPlace) {
    Trie trie;
    trie.insert("a.b");
    trie.insert("a");
    // The mark follows "b" because "a" already had that child when it was inserted itself.
    // Inserting "a.b" again must leave the text as it is.
    EXPECT_EQ(trie.str(), R"({"a": {"b": {"record_end": true}, "record_end": true}})");
    trie.insert("a.b");
    EXPECT_EQ(trie.str(), R"({"a": {"b": {"record_end": true}, "record_end": true}})");

    Trie other;
    other.insert("z");
    other.insert("z.y");
    // The bytes are one non-ASCII letter in UTF-8: the text form keeps them raw and escapes only
    // the quotes.
    other.insert("\xc3\xbc.\"q\"");
    EXPECT_EQ(other.str(),
              "{\"z\": {\"record_end\": true, \"y\": {\"record_end\": true}}, "
              "\"\xc3\xbc\": {\"\\\"q\\\"\": {\"record_end\": true}}}");
}

TEST(DottedTrie, EmptyPartsAreParts) {
    Trie trie;
    trie.insert("");
    EXPECT_EQ(trie.str(), R"({"": {"record_end": true}})");
    EXPECT_TRUE(trie.search(""));

    Trie dots;
    // The trailing dot adds an empty third part, so the end mark lies below "b" and "a.b" alone is
    // not found.
    dots.insert("a.b.");
    dots.insert("a..b");
    EXPECT_FALSE(dots.search("a.b"));
    EXPECT_TRUE(dots.search("a.b."));
    EXPECT_TRUE(dots.search("a..b"));
}

TEST(DottedTrie, PartNamedLikeTheEndMarkIsNotAnEnd) {
    Trie trie;
    trie.insert("a.record_end.b");
    EXPECT_FALSE(trie.search("a"));
    EXPECT_FALSE(trie.search("a.record_end"));
    EXPECT_TRUE(trie.search("a.record_end.b"));
}

}  // namespace
}  // namespace vx::probe::dotted
