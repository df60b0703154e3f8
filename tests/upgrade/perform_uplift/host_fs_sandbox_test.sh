#!/usr/bin/env bash
# The host's file systems as a boot step mounts them below the mounted root (lib-host-fs.sh), on
# loop devices in the sandbox: the one fstab reader; pev_host_mount of a root whose fstab lists a
# nested /var/log before /var, /var by UUID (no udev links here: blkid finds it), /home by LABEL, a
# bind before the file system of its source, /opt on an LVM volume that nothing activated, a btrfs
# subvolume, and entries it leaves out (noauto, swap, network, tmpfs); in fstab order with the
# parents first, read-only or read-write as asked, and ended in the reverse order. An entry that
# cannot be mounted fails the call with its reason and leaves nothing mounted; a logical volume's
# name is read from its node.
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
  local uuid i
  uuid=$(blkid -c /dev/null -p -o value -s UUID "$DISK") || return 0
  for ((i = 0; i < 1200; i++)); do
    [[ $(blkid -c /dev/null -l -o device -t "UUID=$uuid" 2>/dev/null) == "$DISK" ]] && return 0
    sleep 0.1
  done
  fail "the loop device $DISK: blkid does not find UUID=$uuid"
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
