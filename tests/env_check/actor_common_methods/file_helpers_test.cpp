// The actors' plain line files and the INI reader (the topic and item files: tests/common/line_files_test.cpp).
#include "env_check/actor_common_methods/file_helpers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/process.hpp"
#include "env_check/env_check_test_support.hpp"

namespace vx::env_check {
namespace {

namespace fs = std::filesystem;

// The helpers supply the line ending themselves: the text passed in has none, yet "/usr/bin:/bin"
// is read back with one. Mode 0640 must survive the emptying, and later appends go after the kept
// first line.
TEST(LineFiles, EmptyingAndAppending) {
    vx::test::TempDir dir("vx_line_files");
    const std::string f = (dir.path() / "path").string();
    std::ofstream(f) << "old\nlines\n";
    ::chmod(f.c_str(), 0640);
    write_to_file_in_empty(f, "/usr/bin:/bin");
    EXPECT_EQ(vx::test::read_text(f), "/usr/bin:/bin\n");
    EXPECT_EQ(vx::test::lmode_of(f), 0640u);
    write_lines_to_file(f, "one");
    write_lines_to_file(f, "two");
    EXPECT_EQ(vx::test::read_text(f), "/usr/bin:/bin\none\ntwo\n");
}

TEST(LineFiles, OneValueCannotAddLines) {
    vx::test::TempDir dir("vx_line_files");
    const std::string f = (dir.path() / "check_result").string();
    write_lines_to_file(f, "t");
    const std::string before = vx::test::read_text(f);
    // Both helpers have to reject the embedded newline before they touch the file. If the emptying
    // one truncated first, the "t" line would be gone when the content is compared with before.
    EXPECT_THROW(write_lines_to_file(f, "a\nb"), std::invalid_argument);
    EXPECT_THROW(write_to_file_in_empty(f, "a\nb"), std::invalid_argument);
    EXPECT_EQ(vx::test::read_text(f), before);
    EXPECT_THROW(write_lines_to_file((dir.path() / "no" / "f").string(), "x"), base::fs::OsError);
}

TEST(GetItemValue, ReadsWithoutCreating) {
    vx::test::TempDir dir("vx_item_value");
    const std::string ini = dir.str() + "/check_actor_config.ini";
    std::ofstream(ini) << "[DEFAULT]\nroot = /data\n[BigFile]\nLIMIT = 100\npath = %(root)s/x\n";
    // Option names match regardless of case, so "limit" finds LIMIT, while section names are
    // case-sensitive and "bigfile" is not found.
    EXPECT_EQ(get_item_value(ini, "BigFile", "limit"), "100");
    // %(root)s is filled in from [DEFAULT], which gives "/data" + "/x".
    EXPECT_EQ(get_item_value(ini, "BigFile", "path"), "/data/x");
    EXPECT_EQ(get_item_value(ini, "BigFile", "root"), "/data");
    testing::LogCapture log;
    EXPECT_EQ(get_item_value(ini, "bigfile", "limit"), "");
    EXPECT_EQ(get_item_value(ini, "BigFile", "other"), "");
    // [DEFAULT] supplies fallbacks to other sections but does not count as a section when asked
    // for by name.
    EXPECT_EQ(get_item_value(ini, "DEFAULT", "root"), "");
    const std::string missing = dir.str() + "/missing.ini";
    EXPECT_EQ(get_item_value(missing, "a", "b"), "");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(log.messages("INFO"), (std::vector<std::string>{"section bigfile not exist", "option other not exist",
                                                              "section DEFAULT not exist"}));
    EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"file " + missing + " not found"});
    // A repeated option is an error; neither 1 nor 2 is picked.
    std::ofstream(ini) << "[a]\nb = 1\nb = 2\n";
    EXPECT_THROW(get_item_value(ini, "a", "b"), base::ini::Error);
}

}  // namespace
}  // namespace vx::env_check
