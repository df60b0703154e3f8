/*
 * Resolves a path inside a root folder by walking it one name at a time. Names wait in a queue;
 * each is appended to the result text and, where it is a folder, opened relative to the one
 * before, so text and open descriptor move on together. A link is taken off the result again and
 * its target's names go to the front of the queue. Once a name cannot be opened as a folder, the
 * names after it are joined as plain text until ".." brings the walk back to the open folder.
 */
#include "base/below_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace vx::base::fs {

namespace {

std::deque<std::string> components(std::string_view path) {
    std::deque<std::string> out;
    for (std::string& part : text::split(path, "/")) {
        if (!part.empty() && part != ".")
            out.push_back(std::move(part));
    }
    return out;
}

// An O_PATH descriptor of a folder, or none (-1).
class Folder {
  public:
    explicit Folder(int fd = -1) : fd_(fd) {}
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { reset(-1); }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::string resolve_below(std::string_view root, std::string_view path, bool follow_last) {
    if (path.size() >= PATH_MAX)
        throw OsError(ENAMETOOLONG, text::cut_for_log(path));
    const std::string top = root.empty() ? std::string(1, '/') : std::string(root);
    // Each step looks at one name inside the folder reached so far (held open), so the work is
    // linear in the length of the path. `out` is the result so far; `ends[i]` its length before
    // component i; `folder` stands for the first `depth` components, all of them folders.
    std::string out = top;
    std::vector<std::size_t> ends;
    // Only the root itself may be reached through a link, so O_NOFOLLOW is dropped here; if the
    // open fails, no name is looked up and the path is joined as text.
    Folder folder(::open(top.c_str(), kFolderFlags & ~O_NOFOLLOW));
    std::size_t depth = 0;
    std::deque<std::string> pending = components(path);
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == "..") {
            if (ends.empty())
                continue;
            // With equal counts the last name is the open folder and the descriptor must climb
            // too; otherwise only the text of that name is dropped.
            if (depth == ends.size()) {
                folder.reset(folder.fd() >= 0 ? ::openat(folder.fd(), "..", kFolderFlags) : -1);
                --depth;
            }
            out.resize(ends.back());
            ends.pop_back();
            continue;
        }
        const bool reachable = folder.fd() >= 0 && depth == ends.size();
        ends.push_back(out.size());
        if (out.back() != '/')
            out += '/';
        out += part;
        if ((pending.empty() && !follow_last) || !reachable)
            continue;
        struct stat st {};
        if (::fstatat(folder.fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // This fails if the entry became a link after fstatat; depth then stays behind.
            const int fd = ::openat(folder.fd(), part.c_str(), kFolderFlags);
            if (fd >= 0) {
                folder.reset(fd);
                ++depth;
            }
            continue;
        }
        if (!S_ISLNK(st.st_mode))
            continue;
        if (++links > 40)
            throw OsError(ELOOP, text::cut_for_log(out));
        // A link may report size 0, as those in /proc do; 256 bytes are then offered.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlinkat(folder.fd(), part.c_str(), target.data(), target.size());
        if (n < 0)
            throw OsError(errno, text::cut_for_log(out));
        target.resize(static_cast<std::size_t>(n));
        out.resize(ends.back());
        ends.pop_back();
        // Under root /r, a link /r/etc to /usr/etc restarts at /r with usr and etc queued before
        // the remaining names.
        if (!target.empty() && target[0] == '/') {
            out = top;
            ends.clear();
            folder.reset(::open(top.c_str(), kFolderFlags & ~O_NOFOLLOW));
            depth = 0;
        }
        std::deque<std::string> more = components(target);
        pending.insert(pending.begin(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return out;
}

}  // namespace vx::base::fs
