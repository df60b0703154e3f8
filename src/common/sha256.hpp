// SHA-256 digests (OpenSSL libcrypto, EVP) as lower-case hexadecimal text: of a buffer, of what
// an open file holds, of a file by path; and a file's digest in the other algorithms that rpm
// records for package files (older packages record MD5).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::common {

// The digest of `bytes`. std::runtime_error when libcrypto fails.
std::string sha256_hex(std::string_view bytes);

// The digest of what `fd` reads from its offset to its end. base::fs::OsError (naming `name`)
// when a read fails; std::runtime_error when libcrypto fails.
std::string sha256_hex_of_fd(int fd, const std::string& name);

// The digest of the file at `path` (links followed). base::fs::OsError when it cannot be opened
// or read (a folder among them); std::runtime_error when libcrypto fails.
std::string sha256_hex_of_file(const std::string& path);

enum class DigestAlgorithm { md5, sha1, sha224, sha256, sha384, sha512 };

// The algorithm whose hexadecimal digests have the length of `hex` (32 MD5, 40 SHA-1, 56 SHA-224,
// 64 SHA-256, 96 SHA-384, 128 SHA-512); no value for any other length.
std::optional<DigestAlgorithm> digest_algorithm_of_hex(std::string_view hex);

// The digest of the file at `path` (links followed) in `algorithm`. Errors as sha256_hex_of_file.
std::string file_digest_hex(const std::string& path, DigestAlgorithm algorithm);

}  // namespace vx::common
