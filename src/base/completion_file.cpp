/*
 * Writes, removes and reads the record that marks a folder's work as finished. The writer orders
 * its flushes so that the work reaches the disk before the record, and the record's bytes before
 * its final name. Both header checks share one routine that works on an open descriptor, and the
 * field lookup goes on only after that check passes.
 */
#include "base/completion_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"

namespace vx::base::completion_file {

void write(int folder_fd, std::string_view folder, std::string_view name, std::string_view text) {
    const std::string shown = fs::join(folder, std::string(name));
    if (::syncfs(folder_fd) != 0)
        throw fs::OsError(errno, std::string(folder));
    // The counter keeps names apart between threads of one process; a leftover with the same name
    // gives EEXIST and the next number is tried.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    Fd file;
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temp = fmt::format("{}.{}.{}.tmp", name, ::getpid(), counter++);
        file.reset(::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid() && errno != EEXIST)
            throw fs::OsError(errno, shown);
    }
    if (!file.valid())
        throw fs::OsError(EEXIST, shown);
    const interrupt::Cleanup remove_on_interrupt([folder_fd, temp] { ::unlinkat(folder_fd, temp.c_str(), 0); });
    // err keeps the first failure: each later step runs only while it is 0, and the temporary is
    // removed before the throw.
    int err = fs::write_all(file.get(), text);
    if (err == 0 && (::fchmod(file.get(), 0600) != 0 || ::fsync(file.get()) != 0))
        err = errno;
    // release() gives up ownership first, so the destructor does not close the same number again.
    if (err == 0 && ::close(file.release()) != 0)
        err = errno;
    const std::string final_name(name);
    if (err == 0 && ::renameat(folder_fd, temp.c_str(), folder_fd, final_name.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlinkat(folder_fd, temp.c_str(), 0);
        throw fs::OsError(err, shown);
    }
    // A record that may not have reached the disk is taken back: no record rather than one that a
    // power cut could lose or keep at random.
    if (::fsync(folder_fd) != 0 && errno != EINVAL) {
        err = errno;
        ::unlinkat(folder_fd, final_name.c_str(), 0);
        throw fs::OsError(err, std::string(folder));
    }
}

void remove_at(int folder_fd, std::string_view folder, std::string_view name) {
    const std::string entry(name);
    if (::unlinkat(folder_fd, entry.c_str(), 0) != 0 && errno != ENOENT)
        throw fs::OsError(errno, fs::join(folder, entry));
    // EINVAL is let pass: it means the file system does not support fsync on a folder.
    if (::fsync(folder_fd) != 0 && errno != EINVAL)
        throw fs::OsError(errno, std::string(folder));
}

namespace {

// Whether the open file `fd` is a regular file whose first line is exactly `header`.
bool holds_header(const Fd& fd, std::string_view header) {
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // One byte more than the header makes room for its line end: for "v1" three bytes are read, so
    // "v10" fails on the last one.
    std::string buf(header.size() + 1, '\0');
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got == buf.size() && std::string_view(buf).substr(0, header.size()) == header && buf.back() == '\n';
}

}  // namespace

bool has_header(const std::string& path, std::string_view header) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, which the
    // S_ISREG test then turns down.
    return holds_header(Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)), header);
}

bool has_header_at(int folder_fd, std::string_view name, std::string_view header) {
    const std::string entry(name);
    return holds_header(Fd(::openat(folder_fd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)), header);
}

std::optional<std::string> field(const std::string& path, std::string_view header, std::string_view key) {
    if (!has_header(path, header))
        return std::nullopt;
    std::string text;
    try {
        text = fs::read_file(path);
    } catch (const fs::OsError&) {
        return std::nullopt;
    }
    // The leading line break ties the key to a line start, so "id" does not match inside "grid=".
    const std::string line_start = fmt::format("\n{}=", key);
    const std::size_t at = text.find(line_start);
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t from = at + line_start.size();
    std::string value = text.substr(from, text.find('\n', from) - from);
    if (value.empty())
        return std::nullopt;
    return value;
}

}  // namespace vx::base::completion_file
