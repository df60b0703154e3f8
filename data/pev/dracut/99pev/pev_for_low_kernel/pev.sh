#!/bin/bash
# The switch-over of a low kernel's rebuilt initramfs (SUSE 11, CentOS 6), installed there as
# /usr/bin/pev and started by upgrade.service with initrd-root-fs.target: the switch (or its
# resumption) from the old root's /etc/pev/pev.conf, then the new system's boot loader.
# shellcheck source=/dev/null
. /opt/pev/pev_for_low_kernel/global_env_variable.sh
# shellcheck source=/dev/null
. /opt/pev/log.sh
# shellcheck source=/dev/null
. /opt/pev/lib.sh
# The boot log on the file system that the root's fstab places at /var or /var/log.
pev_boot_log "$PEV_SYSROOT" "$PEV_LOG_FILE"
trap pev_boot_log_end EXIT
pev_boot_args
# A switch refused or undone boots the old system, whole, from the boot entry of before the
# upgrade (the failure recorded, the store's menu back, a restart). One that can neither finish nor be
# undone stops the boot: the emergency shell, or, in an image without one (this image is not
# dracut's own and has no guard before the switch into the root), the boot held here.
status=0
pev_boot_switch "$PEV_SYSROOT" || status=$?
case $status in
    0) log_info "step switch done" ;;
    1)
        log_error "step switch failed; the old system boots, whole"
        # Not on the target kernel of the upgrade entry: the entry of before the upgrade first.
        if pev_switch_failed "$PEV_SYSROOT"; then
            pev_reboot "pev: the switch failed; restarting into the boot entry of before the upgrade"
        fi
        exit 0
        ;;
    *)
        log_error "step switch failed; the root is neither the old system nor the new one, the boot stops here"
        pev_console "pev: the switch failed and cannot be undone; the boot stops here (see $PEV_LOG_FILE)"
        systemctl --no-block isolate emergency.target || log_error "pev: no emergency shell; the boot is held here"
        pev_boot_log_end
        while :; do sleep 3600; done
        ;;
esac
[ -f "$PEV_SYSROOT/$PEV_JOURNAL_NAME" ] || exit 0  # no switch asked
# The new system is whole: a failed boot loader rebuild is logged and the boot goes on into it.
/opt/pev/rebuild_grub.sh || log_error "the new system's boot loader could not be rebuilt; the next boot runs it again"
