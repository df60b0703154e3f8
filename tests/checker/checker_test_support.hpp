#pragma once
// Helpers of the snapshot checker tests: the collection side's helpers (temporary folders, fake
// programs in front of PATH, the client log capture, log files under a temporary root), a host
// root in a temporary folder, the ignore lists put back after each test, and snapshot files.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "checker/ignore_lists.hpp"
#include "collect/collect_test_support.hpp"
#include "common/host_root.hpp"

namespace vx::checker::testing {

using collect::testing::FakeBin;
using collect::testing::LogCapture;
using collect::testing::read_text;
using collect::testing::write_text;
using vx::test::ScopedEnv;
using vx::test::TempDir;
namespace stdfs = std::filesystem;

// Every test starts and ends with the default ignore lists.
class CheckerTest : public ::testing::Test {
  protected:
    void SetUp() override { restore_default_ignore_lists(); }
    void TearDown() override { restore_default_ignore_lists(); }
};

// A temporary folder that stands for "/" while the object lives.
class FakeHost {
  public:
    FakeHost() : scope_(dir_.path()) {}
    // The host's `path` (absolute) in the temporary folder.
    std::string operator()(const std::string& path) const { return dir_.str() + path; }
    // Writes a file of the host, its folders made.
    void file(const std::string& path, const std::string& content = "") const { write_text((*this)(path), content); }
    void folder(const std::string& path) const { stdfs::create_directories((*this)(path)); }

  private:
    TempDir dir_{"vx-checker-host"};
    common::HostRootScope scope_;
};

inline base::json::Value load(const std::string& path) {
    return base::json::load_file(path);
}

// The entries of a difference list as texts, sorted: the order inside a group is not defined.
inline std::vector<std::string> sorted_entries(const base::json::Value& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry.dump());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vx::checker::testing
