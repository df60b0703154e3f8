#!/usr/bin/env bash
# The double-region road of Velantrimox-upgrade as the README's step "A second root on new disks"
# walks it, on one host and one store: partition, backup --double_region, pre-upgrade
# --double_region. The host is the sample CentOS 7 host of tests/kiv/uplift_sample.sh in a small
# root (tests/kiv/uplift_root.sh) inside a disposable copy of this machine (--host-dev), its new
# disk a loop device that this test attaches. kiv.conf is the installed sample with its store_path
# and its own [partition] example: the store a partition of its own and a second file system
# mounted below it at /kivroot/data (a mount that the layout did not make is still refused there);
# the example's data volume is a plain partition here, since this kernel has no device-mapper (the
# LVM programs are stand-ins that find no volume). Then the second root holds its own fstab, the
# store's completion record goes only once the upgrade script runs, and the script upgrades the
# second root with dnf from the sample's target repository (copied below /var, which the backup
# carries in), its new kernel in the host's /boot (a file system of its own, on a second loop
# disk, whose fstab line the second root keeps), an initramfs built in the second root for that
# kernel, and the default entry names the second root's own file system by its UUID with the
# running kernel's persistent words; the host's packages and entries stay.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/kiv/uplift_sample.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  for tool in losetup parted udevadm mkfs.ext4 blkid; do
    command -v "$tool" >/dev/null || { echo "double_region_road_sandbox_test: no $tool, skipped"; exit 77; }
  done
  uplift_sample_host double_region_road_sandbox_test || exit $?
  # The host's kernel; the repository has a newer one, which the upgrade makes the default entry.
  echo "[$(uplift_pkg kernel 3.10.0 1.el7 "$(uplift_file /boot/vmlinuz-3.10.0-1.el7.noarch old)")]" >"$uplift_work/kernel.json"
  echo "[$(uplift_pkg kernel 5.10.0 1.qz1 "$(uplift_file /boot/vmlinuz-5.10.0-1.qz1.noarch new)")]" >"$uplift_work/kernel-new.json"
  uplift_fixture build -o "$uplift_work/kernel" "$uplift_work/kernel.json" &&
    uplift_fixture build -o "$uplift_work/repo" "$uplift_work/kernel-new.json" && uplift_fixture repo "$uplift_work/repo" ||
    { echo "double_region_road_sandbox_test: no kernel packages" >&2; exit 1; }
  rerun_in_sandbox --host-dev --tree "$uplift_work/host" --ro "$uplift_work" --env VX_UPLIFT_WORK="$uplift_work"
  exit $?
fi

# ---------------------------------------------------------------- inside the sandbox
use_shell_checks
work=$VX_UPLIFT_WORK
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
R=/tmp/kiv-road
small_root=$top/tests/support/small_root.sh
. "$top/tests/kiv/uplift_root.sh"
disk=
boot_disk=
cleanup() {
  local m
  for m in "$R/kivroot/data" "$R/kivroot" "$R/boot"; do mountpoint -q "$m" && umount -l "$m"; done
  [[ -n $disk ]] && losetup -d "$disk"
  [[ -n $boot_disk ]] && losetup -d "$boot_disk"
}
trap cleanup EXIT
lay_uplift_root "$R" "$work" || { fail "small root"; end_checks; }
"$small_root" lay "$R" "$(command -v parted)"=/usr/sbin/parted "$(command -v mkfs.ext4)"=/usr/sbin/mkfs.ext4 \
  "$(command -v blkid)"=/usr/sbin/blkid "$(command -v chroot)"=/usr/sbin/chroot --copy /etc/mke2fs.conf >/tmp/lay.out 2>&1 || { cat /tmp/lay.out >&2; fail "disk tools"; end_checks; }
for tool in pvscan lvscan lvremove vgremove pvremove; do
  printf '#!/bin/sh\necho "%s $*" >> /tmp/lvm.calls\n' "$tool" >"$R/usr/sbin/$tool"
  chmod 0755 "$R/usr/sbin/$tool"
done
mount --rbind /sys "$R/sys" || { fail "/sys"; end_checks; }
rpm --root "$R" -i --nodeps "$work"/kernel/*.rpm >/tmp/rpm.out 2>&1 || { cat /tmp/rpm.out >&2; fail "the host's kernel"; end_checks; }
# The target repository lies below /var, so that the second root carries it in.
mv "$R/srv/repo" "$R/var/tessarion-repo"
sed -i 's|^baseurl=.*|baseurl=file:///var/tessarion-repo|' "$R/etc/yum.repos.d/tessarion.repo"
printf 'centoversion=V7.9\n' >"$R/etc/centos-latest"
# The disk's image lies in the root, in a folder of root's alone that no backup folder holds: the
# backup judges who can change the store down to the image behind its loop device.
mkdir -m 0755 "$R/images" && truncate -s 14G "$R/images/road-disk.img"
disk=$(losetup -f --show -P "$R/images/road-disk.img") || { fail "no loop disk"; end_checks; }
# The host's /boot: a file system of its own, by its UUID in the host's fstab.
truncate -s 64M "$R/images/boot.img" && boot_disk=$(losetup -f --show "$R/images/boot.img") &&
  mkfs.ext4 -q -d "$R/boot" "$boot_disk" && mount "$boot_disk" "$R/boot" || { fail "the host's /boot"; end_checks; }
boot_uuid=$(blkid -s UUID -o value "$boot_disk")
echo "UUID=$boot_uuid /boot ext4 defaults 0 2" >>"$R/etc/fstab"
# The running kernel's command line as the second root's entry reads it (in /usr, which the second
# root carries), and a recording dracut there: the fixture kernels have no modules to build from.
echo 'BOOT_IMAGE=/vmlinuz-3.10.0-1.el7.noarch root=/dev/sda1 ro console=ttyS0 init=/bin/sh rd.break quiet' >"$R/usr/share/vx-cmdline"
printf '#!/bin/sh
echo "$*" >> /tmp/dracut.calls
echo image > "$2"
' >"$R/usr/bin/vx-dracut" && chmod 0755 "$R/usr/bin/vx-dracut"

# run NAME COMMAND...: COMMAND in the root, every question answered "y"; its output in
# /tmp/NAME.out, its status in $status.
run() {
  local name=$1
  shift
  yes y | "$small_root" enter "$R" /usr/bin/env PATH="$PATH" "$@" >"/tmp/$name.out" 2>&1
  status=${PIPESTATUS[1]}
}
said() { grep -qF -- "$2" "/tmp/$1.out" || fail "$1 did not say: $2
$(tail -n 15 "/tmp/$1.out")"; }
installed() { rpm --root "$1" -qa --qf '%{name}-%{version}-%{release}\n' | sort | tr '\n' ' '; }

# ---- kiv.conf: the sample's store_path and its [partition] example, on this test's disk
mkdir -p "$R/kivroot"
sed -i 's|^store_path =$|store_path = /kivroot|' "$R/etc/kiv/kiv.conf"
{
  echo '[partition]'
  sed -n 's/^#\(clearpart\|part1\) /\1 /p' "$top/data/kiv/kiv.conf" | sed "s|/dev/sdb\([0-9]\)|${disk}p\1|g; s|/dev/sdb|$disk|g; s|--size=20480|--size=12000|"
  sed -n 's/^#logvol1 .*\(--fstype=.*\)$/part2 --device=\/dev\/sdb2 --size=512 \1/p' "$top/data/kiv/kiv.conf" | sed "s|/dev/sdb2|${disk}p2|"
} >>"$R/etc/kiv/kiv.conf"
grep -qx "part1 --device=${disk}p1 --size=12000 --fstype=ext4 --mp=/kivroot --options=defaults --dump=0 --pass=1" "$R/etc/kiv/kiv.conf" &&
  grep -qx "part2 --device=${disk}p2 --size=512 --fstype=ext4 --mp=/kivroot/data --options=defaults --dump=0 --pass=2" "$R/etc/kiv/kiv.conf" ||
  { fail "the sample's [partition] example: $(sed -n '/^\[partition\]/,$p' "$R/etc/kiv/kiv.conf")"; end_checks; }
host_before=$(installed "$R")

# ---- partition: both file systems mounted, the second root's fstab written
run partition /usr/bin/Velantrimox-upgrade partition -y
expect_eq "$status" 0 "status of partition"
said partition "partition complete!"
expect_eq "$(findmnt -n -o SOURCE "$R/kivroot")" "${disk}p1" "the store's file system"
expect_eq "$(findmnt -n -o SOURCE "$R/kivroot/data")" "${disk}p2" "the data file system below the store"
fstab=$(cat "$R/kivroot/etc/fstab" 2>/dev/null)
second_uuid=$(blkid -s UUID -o value "${disk}p1")
expect_eq "$fstab" "UUID=$second_uuid / ext4 defaults 0 1 
UUID=$(blkid -s UUID -o value "${disk}p2") /data ext4 defaults 0 2 
UUID=$boot_uuid /boot ext4 defaults 0 2" "the second root's fstab"
((status == 0)) || end_checks

# ---- backup --double_region: a file system that the layout did not make, mounted below the store,
# is still refused, and nothing is copied
mkdir -p "$R/kivroot/scratch" && mount -t tmpfs scratch "$R/kivroot/scratch"
run backup-refused /usr/bin/Velantrimox-upgrade backup --double_region
expect_eq "$status" 1 "status of backup --double_region with a foreign mount below the store"
said backup-refused "store_path = /kivroot in /etc/kiv/kiv.conf resolves to /kivroot, which holds the mount point /kivroot/scratch; nothing is removed"
[[ ! -e $R/kivroot/usr ]] || fail "the refused backup copied"
umount "$R/kivroot/scratch" && rmdir "$R/kivroot/scratch"

# ---- backup --double_region: into both file systems of the second root, its fstab kept
run backup /usr/bin/Velantrimox-upgrade backup --double_region
expect_eq "$status" 0 "status of backup --double_region"
said backup "backup done: the host is saved in /kivroot"
said backup "the second root's own /etc/fstab in /kivroot is kept: the host's is not copied over it"
expect_eq "$(cat "$R/kivroot/etc/fstab" 2>/dev/null)" "$fstab" "the second root's fstab after the backup"
grep -qx 'source=double_region' "$R/kivroot/.backup-complete" || fail "no completion record of the double-region backup"
[[ -e $R/kivroot/usr/share/vxclash/a && -e $R/kivroot/etc/kiv/kiv.conf && -e $R/kivroot/var/lib/rpm ]] ||
  fail "the second root lacks the host's /usr, /etc or /var"
expect_eq "$(findmnt -n -o SOURCE "$R/kivroot/data")" "${disk}p2" "the data file system after the backup"
((status == 0)) || { tail -n 30 "$R/var/log/kiv.log" >&2; end_checks; }
# refused again: its closing line says what the store holds, the second root and no whole backup
mkdir -p "$R/kivroot/scratch" && mount -t tmpfs scratch "$R/kivroot/scratch"
run backup-refused-again /usr/bin/Velantrimox-upgrade backup --double_region
expect_eq "$status" 1 "status of a refused backup --double_region over a filled second root"
said backup-refused-again "nothing was changed; the store /kivroot still holds the second root that backup --double_region filled at "
said backup-refused-again "(the host's /usr, /etc and /var, not yet upgraded; no backup of the whole host)"
umount "$R/kivroot/scratch" && rmdir "$R/kivroot/scratch"

# ---- pre-upgrade --double_region: the check, then the upgrade script inside the second root
rm -f "$R/tmp/grubby.calls"
run pre-upgrade /usr/bin/env KIV_DRACUT=/usr/bin/vx-dracut KIV_CMDLINE_FILE=/usr/share/vx-cmdline \
  /usr/bin/Velantrimox-upgrade pre-upgrade --double_region
expect_eq "$status" 0 "status of pre-upgrade --double_region"
said pre-upgrade "the store /kivroot becomes the upgraded second root: its completion record is removed"
closing="pre-upgrade done: the second root /kivroot is upgraded and the default boot entry starts it (its kernel line is in /kivroot/var/log/kiv-uplift.log); reboot to run it; to go back, boot the first system's entry, which stays in the boot menu"
tail -n 1 /tmp/pre-upgrade.out | grep -qF -- "$closing" || fail "pre-upgrade --double_region does not end with its closing line: $(tail -n 3 /tmp/pre-upgrade.out)"
grep -qF -- "$closing" "$R/var/log/kiv.log" || fail "kiv.log lacks the closing line"
[[ ! -e $R/kivroot/.backup-complete ]] || fail "the upgraded second root keeps the completion record"
for file in /opt/kiv/perform_uplift.sh /opt/pev/dracut/99pev/lib-common.sh; do
  cmp -s "$R$file" "$R/kivroot$file" || fail "$file was not laid into the second root"
done
expect_eq "$(installed "$R/kivroot")" "kernel-3.10.0-1.el7 kernel-5.10.0-1.qz1 $uplift_target_set" "the second root's packages"
# The new kernel went into the host's /boot, bound in, and its entry is the default.
[[ -e $R/boot/vmlinuz-5.10.0-1.qz1.noarch ]] || fail "the new kernel is not in the host's /boot"
# The default entry boots the second root: its own file system by UUID (not the host's root=), the
# new kernel with the image built in the second root, the running kernel's persistent words.
expect_eq "$(cat "$R/kivroot/tmp/dracut.calls" 2>/dev/null)" "-f /boot/initramfs-5.10.0-1.qz1.noarch.img 5.10.0-1.qz1.noarch" \
  "the initramfs built in the second root"
[[ -s $R/boot/initramfs-5.10.0-1.qz1.noarch.img ]] || fail "the second root's initramfs is not in the host's /boot"
entry=$(grep -F -- '|--add-kernel|' "$R/kivroot/tmp/grubby.calls" 2>/dev/null)
expect_eq "$entry" "/usr/sbin/grubby|--add-kernel|/boot/vmlinuz-5.10.0-1.qz1.noarch|--initrd|/boot/initramfs-5.10.0-1.qz1.noarch.img|--title|Tessarion 22.03 LTS (5.10.0-1.qz1.noarch, second root)|--args|root=UUID=$second_uuid ro console=ttyS0 quiet|--make-default|-c|/boot/grub2/grub.cfg" \
  "the default entry of the second root"
grep -F -- '--remove-kernel' "$R/kivroot/tmp/grubby.calls" | grep -vE '/boot/vmlinuz-(5.10.0-1.qz1.noarch|upgrade)[|]' &&
  fail "an entry of the host went: $(cat "$R/kivroot/tmp/grubby.calls")"
expect_eq "$(installed "$R")" "$host_before" "the host's packages"
grep -qx 'ID="tessarion"' "$R/kivroot/etc/os-release" || fail "the second root's os-release: $(cat "$R/kivroot/etc/os-release")"
expect_eq "$(cat "$R/kivroot/etc/fstab" 2>/dev/null)" "$fstab" "the second root's fstab after the upgrade"
left=$(awk -v r="$R/kivroot/" 'index($2, r) == 1 && $2 != r "data" { print $2 }' /proc/self/mounts)
expect_eq "$left" "" "mounts left below the second root"
((status == 0)) || tail -n 30 "$R/var/log/kiv.log" >&2
end_checks
