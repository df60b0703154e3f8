#include "kiv/workflow/prior_uplift_workflow.hpp"

#include <filesystem>
#include <utility>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/backup/backup_files.hpp"
#include "kiv/check/host_facts.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/packages.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/state_files.hpp"
#include "kiv/common/termination.hpp"
#include "kiv/remove/remove_stage.hpp"
#include "kiv/workflow/actor.hpp"
#include "kiv/workflow/run_state.hpp"
#include "kiv/workflow/stage_entries.hpp"

namespace vx::kiv {

namespace {

constexpr const char* kRetrySection = "kiv_retry";
constexpr const char* kRetryItems[] = {"prepare_before_upgrade", "prior_uplift", "construct_dnf_in_system",
                                       "remove_conflict_rpm", "perform_uplift_with_dnf"};

// The words that repeat this run's options after "pre-upgrade --retry".
std::string retry_command(const Args& args) {
    std::string command = "Velantrimox-upgrade pre-upgrade --retry";
    const std::pair<bool, const char*> flags[] = {{args.local, " --local"},
                                                  {args.yes, " --yes"},
                                                  {args.noreboot, " --noreboot"},
                                                  {args.nobackup, " --nobackup"},
                                                  {args.double_region, " --double_region"}};
    for (const auto& [given, word] : flags)
        if (given)
            command += word;
    if (args.path)
        command += " --path " + *args.path;
    if (args.chroot)
        command += " --chroot " + *args.chroot;
    return command;
}

// The closing line of a failed run: the step the retry file shows unfinished and how to resume.
bool stopped(const Args& args, const std::string& path) {
    const std::string step = first_unfinished_step(path);
    // The resume command stays last: it is what the operator copies.
    log().error("pre-upgrade stopped at the step %s (the lines above tell why%s); once that is mended, resume with: %s",
                step.empty() ? std::string("before the retry file") : step, kept_backup_note(), retry_command(args));
    say_unfinished_backup();
    return false;
}

}  // namespace

std::string first_unfinished_step(const std::string& kiv_retry_file_path) {
    if (!base::fs::exists(kiv_retry_file_path))
        return {};
    for (const char* item : kRetryItems)
        if (get_item_value(kiv_retry_file_path, kRetrySection, item) != "0")
            return item;
    return {};
}

void init_kiv_retry_file(const std::string& kiv_retry_file_path) {
    if (base::fs::exists(kiv_retry_file_path))
        std::filesystem::remove(kiv_retry_file_path);
    write_topic_to_file(kiv_retry_file_path, kRetrySection);
    for (const char* item : kRetryItems)
        write_item_to_file(kiv_retry_file_path, item, "1");
}

bool prepare_before_upgrade(const Args& args, const std::function<void(int)>& finish) {
    const StageEntries& entries = stage_entries();
    if (!entries.check(args)) {
        // The report names the failed checks with their reasons.
        entries.report();
        log().error("check stage error, upgrade operation aborted");
        return false;
    }
    if (args.double_region) {
        if (!entries.double_region()) {
            log().error("upgrade stage error, upgrade operation aborted");
            return false;
        }
        finish(0);
        return true;
    }
    if (!entries.report()) {
        log().error("report stage error, upgrade operation aborted");
        return false;
    }
    if (args.nobackup) {
        log().info("skip backup system before upgrade");
        return true;
    }
    if (entries.backup(args))
        return true;
    log().error("backup stage error, upgrade operation aborted");
    return false;
}

void report_remaing_rpms() {
    NormalReport& report = run_state().upgrade_report;
    const std::string release = get_systemd_release();
    if (release.empty()) {
        add_summary_facts("Upgrade info", "Residual packages could not be listed: the systemd release is unknown",
                          "pending", report);
        return;
    }
    const std::string new_dist = dist_of_release(release);
    const auto [ok, rpms] = get_remaining_rpms(new_dist, true);
    if (!ok) {
        add_summary_facts("Upgrade info", "Residual packages could not be listed: the package query failed", "pending",
                          report);
        return;
    }
    if (rpms.empty()) {
        add_summary_facts("Upgrade info", "No residual packages", "success", report);
        return;
    }
    std::string summary = "Following packages have not been upgraded\n";
    for (const std::string& rpm : rpms)
        summary += rpm + "\n";
    add_summary_facts("Upgrade info", summary, "pending", report);
}

bool run_prior_uplift(const Args& args) {
    const std::string path = KIV_RETRY_FILE_PATH;
    std::string prepare_before_upgrade_flag = "1";
    std::string prior_uplift_flag = "1";
    Command upgrade_cmd{"/bin/bash", PERFORM_UPLIFT_SCRIPT};
    if (args.nocheck)
        log().warning("--nocheck is ignored: the check and report stages always run before an upgrade");
    if (args.retry) {
        if (!base::fs::exists(path)) {
            log().error(
                "--retry resumes an earlier pre-upgrade from its retry file %s, and there is none: run "
                "pre-upgrade without --retry",
                path);
            log().error("retry upgrade system failed");
            return false;
        }
        prepare_before_upgrade_flag = get_item_value(path, kRetrySection, "prepare_before_upgrade");
        prior_uplift_flag = get_item_value(path, kRetrySection, "prior_uplift");
        // Without --local the upgrade script's steps are the next boot's, not this run's.
        const std::string step = first_unfinished_step(path);
        const bool this_run = step == "prepare_before_upgrade" || step == "prior_uplift" || args.local;
        if (step.empty() || !this_run)
            log().info("every step of this run is marked done in %s: the retry repeats only the closing steps", path);
        else
            log().info("retry from the step %s, the first that %s does not mark done", step, path);
        upgrade_cmd.push_back("retry");
    } else {
        init_kiv_retry_file(path);
    }
    if (prepare_before_upgrade_flag != "0") {
        if (!prepare_before_upgrade(args))
            return stopped(args, path);
        rewrite_file_item_value(path, "prepare_before_upgrade", "0");
    } else {
        log().info("retry upgrade skip prepare_before_upgrade stage");
    }
    run_state().start_upgrade_time = now_seconds();
    if (prior_uplift_flag != "0") {
        if (!stage_entries().prior_uplift(args)) {
            log().error("pre upgrade stage error, upgrade operation aborted");
            return stopped(args, path);
        }
        rewrite_file_item_value(path, "prior_uplift", "0");
    } else {
        log().info("retry upgrade skip prior_uplift stage");
    }
    if (args.local) {
        if (args.chroot == "install") {
            if (record_origin_rpms() != 0) {
                log().error("upgrade in chroot, get origin rpms failed");
                return stopped(args, path);
            }
            upgrade_cmd.push_back("--chroot");
            upgrade_cmd.push_back("install");
        }
        // A signal now leaves the packages half upgraded: its last line says so and how to finish.
        set_termination_note([args, path] {
            const std::string step = first_unfinished_step(path);
            return "pre-upgrade was cut in the package upgrade (" +
                   (step.empty() ? std::string("its closing steps") : "the step " + step) + " of " +
                   PERFORM_UPLIFT_SCRIPT +
                   "): the packages may be half upgraded; finish the upgrade with: " + retry_command(args);
        });
        const int upgraded = run_attached(upgrade_cmd);
        set_termination_note({});
        if (upgraded != 0) {
            log().error("failed to upgrade system");
            return stopped(args, path);
        }
    }
    report_remaing_rpms();
    record_info(&run_state().upgrade_report);
    cal_time_and_log(*run_state().start_upgrade_time, "upgrade");
    // The remove form that works for the two releases' tags (el7 and qz1 need --exclude).
    const std::string old_dist = get_item_value(std::string(COMMON_CHECK_RESULT_PATH), "dist", "dist_before_upgrade");
    if (args.local)
        log().info(
            "pre-upgrade done: the system is upgraded (report: %s); reboot (the boot entry made default "
            "switches over), then remove what is left with: %s",
            std::string(COMMON_UPGRADE_REPORT), removal_command(old_dist, dist_of_release(get_systemd_release())));
    else
        log().info(
            "pre-upgrade done: the upgrade runs at the next boot, from the boot entry made default (report "
            "afterwards: %s); then remove what is left with: %s",
            std::string(COMMON_UPGRADE_REPORT), removal_command(old_dist, ""));
    return true;
}

}  // namespace vx::kiv
