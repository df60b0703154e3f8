/*
 * Prints a throttled counter: show() goes to one shared Display, whose update() passes the
 * interrupt checkpoint, decides under a mutex whether text is due, and writes what line() formats.
 */
#include "base/progress.hpp"

#include <unistd.h>
#include <cerrno>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/interrupt.hpp"

namespace vx::base::progress {

namespace {

std::mutex g_mutex;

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
    // The first update finds shown_ false, so it prints at once: with a 100 ms interval, updates
    // at 0, 40 and 120 ms print at 0 and 120.
    if (!done && shown_ && now - last_ < interval_)
        return;
    last_ = now;
    // Cleared when done, so the next run's first update does not wait.
    shown_ = !done;
    fs::write_all(fd_, line(total, current));  // progress is best effort
}

std::string line(long long total, long long current) {
    return fmt::format("\r current/total: {} / {} {}", current, total, current == total ? "\n" : "");
}

void show(long long total, long long current) {
    Display::standard().update(total, current);
}

}  // namespace vx::base::progress
