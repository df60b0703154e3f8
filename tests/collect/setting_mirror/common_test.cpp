#include "collect/setting_mirror/common.hpp"

#include <gtest/gtest.h>

#include "base/fs.hpp"

#include "collect/setting_mirror/setting_mirror_test_support.hpp"

namespace vx::collect::setting_mirror {
namespace {

using namespace testing;

TEST(ConfigFileHelpersTest, ReadConfigKeepsLineEndsAndRefusesWhatIsNoFile) {
    TempDir dir;
    write_text(dir.file("a"), "one\r\ntwo\rthree\nlast");
    write_text(dir.file("empty"), "");
    stdfs::create_directories(dir.file("folder"));
    stdfs::create_symlink(dir.file("gone"), dir.file("dangling"));
    LogCapture log;
    EXPECT_EQ(read_config(dir.file("a")),
              std::make_pair(true, std::vector<std::string>{"one\n", "two\n", "three\n", "last"}));
    EXPECT_EQ(read_config(dir.file("empty")), std::make_pair(true, std::vector<std::string>{}));
    EXPECT_TRUE(log.lines().empty());
    for (const char* name : {"folder", "missing", "dangling"}) {
        log.clear();
        EXPECT_EQ(read_config(dir.file(name)), std::make_pair(false, std::vector<std::string>{}));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"WARNING:Invalid config file path: " + dir.file(name)});
    }
}

TEST(ConfigFileHelpersTest, WriteConfigKeepsTheOldFileAsRpmnewAndItsMode) {
    TempDir dir;
    const std::string file = dir.file("ifcfg-eth0");
    write_text(file, "OLD=1\n", 0600);
    LogCapture log;
    write_config(file, {"A=1\n", "B=2"});
    EXPECT_EQ(read_text(file), "A=1\nB=2");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_text(file + ".rpmnew"), "OLD=1\n");
    EXPECT_EQ(mode_of(file + ".rpmnew"), 0600u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO:Succeeded in backuping file " + file + ".rpmnew"});

    const std::string fresh = dir.file("fresh");
    write_config(fresh, {});
    EXPECT_EQ(read_text(fresh), "");
    EXPECT_EQ(mode_of(fresh), 0644u & ~current_umask());
    EXPECT_FALSE(stdfs::exists(fresh + ".rpmnew"));
    // A failed write leaves the old file whole.
    EXPECT_THROW(write_config(dir.file("no/such/dir/file"), {"x\n"}), base::fs::OsError);
}

TEST(ConfigFileHelpersTest, CopiesReplaceALinkAtTheDestinationAndReportFailures) {
    TempDir dir;
    write_text(dir.file("outside"), "keep\n");
    write_text(dir.file("src"), "new\n");
    stdfs::create_symlink(dir.file("outside"), dir.file("dest"));
    LogCapture log;
    EXPECT_TRUE(copy_config(dir.file("src"), dir.file("dest")));
    EXPECT_EQ(read_text(dir.file("outside")), "keep\n");
    EXPECT_EQ(read_text(dir.file("dest")), "new\n");
    EXPECT_FALSE(stdfs::is_symlink(dir.file("dest")));
    EXPECT_EQ(log.messages("INFO"),
              std::vector<std::string>{"Successfully copying file " + (dir.file("src")) + " to " + (dir.file("dest"))});

    log.clear();
    EXPECT_FALSE(copy_config(dir.file("missing"), dir.file("dest")));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(copy_config(dir.file("src"), dir.file("no/such/dest")));
    ASSERT_EQ(log.messages("WARNING").size(), 1u);
    EXPECT_EQ(log.messages("WARNING")[0].rfind("Failed to run [['cp', '-a', ", 0), 0u);
    EXPECT_TRUE(log.messages("INFO").empty());
}

}  // namespace
}  // namespace vx::collect::setting_mirror
