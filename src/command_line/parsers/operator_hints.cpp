#include "command_line/parsers/operator_hints.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "command_line/env_checkers/directory_store_checker.hpp"

namespace vx::cli::operator_hints {

void say(const argparse::Console& console, const std::string& line) {
    console.out->flush();
    *console.err << line << '\n';
    console.err->flush();
}

void check_free_space(const argparse::Console& console, const std::string& directory, std::int64_t min_space) {
    try {
        DirectoryStoreChecker().execute(directory, min_space);
    } catch (const base::fs::OsError& e) {
        if (::geteuid() != 0 && (e.errnum() == EACCES || e.errnum() == EPERM))
            say(console, "run this program as root: it writes below " + directory + " and /var/log");
        throw;
    }
}

std::vector<std::string> double_dash_lines(const std::vector<std::string>& arguments,
                                           const std::set<std::string>& options) {
    std::vector<std::string> lines;
    for (const std::string& word : arguments) {
        if (word == "--")
            break;
        if (!base::text::startswith(word, "--") || word.size() < 3)
            continue;
        const std::string name =
            "-" + word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
        if (options.contains(name))
            lines.push_back("options of this program take one dash: " + name);
    }
    return lines;
}

}  // namespace vx::cli::operator_hints
