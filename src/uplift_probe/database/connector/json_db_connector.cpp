/*
 * Opens a knowledge file read-only and reads it whole into a string. JsonDBConnector::enter() does
 * the opening and its checks, then hands the descriptor to a move-only JsonFile, whose read() the
 * caller uses. Reading moves the file position, so a second read() finds only what is left,
 * normally nothing.
 */
#include "uplift_probe/database/connector/json_db_connector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "base/fs.hpp"

namespace vx::probe::database {

namespace {

[[noreturn]] void os_error(int error, const std::string& path) {
    throw base::fs::OsError(error, path);
}

}  // namespace

JsonFile::JsonFile(JsonFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

JsonFile& JsonFile::operator=(JsonFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

JsonFile::~JsonFile() {
    close();
}

void JsonFile::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        // The value -1 marks the file as closed, so the destructor may follow an explicit close().
        fd_ = -1;
    }
}

std::string JsonFile::read() {
    if (fd_ < 0)
        throw std::logic_error("read of a closed file");
    std::string raw;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            os_error(errno, path_);
        }
        if (n == 0)
            break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    // Line ends are converted after the last piece is in, so a "\r\n" split between two reads
    // still becomes one "\n".
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            text += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        } else {
            text += raw[i];
        }
    }
    return text;
}

JsonDBConnector::JsonDBConnector(std::string db_path, std::string mode)
    : db_path_(std::move(db_path)), mode_(std::move(mode)) {}

JsonFile JsonDBConnector::enter() const {
    if (mode_ != "r")
        throw std::invalid_argument("unsupported mode for a knowledge file: " + mode_);
    const int fd = ::open(db_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        os_error(errno, db_path_);
    // The object owns the descriptor from here on; the throws below close it.
    JsonFile file(fd, db_path_);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        os_error(errno, db_path_);
    // Opening a folder read-only succeeds on Linux, so it is refused here.
    if (S_ISDIR(info.st_mode))
        os_error(EISDIR, db_path_);
    return file;
}

}  // namespace vx::probe::database
