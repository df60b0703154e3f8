#!/bin/bash
# The boot-time entry of the pev dracut module (installed as /usr/bin/pev-boot in the image):
#   pev-boot switch     the switch to the new tree, run or resumed (pev-upgrade.service); after
#                       one undone or refused, the failure recorded in the old system and the
#                       restart into the boot entry of before the upgrade
#   pev-boot rollback   the restore of the store (pev-rollback.service, kernel argument rollback),
#                       then the restart into the restored system; refused (the store missing,
#                       unmountable or not a whole backup), the rollback entry removed and the
#                       restart into the running system's own entry
#   pev-boot guard      fails while the root holds an unfinished switch, or a rollback's restore
#                       that began and did not finish (run before the switch into the root); a
#                       whole restore whose loader step a cut stopped has that step ended
#                       (pev_rollback_tidy)
# All work on the old root mounted at /sysroot and log into its /var/log/pev-boot.log, on the file
# system that the root's fstab places there (pev_boot_log).
# shellcheck source=/dev/null
. /opt/pev/log.sh
# shellcheck source=/dev/null
. /opt/pev/lib.sh
root=${PEV_SYSROOT:-/sysroot}
export PEV_LOG_FILE=$root/var/log/pev-boot.log
case ${1:-} in
    switch | rollback)
        pev_boot_log "$root" "$PEV_LOG_FILE"
        trap pev_boot_log_end EXIT
        ;;
esac
pev_boot_args
case ${1:-} in
    switch)
        # A switch that can neither finish nor be undone fails the unit, whose failure stops the
        # boot in the emergency shell: the root is never started half switched.
        status=0
        pev_boot_switch "$root" || status=$?
        case $status in
            0) log_info "step switch done" ;;
            1)
                log_error "step switch failed; the old system boots, whole"
                # Not on the upgrade entry's kernel, whose modules are in the new tree only: the
                # entry of before the upgrade becomes the default again and boots the old system.
                if pev_switch_failed "$root"; then
                    pev_reboot "pev: the switch failed; restarting into the boot entry of before the upgrade"
                fi
                ;;
            *)
                log_error "step switch failed; the root is neither the old system nor the new one, the boot stops here"
                pev_console "pev: the switch failed and cannot be undone; the boot stops here (see $PEV_LOG_FILE)"
                exit 1
                ;;
        esac
        ;;
    guard)
        pev_boot_guard "$root" && pev_rollback_guard "$root" || exit 1
        # (the root is whole either way: a step that cannot end now is tried at the next boot)
        pev_rollback_tidy "$root" || :
        ;;
    rollback)
        # The unit's condition also lets "rollback=..." through; only the word itself asks.
        pev_rollback_asked || {
            log_info "pev: no rollback asked"
            exit 0
        }
        # A whole restore (or one marked done at an earlier boot that never restarted) has
        # brought back the boot loader's configuration of before the upgrade: restart at once, so
        # that its default, the old kernel, boots the old system. Where the store holds no /boot,
        # or the rollback is refused before anything changed (no later boot would do better), the
        # rollback entry goes and the system's own kernel becomes the default first: the entry
        # would start this boot again, or stop at its break; the running system, whole, boots on
        # when it cannot go. A restore that failed keeps the entry, for the next boot to run it
        # again; once it began, the unit fails, whose failure stops the boot in the emergency
        # shell (and the guard before the switch into the root refuses it): the root restored in
        # part is never started.
        status=0
        pev_boot_rollback "$root" || status=$?
        case $status in
            0)
                log_info "step rollback done"
                if [ -n "$PEV_ROLLBACK_RESTARTS" ]; then
                    pev_reboot "pev: the rollback is done; restarting into the restored system"
                    exit 0
                fi
                log_error "pev: the store holds no /boot, so the boot loader still starts the rollback entry; the entry goes"
                pev_drop_rollback_entry "$root" &&
                    pev_reboot "pev: the rollback is done and its entry removed; restarting into the restored system"
                exit 0
                ;;
            3)
                if pev_drop_rollback_entry "$root"; then
                    pev_reboot "pev: step rollback refused (the reason above), and its entry removed; restarting into the running system's own entry"
                else
                    log_error "step rollback refused (the reason above); its entry stays (the line above), and the running system boots on"
                fi
                exit 0
                ;;
            *)
                log_error "step rollback failed"
                pev_rollback_guard "$root" || exit 1
                if [ -e "$root/$PEV_ROLLBACK_DONE_NAME" ]; then
                    log_error "pev: the restore is whole, but its loader step did not end; the restored system boots on, and the next boot of the rollback entry ends the step"
                else
                    log_error "pev: nothing was restored; the running system boots on, and the next boot of the rollback entry tries again"
                fi
                exit 0
                ;;
        esac
        ;;
    *)
        echo "usage: pev-boot switch|rollback|guard" >&2
        exit 2
        ;;
esac
