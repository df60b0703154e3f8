/*
 * Looks up each required command in a list of folders and reports the absent ones together. The
 * constructor fixes that list once, from PATH or from a given string, and execute() passes every
 * name to _check_cmd(), which returns the first match. Names without a match are gathered until
 * the loop ends, then put in one exception, with package_of() supplying the install hint.
 */
#include "command_line/env_checkers/cmd_checker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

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
    // With a null buffer of size 0, confstr only returns the size it needs, terminating NUL
    // included; 0 means there is no value, so a fixed pair of folders is used.
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n == 0)
        return "/bin:/usr/bin";
    std::string value(n, '\0');
    ::confstr(_CS_PATH, value.data(), n);
    // n counts the terminating NUL, so it is cut off here; left in, it would end up inside the
    // last folder's name.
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
        // stat() follows symbolic links, so a link to a program counts. The regular-file test
        // keeps out directories, whose execute bit would satisfy access().
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string CmdChecker::package_of(const std::string& cmd) {
    // The package that provides the command on the distributions this tool runs on, where its
    // name differs from the command's.
    static const std::map<std::string, std::string> packages{
        {"lsblk", "util-linux"}, {"findmnt", "util-linux"}, {"mount", "util-linux"}, {"lscpu", "util-linux"},
        {"nm", "binutils"},      {"readelf", "binutils"},   {"lspci", "pciutils"},   {"ldconfig", "glibc"},
        {"getcap", "libcap"},    {"brctl", "bridge-utils"}, {"ip", "iproute"},
    };
    const auto found = packages.find(cmd);
    return found == packages.end() ? cmd : found->second;
}

void CmdChecker::execute(const std::vector<std::string>& cmd_list) const {
    std::vector<std::string> missing;
    for (const auto& cmd : cmd_list) {
        if (_check_cmd(cmd).empty()) {
            missing.push_back(cmd);
            continue;
        }
        const std::string line = "Command \"" + cmd + "\" check...ok";
        common::UPLIFT_PROBE_LOG().debug(line);
    }
    if (missing.empty())
        return;
    // The first missing command's line, then every missing one with its package.
    std::vector<std::string> named;
    for (const std::string& cmd : missing)
        named.push_back(cmd + " (package " + package_of(cmd) + ")");
    throw common::BaseCustomException("No such command \"" + missing.front() + "\" exists in " +
                                      base::text::repr(environ_paths_) + ", please check and install\n" +
                                      "missing commands: " + base::text::join(", ", named));
}

}  // namespace vx::cli
