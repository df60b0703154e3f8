// Velantrimox-client: the collection side's command line.
#include <memory>

#include "command_line/parsers/client_parser.hpp"
#include "command_line/parsers/launcher.hpp"
#include "common/logger_generator.hpp"

int main(int argc, char** argv) {
    return vx::cli::run_front_end(
        [] {
            vx::common::init_standing_loggers();
            return std::make_unique<vx::cli::ClientParser>();
        },
        argc, argv);
}
