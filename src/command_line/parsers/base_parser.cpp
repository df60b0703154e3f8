/*
 * Builds the main parser of a front end and runs one command line through it. execute() parses the
 * words, picks the handler stored under "func" and calls it. A missing sub-command leaves its
 * explanation in failure_cause, which after_failure() prints later.
 */
#include "command_line/parsers/base_parser.hpp"

#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "command_line/parsers/common_parser.hpp"
#include "common/exception.hpp"

namespace vx::cli {

namespace {

// The process's own arguments after the program name, from /proc/self/cmdline.
std::vector<std::string> process_arguments() {
    // The kernel ends each argument with a NUL, so "prog\0-h\0" gives {"prog", "-h"} and finally
    // {"-h"}. Empty arguments are kept as empty words, and a file that cannot be opened gives an
    // empty list.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\0') {
            words.push_back(data.substr(start, i - start));
            start = i + 1;
        }
    }
    if (!words.empty())
        words.erase(words.begin());
    return words;
}

}  // namespace

BaseParser::BaseParser() {
    shared_decoder();
}

std::vector<std::string> BaseParser::arguments() const {
    // An empty list passed to set_arguments() still counts as set; only an unset optional falls
    // back to the process's words.
    return arguments_ ? *arguments_ : process_arguments();
}

std::unique_ptr<argparse::ArgumentParser> BaseParser::_get_main_parser() const {
    return std::make_unique<argparse::ArgumentParser>(argparse::ParserOptions{
        .prog = command_name,
        .description = main_description,
        .parents = {shared_decoder().parser.get()},
        .fromfile_prefix_chars = "@",
    });
}

argparse::SubParsers& BaseParser::_get_action() {
    if (!main_parser)
        throw std::logic_error("_get_action needs main_parser");
    return main_parser->add_subparsers({.title = "subcommands"});
}

argparse::Namespace BaseParser::_parse_arguments() const {
    if (!main_parser)
        throw std::logic_error("execute needs main_parser");
    try {
        return main_parser->parse_args(arguments(), console);
    } catch (const std::out_of_range&) {
        main_parser->print_help(*console.out);
        // Must stay inside the catch block, since it nests the exception being handled at that
        // moment.
        std::throw_with_nested(common::BaseCustomException("Parameter parsing error"));
    }
}

const argparse::Handler* BaseParser::_chosen_handler(const argparse::Namespace& args) const {
    const argparse::Handler* func = args.get_handler("func");
    // A stored but empty function counts as no handler, because calling it would throw
    // std::bad_function_call.
    if (func && *func)
        return func;
    main_parser->print_help(*console.out);
    return nullptr;
}

void BaseParser::execute() {
    const argparse::Namespace args = _parse_arguments();
    const argparse::Handler* func = _chosen_handler(args);
    if (!func) {
        // Filled before the throw, because after_failure() runs once execute() has already been
        // left.
        failure_cause = "no sub-command was given: run " + command_name +
                        " SUBCOMMAND, one of the subcommands above (" + command_name + " SUBCOMMAND -h tells more)";
        throw common::BaseCustomException("Parameter parsing error");
    }
    (*func)(args);
}

void BaseParser::after_failure() {
    if (failure_cause.empty())
        return;
    *console.err << failure_cause << '\n';
    console.err->flush();
}

}  // namespace vx::cli
