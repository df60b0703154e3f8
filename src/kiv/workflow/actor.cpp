#include "kiv/workflow/actor.hpp"

#include "base/backup_record.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "common/host_changes.hpp"
#include "kiv/backup/backup_files.hpp"
#include "kiv/common/backup_paths.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/workflow/run_state.hpp"
#include "kiv/workflow/stage_entries.hpp"

namespace vx::kiv {

namespace {

bool judged(bool ok, const char* error_line) {
    if (!ok)
        log().error(error_line);
    return ok;
}

}  // namespace

// "STAGE failed: ..." after the stage's own error line.
bool failed(const std::string& stage, const std::string& again) {
    log().error("%s failed: the reason is in the lines above and in /var/log/kiv.log; %s", stage, again);
    return false;
}

bool run_swap(const Args& args) {
    run_state().swap_untouched.clear();
    if (!judged(stage_entries().swap(args), "swap stage error"))
        return failed("swap", "mend it and run Velantrimox-upgrade swap again");
    const std::string& untouched = run_state().swap_untouched;
    if (!untouched.empty())
        log().info(
            "swap done: nothing to swap, %s (nothing was changed); next: Velantrimox-upgrade remove, for the "
            "packages left of the old release",
            untouched);
    else
        log().info(
            "swap done: the [swap] pairs of %s are swapped; next: Velantrimox-upgrade remove, for the packages "
            "left of the old release",
            std::string(COMMON_KIV_CONF_PATH));
    return true;
}

bool run_partition(const Args& args) {
    if (!judged(stage_entries().partition(args), "partition stage error"))
        return failed("partition", "mend it and run Velantrimox-upgrade partition again");
    log().info(
        "partition done: the disks of [partition] in %s are laid out below %s; next: Velantrimox-upgrade "
        "backup --double_region",
        std::string(COMMON_KIV_CONF_PATH), get_store_path(std::string(COMMON_KIV_CONF_PATH)));
    return true;
}

bool run_check(const Args& args) {
    const StageEntries& entries = stage_entries();
    const bool checked = entries.check(args);
    // The report is written also after a failed check: it names the checks that failed.
    const bool reported = entries.report();
    if (!judged(checked && reported, "check stage error")) {
        std::vector<std::string> failed;
        for (const Report& item : run_state().prior_uplift_report.reports)
            if (item.result == "fail" && item.title)
                failed.push_back(*item.title);
        log().error("check failed: %s; the report %s names the reasons, the facts found are in %s",
                    failed.empty() ? std::string("see the lines above") : base::text::join(", ", failed),
                    std::string(COMMON_PRE_REPORT), std::string(COMMON_CHECK_RESULT_PATH));
        return false;
    }
    log().info("check passed: the report is %s, the facts are in %s; next: Velantrimox-upgrade pre-upgrade",
               std::string(COMMON_PRE_REPORT), std::string(COMMON_CHECK_RESULT_PATH));
    return true;
}

bool run_backup(const Args& args) {
    if (!judged(stage_entries().backup(args), "back up files error")) {
        // Refused before the store was touched (no unfinished backup): it holds what it held, and
        // both marks stay.
        if (base::interrupt::closing_note().empty())
            return failed("backup", "nothing was changed" + kept_backup_note() +
                                        "; mend the cause and run Velantrimox-upgrade backup again");
        failed("backup", "the store is not a complete backup: mend it and run Velantrimox-upgrade backup again");
        say_unfinished_backup();
        return false;
    }
    const std::string store = get_store_path(std::string(COMMON_KIV_CONF_PATH));
    log().info(
        "backup done: the host is saved in %s, marked complete by %s and the store's completion record %s; a "
        "rollback restores from there%s",
        store, std::string(COMMON_BACKUP_COMPLETE_FLAG), base::fs::join(store, std::string(base::backup_record::kName)),
        common::copy_changes_note());
    return true;
}

bool run_remove(const Args& args) {
    RunState& state = run_state();
    state.remove_untouched.clear();
    state.remove_way_on.clear();
    if (!judged(stage_entries().remove(args), "remove rpms error"))
        return failed("remove", state.remove_way_on.empty()
                                    ? "the packages erased so far stay erased: mend it and run Velantrimox-upgrade "
                                      "remove again"
                                    : state.remove_way_on.c_str());
    const std::string next = "next: Velantrimox-upgrade swap for the [swap] pairs of " +
                             std::string(COMMON_KIV_CONF_PATH) + ", then check the host's services";
    if (!state.remove_untouched.empty())
        log().info("remove done: nothing was erased, %s; %s", state.remove_untouched, next);
    else
        log().info("remove done: the packages left of the old release are erased; %s", next);
    return true;
}

bool run_pre_rollback(const Args& args) {
    run_state().rollback_needless = false;
    if (!judged(stage_entries().pre_rollback(args), "pre rollback error"))
        return failed("pre-rollback", "mend it and run Velantrimox-upgrade pre-rollback again");
    const std::string store = get_store_path(std::string(COMMON_KIV_CONF_PATH));
    if (run_state().rollback_needless)
        log().info(
            "pre-rollback done: nothing to roll back, the running system is not newer than the store %s "
            "(nothing was changed); to roll back all the same: Velantrimox-upgrade pre-rollback --force",
            store);
    else
        log().info(
            "pre-rollback done: /boot/vmlinuz-rollback, /boot/initramfs-rollback.img and the default boot "
            "entry are made; next: reboot, and that boot restores %s onto the root and restarts into the old "
            "system",
            store);
    return true;
}

StageRunner runner_for(SubCommand command) {
    switch (command) {
        case SubCommand::None:
            return {};
        case SubCommand::PreUpgrade:
            return run_prior_uplift;
        case SubCommand::PreRollback:
            return run_pre_rollback;
        case SubCommand::Rescue:
            return run_host_salvage;
        case SubCommand::Remove:
            return run_remove;
        case SubCommand::Check:
            return run_check;
        case SubCommand::Backup:
            return run_backup;
        case SubCommand::Partition:
            return run_partition;
        case SubCommand::Swap:
            return run_swap;
    }
    return {};
}

}  // namespace vx::kiv
