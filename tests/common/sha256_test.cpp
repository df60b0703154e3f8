/*
 * Checks that hashing a buffer, a file by path and an open descriptor agree, that read failures
 * carry the path, and that a digest's length selects the algorithm used for a file.
 */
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
        // Empty means no known digest to compare; the three ways of hashing are still held against
        // each other.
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
        // SHA-256 gives 32 bytes, written as two hex digits each.
        EXPECT_EQ(digest.size(), 64u);
        const std::string path = (dir.path() / "f").string();
        test::write_file(path, c.bytes);
        EXPECT_EQ(sha256_hex_of_file(path), digest);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // ASSERT leaves the test at once, so a failed open never reaches the hashing or the close.
        ASSERT_GE(fd, 0);
        EXPECT_EQ(sha256_hex_of_fd(fd, path), digest);
        ::close(fd);
    }
}

TEST(Sha256, AFileThatCannotBeReadFailsWithItsPath) {
    test::TempDir dir("vx-sha256");
    // The two paths fail at different steps: the missing one cannot be opened, while a folder can
    // be opened for reading on Linux but its read fails.
    for (const std::string& path : {(dir.path() / "missing").string(), dir.path().string()}) {
        try {
            sha256_hex_of_file(path);
            // Reached when nothing was thrown; without it a silent success would pass the test.
            ADD_FAILURE() << "no error for " << path;
        } catch (const base::fs::OsError& e) {
            EXPECT_EQ(e.path(), path);
        }
    }
}

TEST(FileDigest, EachAlgorithmByTheLengthOfItsDigests) {
    // Each digest serves twice, as the text whose length names the algorithm and as the expected
    // hash of the file. The lengths are 32, 40, 56, 64, 96 and 128 hex digits, all different, so
    // length alone decides.
    const struct {
        const char* digest;  // of "abc"
        DigestAlgorithm algorithm;
    } cases[] = {
        {"900150983cd24fb0d6963f7d28e17f72", DigestAlgorithm::md5},
        {"a9993e364706816aba3e25717850c26c9cd0d89d", DigestAlgorithm::sha1},
        {"23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7", DigestAlgorithm::sha224},
        {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", DigestAlgorithm::sha256},
        {"cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
         DigestAlgorithm::sha384},
        {"ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce"
         "8"
         "0e2a9ac94fa54ca49f",
         DigestAlgorithm::sha512},
    };
    test::TempDir dir("vx-file-digest");
    const std::string path = (dir.path() / "f").string();
    test::write_file(path, "abc");
    for (const auto& c : cases) {
        EXPECT_EQ(digest_algorithm_of_hex(c.digest), c.algorithm) << c.digest;
        EXPECT_EQ(file_digest_hex(path, c.algorithm), c.digest);
    }
    // abcdef is valid hex, but no algorithm has six digits, so the result is std::nullopt.
    for (const char* other : {"", "0", "abcdef"})
        EXPECT_EQ(digest_algorithm_of_hex(other), std::nullopt) << other;
    EXPECT_THROW(file_digest_hex((dir.path() / "missing").string(), DigestAlgorithm::md5), base::fs::OsError);
}

}  // namespace
}  // namespace vx::common
