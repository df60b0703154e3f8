/*
 * Checks how the list of paths to save is gathered: backup folders are walked, packaged files are
 * added, and the two are merged without missing, excluded or repeated entries. The pure path rules
 * are tried on plain strings, while the walking, merging and link handling run on a small real
 * tree that the fixture builds anew for each test. The rule met throughout is that folders are
 * compared by whole components, so a sibling whose name merely begins the same is left alone.
 * Symbolic links are listed as entries and not entered.
 */
#include "upgrade/backup/get_backup_file_list_actor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/sub_directory_set.hpp"
#include "support/files.hpp"
#include "upgrade/backup/backup_files.hpp"

namespace vx::upgrade::backup {
namespace {

namespace stdfs = std::filesystem;

TEST(CoveredByBackupDir, WholeComponents) {
    struct Case {
        const char* path;
        std::vector<std::string> dirs;
        bool covered;
    };
    // A folder covers itself and what lies below it, with or without a trailing slash, and "/"
    // covers any absolute path. "/etcd/x" shares only letters with "/etc", and an empty path or an
    // empty folder list gives false.
    const std::vector<Case> cases = {
        {"/etc", {"/etc"}, true},
        {"/etc/hosts", {"/etc"}, true},
        {"/etcd/x", {"/etc"}, false},
        {"/etc2", {"/usr", "/etc"}, false},
        {"/usr/lib64/libc.so.6", {"/usr", "/etc"}, true},
        {"/srv/app", {"/usr", "/etc"}, false},
        {"/srv/app", {"/"}, true},
        {"/data/tmp/x", {"/data/tmp/"}, true},
        {"", {"/etc"}, false},
        {"/etc/x", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(covered_by_backup_dir(c.path, c.dirs), c.covered);
    }
}

// The completion record's trees: each backup folder with the saved paths at or below it (by whole
// components), then "/" with the packaged files outside them; no "/" line when there are none.
TEST(SavedTrees, CountsThePathsOfEachBackupFolder) {
    const ChunkList chunks{{"/etc", "/etc/hosts", "/etcd/x", "/data/a"}, {"/data/b/c", "/usr/bin/vx"}};
    const std::vector<base::backup_record::Tree> trees = saved_trees(chunks, {"/etc", "/data", "/home"});
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& tree : trees)
        got.emplace_back(tree.path, tree.entries);
    // "/etcd/x" is not below "/etc", so it falls to "/" together with "/usr/bin/vx", which makes
    // 2. "/data" collects its paths from both chunks, and "/home" keeps its line with 0.
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, std::uint64_t>>{{"/etc", 2}, {"/data", 2}, {"/home", 0}, {"/", 2}}));
    EXPECT_EQ(saved_trees({{"/etc/x"}}, {"/etc"}).size(), 1u);
}

// A folder with files, a sub-folder, a link to a folder, a link to a file and a dangling link.
class BackupTree : public ::testing::Test {
  protected:
    void SetUp() override {
        top = root.path().string() + "/data";
        stdfs::create_directories(top + "/sub/deeper");
        test::write_file(top + "/a.txt", "a");
        test::write_file(top + "/sub/b.txt", "b");
        test::write_file(top + "/sub/deeper/c.txt", "c");
        stdfs::create_directories(root.path() / "elsewhere");
        test::write_file(root.path() / "elsewhere/hidden.txt", "h");
        stdfs::create_directory_symlink(root.path() / "elsewhere", top + "/linkdir");
        stdfs::create_symlink(top + "/a.txt", top + "/linkfile");
        stdfs::create_symlink(top + "/nothing", top + "/dangling");
        // The sibling "data2" begins with the whole name of `top`, so a comparison by prefix alone
        // would wrongly take it for a part of `top`.
        stdfs::create_directories(top + "2");
        test::write_file(top + "2/sibling.txt", "s");
    }
    test::TempDir root{"vx-backup-tree"};
    std::string top;
};

TEST_F(BackupTree, ScanListsTheFolderThenEachFoldersFilesThenItsSubfolders) {
    PathList found;
    scan_dir_files(top, found);
    // The oracle: os.walk's order, each folder's non-folders first, then its folders.
    PathList expected{top};
    // The walk reports a link to a folder among dirnames without descending into it, so "linkdir"
    // is expected once and nothing below it.
    for (const auto& entry : base::fs::walk(top)) {
        for (const auto& name : entry.filenames)
            expected.push_back(base::fs::join(entry.dirpath, name));
        for (const auto& name : entry.dirnames)
            expected.push_back(base::fs::join(entry.dirpath, name));
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(found.front(), top);
    EXPECT_EQ(std::count(found.begin(), found.end(), top + "/linkdir"), 1);
    EXPECT_EQ(std::count(found.begin(), found.end(), top + "/linkdir/hidden.txt"), 0);
    EXPECT_EQ(std::count(found.begin(), found.end(), top + "/dangling"), 1);
    EXPECT_EQ(std::count(found.begin(), found.end(), top + "/sub/deeper/c.txt"), 1);
    // The nine are top itself, a.txt, linkfile, dangling, linkdir, sub, sub/b.txt, sub/deeper and
    // sub/deeper/c.txt.
    EXPECT_EQ(found.size(), 9u);
}

TEST_F(BackupTree, AnExcludedFolderIsNotEnteredAndTheMergedListStaysTheSame) {
    stdfs::create_directories(top + "/sub/deeper/more");
    test::write_file(top + "/sub/deeper/more/d.txt", "d");
    test::write_file(top + "/subx.txt", "x");
    // The cases cover a folder, a nested one, the root of the walk, a link, a plain file, and none
    // at all. "/su" is only the beginning of "/sub" and "/subx.txt", so it must drop neither.
    const std::vector<std::vector<std::string>> exclusions = {{top + "/sub"},     {top + "/sub/deeper"},         {top},
                                                              {top + "/linkdir"}, {top + "/a.txt", top + "/su"}, {}};
    for (const auto& excluded : exclusions) {
        SCOPED_TRACE(excluded.empty() ? "none" : excluded.front());
        PathList whole;
        scan_dir_files(top, whole);
        PathList pruned;
        const base::fs::SubDirectorySet set(excluded);
        scan_dir_files(top, pruned, &set);
        // The pruned walk is the whole walk without what the exclusion drops anyway.
        PathList kept;
        for (const auto& path : whole)
            if (std::none_of(excluded.begin(), excluded.end(),
                             [&](const std::string& dir) { return base::fs::is_sub_directory(path, dir); }))
                kept.push_back(path);
        EXPECT_EQ(pruned, kept);
        // deduplicate_files applies the exclusions itself, so passing the set to the walk may save
        // work but must not change the merged list.
        EXPECT_EQ(deduplicate_files({}, pruned, excluded), deduplicate_files({}, whole, excluded));
    }
}

TEST_F(BackupTree, ScanOfAFileAnEmptyFolderAndNothing) {
    stdfs::create_directory(root.path() / "empty");
    PathList found;
    scan_dir_files(top + "/a.txt", found);
    scan_dir_files((root.path() / "empty").string(), found);
    scan_dir_files(top + "/nothing", found);
    scan_dir_files(top + "/dangling", found);
    // The calls append to one list, so it shows what each added: a file gives itself, an empty
    // folder gives itself, and a missing path nothing. A dangling link gives nothing as the start
    // of a scan, although it is listed when met inside a walk.
    EXPECT_EQ(found, (PathList{top + "/a.txt", (root.path() / "empty").string()}));
}

TEST_F(BackupTree, DeduplicateDropsMissingExcludedAndRepeatedEntries) {
    const PathList packages{top + "/a.txt", "", "\n" + top, top + "/gone", top + "2/sibling.txt", top + "/a.txt"};
    const PathList walked{top, top + "/a.txt", top + "/sub", top + "/sub/b.txt", top + "/dangling", top + "/linkfile"};
    // Packages come first, then the walked paths, each in its given order, and a repeated path
    // keeps its first place: a.txt comes from the packages and is skipped in the walk. The empty
    // name, the one starting with a newline and "/gone" name nothing on disk, and "/sub" goes with
    // its file by the exclusion.
    const PathList merged = deduplicate_files(packages, walked, {top + "/sub"});
    // (a dangling link is there: the copy saves it as a link)
    EXPECT_EQ(merged, (PathList{top + "/a.txt", top + "2/sibling.txt", top, top + "/dangling", top + "/linkfile"}));
    // An exclude folder drops itself and what lies below it, not a sibling that begins the same.
    EXPECT_EQ(deduplicate_files({}, {top, top + "/a.txt", top + "2", top + "2/sibling.txt"}, {top}),
              (PathList{top + "2", top + "2/sibling.txt"}));
    EXPECT_EQ(deduplicate_files({top + "/a.txt"}, {}, {}), (PathList{top + "/a.txt"}));
}

// A package's path through a link of a folder on its way (/srv -> data/elsewhere) is saved as the
// link and the path where it leads; what a backup folder covers of them is its walk's.
TEST_F(BackupTree, APackagePathThroughALinkIsSavedAsTheLinkAndWhereItLeads) {
    const std::string srv = root.path().string() + "/srv";
    // The way to the files passes two links: srv leads to data/linkdir, a relative target, which
    // leads on to elsewhere.
    stdfs::create_directory_symlink("data/linkdir", srv);
    const std::string elsewhere = root.path().string() + "/elsewhere";
    LinkedWays ways;
    PathList out;
    add_saved_forms(srv + "/hidden.txt", {}, ways, out);
    add_saved_forms(srv + "/other.txt", {}, ways, out);
    add_saved_forms(top + "/sub/b.txt", {}, ways, out);
    add_saved_forms(srv + "/hidden.txt", {elsewhere}, ways, out);
    add_saved_forms(srv, {}, ways, out);
    // Each call through the link adds srv before the resolved path, and repeats are kept. With
    // elsewhere as a backup folder only srv is added, since the walk brings the file. A path with
    // no link on its way is added as it is, and so is srv itself, whose last component is not
    // followed.
    EXPECT_EQ(out,
              (PathList{srv, elsewhere + "/hidden.txt", srv, elsewhere + "/other.txt", top + "/sub/b.txt", srv, srv}));
    // The five calls name paths in three different folders: srv, top/sub and the temporary root.
    EXPECT_EQ(ways.size(), 3u);
}

TEST_F(BackupTree, LinkedTopFoldersLoseTheirEntriesOnly) {
    const std::string lib = root.path().string() + "/lib";
    const std::string lib64 = root.path().string() + "/lib64";
    const std::string bin = root.path().string() + "/bin";
    stdfs::create_directory_symlink(top, lib);
    stdfs::create_directories(lib64);
    stdfs::create_directories(bin);
    PathList list{lib, lib + "/x.so", lib64 + "/y.so", lib64, bin + "/sh", lib + "x/z"};
    remove_unnecessary_dir(list, {bin, lib, lib64});
    // Only lib is a link, so it goes along with "lib/x.so". lib64 is a real folder and "libx/z"
    // belongs to another one, so both stay although their names begin with "lib".
    EXPECT_EQ(list, (PathList{lib64 + "/y.so", lib64, bin + "/sh", lib + "x/z"}));
    PathList unchanged{bin + "/sh", lib64 + "/y.so"};
    // A folder in the list that does not exist is passed over without an error.
    remove_unnecessary_dir(unchanged, {bin, lib64, root.path().string() + "/missing"});
    EXPECT_EQ(unchanged, (PathList{bin + "/sh", lib64 + "/y.so"}));
}

}  // namespace
}  // namespace vx::upgrade::backup
