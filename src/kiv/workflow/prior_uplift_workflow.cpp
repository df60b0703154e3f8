#include "kiv/workflow/prior_uplift_workflow.hpp"

#include <filesystem>
#include <utility>

#include "base/backup_record.hpp"
#include "base/fs.hpp"
#include "base/store_owner.hpp"
#include "base/text.hpp"
#include "base/tree_record.hpp"
#include "kiv/backup/backup_files.hpp"
#include "kiv/check/check_chroot_path_space.hpp"
#include "kiv/check/host_facts.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/kiv_conf.hpp"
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

// Where the retry file shows the run: "at the step STEP", or in its closing steps once every step
// is marked done.
std::string step_phrase(const std::string& path) {
    const std::string step = first_unfinished_step(path);
    if (!step.empty())
        return "at the step " + step;
    return base::fs::exists(path) ? "in its closing steps" : "at the step before the retry file";
}

// The closing line of a failed run: the step the retry file shows unfinished and how to resume.
bool stopped(const Args& args, const std::string& path) {
    // The resume command stays last: it is what the operator copies.
    log().error("pre-upgrade stopped %s (the lines above tell why%s); once that is mended, resume with: %s",
                step_phrase(path), kept_backup_note(), retry_command(args));
    say_unfinished_backup();
    return false;
}

// The new root of --chroot install as the upgrade script resolves it: chroot_path of [chroot] in
// kiv.conf (DEFAULT_CHROOT_PATH when unset), its links resolved.
std::string configured_new_root() {
    std::string path =
        base::text::strip(find_item_value(std::string(COMMON_KIV_CONF_PATH), kiv_conf::CHROOT_PATH).value_or(""));
    if (path.empty())
        path = DEFAULT_CHROOT_PATH;
    return base::fs::isabs(path) ? base::fs::realpath(path) : path;
}

// What a cut run left, for its last line: "; the store ... holds ..." and, on the road that builds
// a new root, "; the new root ... holds ...".
std::string left_by_cut(const Args& args) {
    std::string left;
    const std::string value =
        base::text::strip(find_item_value(std::string(COMMON_KIV_CONF_PATH), "backup", "store_path").value_or(""));
    if (base::fs::isabs(value))
        left += "; " + base::backup_record::state(base::fs::normpath(value));
    if (args.local && args.chroot == "install")
        left += "; " + base::tree_record::state("the new root", configured_new_root());
    return left;
}

// The last line of a run cut by a termination signal outside the package upgrade.
std::string cut_note(const Args& args, const std::string& path) {
    return "pre-upgrade was cut " + step_phrase(path) + left_by_cut(args) + "; resume with: " + retry_command(args);
}

// The completion record of the new root that the upgrade script built and carried the old system
// into (COMMON_CHROOT_CARRIED names it), written through the root's folder; false after an error
// line when it cannot be.
bool record_new_root() {
    const std::string carried(COMMON_CHROOT_CARRIED);
    std::string root;
    try {
        root = base::text::strip(base::text::splitlines(base::fs::read_file(carried)).at(0));
    } catch (const std::exception&) {
    }
    if (!base::fs::isabs(root)) {
        log().error(
            "%s names no new root that the upgrade script built and carried the old system into, so no "
            "completion record is written and no switch takes one",
            carried);
        return false;
    }
    // A root another user could have changed is never made the next root.
    if (const std::optional<std::string> refused = base::store_owner::tree_refusal("the new root", root)) {
        log().error("%s; no completion record is written, so no switch takes it: run pre-upgrade again", *refused);
        return false;
    }
    try {
        base::tree_record::write(root, "kiv", "chroot install");
    } catch (const base::fs::OsError& e) {
        log().error("%s: the completion record of the new root %s cannot be written, so no switch takes it",
                    std::string(e.what()), root);
        return false;
    }
    log().info("the new root %s is whole: its completion record %s is written", root,
               base::fs::join(root, std::string(base::tree_record::kName)));
    return true;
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
    // A signal from here on names the step it cut, what the store and the new root hold, and how
    // to resume; the package upgrade sets its own note meanwhile.
    const auto cut_anywhere = [args, path] { return cut_note(args, path); };
    set_termination_note(cut_anywhere);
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
                   PERFORM_UPLIFT_SCRIPT + "): the packages may be half upgraded" + left_by_cut(args) +
                   "; finish the upgrade with: " + retry_command(args);
        });
        const int upgraded = run_attached(upgrade_cmd);
        set_termination_note(cut_anywhere);
        if (upgraded != 0) {
            log().error("failed to upgrade system");
            return stopped(args, path);
        }
        // The new root is whole before the next boot may switch to it: its record first, then the
        // entry, which the script makes only for a root that holds the record.
        if (args.chroot == "install") {
            if (!record_new_root())
                return stopped(args, path);
            if (run_attached({"/bin/bash", PERFORM_UPLIFT_SCRIPT, "--chroot_entry"}) != 0) {
                log().error("the boot entry of the switch to the new root is not made");
                return stopped(args, path);
            }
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
    set_termination_note({});
    return true;
}

}  // namespace vx::kiv
