// Velantrimox-upgrade: the standalone upgrade command.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "command_line/parsers/kiv_upgrade_parser.hpp"

int main(int argc, char** argv) {
    try {
        return vx::cli::run_kiv_upgrade(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // A stage failure that no stage caught; the exit hook still releases the lock.
        std::cerr << "Abnormal exit, error: " << e.what() << "\n";
        return 1;
    }
}
