// Velantrimox-client: the collection side's command line.
#include <memory>

#include "base/interrupt.hpp"
#include "command_line/parsers/client_parser.hpp"
#include "command_line/parsers/launcher.hpp"
#include "common/logger_generator.hpp"

int main(int argc, char** argv) {
    vx::base::interrupt::install("Velantrimox-client");
    const int status = vx::cli::run_front_end(
        [] {
            vx::common::init_standing_loggers();
            return std::make_unique<vx::cli::ClientParser>();
        },
        argc, argv);
    // A run that an interrupt stopped ends with the interrupt's status, not this one.
    vx::base::interrupt::checkpoint();
    return status;
}
