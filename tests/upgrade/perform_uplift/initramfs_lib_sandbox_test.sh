#!/usr/bin/env bash
# scripts/make-initramfs-lib inside the sandbox, from this machine's Debian kernel: both boot-mode
# folders hold the kernel and a gzip newc image built by dracut with systemd's initrd, the tools
# of the low-kernel scripts (LVM, fsck with its helpers, blkid and udevadm for the host's file
# systems among them) and the first-boot unit (no switch unit of its own); wrong calls, a bad
# image and a ready image without LVM change nothing; laying it again replaces it whole. Then the installed
# `Velantrimox-upgrade-plus upgrade SUSE11` (legacy boot) and `upgrade CENTOS6` (UEFI) rebuild
# that image into /boot and go on to the grub update (grubby is a recording fake).
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
use_shell_checks

if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built initramfs_lib_sandbox_test "$build/src/programs/Velantrimox-upgrade-plus"
  if ! command -v dracut >/dev/null || [[ -z $(vm_kernel_version) ]]; then
    echo "initramfs_lib_sandbox_test: no dracut or no Debian kernel, skipped"
    exit 77
  fi
  rerun_in_sandbox --fake /usr/sbin/grubby:"$recording_grubby"
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
make_lib=$top/scripts/make-initramfs-lib
kver=$(vm_kernel_version)
machine=$(uname -m)
lib=/opt/pev/initramfs_lib/$machine
small=(-m "systemd systemd-initrd base rootfs-block fs-lib udev-rules" --drivers "virtio_blk ext4")
vm_install "$build" /tmp || exit 1

# lay STATUS NAME ARG...: the script's status; its output in /tmp/NAME.out.
lay() {
  local want=$1 name=$2 status=0
  shift 2
  "$make_lib" "$@" >"/tmp/$name.out" 2>&1 || status=$?
  expect_eq "$status" "$want" "$name: status ($(tail -3 "/tmp/$name.out"))"
}
snapshot() { [[ ! -e $1 ]] || (cd "$1" && find . -printf '%p %y %m %s\n' | sort && find . -type f -exec md5sum {} + | sort); }

echo "== wrong calls change nothing"
lay 2 no-kernel --kver "$kver"
lay 2 no-version --kernel /etc/hostname
lay 1 missing-kernel --kernel /no/vmlinuz-1
lay 1 bad-version --kernel "/boot/vmlinuz-$kver" --kver ../x
lay 1 bad-machine --kernel "/boot/vmlinuz-$kver" --machine a/b
grep -q "invalid machine name: a/b" /tmp/bad-machine.out || fail "bad-machine: $(cat /tmp/bad-machine.out)"
# Debian's own image is zstd- or gzip-compressed, never a plain cpio: a plain one is refused.
(cd /etc && echo hostname | cpio -H newc -o 2>/dev/null) >/tmp/plain.img
lay 1 plain-image --kernel "/boot/vmlinuz-$kver" --image /tmp/plain.img
grep -q "is not a gzip-compressed newc cpio image" /tmp/plain-image.out || fail "plain-image: $(cat /tmp/plain-image.out)"
[[ -z $(ls -A "$lib" 2>/dev/null) ]] || fail "a refused call left: $(ls -A "$lib")"

echo "== laid by dracut from kernel $kver"
lay 0 dracut --kernel "/boot/vmlinuz-$kver" -- "${small[@]}"
for mode in LEGACY UEFI; do
  expect_eq "$(ls "$lib/$mode" | tr '\n' ' ')" "initramfs-$kver.img vmlinuz-$kver " "$mode: entries"
  cmp -s "$lib/$mode/vmlinuz-$kver" "/boot/vmlinuz-$kver" || fail "$mode: the kernel"
  expect_eq "$(stat -c %a "$lib/$mode/initramfs-$kver.img")" 644 "$mode: mode of the image"
done
cmp -s "$lib/LEGACY/initramfs-$kver.img" "$lib/UEFI/initramfs-$kver.img" || fail "the two modes' images differ"
image=$lib/LEGACY/initramfs-$kver.img
expect_eq "$(head -c 2 "$image" | od -An -tx1 | tr -d ' ')" 1f8b "gzip image"
files=$(zcat "$image" | cpio -it 2>/dev/null) || fail "the image does not unpack"
for f in usr/bin/bash usr/bin/rsync usr/sbin/chroot usr/bin/awk usr/bin/mount usr/lib/systemd/systemd \
  usr/lib/systemd/system/initrd-root-fs.target opt/pev/pev-first-boot.sh opt/pev/pev-first-boot.service \
  usr/sbin/lvm usr/sbin/blkid usr/bin/udevadm usr/sbin/fsck usr/sbin/fsck.ext4 usr/sbin/e2fsck; do
  grep -qx "$f" <<<"$files" || fail "the image lacks $f"
done
# The host's file systems on LVM: the device-mapper module and LVM's udev rules.
grep -q '/dm-mod\.ko' <<<"$files" || fail "the image lacks the device-mapper module"
grep -q 'rules\.d/[0-9]*-lvm\.rules$' <<<"$files" || fail "the image lacks LVM's udev rules"
# The module adds no unit while no marker exists: the stage adds the low kernel's own.
grep -E 'pev-(upgrade|rollback)\.service|usr/bin/pev' <<<"$files" && fail "the image holds a pev unit"
[[ -z $(find "$lib" -maxdepth 1 -name '.make-initramfs-lib.*') ]] || fail "work folders left in $lib"
[[ ! -e /usr/lib/dracut/modules.d/99pev || -L /usr/lib/dracut/modules.d/99pev ]] ||
  fail "the script wrote into this machine's dracut"

echo "== a bad image or a kernel gone leaves the library as it was"
before=$(snapshot "$lib")
printf 'not an image' >/tmp/bad.img
lay 1 bad-image --kernel "/boot/vmlinuz-$kver" --image /tmp/bad.img
(cd /etc && echo hostname | cpio -H newc -o 2>/dev/null) | gzip >/tmp/no-lvm.img
lay 1 no-lvm-image --kernel "/boot/vmlinuz-$kver" --image /tmp/no-lvm.img
grep -q "lacks usr/sbin/lvm, which the switch needs for the host's file systems" /tmp/no-lvm-image.out ||
  fail "no-lvm-image: $(cat /tmp/no-lvm-image.out)"
lay 1 bad-dracut --kernel "/boot/vmlinuz-$kver" --kver 0.0-none
expect_eq "$(snapshot "$lib")" "$before" "library after refused calls"

echo "== laid again from a ready image: replaced whole"
cp "$image" /tmp/ready.img
echo stale >"$lib/UEFI/initramfs-old.img"
lay 0 ready --kernel "/boot/vmlinuz-$kver" --image /tmp/ready.img
expect_eq "$(ls "$lib/UEFI" | tr '\n' ' ')" "initramfs-$kver.img vmlinuz-$kver " "UEFI after the second laying"
[[ -z $(find "$lib" -maxdepth 1 -name '.make-initramfs-lib.*') ]] || fail "work folders left after replacing"

echo "== the upgrade stage rebuilds the library image"
# (the workspace /pev_ws/new, which pre-upgrade refuses: the upgrade stage that this case runs does not judge where it lies)
mkdir -p /etc/pev /pev_ws/new/pev-upgrade /pev_store
# (the pre-upgrade into the workspace and the backup there finished)
printf 'pre-upgrade-complete 1\n' >/pev_ws/new/.pre-upgrade-complete
lay_host_record / /pev_ws/new packages || fail "no record of the host"
printf 'backup-complete 1\n' >/pev_store/.backup-complete
printf '[workspace]\nworkspace = /pev_ws/new\ntarget_os_name = Tessarion\n[backup]\nstore_path = /pev_store\n[log]\nlog_level = info\n' \
  >/etc/pev/pev.conf
mount -t tmpfs tmpfs /sys/firmware
# stage TYPE: runs the stage; its output in /tmp/TYPE.stage.
stage() {
  rm -f "/boot/initramfs-$kver.img" /tmp/grubby.calls /var/log/pev.log
  Velantrimox-upgrade-plus upgrade "$1" >"/tmp/$1.stage" 2>&1 </dev/null || true
  grep -q "the target initrd path init failed\|rebuild initramfs failed" /var/log/pev.log /tmp/"$1".stage &&
    fail "$1: the first actor failed: $(grep -h 'ERROR' /var/log/pev.log | head -5)"
  cmp -s "/boot/vmlinuz-$kver" "$lib/$2/vmlinuz-$kver" || fail "$1: the kernel in /boot"
  local out
  out=$(mktemp -d)
  (cd "$out" && zcat "/boot/initramfs-$kver.img" | cpio -idm 2>/dev/null) || fail "$1: /boot's image does not unpack"
  [[ -x $out/usr/bin/pev && -x $out/usr/bin/bash ]] || fail "$1: the rebuilt image lacks pev or bash"
  expect_eq "$(readlink "$out/usr/lib/systemd/system/initrd-root-fs.target.wants/upgrade.service")" \
    ../upgrade.service "$1: the upgrade unit"
  rm -rf "$out"
  # Past the first actor: the grub update ran the boot-rebuild script.
  grep -q "start to update grub by executing the scripts of rebuild_boot" /var/log/pev.log || fail "$1: no grub update after the first actor"
}
stage SUSE11 LEGACY
mkdir /sys/firmware/efi
stage CENTOS6 UEFI
umount /sys/firmware
end_checks
