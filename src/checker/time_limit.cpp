/*
 * Turns a limit into one fixed end point at construction; check throws from that instant on, and
 * never without a limit.
 */
#include "checker/time_limit.hpp"

namespace vx::checker {

Deadline::Deadline(std::chrono::seconds limit, Now now) : now_(now ? std::move(now) : Now(&Clock::now)) {
    if (limit.count() > 0)
        at_ = now_() + limit;
}

bool Deadline::expired() const {
    return at_.has_value() && now_() >= *at_;
}

void Deadline::check() const {
    if (expired())
        throw TimeoutException(TIME_IS_UP);
}

}  // namespace vx::checker
