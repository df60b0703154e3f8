// SHA-256 digests (OpenSSL libcrypto, EVP) as lower-case hexadecimal text: of a buffer, of what
// an open file holds, of a file by path.
#pragma once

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

}  // namespace vx::common
