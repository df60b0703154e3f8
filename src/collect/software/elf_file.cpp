/*
 * Reads the class, byte order and machine from an ELF header and takes apart the listing of the
 * dynamic linker's cache, so that a library can be matched to the file that needs it.
 */
#include "collect/software/elf_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "base/text.hpp"

namespace vx::collect {

std::string ElfKind::key() const {
    return fmt::format("{}/{}/{}", elf_class, data, machine);
}

std::optional<ElfKind> read_elf_kind(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::array<unsigned char, 20> header{};
    std::size_t got = 0;
    // read may return fewer bytes than asked for. The 20 bytes reach just past e_machine, which
    // lies at offsets 18 and 19.
    while (got < header.size()) {
        const ssize_t n = ::read(fd, header.data() + got, header.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < header.size())
        return std::nullopt;
    if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        return std::nullopt;
    ElfKind kind;
    kind.elf_class = header[4];
    kind.data = header[5];
    if ((kind.elf_class != 1 && kind.elf_class != 2) || (kind.data != 1 && kind.data != 2))
        return std::nullopt;
    // The file's own byte order decides how the two bytes join: 62 is stored as 62, 0 in a little
    // endian file and as 0, 62 in a big endian one.
    kind.machine = kind.data == 1 ? static_cast<std::uint16_t>(header[18] | (header[19] << 8))
                                  : static_cast<std::uint16_t>((header[18] << 8) | header[19]);
    return kind;
}

bool elf_file_fits(const std::string& path, const ElfKind& kind) {
    const std::optional<ElfKind> found = read_elf_kind(path);
    return found && *found == kind;
}

std::vector<LdCacheEntry> parse_ld_cache(std::string_view output) {
    std::vector<LdCacheEntry> entries;
    for (const std::string& raw : base::text::split(output, "\n")) {
        const std::string line = base::text::strip(raw);
        const std::size_t arrow = line.rfind(" => ");
        if (arrow == std::string::npos)
            continue;
        const std::string left = line.substr(0, arrow);
        LdCacheEntry entry;
        entry.path = base::text::strip(line.substr(arrow + 4));
        const std::size_t open = left.find(" (");
        if (open == std::string::npos || left.back() != ')')
            continue;
        entry.soname = left.substr(0, open);
        // For "libc.so.6 (libc6,x86-64)" open is 9 and the size 24, so the 12 characters from
        // offset 11 are the flags. The checks above ensure that the size is at least open + 3, so
        // the subtraction cannot wrap.
        entry.flags = left.substr(open + 2, left.size() - open - 3);
        if (entry.soname.empty() || entry.path.empty())
            continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace vx::collect
