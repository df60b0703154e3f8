/*
 * Gives a test a private copy of the sample tree and points the shared_trait() state at it. The
 * constructor copies before it sets the configuration; the destructor closes the SQLite engines
 * opened on the copy.
 */
#pragma once

// The sample knowledge database of data/knowledge (centos7.9 -> Tessarion22.03-LTS, x86_64),
// copied into a temporary root, with shared_trait pointed at it.

#include <filesystem>
#include <string>

#include "support/test_paths.hpp"
#include "uplift_probe/component/common_attribute.hpp"
#include "uplift_probe/database/database_test_support.hpp"
#include "uplift_probe/database/knowledge/local_db_handler.hpp"

namespace vx::probe::knowledge::testing {

inline constexpr const char* SRC = "centos7.9";
inline constexpr const char* TGT = "Tessarion22.03-LTS";
inline constexpr const char* ARCH = "x86_64";

class SampleKnowledge {
  public:
    SampleKnowledge() {
        root_ = dir_.path() / "database";
        std::filesystem::copy(vx::test::source_dir() / "data" / "knowledge", root_,
                              std::filesystem::copy_options::recursive);
        shared_trait().set_config(SRC, TGT, ARCH, false, root_);
    }
    // The body runs before dir_ is destroyed, so the engines are closed while their files still
    // exist. The fresh handler has no paths until _set_db_path() derives them, and close() needs
    // them.
    ~SampleKnowledge() {
        LocalDbHandler handler(root_);
        handler._set_db_path();
        handler.close();
        database::SqliteDBConnector::close(shared_trait().src_os_primary_path);
        database::SqliteDBConnector::close(shared_trait().target_os_primary_path);
    }
    const std::filesystem::path& root() const { return root_; }
    std::string temp(const std::string& name) const { return dir_.file(name); }

  private:
    database::testing::TempDir dir_;
    std::filesystem::path root_;
};

}  // namespace vx::probe::knowledge::testing
