#pragma once
// Shared by the upgrade-stage tests: the stage log below a temporary root for the whole test
// program (console quiet), except inside tests/sandbox/run, where the real /etc/pev/pev.conf and
// /var/log/pev.log are the subject; and a capture of the stage logger.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/unit_helpers.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::testing {

inline bool in_sandbox() {
    return std::getenv("VX_SANDBOX") != nullptr;
}

class StageLogRoot : public ::testing::Environment {
  public:
    void SetUp() override {
        if (in_sandbox())
            return;
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "vx_stage_log_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        set_stage_log_locations({(root_ / "pev.conf").string(), root_.string()});
        for (const auto& handler : log().handlers())
            if (dynamic_cast<base::logging::FileHandler*>(handler.get()) == nullptr)
                handler->set_level(base::logging::CRITICAL + 1);
    }
    void TearDown() override {
        if (root_.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

  private:
    std::filesystem::path root_;
};

inline const bool stage_log_root_registered = (::testing::AddGlobalTestEnvironment(new StageLogRoot), true);

// What reaches the stage logger while it lives, DEBUG and up, as "LEVEL:message".
class StageLogCapture : public vx::test::LogCapture {
  public:
    StageLogCapture() : vx::test::LogCapture(log(), base::logging::DEBUG) {}
};

// The same for code that switches the stage word (Log::set_log_stage replaces the stage logger's
// handlers): caught at the root logger, to which the stage logger passes its records on.
class ActorLogCapture : public vx::test::LogCapture {
  public:
    ActorLogCapture() : vx::test::LogCapture(base::logging::root_logger()), old_level_(log().level()) {
        log().set_level(base::logging::DEBUG);
    }
    ~ActorLogCapture() { log().set_level(old_level_); }
    ActorLogCapture(const ActorLogCapture&) = delete;
    ActorLogCapture& operator=(const ActorLogCapture&) = delete;

  private:
    int old_level_;
};

// Logs about 7 MB at INFO through `logger` (its console handlers silenced), enough for more than
// five rotations at 1,024,000 bytes, then checks that <log_file>.1 to .5 are full read-only
// copies, that there is no sixth and that the current file is private.
inline void expect_five_read_only_copies(base::logging::Logger& logger, const std::string& log_file) {
    for (const auto& handler : logger.handlers())
        if (dynamic_cast<base::logging::FileHandler*>(handler.get()) == nullptr)
            handler->set_level(base::logging::CRITICAL + 1);
    const std::string filler(1000, 'x');
    for (int i = 0; i < 7000; ++i)
        logger.info("%s %s", i, filler);
    for (int i = 1; i <= 5; ++i) {
        const std::string copy = log_file + "." + std::to_string(i);
        EXPECT_EQ(vx::test::lmode_of(copy), 0440u) << copy;
        EXPECT_LE(std::filesystem::file_size(copy), 1024000u) << copy;
        EXPECT_GT(std::filesystem::file_size(copy), 1020000u) << copy;
    }
    EXPECT_FALSE(std::filesystem::exists(log_file + ".6"));
    EXPECT_EQ(vx::test::lmode_of(log_file), 0600u);
    EXPECT_NE(vx::test::read_text(log_file).find(" - 6999 x"), std::string::npos);
}

}  // namespace vx::upgrade::testing
