/*
 * Works out and writes hints that name the likely cause of a failure. root_line() and
 * double_dash_lines() only return text; the caller decides whether to pass it to say().
 */
#include "command_line/parsers/operator_hints.hpp"

#include <unistd.h>

#include <cerrno>
#include <exception>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace vx::cli::operator_hints {

void say(const argparse::Console& console, const std::string& line) {
    // Flushed first so that normal output already written appears above the hint on a shared
    // terminal.
    console.out->flush();
    *console.err << line << '\n';
    console.err->flush();
}

std::optional<std::string> root_line(const std::exception& error) {
    if (const auto* os_error = dynamic_cast<const base::fs::OsError*>(&error)) {
        // EACCES for an ordinary user gives the line; ENOENT, or any error of root, gives nothing.
        if (::geteuid() == 0 || (os_error->errnum() != EACCES && os_error->errnum() != EPERM))
            return std::nullopt;
        return "run this program as root: it writes below /opt and /var/log (" + os_error->path() + ")";
    }
    // A failure that carries the permission error as its cause.
    try {
        // Does nothing without a nested cause; otherwise the call below repeats the test on it,
        // down the whole chain.
        std::rethrow_if_nested(error);
    } catch (const std::exception& cause) {
        return root_line(cause);
    } catch (...) {
    }
    return std::nullopt;
}

std::vector<std::string> double_dash_lines(const std::vector<std::string>& arguments,
                                           const std::set<std::string>& options) {
    std::vector<std::string> lines;
    for (const std::string& word : arguments) {
        if (word == "--")
            break;
        if (!base::text::startswith(word, "--") || word.size() < 3)
            continue;
        // For "--er=node.json" the '=' is at 4, so two characters from position 2 give "-er";
        // without '=' the whole rest is taken.
        const std::string name =
            "-" + word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
        if (options.contains(name))
            lines.push_back("options of this program take one dash: " + name);
    }
    return lines;
}

}  // namespace vx::cli::operator_hints
