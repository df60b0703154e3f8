// Steps that run on beside the work after them read, in the log and on disk, as if done in turn.

#include "uplift_probe/datastruct/steps_behind.hpp"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/held_log.hpp"
#include "support/files.hpp"
#include "support/unit_helpers.hpp"

namespace vx::probe {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

base::logging::Logger& log() {
    return base::logging::get_logger("steps-behind-test");
}

// Under an outer hold (work that is itself done beside other work), two steps and the work
// between them: every line in the order of the sequence done in turn, once the outer hold goes.
TEST(StepsBehind, LinesComeInTheOrderOfTheSequenceDoneInTurn) {
    test::LogCapture captured(log(), base::logging::DEBUG);
    auto outer = std::make_shared<base::logging::HeldRecords>();
    {
        const base::logging::HoldScope hold(outer);
        StepsBehind behind;
        log().info("fetch 1");
        behind.start([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            log().info("expand 1");
        });
        log().info("fetch 2");
        behind.start([] { log().info("expand 2"); });
        log().info("fetch 3");
        behind.settle();
        log().info("done");
    }
    EXPECT_TRUE(captured.lines().empty());
    outer->release();
    EXPECT_EQ(captured.lines(),
              (Lines{"INFO:fetch 1", "INFO:expand 1", "INFO:fetch 2", "INFO:expand 2", "INFO:fetch 3", "INFO:done"}));
}

// The first step that fails is the sequence's failure: nothing logged or made after it stays,
// and a later failure of the work after the steps gives way to it; with no step failing, the
// later failure comes after every held line.
TEST(StepsBehind, TheFirstFailedStepUndoesWhatCameAfterIt) {
    test::LogCapture captured(log(), base::logging::DEBUG);
    vx::test::TempDir dir;
    const fs::path before = dir.path() / "before", after = dir.path() / "after";
    StepsBehind behind;
    behind.made((dir.path() / "unwatched").string());
    log().info("fetch 1");
    behind.start([] {});
    vx::test::write_file(before, "kept");
    behind.made(before.string());
    behind.start([] {
        log().info("expand 2");
        throw std::runtime_error("expansion 2 failed");
    });
    log().info("fetch 3");
    vx::test::write_file(after, "made after the failure");
    behind.made(after.string());
    behind.start([] { log().info("expand 3"); });
    try {
        behind.settle(std::make_exception_ptr(std::runtime_error("fetch 4 failed")));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "expansion 2 failed");
    }
    EXPECT_EQ(captured.lines(), (Lines{"INFO:fetch 1", "INFO:expand 2"}));
    EXPECT_TRUE(fs::exists(before));
    EXPECT_FALSE(fs::exists(after));
    EXPECT_FALSE(behind.pending());

    behind.start([] { log().info("expand 5"); });
    log().info("fetch 6");
    try {
        behind.settle(std::make_exception_ptr(std::runtime_error("fetch 6 failed")));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "fetch 6 failed");
    }
    EXPECT_EQ(captured.lines(), (Lines{"INFO:fetch 1", "INFO:expand 2", "INFO:expand 5", "INFO:fetch 6"}));
}

}  // namespace
}  // namespace vx::probe
