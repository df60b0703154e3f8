#include "base/progress.hpp"

#include <unistd.h>
#include <cerrno>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/interrupt.hpp"

namespace vx::base::progress {

namespace {

std::mutex g_mutex;

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        done += static_cast<std::size_t>(w);
    }
}

}  // namespace

Display::Display(int fd, bool enabled, std::chrono::milliseconds interval)
    : fd_(fd), enabled_(enabled), interval_(interval) {}

Display& Display::standard() {
    static Display display(STDERR_FILENO, ::isatty(STDERR_FILENO) == 1);
    return display;
}

void Display::update(long long total, long long current) {
    // Long loops report here: a safe point for an interrupt being handled.
    interrupt::checkpoint();
    if (!enabled_)
        return;
    std::lock_guard lock(g_mutex);
    const bool done = current == total;
    const auto now = std::chrono::steady_clock::now();
    if (!done && shown_ && now - last_ < interval_)
        return;
    last_ = now;
    shown_ = !done;
    write_all(fd_, line(total, current));
}

std::string line(long long total, long long current) {
    return fmt::format("\r current/total: {} / {} {}", current, total, current == total ? "\n" : "");
}

void show(long long total, long long current) {
    Display::standard().update(total, current);
}

}  // namespace vx::base::progress
