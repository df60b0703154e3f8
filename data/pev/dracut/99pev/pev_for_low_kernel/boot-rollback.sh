#!/bin/sh
# Boot-time rollback of an upgrade, run from the rollback initrd before the root file system is
# handed over. It acts only when the rollback kernel was booted on purpose (the kernel command
# line names "pev_rollback"): the backup below the store path of the root's /etc/pev/pev.conf (the
# source's files under their full names) is copied back over the root file system, then the
# machine restarts into the restored system.
# SUSE 11 mkinitrd runs it as a boot script; the CentOS 6 dracut module calls it from its hook.
#%stage: filesystem
#%depends: mount

grep -qw pev_rollback /proc/cmdline 2>/dev/null || return 0 2>/dev/null || exit 0

root_mnt="${NEWROOT:-/root}"
conf="$root_mnt/etc/pev/pev.conf"
[ -r "$conf" ] || { echo "pev rollback: $conf not found" >&2; return 1 2>/dev/null || exit 1; }

# store_path of the [backup] section.
store=$(sed -n '/^\[backup\]/,/^\[/{s/^[[:space:]]*store_path[[:space:]]*=[[:space:]]*//p}' "$conf" | head -n 1)
backup="$root_mnt$store"
if [ -z "$store" ] || [ ! -d "$backup/etc" ]; then
    echo "pev rollback: no backup below the store path" >&2
    return 1 2>/dev/null || exit 1
fi

mount -o remount,rw "$root_mnt" 2>/dev/null
echo "pev rollback: restoring from $store"
if cp -a "$backup/." "$root_mnt/"; then
    rm -f "$root_mnt/boot/vmlinuz-rollback" "$root_mnt/boot/initrd-rollback" "$root_mnt/opt/pev/.need_rollback_service"
    sync
    echo "pev rollback: done, restarting"
    reboot -f
fi
echo "pev rollback: restore failed" >&2
return 1 2>/dev/null || exit 1
