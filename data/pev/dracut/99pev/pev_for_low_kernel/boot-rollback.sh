#!/bin/sh
# Boot-time rollback of an upgrade, run from the rollback initrd before the root file system is
# handed over; a thin wrapper over the pev library (lib.sh of this image, else the one installed
# on the root). It acts only when the rollback was asked for (pev_rollback_asked): then the
# library's rollback restores the store of the root's /etc/pev/pev.conf over the root, marked
# done only after a sync, and the machine restarts into the restored system.
# SUSE 11 mkinitrd runs it as a boot script; the CentOS 6 dracut module calls it from its hook.
#%stage: filesystem
#%depends: mount

root_mnt="${NEWROOT:-/root}"
pev_lib=/opt/pev
[ -r "$pev_lib/lib.sh" ] || pev_lib=$root_mnt/opt/pev/dracut/99pev
if [ ! -r "$pev_lib/lib.sh" ] || [ ! -r "$pev_lib/log.sh" ]; then
    grep -qw rollback /proc/cmdline 2>/dev/null && echo "pev rollback: the pev library is missing" >&2
    return 0 2>/dev/null || exit 0
fi
# shellcheck source=/dev/null
. "$pev_lib/log.sh"
# shellcheck source=/dev/null
. "$pev_lib/lib.sh"
pev_rollback_asked || return 0 2>/dev/null || exit 0

PEV_LOG_FILE=$root_mnt/var/log/pev-boot.log
export PEV_LOG_FILE
# The restore of /boot brings back the boot loader's configuration of before the upgrade and
# removes the rollback entry's kernel and image. A store without /boot leaves that entry the
# default, with its kernel: the boot goes on, and a restart would only start it again. (Asked
# before the restore, which may replace the configuration that names the store.)
pev_restarts=
pev_rollback_restarts "$root_mnt" && pev_restarts=yes
if pev_boot_rollback "$root_mnt"; then
    rm -f "$root_mnt/opt/pev/.need_rollback_service"
    if [ -z "$pev_restarts" ]; then
        log_error "pev rollback: the store holds no /boot, so the boot loader still starts the rollback entry; no restart"
        return 0 2>/dev/null || exit 0
    fi
    pev_status=0
    pev_reboot "pev rollback: done, restarting" || pev_status=1
    return "$pev_status" 2>/dev/null || exit "$pev_status"
fi
log_error "pev rollback: failed"
return 1 2>/dev/null || exit 1
