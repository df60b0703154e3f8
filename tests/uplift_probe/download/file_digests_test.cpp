// Digests taken ahead in the background serve only files unchanged since: whatever happens to a
// file between the background round and the lookup, the answer is the digest of what the file
// holds at the lookup (the real sha256sum's), and links are never followed.

#include "uplift_probe/download/file_digests.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::download {
namespace {

namespace stdfs = std::filesystem;
using probe::testing::TempDir;
using probe::testing::write_text;

// Asks the system's own sha256sum for the expected value, so the class under test is compared with
// an independent result. The first 64 characters of the output are the hex digest, and the file
// name after it is cut off.
std::string sha256sum(const stdfs::path& path) {
    const base::process::Result r = vx::test::run({"sha256sum", "--", path.string()});
    EXPECT_TRUE(r.ok()) << r.err;
    return r.out.substr(0, 64);
}

// Rewrites the file in place with other bytes of the same length and puts its times back.
void rewrite_keeping_times(const stdfs::path& path) {
    // The times must be read before the write, which changes them. Size and modification time then
    // match the old ones, but the inode's change time cannot be set through utimensat and still
    // moves on.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    write_text(path, std::string(static_cast<std::size_t>(st.st_size), 'z'));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileDigests, ChangedFilesAreHashedAgain) {
    struct Case {
        const char* what;
        std::function<void(const stdfs::path&)> change;
    };
    // The first and last cases leave the content alone, so the digest stays the same there. The
    // three between need a new one.
    const std::vector<Case> cases = {
        {"unchanged", [](const stdfs::path&) {}},
        {"rewritten in place, times put back", rewrite_keeping_times},
        {"replaced by a renamed file",
         [](const stdfs::path& p) {
             write_text(p.string() + ".new", "other content of another length");
             stdfs::rename(p.string() + ".new", p);
         }},
        {"appended to", [](const stdfs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
        {"mode changed", [](const stdfs::path& p) { ::chmod(p.c_str(), 0600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> paths;
        // Lengths run from 4096 to 4135, so files that share a letter (0 and 26 both hold 'a')
        // still differ in digest, and an answer in the wrong position shows up.
        for (int i = 0; i < 40; ++i) {
            paths.push_back((dir / ("p" + std::to_string(i) + ".rpm")).string());
            write_text(paths.back(), std::string(static_cast<std::size_t>(4096 + i), static_cast<char>('a' + i % 26)));
        }
        FileDigests digests;
        digests.prefetch(paths);
        EXPECT_EQ(digests.get({paths[0]}), std::vector<std::string>{sha256sum(paths[0])});
        // File 7 holds 4103 times 'h', so the in-place rewrite with 'z' really changes its digest.
        c.change(paths[7]);
        const std::vector<std::string> got = digests.get(paths);
        for (std::size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(got[i], sha256sum(paths[i])) << paths[i];
    }
}

TEST(FileDigests, LinksAndMissingFilesHaveNoDigest) {
    TempDir dir;
    write_text(dir / "target.rpm", "x");
    stdfs::create_symlink(dir / "target.rpm", dir / "link.rpm");
    FileDigests digests;
    digests.prefetch({(dir / "link.rpm").string(), (dir / "none.rpm").string()});
    // The link's target exists and is readable, so its empty answer comes from being a link. The
    // target itself was not prefetched and must still get a digest.
    EXPECT_EQ(digests.get({(dir / "link.rpm").string(), (dir / "none.rpm").string(), (dir / "target.rpm").string()}),
              (std::vector<std::string>{"", "", sha256sum(dir / "target.rpm")}));
    EXPECT_EQ(sha256_of_file((dir / "link.rpm").string()), "");
}

TEST(FileDigests, ForgottenFileIsHashedAgain) {
    TempDir dir;
    const std::string path = (dir / "a.rpm").string();
    write_text(path, "first");
    FileDigests digests;
    digests.prefetch({path});
    // Both contents are five bytes long, so the size alone would not reveal the replacement.
    digests.forget(path);
    stdfs::remove(path);
    write_text(path, "again");
    EXPECT_EQ(digests.get({path}), std::vector<std::string>{sha256sum(path)});
}

}  // namespace
}  // namespace vx::probe::download
