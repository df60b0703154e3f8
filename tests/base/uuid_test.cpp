/*
 * Checks the version 1 and version 4 UUID generators by the text they return. Shape is matched
 * with a regular expression; for version 1 the time stamp is also rebuilt from the text and
 * compared with the clock, then with the stamps of other calls and threads. The version 4 test
 * looks only at shape and repeats.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The 60-bit time stamp of a canonical version 1 UUID text.
std::uint64_t stamp_of(const std::string& uuid) {
    // The text puts the low 32 bits first, then the middle 16, then the version digit with the top
    // 12 bits; the mask drops that digit. So 13814000-1dd2-11b2 gives 0x01B21DD213814000.
    const std::uint64_t low = std::stoull(uuid.substr(0, 8), nullptr, 16);
    const std::uint64_t mid = std::stoull(uuid.substr(9, 4), nullptr, 16);
    const std::uint64_t high = std::stoull(uuid.substr(14, 4), nullptr, 16) & 0x0FFFU;
    return (high << 48) | (mid << 32) | low;
}

TEST(Uuid1, CanonicalVersionOneTextWithTheCurrentTime) {
    const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string uuid = vx::base::uuid1();
    ASSERT_TRUE(std::regex_match(uuid, canonical)) << uuid;
    // the node has the multicast bit: never a hardware address
    EXPECT_EQ(std::stoul(uuid.substr(24, 2), nullptr, 16) & 0x01U, 0x01U) << uuid;

    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Stamps count 100 ns ticks from 1582, so the ticks up to 1970 come off before the division
    // into seconds.
    const auto seconds = static_cast<std::int64_t>((stamp_of(uuid) - 0x01B21DD213814000ULL) / 10000000ULL);
    EXPECT_LE(std::abs(seconds - now), 60) << uuid;
}

TEST(Uuid1, TimeStampsNeverRepeatAcrossCallsAndThreads) {
    std::vector<std::vector<std::string>> made(4);
    std::vector<std::thread> threads;
    for (auto& list : made) {
        threads.emplace_back([&list] {
            for (int i = 0; i < 2000; ++i)
                list.push_back(vx::base::uuid1());
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::set<std::uint64_t> stamps;
    std::set<std::string> tails;
    for (const auto& list : made) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            stamps.insert(stamp_of(list[i]));
            tails.insert(list[i].substr(19));
            if (i > 0) {
                // Order is required only within one thread's list; across threads the size of the
                // set shows that no stamp came twice.
                EXPECT_LT(stamp_of(list[i - 1]), stamp_of(list[i]));
            }
        }
    }
    EXPECT_EQ(stamps.size(), 8000U);
    // one clock sequence and node per process
    EXPECT_EQ(tails.size(), 1U);
}

TEST(Uuid4, CanonicalRandomVersionFourTextsThatDoNotRepeat) {
    const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> made;
    for (int i = 0; i < 1000; ++i) {
        const std::string uuid = vx::base::uuid4();
        ASSERT_TRUE(std::regex_match(uuid, canonical)) << uuid;
        made.insert(uuid);
    }
    EXPECT_EQ(made.size(), 1000U);
}

}  // namespace
