/*
 * Rotates the log before writing a record that calls for it, so that record lands in the file
 * opened after the rollover. emit() decides, and rotate() rolls over and then restricts the
 * copies.
 */
#include "common/custom_rotating_file_handler.hpp"

#include <string>

#include "base/fs.hpp"

namespace vx::common {

CustomRotatingFileHandler::CustomRotatingFileHandler(const std::filesystem::path& filename, std::int64_t max_bytes,
                                                     std::optional<int> backup_count, mode_t create_mode)
    : RotatingFileHandler(filename, max_bytes, backup_count.value_or(0), create_mode),
      filename_(filename.string()),
      backup_count_(backup_count) {}

void CustomRotatingFileHandler::rotate() {
    do_rollover();
    // Fewer copies than the count may exist yet, hence the test; a count of 0 skips the loop.
    for (int i = 1; i <= backup_count(); ++i) {
        const std::string copy = base_filename() + "." + std::to_string(i);
        if (base::fs::exists(copy))
            base::fs::chmod(copy, kRotatedMode);
    }
}

void CustomRotatingFileHandler::emit(base::logging::LogRecord& record) {
    if (should_rollover(record))
        rotate();
    // Calls past RotatingFileHandler, as the rollover is already settled above.
    FileHandler::emit(record);
}

}  // namespace vx::common
