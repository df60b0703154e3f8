/*
 * Checks the JSON file writers and reader together with two folder helpers, using real files in a
 * temporary folder. Saving goes through a temporary file that is renamed into place, so a failed
 * save must leave the old content and no stray file. The member-by-member writer and the text
 * builder are held to the exact bytes of the whole-object writer. Failures are checked twice where
 * both apply, by the exception and by the captured log line. The rest covers recursive mode
 * changes and the order of a folder walk, both with symbolic links in the way.
 */
#include "uplift_probe/tool/json_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "common/exception.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe {
namespace {

using base::json::Value;
using common::BaseCustomException;
using testing::LogCapture;
using testing::mode_of;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace stdfs = std::filesystem;

// Gives the mode a plainly created folder ends up with, for example 0755 under a mask of 022. The
// mask can only be read by setting it, so it is cleared for a moment and put back at once; it
// belongs to the whole process.
mode_t default_dir_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0777 & ~mask;
}

TEST(SaveDataToJsonFile, MakesMissingFoldersAndOnlyTheInnermostGetsDirMode) {
    TempDir tmp;
    const std::string path = (tmp / "a/b/c/result.json").string();
    // No indent is passed, so the expected text shows the default of two blanks. Empty objects and
    // lists stay on one line, and the file has no final newline.
    save_data_to_json_file(path, base::json::loads(R"({"k": [1, 2.5, true, null], "e": {}, "l": []})"));
    EXPECT_EQ(read_text(path),
              "{\n  \"k\": [\n    1,\n    2.5,\n    true,\n    null\n  ],\n  \"e\": {},\n  \"l\": []\n}");
    EXPECT_EQ(mode_of(tmp / "a/b/c"), 0750u);
    EXPECT_EQ(mode_of(tmp / "a"), default_dir_mode());
    EXPECT_EQ(mode_of(tmp / "a/b"), default_dir_mode());
    EXPECT_EQ(mode_of(path), 0640u);

    ::chmod((tmp / "a/b/c").c_str(), 0700);
    // The folder exists this time, so its 0700 must survive: the folder mode is given only to a
    // folder the call creates.
    save_data_to_json_file((tmp / "a/b/c/other.json").string(), Value::array(), 4);
    EXPECT_EQ(mode_of(tmp / "a/b/c"), 0700u);
    EXPECT_EQ(read_text(tmp / "a/b/c/other.json"), "[]");
}

TEST(SaveDataToJsonFile, ReplacesAnOlderLongerFileWithFileMode) {
    TempDir tmp;
    const auto path = tmp / "r.json";
    // The old file is longer than the new text, so leftover "x" characters would show if the
    // content were overwritten in place. Its mode 0600 must give way to 0640 as well.
    write_text(path, std::string(500, 'x'));
    ::chmod(path.c_str(), 0600);
    Value record = Value::object();
    record["name"] = "\xc3\xbc";  // U+00FC
    record["_private"] = 3;
    // "z" stands before "a" to show that members keep their insertion order and are not sorted.
    record["children"] = Value::array({Value::object({{"z", 1}, {"a", 2}})});
    save_data_to_json_file(path.string(), record, 1);
    EXPECT_EQ(
        read_text(path),
        "{\n \"name\": \"\\u00fc\",\n \"_private\": 3,\n \"children\": [\n  {\n   \"z\": 1,\n   \"a\": 2\n  }\n ]\n}");
    EXPECT_EQ(mode_of(path), 0640u);
    // Nothing else is left in the folder (the temporary file was renamed).
    EXPECT_EQ(testing::tree(tmp.path()), std::vector<std::string>{"r.json"});
}

TEST(SaveDataToJsonFile, FolderPartThatIsAFileFailsWithTheGenerateMessage) {
    TempDir tmp;
    write_text(tmp / "plain", "x");
    LogCapture log;
    // "plain" is a regular file, so no folder of that name can be made. The value itself is fine,
    // which is why the message is the "Generate" one and not the "Dumps" one.
    const std::string path = (tmp / "plain/r.json").string();
    EXPECT_THROW(save_data_to_json_file(path, Value::object()), BaseCustomException);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERROR:Generate json file " + path + " failed, please check your raw data!"});
    EXPECT_EQ(read_text(tmp / "plain"), "x");
}

TEST(SaveDataToJsonFile, ValueThatCannotBeWrittenKeepsTheOldFile) {
    TempDir tmp;
    const auto path = tmp / "r.json";
    write_text(path, "old");
    LogCapture log;
    // Binary data has no JSON form, so serialising fails although the path is writable. That gives
    // the "Dumps" message.
    Value binary = Value::binary({1, 2, 3});
    EXPECT_THROW(save_data_to_json_file(path.string(), binary), BaseCustomException);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR:Dumps json file " + path.string() +
                                                    " failed, please check your raw data!"});
    EXPECT_EQ(read_text(path), "old");
}

// An object written member by member holds the same bytes as the whole object written at once.
TEST(SaveMembersToJsonFile, SameBytesAsTheWholeObject) {
    TempDir tmp;
    // The samples cover no members, one member, deep nesting with a character outside the basic
    // plane, and keys or values that need escapes, including an empty key.
    const std::vector<const char*> objects = {
        "{}",
        R"({"a": 1})",
        R"({"k": [1, 2.5, true, null], "e": {}, "l": [], "n": {"deep": {"er": ["x", {"y": "\u00fc\ud83d\ude00"}]}}})",
        R"({"\u00e9t\u00e9": "line\nbreak \" quote", "": {"": []}})",
    };
    for (const char* text : objects) {
        const Value whole = base::json::loads(text);
        for (const int indent : {2, 0, 4}) {
            SCOPED_TRACE(std::string(text) + " indent " + std::to_string(indent));
            save_data_to_json_file((tmp / "whole.json").string(), whole, indent);
            // The writer hands the callback an emit function to call once per member, in the order
            // wanted in the file. Braces, commas and indentation are the writer's part, so the
            // comparison below would show any slip in them.
            save_members_to_json_file((tmp / "members.json").string(),
                                      [&](const auto& emit) {
                                          for (const auto& [key, value] : whole.items())
                                              emit(key, value);
                                      },
                                      indent);
            EXPECT_EQ(read_text(tmp / "members.json"), read_text(tmp / "whole.json"));
            EXPECT_EQ(mode_of(tmp / "members.json"), 0640u);
            // Members serialised side by side make the same text.
            std::vector<std::pair<std::string, const Value*>> members;
            // members_json_text asks for members by index, so they are first collected in a list
            // that can be indexed.
            for (const auto& [key, value] : whole.items())
                members.emplace_back(key, &value);
            // The width must not show in the result. With width 3 the object with four members has
            // more of them than the width, so the joins between batches are covered too.
            for (const std::size_t width : {1, 3}) {
                EXPECT_EQ(members_json_text(
                              members.size(),
                              [&](std::size_t i) {
                                  return common::JsonMember{members[i].first, *members[i].second};
                              },
                              width, indent),
                          read_text(tmp / "whole.json"))
                    << "width " << width;
            }
        }
    }
    // The first member that cannot be serialised is the failure.
    const std::vector<std::pair<std::string, Value>> broken = {
        {"a", 1}, {"b", Value::binary({1})}, {"c", 2}, {"d", Value::binary({2, 3})}};
    // "b" and "d" both fail, and a width of 4 covers the whole list, so "d" may fail before "b"
    // does. The error reported must still be the one of "b", the first in member order.
    try {
        members_json_text(
            broken.size(),
            [&](std::size_t i) {
                return common::JsonMember{broken[i].first, broken[i].second};
            },
            4);
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& error) {
        // The expected text comes from serialising "b" alone, so the test does not depend on the
        // wording of the message.
        try {
            base::json::dumps(broken[1].second);
        } catch (const std::exception& first) {
            EXPECT_STREQ(error.what(), first.what());
        }
    }
}

// The failures of the member-by-member writer are those of the whole-object writer.
TEST(SaveMembersToJsonFile, FailuresKeepTheOldFileAndLogTheirMessage) {
    TempDir tmp;
    write_text(tmp / "plain", "x");
    write_text(tmp / "r.json", "old");
    struct Case {
        std::string path;
        Value second;
        const char* message;
    };
    // The first path runs through a regular file and fails whatever the value is. The second path
    // is writable, and there the binary value is the cause.
    const std::vector<Case> cases = {
        {(tmp / "plain/r.json").string(), 2, "ERROR:Generate json file "},
        {(tmp / "r.json").string(), Value::binary({1, 2, 3}), "ERROR:Dumps json file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture log;
        EXPECT_THROW(save_members_to_json_file(c.path,
                                               [&](const auto& emit) {
                                                   // This member is valid, so in the second case the
                                                   // failure comes after a member has already been
                                                   // emitted. The checks after the loop show that
                                                   // nothing of it remains.
                                                   emit("first", Value::array({1, 2}));
                                                   emit("second", c.second);
                                               }),
                     BaseCustomException);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.message + c.path + " failed, please check your raw data!"});
    }
    EXPECT_EQ(read_text(tmp / "plain"), "x");
    EXPECT_EQ(read_text(tmp / "r.json"), "old");
    EXPECT_EQ(testing::tree(tmp.path()), (std::vector<std::string>{"plain", "r.json"})) << "no temporary file";
}

TEST(LoadJsonFile, ReadsBackWhatWasWritten) {
    TempDir tmp;
    const Value value = base::json::loads(R"({"b": [1, "x", {"c": null}], "a": 1.5, "n": NaN})");
    save_data_to_json_file((tmp / "v.json").string(), value);
    const Value back = load_json_file((tmp / "v.json").string());
    // NaN is not equal to itself, so the dumped texts are compared instead of the values.
    EXPECT_EQ(base::json::dumps(back), base::json::dumps(value));
}

TEST(LoadJsonFile, UnreadableFileAndBrokenContent) {
    TempDir tmp;
    stdfs::create_directories(tmp / "folder");
    // A folder exists but cannot be read as a file, and it gets the same "not exists" message as a
    // missing path. The logged line tells the cause.
    for (const std::string& path : {(tmp / "missing.json").string(), (tmp / "folder").string()}) {
        LogCapture log;
        try {
            load_json_file(path);
            ADD_FAILURE() << path;
        } catch (const BaseCustomException& e) {
            EXPECT_EQ(e.message(), "file " + path + " not exists");
        }
        ASSERT_EQ(log.lines().size(), 1u);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The error number after it depends on the cause and is left open.
        EXPECT_EQ(log.lines()[0].rfind("ERROR:[Errno ", 0), 0u) << log.lines()[0];
    }
    // Content that is not JSON: the error names the file and the parse error.
    write_text(tmp / "broken.json", "{\"a\": ");
    try {
        load_json_file((tmp / "broken.json").string());
        ADD_FAILURE();
    } catch (const BaseCustomException& e) {
        // The content is six characters long, offsets 0 to 5, so the missing value is expected at
        // char 6, which is column 7.
        EXPECT_EQ(e.message(), "file " + (tmp / "broken.json").string() +
                                   " is not valid JSON: Expecting value: line 1 column 7 (char 6)");
    }
    try {
        // The second argument takes the place of the word "file" at the start of the message.
        load_json_file((tmp / "broken.json").string(), "check result");
        ADD_FAILURE();
    } catch (const BaseCustomException& e) {
        EXPECT_EQ(e.message().rfind("check result " + (tmp / "broken.json").string() + " is not valid JSON: ", 0), 0u);
    }
}

TEST(RecurseChmod, GivesFoldersAndFilesTheirModesAndLeavesLinks) {
    TempDir tmp;
    const auto root = tmp / "root";
    write_text(root / "f", "1");
    write_text(root / ".hidden", "2");
    write_text(root / "sub/.deep/g", "3");
    write_text(tmp / "target", "t");
    ::chmod((tmp / "target").c_str(), 0604);
    // A chmod on a link changes the file it points to. The target lies outside the root with the
    // unusual mode 0604, so a link that was not skipped would show there.
    stdfs::create_symlink(tmp / "target", root / "link");
    ::chmod((root / "sub").c_str(), 0700);
    recurse_chmod(root.string(), 0750, 0640);
    for (const char* folder : {"", "sub", "sub/.deep"})
        EXPECT_EQ(mode_of(root / folder), 0750u) << folder;
    for (const char* file : {"f", ".hidden", "sub/.deep/g"})
        EXPECT_EQ(mode_of(root / file), 0640u) << file;
    EXPECT_EQ(mode_of(tmp / "target"), 0604u);

    // The path passed in gets the folder mode even when it is a file; the file mode is only for
    // files found below it.
    recurse_chmod((root / "f").string(), 0750, 0640);
    EXPECT_EQ(mode_of(root / "f"), 0750u);
}

TEST(RecurseChmod, RootThatIsALinkChangesItsTarget) {
    TempDir tmp;
    write_text(tmp / "real/sub/f", "1");
    ::chmod((tmp / "real").c_str(), 0700);
    // Unlike a link met inside the tree, a link given as the root is followed, and the whole tree
    // behind it is changed.
    stdfs::create_symlink(tmp / "real", tmp / "link");
    recurse_chmod((tmp / "link").string(), 0750, 0600);
    EXPECT_EQ(mode_of(tmp / "real"), 0750u);
    EXPECT_EQ(mode_of(tmp / "real/sub"), 0750u);
    EXPECT_EQ(mode_of(tmp / "real/sub/f"), 0600u);
}

TEST(RecurseChmod, MissingPathIsLoggedOnly) {
    TempDir tmp;
    LogCapture log;
    const std::string missing = (tmp / "nothing").string();
    // The call must return normally: a missing path costs a log line and no exception.
    recurse_chmod(missing);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR:Abnormal exit, error: " + missing + " not exists"});
}

TEST(WalkDir, FilesOfAFolderComeBeforeItsSubfolders) {
    TempDir tmp;
    const std::string d = (tmp / "D").string();
    write_text(tmp / "D/z", "");
    write_text(tmp / "D/a/x", "");
    write_text(tmp / "D/a/b/y", "");
    // This link points back to a folder above it, so following it would never end. The expected
    // list shows that it is neither entered nor reported.
    stdfs::create_symlink(tmp / "D/a", tmp / "D/a/b/loop");
    // "z" comes first although "a" sorts before it, because a folder's own files are listed before
    // its subfolders are entered.
    EXPECT_EQ(walk_dir(d), (std::vector<std::string>{d + "/z", d + "/a/x", d + "/a/b/y"}));
    // A missing path and a plain file both give an empty list, not an error.
    EXPECT_TRUE(walk_dir((tmp / "none").string()).empty());
    EXPECT_TRUE(walk_dir(d + "/z").empty());
}

}  // namespace
}  // namespace vx::probe
