#!/usr/bin/env bash
# The host's file systems as a boot step mounts them below the mounted root (lib-host-fs.sh), on
# loop devices in the sandbox: the one fstab reader; pev_host_mount of a root whose fstab lists a
# nested /var/log before /var, /var by UUID (no udev links here: blkid finds it), /home by LABEL, a
# bind before the file system of its source, /opt on an LVM volume that nothing activated, a btrfs
# subvolume, and entries it leaves out (noauto, swap, network, tmpfs); in fstab order with the
# parents first, read-only or read-write as asked, and ended in the reverse order. An entry that
# cannot be mounted fails the call with its reason and leaves nothing mounted; a logical volume's
# name is read from its node. A store behind a link of the root to a disk of its own is reached by
# the rollback and the switch (which keeps the link); a disk that the fstab mounts inside the store
# is refused.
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

# ---------------------------------------------------------------- a store behind a link to a disk
# store_path = /srv/store, where the root's /srv is a link /srv -> /data/srv and /data a disk of
# its own: the path is resolved inside the root and /data mounted, so that the rollback restores
# from that store and the switch finds its backup; the switch keeps the link. A disk that the
# root's fstab mounts inside the store is refused, the store and its record whole.
disk srvdata 32M && srvdata=$DISK
mkdir -p "$tmp/m" && mount "$srvdata" "$tmp/m"
mkdir -p "$tmp/m/srv/store/etc/pev" "$tmp/m/srv/store/opt"
printf '[backup]\nstore_path = /srv/store\n' >"$tmp/m/srv/store/etc/pev/pev.conf"
echo saved >"$tmp/m/srv/store/etc/passwd"
echo saved-opt >"$tmp/m/srv/store/opt/app"
printf 'backup-complete 1\ntool=pev\n' >"$tmp/m/srv/store/.backup-complete"
umount "$tmp/m"
disk forged 16M && forged=$DISK
put "$forged" app forged
linked() { # linked NAME: a root in $tmp/NAME whose /srv leads to /data/srv, its broken /etc/passwd
  r=$tmp/$1
  mkdir -p "$r/etc/pev" "$r/data" "$r/opt" "$r/ws/new/srv" "$r/ws/new/sbin" "$r/ws/new/etc"
  ln -sfn /data/srv "$r/srv"
  printf '[backup]\nstore_path = /srv/store\n' >"$r/etc/pev/pev.conf"
  echo broken >"$r/etc/passwd"
  echo "$srvdata /data ext4 defaults 0 2" >"$r/etc/fstab"
  printf '#!/bin/sh\n' >"$r/ws/new/sbin/init"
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
  pev_host_mount "$1" rw && pev_plan "$1" /ws/new /srv/store; echo "plan $?: $PEV_PLAN_STEPS" | grep -c " /srv"
  pev_host_umount' "$r" 2>&1)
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
linked inside-store
echo "$forged /data/srv/store/opt ext4 defaults 0 2" >>"$r/etc/fstab"
got=$(with_lib 'pev_boot_rollback "$1"; echo "status $?"' "$r" 2>&1)
[[ $got == *"store $r/data/srv/store holds the mount point $r/data/srv/store/opt (the ext4 $forged is mounted there), refused: "*"status 3" ]] ||
  fail "a disk mounted inside the store by the root's fstab: $got"
expect_eq "$(cat "$r/etc/passwd"; ls "$r/opt")" "broken" "a disk mounted inside the store: the root as it was"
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
