/*
 * Captures the run level through a descriptor opened on a temporary path, which
 * produce_file_atomic hands to the lambda before the result takes its final name. A command that
 * fails still leads to a result; a failed open, write or close is thrown out of the lambda.
 */
#include "upgrade/perform_uplift/run_level_actor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::perform_uplift {

namespace fs = base::fs;

namespace {

constexpr mode_t kResultMode = 0644;
// No previous run level, run level 3.
constexpr std::string_view kFallback = "N 3";

}  // namespace

RunLevelActor::RunLevelActor(UpgradeArgs& kwargs) : kwargs(kwargs) {}

UpgradeActorResult RunLevelActor::run() {
    log().info("Start to obtain the system running level.");
    std::optional<mode_t> mode;
    if (!fs::lexists(current_run_level_result))
        mode = kResultMode;
    fs::produce_file_atomic(
        current_run_level_result,
        [](const std::string& temp) {
            // There is no O_CREAT, so the temporary file must already exist when the lambda runs.
            const int fd = ::open(temp.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0)
                throw fs::OsError(errno, temp);
            const std::optional<int> status = Command::run_single_cmd_wirte_file({"runlevel"}, fd);
            int err = 0;
            // An empty optional is unequal to 0 as well, so a command without a status takes the
            // fallback just like one that exits with 1.
            if (status != 0)
                err = fs::write_all(fd, kFallback);
            // The descriptor is closed even after a failed write, and the earlier error wins over
            // one from close.
            if (::close(fd) != 0 && err == 0)
                err = errno;
            if (err != 0)
                throw fs::OsError(err, temp);
        },
        mode);
    return {true, kwargs};
}

}  // namespace vx::upgrade::perform_uplift
