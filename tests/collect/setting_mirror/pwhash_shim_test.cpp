// The shadow merge: clashes, users of one side only, repeats, blank and unended lines, and the
// missing-file cases.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "collect/setting_mirror/common_config_adapter/pwhash_shim.hpp"
#include "collect/setting_mirror/setting_mirror_test_support.hpp"

namespace vx::collect::setting_mirror::common_adapter {
namespace {

namespace stdfs = std::filesystem;
using collect::testing::LogCapture;
using collect::testing::read_text;
using collect::testing::write_text;
using setting_mirror::testing::line_set;
using setting_mirror::testing::Roots;

TEST(Shadow, MergeKeepsTheOldEntries) {
    Roots roots;
    write_text(roots.backup + "/etc/shadow",
               "root:$6$old:19000::::::\nalice:$6$a:19001:0:99999:7:::\n\nalice:$6$a2:1::::::\nodd\n");
    write_text(roots.target + "/etc/shadow", "root:!!:20000::::::\nsshd:!!:20000::::::\n\nnewbie:*:1::::::", 0);
    LogCapture log;
    ShadowAdapter(roots.target, roots.backup).run();
    EXPECT_EQ(line_set(read_text(roots.target + "/etc/shadow")),
              (std::vector<std::string>{"alice:$6$a2:1::::::", "newbie:*:1::::::", "odd",
                                        "root:$6$old:19000::::::", "sshd:!!:20000::::::"}));
    EXPECT_EQ(read_text(roots.target + "/etc/shadow").rfind("root:$6$old", 0), 0u) << "the backup's order first";
    EXPECT_EQ(read_text(roots.target + "/etc/shadow.rpmnew"),
              "root:!!:20000::::::\nsshd:!!:20000::::::\n\nnewbie:*:1::::::");
    EXPECT_EQ(collect::testing::mode_of(roots.target + "/etc/shadow") & 07777, 0u);
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("$6$"), std::string::npos) << line;
    EXPECT_EQ(log.lines().back(), "INFO:Successfully merged file /etc/shadow.");
}

TEST(Shadow, MissingFiles) {
    Roots roots;
    write_text(roots.backup + "/etc/shadow", "root:x:1::::::\n", 0);
    stdfs::create_directories(roots.target + "/etc");
    ShadowAdapter(roots.target, roots.backup).run();
    EXPECT_EQ(read_text(roots.target + "/etc/shadow"), "root:x:1::::::\n");
    EXPECT_FALSE(stdfs::exists(roots.target + "/etc/shadow.rpmnew"));

    stdfs::remove(roots.backup + "/etc/shadow");
    write_text(roots.target + "/etc/shadow", "root:y:1::::::\n");
    LogCapture log;
    ShadowAdapter(roots.target, roots.backup).run();
    EXPECT_EQ(read_text(roots.target + "/etc/shadow"), "root:y:1::::::\n");
    EXPECT_FALSE(stdfs::exists(roots.target + "/etc/shadow.rpmnew"));
    EXPECT_EQ(log.lines().back(), "WARNING:Failed to read file " + roots.backup + "/etc/shadow.");
}

}  // namespace
}  // namespace vx::collect::setting_mirror::common_adapter
