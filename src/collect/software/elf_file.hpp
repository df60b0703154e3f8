// What decides whether a shared library can serve an ELF file: its class (32 or 64 bit), byte
// order and machine, read from the ELF header; and the dynamic linker's cache as `ldconfig -p`
// lists it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::collect {

struct ElfKind {
    std::uint8_t elf_class = 0;  // 1: 32-bit, 2: 64-bit
    std::uint8_t data = 0;       // 1: little endian, 2: big endian
    std::uint16_t machine = 0;   // e_machine

    bool operator==(const ElfKind&) const = default;
    // "2/1/62" and the like: the part of a cache key that tells kinds apart.
    std::string key() const;
};

// The kind of the ELF file at `path` (symbolic links followed); no value for anything else.
std::optional<ElfKind> read_elf_kind(const std::string& path);

// Whether `path` is an ELF file of kind `kind`.
bool elf_file_fits(const std::string& path, const ElfKind& kind);

struct LdCacheEntry {
    std::string soname;
    std::string flags;  // "libc6,x86-64", "libc6", ...
    std::string path;
};

// The entries of `ldconfig -p` output, in order; lines of another shape are skipped.
std::vector<LdCacheEntry> parse_ld_cache(std::string_view output);

}  // namespace vx::collect
