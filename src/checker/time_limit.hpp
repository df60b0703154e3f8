// The time limit of a long collection, as a deadline that the work itself tests at the points
// where it can stop (no alarm signal: the outside programs that a collection runs keep limits of
// their own, and both can be in force at once).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace vx::checker {

// The failure of timed work. Its text is its value alone; `cause` is the text of the failure it
// replaces, when it replaces one.
class TimeoutException : public std::runtime_error {
  public:
    explicit TimeoutException(std::string value, std::optional<std::string> cause = std::nullopt)
        : std::runtime_error(value), value_(std::move(value)), cause_(std::move(cause)) {}
    const std::string& value() const noexcept { return value_; }
    const std::optional<std::string>& cause() const noexcept { return cause_; }

  private:
    std::string value_;
    std::optional<std::string> cause_;
};

// The value of the failure when the limit runs out.
inline constexpr const char* TIME_IS_UP = "Time is up!";

// A point in time after which the work must stop. The clock is a parameter so that tests can
// run the limit out without waiting.
class Deadline {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // No limit.
    Deadline() = default;
    // `limit` from now on `now` (the steady clock when not given); a limit of zero or less is none.
    explicit Deadline(std::chrono::seconds limit, Now now = {});

    bool expired() const;
    // Throws TimeoutException(TIME_IS_UP) once the deadline has passed.
    void check() const;

  private:
    Now now_;
    std::optional<Clock::time_point> at_;
};

// Runs `work(deadline)` under a limit of `seconds` (0: none) and hands back its result; the work
// calls deadline.check() where it can stop. Its own failures pass through unchanged.
template <class Work>
auto with_time_limit(std::chrono::seconds seconds, Work&& work, Deadline::Now now = {}) {
    const Deadline deadline(seconds, std::move(now));
    return std::forward<Work>(work)(deadline);
}

}  // namespace vx::checker
