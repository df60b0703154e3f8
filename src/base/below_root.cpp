#include "base/below_root.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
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

std::string joined(std::string_view root, const std::vector<std::string>& parts) {
    std::string out = root.empty() ? std::string(1, '/') : std::string(root);
    for (const std::string& part : parts) {
        if (out.back() != '/')
            out += '/';
        out += part;
    }
    return out;
}

}  // namespace

std::string resolve_below(std::string_view root, std::string_view path, bool follow_last) {
    std::deque<std::string> pending = components(path);
    std::vector<std::string> done;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == "..") {
            if (!done.empty())
                done.pop_back();
            continue;
        }
        done.push_back(part);
        if (pending.empty() && !follow_last)
            break;
        const std::string here = joined(root, done);
        struct stat st {};
        if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        if (++links > 40)
            throw OsError(ELOOP, here);
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(here.c_str(), target.data(), target.size());
        if (n < 0)
            throw OsError(errno, here);
        target.resize(static_cast<std::size_t>(n));
        done.pop_back();
        if (!target.empty() && target[0] == '/')
            done.clear();
        std::deque<std::string> more = components(target);
        pending.insert(pending.begin(), more.begin(), more.end());
    }
    return joined(root, done);
}

}  // namespace vx::base::fs
