#!/usr/bin/env bash
# The host's file systems as a boot step mounts them below the mounted root (lib-fstab.sh,
# lib-mount-table.sh, lib-host-fs.sh), on loop devices in the sandbox: the one fstab reader;
# pev_host_mount of a root whose fstab lists a nested /var/log before /var, /var by UUID (no udev
# links here: blkid finds it), /home by LABEL, a
# bind before the file system of its source, /opt on an LVM volume that nothing activated, a btrfs
# subvolume, and entries it leaves out (noauto, swap, network, tmpfs); in fstab order with the
# parents first, read-only or read-write as asked, and ended in the reverse order. An entry that
# cannot be mounted fails the call with its reason and leaves nothing mounted; a logical volume's
# name is read from its node. A store behind a link of the root to a disk of its own is reached by
# the rollback and the switch (which keeps the link), and by a rollback's loader step resumed after
# a cut; a disk that the fstab mounts inside the store is refused. A resumed rollback judges the
# mounts it writes through by the fstab it mounted by; absent nofail disks below which the store
# saved content refuse a rollback before it begins; a power cut while the rollback's room judge
# counts leaves no mark of a restore begun, so the next boot judges again; the boot log's join
# after a cut writes each line once; the restored system's guard ends a rollback's loader step
# that a cut stopped.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"
use_shell_checks

if [[ -z ${VX_SANDBOX:-} ]]; then
  for tool in losetup mkfs.ext4 blkid; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
  done
  rerun_in_sandbox --host-dev
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
module=$top/data/pev/dracut/99pev
logging=$top/data/pev/tools/script/log.sh
export PEV_DEVICE_WAIT=2 PEV_LOG_FILE=/dev/null
tmp=$(mktemp -d)
loops=() vg=
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  local status=$? dir dev
  for dir in $(awk -v t="$tmp/" 'index($5, t) == 1 { print $5 }' /proc/self/mountinfo | sort -r); do
    umount -l "$dir" 2>/dev/null || true
  done
  [[ -z $vg ]] || { vgchange -an "$vg" >/dev/null 2>&1; vgremove -ff "$vg" >/dev/null 2>&1; } || true
  for dev in "${loops[@]}"; do losetup -d "$dev" 2>/dev/null || true; done
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT

# lib FUNCTION ARG...: FUNCTION of the library in this shell's child, its output and status;
# with_lib SCRIPT ARG...: the shell text SCRIPT there, ARGs its positional parameters.
lib() {
  bash -c '. "$1"; . "$2/lib.sh"; shift 2; "$@"' lib "$logging" "$module" "$@"
}
with_lib() {
  bash -c '. "$1"; . "$2/lib.sh"; shift 2; eval "$0"' "$1" "$logging" "$module" "${@:2}"
}

# disk NAME SIZE [MKFS...]: a loop device over a new image NAME, made a file system by MKFS
# (default mkfs.ext4 -q -L NAME), into DISK.
disk() {
  local name=$1 size=$2
  shift 2
  truncate -s "$size" "$tmp/$name.img"
  DISK=$(losetup -f --show "$tmp/$name.img")
  loops+=("$DISK")
  if (($#)); then "$@" "$DISK" >/dev/null; else mkfs.ext4 -q -F -L "$name" "$DISK" >/dev/null; fi
  # (the step finds a device by its UUID through blkid: a busy machine shows a new one late)
  local uuid
  uuid=$(blkid -c /dev/null -p -o value -s UUID "$DISK") || return 0
  blkid_shows "$DISK" "UUID=$uuid" || fail "the loop device $DISK: blkid does not find UUID=$uuid"
}
put() { # put DEV FILE TEXT: TEXT written into FILE on the file system of DEV
  mkdir -p "$tmp/m"
  mount "$1" "$tmp/m"
  mkdir -p "$(dirname "$tmp/m/$2")"
  echo "$3" >"$tmp/m/$2"
  umount "$tmp/m"
}

# ---------------------------------------------------------------- the fstab reader
mkdir -p "$tmp/reader/etc"
printf '%s\n' '# comment' '' 'UUID=1 / xfs defaults 0 1' '  # indented comment' \
  $'/dev/vdb1\t/srv/\text4' 'LABEL=a /my\040data/ ext4 noatime 0 2'$'\r' 'lonely' \
  '/dev/vdc1 /boot/efi vfat umask=0077 0' >"$tmp/reader/etc/fstab"
got=$(with_lib 'pev_fstab_read "$1/etc/fstab"; printf "%s\n" "$PEV_FSTAB"' "$tmp/reader")
expect_eq "$got" 'UUID=1 / xfs defaults 1
/dev/vdb1 /srv ext4 defaults 0
LABEL=a /my\040data ext4 noatime 2
/dev/vdc1 /boot/efi vfat umask=0077 0' "the fstab as the one reader gives it"

# ---------------------------------------------------------------- the names of logical volumes
while IFS='|' read -r node want; do
  got=$(lib pev_lvm_volume "$node" || echo none)
  expect_eq "$got" "$want" "pev_lvm_volume $node"
done <<'VOLUMES'
/dev/mapper/vg0-opt|vg0/opt
/dev/mapper/my--vg-my--lv|my-vg/my-lv
/dev/mapper/vg-a-b|vg/a-b
/dev/vg0/opt|vg0/opt
/dev/sda1|none
/dev/disk/by-uuid/1234|none
/dev/mapper/nodash|none
VOLUMES

# ---------------------------------------------------------------- a host of many file systems
# LVM sees the loop devices of this test alone.
mkdir -p /etc/lvm
cat >/etc/lvm/lvm.conf <<'EOF'
devices {
  global_filter = [ "a|^/dev/loop[0-9]+$|", "r|.*|" ]
  filter = [ "a|^/dev/loop[0-9]+$|", "r|.*|" ]
  obtain_device_list_from_udev = 0
  use_devicesfile = 0
}
activation {
  udev_sync = 0
  udev_rules = 0
}
EOF
disk var 32M && var=$DISK
disk log 32M && log=$DISK
# (a label of its own: other tests may show loop disks of theirs meanwhile)
label=vxh$(tr -d '-' </proc/sys/kernel/random/uuid | cut -c1-10)
disk "$label" 32M && home=$DISK
disk data 32M && data=$DISK
# /opt on a logical volume that nothing activated, where the kernel has the device mapper (the
# boot tests have it); else on a disk of its own.
if dmsetup targets >/dev/null 2>&1; then
  disk pv 64M true && pv=$DISK
  vg=vxhost$(tr -d '-' </proc/sys/kernel/random/uuid | cut -c1-12)
  pvcreate -qq "$pv" >/dev/null && vgcreate -qq "$vg" "$pv" >/dev/null && lvcreate -qq -L 16M -n opt "$vg" >/dev/null
  opt=/dev/mapper/$vg-opt
  mkfs.ext4 -q -F "$opt" >/dev/null
else
  disk opt 32M && opt=$DISK
fi
put "$var" var.txt var
put "$log" log.txt log
put "$home" home.txt home
put "$data" backup/store.txt store
put "$opt" opt.txt opt
if [[ -n $vg ]]; then
  vgchange -an "$vg" >/dev/null
  [[ ! -e $opt ]] || fail "the volume is still active"
fi
r=$tmp/root
mkdir -p "$r"/{etc,var,home,opt,data,pev-store,mnt/usb,mnt/nfs,tmp}
cat >"$r/etc/fstab" <<EOF
/dev/vda / ext4 defaults 0 1
$log /var/log ext4 defaults 0 2
UUID=$(blkid -o value -s UUID "$var") /var ext4 defaults 0 2
LABEL=$label /home ext4 defaults 0 0
/data/backup /pev-store none bind 0 0
$data /data ext4 defaults 0 2
$opt /opt ext4 defaults 0 2
/dev/vx-no-such-usb /mnt/usb ext4 noauto 0 0
server:/export /mnt/nfs nfs defaults 0 0
/dev/vx-no-such-swap none swap sw 0 0
tmpfs /tmp tmpfs defaults 0 0
EOF
# points ROOT: the mount points below ROOT in the order they were mounted.
points() { awk -v r="$1" 'index($5, r "/") == 1 { print substr($5, length(r) + 1) }' /proc/self/mountinfo | tr '\n' ' '; }
got=$(with_lib 'pev_host_mount "$1" rw || { echo "status $?: $PEV_FSTAB_FAILURE"; exit 1; }
  cat "$1/var/var.txt" "$1/var/log/log.txt" "$1/home/home.txt" "$1/pev-store/store.txt" "$1/opt/opt.txt"
  echo write >"$1/var/written" && echo written
  printf "%s" "$PEV_HOST_MOUNTED" | tr "\n" " "; echo
  awk -v r="$1" "index(\$5, r \"/\") == 1 { print substr(\$5, length(r) + 1) }" /proc/self/mountinfo | tr "\n" " "; echo
  pev_host_umount' "$r" 2>&1)
expect_eq "$got" "var
log
home
store
opt
written
$r/opt $r/pev-store $r/data $r/home $r/var/log $r/var 
/var /var/log /home /data /pev-store /opt " \
  "the host's file systems: read-write, parents and a bind's source first, what the host mounts"
expect_eq "$(points "$r")" "" "the host's file systems: all unmounted after"
expect_eq "$(find "$r/var" "$r/opt" "$r/pev-store" "$r/home" -mindepth 1 | wc -l)" 0 \
  "the host's file systems: the mount points' folders stay empty"
[[ -z $vg || -e $opt ]] || fail "the host's file systems: the volume that nothing activated is active"

got=$(with_lib 'pev_host_mount "$1" ro || exit 1; { echo x >"$1/var/ro"; } 2>/dev/null && echo written || echo refused
  pev_host_umount' "$r" 2>&1)
expect_eq "$got" refused "the host's file systems, read-only: a write is refused"

# One entry that cannot be mounted: the call fails naming it, and nothing stays mounted.
cp "$r/etc/fstab" "$tmp/fstab.whole"
echo "/dev/vx-no-such-disk /srv ext4 defaults 0 2" >>"$r/etc/fstab"
got=$(with_lib 'pev_host_mount "$1" rw; echo "status $?: $PEV_FSTAB_FAILURE"' "$r" 2>&1)
[[ $got == "status 1: the /srv file system /dev/vx-no-such-disk of $r/etc/fstab could not be mounted: "*"(the device /dev/vx-no-such-disk did not show up in 2 s)" ]] ||
  fail "an entry that cannot be mounted: '$got'"
expect_eq "$(points "$r")" "" "an entry that cannot be mounted: nothing stays mounted"
cp "$tmp/fstab.whole" "$r/etc/fstab"

# A file system mounted at its place already (the image mounted /var) stays as it is.
mount "$var" "$r/var"
got=$(with_lib 'pev_host_mount "$1" rw || exit 1; printf "%s" "$PEV_HOST_MOUNTED" | grep -c "/var\$"; pev_host_umount' "$r")
expect_eq "$got" 0 "a file system mounted already: not mounted again"
expect_eq "$(points "$r")" "/var " "a file system mounted already: left mounted"
umount "$r/var"

# A file system that the image mounted read-only at its place (dracut's usrmount with "ro"): a
# step that writes has it read-write, and it is read-only again after.
mount -o ro "$var" "$r/var"
got=$(with_lib 'pev_host_mount "$1" rw || { echo "status $?: $PEV_FSTAB_FAILURE"; exit 1; }
  echo x >"$1/var/rw-now" && echo written && rm "$1/var/rw-now"; pev_host_umount
  { echo x >"$1/var/ro-again"; } 2>/dev/null && echo "written again" || echo "read-only again"' "$r" 2>&1 | grep -v "remounted read-write")
expect_eq "$got" "written
read-only again" "a file system mounted read-only already: remounted read-write for the step, read-only after"
expect_eq "$(points "$r")" "/var " "a file system mounted read-only already: left mounted"
umount "$r/var"

# Under BusyBox sh, whose "[ -w ]" is true for root on a read-only mount: whether the boot log's
# file system is written is judged by its options, so a read-only one is unmounted at the undo.
if command -v busybox >/dev/null; then
  got=$(PEV_LIB_DIR=$module busybox sh -c 'log_info() { :; }; log_warn() { echo "$*"; }; log_error() { echo "$*"; }
    . "$1/lib.sh"; pev_boot_log "$2" "$2/var/log/pev-boot.log"; pev_host_mount "$2" ro || exit 1
    pev_mount_rw "$2/var/log" && echo read-write || echo read-only; pev_host_umount' bb "$module" "$r" 2>&1)
  expect_eq "$got" read-only "BusyBox: a read-only mount is judged by its options"
  expect_eq "$(points "$r")" "" "BusyBox: the read-only file system of the boot log's folder is unmounted at the undo"
fi

# An rbind and its submounts, all unmounted at the undo; a nofail entry whose disk is absent (real
# mount: status 0, nothing mounted) stays unmounted with the entries below it, and one at a tree
# that a switch replaces is refused.
r2=$tmp/rbind-root
mkdir -p "$r2"/{etc,data,mnt/rb}
cat >"$r2/etc/fstab" <<EOF
$data /data ext4 defaults 0 2
$log /data/logs ext4 defaults 0 2
/data /mnt/rb none rbind 0 0
UUID=0bad0bad-0000-4000-8000-00000000abcd /mnt/usb ext4 nofail 0 0
$home /mnt/usb/part ext4 defaults 0 0
EOF
got=$(with_lib 'pev_host_mount "$1" rw || { echo "status $?: $PEV_FSTAB_FAILURE"; exit 1; }
  cat "$1/mnt/rb/logs/log.txt"; printf "%s" "$PEV_HOST_LEFT_OUT" | tr "\n" " "; echo
  awk -v r="$1" "index(\$5, r \"/\") == 1 { print substr(\$5, length(r) + 1) }" /proc/self/mountinfo | tr "\n" " "; echo
  pev_host_umount' "$r2" 2>&1 | grep -v 'stays unmounted')
expect_eq "$got" "log
/mnt/usb /mnt/usb/part 
/data /data/logs /mnt/rb /mnt/rb/logs " "an rbind, a nofail disk that is absent and an entry below it"
expect_eq "$(points "$r2")" "" "an rbind: its submounts unmounted at the undo too"
[[ -e $r2/mnt/usb/part ]] && fail "an entry below an absent nofail disk: its mount point was made"
printf 'UUID=0bad0bad-0000-4000-8000-00000000abcd /var ext4 nofail 0 0\n' >"$r2/etc/fstab"
got=$(with_lib 'pev_host_mount "$1" rw; echo "status $?: $PEV_FSTAB_FAILURE"' "$r2" 2>&1 | tail -n 1)
expect_eq "$got" "status 1: the /var file system UUID=0bad0bad-0000-4000-8000-00000000abcd of $r2/etc/fstab could not be mounted: mount exited 0 but mounted nothing there (the device /dev/disk/by-uuid/0bad0bad-0000-4000-8000-00000000abcd is not there)" \
  "an absent nofail disk at a tree that a switch replaces: refused"

# A restore through the file systems that the step itself mounted from the root's fstab: they are
# the host's own, even when a later look-up of their device fails (a disk that came and went, udev
# settling); one that the step did not mount and that no look-up finds is left alone, and a restore
# that must be whole then stops before it writes.
r3=$tmp/restore-root
mkdir -p "$r3"/{etc/pev,var,store/etc/pev,store/var}
printf 'UUID=%s /var ext4 defaults 0 2\n' "$(blkid -o value -s UUID "$var")" >"$r3/etc/fstab"
printf '[backup]\nstore_path = /store\n' >"$r3/etc/pev/pev.conf"
cp "$r3/etc/fstab" "$r3/etc/pev/pev.conf" -t "$r3/store/etc/" && mv "$r3/store/etc/pev.conf" "$r3/store/etc/pev/"
echo saved >"$r3/store/var/restored.txt"
printf 'backup-complete 1\n' >"$r3/store/.backup-complete"
mkdir -p "$tmp/flaky-bin"
printf '#!/bin/sh\ncase " $* " in *" -t "*) [ -e "$VX_FLAKY" ] && exit 2; : >"$VX_FLAKY" ;; esac\nexec %s "$@"\n' \
  "$(command -v blkid)" >"$tmp/flaky-bin/blkid"
chmod 0755 "$tmp/flaky-bin/blkid"
rm -f "$tmp/flaky.state"
got=$(PATH=$tmp/flaky-bin:$PATH VX_FLAKY=$tmp/flaky.state with_lib 'pev_host_mount "$1" rw || { echo "$PEV_FSTAB_FAILURE"; exit 1; }
  PEV_RESTORE_WHOLE=yes pev_restore_store "$1/store" "$1"; echo "status $?"; cat "$1/var/restored.txt"; pev_host_umount' "$r3" 2>&1)
expect_eq "$got" "status 0
saved" "a restore through the step's own mount whose later look-up fails"
mount "$var" "$r3/var" && rm -f "$r3/var/restored.txt" && : >"$r3/etc/extra" && : >"$tmp/flaky.state"
got=$(PATH=$tmp/flaky-bin:$PATH VX_FLAKY=$tmp/flaky.state with_lib 'PEV_RESTORE_WHOLE=yes pev_restore_store "$1/store" "$1"
  echo "status $?"; ls "$1/var" "$1/etc"' "$r3" 2>&1)
[[ $got == *"left alone $r3/var: "*"names no block device"*"the store's saved var is not restored"*"status 2"* ]] ||
  fail "a whole restore with a mount that no look-up finds: '$got'"
[[ $got == *restored.txt* || $got != *extra* ]] && fail "a whole restore with a mount that no look-up finds: it wrote: '$got'"
umount "$r3/var"
# A swap file of the fstab comes back whole: the store keeps it with holes (a backup's rsync -S
# writes the zeros it was made from as holes), and the restore's --sparse would too, which the
# kernel's swapon refuses. Its mode and swap signature come back; a sparse log stays sparse, and a
# swap entry of a device or of a file the store did not save is left alone.
r5=$tmp/swap-root
mkdir -p "$r5"/{etc/pev,store/etc/pev,store/var/log}
printf '/swapfile none swap sw 0 0\n/dev/vx-no-disk none swap sw 0 0\n/var/swap\\040unsaved none swap sw 0 0\n/var/lib/vx\\040swap none swap sw 0 0\n/var/kept/swap none swap sw 0 0\n' \
  >"$r5/store/etc/fstab"
printf '[backup]\nstore_path = /store\n' >"$r5/etc/pev/pev.conf"
cp "$r5/etc/pev/pev.conf" "$r5/store/etc/pev/"
for f in swapfile "var/lib/vx swap" var/kept/swap; do
  mkdir -p "$(dirname "$r5/store/$f")"
  truncate -s 64M "$r5/store/$f" && chmod 0600 "$r5/store/$f" && mkswap -q -L vxswap "$r5/store/$f" >/dev/null
done
truncate -s 1G "$r5/store/var/log/lastlog" && printf x | dd of="$r5/store/var/log/lastlog" bs=1 seek=$((1 << 29)) conv=notrunc status=none
printf 'backup-complete 1\n' >"$r5/store/.backup-complete"
holes() { stat -c '%b %B %s' "$1" | awk '{ exit !($1 * $2 < $3) }'; }
holes "$r5/store/swapfile" || fail "a swap file of the store: no holes to begin with"
got=$(with_lib 'PEV_RESTORE_UNTOUCHED=/var/kept pev_restore_store "$1/store" "$1"; echo "status $?"' "$r5" 2>&1)
expect_eq "$got" "status 0" "a restore of a swap file"
for f in swapfile "var/lib/vx swap"; do
  holes "$r5/$f" && fail "a restored swap file has holes: $f $(stat -c '%b %B %s' "$r5/$f")"
done
[[ -e $r5/var/kept/swap ]] && fail "a swap file of a path the restore leaves alone was written"
expect_eq "$(stat -c '%a %s' "$r5/swapfile")" "600 67108864" "a restored swap file's mode and length"
expect_eq "$(blkid -p -o value -s TYPE "$r5/swapfile" 2>/dev/null)/$(blkid -p -o value -s LABEL "$r5/swapfile" 2>/dev/null)" \
  "swap/vxswap" "a restored swap file's signature"
holes "$r5/var/log/lastlog" || fail "a sparse log came back dense"
cmp -s "$r5/store/swapfile" "$r5/swapfile" || fail "a restored swap file differs from the saved one"
# A swap file that the fstab names through a link (the name itself, or a folder on its way) is the
# file it leads to inside the root, and comes back whole; one whose links loop is named with its
# reason. XFS's own names of its ACLs neither come from the store nor go from a root's file that
# the copy keeps; the lost+found of the store's own file system is no saved tree.
r6=$tmp/swap-link-root
mkdir -p "$r6"/{etc/pev,var/sw,store/etc/pev,store/var/sw}
printf '/var/swaplink none swap sw 0 0\n/var/swapdir/two none swap sw 0 0\n/var/loop none swap sw 0 0\n' >"$r6/store/etc/fstab"
printf '[backup]\nstore_path = /store\n' >"$r6/etc/pev/pev.conf"
cp "$r6/etc/pev/pev.conf" "$r6/store/etc/pev/"
for f in target two; do
  truncate -s 32M "$r6/store/var/sw/$f" && chmod 0600 "$r6/store/var/sw/$f" && mkswap -q "$r6/store/var/sw/$f" >/dev/null
done
ln -s /var/sw/target "$r6/store/var/swaplink" && ln -s sw "$r6/store/var/swapdir" && ln -s /var/loop "$r6/store/var/loop"
printf 'same' >"$r6/store/var/acl" && printf 'same' >"$r6/var/acl" && touch -r "$r6/store/var/acl" "$r6/var/acl"
setfattr -n trusted.SGI_ACL_FILE -v store "$r6/store/var/acl" && setfattr -n user.kept -v 1 "$r6/store/var/acl" &&
  setfattr -n trusted.SGI_ACL_FILE -v host "$r6/var/acl" || fail "no trusted attributes here"
mkdir -p "$r6/store/lost+found" "$r6/lost+found" && echo store >"$r6/store/lost+found/#12" && echo root >"$r6/lost+found/#99"
printf 'backup-complete 1\n' >"$r6/store/.backup-complete"
got=$(PEV_RSYNC_XATTR=yes with_lib 'pev_restore_store "$1/store" "$1"; echo "status $?"' "$r6" 2>&1)
[[ $got == *"the swap file /var/loop of the restored fstab was not made whole: its name leads through more than 40 links"*"status 0" ]] ||
  fail "a restore of swap files named through links: '$got'"
for f in target two; do
  holes "$r6/var/sw/$f" && fail "a swap file named through a link came back with holes: $f"
done
expect_eq "$(getfattr -h -d -m - --absolute-names "$r6/var/acl" 2>/dev/null | grep -v '^#' | sort | tr '\n' ' ')" \
  ' trusted.SGI_ACL_FILE="host" user.kept="1" ' "XFS's own ACL names across a restore"
expect_eq "$(ls -A "$r6/lost+found")" "#99" "the root's lost+found beside the store's own"
# A resumed rollback mounts the host by the copy of the fstab that its first boot mounted by, and
# its restore judges the mounts it writes through by that copy too: /var, mounted at its place
# before the step (as the image may), is the disk that the copy names by UUID=, while the root's
# fstab, restored in part, names a LABEL that no disk carries there. By the root's fstab (a whole
# restore without the copy) /var is left alone and the restore stops before it writes; the resumed
# rollback restores the saved /var through it.
r4=$tmp/resumed-root
mkdir -p "$r4"/{etc/pev,var,store/etc/pev,store/var}
printf 'LABEL=vx-no-such-label /var ext4 defaults 0 2\n' >"$r4/etc/fstab"
printf 'UUID=%s /var ext4 defaults 0 2\n' "$(blkid -o value -s UUID "$var")" >"$r4/.pev_rollback.fstab"
printf '[backup]\nstore_path = /store\n' >"$r4/etc/pev/pev.conf"
cp "$r4/etc/fstab" "$r4/store/etc/" && cp "$r4/etc/pev/pev.conf" "$r4/store/etc/pev/"
echo saved >"$r4/store/var/restored.txt"
printf 'backup-complete 1\ntool=pev\n' >"$r4/store/.backup-complete"
mount "$var" "$r4/var" && rm -f "$r4/var/restored.txt"
got=$(with_lib 'PEV_RESTORE_WHOLE=yes pev_restore_store "$1/store" "$1"; echo "status $?"; ls "$1/var"' "$r4" 2>&1)
[[ $got == *"left alone $r4/var: "*"names no block device"*"the store's saved var is not restored"*"status 2"* && $got != *restored.txt* ]] ||
  fail "a whole restore judged by the root's fstab restored in part: '$got'"
: >"$r4/.pev_rollback.began"
echo "written after the backup" >"$r4/var/after.db"
got=$(with_lib 'pev_boot_rollback "$1"; echo "status $?"; cat "$1/var/restored.txt"' "$r4" 2>&1) || :
[[ $got == *"status 0"$'\n'saved ]] || fail "a resumed rollback judged by the copy of the fstab it mounted by: '$got'"
[[ $got == *"left alone"* ]] && fail "a resumed rollback judged by the copy of the fstab it mounted by: a mount left alone: '$got'"
# (what it removed from the /var of its own, which the store lacks, kept on that file system)
kept=$(cd "$r4/var" && ls -d .pev_rolled_back.removed-* 2>/dev/null) || kept=
expect_eq "$(cat "$r4/var/$kept/var/after.db" 2>&1)/$(stat -c %d "$r4/var/$kept/var/after.db" 2>&1)" \
  "written after the backup/$(stat -c %d "$r4/var")" "a rollback through a /var of its own: what it removed kept on /var"
[[ ! -e $r4/var/after.db && $got == *"pev: kept "[0-9]*" that the restore removed, which its backup did not hold, in /var/$kept"* ]] ||
  fail "a rollback through a /var of its own: the kept entries named: '$got'"
umount "$r4/var"

# A rollback keeps a tool's folder that the root holds through a link where the link leads, in a
# tree that the store saved: the tool's later output there stays, the rest of that tree is restored.
r6=$tmp/tool-link-root
mkdir -p "$r6"/{etc/pev,opt,var/lib/vx-tool,store/etc/pev,store/opt,store/var/lib}
echo '/dev/vda1 / ext4 defaults 0 1' >"$r6/etc/fstab"
cp "$r6/etc/fstab" "$r6/.pev_rollback.fstab"
printf '[backup]\nstore_path = /store\n' >"$r6/etc/pev/pev.conf"
cp "$r6/etc/fstab" "$r6/store/etc/" && cp "$r6/etc/pev/pev.conf" "$r6/store/etc/pev/"
echo saved >"$r6/store/var/lib/saved.txt"
echo later >"$r6/var/lib/vx-tool/report.json"
echo upgraded >"$r6/var/lib/upgraded.txt"
ln -s /var/lib/vx-tool "$r6/opt/Velantrimox-upgrade"
printf 'backup-complete 1\ntool=pev\n' >"$r6/store/.backup-complete"
: >"$r6/.pev_rollback.began"
got=$(with_lib 'pev_boot_rollback "$1"; echo "status $?"' "$r6" 2>&1) || :
[[ $got == *"status 0" ]] || fail "a rollback with a tool's folder through a link: '$got'"
expect_eq "$(cat "$r6/var/lib/vx-tool/report.json" "$r6/var/lib/saved.txt" 2>&1)" $'later\nsaved' \
  "a rollback keeps the tool's folder where its link leads and restores the rest"
[[ -L $r6/opt/Velantrimox-upgrade && ! -e $r6/var/lib/upgraded.txt ]] || fail "a rollback with a tool's folder through a link: the link or the restore"

# ---------------------------------------------------------------- absent nofail disks
# A rollback (a restore that must be whole) on a host whose nofail disks of the fstab are absent
# (real mount: status 0, nothing mounted): where the store saved content below one (/home,
# /var/lib/gone below the saved /var), it is refused before its mark of a restore begun, the disk
# and what to do named, the root as it was, and the running system boots on (status 3); resumed
# (that mark there, the host mounted by the copy of the fstab, which the line of the disk left out
# names), the same refusal keeps the rollback entry (status 1). Where the store saved
# nothing below it (its folder there holds an empty lost+found alone), the disk stays left alone
# and the rollback restores the rest.
nf=$tmp/nofail-root
while IFS='|' read -r name lines saved began status text; do
  text=${text//'$nf'/$nf}
  rm -rf "$nf"
  mkdir -p "$nf"/{etc/pev,home,var/lib/gone,srv/usb,store/etc/pev}
  printf '[backup]\nstore_path = /store\n' >"$nf/etc/pev/pev.conf"
  printf '%b' "$lines" | tee "$nf/etc/fstab" >"$nf/store/etc/fstab"
  cp "$nf/etc/pev/pev.conf" "$nf/store/etc/pev/"
  echo broken >"$nf/etc/passwd" && echo saved >"$nf/store/etc/passwd"
  for item in $saved; do
    case $item in
      */) mkdir -p "$nf/store/$item" ;;
      *) mkdir -p "$(dirname "$nf/store/$item")" && echo saved >"$nf/store/$item" ;;
    esac
  done
  printf 'backup-complete 1\ntool=pev\n' >"$nf/store/.backup-complete"
  [[ -z $began ]] || { : >"$nf/.pev_rollback.began" && cp "$nf/etc/fstab" "$nf/.pev_rollback.fstab"; }
  before=$(cd "$nf" && find . -printf '%p %y %s\n' | LC_ALL=C sort)
  got=$(PEV_DEVICE_WAIT=0 with_lib 'pev_boot_rollback "$1"; echo "status $?"' "$nf" 2>&1)
  [[ $got == *"status $status" ]] || fail "absent nofail disks, $name: the status: $got"
  [[ $got == *"$text"* ]] || fail "absent nofail disks, $name: no '$text' in: $got"
  # (resumed, the host is mounted by the copy of the fstab that the first boot mounted by)
  [[ -z $began || $got == *" of $nf/.pev_rollback.fstab stays unmounted, as its nofail lets it"* ]] ||
    fail "absent nofail disks, $name: the line of the disk left out does not name the fstab it mounts by: $got"
  expect_eq "$(points "$nf")" "" "absent nofail disks, $name: nothing left mounted"
  if [[ $status == 0 ]]; then
    expect_eq "$(cat "$nf/etc/passwd"; ls -A "$nf/srv/usb")" saved "absent nofail disks, $name: restored, the disk's mount point left alone"
  else
    expect_eq "$(cd "$nf" && find . -printf '%p %y %s\n' | LC_ALL=C sort)" "$before" "absent nofail disks, $name: the root as it was"
  fi
done <<'ROWS'
/home saved|UUID=0bad0bad-0000-4000-8000-000000000001 /home ext4 nofail 0 0\n|home/ann/notes||3|pev: rollback refused: the /home file system UUID=0bad0bad-0000-4000-8000-000000000001 (nofail) is absent, and the backup saved /home; attach it and prepare the rollback again; nothing is restored; the root stays as it is
below a saved tree|UUID=0bad0bad-0000-4000-8000-000000000002 /var/lib/gone ext4 defaults,nofail 0 2\n|var/lib/gone/db var/log/messages||3|pev: rollback refused: the /var/lib/gone file system UUID=0bad0bad-0000-4000-8000-000000000002 (nofail) is absent, and the backup saved /var/lib/gone; attach it and prepare the rollback again; nothing is restored; the root stays as it is
two of them|UUID=0bad0bad-0000-4000-8000-000000000001 /home ext4 nofail 0 0\nUUID=0bad0bad-0000-4000-8000-000000000002 /var/lib/gone ext4 nofail 0 0\n|home/ann/notes var/lib/gone/db||3|pev: rollback refused: the /home file system UUID=0bad0bad-0000-4000-8000-000000000001 (nofail) is absent, and the backup saved /home;
resumed|UUID=0bad0bad-0000-4000-8000-000000000001 /home ext4 nofail 0 0\n|home/ann/notes|yes|1|pev: rollback refused: the /home file system UUID=0bad0bad-0000-4000-8000-000000000001 (nofail) is absent, and the backup saved /home; attach it; the rollback entry stays and the next boot with rollback tries again
nothing saved|UUID=0bad0bad-0000-4000-8000-000000000003 /srv/usb ext4 nofail 0 0\n|srv/usb/lost+found/ srv/data||0|left alone $nf/srv/usb: its nofail file system of the fstab is not mounted
ROWS

# ---------------------------------------------------------------- the boot log joined after a cut
# The waiting log of a boot step (on the root, while /var, the log's file system, is not mounted)
# joins the log on /var once it is mounted. A cut between the append and the removal of the
# waiting log (the test's cut point), then the next boot: each waiting line is in the log once. A
# cut that left only a beginning of the append on the disk (a NUL byte after it, the length
# without the text): the next boot writes the waiting lines whole, once.
disk logvar 16M && logvar=$DISK
lj=$tmp/join-root
mkdir -p "$lj"/{etc,var}
printf 'UUID=%s /var ext4 defaults 0 2\n' "$(blkid -o value -s UUID "$logvar")" >"$lj/etc/fstab"
put "$logvar" log/pev-boot.log "the earlier boot"
printf 'waiting 1\nwaiting 2\n' >"$lj/.pev-boot.log"
got=$(PEV_CUT_AFTER=log_join with_lib 'pev_power_cut() { exit 99; }; pev_boot_log "$1" "$1/var/log/pev-boot.log"
  pev_host_mount "$1" rw; echo "status $?"' "$lj" 2>&1) || :
[[ $got == *"test power cut after step log_join" ]] || fail "the boot log, cut in the join: '$got'"
umount "$lj/var"
[[ -e $lj/.pev-boot.log ]] && fail "the boot log, cut in the join: the waiting log kept its name"
with_lib 'pev_boot_log "$1" "$1/var/log/pev-boot.log"; log_info "the next boot"; pev_host_mount "$1" rw && pev_host_umount
  pev_boot_log_end' "$lj" >/dev/null 2>&1
mount -o ro "$logvar" "$tmp/m"
expect_eq "$(sed 's/^[0-9-]* [0-9:]* //' "$tmp/m/log/pev-boot.log")" "the earlier boot
waiting 1
waiting 2
[INFO] the next boot" "the boot log, cut in the join: each line once"
umount "$tmp/m"
expect_eq "$(cd "$lj" && ls -A | grep -c 'pev-boot')" 0 "the boot log, cut in the join: no waiting log stays"
mount "$logvar" "$tmp/m"
size=$(wc -c <"$tmp/m/log/pev-boot.log")
printf 'wait' >>"$tmp/m/log/pev-boot.log" && printf '\0\0\0' >>"$tmp/m/log/pev-boot.log"
umount "$tmp/m"
printf 'waiting 3\n' >"$lj/.pev-boot.log.join.$size"
with_lib 'pev_boot_log "$1" "$1/var/log/pev-boot.log"; pev_boot_log_end' "$lj" >/dev/null 2>&1
mount -o ro "$logvar" "$tmp/m"
expect_eq "$(sed 's/^[0-9-]* [0-9:]* //' "$tmp/m/log/pev-boot.log" | tail -n 2)" "[INFO] the next boot
waiting 3" "the boot log, a beginning of the append on the disk: the line once, whole"
expect_eq "$(tr -cd '\000' <"$tmp/m/log/pev-boot.log" | wc -c)" 0 "the boot log, a beginning of the append on the disk: NUL bytes"
umount "$tmp/m"
expect_eq "$(cd "$lj" && ls -A | grep -c 'pev-boot')" 0 "the boot log, a beginning of the append on the disk: no waiting log stays"

# ---------------------------------------------------------------- a rollback's loader step ended by the guard
# A cut in the rollback's loader step after the menu of before was on the disk: the restored
# system boots, and its image's guard (pev_rollback_tidy) ends the step: the rollback entry's
# kernel and image, the mark of the restore begun, the copy of the fstab and the kept place of the
# store go, and the lines waiting on the root join the log on /var, the log's own file system. A
# cut after the mark of the restore begun went: what is left beside the done mark goes.
disk tidyvar 16M && tidyvar=$DISK
put "$tidyvar" log/earlier "the log's folder"
td=$tmp/tidy-root
mkdir -p "$td"/{etc/pev,var,boot/grub2,store/etc/pev,store/boot/grub2}
printf 'UUID=%s /var ext4 defaults 0 2\n' "$(blkid -o value -s UUID "$tidyvar")" | tee "$td/etc/fstab" >"$td/.pev_rollback.fstab"
printf '[backup]\nstore_path = /store\n' | tee "$td/etc/pev/pev.conf" >"$td/store/etc/pev/pev.conf"
echo "menuentry old" | tee "$td/boot/grub2/grub.cfg" >"$td/store/boot/grub2/grub.cfg"
echo kernel >"$td/boot/vmlinuz-rollback" && echo image >"$td/boot/initramfs-rollback.img" && echo old >"$td/boot/vmlinuz-old"
echo /store >"$td/.pev_rollback.store"
: >"$td/.pev_rollback.began" && : >"$td/.pev_rollback.done"
echo "the loader step's line" >"$td/.pev-boot.log"
got=$(with_lib 'pev_rollback_tidy "$1"; echo "status $?"' "$td" 2>&1)
[[ $got == *"status 0" ]] || fail "the guard's end of the loader step: $got"
expect_eq "$(cd "$td" && LC_ALL=C ls -A | grep -v -e '^store$' -e '^etc$' -e '^var$' | tr '\n' ' '; LC_ALL=C ls boot | tr '\n' ' ')" \
  ".pev_rollback.done boot grub2 vmlinuz-old " "the guard's end of the loader step: the marks, the copies and the rollback entry's files"
expect_eq "$(cat "$td/boot/grub2/grub.cfg")" "menuentry old" "the guard's end of the loader step: the menu of before"
expect_eq "$(points "$td")" "" "the guard's end of the loader step: nothing left mounted"
mount -o ro "$tidyvar" "$tmp/m"
got=$(sed 's/^[0-9-]* [0-9:]* //' "$tmp/m/log/pev-boot.log" 2>&1) || :
umount "$tmp/m"
[[ $got == "the loader step's line"$'\n'*"pev: the rollback is done" ]] || fail "the guard's end of the loader step: the log on /var: $got"
echo /store >"$td/.pev_rollback.store" && cp "$td/etc/fstab" "$td/.pev_rollback.fstab"
got=$(with_lib 'pev_rollback_tidy "$1"; echo "status $?"' "$td" 2>&1)
expect_eq "$got:$(cd "$td" && ls -A | grep -c '^\.pev_rollback')" "status 0:1" "the guard after a cut past the mark of the restore begun"
# A cut in the guard's join of its lines once the loader step ended (appended to the log on /var,
# the renamed waiting log not removed yet): the done mark alone is left, and the next boot's guard
# joins the lines once. Lines waiting without any mark of a rollback join too, and a link in the
# place of a waiting log goes.
: >"$td/.pev_rollback.began" && echo /store >"$td/.pev_rollback.store"
echo "the line of the cut join" >"$td/.pev-boot.log"
got=$(PEV_CUT_AFTER=log_join with_lib 'pev_power_cut() { exit 99; }; pev_rollback_tidy "$1"' "$td" 2>&1) || :
[[ $got == *"test power cut after step log_join" ]] || fail "the guard cut in its join: $got"
for dir in $(awk -v r="$td/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo | sort -r); do umount "$dir"; done
expect_eq "$(cd "$td" && LC_ALL=C ls -A | grep '^\.pev' | sed 's/\.join\.[0-9]*$/.join.N/' | tr '\n' ' ')" \
  ".pev-boot.log.join.N .pev_rollback.done " "the guard cut in its join: what the root holds"
# log_count TEXT: how many lines of the log on /var hold TEXT.
log_count() {
  mount -o ro "$tidyvar" "$tmp/m"
  grep -c -F -- "$1" "$tmp/m/log/pev-boot.log" || :
  umount "$tmp/m"
}
got=$(with_lib 'pev_rollback_tidy "$1"; echo "status $?"' "$td" 2>&1)
expect_eq "$got:$(log_count "the line of the cut join"):$(cd "$td" && ls -A | grep -c 'pev-boot')" "status 0:1:0" \
  "the guard cut in its join, the next boot: its status, the line once in the log, no waiting log"
rm "$td/.pev_rollback.done"
echo "a line waiting alone" >"$td/.pev-boot.log" && ln -s /nowhere "$td/.pev-boot.log.join.7"
got=$(with_lib 'pev_rollback_tidy "$1"; echo "status $?"' "$td" 2>&1)
expect_eq "$got:$(log_count "a line waiting alone"):$(cd "$td" && ls -A | grep -c 'pev-boot')" "status 0:1:0" \
  "the guard with lines waiting and no rollback: its status, the line once in the log, no waiting log or link"

# ---------------------------------------------------------------- the room of a restore
# A restore onto a root whose /var is an ext4 file system of its own (4 KiB blocks, named by UUID=
# in the root's fstab), by the real rsync: each row fills /var up to the judge's boundary, the
# store's file FILE sized so that the restore needs one block more than /var can take (refused
# with the figures, every disk as it was) or just what it can take (the restore finishes, as the
# store holds it). Rows: what the rollback keeps on /var by a rule with a wildcard (an earlier
# rollback's or switch's aside folder) is no room that the restore frees; a file that the restore
# replaces needs its new copy beside the old one (by pev.sh rescue, the rescue's call), while a
# large file that both sides hold alike is left as it is and needs no room; the store (on this
# sandbox's tmpfs, where a folder takes no block) adds 1,500 folders, each of which takes a block
# of /var and its folder more; the root holds those folders already, empty (as a restore cut short
# left them): no file that the copy makes smaller or replaces. A sparse file of the store keeps its
# holes.
# Each side is "PATH:KiB:SEED ...", a file of KiB random bytes (SEED gives its content), below
# /var; "PATH/:N" is N empty folders PATH/1 ... PATH/N.
room_root=$tmp/room-root
disk room 28M mkfs.ext4 -q -F -b 4096 && room=$DISK
room_uuid=$(blkid -o value -s UUID "$room")
# room_lay ROOT_SIDE STORE_SIDE FILE KIB: the root and its store, FILE of the store's /var KIB large.
room_lay() {
  local item path kib seed s=$room_root/pev-store
  mountpoint -q "$room_root/var" && umount "$room_root/var"
  rm -rf "$room_root"
  mkdir -p "$room_root"/{etc/pev,var} "$s/var"
  printf '[backup]\nstore_path = /pev-store\n' >"$room_root/etc/pev/pev.conf"
  printf '/dev/vda / ext4 defaults 0 1\nUUID=%s /var ext4 defaults 0 2\n' "$room_uuid" >"$room_root/etc/fstab"
  cp -a "$room_root/etc" "$s/"
  printf 'backup-complete 1\ntool=pev\n' >"$s/.backup-complete"
  mkfs.ext4 -q -F -b 4096 -U "$room_uuid" "$room" >/dev/null
  mount "$room" "$room_root/var"
  room_items "$room_root/var" "$1"
  room_items "$s/var" "$2" "$3" "$4"
  # (one time for every entry of both sides: which of the root's files the judge takes for the
  # store's own, by length and time, must not hang on the second the two sides were laid in)
  find "$room_root/var" "$s/var" -exec touch -h -d @1600000000 {} +
  sync
}
# room_items DIR ITEMS [FILE KIB]: the ITEMS of a side of the table laid below DIR, FILE KIB large.
room_items() {
  local item path kib seed
  for item in $2; do
    IFS=: read -r path kib seed <<<"$item"
    if [[ $path == */ ]]; then
      (cd "$1" && mkdir -p "$path" && cd "$path" && seq "$kib" | xargs mkdir)
      continue
    fi
    [[ $path == "${3:-}" ]] && kib=$4
    mkdir -p "$(dirname "$1/$path")"
    room_bytes "$seed" "$((kib * 1024))" >"$1/$path"
  done
}
# room_bytes SEED BYTES: BYTES bytes whose content SEED alone decides.
room_bytes() { { openssl enc -aes-128-ctr -pass "pass:$1" -nosalt -pbkdf2 </dev/zero 2>/dev/null || :; } | head -c "$2"; }
room_listing() { (cd "$room_root" && find . -printf '%p %y %s\n' | LC_ALL=C sort && find . -type f -exec md5sum {} + | LC_ALL=C sort); }
# room_restore HOW KEEP: the restore of the store onto the root (HOW "rescue": pev.sh rescue; "lib":
# pev_restore_store with PEV_RESTORE_UNTOUCHED=KEEP, as the rollback calls it); its output and status.
room_restore() {
  if [[ $1 == rescue ]]; then
    bash "$module/pev.sh" rescue "$room_root/pev-store" "$room_root" 2>&1 && echo "status 0" || echo "status $?"
  else
    with_lib 'PEV_RESTORE_UNTOUCHED=$2 pev_restore_store "$1/pev-store" "$1" && echo "status 0" || echo "status $?"' "$room_root" "$2" 2>&1
  fi
}
# The room judge's count alone (lib-restore-room.awk, its two steps joined by the sort), on
# listings as stat gives them (NUL-ended records made lines as the judge makes them), for a /var of
# 4 KiB blocks with 20 KiB free and 100 free inodes: the store's new empty folder takes a block;
# the folder that both sides hold, empty on both (no line below it), none, and it is no file; a
# file of 100 bytes whose data the store keeps in its inode a block, a sparse one of 64 MiB what it
# holds (a block), a link of 70 bytes a block and one of 5 none, a file of two names once, a file
# of 5,000 bytes two blocks whatever the store's blocks; the root's file that the restore deletes
# and the one that it replaces (made smaller) are freed, its kept folder neither; the replaced file
# is the one named as needing room beside the rest; the inodes made (7, one more for the temporary
# of the file replaced) less those freed (2). Resumed, the root's file with the time of the
# store's and another length is one that the interrupted copy left cut short: named, freed and not
# replaced. A listing that failed (with what find said) and a count that got the listing in part
# only are named; a name that holds a line end and what looks like a record or a listing's end is
# one entry of that name. Each in mawk, gawk and BusyBox awk.
room_awks=()
for awk in mawk gawk "busybox awk"; do
  command -v "${awk%% *}" >/dev/null && room_awks+=("$awk")
done
((${#room_awks[@]} == 3)) || fail "the count alone: mawk, gawk and BusyBox awk are not all here: ${room_awks[*]}"
room_count() { # room_count AWK FILTER [AWK_ARG...]: the count of the listing on standard input
  local awk=$1 filter=$2
  shift 2
  with_lib pev_room_records | LC_ALL=C $awk -v step=lines -f "$module/lib-restore-room.awk" |
    LC_ALL=C sort -t "$(printf '\t')" -k1,1 | $filter | LC_ALL=C $awk "$@" -f "$module/lib-restore-room.awk"
}
room_stated() { # room_stated TIME [STATUS [NAME]]: the listings, the root's /var/old of time TIME
  printf 'F\t7:9\t20\t/var\t4096\t100\text4\t-\0K\t/var/keep/\0P\t/var/\t7:9\0\tW\tR\t/var/\0'
  printf '%s\0' "41ed 4096 8 512 4 2 1000 ./var" "41ed 4096 8 512 2 3 1000 ./var/empty" \
    "81a4 10000 24 512 1 4 $1 ./var/old" "81a4 8192 16 512 1 5 1000 ./var/gone" \
    "41ed 4096 8 512 2 6 1000 ./var/keep" "81a4 999999 2000 512 1 7 1000 ./var/keep/x"
  printf '\tE\t0\0\tW\tS\t/var/\0'
  printf '%s\0' "41ed 0 0 512 5 2 2000 ./var" "41ed 0 0 512 2 3 2000 ./var/empty" "41ed 0 0 512 2 4 2000 ./var/new" \
    "81a4 100 0 512 1 5 2000 ./var/tiny" "81a4 67108864 8 512 1 6 2000 ./var/holes" \
    "a1ff 70 0 512 1 7 2000 ./var/long" "a1ff 5 0 512 1 8 2000 ./var/short" \
    "81a4 4096 8 512 2 9 2000 ./var/h1" "81a4 4096 8 512 2 9 2000 ./var/h2" "81a4 5000 16 512 1 10 2000 ./var/old" \
    ${3:+"81a4 0 0 512 1 11 2000 ./var/$3"}
  [[ ${2:-0} == 0 ]] || printf '\tM\t%s\0' "find: './var/lost': Permission denied"
  printf '\tE\t%s\0' "${2:-0}"
}
forged=$'x\n\tE\t0\n81a4 1 99999999 512 1 4242 0 ./var/fake'
for awk in "${room_awks[@]}"; do
  expect_eq "$(room_stated 1000 | room_count "$awk" cat)" \
    "$(printf 'T\t7:9\t20\t/var\t28\t20\t4\t4\t/var\t0\t6\t100\t32\t4\t0\t0\nC\t7:9\t8\t/var/old\nZ')" \
    "the count alone ($awk): what the trees take and free on /var"
  expect_eq "$(room_stated 2000 | room_count "$awk" cat -v resumed=1)" \
    "$(printf 'D\t/var/old\nT\t7:9\t20\t/var\t28\t20\t0\t4\t/var\t0\t5\t100\t32\t4\t0\t0\nZ')" \
    "the count alone ($awk), resumed: the file cut short"
  expect_eq "$(room_stated 1000 1 | room_count "$awk" cat | head -n 1)" \
    "$(printf "X\tlist\tS\t/var/\t1\tfind: './var/lost': Permission denied")" "the count alone ($awk): a listing that failed"
  expect_eq "$(room_stated 1000 | room_count "$awk" "sed \$d" | head -n 1)" "$(printf 'X\tcut\t15\t16')" \
    "the count alone ($awk): the listing in part only"
  # A need of 3 TiB (a dense disk image), 2.33 TiB free: every figure whole and exact.
  expect_eq "$(printf 'F\t8:1\t2501818000\t/\t4096\t100\text4\t-\0P\t/var/\t8:1\0\tW\tS\t/var/\0%s\0%s\0\tE\t0\0' \
    "41ed 4096 8 512 2 2 2000 ./var" "81a4 3298534883328 6442450944 512 1 3 2000 ./var/disk.img" | room_count "$awk" cat)" \
    "$(printf 'T\t8:1\t2501818000\t/\t3221225476\t0\t0\t12582916\t/var\t0\t2\t100\t64676168\t4\t0\t0\nZ')" \
    "the count alone ($awk): a need of 3 TiB, every figure exact"
  expect_eq "$(room_stated 1000 0 "$forged" | room_count "$awk" cat)" \
    "$(printf 'T\t7:9\t20\t/var\t28\t20\t4\t4\t/var\t0\t7\t100\t32\t4\t0\t0\nC\t7:9\t8\t/var/old\nZ')" \
    "the count alone ($awk): a name that forges a record and a listing's end"
done
# A file of two names that land on two file systems is a copy on each: the count of each is what
# it is with that name alone.
two_fs() { # two_fs both|etc|var: the store's etc (on 7:10) and var (on 7:9), the names of h in them
  printf 'F\t7:9\t100\t/var\t4096\t100\text4\t-\0F\t7:10\t100\t/\t4096\t100\text4\t-\0P\t/etc/\t7:10\0P\t/var/\t7:9\0'
  printf '\tW\tS\t/etc/\0%s\0' "41ed 4096 8 512 2 2 2000 ./etc"
  [[ $1 == var ]] || printf '%s\0' "81a4 40960 80 512 2 9 2000 ./etc/h"
  printf '\tE\t0\0\tW\tS\t/var/\0%s\0' "41ed 4096 8 512 2 3 2000 ./var"
  [[ $1 == etc ]] || printf '%s\0' "81a4 40960 80 512 2 9 2000 ./var/h"
  printf '\tE\t0\0'
}
need_of() { awk -F '\t' -v d="$1" '$1 == "T" && $2 == d { print $5 " " $11 }'; }
for awk in "${room_awks[@]}"; do
  both=$(two_fs both | room_count "$awk" cat)
  for dev in 7:9 7:10; do
    alone=var
    [[ $dev == 7:10 ]] && alone=etc
    expect_eq "$(need_of "$dev" <<<"$both")" "$(two_fs "$alone" | room_count "$awk" cat | need_of "$dev")" \
      "the count alone ($awk): a file of two names on two file systems, on $dev"
  done
done
declare -A room_fits=()
if command -v openssl >/dev/null; then
  while IFS='|' read -r name how keep root_side store_side file why; do
    keep=${keep//\\n/$'\n'}
    refused=1
    [[ $how == rescue ]] && refused=3
    # The boundary, from the store's FILE far too large: made smaller by the shortfall that the
    # figures give until the restore goes ahead (less the judge's room for the file system's own
    # records of what is written, 4 KiB a MiB, and its reserve, a fiftieth, which shrink with it),
    # then larger by a block until it is refused.
    # (each step is a block at least, so it ends; a search that does not is a fault of its own)
    fits=24576
    for _ in $(seq 64); do
      room_lay "$root_side" "$store_side" "$file" "$fits"
      short=$(room_restore "$how" "$keep" | sed -n 's/.*cannot take \/var: .*(\([0-9]*\) KiB short).*/\1/p')
      [[ -n $short ]] || break
      fits=$((fits - (short * 12800 / 13107 + 3) / 4 * 4))
    done
    [[ -z $short ]] || { fail "room $name: no size below 24576 KiB that /var takes ($fits KiB still $short KiB short)"; continue; }
    for _ in $(seq 16); do
      room_lay "$root_side" "$store_side" "$file" $((fits + 4))
      before=$(room_listing)
      got=$(room_restore "$how" "$keep")
      [[ $got == *"status 0"* ]] || break
      fits=$((fits + 4))
    done
    # One block more than /var can take: refused with the figures (a block or two short: the
    # reserve grows with what is needed), nothing changed.
    [[ $got == *"does not fit onto $room_root: the /var file system (device "*") cannot take /var: needed "*"("[48]" KiB short); nothing is restored"* ]] ||
      fail "room $name, one block over: $got"
    # shellcheck disable=SC2053  # WHY is a pattern
    [[ $got == *$why* ]] || fail "room $name, one block over: no '$why' in: $got"
    [[ $got == *"status $refused" ]] || fail "room $name, one block over: the status: $got"
    expect_eq "$(room_listing)" "$before" "room $name, one block over: the root and its /var as they were"
    # Just what /var can take: the restore finishes, the store's /var in place, what it keeps kept.
    # (a new /var's folders may take a block more or less from one lay to the next: a refusal by a
    # block is laid again, up to three times)
    for _ in 1 2 3; do
      room_lay "$root_side" "$store_side" "$file" "$fits"
      got=$(room_restore "$how" "$keep")
      [[ $got == *"(4 KiB short); nothing is restored"* ]] || break
    done
    [[ $got == *"status 0"* ]] || { fail "room $name, at the boundary ($fits KiB): $got"; continue; }
    room_fits[$name]=$fits
    for item in $store_side; do
      path=${item%%:*}
      if [[ $path == */ ]]; then
        expect_eq "$(find "$room_root/var/$path" -mindepth 1 -type d | wc -l)" "$(cut -d: -f2 <<<"$item")" \
          "room $name, at the boundary: the folders of /var/$path"
        continue
      fi
      cmp -s "$room_root/pev-store/var/$path" "$room_root/var/$path" || fail "room $name, at the boundary: /var/$path is not the store's"
    done
    for item in $root_side; do
      path=${item%%:*}
      case $path in
        .pev_*) [[ -f $room_root/var/$path ]] || fail "room $name, at the boundary: the kept /var/$path went" ;;
        *) [[ " $store_side" == *" $path:"* || ! -e $room_root/var/$path ]] || fail "room $name, at the boundary: /var/$path stays" ;;
      esac
    done
  done <<'ROOMS'
rolled-back|lib|/var/.pev_rolled_back.*\n/var/.pev_earlier_switch.*|.pev_rolled_back.20260101-1200/old/big:12288:a current:3072:b|new:0:c|new|free [0-9]* KiB, freed by the restore 30[0-9][0-9] KiB ([48] KiB short)
earlier-switch|lib|/var/.pev_rolled_back.*\n/var/.pev_earlier_switch.*|.pev_earlier_switch.20260101-1200/big:8192:a .pev_rolled_back.1/x:4096:d current:3072:b|new:0:c|new|free [0-9]* KiB, freed by the restore 30[0-9][0-9] KiB ([48] KiB short)
replaced|rescue||lib/alike:8192:k lib/db:4096:d1 lib/other:3072:o|lib/alike:8192:k lib/db:0:d2|lib/db|KiB more while the copy runs (the new copy of /var/lib/db (4096 KiB) beside the old one until it replaces it, and [0-9]* KiB for the file system's own records of what it writes), free
folders|lib||current:3072:b|lib/d/:1500 big:0:e|big|free [0-9]* KiB, freed by the restore 3072 KiB ([48] KiB short)
folders-held|lib||lib/d/:1500 current:3072:b|lib/d/:1500 big:0:e|big|KiB more while the copy runs ([0-9]* KiB for the file system's own records of what it writes), free [0-9]* KiB, freed by the restore 3072 KiB ([48] KiB short)
ROOMS
  # A sparse file of the store (a log of 64 MiB that takes a few blocks) larger than /var: its
  # holes stay holes, and the restore finishes as the judge counts it.
  room_lay "lib/db:4096:d1" "lib/db:4096:d1" "" 0
  mkdir -p "$room_root/pev-store/var/log" && truncate -s 64M "$room_root/pev-store/var/log/lastlog"
  echo last >>"$room_root/pev-store/var/log/lastlog"
  got=$(room_restore rescue "")
  [[ $got == *"status 0"* ]] || fail "room, a sparse file: $got"
  cmp -s "$room_root/pev-store/var/log/lastlog" "$room_root/var/log/lastlog" || fail "room, a sparse file: not the store's"
  (($(du -k "$room_root/var/log/lastlog" | cut -f1) < 1024)) || fail "room, a sparse file: its holes filled"
  # A judge that cannot count refuses before anything is written, with the reason, at the
  # boundary of the rolled-back row (where the restore fits): its awk killed (as the out-of-memory
  # killer kills it), its sort killed, a listing that fails, no find, a free room that cannot be
  # read, its program missing beside the library.
  mkdir -p "$tmp/lib-without-count"
  cp "$module"/lib.sh "$module"/lib-*.sh "$tmp/lib-without-count/"
  mkdir -p "$tmp/no-find-bin"
  for tool in $(compgen -c | sort -u); do
    [[ $tool != find ]] && path=$(type -P "$tool") && ln -sf "$path" "$tmp/no-find-bin/$tool" || :
  done
  while IFS='|' read -r name tool script reason; do
    dir=$tmp/count-$name path=$PATH lib_dir=$module
    mkdir -p "$dir"
    case $tool in
      "") ;;
      -)  path=$tmp/no-find-bin ;;
      lib) lib_dir=$tmp/lib-without-count ;;
      *)
        printf '#!/bin/sh\n%s\nexec %s "$@"\n' "$script" "$(type -P "$tool")" >"$dir/$tool"
        chmod 0755 "$dir/$tool"
        path=$dir:$PATH
        ;;
    esac
    room_lay ".pev_rolled_back.20260101-1200/old/big:12288:a current:3072:b" "new:0:c" new "${room_fits[rolled-back]}"
    before=$(room_listing)
    got=$(PATH=$path PEV_LIB_DIR=$lib_dir bash -c '. "$1"; . "$2/lib.sh"; PEV_RESTORE_UNTOUCHED=$4 pev_restore_store "$3/pev-store" "$3"
      echo "status $?"' count "$logging" "$lib_dir" "$room_root" '/var/.pev_rolled_back.*' 2>&1)
    # shellcheck disable=SC2053  # REASON is a pattern
    [[ $got == *"pev_restore_store: the room that the backup in $room_root/pev-store takes on $room_root cannot be counted: "$reason"; refused, since a copy that lacks room stops half-way; nothing is restored"*"status 1" ]] ||
      fail "a judge that cannot count, $name: $got"
    expect_eq "$(room_listing)" "$before" "a judge that cannot count, $name: the root and its /var as they were"
  done <<'COUNTS'
awk-killed|awk|case " $* " in *lib-restore-room.awk*) kill -9 $$ ;; esac|its count ended before its end (awk's status 137: killed, for want of memory among others)
sort-killed|sort|case " $* " in *" -k1,1 "*) kill -9 $$ ;; esac|its count got the listing in part only (the sort, whose memory is 32M and whose temporary files go to *, or the step that reads the listing, ended early)
listing-fails|find|exit 1|the listing of the root's */etc failed (find's status 1)
no-find|-||this system has no find
no-free-room|stat|case " $* " in *"%f %S"*) exit 1 ;; esac|the room of the root's file system (device *) cannot be counted: its free room cannot be read (stat -f)
no-program|lib||its program */lib-without-count/lib-restore-room.awk is missing
COUNTS
  # A rollback's restore resumed after a cut inside its copy (the began mark there), with the room
  # just enough (200 KiB to spare once the kept aside folder stays): the copy had deleted what goes
  # and left the store's new file cut short (its first MiB, with the store's time) and an rsync
  # temporary. A judge that does not know that the restore resumes takes the file cut short for
  # one that the copy replaces and refuses, nothing changed; the rollback's resumed restore removes
  # it, copies and is done: /var as the store holds it, the temporary gone, the aside folder kept.
  room_lay ".pev_rolled_back.20260101-1200/old/big:12288:a current:3072:b" "new:0:c" new $((room_fits[rolled-back] - 200))
  rm "$room_root/var/current"
  head -c 1048576 "$room_root/pev-store/var/new" >"$room_root/var/new"
  touch -r "$room_root/pev-store/var/new" "$room_root/var/new"
  head -c 524288 "$room_root/pev-store/var/new" >"$room_root/var/.new.Xq3ZrT"
  before=$(room_listing)
  got=$(room_restore lib '/var/.pev_rolled_back.*')
  [[ $got == *"cannot take /var: needed "*"(the new copy of /var/new (10"[0-9][0-9]" KiB) beside the old one until it replaces it, "*" KiB short); nothing is restored"*"status 1" ]] ||
    fail "a restore resumed, judged as a new one: $got"
  expect_eq "$(room_listing)" "$before" "a restore resumed, judged as a new one: the root and its /var as they were"
  : >"$room_root/.pev_rollback.began"
  cp "$room_root/etc/fstab" "$room_root/.pev_rollback.fstab"
  got=$(with_lib 'pev_boot_rollback "$1"; echo "status $?"' "$room_root" 2>&1)
  [[ $got == *"removed 1 file that the interrupted copy left cut short"*"pev: the rollback is done"*"status 0" ]] ||
    fail "a restore resumed: $got"
  cmp -s "$room_root/pev-store/var/new" "$room_root/var/new" || fail "a restore resumed: /var/new is not the store's"
  [[ -e $room_root/var/.new.Xq3ZrT ]] && fail "a restore resumed: rsync's temporary stays"
  [[ -f $room_root/var/.pev_rolled_back.20260101-1200/old/big ]] || fail "a restore resumed: the kept aside folder went"
  # The power cut while the rollback's judge counts a restore that does not fit (one block over):
  # the boot leaves no mark of a restore begun, so the next boot judges it again and refuses,
  # nothing restored, rather than resume a copy that no judge admitted. (The rollback keeps the
  # root's /var/current, which the store lacks: no room that it frees, 3072 KiB more short.)
  room_lay ".pev_rolled_back.20260101-1200/old/big:12288:a current:3072:b" "new:0:c" new $((room_fits[rolled-back] + 4))
  before=$(room_listing)
  mkdir -p "$tmp/cut-in-judge"
  printf '#!/bin/sh\nkill -9 -"$(cat %s/group)"\nexit 137\n' "$tmp/cut-in-judge" >"$tmp/cut-in-judge/sort"
  chmod 0755 "$tmp/cut-in-judge/sort"
  got=$(PATH=$tmp/cut-in-judge:$PATH setsid --wait bash -c '. "$1"; . "$2/lib.sh"; echo $$ >"$4/group"
    pev_boot_rollback "$3"; echo "status $?"' cut "$logging" "$module" "$room_root" "$tmp/cut-in-judge" 2>&1) || :
  [[ $got == *"status "* ]] && fail "the power cut while the judge counts: the boot ran on: $got"
  for dir in $(awk -v r="$room_root/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo | sort -r); do umount "$dir"; done
  mount "$room" "$room_root/var"
  [[ -e $room_root/.pev_rollback.began ]] && fail "the power cut while the judge counts: the mark of a restore begun is there"
  got=$(with_lib 'pev_boot_rollback "$1"; echo "status $?"' "$room_root" 2>&1)
  [[ $got == *"does not fit onto $room_root: the /var file system (device "*"freed by the restore 0 KiB (30"[78][0-9]" KiB short); nothing is restored"*"status 3" ]] ||
    fail "the power cut while the judge counts, the next boot: $got"
  expect_eq "$(room_listing)" "$before" "the power cut while the judge counts, the next boot: the root and its /var as they were"
else
  echo "the room of a restore: no openssl here, rows left out"
fi
mountpoint -q "$room_root/var" && umount "$room_root/var"
# ---------------------------------------------------------------- a store behind a link to a disk
# store_path = /srv/store, where the root's /srv is a link /srv -> /data/srv and /data a disk of
# its own: the path is resolved inside the root and /data mounted, so that the rollback restores
# from that store and the switch finds its backup; the switch keeps the link. A rollback cut after
# its restore was marked whole reaches the store at the place its first boot kept, and the next
# boot brings the menu of before back. A disk that the root's fstab mounts inside the store is
# refused, the store and its record whole.
disk srvdata 32M && srvdata=$DISK
mkdir -p "$tmp/m" && mount "$srvdata" "$tmp/m"
mkdir -p "$tmp/m/srv/store/etc/pev" "$tmp/m/srv/store/opt" "$tmp/m/srv/store/boot/grub2"
printf '[backup]\nstore_path = /srv/store\n' >"$tmp/m/srv/store/etc/pev/pev.conf"
echo saved >"$tmp/m/srv/store/etc/passwd"
echo saved-opt >"$tmp/m/srv/store/opt/app"
echo "menuentry old" >"$tmp/m/srv/store/boot/grub2/grub.cfg"
printf 'backup-complete 1\ntool=pev\n' >"$tmp/m/srv/store/.backup-complete"
umount "$tmp/m"
disk forged 16M && forged=$DISK
put "$forged" app forged
# linked NAME: a root in $tmp/NAME whose /srv leads to /data/srv, its broken /etc/passwd, its new
# tree in the workspace where the stages lay it
ws=/opt/Velantrimox-upgrade/pev-workspace
linked() {
  r=$tmp/$1
  mkdir -p "$r/etc/pev" "$r/data" "$r/opt" "$r$ws/srv" "$r$ws/sbin" "$r$ws/etc" "$r/boot/grub2"
  echo "menuentry rollback" >"$r/boot/grub2/grub.cfg" && echo kernel >"$r/boot/vmlinuz-rollback"
  ln -sfn /data/srv "$r/srv"
  printf '[backup]\nstore_path = /srv/store\n' >"$r/etc/pev/pev.conf"
  echo broken >"$r/etc/passwd"
  echo "$srvdata /data ext4 defaults 0 2" >"$r/etc/fstab"
  printf '#!/bin/sh\n' >"$r$ws/sbin/init"
  # what it holds counts as its packages' own
  { echo "pev-package-paths 1" && (cd "$r" && find etc opt boot -printf '/%p\n'); } >"$r$ws/.pev_package_paths"
}
# store_of: the store's files on its disk, with their contents.
store_of() {
  mount -o ro "$srvdata" "$tmp/m"
  (cd "$tmp/m/srv/store" && find . -type f -printf '%p=' -exec cat {} \; | LC_ALL=C sort | tr '\n' ' ')
  umount "$tmp/m"
}
store_whole=$(store_of)
linked linked-switch
got=$(with_lib 'pev_switch_backed "$1" "$1/etc/pev/pev.conf" /srv/store; echo "status $?"
  pev_host_mount "$1" rw && pev_plan "$1" "$2" /srv/store; echo "plan $?: $PEV_PLAN_STEPS" | grep -c " /srv"
  pev_host_umount' "$r" "$ws" 2>&1)
expect_eq "$got" "status 0
0" "a store behind a link to a disk: the switch finds its backup, its plan keeps the link"
expect_eq "$(points "$r")" "" "a store behind a link to a disk, the switch: nothing left mounted"
linked linked-rollback
got=$(with_lib 'pev_boot_rollback "$1"; echo "status $?"' "$r" 2>&1)
[[ $got == *"status 0" ]] || fail "a store behind a link to a disk, the rollback: $got"
expect_eq "$(cat "$r/etc/passwd" "$r/opt/app" 2>&1)" "saved
saved-opt" "a store behind a link to a disk, the rollback: restored from that store"
expect_eq "$(points "$r")" "" "a store behind a link to a disk, the rollback: nothing left mounted"
expect_eq "$(store_of)" "$store_whole" "a store behind a link to a disk, the rollback: the store whole"
linked linked-resumed
got=$(PEV_CUT_AFTER=rollback_done with_lib 'pev_power_cut() { exit 99; }; pev_boot_rollback "$1"' "$r" 2>&1) || :
[[ $got == *"test power cut after step rollback_done" ]] || fail "a store behind a link, cut once marked whole: $got"
for dir in $(awk -v r="$r/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo | sort -r); do umount "$dir"; done
[[ -e $r/.pev_rollback.done && -e $r/.pev_rollback.began ]] || fail "a store behind a link, cut once marked whole: the marks"
expect_eq "$(cat "$r/.pev_rollback.store")" /data/srv/store "a store behind a link, cut once marked whole: the store's place kept"
got=$(with_lib 'pev_boot_rollback "$1"; echo "status $? ${PEV_ROLLBACK_RESTARTS:-no restart}"' "$r" 2>&1)
[[ $got == *"status 0 yes" ]] || fail "a store behind a link, the next boot: $got"
expect_eq "$(cat "$r/boot/grub2/grub.cfg"; ls "$r/boot"; LC_ALL=C ls -A "$r" | grep '^\.pev_rollback')" "menuentry old
grub2
.pev_rollback.done" "a store behind a link, the next boot: the menu of before, the rollback kernel and the marks gone"
expect_eq "$(points "$r")" "" "a store behind a link, the next boot: nothing left mounted"
linked inside-store
echo "$forged /data/srv/store/opt ext4 defaults 0 2" >>"$r/etc/fstab"
got=$(with_lib 'pev_boot_rollback "$1"; echo "status $?"' "$r" 2>&1)
[[ $got == *"store $r/data/srv/store holds the mount point $r/data/srv/store/opt (the ext4 $forged is mounted there), refused: "*"status 3" ]] ||
  fail "a disk mounted inside the store by the root's fstab: $got"
expect_eq "$(cat "$r/etc/passwd"; ls "$r/opt")" "broken
Velantrimox-upgrade" "a disk mounted inside the store: the root as it was (its /opt only the tool's folder)"
expect_eq "$(points "$r")" "" "a disk mounted inside the store: nothing left mounted"
expect_eq "$(store_of)" "$store_whole" "a disk mounted inside the store: the store and its record whole"

# ---------------------------------------------------------------- a btrfs root with subvolumes
if command -v mkfs.btrfs >/dev/null && command -v btrfs >/dev/null; then
  disk btrfs 128M mkfs.btrfs -q -f && b=$DISK
  mkdir -p "$tmp/m"
  mount "$b" "$tmp/m"
  btrfs -q subvolume create "$tmp/m/@var" >/dev/null
  echo subvolume >"$tmp/m/@var/var.txt"
  umount "$tmp/m"
  r=$tmp/btrfs-root
  mkdir -p "$r/etc" "$r/var"
  printf 'UUID=%s / btrfs defaults 0 0\nUUID=%s /var btrfs subvol=@var 0 0\n' \
    "$(blkid -o value -s UUID "$b")" "$(blkid -o value -s UUID "$b")" >"$r/etc/fstab"
  got=$(with_lib 'pev_host_mount "$1" rw || { echo "$PEV_FSTAB_FAILURE"; exit 1; }; cat "$1/var/var.txt"; pev_host_umount' "$r" 2>&1)
  expect_eq "$got" subvolume "a btrfs subvolume by its subvol="
fi

end_checks
