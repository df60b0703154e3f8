#!/usr/bin/env bash
# The low-kernel road at a real boot: the initramfs library laid by scripts/make-initramfs-lib from
# this machine's Debian kernel, the image that the installed `Velantrimox-upgrade-plus upgrade
# CENTOS6` rebuilt from it into /boot (grubby a recording fake), booted under qemu (tcg) on an ext4
# disk holding an old system with the new tree in its workspace: the upgrade unit that the stage
# added switches the trees and hands the image's first-boot unit to the new system, whose init
# runs; its first boot (vx.first_boot) removes the old folders. The disk is clean after each boot.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
use_shell_checks

[[ -n ${VX_SANDBOX:-} ]] || vm_launch "low-kernel library boot" --fake /usr/sbin/grubby:"$recording_grubby"

# ---------------------------------------------------------------- inside the sandbox
w=$1
kver=$(vm_kernel_version)
vm_install "$build" "$w" || exit 1
"$top/scripts/make-initramfs-lib" --kernel "/boot/vmlinuz-$kver" -- \
  -m "systemd systemd-initrd base rootfs-block fs-lib udev-rules" \
  --drivers "virtio_blk virtio_pci ext4 crc32c_generic" >"$w/library.out" 2>&1 ||
  fail "make-initramfs-lib: $(tail -5 "$w/library.out")"
# (the workspace where the stages lay it, below the tool's folder in /opt)
ws=/opt/Velantrimox-upgrade/pev-workspace
mkdir -p /etc/pev "$ws/pev-upgrade" /pev_store
printf 'pre-upgrade-complete 1\n' >"$ws/.pre-upgrade-complete"  # a pre-upgrade that finished
printf '[workspace]\nworkspace = %s\ntarget_os_name = Tessarion\n[backup]\nstore_path = /pev_store\n[log]\nlog_level = info\n' \
  "$ws" >/etc/pev/pev.conf
printf 'backup-complete 1\n' >/pev_store/.backup-complete  # a finished backup, which upgrade asks for
lay_host_record / "$ws" packages || fail "no record of the host"  # pre-upgrade's, of the host it read
mount -t tmpfs tmpfs /sys/firmware  # legacy boot
rm -f "/boot/initramfs-$kver.img"
Velantrimox-upgrade-plus upgrade CENTOS6 >"$w/stage.out" 2>&1 </dev/null || true
grep -q "rebuild initramfs failed" /var/log/pev.log && fail "the first actor failed: $(grep ERROR /var/log/pev.log | head -3)"
cp "/boot/initramfs-$kver.img" "$w/low.img" 2>/dev/null || fail "the stage put no image into /boot"
((failures == 0)) || end_checks

vm_sample_root "$w/tree" "$ws"
vm_disk "$w/tree" "$w/disk.img"
vm_boot "$w/disk.img" "$w/low.img" "$w/console" || true
grep -q "VX-BOOT: the new system runs" "$w/console" ||
  fail "the new system did not boot: $(grep -E 'pev|VX-BOOT|Failed' "$w/console" | tail -15)"
vm_read_back "$w/disk.img" "$w/back" || fail "the disk is not clean after the boot"
expect_eq "$(cat "$w/back/etc/os-release" 2>/dev/null)" "NAME=new" "the root's system after the boot"
[[ -d $w/back/.pev_old && -f $w/back/opt/pev/first_boot/pev-first-boot.sh ]] ||
  fail "the switch left no old folders aside or no first-boot unit: $(ls -A "$w/back" "$w/back/opt/pev" 2>&1 | tr '\n' ' ')"
vm_boot "$w/disk.img" "$w/low.img" "$w/console2" vx.first_boot || true
grep -q "VX-BOOT: the new system runs" "$w/console2" || fail "the second boot: $(grep -E 'pev|VX-BOOT' "$w/console2" | tail -5)"
vm_read_back "$w/disk.img" "$w/back2" || fail "the disk is not clean after the first boot"
[[ ! -e $w/back2/.pev_old ]] || fail "the first boot left the old folders"
echo "boot times (s): $(tr '\n' ' ' <"$w/console.time")$(cat "$w/console2.time")"
end_checks
