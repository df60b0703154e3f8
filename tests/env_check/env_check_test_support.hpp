#pragma once
// Shared by the environment-check tests: log files and language packs below a temporary root for
// the whole test program, a quiet console, and a capture of the upgrade-check logger.
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/logger_generator.hpp"
#include "common/switch_locale.hpp"
#include "support/files.hpp"
#include "support/unit_helpers.hpp"

namespace vx::env_check::testing {

inline void quiet_check_console() {
    for (const auto& handler : common::UPLIFT_PROBE_LOG().handlers())
        if (dynamic_cast<base::logging::FileHandler*>(handler.get()) == nullptr)
            handler->set_level(base::logging::CRITICAL + 1);
}

// The language packs the system ships, read where they lie in the source tree.
inline std::filesystem::path shipped_language_dir() {
    return std::filesystem::path(VX_SOURCE_DIR) / "data" / "language";
}

// Every "<key> language cannot be switched." line of the whole test program: an actor that asks
// for a key the shipped packs lack fails the test that made it ask.
class MissingKeyRecorder : public base::logging::Handler {
  public:
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

  protected:
    void emit(base::logging::LogRecord& record) override {
        static constexpr std::string_view suffix = " language cannot be switched.";
        const std::string message = record.get_message();
        if (message.size() >= suffix.size() &&
            message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::lock_guard lock(mutex_);
            lines_.push_back(message);
        }
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Fails the program, and so the test case CTest runs, when one of its tests made an actor ask
// for a key that the shipped packs lack.
class MissingKeyEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { common::UPLIFT_PROBE_LOG().add_handler(recorder_); }
    void TearDown() override {
        common::UPLIFT_PROBE_LOG().remove_handler(recorder_);
        const std::vector<std::string> lines = recorder_->take();
        EXPECT_TRUE(lines.empty()) << "the shipped language packs lack keys that were asked for: "
                                   << ::testing::PrintToString(lines);
    }

  private:
    std::shared_ptr<MissingKeyRecorder> recorder_ = std::make_shared<MissingKeyRecorder>();
};

inline const bool env_check_environment_registered =
    (::testing::AddGlobalTestEnvironment(new vx::test::LogRootEnvironment("vx_env_check_logs",
                                                                          [] {
                                                                              common::set_default_language_dir(
                                                                                  shipped_language_dir());
                                                                              quiet_check_console();
                                                                          })),
     ::testing::AddGlobalTestEnvironment(new MissingKeyEnvironment), true);

// What reaches the upgrade-check logger while it lives, DEBUG and up.
class LogCapture : public vx::test::LogCapture {
  public:
    LogCapture() : vx::test::LogCapture(common::UPLIFT_PROBE_LOG(), base::logging::DEBUG) {}
};

}  // namespace vx::env_check::testing
