// The command line of Velantrimox-upgrade: -p/--path and -V/--version before one of eight
// sub-commands (pre-upgrade, pre-rollback, rescue, remove, check, backup, partition, swap),
// each with its own options, parsed into kiv::Args; and the program's run around it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "command_line/argparse.hpp"
#include "kiv/model/args.hpp"

namespace vx::cli {

// The program's parser, named "Velantrimox-upgrade" whatever the launcher is called.
std::unique_ptr<argparse::ArgumentParser> make_kiv_upgrade_parser();

// The typed record of a parsed command line. A -p before the sub-command name is kept unless the
// sub-command has -p of its own (pre-upgrade, rescue, check), whose value replaces it.
kiv::Args kiv_args_from(const argparse::Namespace& ns);

// Parses `arguments` (the words after the program name); help, version and usage errors throw
// argparse::Exit (0, 0, 2) after their text went to `console`.
kiv::Args parse_kiv_upgrade_args(const argparse::ArgumentParser& parser, const std::vector<std::string>& arguments,
                                 const argparse::Console& console);

// The whole run: a fresh run state, the parse, the help and status 1 without a sub-command,
// the log file's mode, the lock (released at exit), for every sub-command but check a kiv.conf
// that names a key, section or value no stage reads refused (its lines, then the sub-command's
// closing line, status 1), the termination handler, the runner, the log file made read-only; 0
// when the runner succeeded, else 1 (2 for a usage error).
int run_kiv_upgrade(const std::vector<std::string>& arguments,
                    const argparse::Console& console = argparse::Console::standard());

}  // namespace vx::cli
