/*
 * Checks how the list of files is cut into chunks for the copy, by a size limit and a count limit.
 * split_backup_files takes the paths in order with their sizes and returns the chunks plus one
 * pair of sizes per chunk; the actor runs it on the stage's arguments, logs those pairs and hands
 * on the chunks. Without keys the chunks joined together give the input list again. With a key
 * function, names of one file are kept together, even where that takes a chunk over the count
 * limit.
 */
#include "upgrade/backup/split_backup_file_actor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade::backup {
namespace {

// A list of `count` paths named <prefix>0, <prefix>1, ...
PathList paths(const std::string& prefix, int count) {
    PathList list;
    for (int i = 0; i < count; ++i)
        list.push_back(prefix + std::to_string(i));
    return list;
}

std::vector<std::size_t> chunk_sizes(const Chunking& split) {
    std::vector<std::size_t> sizes;
    for (const auto& chunk : split.chunks)
        sizes.push_back(chunk.size());
    return sizes;
}

constexpr std::int64_t kLimit = SINGLE_BACKUP_FILE_SIZE_LIMIT;

struct SplitCase {
    const char* name;
    PathList files;
    SizeMap sizes;
    ChunkList chunks;
    // One pair per chunk: the running size, then the total of the chunks closed so far. When a
    // sized entry does not fit, the pair is taken after that entry has started the next running
    // size, so the first number can belong to the next chunk: with sizes 2 and kLimit + 1 the
    // first pair is {kLimit + 1, 2}.
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

TEST(SplitBackupFiles, Rules) {
    // An entry that would take the running size over the limit closes what is pending and starts
    // anew, unless the running size is 0, when it is closed in with the pending entries. Reaching
    // the limit exactly closes the chunk with that entry and leaves 0 running, hence {0, kLimit}.
    // The end of the list closes whatever is still open.
    const std::vector<SplitCase> cases = {
        {"empty list", {}, {}, {}, {}},
        {"under both limits: one chunk",
         {"/a", "/b", "/c"},
         {{"/a", 1}, {"/b", 2}, {"/c", 3}},
         {{"/a", "/b", "/c"}},
         {{6, 6}}},
        {"large entry with zero running size closes the pending zero-size entries with itself",
         {"/z", "/big", "/a"},
         {{"/big", kLimit + 1}, {"/a", 5}},
         {{"/z", "/big"}, {"/a"}},
         {{0, kLimit + 1}, {5, kLimit + 6}}},
        {"large entry after sized entries: they close, it stands alone until the next entry",
         {"/a", "/big", "/b"},
         {{"/a", 2}, {"/big", kLimit + 1}, {"/b", 3}},
         {{"/a"}, {"/big"}, {"/b"}},
         {{kLimit + 1, 2}, {3, kLimit + 3}, {3, kLimit + 6}}},
        {"large entry last after sized entries: the end closes it",
         {"/a", "/big"},
         {{"/a", 2}, {"/big", kLimit + 1}},
         {{"/a"}, {"/big"}},
         {{kLimit + 1, 2}, {kLimit + 1, kLimit + 3}}},
        {"exact fit ends the chunk with that entry",
         {"/a", "/b", "/c"},
         {{"/a", kLimit - 10}, {"/b", 10}, {"/c", 1}},
         {{"/a", "/b"}, {"/c"}},
         {{0, kLimit}, {1, kLimit + 1}}},
        {"exact fit on the last entry: no further chunk",
         {"/a", "/b"},
         {{"/a", kLimit - 10}, {"/b", 10}},
         {{"/a", "/b"}},
         {{0, kLimit}}},
        {"a path twice is counted and placed twice",
         {"/a", "/a"},
         {{"/a", kLimit / 2 + 1}},
         {{"/a"}, {"/a"}},
         {{kLimit / 2 + 1, kLimit / 2 + 1}, {kLimit / 2 + 1, kLimit + 2}}},
        {"a path the size map lacks counts 0", {"/a", "/missing"}, {{"/a", 4}}, {{"/a", "/missing"}}, {{4, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Chunking split = split_backup_files(c.files, c.sizes);
        EXPECT_EQ(split.chunks, c.chunks);
        EXPECT_EQ(split.progress, c.progress);
    }
}

TEST(SplitBackupFiles, CountOnlyCutsAtTheLimit) {
    const auto limit = static_cast<int>(SINGLE_BACKUP_FILE_NUM_LIMIT);
    const PathList files = paths("/f", 2 * limit + 5);
    const Chunking split = split_backup_files(files, {});
    // With no sizes only the count cuts: 60005 paths give 30000, 30000 and the remaining 5.
    EXPECT_EQ(chunk_sizes(split), (std::vector<std::size_t>{30000, 30000, 5}));
    ASSERT_EQ(split.chunks.size(), 3u);
    EXPECT_EQ(split.chunks[1].front(), "/f30000");
    EXPECT_EQ(split.chunks[2].back(), files.back());
}

TEST(SplitBackupFiles, CountRuleOpensTheNextChunkWithTheEntry) {
    const auto limit = static_cast<int>(SINGLE_BACKUP_FILE_NUM_LIMIT);
    PathList files = paths("/f", limit + 2);
    SizeMap sizes;
    for (const auto& f : files)
        sizes[f] = 1;
    const Chunking split = split_backup_files(files, sizes);
    EXPECT_EQ(chunk_sizes(split), (std::vector<std::size_t>{30000, 2}));
    // Unlike a cut by size, a cut by count records the closed chunk's own running size, 30000,
    // before the next entry counts. The last two entries then give 2 and a total of 30002.
    EXPECT_EQ(split.progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{30000, 30000}, {2, 30002}}));
}

TEST(SplitBackupFiles, SizeRuleMayHoldOneEntryOverTheCountLimit) {
    const auto limit = static_cast<int>(SINGLE_BACKUP_FILE_NUM_LIMIT);
    PathList files = paths("/z", limit);
    files.push_back("/big");
    const Chunking split = split_backup_files(files, {{"/big", kLimit + 1}});
    // The 30000 pending entries have size 0, so the size rule takes "/big" into their chunk before
    // the count rule can cut.
    EXPECT_EQ(chunk_sizes(split), (std::vector<std::size_t>{30001}));
}

TEST(SplitBackupFiles, ChunksJoinToTheListWithSmallLimits) {
    const PathList files = paths("/p", 23);
    SizeMap sizes;
    for (std::size_t i = 0; i < files.size(); ++i)
        sizes[files[i]] = static_cast<std::int64_t>(i % 7);
    const Chunking split = split_backup_files(files, sizes, {.size_kib = 10, .count = 4});
    PathList joined;
    for (const auto& chunk : split.chunks) {
        EXPECT_FALSE(chunk.empty());
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(joined, files);
    EXPECT_EQ(split.progress.size(), split.chunks.size());
    // Sizes run 0 to 6 over and over; 23 entries make three full rounds of 21 and then 0 + 1, so
    // 64. A lost or doubly counted entry would change this.
    EXPECT_EQ(split.progress.back().second,
              0 + 1 + 2 + 3 + 4 + 5 + 6 + 0 + 1 + 2 + 3 + 4 + 5 + 6 + 0 + 1 + 2 + 3 + 4 + 5 + 6 + 0 + 1);
}

TEST(SplitBackupFiles, NamesOfOneFileStayInTheChunkOfTheFirst) {
    // Names ending in "x" are one file, "y" another; the others have no key.
    const common::RunKey key = [](const std::string& path) -> std::uint64_t {
        // A key of 0 means that the path has no other name to stay with.
        return path.ends_with("x") ? 7 : path.ends_with("y") ? 9 : 0;
    };
    struct Case {
        const char* name;
        PathList files;
        SizeMap sizes;
        ChunkList chunks;
    };
    // The limits are 10 KiB and 3 entries. In the first case "/2x" goes back to the closed chunk,
    // making it 4 long, and does not count in the open one, which still takes "/e". In the size
    // case 6 + 4 reaches 10 and closes the first chunk; 3 + 9 is over, so "/1x" is closed alone
    // and "/b" opens the third. The later "/2y" and "/2x" have no size and join the first and
    // second.
    const std::vector<Case> cases = {
        {"count: the later name joins the closed first chunk",
         {"/1x", "/a", "/b", "/c", "/d", "/2x", "/e"},
         {},
         {{"/1x", "/a", "/b", "/2x"}, {"/c", "/d", "/e"}}},
        {"count: a name that would open the next chunk stays in the open one",
         {"/a", "/1x", "/b", "/2x", "/3x", "/c"},
         {},
         {{"/a", "/1x", "/b", "/2x", "/3x"}, {"/c"}}},
        {"size: each later name joins its closed chunk",
         {"/1y", "/a", "/1x", "/b", "/2y", "/2x"},
         {{"/1y", 6}, {"/a", 4}, {"/1x", 3}, {"/b", 9}},
         {{"/1y", "/a", "/2y"}, {"/1x", "/2x"}, {"/b"}}},
        {"no keys: as before", {"/a", "/b", "/c", "/d", "/e"}, {}, {{"/a", "/b", "/c"}, {"/d", "/e"}}},
    };
    for (const Case& c : cases) {
        const Chunking split = split_backup_files(c.files, c.sizes, {.size_kib = 10, .count = 3}, key);
        EXPECT_EQ(split.chunks, c.chunks) << c.name;
        // A name that joins a closed chunk late adds no pair of its own.
        EXPECT_EQ(split.progress.size(), split.chunks.size()) << c.name;
    }
    // Without a key the same list cuts the pair apart.
    EXPECT_EQ(split_backup_files({"/1x", "/a", "/b", "/c", "/2x"}, {}, {.size_kib = 10, .count = 3}).chunks,
              (ChunkList{{"/1x", "/a", "/b"}, {"/c", "/2x"}}));
}

TEST(SplitBackupFileActor, HandsOnTheChunksWithADebugPairEach) {
    testing::StageLogCapture capture;
    BackupArgs args;
    args.src_os_type = "OTHERS";
    args.target_os_dir = "/target";
    args.all_file_list = PathList{"/a", "/b"};
    // Together the two are one over the limit, so "/b" opens a second chunk. The first pair then
    // logs 2 as the current size and kLimit - 1 as the total.
    args.backup_file_size = SizeMap{{"/a", kLimit - 1}, {"/b", 2}};
    const ActorResult result = SplitBackupFileActor(args).run();
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.args.src_os_type, "OTHERS");
    EXPECT_EQ(result.args.split_file_list, (ChunkList{{"/a"}, {"/b"}}));
    // The result carries the source type and the chunks only; the target folder, the full list and
    // the sizes are not passed on.
    EXPECT_FALSE(result.args.target_os_dir || result.args.all_file_list || result.args.backup_file_size);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "INFO:start to split all backup file", "DEBUG:current_backup_file_size:2",
                  "DEBUG:all_backup_file_size:" + std::to_string(kLimit - 1), "DEBUG:current_backup_file_size:2",
                  "DEBUG:all_backup_file_size:" + std::to_string(kLimit + 1), "INFO:split all backup file done"}));
}

TEST(SplitBackupFileActor, NoFileIsAFailure) {
    testing::StageLogCapture capture;
    const ActorResult result = SplitBackupFileActor(BackupArgs{}).run();
    EXPECT_FALSE(result.ok);
    // Without a file list the actor reports failure through its result and one error line, and
    // logs no size pair.
    EXPECT_EQ(capture.messages("ERROR"), (std::vector<std::string>{"split all backup file error"}));
    EXPECT_TRUE(capture.messages("DEBUG").empty());
}

}  // namespace
}  // namespace vx::upgrade::backup
