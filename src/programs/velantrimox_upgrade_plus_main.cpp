// Velantrimox-upgrade-plus: one stage of the in-place upgrade with rollback per run.
#include <exception>
#include <memory>

#include "base/interrupt.hpp"
#include "command_line/parsers/launcher.hpp"
#include "command_line/parsers/upgrade_plus_parser.hpp"
#include "upgrade/logger/log.hpp"
#include "uplift_probe/tool/work_folder.hpp"

int main(int argc, char** argv) {
    vx::base::interrupt::install("Velantrimox-upgrade-plus");
    const int status = vx::cli::run_front_end(
        [] {
            // The process's scratch folder (the pre-upgrade file conflict check works in it),
            // removed again on every exit.
            vx::probe::PathGenerator::setup();
            // The stage logger first: a stage configuration it refuses ends the stage that the
            // command line names, before it starts (help and usage errors still work).
            std::exception_ptr configuration_error;
            try {
                vx::upgrade::log();
            } catch (const std::exception&) {
                configuration_error = std::current_exception();
            }
            auto front_end = std::make_unique<vx::cli::UpgradePlusParser>();
            front_end->configuration_error = configuration_error;
            return front_end;
        },
        argc, argv);
    vx::base::interrupt::checkpoint();
    return status;
}
