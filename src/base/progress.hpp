// A progress counter for long work: " current/total: C / T" rewritten in place
// on standard error, only when standard error is a terminal, at most ten
// updates a second (the last one of a run always shows, then a line end).
// Logs and redirected output never carry it.
#pragma once

#include <chrono>
#include <string>

namespace vx::base::progress {

class Display {
  public:
    // `fd` is where the counter goes; `enabled` whether it shows at all.
    Display(int fd, bool enabled, std::chrono::milliseconds interval = std::chrono::milliseconds(100));

    // Standard error, enabled when it is a terminal.
    static Display& standard();

    // Shows `current` of `total` when the last update is older than the
    // interval or the work is done (current == total).
    void update(long long total, long long current);

  private:
    int fd_;
    bool enabled_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point last_{};
    bool shown_ = false;
};

// The counter's text: "\r current/total: C / T ", then "\n" when C == T.
std::string line(long long total, long long current);

// Display::standard().update(total, current).
void show(long long total, long long current);

}  // namespace vx::base::progress
