#include "command_line/env_checkers/cmd_checker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"

namespace vx::cli {

namespace {

// PATH, or the system's default search path when it is not set.
std::string search_path() {
    if (const char* path = std::getenv("PATH"))
        return path;
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n == 0)
        return "/bin:/usr/bin";
    std::string value(n, '\0');
    ::confstr(_CS_PATH, value.data(), n);
    value.resize(n - 1);
    return value;
}

}  // namespace

CmdChecker::CmdChecker() : CmdChecker(search_path()) {}

CmdChecker::CmdChecker(const std::string& path_value) {
    environ_paths_ = base::text::split(path_value, ":");
    environ_paths_.emplace_back("/usr/sbin");
}

std::string CmdChecker::_check_cmd(const std::string& cmd) const {
    for (const auto& folder : environ_paths_) {
        const std::string candidate = base::fs::join(folder, cmd);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

void CmdChecker::execute(const std::vector<std::string>& cmd_list) const {
    for (const auto& cmd : cmd_list) {
        if (_check_cmd(cmd).empty())
            throw common::BaseCustomException("No such command \"" + cmd + "\" exists in " +
                                              base::text::repr(environ_paths_) + ", please check and install");
        const std::string line = "Command \"" + cmd + "\" check...ok";
        common::UPLIFT_PROBE_LOG().debug(line);
    }
}

}  // namespace vx::cli
