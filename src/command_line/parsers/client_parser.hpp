// The front end of the program Velantrimox-client: the collection side's sub-commands, each
// handing its options to one collector. Before parsing it checks the free space of the client
// output folder and that every outside program the collectors run is installed; after a
// sub-command that returned normally the log files become read-only.
#pragma once

#include <string>
#include <vector>

#include "command_line/argparse.hpp"
#include "command_line/parsers/base_parser.hpp"

namespace vx::cli {

class ClientParser : public BaseParser {
  public:
    // The programs checked before anything is parsed, in this order.
    static const std::vector<std::string>& required_commands();

    ClientParser();

    // Free-space check, command check, parse and run, then the log files read-only.
    void execute() override;

    void _add_uplift_probe_gather_parser();
    void _add_fitness_gather_parser();
    void _add_device_gather_parser();
    void _add_cfgfile_gather_parser();
    void _add_cfgfile_transfer_parser();
    void _add_system_info_collect_parser();
    void _add_system_info_compare_parser();
    void _add_pkgfile_setting_collect_parser();
    void _add_custom_config_parser();
    void _add_default_config_parser();

    void _run_uplift_probe_gather(const argparse::Namespace& args);
    void _run_fitness_gather(const argparse::Namespace& args);
    void _run_device_gather(const argparse::Namespace& args);
    void _run_cfgfile_gather(const argparse::Namespace& args);
    void _run_cfgfile_transfer(const argparse::Namespace& args);
    void _run_system_info_collect(const argparse::Namespace& args);
    void _run_system_info_compare(const argparse::Namespace& args);
    void _run_pkgfile_setting_collect(const argparse::Namespace& args);
    // Status 1 (through BaseCustomException) when the run logged an error line.
    void _run_custom_config(const argparse::Namespace& args);
    void _run_default_config(const argparse::Namespace& args);

    argparse::SubParsers* action = nullptr;
};

}  // namespace vx::cli
