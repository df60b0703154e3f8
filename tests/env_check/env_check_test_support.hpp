#pragma once
// Shared by the environment-check tests: log files and language packs below a temporary root for
// the whole test program, a quiet console, and a capture of the upgrade-check logger.
#include <filesystem>
#include <fstream>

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

// An English pack with the two texts of a failed actor, in a folder of its own.
inline void language_sandbox() {
    const std::filesystem::path dir = vx::test::make_temp_dir("vx_env_check_language");
    std::ofstream(dir / "en_US.json") << R"({"EXCEPTION_SOLUTION": "check the log", )"
                                      << R"("EXCEPTION_FAILED_REASON": "the check failed"})";
    common::set_default_language_dir(dir);
}

inline const bool env_check_environment_registered =
    (::testing::AddGlobalTestEnvironment(new vx::test::LogRootEnvironment("vx_env_check_logs",
                                                                          [] {
                                                                              language_sandbox();
                                                                              quiet_check_console();
                                                                          })),
     true);

// What reaches the upgrade-check logger while it lives, DEBUG and up.
class LogCapture : public vx::test::LogCapture {
  public:
    LogCapture() : vx::test::LogCapture(common::UPLIFT_PROBE_LOG(), base::logging::DEBUG) {}
};

}  // namespace vx::env_check::testing
