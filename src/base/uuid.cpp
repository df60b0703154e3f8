/*
 * Builds UUID texts in two ways. The time-based one works under a lock and keeps its last stamp,
 * node and clock sequence in function statics, the latter two drawn at random on first use. The
 * random one shares no state and asks the kernel for 16 fresh bytes on each call.
 */
#include "base/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <system_error>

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
        // Only 14 bits are kept, which leaves the top two free for the variant bits set below.
        clock_seq = static_cast<std::uint16_t>(device() & 0x3FFFU);
        seeded = true;
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    std::uint64_t stamp =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100) +
        kGregorianOffset;
    // When the clock stands still or steps back, the stamp runs on from the last one: with last at
    // 100 and a reading of 97 it becomes 101.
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

std::string uuid4() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // The call may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // asks for the rest until all 16 are there.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    // The high nibble gives way to the version: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0FU) | 0x40U);
    // Only the top two bits are replaced: 0xFF becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3FU) | 0x80U);
    std::string hex;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            hex += '-';
        hex += fmt::format("{:02x}", bytes[i]);
    }
    return hex;
}

}  // namespace vx::base
