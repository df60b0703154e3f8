// The size-rotating log file handler of the upgrade stages and of the standalone upgrade
// command: a base::logging::RotatingFileHandler whose rotated copies are made read-only
// (0440) after each rotation. Its kind tells it apart from the console handlers
// (base::logging::is_kind).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/logging.hpp"
#include "common/constants/configs.hpp"

namespace vx::common {

class CustomRotatingFileHandler : public base::logging::RotatingFileHandler {
  public:
    // The mode of the rotated copies.
    static constexpr mode_t kRotatedMode = 0440;

    // Opens `filename` for appending at once (a file it creates, also after a rotation, gets
    // exactly `create_mode`: never readable by others); throws base::fs::OsError when it cannot.
    // No backup_count: nothing is kept on rotation (0 for the base).
    explicit CustomRotatingFileHandler(const std::filesystem::path& filename, std::int64_t max_bytes = 0,
                                       std::optional<int> backup_count = std::nullopt,
                                       mode_t create_mode = LOG_MODE_WRITING);

    // The file name and the copy count as given.
    const std::string& filename() const noexcept { return filename_; }
    const std::optional<int>& configured_backup_count() const noexcept { return backup_count_; }

    // The base rotation, then 0440 for each of <file>.1 to <file>.<backup_count> that exists.
    // Throws base::fs::OsError (a write through handle() reports it on standard error instead).
    void rotate();

  protected:
    void emit(base::logging::LogRecord& record) override;

  private:
    std::string filename_;
    std::optional<int> backup_count_;
};

}  // namespace vx::common
