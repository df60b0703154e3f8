// What a program's main() does with its front end.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command_line/argparse.hpp"
#include "command_line/parsers/base_parser.hpp"

namespace vx::cli {

using FrontEndFactory = std::function<std::unique_ptr<BaseParser>()>;

// Builds the front end, runs execute() with `arguments` and returns the exit
// status: 0 after a normal end; the parser's status after help, version (0) or
// a usage error (2); 1 after a BaseCustomException (its text on console.err) or
// any other error ("Abnormal exit, error: " and its text), construction included,
// followed by what the front end's after_failure() says.
int run_front_end(const FrontEndFactory& make_front_end, const std::vector<std::string>& arguments,
                  const argparse::Console& console = argparse::Console::standard());
// The same with the words of argv after the program name, for a program's main(): a program that
// runs from its build folder and fails before its front end exists says to install first.
int run_front_end(const FrontEndFactory& make_front_end, int argc, char** argv);

}  // namespace vx::cli
