#!/bin/bash
# In the initramfs of a low kernel (SUSE 11, CentOS 6), once the new tree has taken over: the new
# system's boot loader configuration, grub installed on the device that the store's
# opt/pev/grub_install_device names (when it names one; the store's file system of the fstab
# mounted read-only for the read), both with the new root's /boot file system mounted for the
# time when its fstab names one, and the run level the old system ran in
# (/opt/pev/current_run_level_result) as the default target.
# shellcheck source=/dev/null
. /opt/pev/log.sh
# shellcheck source=/dev/null
. /opt/pev/lib.sh
root=${PEV_SYSROOT:-/sysroot}
store=$(pev_store_of "$root")

# The grub configuration and install, with the new root's /boot file system mounted when its
# fstab names one.
grub_config() {
    if ! chroot "$root" grub2-mkconfig -o /boot/grub2/grub.cfg; then
        log_error "rebuild_grub: grub2-mkconfig failed"
        return 1
    fi
    local device device_file before=$PEV_FSTAB_MOUNTED
    # The store may lie on a file system of the root's fstab: mounted read-only for the read.
    PEV_STORE_AT=$store
    if [ -n "$store" ] && ! pev_store_mount "$root" "$store" ro; then
        log_error "rebuild_grub: $PEV_FSTAB_FAILURE"
    fi
    device_file=$root$PEV_STORE_AT/opt/pev/grub_install_device
    device=
    [ -n "$store" ] && [ -s "$device_file" ] && device=$(head -n 1 "$device_file")
    pev_fstab_umount "$before"
    if [ -n "$device" ]; then
        if ! chroot "$root" grub2-install "$device"; then
            log_error "rebuild_grub: grub2-install $device failed"
            return 1
        fi
        log_info "rebuild_grub: grub installed on $device"
    fi
}
pev_boot_mount "$root" || exit 1
# grub2-mkconfig and grub2-install find the root's devices through /proc, /sys and /dev.
pev_kernel_bind "$root"
status=0
grub_config || status=1
pev_kernel_unbind
pev_boot_umount
[ $status = 0 ] || exit 1
# The run level file of the old system, which went aside with its /opt.
level_file=$root${PEV_RUN_LEVEL_FILE:-/opt/pev/current_run_level_result}
[ -e "$level_file" ] || level_file=$root/$PEV_ASIDE_NAME${PEV_RUN_LEVEL_FILE:-/opt/pev/current_run_level_result}
target=$(pev_run_level_target "$(pev_run_level "$level_file")")
mkdir -p "$root/etc/systemd/system"
if ! ln -sfn "/usr/lib/systemd/system/$target" "$root/etc/systemd/system/default.target"; then
    log_error "rebuild_grub: the default target $target could not be set"
    exit 1
fi
log_info "rebuild_grub: done, default target $target"
