// The frame of every front-end program: its main parser, its one group of
// sub-commands, and the way a parsed command line runs the chosen sub-command.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line/argparse.hpp"

namespace vx::cli {

// A front end derives from BaseParser: its constructor sets command_name and
// main_description, then main_parser = _get_main_parser() and its own
// `action` = &_get_action(), then adds its sub-commands, each with its handler
// as the sub-command's default "func".
class BaseParser {
  public:
    // Loads the frame (the version text and the shared parent parser) when that
    // has not happened yet; fails when the version file cannot be read.
    BaseParser();
    virtual ~BaseParser() = default;
    BaseParser(const BaseParser&) = delete;
    BaseParser& operator=(const BaseParser&) = delete;

    // Parses the command line and calls the chosen sub-command's handler with the
    // parsed record. Without a sub-command: the help on standard output, then
    // BaseCustomException "Parameter parsing error" (its cause in failure_cause). Help, version and usage
    // errors end inside the parser (argparse::Exit with 0 or 2); a handler's
    // failure passes through unchanged.
    virtual void execute();

    // Called by the launcher after it wrote the failure text of an error that ended execute(): the
    // cause of a fixed failure text that does not name one (failure_cause, on console.err), and a
    // front end whose sub-command keeps a verdict for that case says it here, so that the verdict
    // is the run's last line.
    virtual void after_failure();

    // The words after the program name. Unless set, those the process was started with.
    void set_arguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    std::vector<std::string> arguments() const;

    std::string command_name;
    std::string main_description;
    std::unique_ptr<argparse::ArgumentParser> main_parser;
    // Where help, version and usage texts go.
    argparse::Console console = argparse::Console::standard();

  protected:
    // A new main parser: program name command_name, description main_description,
    // argument files after "@", -v/--version from shared_decoder(), -h/--help.
    std::unique_ptr<argparse::ArgumentParser> _get_main_parser() const;
    // Adds the sub-command group titled "subcommands" to main_parser (which must be
    // set); no sub-command is required and its name is not stored.
    argparse::SubParsers& _get_action();
    // The parsed command line. A parse that fails with std::out_of_range: the help on standard
    // output, then BaseCustomException "Parameter parsing error" with the parse error nested.
    argparse::Namespace _parse_arguments() const;
    // The handler of the chosen sub-command; without one the help goes to standard output and
    // the result is null.
    const argparse::Handler* _chosen_handler(const argparse::Namespace& args) const;

    // The line after a fixed failure text that names no cause ("Parameter parsing error" without a
    // sub-command), or empty.
    std::string failure_cause;

  private:
    std::optional<std::vector<std::string>> arguments_;
};

}  // namespace vx::cli
