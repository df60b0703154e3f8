#include "common/sha256.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs.hpp"
#include "support/files.hpp"

namespace vx::common {
namespace {

TEST(Sha256, BufferFileAndOpenFileGiveTheSameDigest) {
    struct Case {
        std::string bytes;
        std::string digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Longer than one read of the file.
        {std::string(300 * 1024, 'a'), ""},
    };
    test::TempDir dir("vx-sha256");
    for (const Case& c : cases) {
        const std::string digest = sha256_hex(c.bytes);
        if (!c.digest.empty()) {
            EXPECT_EQ(digest, c.digest);
        }
        EXPECT_EQ(digest.size(), 64u);
        const std::string path = (dir.path() / "f").string();
        test::write_file(path, c.bytes);
        EXPECT_EQ(sha256_hex_of_file(path), digest);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(sha256_hex_of_fd(fd, path), digest);
        ::close(fd);
    }
}

TEST(Sha256, AFileThatCannotBeReadFailsWithItsPath) {
    test::TempDir dir("vx-sha256");
    for (const std::string& path : {(dir.path() / "missing").string(), dir.path().string()}) {
        try {
            sha256_hex_of_file(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const base::fs::OsError& e) {
            EXPECT_EQ(e.path(), path);
        }
    }
}

}  // namespace
}  // namespace vx::common
