// Velantrimox-upgrade-check: the check side's command line.
#include <memory>

#include "base/interrupt.hpp"
#include "command_line/parsers/launcher.hpp"
#include "command_line/parsers/upgrade_check_parser.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/tool/work_folder.hpp"

int main(int argc, char** argv) {
    vx::base::interrupt::install("Velantrimox-upgrade-check");
    const int status = vx::cli::run_front_end(
        [] {
            // The process's scratch folder, removed again on every exit.
            vx::probe::PathGenerator::setup();
            vx::common::init_standing_loggers();
            return std::make_unique<vx::cli::UpgradeCheckParser>();
        },
        argc, argv);
    // A run that an interrupt stopped ends with the interrupt's status, not this one.
    vx::base::interrupt::checkpoint();
    return status;
}
