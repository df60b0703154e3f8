// Before any test: the command's log file below a temporary folder, unless the program runs in
// tests/sandbox/run, where /var/log/kiv.log is the sandbox's.
#include <filesystem>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"

namespace vx::kiv::testing {
namespace {

class KivLogEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (in_sandbox())
            return;
        root_ = vx::test::make_temp_dir("vx_kiv_log");
        set_log_file((root_ / "kiv.log").string());
    }
    void TearDown() override {
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }

  private:
    std::filesystem::path root_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new KivLogEnvironment);

}  // namespace
}  // namespace vx::kiv::testing
