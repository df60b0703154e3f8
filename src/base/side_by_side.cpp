#include "base/side_by_side.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace vx::base {

std::vector<std::exception_ptr> side_by_side(std::size_t count, std::size_t width,
                                             const std::function<void(std::size_t)>& work) {
    std::vector<std::exception_ptr> raised(count);
    std::atomic<std::size_t> next{0};
    const auto take = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                raised[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t w = 1; w < std::min(std::max<std::size_t>(width, 1), count); ++w)
            helpers.emplace_back(take);
    } catch (const std::system_error&) {
        // No more threads to be had: those that started and this one share the work.
    }
    take();
    for (std::thread& helper : helpers)
        helper.join();
    return raised;
}

std::size_t usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vx::base
