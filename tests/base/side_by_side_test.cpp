/*
 * Runs ten counting pieces through side_by_side at several widths, two of them throwing, then
 * checks the counters and the returned exception pointers index by index.
 */
#include "base/side_by_side.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace vx::base {
namespace {

// Every piece runs once whatever another throws, and what one throws stays at its index.
TEST(SideBySide, EveryPieceRunsAndFailuresStayAtTheirIndex) {
    // Width 0 must still run all ten pieces, and 64 is more than there are pieces.
    for (const std::size_t width : {0, 1, 3, 64}) {
        std::vector<std::atomic<int>> runs(10);
        const std::vector<std::exception_ptr> raised = side_by_side(runs.size(), width, [&](std::size_t i) {
            ++runs[i];
            if (i == 4 || i == 9)
                throw std::runtime_error("piece " + std::to_string(i));
        });
        ASSERT_EQ(raised.size(), runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i], 1) << width << " " << i;
            EXPECT_EQ(static_cast<bool>(raised[i]), i == 4 || i == 9) << width << " " << i;
        }
        EXPECT_THROW(std::rethrow_exception(raised[9]), std::runtime_error);
    }
    // With no pieces the callback must not be called at all.
    EXPECT_TRUE(side_by_side(0, 4, [](std::size_t) { FAIL(); }).empty());
}

}  // namespace
}  // namespace vx::base
