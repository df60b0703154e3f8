/*
 * Runs getcap to its end, then appends the buffered output line by line to the result file, so a
 * failed run leaves a topic with nothing below it.
 */
#include "kiv/check/check_file_caps.hpp"

#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "kiv/check/check_support.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/state_files.hpp"

namespace vx::kiv {

namespace process = base::process;

bool get_file_caps(const std::string& filepath, const std::string& getcap) {
    write_topic_to_file(filepath, "file_caps");
    const process::Outcome outcome = process::execute({getcap, "-r", std::string(COMMON_FILES_CAPS_PATH)},
                                                      kRunnerPolicy, {.err = process::Output::inherit(), .cwd = "/"});
    // An outcome that carries no status is given kStatusNotFound, so the log line has a number to
    // show.
    const int status = outcome.status.value_or(process::kStatusNotFound);
    if (status != 0) {
        check_log().error("failed to get file caps, returned %d", status);
        return false;
    }
    if (std::string text = process::normalize_newlines(outcome.out); !text.empty()) {
        // One trailing newline goes, so "a\nb\n" is written as a and b, without an empty third
        // line.
        if (text.back() == '\n')
            text.pop_back();
        for (const std::string& line : base::text::split(text, "\n"))
            write_lines_to_file(filepath, line);
    }
    // Written even when getcap printed nothing.
    write_lines_to_file(filepath, "");
    check_log().info("complete getting file caps");
    return true;
}

}  // namespace vx::kiv
