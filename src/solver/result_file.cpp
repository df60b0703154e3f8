/*
 * Text is written to a hidden temporary file beside the target, and commit() renames it over the
 * target, so a reader finds the old contents or the new, not a part. A set temp_ means the
 * destructor still has a file to unlink, and a null stream_ that it is already closed. Nothing may
 * be written after commit().
 */
#include "solver/result_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <vector>

namespace vx::solver {
namespace {

mode_t creation_mode() {
    // The mask can only be read by setting it, hence the second call; a mask of 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::unique_ptr<ResultFile> ResultFile::open(const std::string& target) {
    mode_t mode = creation_mode();
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        if (::access(target.c_str(), W_OK) != 0) {
            return nullptr;
        }
        // Replacing a file keeps its permissions, as truncating it would.
        mode = st.st_mode & 0777;
    }
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Target "out/list" gives "out/.list.XXXXXX"; staying in one folder lets rename() replace the
    // target in one step.
    std::string pattern = (folder == "/" ? "" : folder) + "/." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) {
        return nullptr;
    }
    std::string temp(buffer.data());
    if (::fchmod(fd, mode) != 0) {
        // close() and unlink() may change errno, which the caller reads.
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "w");
    if (stream == nullptr) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        return nullptr;
    }
    return std::unique_ptr<ResultFile>(new ResultFile(target, std::move(temp), stream));
}

ResultFile::ResultFile(std::string target, std::string temp, std::FILE* stream)
    : target_(std::move(target)), temp_(std::move(temp)), stream_(stream) {}

ResultFile::~ResultFile() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
    }
}

void ResultFile::write(std::string_view text) {
    // A short write sets the stream's error flag, which commit() checks.
    std::fwrite(text.data(), 1, text.size(), stream_);
}

ResultFile::Commit ResultFile::commit() {
    bool good = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    good = good && ::fsync(::fileno(stream_)) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!good || !closed) {
        return Commit::close_failed;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        return Commit::rename_failed;
    }
    // After a failed rename temp_ stays set, so the destructor removes the file.
    temp_.clear();
    return Commit::ok;
}

}  // namespace vx::solver
