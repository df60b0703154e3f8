#include "base/uuid.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>

#include <fmt/format.h>

namespace vx::base {

std::string uuid1() {
    // 1582-10-15 to 1970-01-01, in 100 ns.
    constexpr std::uint64_t kGregorianOffset = 0x01B21DD213814000ULL;
    static std::mutex mutex;
    static std::uint64_t last = 0;
    static std::uint64_t node = 0;
    static std::uint16_t clock_seq = 0;
    static bool seeded = false;

    std::lock_guard lock(mutex);
    if (!seeded) {
        std::random_device device;
        const std::uint64_t random = (static_cast<std::uint64_t>(device()) << 32) | device();
        node = (random & 0xFFFFFFFFFFFFULL) | 0x010000000000ULL;
        clock_seq = static_cast<std::uint16_t>(device() & 0x3FFFU);
        seeded = true;
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    std::uint64_t stamp =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100) +
        kGregorianOffset;
    if (stamp <= last)
        stamp = last + 1;
    last = stamp;

    const auto time_low = static_cast<std::uint32_t>(stamp & 0xFFFFFFFFULL);
    const auto time_mid = static_cast<std::uint16_t>((stamp >> 32) & 0xFFFFU);
    const auto time_hi_version = static_cast<std::uint16_t>(((stamp >> 48) & 0x0FFFU) | 0x1000U);
    const auto clock_seq_variant = static_cast<std::uint16_t>(clock_seq | 0x8000U);
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", time_low, time_mid, time_hi_version, clock_seq_variant,
                       node);
}

}  // namespace vx::base
