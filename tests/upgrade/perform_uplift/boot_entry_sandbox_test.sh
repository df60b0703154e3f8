#!/usr/bin/env bash
# The upgrade boot entry and a separate /boot, in the sandbox: the first boot of the new system
# (pev_first_boot of lib.sh) hands a switch log left at the root on to /var/log/pev-boot.log and
# removes the entry that the boot rebuild recorded in
# /opt/pev/upgrade_boot_entry by the root's own grubby (a fake that keeps its entries, run by the
# real chroot) and makes the kernel's own entry the default, and records its result; a grubby that
# fails leaves the entry and the record for the next boot, which repeats the step; without the
# record, while the boot loader may still hold the entry, nothing is removed and the result says the
# upgrade is not finished and what to do by hand. When the root's
# fstab names a /boot file system (an ext4 loop image here), the first boot and rebuild_grub.sh
# mount it on the root's /boot for their writes and unmount it after; one already mounted stays
# as it is; one that cannot be mounted fails the step with nothing written. The rollback restore
# brings /boot back onto that file system too, and the saved /var and /home onto the host's own
# file systems (with the room of each judged first, and a restore that fails part-way never
# booted).
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"
use_shell_checks

if [[ -z ${VX_SANDBOX:-} ]]; then
  for tool in losetup mkfs.ext4 busybox; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
  done
  rerun_in_sandbox --host-dev
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
module=$top/data/pev/dracut/99pev
logging=$top/data/pev/tools/script/log.sh
# The devices that the fstabs here name but that do not exist are not waited for long.
export PEV_DEVICE_WAIT=1
# rebuild_grub.sh takes the library from the image's /opt/pev.
mkdir -p /opt/pev
cp "$logging" "$module/lib.sh" "$module"/lib-*.sh "$module"/lib-*.awk /opt/pev/
kernel=/boot/vmlinuz-6.1.0-tess
loops=()
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  local status=$? dev
  for dev in /tmp/*/boot /tmp/on-fs /tmp/many/home /tmp/many/var/log /tmp/many/var; do ! mountpoint -q "$dev" || umount "$dev"; done
  for dev in "${loops[@]}"; do losetup -d "$dev" 2>/dev/null || true; done
  exit "$status"
}
trap cleanup EXIT

# switched_root DIR: a root after a complete switch: BusyBox, an init, the old system aside, the
# journal, the upgrade entry of $kernel with its record, the grub fakes.
switched_root() {
  local r=$1
  mkdir -p "$r"/{bin,sbin,usr/sbin,etc,boot,tmp,var/log,opt/pev,.pev_old/etc}
  cp /bin/busybox "$r/bin/busybox"
  local a
  for a in sh awk grep mv touch cat mkdir; do ln -s busybox "$r/bin/$a"; done
  printf '#!/bin/sh\necho new\n' >"$r/sbin/init"
  chmod 0755 "$r/sbin/init"
  echo old >"$r/.pev_old/etc/os-release"
  echo "/dev/vda / ext4 defaults 0 1" >"$r/etc/fstab"
  # (a journal's workspace, /pev_ws/new, which pre-upgrade refuses: the entries read only that it is complete)
  printf 'pev switch journal 1\nworkspace /pev_ws/new\nstore /pev_store\nplanned 0\ncomplete\n' >"$r/.pev_switch.journal"
  printf 'title upgrade\nkernel %s\ninitrd /boot/initramfs-6.1.0-tess.img\n' "$kernel" >"$r/opt/pev/upgrade_boot_entry"
  boot_tool_fake "$r" grubby "$entry_grubby"
  # shellcheck disable=SC2016  # the fake's own expansions
  boot_tool_fake "$r" grub2-mkconfig 'mkdir -p "${2%/*}" && echo menu >"$2"'
  boot_tool_fake "$r" grub2-install 'exit 0'
  boot_files "$r/boot"
}

# boot_files DIR: the boot folder's kernel, image and grubby state: the entry of grub2-mkconfig and
# the upgrade entry, the default.
boot_files() {
  echo kernel >"$1/${kernel##*/}"
  echo image >"$1/initramfs-6.1.0-tess.img"
  printf 'Tessarion|%s|/boot/initramfs-6.1.0-tess.img\nupgrade|%s|/boot/initramfs-6.1.0-tess.img\n' \
    "$kernel" "$kernel" >"$1/vx-grubby.entries"
  echo upgrade >"$1/vx-grubby.default"
}

# first_boot ROOT [ENV...]: pev_first_boot on ROOT; prints its status.
first_boot() {
  local r=$1 status=0
  shift
  # shellcheck disable=SC2016  # the child shell's own expansions
  env "$@" PEV_LOG_FILE="$r/var/log/pev-boot.log" bash -c '. "$1"; . "$2/lib.sh"; pev_first_boot "$3"' \
    first "$logging" "$module" "$r" >>"$r.out" 2>&1 || status=$?
  echo "$status"
}

# boot_image NAME: an ext4 loop image with the boot files, attached; prints its device.
boot_image() {
  local dev
  truncate -s 32M "/tmp/$1.img"
  mkfs.ext4 -q -F "/tmp/$1.img" >/dev/null
  dev=$(losetup -f --show "/tmp/$1.img")
  mkdir -p "/tmp/$1.mnt"
  mount "$dev" "/tmp/$1.mnt" && boot_files "/tmp/$1.mnt" && umount "/tmp/$1.mnt"
  echo "$dev"
}

# ---------------------------------------------------------------- the entry removed by the first boot
r=/tmp/first
switched_root "$r"
echo "pev: switch step 9/9" >"$r/.pev_switch.log"  # a switch log its boot could not hand on
expect_eq "$(first_boot "$r")" 0 "first boot: status"
grep -q "pev: switch step 9/9" "$r/var/log/pev-boot.log" || fail "first boot: the switch's log is not handed on"
[[ -e $r/.pev_switch.log ]] && fail "first boot: the switch's log stays at the root"
expect_eq "$(cat "$r/boot/vx-boot-tools.calls")" "grubby|--info=TITLE=upgrade
grubby|--remove-kernel=TITLE=upgrade
grubby|--set-default=$kernel" "first boot: grubby calls"
expect_eq "$(cat "$r/boot/vx-grubby.entries")" "Tessarion|$kernel|/boot/initramfs-6.1.0-tess.img" \
  "first boot: the upgrade entry gone, the kernel's own one kept"
expect_eq "$(cat "$r/boot/vx-grubby.default")" "$kernel" "first boot: the default entry"
expect_eq "$(cat "$r/opt/pev/upgrade_result")" success "first boot: result"
[[ -e $r/opt/pev/upgrade_boot_entry || -e $r/.pev_old || -e $r/.pev_switch.journal ]] &&
  fail "first boot: the record, the old entries or the journal stay"
grep -q "pev: the upgrade entry 'upgrade' removed, $kernel boots by default" "$r/var/log/pev-boot.log" ||
  fail "first boot: log line"

# A grubby that cannot remove the entry: the step fails, the entry, its record and the journal stay;
# the next boot repeats the step.
r=/tmp/stays
switched_root "$r"
# shellcheck disable=SC2016  # the fake's own expansions
boot_tool_fake "$r" grubby 'case $1 in --remove-kernel=*) exit 1 ;; esac
'"$entry_grubby"
expect_eq "$(first_boot "$r")" 1 "grubby fails: status"
expect_eq "$(cat "$r/opt/pev/upgrade_result")" "failed: the upgrade boot entry stays" "grubby fails: result"
[[ -f $r/opt/pev/upgrade_boot_entry && -f $r/.pev_switch.journal ]] || fail "grubby fails: the record or the journal went"
grep -q "^upgrade|" "$r/boot/vx-grubby.entries" || fail "grubby fails: the entry went"
boot_tool_fake "$r" grubby "$entry_grubby"
expect_eq "$(first_boot "$r")" 0 "grubby fails, the next boot: status"
grep -q "^upgrade|" "$r/boot/vx-grubby.entries" && fail "the next boot: the entry stays"
expect_eq "$(cat "$r/opt/pev/upgrade_result")" success "the next boot: result"

# Without a record while the boot loader holds the upgrade entry (the new tree's /opt not in
# place): not complete; nothing removed, the entry stays the default; the result and the line name
# the record and what to do by hand. Once the entry is gone (taken away by hand, or by an earlier
# first boot cut before its end) the next boot finishes.
r=/tmp/no-record
switched_root "$r"
mkdir -p "$r/lib/modules/6.1.0-tess"
rm "$r/opt/pev/upgrade_boot_entry"
expect_eq "$(first_boot "$r")" 1 "no record: status"
want="failed: the upgrade is not finished: its upgrade entry record /opt/pev/upgrade_boot_entry is missing and the boot loader still holds the upgrade entry 'upgrade', which may stay the default; nothing removed, /.pev_old stays. Check the boot loader's default entry (grubby --default-kernel, grubby --info=ALL), make the new system's kernel the default by hand (grubby --set-default=$kernel) and remove the upgrade entry (grubby --remove-kernel=TITLE=upgrade); the next boot then finishes the upgrade"
expect_eq "$(cat "$r/opt/pev/upgrade_result")" "$want" "no record: result"
grep -qF "[ERROR] pev: ${want#failed: }" "$r/var/log/pev-boot.log" || fail "no record: the line: $(tail -3 "$r/var/log/pev-boot.log")"
grep -q "the upgrade is complete" "$r/var/log/pev-boot.log" && fail "no record: said complete"
expect_eq "$(cat "$r/boot/vx-boot-tools.calls")" "grubby|--info=TITLE=upgrade" "no record: grubby calls"
expect_eq "$(cut -d'|' -f1 "$r/boot/vx-grubby.entries" | tr '\n' ' ')$(cat "$r/boot/vx-grubby.default")" "Tessarion upgrade upgrade" \
  "no record: the boot loader as it was"
[[ -f $r/.pev_old/etc/os-release && -f $r/.pev_switch.journal ]] || fail "no record: the old entries or the journal went"
grep -v '^upgrade|' "$r/boot/vx-grubby.entries" >"$r/boot/entries" && mv "$r/boot/entries" "$r/boot/vx-grubby.entries"
expect_eq "$(first_boot "$r")" 0 "no record, the entry gone: status"
expect_eq "$(cat "$r/opt/pev/upgrade_result")" success "no record, the entry gone: result"
[[ -e $r/.pev_old || -e $r/.pev_switch.journal ]] && fail "no record, the entry gone: the old entries or the journal stay"
# A root without a grubby can neither be asked nor have the entry taken away: as before.
r=/tmp/no-record-no-grubby
switched_root "$r"
rm "$r/opt/pev/upgrade_boot_entry" "$r/usr/sbin/grubby"
expect_eq "$(first_boot "$r")" 0 "no record, no grubby: status"
expect_eq "$(cat "$r/opt/pev/upgrade_result")" success "no record, no grubby: result"

# ---------------------------------------------------------------- a separate /boot
# The first boot: the fstab's /boot mounted for grubby, unmounted after; the root's own folder unused.
r=/tmp/sepboot
switched_root "$r"
rm -f "$r"/boot/*
dev=$(boot_image sepboot)
loops+=("$dev")
echo "$dev /boot ext4 defaults 0 2" >>"$r/etc/fstab"
expect_eq "$(first_boot "$r")" 0 "separate /boot, first boot: status"
mountpoint -q "$r/boot" && fail "separate /boot, first boot: still mounted"
expect_eq "$(ls -A "$r/boot")" "" "separate /boot, first boot: the root's own folder"
mount "$dev" /tmp/sepboot.mnt
expect_eq "$(cat /tmp/sepboot.mnt/vx-grubby.entries /tmp/sepboot.mnt/vx-grubby.default)" \
  "Tessarion|$kernel|/boot/initramfs-6.1.0-tess.img
$kernel" "separate /boot, first boot: the entries on the /boot file system"
umount /tmp/sepboot.mnt

# rebuild_grub.sh in the initramfs (the root at PEV_SYSROOT): the same.
grub() {  # grub ROOT: rebuild_grub.sh's status
  local status=0
  PATH=/usr/sbin:/usr/bin:/sbin:/bin PEV_SYSROOT=$1 PEV_LOG_FILE=$1/var/log/pev-boot.log \
    bash "$module/rebuild_grub.sh" >>"$1.grub.out" 2>&1 || status=$?
  echo $status
}
expect_eq "$(grub "$r")" 0 "separate /boot, rebuild_grub: status"
mountpoint -q "$r/boot" && fail "separate /boot, rebuild_grub: still mounted"
[[ -e $r/boot/grub2 ]] && fail "separate /boot, rebuild_grub: wrote into the root's own folder"
mount "$dev" /tmp/sepboot.mnt
expect_eq "$(cat /tmp/sepboot.mnt/grub2/grub.cfg)" menu "separate /boot, rebuild_grub: the configuration"
umount /tmp/sepboot.mnt

# Mounted already: used as it is and left mounted.
mount "$dev" "$r/boot"
rm -f "$r/boot/grub2/grub.cfg"
expect_eq "$(grub "$r")" 0 "/boot mounted already, rebuild_grub: status"
mountpoint -q "$r/boot" || fail "/boot mounted already: unmounted"
expect_eq "$(cat "$r/boot/grub2/grub.cfg")" menu "/boot mounted already: the configuration"
umount "$r/boot"

# The rollback restore: /boot comes back onto the /boot file system the restored fstab names, the
# rollback entry's kernel and image go from it; the root's own folder stays unused.
r=/tmp/rbboot
mkdir -p "$r"/{etc/pev,boot,pev_store/etc/pev,pev_store/boot}
printf '[backup]\nstore_path=/pev_store\n' >"$r/pev_store/etc/pev/pev.conf"
cp "$r/pev_store/etc/pev/pev.conf" "$r/etc/pev/"
printf 'backup-complete 1\n' >"$r/pev_store/.backup-complete"  # the backup finished
echo "old menu" >"$r/pev_store/boot/grub.cfg"
dev=$(boot_image rbboot)
loops+=("$dev")
printf '/dev/vda / ext4 defaults 0 1\n%s /boot ext4 defaults 0 2\n' "$dev" >"$r/pev_store/etc/fstab"
mount "$dev" /tmp/rbboot.mnt
echo kernel >/tmp/rbboot.mnt/vmlinuz-rollback
echo image >/tmp/rbboot.mnt/initramfs-rollback.img
umount /tmp/rbboot.mnt
status=0
# shellcheck disable=SC2016  # the child shell's own expansions
PEV_LOG_FILE=$r.log bash -c '. "$1"; . "$2/lib.sh"; pev_boot_rollback "$3"' rb "$logging" "$module" "$r" \
  >"$r.out" 2>&1 || status=$?
expect_eq "$status" 0 "separate /boot, rollback: status ($(tail -3 "$r.out"))"
mountpoint -q "$r/boot" && fail "separate /boot, rollback: still mounted"
expect_eq "$(ls -A "$r/boot")" "" "separate /boot, rollback: the root's own folder"
[[ -e $r/.pev_rollback.done ]] || fail "separate /boot, rollback: not marked done"
mount "$dev" /tmp/rbboot.mnt
expect_eq "$(cd /tmp/rbboot.mnt && find . -mindepth 1 -not -path './lost+found*' | LC_ALL=C sort)" "./grub.cfg" \
  "separate /boot, rollback: the /boot file system holds the store's boot alone"
expect_eq "$(cat /tmp/rbboot.mnt/grub.cfg)" "old menu" "separate /boot, rollback: the old menu"
umount /tmp/rbboot.mnt

# The rollback with the EFI system partition of the restored fstab at /boot/efi (an ext4 loop
# image here, as the sandbox's kernel may lack vfat), below a /boot of its own: both mounted, the
# parent first, for the restore and the loader step; the ESP's menu is the store's again, nothing
# lands in the mount points' folders, both are unmounted after. An ESP that cannot be mounted
# refuses /boot's restore and the loader step: the rollback entry's files and menu stay, /boot is
# unmounted again, the rollback is not marked done.
esp_root() { # esp_root DIR ESP_DEVICE: a switched root whose store holds /boot with its ESP
  local r=$1
  rm -rf "$r"
  mkdir -p "$r"/{etc/pev,boot,pev_store/etc/pev,pev_store/boot/efi/EFI/tess}
  printf '[backup]\nstore_path=/pev_store\n' >"$r/pev_store/etc/pev/pev.conf"
  cp "$r/pev_store/etc/pev/pev.conf" "$r/etc/pev/"
  printf 'backup-complete 1\n' >"$r/pev_store/.backup-complete"  # the backup finished
  echo "old menu" >"$r/pev_store/boot/efi/EFI/tess/grub.cfg"
  echo "old kernel" >"$r/pev_store/boot/vmlinuz-old"
  printf '/dev/vda / ext4 defaults 0 1\n%s /boot/efi ext4 defaults 0 2\n%s /boot ext4 defaults 0 2\n' "$2" "$bootdev" \
    >"$r/pev_store/etc/fstab"
}
bootdev=$(boot_image rbesp-boot)
loops+=("$bootdev")
mount "$bootdev" /tmp/rbesp-boot.mnt
find /tmp/rbesp-boot.mnt -maxdepth 1 -type f -delete
echo kernel >/tmp/rbesp-boot.mnt/vmlinuz-rollback
echo image >/tmp/rbesp-boot.mnt/initramfs-rollback.img
mkdir -p /tmp/rbesp-boot.mnt/efi
umount /tmp/rbesp-boot.mnt
cp /tmp/rbesp-boot.img /tmp/rbesp-boot.pristine
espdev=$(boot_image rbesp-esp)
loops+=("$espdev")
mount "$espdev" /tmp/rbesp-esp.mnt
find /tmp/rbesp-esp.mnt -maxdepth 1 -type f -delete
mkdir -p /tmp/rbesp-esp.mnt/EFI/tess
echo "rollback menu" >/tmp/rbesp-esp.mnt/EFI/tess/grub.cfg
umount /tmp/rbesp-esp.mnt
rollback() { # rollback ROOT: pev_boot_rollback's status
  local status=0
  # shellcheck disable=SC2016  # the child shell's own expansions
  PEV_LOG_FILE=$1.log bash -c '. "$1"; . "$2/lib.sh"; pev_boot_rollback "$3"' rb "$logging" "$module" "$1" \
    >>"$1.out" 2>&1 || status=$?
  echo $status
}
r=/tmp/rbesp
esp_root "$r" "$espdev"
expect_eq "$(rollback "$r")" 0 "ESP, rollback: status ($(tail -3 "$r.out"))"
mountpoint -q "$r/boot/efi" || mountpoint -q "$r/boot" && fail "ESP, rollback: still mounted"
expect_eq "$(ls -A "$r/boot")" "" "ESP, rollback: the root's own /boot folder"
[[ -e $r/.pev_rollback.done ]] || fail "ESP, rollback: not marked done"
mount "$bootdev" /tmp/rbesp-boot.mnt
expect_eq "$(cd /tmp/rbesp-boot.mnt && find . -mindepth 1 -not -path './lost+found*' | LC_ALL=C sort)" "./efi
./vmlinuz-old" "ESP, rollback: the /boot file system holds the store's /boot, its ESP folder empty"
umount /tmp/rbesp-boot.mnt
mount "$espdev" /tmp/rbesp-esp.mnt
expect_eq "$(cat /tmp/rbesp-esp.mnt/EFI/tess/grub.cfg)" "old menu" "ESP, rollback: the ESP's menu is the store's"
umount /tmp/rbesp-esp.mnt
# The ESP of the restored fstab cannot be mounted.
loops_detach "$bootdev"
cp /tmp/rbesp-boot.pristine /tmp/rbesp-boot.img
bootdev=$(losetup -f --show /tmp/rbesp-boot.img)
loops+=("$bootdev")
r=/tmp/rbnoesp
esp_root "$r" /dev/vx-no-such-esp
expect_eq "$(rollback "$r")" 1 "unmountable ESP, rollback: status"
grep -q "the /boot/efi file system /dev/vx-no-such-esp of $r/etc/fstab could not be mounted" "$r.out" ||
  fail "unmountable ESP, rollback: the reason: $(cat "$r.out")"
grep -q "the rollback entry stays" "$r.out" || fail "unmountable ESP, rollback: no word of the rollback entry"
mountpoint -q "$r/boot" && fail "unmountable ESP, rollback: /boot still mounted"
[[ -e $r/.pev_rollback.done ]] && fail "unmountable ESP, rollback: marked done"
mount "$bootdev" /tmp/rbesp-boot.mnt
expect_eq "$(cd /tmp/rbesp-boot.mnt && find . -mindepth 1 -not -path './lost+found*' | LC_ALL=C sort)" "./efi
./initramfs-rollback.img
./vmlinuz-rollback" "unmountable ESP, rollback: the /boot file system as it was"
umount /tmp/rbesp-boot.mnt

# ---------------------------------------------------------------- a store on a file system of its own
# The store on an ext4 loop image that the root's fstab names at /mnt/backup: the rollback mounts
# it read-only below the root for the restore and unmounts it after; the image is unchanged to
# the byte. Its device not there: refused (status 3) before anything changed, the device and
# mount's words named; pev-boot.sh then takes the rollback entry away by the root's grubby, makes
# the root's own kernel (its modules and image there) the default and restarts.
store_root() { # store_root DIR DEVICE: a switched root whose store is the file system DEVICE at /mnt/backup
  local r=$1
  rm -rf "$r"
  switched_root "$r"
  mkdir -p "$r/etc/pev" "$r/mnt/backup" "$r/lib/modules/6.1.0-tess" "$r/proc" "$r/sys" "$r/dev"
  echo new >"$r/etc/os-release"
  printf '[backup]\nstore_path=/mnt/backup/pev\n' >"$r/etc/pev/pev.conf"
  printf '/dev/vda / ext4 defaults 0 1\n%s /mnt/backup ext4 defaults 0 2\n' "$2" >"$r/etc/fstab"
  printf 'rollback|/boot/vmlinuz-rollback|/boot/initramfs-rollback.img\n' >>"$r/boot/vx-grubby.entries"
  echo rollback >"$r/boot/vx-grubby.default"
  echo kernel >"$r/boot/vmlinuz-rollback"
}
s=/tmp/store-tree/pev
rm -rf /tmp/store-tree
mkdir -p "$s/etc/pev"
echo old >"$s/etc/os-release"
printf '[backup]\nstore_path=/mnt/backup/pev\n' >"$s/etc/pev/pev.conf"
printf 'backup-complete 1\n' >"$s/.backup-complete"  # the backup finished
truncate -s 32M /tmp/store.img
mkfs.ext4 -q -F -d /tmp/store-tree /tmp/store.img >/dev/null
storedev=$(losetup -f --show /tmp/store.img)
loops+=("$storedev")
store_sum=$(md5sum </tmp/store.img)
r=/tmp/rbstore
store_root "$r" "$storedev"
cp "$r/etc/fstab" "$s/etc/fstab"
expect_eq "$(rollback "$r")" 0 "store of its own, rollback: status ($(tail -3 "$r.out"))"
expect_eq "$(cat "$r/etc/os-release")" old "store of its own, rollback: restored"
mountpoint -q "$r/mnt/backup" && fail "store of its own, rollback: still mounted"
expect_eq "$(ls -A "$r/mnt/backup")" "" "store of its own, rollback: the mount point's folder"
expect_eq "$(md5sum </tmp/store.img)" "$store_sum" "store of its own, rollback: the store's file system unchanged"
grep -q "pev: rollback from /mnt/backup/pev (on the /mnt/backup file system $storedev of /etc/fstab)" "$r.log" ||
  fail "store of its own, rollback: where the store lies"
r=/tmp/rbnostore
store_root "$r" /dev/vx-no-such-store
root_files() { (cd "$1" && find . \( -path ./boot -o -path ./var/log \) -prune -o \( -type f -printf '%p %s\n' \) -o -printf '%p %y\n' | LC_ALL=C sort); }
before=$(root_files "$r")
cmdline=/tmp/rbnostore.cmdline
echo "BOOT_IMAGE=/boot/vmlinuz-rollback ro rd.break rollback" >"$cmdline"
printf '#!/bin/sh\necho "reboot $*" >>/tmp/rbnostore.reboot\n' >/tmp/rbnostore.reboot-fake
chmod 0755 /tmp/rbnostore.reboot-fake
status=0
PEV_SYSROOT=$r PEV_CMDLINE=$cmdline PEV_REBOOT=/tmp/rbnostore.reboot-fake PEV_DEVICE_WAIT=1 \
  bash "$module/pev_for_high_kernel/pev-boot.sh" rollback >"$r.out" 2>&1 || status=$?
expect_eq "$status" 0 "store that cannot be mounted: status (the running system boots on)"
grep -qF "pev: rollback refused: the store /mnt/backup/pev cannot be read: the /mnt/backup file system /dev/vx-no-such-store of $r/etc/fstab could not be mounted: " \
  "$r.out" || fail "store that cannot be mounted: the reason: $(cat "$r.out")"
grep -qF "(the device /dev/vx-no-such-store did not show up in 1 s)" "$r.out" || fail "store that cannot be mounted: the wait"
expect_eq "$(root_files "$r")" "$before" "store that cannot be mounted: the root as it was"
expect_eq "$(cut -d'|' -f1 "$r/boot/vx-grubby.entries" | tr '\n' ' ')$(cat "$r/boot/vx-grubby.default")" "Tessarion upgrade $kernel" \
  "store that cannot be mounted: the rollback entry gone, the root's own kernel the default"
expect_eq "$(cat "$r/boot/vx-boot-tools.calls")" "grubby|--info=/boot/vmlinuz-rollback|-c|/boot/grub2/grub.cfg
grubby|--remove-kernel=/boot/vmlinuz-rollback|-c|/boot/grub2/grub.cfg
grubby|--set-default=$kernel|-c|/boot/grub2/grub.cfg" "store that cannot be mounted: the grubby calls"
expect_eq "$(cat /tmp/rbnostore.reboot 2>&1)" "reboot -f" "store that cannot be mounted: the restart"
for d in proc sys dev; do mountpoint -q "$r/$d" && fail "store that cannot be mounted: /$d stays bound into the root"; done
# Again, grubby showing no rollback entry (one it does not keep would start this boot again): no
# change, no restart.
rm -f /tmp/rbnostore.reboot
PEV_SYSROOT=$r PEV_CMDLINE=$cmdline PEV_REBOOT=/tmp/rbnostore.reboot-fake PEV_DEVICE_WAIT=1 \
  bash "$module/pev_for_high_kernel/pev-boot.sh" rollback >"$r.out" 2>&1 || :
grep -qF "pev: grubby shows no rollback entry in /boot/grub2/grub.cfg; the boot loader's entries stay as they are" "$r.out" ||
  fail "no rollback entry: the line: $(tail -3 "$r.out")"
[[ -e /tmp/rbnostore.reboot ]] && fail "no rollback entry: restarted"
# A root without a grubby: the entry stays, no restart (the entry would start this boot again).
rm -f /tmp/rbnostore.reboot "$r/usr/sbin/grubby"
PEV_SYSROOT=$r PEV_CMDLINE=$cmdline PEV_REBOOT=/tmp/rbnostore.reboot-fake PEV_DEVICE_WAIT=1 \
  bash "$module/pev_for_high_kernel/pev-boot.sh" rollback >"$r.out" 2>&1 || :
grep -qF "pev: $r has no grubby; the rollback entry stays" "$r.out" || fail "no grubby: the line: $(tail -3 "$r.out")"
[[ -e /tmp/rbnostore.reboot ]] && fail "no grubby: restarted"

# ---------------------------------------------------------------- a host of many file systems
# The rollback entry (pev-boot.sh) on a host whose /var (by UUID=), /var/log below it (listed
# first) and /home (by LABEL=) are ext4 file systems of their own, the store in /var/pev-store on
# /var's (left out of the backup): all mounted below the root read-write, the parent first, the
# saved /var, /var/log and /home restored onto them (the store as it was), the root's folders below
# their mount points empty, nothing mounted after; the boot log is the one on /var/log's file
# system, with its first line (logged before the mount) and its last (the restart, after the
# unmount); the lost+found of each file system stays. What the restore would delete on /home (the
# store lacks it) is kept aside on /home's own file system, so the saved /home must fit beside it. A
# saved /home larger than /home's free room: refused with the figures, every file system as it
# was; the rollback entry goes, the restart. A restore that fails
# once it began (rsync cannot delete an immutable file of /home): the entry's status is a failure
# (its unit's failure stops the boot in the emergency shell), the rollback entry stays, no restart,
# and the guard before the switch into the root refuses the root restored in part; the next boot,
# the fault gone, restores it whole.
hlabel=vxrb$(tr -d '-' </proc/sys/kernel/random/uuid | cut -c1-10)
fs_image() { # fs_image NAME SIZE [MKFS ARG...]: an ext4 loop image, attached; prints its device
  local name=$1 size=$2 dev
  shift 2
  rm -f "/tmp/$name.img"
  truncate -s "$size" "/tmp/$name.img"
  mkfs.ext4 -q -F "$@" "/tmp/$name.img" >/dev/null
  dev=$(losetup -f --show "/tmp/$name.img")
  echo "$dev"
}
on_fs() { # on_fs DEVICE SCRIPT: SCRIPT run in the file system of DEVICE, mounted for it
  mkdir -p /tmp/on-fs
  mount "$1" /tmp/on-fs && (cd /tmp/on-fs && eval "$2")
  local status=$?
  umount /tmp/on-fs
  return $status
}
fs_listing() { on_fs "$1" "find . -path ./lost+found -prune -o ! -path ./pev-boot.log -printf '%p %y %s %T@\n' | LC_ALL=C sort"; }
# emptied: the working folder, a file system's top, holds its lost+found alone.
# shellcheck disable=SC2317  # called in on_fs's scripts
emptied() { find . -mindepth 1 -maxdepth 1 ! -name lost+found -exec rm -rf {} +; }
many_root() { # many_root DIR HOME_MIB: the switched root, its /var and /home file systems, the store
  local r=$1 home_mib=$2 s
  rm -rf "$r" "$r.out" /tmp/many.reboot
  switched_root "$r"
  rm -rf "$r/var" "$r/boot/vx-boot-tools.calls"
  mkdir -p "$r/var" "$r/home" "$r/etc/pev" "$r/lib/modules/6.1.0-tess" "$r/proc" "$r/sys" "$r/dev"
  echo new >"$r/etc/os-release"
  printf '[backup]\nstore_path = /var/pev-store\nexclude_dir = /var/pev-store\n' >"$r/etc/pev/pev.conf"
  printf '/dev/vda / ext4 defaults 0 1\n%s /var/log ext4 defaults 0 2\nUUID=%s /var ext4 defaults 0 2\nLABEL=%s /home ext4 defaults 0 2\n' \
    "$logdev" "$(blkid -o value -s UUID "$vardev")" "$hlabel" >"$r/etc/fstab"
  printf 'rollback|/boot/vmlinuz-rollback|/boot/initramfs-rollback.img\n' >>"$r/boot/vx-grubby.entries"
  echo rollback >"$r/boot/vx-grubby.default"
  echo kernel >"$r/boot/vmlinuz-rollback"
  # The upgraded system's /var and /home; the store of the old system (its /etc, /var, /home).
  on_fs "$logdev" 'emptied && echo new >messages && : >pev-boot.log'
  on_fs "$vardev" 'emptied && mkdir -p lib/rpm log pev-store && echo new-db >lib/rpm/db
    s=pev-store && mkdir -p $s/etc/pev $s/var/lib/rpm $s/var/log $s/home/user
    cp '"$r"'/etc/pev/pev.conf '"$r"'/etc/fstab $s/etc/pev/ && mv $s/etc/pev/fstab $s/etc/fstab
    echo old >$s/etc/os-release && echo old-db >$s/var/lib/rpm/db && echo old >$s/var/log/messages
    echo old-notes >$s/home/user/notes && head -c '"$((home_mib * 1024 * 1024))"' /dev/zero >$s/home/user/big
    find $s -exec touch -h -d 2020-01-01 {} +
    printf "backup-complete 1\ntool=pev\nexclude=/var/pev-store\n" >$s/.backup-complete'
  on_fs "$homedev" 'emptied && mkdir -p user && echo new-notes >user/notes && echo added >user/added &&
    head -c 4194304 /dev/zero >user/present'
}
many_boot() { # many_boot ROOT [ARG]: pev-boot.sh (rollback, or ARG) on ROOT as the rollback entry runs it; its status
  local status=0
  echo "BOOT_IMAGE=/boot/vmlinuz-rollback ro rd.break rollback pev.device_wait=soon" >/tmp/many.cmdline
  PEV_SYSROOT=$1 PEV_CMDLINE=/tmp/many.cmdline PEV_REBOOT=/tmp/many.reboot-fake \
    bash "$module/pev_for_high_kernel/pev-boot.sh" "${2:-rollback}" >>"$1.out" 2>&1 || status=$?
  echo $status
}
printf '#!/bin/sh\necho "reboot $*" >>/tmp/many.reboot\n' >/tmp/many.reboot-fake
chmod 0755 /tmp/many.reboot-fake
vardev=$(fs_image many-var 128M) && loops+=("$vardev")
homedev=$(fs_image many-home 32M -L "$hlabel") && loops+=("$homedev")
logdev=$(fs_image many-log 16M) && loops+=("$logdev")
mounted_below() { awk -v r="$1/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo; }

# The whole rollback: the saved /home (18 MiB) fits beside what the restore keeps there.
r=/tmp/many
many_root "$r" 18
store_before=$(on_fs "$vardev" "find pev-store -printf '%p %y %s %T@\n' | LC_ALL=C sort")
expect_eq "$(many_boot "$r")" 0 "many file systems, rollback: status ($(tail -3 "$r.out"))"
expect_eq "$(cat "$r/etc/os-release")" old "many file systems, rollback: the root's own trees"
expect_eq "$(on_fs "$vardev" 'cat lib/rpm/db; ls -A log; find pev-store -printf "%p %y %s %T@\n" | LC_ALL=C sort')" \
  "old-db
$store_before" "many file systems, rollback: the saved /var on /var's file system, its /var/log folder empty, the store as it was"
expect_eq "$(on_fs "$logdev" 'cat messages')" old "many file systems, rollback: the saved /var/log on /var/log's file system"
for dev in "$vardev" "$logdev" "$homedev"; do
  on_fs "$dev" '[ -d lost+found ]' || fail "many file systems, rollback: the lost+found of $dev went with the restore"
done
expect_eq "$(on_fs "$homedev" 'cat user/notes; ls user')" "old-notes
big
notes" "many file systems, rollback: the saved /home on /home's file system"
expect_eq "$(on_fs "$homedev" 'cat .pev_rolled_back.removed-*/home/user/added; stat -c %s .pev_rolled_back.removed-*/home/user/present')" "added
4194304" "many file systems, rollback: what the restore removed from /home kept on /home's file system"
expect_eq "$(mounted_below "$r")" "" "many file systems, rollback: nothing stays mounted"
expect_eq "$(ls -A "$r/var" "$r/home" | tr '\n' ' ')" "$r/home:  $r/var: " \
  "many file systems, rollback: the root's folders below the mount points stay empty"
[[ -e $r/.pev-boot.log ]] && fail "many file systems, rollback: boot log lines left waiting on the root"
grep -q "left alone" "$r.out" && fail "many file systems, rollback: a host's file system left alone: $(grep "left alone" "$r.out")"
log=$(on_fs "$logdev" 'cat pev-boot.log')
for line in "pev: pev.device_wait=soon is no number of seconds" \
  "pev: rollback from /var/pev-store (on the /var file system UUID=" \
  "pev: the rollback is done and its entry removed; restarting into the restored system"; do
  [[ $log == *"$line"* ]] || fail "many file systems, rollback: no '$line' in the boot log of /var/log's file system: $log"
done
expect_eq "$(cat /tmp/many.reboot 2>&1)" "reboot -f" "many file systems, rollback: the restart"

# A saved /home that cannot fit: refused with the figures, nothing changed.
many_root "$r" 40
before=$(root_files "$r")
var_before=$(fs_listing "$vardev") home_before=$(fs_listing "$homedev") log_before=$(fs_listing "$logdev")
expect_eq "$(many_boot "$r")" 0 "a /home that does not fit: status"
want="pev_restore_store: the backup in $r/var/pev-store does not fit onto $r: the /home file system (device [0-9]*:[0-9]*) cannot take /home: needed [0-9]* KiB and a reserve of [0-9]* KiB, and [0-9]* KiB more while the copy runs (\(the new copy of [^(]* ([0-9]* KiB) beside the old one until it replaces it, and \)\?[0-9]* KiB for the file system's own records of what it writes), free [0-9]* KiB, freed by the restore [0-9]* KiB ([0-9]* KiB short); nothing is restored"
grep -q "$want" "$r.out" || fail "a /home that does not fit: the figures: $(cat "$r.out")"
on_fs "$logdev" 'cat pev-boot.log' | grep -q "$want" || fail "a /home that does not fit: the figures are not in the boot log"
read -r needed free freed < <(sed -n 's/.*cannot take \/home: needed \([0-9]*\) KiB and .*, free \([0-9]*\) KiB, freed by the restore \([0-9]*\) KiB.*/\1 \2 \3/p' "$r.out" | head -n 1)
((needed >= 40960 && free < 40960 - freed)) || fail "a /home that does not fit: the figures $needed $free $freed"
grep -q "pev: rollback refused: the restore from /var/pev-store was refused (the line above); the root stays as it is" "$r.out" ||
  fail "a /home that does not fit: the refusal"
expect_eq "$(root_files "$r")" "$before" "a /home that does not fit: the root as it was"
expect_eq "$(fs_listing "$vardev")" "$var_before" "a /home that does not fit: /var's file system as it was"
expect_eq "$(fs_listing "$homedev")" "$home_before" "a /home that does not fit: /home's file system as it was"
expect_eq "$(fs_listing "$logdev")" "$log_before" "a /home that does not fit: /var/log's file system as it was"
expect_eq "$(cut -d'|' -f1 "$r/boot/vx-grubby.entries" | tr '\n' ' ')$(cat /tmp/many.reboot 2>&1)" "Tessarion upgrade reboot -f" \
  "a /home that does not fit: the rollback entry gone, the restart"

# A restore that fails once it began.
if command -v chattr >/dev/null && many_root "$r" 2 && on_fs "$homedev" 'touch user/locked && chattr +i user/locked'; then
  expect_eq "$(many_boot "$r")" 1 "a restore that fails part-way: the entry's status"
  grep -q "pev: the restore from /var/pev-store failed; the next boot with rollback runs it again" "$r.out" ||
    fail "a restore that fails part-way: the reason: $(tail -5 "$r.out")"
  grep -q "is restored in part only (its rollback's restore began and did not finish): the boot stops here" "$r.out" ||
    fail "a restore that fails part-way: the boot is not stopped: $(tail -5 "$r.out")"
  [[ -e $r/.pev_rollback.began && ! -e $r/.pev_rollback.done ]] || fail "a restore that fails part-way: the marks"
  expect_eq "$(cut -d'|' -f1 "$r/boot/vx-grubby.entries" | tr '\n' ' ')$(cat "$r/boot/vx-grubby.default")" \
    "Tessarion upgrade rollback rollback" "a restore that fails part-way: the rollback entry stays the default"
  [[ -e /tmp/many.reboot ]] && fail "a restore that fails part-way: restarted"
  expect_eq "$(many_boot "$r" guard)" 1 "a restore that fails part-way: the guard before the switch into the root"
  grep -qx "OnFailure=emergency.target" "$module/pev_for_high_kernel/pev-rollback.service" ||
    fail "a restore that fails part-way: the unit's failure does not lead to the emergency target"
  expect_eq "$(mounted_below "$r")" "" "a restore that fails part-way: nothing stays mounted"
  on_fs "$homedev" 'chattr -i user/locked'
  expect_eq "$(many_boot "$r")" 0 "a restore that fails part-way, the next boot: status ($(tail -3 "$r.out"))"
  expect_eq "$(on_fs "$homedev" 'ls user')" "big
notes" "a restore that fails part-way, the next boot: /home restored whole"
  expect_eq "$(many_boot "$r" guard)" 0 "a restore that fails part-way, the next boot: the guard"
else
  echo "a restore that fails part-way: no chattr here, case left out"
fi

# A /boot that cannot be mounted: nothing written, the step fails, naming it.
r=/tmp/badboot
switched_root "$r"
echo "/dev/vx-no-such-disk /boot ext4 defaults 0 2" >>"$r/etc/fstab"
expect_eq "$(grub "$r")" 1 "unmountable /boot, rebuild_grub: status"
[[ -e $r/boot/grub2 || -e $r/boot/vx-boot-tools.calls ]] && fail "unmountable /boot, rebuild_grub: wrote"
grep -q "the /boot file system /dev/vx-no-such-disk of $r/etc/fstab could not be mounted" "$r.grub.out" ||
  fail "unmountable /boot, rebuild_grub: message"
expect_eq "$(first_boot "$r")" 1 "unmountable /boot, first boot: status"
grep -q "^upgrade|" "$r/boot/vx-grubby.entries" || fail "unmountable /boot, first boot: the entry went"
[[ -f $r/opt/pev/upgrade_boot_entry ]] || fail "unmountable /boot, first boot: the record went"
# Without a record: the entry cannot be looked for, so not complete, nothing removed (the old
# entries laid again: the first boot above took them away before the entry's step).
rm "$r/opt/pev/upgrade_boot_entry"
mkdir -p "$r/.pev_old/etc" && echo old >"$r/.pev_old/etc/os-release"
expect_eq "$(first_boot "$r")" 1 "unmountable /boot, no record: status"
grep -qF "failed: the upgrade is not finished: its upgrade entry record /opt/pev/upgrade_boot_entry is missing and the boot loader's file systems cannot be mounted to look for the upgrade entry 'upgrade', which may stay the default; nothing removed, /.pev_old stays. Check the boot loader's default entry (grubby --default-kernel, grubby --info=ALL), make the new system's kernel the default by hand (grubby --set-default=/boot/vmlinuz-VERSION)" \
  "$r/opt/pev/upgrade_result" || fail "unmountable /boot, no record: result: $(cat "$r/opt/pev/upgrade_result")"
[[ -f $r/.pev_old/etc/os-release && -f $r/.pev_switch.journal ]] || fail "unmountable /boot, no record: the old entries or the journal went"

end_checks
