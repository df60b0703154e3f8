#include "kiv/check/check_stage.hpp"

#include <exception>
#include <memory>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/check/check_chroot_path_space.hpp"
#include "kiv/check/check_file_caps.hpp"
#include "kiv/check/check_ipaddr.hpp"
#include "kiv/check/check_iso_info.hpp"
#include "kiv/check/check_key_file.hpp"
#include "kiv/check/check_os_release.hpp"
#include "kiv/check/check_transaction.hpp"
#include "kiv/check/check_yum_conf.hpp"
#include "kiv/check/host_facts.hpp"
#include "kiv/check/verify_target_os.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/kiv_conf.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/state_files.hpp"
#include "kiv/workflow/run_state.hpp"

namespace vx::kiv {

namespace {

// The error lines logged while it is attached: the reasons a check gives for failing.
class ErrorLines : public base::logging::Handler {
  public:
    ErrorLines() : Handler(base::logging::ERROR) {}
    std::vector<std::string> lines;

  protected:
    void emit(base::logging::LogRecord& record) override { lines.push_back(record.get_message()); }
};

// The program a start failure names ("[Errno 2] No such file or directory: 'yumdownloader'") and
// the package that provides it on the CentOS family, or "" for a failure that names none.
std::string missing_program_hint(const std::string& error) {
    static const std::vector<std::pair<std::string, std::string>> packages{
        {"yumdownloader", "yum-utils (dnf-utils on dnf hosts)"},
        {"rpm2cpio", "rpm"},
        {"cpio", "cpio"},
        {"getcap", "libcap"},
        {"ip", "iproute"},
        {"yum", "yum"},
        {"dnf", "dnf"},
        {"uname", "coreutils"},
        {"rpm", "rpm"},
        {"mount", "util-linux"},
    };
    const std::string marker = "No such file or directory: '";
    const std::size_t at = error.find(marker);
    if (at == std::string::npos)
        return {};
    const std::size_t begin = at + marker.size();
    const std::size_t end = error.find('\'', begin);
    if (end == std::string::npos)
        return {};
    const std::string program = base::fs::basename(error.substr(begin, end - begin));
    for (const auto& [name, package] : packages)
        if (name == program)
            return "; " + program + " is not installed: install the package " + package;
    return "; " + program + " is not installed";
}

// The configuration file read as a whole before any check: a line it refuses, or a key, section
// or value that no stage reads, is named here, not only in the report stage after the other checks
// (or not at all, when a misspelt key reads as an absent one).
bool check_kiv_conf(const std::string& path) {
    const std::vector<std::string> faults = kiv_conf::kiv_conf_faults(path);
    for (const std::string& fault : faults)
        log().error("wrong config in %s; mend that line, then check again", fault);
    return faults.empty();
}

}  // namespace

std::vector<HostCheck> check_stage_checks() {
    const std::string facts(COMMON_CHECK_RESULT_PATH);
    return {
        {"kiv.conf", [](const Args&) { return check_kiv_conf(std::string(COMMON_KIV_CONF_PATH)); }},
        {"arch", [facts](const Args&) { return !get_arch_info(facts).empty(); }},
        {"python version", [facts](const Args&) { return !get_python_version(facts).empty(); }},
        {"dist", [facts](const Args&) { return check_dist_from_systemd(facts); }},
        {"backup space", [facts](const Args& args) { return args.nobackup || get_backup_avail_space(facts) > 0; }},
        {"os release", [facts](const Args&) { return !check_os_release(facts).empty(); }},
        {"yum conf", [](const Args&) { return check_yum_conf(run_state().prior_uplift_report); }},
        {"file caps", [](const Args&) { return get_file_caps(std::string(COMMON_FILE_CAP_RESULT)); }},
        {"network", [facts](const Args&) { return check_network_config(facts); }},
        {"key file", [facts](const Args&) { return check_key_file(facts); }},
        {"fstab nesting", [](const Args&) { return check_dir_in_fstab(); }},
        {"chroot path", [](const Args& args) { return args.chroot != "install" || get_chroot_path_space(args); }},
        {"target os", [](const Args&) { return verify_target_os(); }},
        {"new iso", [facts](const Args& args) { return !args.path || collect_new_iso_info(args, facts); }},
        {"transaction", [](const Args&) { return get_transaction(); }},
    };
}

bool run_check_stage(const Args& args, const std::vector<HostCheck>& checks) {
    run_state().start_check_time = now_seconds();
    log().info(std::string(COMMON_CHECK_STAGE));
    bool passed = true;
    for (const HostCheck& check : checks) {
        const auto reasons = std::make_shared<ErrorLines>();
        log().add_handler(reasons);
        // A check that cannot finish (a tool it needs cannot start, a file it must write
        // cannot be written) fails like one that answers false, and the others still run.
        bool ok = false;
        try {
            ok = check.run(args);
            if (!ok)
                log().error("%s check failed", check.name);
        } catch (const std::exception& e) {
            log().error("%s check failed: %s%s", check.name, std::string(e.what()), missing_program_hint(e.what()));
        }
        log().remove_handler(reasons);
        if (ok)
            continue;
        // The pre-upgrade report names the failed check with its reasons, so that it tells
        // why the host is not ready even when the report stage has no facts to judge.
        add_summary_facts("check " + check.name, base::text::join("\n", reasons->lines), "fail",
                          run_state().prior_uplift_report);
        passed = false;
    }
    return passed;
}

}  // namespace vx::kiv
