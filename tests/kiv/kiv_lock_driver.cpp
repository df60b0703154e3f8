// A run of the standalone command around one child, for the lock and termination tests: the
// log file's mode for the run, the lock, the termination handler, the backup's temporary lists,
// then the command given as arguments run through shell_cmd; its status is the driver's. With
// VX_TERMINATION_NOTE set, that text is the termination note while the command runs.
#include <cstdlib>
#include <string>
#include <vector>

#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/state_files.hpp"
#include "kiv/common/termination.hpp"
#include "kiv/model/lock_record.hpp"

int main(int argc, char** argv) {
    using namespace vx::kiv;
    log();
    log_file_init();
    kiv_lock().hold(lockfile_acquire());
    std::atexit([] { lockfile_release(); });
    install_termination_handler();
    for (std::string_view list : COMMON_TEMP_FILES)
        write_lines_to_file(std::string(list), "x");
    if (const char* note = std::getenv("VX_TERMINATION_NOTE"))
        set_termination_note([text = std::string(note)] { return text; });
    const Command cmd(argv + 1, argv + argc);
    const int status = cmd.empty() ? 0 : shell_cmd(cmd).first;
    set_termination_note({});
    log_file_recover();
    return status == 0 ? 0 : 1;
}
