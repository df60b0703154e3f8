#include "common/sha256.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/fs.hpp"

namespace vx::common {

namespace {

class Digest {
  public:
    explicit Digest(const std::string& name) : name_(name) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            fail();
    }
    void update(const void* data, std::size_t size) {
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
            out += kHex[digest[i] >> 4];
            out += kHex[digest[i] & 0x0f];
        }
        return out;
    }

  private:
    [[noreturn]] void fail() const { throw std::runtime_error("SHA-256 digest of " + name_ + " failed"); }

    std::string name_;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    Digest digest("a buffer");
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

std::string sha256_hex_of_fd(int fd, const std::string& name) {
    Digest digest(name);
    std::vector<unsigned char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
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

std::string sha256_hex_of_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw base::fs::OsError(errno, path);
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_fd{fd};
    return sha256_hex_of_fd(fd, path);
}

}  // namespace vx::common
