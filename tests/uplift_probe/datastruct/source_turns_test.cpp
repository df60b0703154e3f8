// Dropping a source ends the fetch program it runs, and never signals one that has been reaped.

#include "uplift_probe/datastruct/source_turns.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "base/process.hpp"

namespace vx::probe {
namespace {

namespace process = base::process;

TEST(SourceTurns, DropEndsTheRunningChildAndSparesAReapedOne) {
    SourceTurns turns(2);
    const SourceTurn running(turns, 0), reaped(turns, 1);
    process::Options quiet;
    quiet.out = process::Output::null();
    process::Running first = process::start({"sleep", "60"}, quiet);
    process::Running second = process::start({"sleep", "60"}, quiet);
    running.reporting_child()(first.pid());
    reaped.reporting_child()(second.pid());
    // The process core tells the second one's end before it reaps it: from then on its pid
    // may name another process (the second sleep stands for it here).
    reaped.reaping_child()(second.pid());
    turns.drop(0);
    turns.drop(1);
    EXPECT_EQ(first.wait().status, -SIGKILL);
    EXPECT_EQ(::kill(second.pid(), 0), 0) << "a reaped child's pid was signalled";
    EXPECT_THROW(reaped.check(), SourceDropped);
}

}  // namespace
}  // namespace vx::probe
