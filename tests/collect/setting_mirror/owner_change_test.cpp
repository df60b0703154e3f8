// Re-owning a tree: swapped identifiers each keep their own entries and set-id bits, mount points
// inside the tree (from the mount table given) are not walked, identifiers that are no plain
// number are refused, and a walk that cannot run changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "collect/setting_mirror/owner_change.hpp"
#include "collect/setting_mirror/setting_mirror_test_support.hpp"

namespace vx::collect::setting_mirror {
namespace {

namespace stdfs = std::filesystem;
using collect::testing::FakeBin;
using collect::testing::TempDir;
using collect::testing::write_text;

gid_t gid_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_gid;
}

TEST(OwnerChange, PlainIdentifiers) {
    for (const char* id : {"0", "7", "1000", "4294967294"})
        EXPECT_TRUE(plain_id(id)) << id;
    for (const char* id : {"", "-1", "+5", "0100", "4294967295", "12345678901", "1e3", " 5", "video"})
        EXPECT_FALSE(plain_id(id)) << id;
}

TEST(OwnerChange, SwapSelectsBeforeChangingAndSkipsMounts) {
    if (!testing::running_as_root())
        GTEST_SKIP() << "changing owners needs root";
    TempDir dir;
    const std::string root = stdfs::canonical(dir.str()).string() + "/new root";
    for (const auto& [rel, gid] : std::vector<std::pair<std::string, gid_t>>{
             {"a", 39}, {"b", 40}, {"x*[y]", 39}, {"store/kept", 39}, {"store2/moved", 40}}) {
        write_text(root + "/" + rel, "");
        ASSERT_EQ(::lchown((root + "/" + rel).c_str(), 0, gid), 0);
    }
    ASSERT_EQ(::lchown(root.c_str(), 0, 40), 0);
    // Set-id entries keep their bits.
    ASSERT_EQ(::chmod((root + "/a").c_str(), 02755), 0);
    ASSERT_EQ(::chmod((root + "/b").c_str(), 04711), 0);
    // The mount table names "store" and a folder beside the root as mount points.
    const std::string mountinfo = dir.file("mountinfo");
    write_text(mountinfo,
               "22 1 0:21 / / rw - ext4 /dev/sda1 rw\n"
               "30 22 0:30 / " +
                   base::text::replace(root, " ", "\\040") +
                   "/store rw - tmpfs t rw\n"
                   "31 22 0:31 / " +
                   base::text::replace(root, " ", "\\040") + "2 rw - tmpfs t rw\n");
    const OwnerChangeOutcome outcome = change_owners(
        root, OwnerField::Group, {{"video", "40", "39"}, {"audio", "39", "40"}, {"none", "77", "78"}}, mountinfo);
    ASSERT_EQ(outcome.entries.size(), 3u);
    for (const auto& entry : outcome.entries)
        EXPECT_FALSE(entry.error) << *entry.error;
    EXPECT_EQ(outcome.entries[0].selected, 3u);  // the root, b, store2/moved
    EXPECT_EQ(outcome.entries[1].selected, 2u);
    EXPECT_EQ(outcome.entries[2].selected, 0u);
    EXPECT_EQ(gid_of(root), 39u);
    EXPECT_EQ(gid_of(root + "/a"), 40u);
    EXPECT_EQ(gid_of(root + "/b"), 39u);
    EXPECT_EQ(gid_of(root + "/x*[y]"), 40u);
    EXPECT_EQ(collect::testing::mode_of(root + "/a") & 07777, 02755u);
    EXPECT_EQ(collect::testing::mode_of(root + "/b") & 07777, 04711u);
    EXPECT_EQ(gid_of(root + "/store/kept"), 39u) << "below a mount point";
    EXPECT_EQ(gid_of(root + "/store2/moved"), 39u);
    EXPECT_EQ(outcome.entries[0].changer, (Argv{"xargs", "-0", "-r", "chgrp", "-h", "--", "+39"}));
    const Argv head{"find", root, "-xdev", "(", "-path", root + "/store", ")", "-prune"};
    Argv want = head;
    for (const auto& [index, id] :
         std::vector<std::pair<std::string, std::string>>{{"0", "40"}, {"1", "39"}, {"2", "77"}})
        want.insert(want.end(), {"-o", "-gid", id, "-printf", index + "\\0%y%m\\0%p\\0"});
    EXPECT_EQ(outcome.selection, want);
}

TEST(OwnerChange, RefusedAndFailedWalks) {
    TempDir dir;
    write_text(dir.file("f"), "");
    OwnerChangeOutcome outcome = change_owners(dir.str(), OwnerField::User, {{"u", "video", "5"}, {"v", "5", "-1"}});
    EXPECT_TRUE(outcome.selection.empty());
    EXPECT_EQ(outcome.entries[0].error, "the identifier video is not a plain number");
    EXPECT_EQ(outcome.entries[1].error, "the identifier -1 is not a plain number");

    FakeBin bin;
    bin.add("find", "echo 'find: broken' >&2\nexit 1\n");
    outcome = change_owners(dir.str(), OwnerField::User, {{"u", "5", "6"}});
    ASSERT_TRUE(outcome.entries[0].error);
    EXPECT_NE(outcome.entries[0].error->find("failed: find: broken"), std::string::npos) << *outcome.entries[0].error;
}

}  // namespace
}  // namespace vx::collect::setting_mirror
