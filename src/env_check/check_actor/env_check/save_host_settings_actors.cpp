/*
 * Captures the file capabilities under /usr and the PATH of the running process into two files of
 * PEV_DIR. The two actors are independent, but both call ensure_pev_dir before they write. The
 * capability check first goes through _install_libcap, since getcap comes from that package, and
 * writes after a successful listing. Failed commands become a failed verdict with the command
 * quoted, whereas a folder that cannot be cleared out of the way raises OsError.
 */
#include "env_check/check_actor/env_check/save_host_settings_actors.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "base/fs.hpp"
#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/configs.hpp"
#include "common/logger_generator.hpp"
#include "common/rpm_query.hpp"
#include "env_check/actor_common_methods/file_helpers.hpp"
#include "env_check/check_actor/host_files.hpp"

namespace vx::env_check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

void ensure_pev_dir() {
    const std::string dir = on_host(PEV_DIR);
    if (!base::fs::exists(dir))
        base::fs::make_dirs(dir, common::DIR_MODE);
}

}  // namespace

bool program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to the two standard folders, while one that is set but empty is
    // searched as it stands.
    for (const std::string& dir : base::text::split(path != nullptr ? path : "/usr/bin:/bin", ":")) {
        // An empty entry means the current folder, as in a shell: "/a::/b" looks in /a, then in
        // ".", then in /b.
        const std::string candidate = base::fs::join(dir.empty() ? "." : dir, name);
        // The file test is needed because access with X_OK also succeeds for a folder that may be
        // searched.
        if (base::fs::isfile(candidate) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

std::pair<bool, std::vector<std::string>> SaveFileCapsCheckActor::_install_libcap() {
    const std::map<std::string, std::map<std::string, std::string>> libcap_map{
        {"centos", {{std::string(RPM_NAME), "libcap"}, {std::string(INSTALL_TYPE), "yum"}}},
        {"sles", {{std::string(RPM_NAME), "libcap-progs"}, {std::string(INSTALL_TYPE), "zypper"}}},
        {"rhel", {{std::string(RPM_NAME), "libcap"}, {std::string(INSTALL_TYPE), "yum"}}},
        {"tessarion", {{std::string(RPM_NAME), "libcap"}, {std::string(INSTALL_TYPE), "yum"}}},
        {"others", {{std::string(RPM_NAME), "libcap"}, {std::string(INSTALL_TYPE), "yum"}}},
    };
    const std::string id = distribution_id();
    // An id without an entry of its own takes "others"; a direct at(id) would throw for it.
    const auto& entry = libcap_map.count(id) != 0 ? libcap_map.at(id) : libcap_map.at("others");
    const std::string package = entry.at(std::string(RPM_NAME));
    std::string installer = entry.at(std::string(INSTALL_TYPE));

    const auto query = common::CommandExecutor::run_single_cmd(common::rpm::installed_query(package));
    // Judged by the output, not by the status: it has to begin with the package name. Missing
    // output is read as empty and therefore leads to an installation.
    if (base::text::startswith(base::text::strip(query.output.value_or("")), package))
        return {true, {}};

    // On a sles host without zypper but with yum, dnf is looked for first, then yum is found and
    // used. When none of the three is there, the distribution's installer is kept and its failure
    // is reported below.
    if (!program_on_path(installer))
        for (const char* other : {"dnf", "yum", "zypper"})
            if (program_on_path(other)) {
                installer = other;
                break;
            }
    // The -y answers the installer's questions, as nobody is at a prompt here.
    const std::vector<std::string> install{installer, "install", "-y", package};
    const auto r = common::CommandExecutor::run_single_cmd(install);
    LOG().info("Run the command: " + base::text::join(" ", install) + ". The result is " +
               (r.status ? std::to_string(*r.status) : std::string("None")));
    // The status is optional, and an empty one never equals 0, so a command that ended without a
    // status counts as failed.
    if (r.status == 0) {
        LOG().info("Execute the command [%s] succeed", base::text::repr(install));
        return {true, install};
    }
    LOG().info("Execute the command [%s] failed", base::text::repr(install));
    return {false, install};
}

ReturnMessage SaveFileCapsCheckActor::run(Node&) {
    const auto [installed, install] = _install_libcap();
    if (!installed) {
        const std::string solution = marked("SaveFileCapsCheckActor_failed_solution_1");
        const std::string reason =
            marked("SaveFileCapsCheckActor_failed_reason_1") + "[" + base::process::argv_repr(install) + "]";
        return ReturnMessage(false, solution, base::json::Value::object(), reason);
    }
    const std::string result_path = base::fs::join(on_host(PEV_DIR), "file_cap_result");
    ensure_pev_dir();
    const std::vector<std::string> listing{"getcap", "-r", on_host("/usr")};
    // The command as the user is to read it: the listing runs on the path from on_host, but the
    // message names plain /usr.
    const std::vector<std::string> shown{"getcap", "-r", "/usr"};
    const auto r = common::CommandExecutor::run_single_cmd(listing, kListingTimeout);
    if (r.status != 0) {
        const std::string solution = marked("SaveFileCapsCheckActor_failed_solution_2");
        const std::string reason =
            marked("SaveFileCapsCheckActor_failed_reason_2") + "[" + base::process::argv_repr(shown) + "]," + r.error;
        return ReturnMessage(false, solution, base::json::Value::object(), reason);
    }
    std::string content;
    for (const std::string& line : base::text::split(base::text::strip(r.output.value_or("")), "\n"))
        if (!base::text::startswith(line, "Failed"))
            content += line + "\n";
    base::fs::write_file_atomic(result_path, content, common::CHECK_STATE_FILE_MODE);
    LOG().info("complete to save /usr caps at /opt/pev/file_cap_result");
    return ReturnMessage(true, "", base::json::Value::object(), "");
}

ReturnMessage SaveRootPathCheckActor::run(Node&) {
    const char* value = std::getenv("PATH");
    // An empty PATH is refused like an unset one. This comes before any change on disk, so an
    // earlier capture stays.
    if (value == nullptr || *value == '\0') {
        LOG().info("Failed to obtain the PATH value in the operating system environment variable");
        const std::string solution = marked("SaveRootPathCheckActor_failed_solution_1");
        const std::string reason = marked("SaveRootPathCheckActor_failed_reason_1");
        return ReturnMessage(false, solution, base::json::Value::object(), reason);
    }
    const std::string result_path = base::fs::join(on_host(PEV_DIR), "root_path_result");
    ensure_pev_dir();
    // The name must be free for a regular file. Because rmdir takes away nothing but an empty
    // folder, entries inside one are not deleted; the errno it sets goes into the exception.
    if (base::fs::isdir(result_path) && ::rmdir(result_path.c_str()) != 0)
        throw base::fs::OsError(errno, result_path);
    write_to_file_in_empty(result_path, value);
    // The verdict rests on the file being there afterwards, not on a result of the write call.
    if (base::fs::isfile(result_path)) {
        LOG().info("complete Saving the variable PATH to /opt/pev/root_path_result");
        return ReturnMessage(true, "", base::json::Value::object(), "");
    }
    LOG().error("failed to Save the variable PATH to /opt/pev/root_path_result");
    const std::string solution = marked("SaveRootPathCheckActor_failed_solution_2");
    const std::string reason = marked("SaveRootPathCheckActor_failed_reason_2");
    return ReturnMessage(false, solution, base::json::Value::object(), reason);
}

}  // namespace vx::env_check
