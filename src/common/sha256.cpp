/*
 * Turns bytes into lower-case hexadecimal digests through OpenSSL's EVP interface. The path
 * functions open the file, choose the algorithm and hand a prepared Digest to one shared read
 * loop, while the buffer function feeds its Digest directly. Read failures surface as OsError and
 * libcrypto failures as runtime_error, so a caller can tell a bad file from a failing library.
 */
#include "common/sha256.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.hpp"

namespace vx::common {

namespace {

// One running digest, good for a single result: hex() finalises the context, so no update() may
// follow it. Both names serve only the failure text.
class Digest {
  public:
    explicit Digest(const std::string& name, const EVP_MD* type = EVP_sha256(), std::string_view type_name = "SHA-256")
        : name_(name), type_name_(type_name) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), type, nullptr) != 1)
            fail();
    }
    void update(const void* data, std::size_t size) {
        // An empty piece is skipped, so a null pointer with size 0 never reaches libcrypto; the
        // digest of no bytes at all still comes out of hex().
        if (size > 0 && EVP_DigestUpdate(context_.get(), data, size) != 1)
            fail();
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1)
            fail();
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        out.reserve(length * 2);
        for (unsigned int i = 0; i < length; ++i) {
            // High half first, two digits a byte: 0x3f becomes "3f".
            out += kHex[digest[i] >> 4];
            out += kHex[digest[i] & 0x0f];
        }
        return out;
    }

  private:
    [[noreturn]] void fail() const { throw std::runtime_error(type_name_ + " digest of " + name_ + " failed"); }

    std::string name_;
    std::string type_name_;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

// Takes the Digest by value because it owns its context and can only be moved. The descriptor
// stays open and belongs to the caller.
std::string digest_of_fd(int fd, const std::string& name, Digest digest) {
    std::vector<unsigned char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A signal stopped the read before any byte arrived, so repeating it loses nothing.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw base::fs::OsError(errno, name);
        if (got == 0)
            break;
        digest.update(buffer.data(), static_cast<std::size_t>(got));
    }
    return digest.hex();
}

std::pair<const EVP_MD*, std::string_view> evp_type(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::md5:
            return {EVP_md5(), "MD5"};
        case DigestAlgorithm::sha1:
            return {EVP_sha1(), "SHA-1"};
        case DigestAlgorithm::sha224:
            return {EVP_sha224(), "SHA-224"};
        case DigestAlgorithm::sha256:
            // Leaves the switch for the final return, which also serves a value outside the
            // enumerators.
            break;
        case DigestAlgorithm::sha384:
            return {EVP_sha384(), "SHA-384"};
        case DigestAlgorithm::sha512:
            return {EVP_sha512(), "SHA-512"};
    }
    return {EVP_sha256(), "SHA-256"};
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    Digest digest("a buffer");
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

std::string sha256_hex_of_fd(int fd, const std::string& name) {
    return digest_of_fd(fd, name, Digest(name));
}

std::string sha256_hex_of_file(const std::string& path) {
    return file_digest_hex(path, DigestAlgorithm::sha256);
}

// Looks at the length alone, not at whether the characters are hexadecimal. Each byte takes two
// digits, so 64 characters stand for 32 bytes, which is SHA-256.
std::optional<DigestAlgorithm> digest_algorithm_of_hex(std::string_view hex) {
    switch (hex.size()) {
        case 32:
            return DigestAlgorithm::md5;
        case 40:
            return DigestAlgorithm::sha1;
        case 56:
            return DigestAlgorithm::sha224;
        case 64:
            return DigestAlgorithm::sha256;
        case 96:
            return DigestAlgorithm::sha384;
        case 128:
            return DigestAlgorithm::sha512;
        default:
            return std::nullopt;
    }
}

std::string file_digest_hex(const std::string& path, DigestAlgorithm algorithm) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw base::fs::OsError(errno, path);
    // Closes the descriptor on every way out, also when reading or the digest throws.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_fd{fd};
    const auto [type, type_name] = evp_type(algorithm);
    return digest_of_fd(fd, path, Digest(path, type, type_name));
}

}  // namespace vx::common
