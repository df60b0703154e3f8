/*
 * Runs a program's front end from construction to exit status and turns what is thrown on the way
 * into output and a status. Both run_front_end() overloads end in run(); the one for main() also
 * allows the advice to install first. The `fail` lambda is the common end of the failure handlers,
 * while argparse::Exit passes by it because help, version and usage errors have already written
 * their text.
 */
#include "command_line/parsers/launcher.hpp"

#include <exception>

#include "command_line/parsers/common_parser.hpp"
#include "command_line/parsers/operator_hints.hpp"
#include "common/exception.hpp"

namespace vx::cli {

namespace {

// What a program that runs from its build folder says after a failure before its front end
// existed (a file that the installation lays is missing).
std::string install_first_line(const std::string& build_folder) {
    return "this program runs from its build folder " + build_folder +
           ", and a file that cmake --install lays (below /etc/Velantrimox or /usr/lib/Velantrimox-upgrade) is "
           "missing: install first (cmake --install " +
           build_folder +
           ", into the sandbox or a DESTDIR, as the README's \"Running the installed programs\" shows) and run "
           "the installed program";
}

int run(const FrontEndFactory& make_front_end, const std::vector<std::string>& arguments,
        const argparse::Console& console, bool of_program) {
    std::unique_ptr<BaseParser> front_end;
    bool root_hint = false;
    auto fail = [&](const std::string& text) {
        console.out->flush();
        *console.err << text << '\n';
        // The front end is still null only when its construction threw. The advice is left out
        // after a root hint, because the cause has then been named already.
        if (!front_end && !root_hint && of_program)
            if (const auto folder = build_folder_of_program())
                *console.err << install_first_line(*folder) << '\n';
        console.err->flush();
        if (front_end) {
            // A std::exception from after_failure() is dropped, so that the first failure still
            // decides the status.
            try {
                front_end->after_failure();
            } catch (const std::exception&) {
            }
        }
        return 1;
    };
    try {
        front_end = make_front_end();
        front_end->console = console;
        front_end->set_arguments(arguments);
        front_end->execute();
        console.out->flush();
        return 0;
    } catch (const argparse::Exit& e) {
        console.out->flush();
        return e.code;
    } catch (const common::BaseCustomException& e) {
        // BaseCustomException is itself a std::exception, so this handler must stand before the
        // general one, or its text would gain the "Abnormal exit" prefix. The hint is written
        // before the failure text.
        if (const auto line = operator_hints::root_line(e)) {
            operator_hints::say(console, *line);
            root_hint = true;
        }
        return fail(e.what());
    } catch (const std::exception& e) {
        if (const auto line = operator_hints::root_line(e)) {
            operator_hints::say(console, *line);
            root_hint = true;
        }
        return fail(std::string("Abnormal exit, error: ") + e.what());
    } catch (...) {
        return fail("Abnormal exit, error: unknown error");
    }
}

}  // namespace

int run_front_end(const FrontEndFactory& make_front_end, const std::vector<std::string>& arguments,
                  const argparse::Console& console) {
    return run(make_front_end, arguments, console, false);
}

int run_front_end(const FrontEndFactory& make_front_end, int argc, char** argv) {
    std::vector<std::string> arguments;
    // Starts at 1 to leave out the program name.
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return run(make_front_end, arguments, argparse::Console::standard(), true);
}

}  // namespace vx::cli
