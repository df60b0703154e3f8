#!/usr/bin/env bash
# The boot-time switch and rollback at real boots (qemu, tcg) on a host whose /usr, /var, /var/log
# (nested below /var) and /home are ext4 file systems of their own, each on a disk of its own and
# named by UUID= in the root's fstab. The systems' inits mount them as the running system does and
# say which /usr, /var (its rpm database), /var/log and /home they see.
# - switch: the boot of the upgrade image runs the new system on the new tree's /usr and /var,
#   /var/log's content kept at its place, /home as it was; the old content aside on each file
#   system, the root's mount-point folders empty; the first boot of the new system removes every
#   aside folder.
# - then rollback: the store's /usr, /var (with /var/log) and /home are back on their own file
#   systems (what was written after the backup gone), the root's mount-point folders stay empty,
#   the machine restarts, and the old system boots on its old /var; what the restore removed that
#   the backup did not hold kept on its own file system, the tool's own first-boot unit not. A
#   rollback whose restore fails once it began (the cut module fails the rsync of its copy) stops
#   the boot before the root's init, the mark of the restore begun kept; the next rollback boot
#   restores whole.
# - a rollback whose saved /home does not fit onto /home's file system, and one whose /var lacks
#   room once an earlier rollback's aside folder there stays (the restore keeps it): refused with
#   the figures, every disk as it was, the running system boots on (its root has no grubby: the
#   entry stays).
# - a rollback whose /var has the room that it takes with 200 KiB to spare once an earlier
#   rollback's aside folder there stays (the judge's own boundary, found on loop copies of the
#   disks), the power cut inside its copy (once its first file of /var/lib is in place): the next
#   rollback boot resumes the restore, which the room judge does not refuse, and restores whole.
# - power cuts (the test-only cut module's per-call cuts) at the switch's new steps: after the copy
#   of the new /usr onto its file system, after its rename into place, before the mount of the
#   nested /var/log, after the first renames on /usr's and /var's file systems, after the unmount
#   that ends the switch; each followed by plain boots until a system runs: the new system, every
#   file system the same as after the uncut switch (its first-boot unit whole) and clean after the
#   replay of its journal; the boot log on /var/log's own file system without a NUL byte, and with
#   the resumed boot's first line where the cut came after the journal.
# The boot times are printed. VX_HOST_FS_CASES, an extended regular expression, runs only the
# cases whose names match it (chain: the first boot and the rollbacks after the switch; nofit,
# keptroom, resume, cut-copy-usr, cut-staged-usr, ...); the switch's uncut boot, by which the
# cuts are counted and judged, runs always.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
. "$top/tests/support/boot_cut.sh"
use_shell_checks

[[ -n ${VX_SANDBOX:-} ]] || vm_launch "host file systems boot" --host-dev

# ---------------------------------------------------------------- inside the sandbox
w=$1
vm_install "$build" "$w" || exit 1
vm_lay_module
vm_lay_cut_module
export VM_DRACUT_MODULES="vxcut dracut-systemd" VM_SILENCE=180
vm_initramfs "$w/switch.img" .need_upgrade_service || fail "dracut with the upgrade marker: $(tail -5 "$w/switch.img.log")"
vm_initramfs "$w/rollback.img" .pev_dracut_flag .need_rollback_service ||
  fail "dracut with the rollback markers: $(tail -5 "$w/rollback.img.log")"
((failures == 0)) || end_checks
# wanted NAME: true when the case NAME runs (VX_HOST_FS_CASES).
wanted() { [[ -z ${VX_HOST_FS_CASES:-} || $1 =~ $VX_HOST_FS_CASES ]]; }

# The file systems of their own: name, mount point, UUID, size.
fs_list="usr /usr 0b5a1c9e-1111-4d2e-9a01-5e0c0c0c0001 64M
var /var 0b5a1c9e-2222-4d2e-9a01-5e0c0c0c0002 64M
log /var/log 0b5a1c9e-3333-4d2e-9a01-5e0c0c0c0003 32M
home /home 0b5a1c9e-4444-4d2e-9a01-5e0c0c0c0004 32M"
fstab() {
  echo "/dev/vda / ext4 defaults 0 1"
  local name point uuid size
  while read -r name point uuid size; do echo "UUID=$uuid $point ext4 defaults 0 2"; done <<<"$fs_list"
}

# host_init DIR NAME: DIR's sbin/init of the system NAME: it mounts the fstab's file systems (by
# UUID, in the fstab's order; one the initramfs left mounted stays), says what it sees, runs the
# first-boot unit's script as systemd would with vx.first_boot on the kernel command line, and
# powers off with everything unmounted.
host_init() {
  vm_sample_init "$1" "$2"
  fstab >"$1/etc/fstab"
  cat >"$1/sbin/init" <<EOF_INIT
#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
mount -o remount,rw /
while read -r spec point type rest; do
  case \$spec in UUID=*) ;; *) continue ;; esac
  grep -q " \$point " /proc/mounts && continue
  mount -t "\$type" "\$(findfs "\$spec")" "\$point" || echo "VX-MOUNT-FAILED: \$point"
done </etc/fstab
echo "VX-BOOT: the $2 system runs"
echo "VX-USR: \$(cat /usr/marker)"
echo "VX-VAR: \$(cat /var/lib/rpm/Packages)"
echo "VX-LOG: \$(cat /var/log/kept)"
echo "VX-HOME: \$(cat /home/user/notes)"
if grep -qw vx.first_boot /proc/cmdline && [ -e /.pev_switch.journal ] &&
  [ -e /opt/pev/first_boot/pev-first-boot.sh ]; then
  sh /opt/pev/first_boot/pev-first-boot.sh
fi
sync
umount /home /var/log /var /usr
mount -o remount,ro /
poweroff -f
EOF_INIT
}

# The old system: the root (its mount-point folders empty) with the new tree in its workspace and
# the backup of every tree in its store; each file system's tree beside it.
h=$w/host
rm -rf "$h"
# (the workspace where the stages lay it, below the tool's folder in /opt)
ws=/opt/Velantrimox-upgrade/pev-workspace
vm_sample_root "$h/root" "$ws"
host_init "$h/root" old
host_init "$h/root$ws" new
mkdir -p "$h/root$ws/etc/pev"
cp "$h/root/etc/pev/pev.conf" "$h/root$ws/etc/pev/"
rm -rf "$h/root/var"
mkdir -p "$h/root"/{usr,var,home} "$h/root/boot/grub2"
echo "menuentry upgrade (default)" >"$h/root/boot/grub2/grub.cfg"
mkdir -p "$h/usr/lib" "$h/var/lib/rpm" "$h/var/log" "$h/log" "$h/home/user"
echo "old usr" >"$h/usr/marker"
echo "of the old /usr only" >"$h/usr/lib/old-only"
echo "old rpmdb" >"$h/var/lib/rpm/Packages"
echo "kept log" >"$h/log/kept"
echo "old home" >"$h/home/user/notes"
n=$h/root$ws
mkdir -p "$n/usr/share" "$n/var/lib/rpm" "$n/var/log" "$n/home"
echo "new usr" >"$n/usr/marker"
echo "of the new /usr" >"$n/usr/share/new-only"
echo "new rpmdb" >"$n/var/lib/rpm/Packages"
# The store: the backup of every tree (the /var of the store with its /var/log), taken before the
# upgrade; what lands on /home after it is gone again after the rollback.
s=$h/root/pev_store
rm -rf "${s:?}"/*
cp -a "$h/root/bin" "$h/root/sbin" "$h/root/etc" "$h/root/boot" "$s/"
echo "menuentry old (default)" >"$s/boot/grub2/grub.cfg"
cp -a "$h/usr" "$s/usr"
cp -a "$h/var" "$s/var"
cp -a "$h/log/." "$s/var/log/"
cp -a "$h/home" "$s/home"
find "$s" -exec touch -h -d 2020-01-01 {} +
printf 'backup-complete 1\ntool=pev\n' >"$s/.backup-complete"
echo "home after the backup" >"$h/home/user/notes"
echo "written after the backup" >"$h/home/user/later"

# resume_judged: the KiB that the /var file system of the disks of the case "resume" lacks for the
# rollback, as the judge gives it on loop copies of them (the rollback refused, the copies dropped).
resume_judged() {
  local disk dev devs=() m=$w/judged.root
  for disk in root usr var log home; do
    cp --sparse=always "$w/resume.$disk.img" "$w/judged.$disk.img"
    dev=$(losetup -f --show "$w/judged.$disk.img") && devs+=("$dev")
  done
  mkdir -p "$m"
  mount "${devs[0]}" "$m"
  PEV_LOG_FILE=/dev/null PEV_DEVICE_WAIT=5 bash -c '. /opt/pev/dracut/99pev/log.sh; . /opt/pev/dracut/99pev/lib.sh
    pev_boot_rollback "$1"' judged "$m" 2>&1 | tr -d '\r' >"$w/judged.out"
  umount -R "$m"
  for dev in "${devs[@]}"; do losetup -d "$dev"; done
  rm -f "$w"/judged.*.img
  sed -n 's/.*cannot take \/var: .*(\([0-9]*\) KiB short).*/\1/p' "$w/judged.out" | head -n 1
}

# disks NAME: the host's disks for the case NAME (NAME.root.img, NAME.usr.img, ...), the
# workspace's list of the package paths laid first (the old system as it is then).
disks() {
  local name point uuid size trees=()
  while read -r name point uuid size; do trees+=("$h/$name=$point"); done <<<"$fs_list"
  lay_package_paths "$h/root" "$ws" "${trees[@]}"
  vm_disk "$h/root" "$w/$1.root.img" 96M
  while read -r name point uuid size; do vm_disk "$h/$name" "$w/$1.$name.img" "$size" "$uuid"; done <<<"$fs_list"
}

# boot NAME N INITRD ARGS...: boot N of the case NAME with its disks, each read back into
# NAME.N/<disk> (a file system not clean after its replay noted in NAME.unclean).
boot() {
  local d=$w/$1 n=$2 initrd=$3 disk
  shift 3
  # shellcheck disable=SC2086  # the cut module's arguments are words
  VM_DISKS="$d.usr.img $d.var.img $d.log.img $d.home.img" vm_boot "$d.root.img" "$initrd" "$d.$n.console" \
    $cut_boot_args "$@" || true
  mkdir -p "$d.$n"
  for disk in root usr var log home; do
    vm_read_back "$d.$disk.img" "$d.$n/$disk" || echo "$n $disk" >>"$d.unclean"
  done
}

# A rollback whose saved /home (40 MiB) does not fit onto /home's file system (32 MiB), on the old
# system's disks (read back as they are laid into nofit.0): refused with the figures before
# anything is written.
wanted nofit && head -c 41943040 /dev/urandom >"$h/root/pev_store/home/user/big" && disks nofit
rm -f "$h/root/pev_store/home/user/big"
if wanted nofit; then
  mkdir -p "$w/nofit.0"
  for disk in root usr var log home; do vm_read_back "$w/nofit.$disk.img" "$w/nofit.0/$disk" || true; done
fi

# A rollback whose /var lacks room once what it keeps there stays: /var's file system holds an
# earlier rollback's aside folder (36 MiB), which the restore keeps, and the saved /var takes 24
# MiB more, which fits only if that folder counted as freed (on the old system's disks, read back
# as they are laid into keptroom.0): refused with the figures before anything is written.
head -c 25165824 /dev/urandom >"$h/root/pev_store/var/lib/big"
mkdir -p "$h/var/.pev_rolled_back.20250101-000000"
head -c 37748736 /dev/urandom >"$h/var/.pev_rolled_back.20250101-000000/big"
! wanted keptroom || disks keptroom
rm -r "$h/root/pev_store/var/lib/big" "$h/var/.pev_rolled_back.20250101-000000"
if wanted keptroom; then
  mkdir -p "$w/keptroom.0"
  for disk in root usr var log home; do vm_read_back "$w/keptroom.$disk.img" "$w/keptroom.0/$disk" || true; done
fi

# A rollback whose /var has room for the saved /var (two files more) with 200 KiB to spare once an
# earlier rollback's aside folder there stays, as the judge counts it: the aside folder's size
# found on loop copies of the disks, from the shortfall that the judge gives for one far too large.
# resume_disks KIB: the old system's disks for the case "resume", the aside folder of KIB.
head -c 1048576 /dev/urandom >"$w/resume-a"
head -c 12582912 /dev/urandom >"$w/resume-b"
resume_disks() {
  mkdir -p "$h/var/.pev_rolled_back.20250101-000000"
  head -c "$(($1 * 1024))" "$w/resume-pad" >"$h/var/.pev_rolled_back.20250101-000000/pad"
  cp "$w/resume-a" "$s/var/lib/a.img" && cp "$w/resume-b" "$s/var/lib/b.img"
  touch -d 2020-01-01 "$s/var/lib/a.img" "$s/var/lib/b.img" "$s/var/lib"
  disks resume
  rm -r "$s/var/lib/a.img" "$s/var/lib/b.img" "$h/var/.pev_rolled_back.20250101-000000"
  touch -d 2020-01-01 "$s/var/lib"
}
if wanted resume; then
  head -c 52428800 /dev/urandom >"$w/resume-pad"
  resume_disks 51200
  short=$(resume_judged)
  [[ $short =~ ^[0-9]+$ ]] || fail "resume: the judge's shortfall on the loop copies: $short"
  resume_pad=$((51200 - ${short:-0} - 200))
  resume_disks "$resume_pad"
fi

# The switch (its console the list of the file tool calls of the cuts below), then the first boot
# of the new system, the rollback, the old system.
disks chain
boot chain 1 "$w/switch.img"
sed -n 's/^.*VX-OP \([0-9][0-9]*\) /\1 /p' "$w/chain.1.console" | tr -d '\r' >"$w/switch.ops"
cut_work=$w
# After the first boot, the rollback (its console the list of the file tool calls of the rollback),
# then beside the old system's boot: a rollback whose restore fails once it began (the rsync of its
# copy, after the passes that keep what it removes, fails as on a full disk), then the rollback again.
chain_case() {
  local disk fail_at
  boot chain 2 "$w/switch.img" vx.first_boot
  for disk in root usr var log home; do cp --sparse=always "$w/chain.$disk.img" "$w/partway.$disk.img"; done
  boot chain 3 "$w/rollback.img" rollback
  sed -n 's/^.*VX-OP \([0-9][0-9]*\) /\1 /p' "$w/chain.3.console" | tr -d '\r' >"$w/rollback.ops"
  fail_at=$(cut_call rollback '^rsync -aHAX ') || fail_at=any:0
  (
    boot partway 3 "$w/rollback.img" rollback "vx.fail=$fail_at"
    boot partway 4 "$w/rollback.img" rollback
  ) &
  boot chain 4 "$w/rollback.img"
  wait
}


# cut_boots NAME ARG...: the switch's boot of the disks NAME with the cut module's ARGs, then
# plain boots until a system runs (at most three); the number of the last boot in NAME.last.
# shellcheck disable=SC2317  # started by cut_pool
cut_boots() {
  local n=1
  boot "$1" 1 "$w/switch.img" "${@:2}"
  while ! grep -aq "VX-BOOT:" "$w/$1.$n.console" && ((n < 4)); do
    n=$((n + 1))
    boot "$1" "$n" "$w/switch.img"
  done
  echo "$n" >"$w/$1.last"
}

# The cuts: after the copy of the new /usr onto its file system (before its flush), after the
# rename of that copy into place, before the mount of /var/log (the last mount), after the first rename on /usr's file
# system and on /var's, and after the unmount of /usr once the switch is done. Each names its call
# by its tool's own count (cut_call), and "NAME|POINT|CALL" keeps the call as the uncut switch made
# it, which the cut boot must have cut.
cuts=$(for cut in "copy-usr|cp -a -- .*/usr/|after" "staged-usr|mv .*/usr/\.pev_new\.part|after" \
  "mount-log|mount .*/sysroot/var/log|before" "rename-usr|mv .* /sysroot/usr/\.pev_old|after" \
  "rename-var|mv .* /sysroot/var/\.pev_old|after" "umount-usr|umount .*/sysroot/usr|after"; do
  IFS='|' read -r name re when <<<"$cut"
  at=$(cut_call switch "$re") || at=
  echo "$name|$at:$when|$(cut_call_line switch "$at")"
done)
! wanted chain || chain_case &
! wanted nofit || cut_pool boot nofit 1 "$w/rollback.img" rollback
! wanted keptroom || cut_pool boot keptroom 1 "$w/rollback.img" rollback
# (the power cut once the copy's first file of /var/lib is in place, whichever of the restore's
# rsync calls lays it: the passes that keep what it removes come first; then the next rollback boot)
resume_cut=$(for n in 1 2 3 4 5 6 7 8 9; do printf 'rsync:%s:/sysroot/var/lib/a.img,' "$n"; done)
resume_cut=${resume_cut%,}
! wanted resume || cut_pool eval 'boot resume 1 "$w/rollback.img" rollback "vx.cut=$resume_cut"
  boot resume 2 "$w/rollback.img" rollback'
# (each case's disks laid here, one case after another: laying them writes the workspace's list
# of the package paths anew, and a disk made from the root meanwhile would take that list in part,
# its header alone, by which every entry of the host is one that no package owns)
while IFS='|' read -r name at _; do
  wanted "cut-$name" || continue
  # (a point that cut_call found no call for would boot uncut)
  case $at in :*)
    fail "cut-$name: its cut point names no call of the switch's list"
    continue
    ;;
  esac
  disks "cut-$name"
  cut_pool cut_boots "cut-$name" "vx.cut=$at"
done <<<"$cuts"
wait

has() { grep -aqF -- "$2" "$1" || fail "${1##*/}: no '$2'"; }
lacks() { ! grep -aqF -- "$2" "$1" || fail "${1##*/}: '$2'"; }
clean() { [[ ! -e $w/$1.unclean ]] || fail "$1: file system not clean after replay: $(cat "$w/$1.unclean")"; }
# sees CONSOLE SYSTEM USR VAR HOME: the system that ran and what it saw.
sees() {
  has "$1" "VX-BOOT: the $2 system runs"
  has "$1" "VX-USR: $3"
  has "$1" "VX-VAR: $4"
  has "$1" "VX-LOG: kept log"
  has "$1" "VX-HOME: $5"
  lacks "$1" "VX-MOUNT-FAILED"
}
# empty_points DIR WHAT: the root's mount-point folders hold nothing.
empty_points() {
  local p held
  for p in usr var home; do
    held=$(find "$1/root/$p" -mindepth 1 -printf '%P ' 2>&1)
    [[ -d $1/root/$p && -z $held ]] || fail "$2: the root's /$p is not an empty folder: $held"
  done
}
# aside DIR: the aside and staging folders left on the host's file systems, one a line.
aside() {
  local disk
  for disk in usr var log home; do
    (cd "$1/$disk" && find . -maxdepth 1 -name '.pev_*' -printf "$disk %P\n")
  done
  (cd "$1/root" && find . -maxdepth 1 -name '.pev_old' -printf "root %P\n")
}

c=$w/chain
clean chain
# The switch: the new /usr and /var, the nested /var/log and /home as they were, the old content
# aside on each file system.
sees "$c.1.console" new "new usr" "new rpmdb" "home after the backup"
expect_eq "$(cat "$c.1/root/etc/os-release")" NAME=new "switch: the new system in place"
expect_eq "$(cat "$c.1/usr/marker" "$c.1/usr/share/new-only")" "new usr
of the new /usr" "switch: the new /usr on its file system"
[[ -e $c.1/usr/lib/old-only ]] && fail "switch: the old /usr's file stays in place"
expect_eq "$(cat "$c.1/usr/.pev_old/marker" "$c.1/usr/.pev_old/lib/old-only")" "old usr
of the old /usr only" "switch: the old /usr aside on its file system"
expect_eq "$(cat "$c.1/var/lib/rpm/Packages")" "new rpmdb" "switch: the new /var on its file system"
expect_eq "$(cat "$c.1/var/.pev_old/lib/rpm/Packages")" "old rpmdb" "switch: the old /var aside on its file system"
[[ -d $c.1/var/log ]] || fail "switch: /var/log's mount point is gone"
expect_eq "$(cat "$c.1/log/kept")" "kept log" "switch: /var/log's content"
expect_eq "$(cat "$c.1/home/user/notes")" "home after the backup" "switch: /home"
empty_points "$c.1" switch
[[ -f $c.1/log/pev-boot.log ]] || fail "switch: no boot log on the /var/log file system"
if wanted chain; then
  # The first boot: every aside folder gone.
  has "$c.2.console" "pev: first boot done, the upgrade is complete"
  sees "$c.2.console" new "new usr" "new rpmdb" "home after the backup"
  expect_eq "$(aside "$c.2")" "" "first boot: the aside folders left"
  [[ -e $c.2/root/.pev_switch.journal ]] && fail "first boot: the journal stays"
  # The rollback: every tree back on its own file system, the mount-point folders empty.
  has "$c.3.console" "pev: the rollback is done; restarting into the restored system"
  lacks "$c.3.console" "VX-BOOT:"
  expect_eq "$(cat "$c.3/root/etc/os-release")" NAME=old "rollback: the old root"
  expect_eq "$(cat "$c.3/usr/marker" "$c.3/usr/lib/old-only")" "old usr
of the old /usr only" "rollback: the old /usr on its file system"
  [[ -e $c.3/usr/share/new-only ]] && fail "rollback: the new /usr's file stays"
  expect_eq "$(cat "$c.3/var/lib/rpm/Packages")" "old rpmdb" "rollback: the old /var on its file system"
  expect_eq "$(cat "$c.3/log/kept")" "kept log" "rollback: /var/log's content"
  expect_eq "$(cat "$c.3/home/user/notes")" "old home" "rollback: the old /home on its file system"
  [[ -e $c.3/home/user/later ]] && fail "rollback: what /home took after the backup stays"
  empty_points "$c.3" rollback
  # What the restore removed that the backup did not hold, kept on the file system it lay on (the
  # new /usr's own file, what /home took after the backup), counted and named in the log; the
  # tool's own first-boot unit removed, not kept.
  expect_eq "$(cat "$c.3"/usr/.pev_rolled_back.removed-*/usr/share/new-only \
    "$c.3"/home/.pev_rolled_back.removed-*/home/user/later 2>&1)" "of the new /usr
written after the backup" "rollback: the removed entries kept"
  has "$c.3.console" "that the restore removed, which its backup did not hold, in "
  [[ -n $(cd "$c.3/root" && ls -d etc/systemd/system/pev-first-boot.service \
    .pev_rolled_back.removed-*/etc/systemd/system/pev-first-boot.service 2>/dev/null) ]] &&
    fail "rollback: the tool's own first-boot unit stays or is kept"
  sees "$c.4.console" old "old usr" "old rpmdb" "old home"
fi

# host_listing DIR: paths, types, modes, link texts and digests of every disk read back into DIR,
# less lost+found, the boot log, the journal and the switch's id (every switch has its own).
host_listing() {
  local disk
  for disk in root usr var log home; do
    (cd "$1/$disk" && find . -path ./lost+found -prune -o ! -name .pev_switch.journal ! -name .pev_switch.id \
      ! -name pev-boot.log ! -name .pev-boot.log -printf "$disk %p %y %m %l\n" | LC_ALL=C sort &&
      find . -path ./lost+found -prune -o -type f ! -name .pev_switch.journal ! -name .pev_switch.id \
        ! -name pev-boot.log ! -name .pev-boot.log -exec md5sum {} + | sed "s|^|$disk |" | LC_ALL=C sort)
  done
}
# Every cut: the power went at the call chosen, and a later boot ends in the new system, every file
# system the same as after the uncut switch.
want=$(host_listing "$c.1")
while IFS='|' read -r name at call; do
  wanted "cut-$name" || continue
  k=cut-$name
  clean "$k"
  has "$w/$k.1.console" "VX-CUT "
  expect_eq "$(cut_called "$w/$k.1.console")" "$call" "$k ($at): the call cut"
  last=$(cat "$w/$k.last")
  sees "$w/$k.$last.console" new "new usr" "new rpmdb" "home after the backup"
  expect_eq "$(host_listing "$w/$k.$last")" "$want" "$k ($at): the disks after boot $last"
  expect_eq "$(tr -cd '\000' <"$w/$k.$last/log/pev-boot.log" | wc -c)" 0 "$k: NUL bytes in the boot log"
  case $name in
    rename-*) has "$w/$k.$last/log/pev-boot.log" "pev: resuming the switch from /sysroot/.pev_switch.journal" ;;
  esac
done <<<"$cuts"

if wanted chain; then
  # The restore that failed once it began: the boot stops before the root's init, the mark of the
  # restore begun stays; the next boot of the rollback restores whole, as the rollback above.
  clean partway
  has "$w/partway.3.console" "VX-FAIL "
  has "$w/partway.3.console" "is restored in part only: the boot stops here, before its init"
  lacks "$w/partway.3.console" "VX-BOOT:"
  [[ -e $w/partway.3/root/.pev_rollback.began && ! -e $w/partway.3/root/.pev_rollback.done ]] ||
    fail "partway: the restore is not marked begun and unfinished"
  has "$w/partway.4.console" "pev: the rollback is done; restarting into the restored system"
  # (the folders of what the restore kept named by the time of the boot that kept it)
  kept_named() { sed -E 's/\.pev_rolled_back\.removed-[0-9]+/.pev_rolled_back.removed-TIME/g' | LC_ALL=C sort; }
  expect_eq "$(host_listing "$w/partway.4" | kept_named)" "$(host_listing "$c.3" | kept_named)" \
    "partway: the disks after the next rollback"
fi

# (less the folders and the link that systemd makes on a root it switches into: /lib, /mnt, /root)
systems_own() { grep -vE '^root \./(lib|mnt|root) ' || true; }
if wanted nofit; then
  # The /home that does not fit: the figures, nothing changed, the running system boots on.
  clean nofit
  has "$w/nofit.1.console" "cannot take /home: needed "
  has "$w/nofit.1.console" "pev: rollback refused: "
  sees "$w/nofit.1.console" old "old usr" "old rpmdb" "home after the backup"
  expect_eq "$(host_listing "$w/nofit.1" | systems_own)" "$(host_listing "$w/nofit.0" | systems_own)" \
    "nofit: the disks after the refusal"
fi

if wanted keptroom; then
  # The /var that lacks room once the aside folder stays: the figures (the folder not counted as
  # freed), every disk as it was, the running system boots on.
  clean keptroom
  has "$w/keptroom.1.console" "cannot take /var: needed "
  has "$w/keptroom.1.console" "pev: rollback refused: "
  freed=$(tr -d '\r' <"$w/keptroom.1.console" | sed -n 's/.*cannot take \/var: .*, freed by the restore \([0-9]*\) KiB.*/\1/p' | head -n 1)
  ((${freed:-36864} < 36864)) || fail "keptroom: the aside folder counted as freed ('${freed}' KiB)"
  sees "$w/keptroom.1.console" old "old usr" "old rpmdb" "home after the backup"
  expect_eq "$(host_listing "$w/keptroom.1" | systems_own)" "$(host_listing "$w/keptroom.0" | systems_own)" \
    "keptroom: the disks after the refusal"
fi

if wanted resume; then
  # The rollback cut inside its copy with the room just enough: the first boot's judge lets it
  # begin, the power goes during the copy; the next boot resumes it (the judge does not refuse it)
  # and restores whole: /var as the store holds it, the aside folder kept, nothing of the cut left.
  clean resume
  has "$w/resume.1.console" "VX-CUT "
  lacks "$w/resume.1.console" "pev: rollback refused"
  lacks "$w/resume.1.console" "pev: the rollback is done"
  has "$w/resume.2.console" "pev: resuming the rollback's restore"
  has "$w/resume.2.console" "pev: the rollback is done; restarting into the restored system"
  lacks "$w/resume.2.console" "does not fit onto"
  expect_eq "$(cd "$w/resume.2/var" && find . -path ./lost+found -prune -o -printf '%p %y\n' | LC_ALL=C sort)" \
    "$(cd "$s/var" && { find . -path ./log -prune -o -printf '%p %y\n'
      printf '%s\n' "./lib/a.img f" "./lib/b.img f" "./log d" "./.pev_rolled_back.20250101-000000 d" \
        "./.pev_rolled_back.20250101-000000/pad f"; } | LC_ALL=C sort)" "resume: /var after the resumed restore"
  expect_eq "$(stat -c %s "$w/resume.2/var/.pev_rolled_back.20250101-000000/pad")" $((resume_pad * 1024)) \
    "resume: the aside folder kept"
  cmp -s "$w/resume.2/var/lib/a.img" "$w/resume-a" && cmp -s "$w/resume.2/var/lib/b.img" "$w/resume-b" ||
    fail "resume: /var/lib/a.img and b.img are not the store's"
fi

echo "boot times (s): $(cat "$w"/*.console.time | sort -n | tr '\n' ' ')"
end_checks
