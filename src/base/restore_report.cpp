/*
 * Collects a script's report through a temporary file without a name: the constructor creates and
 * unlinks it, environment() tells the script where to write, lines() reads it back, and
 * left_alone_clause() words the result.
 */
#include "base/restore_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/text.hpp"

namespace vx::base {

RestoreReport::RestoreReport() {
    std::string name = "/tmp/vx-restore-report.XXXXXX";
    fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (fd_.valid())
        ::unlink(name.c_str());
}

process::Environment RestoreReport::environment() const {
    process::Environment env = process::current_environment();
    // Erased first, so that without a file an inherited value does not reach the script.
    env.erase(std::string(kVariable));
    // O_CLOEXEC closes the descriptor at exec, so the path goes through this process, which must
    // keep the file open meanwhile.
    if (fd_.valid())
        env[std::string(kVariable)] = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_.get());
    return env;
}

std::vector<std::string> RestoreReport::lines() const {
    std::string content;
    if (!fd_.valid())
        return {};
    char buf[4096];
    for (off_t at = 0;;) {
        // An explicit offset makes every call read from the start.
        const ssize_t n = ::pread(fd_.get(), buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    std::vector<std::string> out;
    for (std::string& line : text::split(content, "\n"))
        if (!line.empty())
            out.push_back(std::move(line));
    return out;
}

std::string left_alone_clause(const std::vector<std::string>& lines) {
    if (lines.empty())
        return {};
    return "; left alone (not the system disk's own file systems: nothing below them was written or deleted): " +
           text::join(", ", lines);
}

}  // namespace vx::base
