/*
 * Tests what the checkers share through their base: saving the collected buffer as JSON, loading a
 * source and target snapshot for comparison, splitting two name lists, and skipping ignored names.
 * A checker with empty overrides stands in for the real ones, so only base behaviour shows. The
 * ignore lists are global and are copied into a checker when it is constructed, so the order of
 * changing a list and building a checker matters.
 */
#include "checker/base_checker.hpp"

#include <sys/stat.h>

#include "base/fs.hpp"
#include "checker/checker_test_support.hpp"
#include "common/exception.hpp"

namespace vx::checker {
namespace {

using testing::CheckerTest;
using testing::LogCapture;
using testing::read_text;
using testing::TempDir;
using vx::test::mode_of;
using vx::test::Umask;

// A checker with nothing of its own, to reach the base.
struct PlainChecker : BaseChecker {
    void collect(const std::string&) override {}
    Value check(const std::string&, const std::string&) override { return Value::array(); }
};

class BaseCheckerTest : public CheckerTest {};

TEST_F(BaseCheckerTest, SaveNamesTheFileAfterTheNameGiven) {
    const struct {
        const char* name;
        // One leading slash is dropped and the remaining ones become underscores: "//x" loses the
        // first and turns the second into "_x". An untouched buffer is saved as an empty object.
        const char* file;
    } cases[] = {{"/boot", "boot"}, {"rpmlist.txt", "rpmlist.txt"}, {"/usr/local", "usr_local"}, {"//x", "_x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PlainChecker checker;
        checker.save(dir.str(), c.name);
        EXPECT_EQ(vx::test::tree(dir.path()), std::vector<std::string>{c.file});
        EXPECT_EQ(read_text(dir / c.file), "{}");
    }
}

TEST_F(BaseCheckerTest, SaveWritesIndentedAsciiJsonWithTheFileMode) {
    TempDir dir;
    const std::string path = dir.file("kernel.txt");
    // The old file is longer and has a wider mode, so leftover bytes or a kept 0777 would show
    // after the save.
    testing::write_text(path, "old content that is longer than the new one", 0777);
    // With no umask in the way, the mode read back is exactly the one the save sets.
    Umask umask(0);
    PlainChecker checker;
    checker.buff["b\u00e9"] = Value::array({"x", "\U0001F600"});
    checker.buff["a"] = Value::object();
    checker.buff["c"] = Value::object({{"d", Value::array()}});
    checker.save(dir.str(), "kernel.txt");
    // Keys keep the order of insertion, b before a, and there is no line end after the last brace.
    // Characters outside ASCII are escaped, those beyond 16 bits as a surrogate pair, and empty
    // containers stay on one line.
    EXPECT_EQ(read_text(path),
              "{\n    \"b\\u00e9\": [\n        \"x\",\n        \"\\ud83d\\ude00\"\n    ],\n    \"a\": {},\n"
              "    \"c\": {\n        \"d\": []\n    }\n}");
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_EQ(vx::test::tree(dir.path()), std::vector<std::string>{"kernel.txt"});  // no temporary file left
    // One folder serves as both source and target, so both sides must come back equal to the
    // buffer, with the escapes decoded again.
    const auto [src, target] = BaseChecker::load_data(dir.str(), dir.str(), "kernel.txt");
    EXPECT_EQ(src, checker.buff);
    EXPECT_EQ(target, checker.buff);
}

TEST_F(BaseCheckerTest, SaveThatCannotWriteFailsTheCollection) {
    TempDir dir;
    LogCapture log;
    PlainChecker checker;
    // The name "/" leaves no name: the path is the folder followed by "/".
    EXPECT_THROW(checker.save(dir.str(), "/"), common::BaseCustomException);
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"Generate json file " + dir.str() + "/ failed, please check your raw data!"});
    EXPECT_TRUE(vx::test::tree(dir.path()).empty());
}

TEST_F(BaseCheckerTest, LoadDataReadsTheSourceFirstAndWantsObjects) {
    TempDir src, target;
    testing::write_text(target.file("x"), "{}");
    try {
        BaseChecker::load_data(src.str(), target.str(), "x");
        FAIL();
    } catch (const base::fs::OsError& e) {
        // Only the target exists at this point, so the error has to name the source file.
        EXPECT_EQ(e.path(), src.file("x"));
    }
    testing::write_text(src.file("x"), "[1]");
    // Valid JSON that is not an object gets the project's own exception, whereas the cut-off text
    // below lets the parser's error through.
    EXPECT_THROW(BaseChecker::load_data(src.str(), target.str(), "x"), common::BaseCustomException);
    testing::write_text(src.file("x"), "{\"a\": ");
    EXPECT_THROW(BaseChecker::load_data(src.str(), target.str(), "x"), base::json::ParseError);
}

TEST_F(BaseCheckerTest, ParseListSplitsIntoCommonMissingAndAdded) {
    using List = std::vector<std::string>;
    // Repeats collapse to one entry: a, b, b against b, c gives b once as common, a as missing and
    // c as added. The lists are compared in order, so the order of the results counts too.
    const struct {
        List src, target, same, missing, added;
    } cases[] = {
        {{"a", "b", "b"}, {"b", "c"}, {"b"}, {"a"}, {"c"}},
        {{}, {}, {}, {}, {}},
        {{"x", "x"}, {}, {}, {"x"}, {}},
        {{}, {"y", "y", "z"}, {}, {}, {"y", "z"}},
    };
    for (const auto& c : cases) {
        const BaseChecker::KeySplit split = BaseChecker::parse_list(c.src, c.target);
        EXPECT_EQ(split.same_key, c.same);
        EXPECT_EQ(split.missing_key, c.missing);
        EXPECT_EQ(split.add_key, c.added);
    }
}

TEST_F(BaseCheckerTest, IsIgnoreMatchesAtTheStartOfTheName) {
    // Patterns are regular expressions tied to the start of the name but not to its end: /etc/mtab
    // also covers /etc/mtab.bak. A dot stands for any character, "session.+" needs at least one
    // more after the word, and an empty pattern ignores everything while an empty list ignores
    // nothing.
    const struct {
        PatternList patterns;
        const char* name;
        bool ignored;
    } cases[] = {
        {{"/etc/mtab"}, "/etc/mtab", true},
        {{"/etc/mtab"}, "/etc/mtab.bak", true},
        {{"/etc/mtab"}, "/x/etc/mtab", false},
        {{"session.+"}, "session", false},
        {{"session.+"}, "session-1.scope", true},
        {{"kernel.pty.nr"}, "kernel-pty-nr", true},
        {{""}, "anything", true},
        {{}, "anything", false},
        {{"a|b"}, "bx", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlainChecker checker;
        // A new checker already carries the default patterns, which could match the names here and
        // hide the result of the case.
        checker.ignore_item.clear();
        for (const std::string& pattern : c.patterns)
            checker.ignore_item.emplace_back(pattern);
        EXPECT_EQ(checker.is_ignore(c.name), c.ignored);
    }
}

TEST_F(BaseCheckerTest, ConstructionCopiesTheListsAsTheyStand) {
    const PlainChecker before;
    IGNORE_RPMS().push_back("vxdemo");
    const PlainChecker after;
    // Counts the default patterns a plain checker receives, so adding or removing a default means
    // changing this number.
    EXPECT_EQ(before.ignore_item.size(), 27u);
    EXPECT_FALSE(before.is_ignore("vxdemo-1.0-1.noarch"));
    EXPECT_TRUE(after.is_ignore("vxdemo-1.0-1.noarch"));
}

}  // namespace
}  // namespace vx::checker
