#include "command_line/parsers/launcher.hpp"

#include <exception>

#include "command_line/parsers/operator_hints.hpp"
#include "common/exception.hpp"

namespace vx::cli {

int run_front_end(const FrontEndFactory& make_front_end, const std::vector<std::string>& arguments,
                  const argparse::Console& console) {
    std::unique_ptr<BaseParser> front_end;
    auto fail = [&](const std::string& text) {
        console.out->flush();
        *console.err << text << '\n';
        console.err->flush();
        if (front_end) {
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
        if (const auto line = operator_hints::root_line(e))
            operator_hints::say(console, *line);
        return fail(e.what());
    } catch (const std::exception& e) {
        if (const auto line = operator_hints::root_line(e))
            operator_hints::say(console, *line);
        return fail(std::string("Abnormal exit, error: ") + e.what());
    } catch (...) {
        return fail("Abnormal exit, error: unknown error");
    }
}

int run_front_end(const FrontEndFactory& make_front_end, int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return run_front_end(make_front_end, arguments);
}

}  // namespace vx::cli
