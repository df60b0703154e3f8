// What a backup copy writes beyond the files' sizes window by window: each file once over the
// whole list, and the folders the copy makes in the store.
#include "common/disk_usage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace vx::common {
namespace {

// One file with many names in every window, a path given twice, a later name the windows left
// out and a path that is gone: each file counts once, at what the windows gave it.
TEST(DiskUsage, EachFileOnceOverTheWholeList) {
    const test::TempDir dir("vx-disk-usage");
    test::write_file(dir.file("big"), std::string(10000, 'x'));
    test::write_file(dir.file("other"), "y");
    std::vector<std::string> paths{dir.file("big")};
    for (int i = 0; i < 200; ++i) {
        const std::string name = dir.file("link" + std::to_string(i));
        std::filesystem::create_hard_link(dir.file("big"), name);
        paths.push_back(name);
    }
    paths.push_back(dir.file("other"));
    paths.push_back(dir.file("other"));
    paths.push_back(dir.file("gone"));
    std::map<std::string, std::int64_t> sizes{{dir.file("other"), 4}, {dir.file("gone"), 8}};
    for (std::size_t i = 0; i < paths.size() - 3; i += 50)
        sizes[paths[i]] = 12;  // du counts the file again at the first of its names in each window
    const auto size_of = [&](const std::string& path) -> std::optional<std::int64_t> {
        const auto at = sizes.find(path);
        return at == sizes.end() ? std::nullopt : std::optional<std::int64_t>(at->second);
    };
    EXPECT_EQ(once_per_file_kib(paths, size_of), 12 + 4 + 8);
    std::vector<struct stat> own;
    for (const std::string& path : paths) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        own.push_back(st);
    }
    own.back() = own.front();  // (what the listing said of a path, taken as it is)
    EXPECT_EQ(once_per_file_kib(paths, size_of, &own), 12 + 4);
    EXPECT_EQ(once_per_file_kib({}, size_of), 0);
}

TEST(DiskUsage, TheFoldersTheCopyMakes) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> paths;  // (path, a folder itself)
        std::uint64_t block_size;
        std::size_t folders;
        std::int64_t kib;
    };
    std::vector<std::pair<std::string, bool>> many;
    for (int i = 0; i < 400; ++i)
        many.emplace_back("/var/spool/" + std::string(20, 'n') + std::to_string(1000 + i), false);
    const Case cases[] = {
        {"nothing", {}, 4096, 0, 0},
        {"a file at the top", {{"/vmlinuz", false}}, 4096, 0, 0},
        {"one file, two folders", {{"/etc/ssh/sshd_config", false}}, 4096, 2, 8},
        {"files sharing folders", {{"/etc/ssh/a", false}, {"/etc/ssh/b", false}, {"/etc/hosts", false}}, 4096, 2, 8},
        {"an empty folder listed", {{"/srv/empty/", true}, {"/srv/empty", false}}, 4096, 2, 8},
        {"a listed folder that holds files", {{"/srv/data", true}, {"/srv/data/f", false}}, 4096, 2, 8},
        {"blocks of 1 KiB", {{"/etc/ssh/a", false}}, 1024, 2, 2},
        // 400 entries of 32 bytes: four blocks of 4 KiB and one of index.
        {"a large folder", many, 4096, 2, 4 + 20},
        {"relative and empty paths are no paths", {{"etc/x", false}, {"", false}, {"/", true}}, 4096, 0, 0},
    };
    for (const Case& c : cases) {
        FoldersMade made;
        for (const auto& [path, folder] : c.paths)
            made.add(path, folder);
        EXPECT_EQ(made.count(), c.folders) << c.what;
        EXPECT_EQ(made.kib(c.block_size), c.kib) << c.what;
    }
}

}  // namespace
}  // namespace vx::common
