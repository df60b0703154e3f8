#!/usr/bin/env bash
# The restore's room judge against real copies: pev_restore_store of the boot library (as the
# rollback calls it, with the real rsync) onto a root that is a loop file system of each kind the
# hosts use (ext4 of 4 KiB and of 1 KiB blocks, ext4 with bigalloc, XFS, btrfs, tmpfs), its store
# inside it. A row at the judge's threshold fills the file system with a kept ballast, made smaller
# by the shortfall that each refusal states until the judge admits the restore: that restore must
# finish and leave the root as the store holds it (a refusal on the way leaves the root as it was).
# A row that cannot fit (too few inodes, a sort whose temporary folder is full) is refused with
# its figures or the limit, nothing changed, and so is one whose device node, as sysfs names it, is
# another device's. Names that hold line ends and what looks like a listing's record or end are
# counted as the names they are, also where the image's stat is BusyBox's, under BusyBox's sh and
# dash alike.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"
use_shell_checks

if [[ -z ${VX_SANDBOX:-} ]]; then
  for tool in losetup mkfs.ext4 mkfs.xfs mkfs.btrfs rsync python3; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
  done
  rerun_in_sandbox --host-dev
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
module=$top/data/pev/dracut/99pev
logging=$top/data/pev/tools/script/log.sh
export PEV_LOG_FILE=/dev/null
tmp=$(mktemp -d)
root=$tmp/root
loops=()
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  local status=$? dir dev
  for dir in $(awk -v t="$tmp/" 'index($5, t) == 1 { print $5 }' /proc/self/mountinfo | sort -r); do
    umount -l "$dir" 2>/dev/null || true
  done
  for dev in "${loops[@]}"; do losetup -d "$dev" 2>/dev/null || true; done
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT

# made KIND: a new file system of KIND mounted at the root.
made() {
  local dev
  mountpoint -q "$root/pev-store" && umount "$root/pev-store"
  mountpoint -q "$root" && umount "$root"
  mkdir -p "$root"
  case $1 in
    tmpfs*) mount -t tmpfs -o "size=48m,nr_inodes=${1#tmpfs}" tmpfs "$root"; return ;;
  esac
  rm -f "$tmp/disk.img"
  case $1 in xfs) truncate -s 320M "$tmp/disk.img" ;; bigalloc) truncate -s 256M "$tmp/disk.img" ;; *) truncate -s 160M "$tmp/disk.img" ;; esac
  dev=$(losetup -f --show "$tmp/disk.img")
  loops+=("$dev")
  case $1 in
    ext4-4k) mkfs.ext4 -q -F -b 4096 "$dev" ;;
    ext4-1k) mkfs.ext4 -q -F -b 1024 "$dev" ;;
    ext4-inodes*) mkfs.ext4 -q -F -b 4096 -N "${1#ext4-inodes}" "$dev" ;;
    bigalloc) mkfs.ext4 -q -F -b 4096 -O bigalloc -C 65536 "$dev" ;;
    xfs) mkfs.xfs -q -f "$dev" ;;
    btrfs) mkfs.btrfs -q -f "$dev" ;;
  esac >/dev/null 2>&1
  mount "$dev" "$root"
}

# laid KIND SHAPE BALLAST_KIB: the root on a new file system of KIND, its store (/pev-store) and
# its upgraded trees made by the seeded SHAPE (trees.py below), and a kept ballast (/ballast) of
# BALLAST_KIB.
laid() {
  made "$1"
  mkdir -p "$root/etc/pev" "$root/pev-store"
  # (a store of many entries on a disk of its own, where the root cannot take them twice)
  [[ $2 != empty:* ]] || mount -t tmpfs -o mode=0755 tmpfs "$root/pev-store"
  mkdir -p "$root/pev-store/etc/pev"
  printf '[backup]\nstore_path = /pev-store\n' | tee "$root/etc/pev/pev.conf" >"$root/pev-store/etc/pev/pev.conf"
  printf '/dev/vda / ext4 defaults 0 1\n' | tee "$root/etc/fstab" >"$root/pev-store/etc/fstab"
  python3 - "$root" "$2" <<'PY'
import os, random, sys
root, shape = sys.argv[1], sys.argv[2]
def put(path, size, seed, holes=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        if holes:
            f.truncate(size)
            f.seek(size // 2)
        f.write(random.Random(seed).randbytes(size if not holes else 4096))
store, var = os.path.join(root, "pev-store", "var"), os.path.join(root, "var")
rnd = random.Random(shape)
kind, _, count = shape.partition(":")
count = int(count or 0)
if kind == "mixed":
    # small and big files, files with holes, hard links, short and long links, long names and
    # names with blanks, line ends and non-ASCII, files on one side only, a large folder
    for i in range(count):
        name = rnd.choice(["f%d" % i, "name with blanks %d" % i, "line\nend\t%d" % i, "ümlaut-%d" % i,
                           "long-" + "x" * 200 + str(i)])
        folder = os.path.join(store, "lib", "d%d" % (i % 7))
        size = rnd.choice([0, 100, 1000, 5000, 70000, 1 << 20])
        put(os.path.join(folder, name), size, i, holes=(i % 11 == 0 and size >= 70000))
        if i % 3 == 0:
            put(os.path.join(var, "lib", "d%d" % (i % 7), name), rnd.choice([100, 5000, 300000]), -i)
        if i % 13 == 0:
            os.link(os.path.join(folder, name), os.path.join(folder, "hard %d" % i))
        if i % 5 == 0:
            os.symlink("t" * rnd.choice([5, 70, 200]), os.path.join(folder, "link %d" % i))
    for i in range(count):
        os.makedirs(os.path.join(store, "big-folder", "sub-%04d" % i), exist_ok=True)
    put(os.path.join(var, "upgraded.db"), 3 << 20, 7)
elif kind == "small":
    for i in range(count):
        put(os.path.join(store, "cache", "s%05d" % i), 1000, i)
elif kind == "attrs":
    # files whose extended attribute set an inode of ext4 cannot hold, their names ones that a
    # listing of lines would misread
    for i in range(count):
        path = os.path.join(store, "cache", rnd.choice(["a%05d" % i, "line\nend\t%d \\x" % i, "ümlaut %d" % i]))
        put(path, 1000, i)
        os.setxattr(path, "user.note", rnd.randbytes(120))
elif kind == "bigattrs":
    # empty files, each with an attribute past 3/4 of a block of 4 KiB: XFS keeps it in a block
    # of its own beside the leaf, btrfs in an item of its metadata
    for i in range(count):
        path = os.path.join(store, "cache", "b%05d" % i)
        put(path, 0, i)
        os.setxattr(path, "user.note", rnd.randbytes(3500))
elif kind == "tiny":
    for i in range(count):
        put(os.path.join(store, "cache", "t%05d" % i), 100, i)
    for i in range(500):
        os.makedirs(os.path.join(store, "dirs", "%03d" % i))
    os.symlink("l" * 300, os.path.join(store, "long-link"))
elif kind == "empty":
    for i in range(count):
        put(os.path.join(store, "cache", "e%05d" % i), 0, i)
elif kind == "forged":
    # a name that ends a listing in a line-based judge, and a folder of the upgraded system whose
    # name is a stat line that would free 48 GiB
    put(os.path.join(store, "tmp", "x\n\tE\t0"), 1000, 1)
    put(os.path.join(store, "lib", "data"), 8 << 20, 2)
    put(os.path.join(var, "tmp", "x\n81a4 1 99999999 512 1 4242 0 .", "var", "fake"), 10, 3)
    put(os.path.join(var, "lib", "upgraded.db"), 2 << 20, 4)
PY
  printf 'backup-complete 1\ntool=pev\n' >"$root/pev-store/.backup-complete"
  # (as much as it gets of it where the file system is fuller than that)
  [[ $3 == 0 ]] || fallocate -l "$(($3 * 1024))" "$root/ballast" 2>/dev/null ||
    head -c "$(($3 * 1024))" /dev/zero 2>/dev/null >"$root/ballast" || :
  sync
}
# restored: the restore of the store onto the root, the ballast kept; its output and status.
# With "began" as its argument, the rollback's mark of a restore begun is made at the root's top.
restored() {
  local began=
  [[ ${1:-} != began ]] || began=$root/.pev_rollback.began
  PEV_RESTORE_BEGAN=$began bash -c '. "$1"; . "$2/lib.sh"; PEV_RESTORE_UNTOUCHED=/ballast pev_restore_store "$3/pev-store" "$3" &&
    echo "status 0" || echo "status $?"' restore "$logging" "$module" "$root" 2>&1
}
# tree DIR: what DIR holds (but the store, its record, the ballast, lost+found): paths, kinds, links' targets,
# files' sizes, names and contents.
tree() {
  local out='( -path ./pev-store -o -path ./ballast -o -path ./lost+found -o -path ./.backup-complete ) -prune -o'
  # shellcheck disable=SC2086  # the pruned paths
  (cd "$1" && find . $out -printf '%p %y %l\n' | LC_ALL=C sort && find . $out -type f -printf '%p %s %n\n' |
    LC_ALL=C sort && find . $out -type f -print0 | xargs -0r md5sum | LC_ALL=C sort)
}
ballast_kib() { echo $(($(stat -c %s "$root/ballast" 2>/dev/null || echo 0) / 1024)); }

# At the threshold: the ballast as large as the file system is free, made smaller by each
# refusal's shortfall until the judge admits the restore, which then finishes whole. MARK "began":
# the rollback's mark of a restore begun is made too (a refusal leaves none).
while IFS='|' read -r name kind shape mark; do
  [[ -n $name ]] || continue
  laid "$kind" "$shape" 0
  ballast=$(($(stat -f -c '%f * %S' "$root") / 1024 - 64))
  got=
  for _ in $(seq 12); do
    laid "$kind" "$shape" "$ballast"
    before=$(tree "$root")
    got=$(restored "$mark")
    [[ $got == *"status 0" ]] && break
    short=$(sed -n 's/.*(\([0-9]*\) KiB short).*/\1/p' <<<"$got" | head -n 1)
    [[ -n $short && $got == *"status 1" ]] || { fail "$name: the judge refused without a shortfall: $got"; break; }
    expect_eq "$(tree "$root")" "$before" "$name: refused with $ballast KiB of ballast, the root as it was"
    ballast=$((ballast - short))
    ((ballast > 0)) || { fail "$name: refused with no ballast left: $got"; break; }
  done
  [[ $got == *"status 0" ]] || { fail "$name: never admitted: $got"; continue; }
  # (XFS's copy once more where room was left is no room that an admitted copy may need)
  [[ $got != *"copying once more"* ]] || fail "$name: admitted, the copy ran out of room and was copied once more: $got"
  if [[ $mark == began ]]; then
    [[ -f $root/.pev_rollback.began ]] || fail "$name: admitted, and the mark of a restore begun is missing"
    rm -f "$root/.pev_rollback.began"
  fi
  expect_eq "$(tree "$root")" "$(tree "$root/pev-store")" "$name: admitted with $(ballast_kib) KiB of ballast, the root is the store's"
  [[ -f $root/ballast ]] || fail "$name: the kept ballast went"
done <<'ROWS'
forged names, ext4 of 4 KiB blocks|ext4-4k|forged
mixed, ext4 of 4 KiB blocks|ext4-4k|mixed:120
tiny files onto 1 KiB blocks|ext4-1k|tiny:3000
small files onto bigalloc|bigalloc|small:1500
attribute sets onto bigalloc|bigalloc|attrs:600
attribute sets, ext4 of 4 KiB blocks|ext4-4k|attrs:3000
mixed, XFS|xfs|mixed:120
large attribute values onto XFS|xfs|bigattrs:800
large attribute values onto btrfs|btrfs|bigattrs:3000
mixed, btrfs|btrfs|mixed:120
mixed, tmpfs|tmpfs100000|mixed:120
new files and the mark of a restore begun, XFS|xfs|empty:6000|began
many small files into one folder, XFS|xfs|small:6000
ROWS

# The judge where the boot image's stat is BusyBox's (no --printf: its records end with line ends,
# PEV_ROOM_LINES), under BusyBox's sh and dash, on names with line ends and what looks like a
# listing's record or end: the same figures as the judge with GNU's stat, and the same refusal.
mkdir -p "$tmp/busybox-stat" && ln -sf "$(command -v busybox)" "$tmp/busybox-stat/stat"
while IFS='|' read -r name kind shape; do
  laid "$kind" "$shape" 0
  laid "$kind" "$shape" $(($(stat -f -c '%f * %S' "$root") / 1024 - 64))
  before=$(tree "$root")
  want=
  for run in "dash|" "dash|$tmp/busybox-stat:" "busybox sh|$tmp/busybox-stat:"; do
    how=${run%%|*}
    [[ -z ${run#*|} ]] || how="$how with the stat of BusyBox"
    got=$(PATH=${run#*|}$PATH ${run%%|*} -c 'log_info() { :; }; log_warn() { :; }; log_error() { :; }
      PEV_LIB_DIR=$1; . "$1/lib.sh"; PEV_RESTORE_UNTOUCHED=/ballast pev_restore_store "$2/pev-store" "$2" && echo "status 0" ||
      echo "status $?"' judge "$module" "$root" 2>&1)
    [[ $got == *"does not fit onto"*"KiB short"*"status 1" ]] || fail "$name, $how: not refused with its figures: $got"
    [[ -n $want ]] || want=$got
    expect_eq "$got" "$want" "$name, $how: the judge's figures"
  done
  expect_eq "$(tree "$root")" "$before" "$name: refused, the root as it was"
done <<'ROWS'
forged names under BusyBox's stat|ext4-4k|forged
mixed names under BusyBox's stat|ext4-4k|mixed:120
ROWS

# Beyond what the file system can take at all: refused with the figures or the limit, the root
# as it was.
while IFS='|' read -r name kind shape env want; do
  laid "$kind" "$shape" 0
  before=$(tree "$root")
  mkdir -p "$tmp/small-tmp" "$tmp/failing"
  printf '#!/bin/sh\necho "getfattr: broken" >&2\nexit 1\n' >"$tmp/failing/getfattr"
  chmod +x "$tmp/failing/getfattr"
  mountpoint -q "$tmp/small-tmp" || mount -t tmpfs -o size=16k tmpfs "$tmp/small-tmp"
  got=$(env $env bash -c '. "$1"; . "$2/lib.sh"; pev_restore_store "$3/pev-store" "$3" && echo "status 0" || echo "status $?"' \
    restore "$logging" "$module" "$root" 2>&1)
  # shellcheck disable=SC2053  # WANT is a pattern
  [[ $got == *$want*"status 1" ]] || fail "$name: $got"
  expect_eq "$(tree "$root")" "$before" "$name: the root as it was"
done <<ROWS
ext4, too few inodes|ext4-inodes1024|empty:3000|X=1|the copy makes 30[0-9][0-9] inodes more than it frees and a reserve of 6[0-9] inodes, free [0-9]* inodes (
tmpfs, too few inodes|tmpfs300|empty:600|X=1|the copy makes 6[0-9][0-9] inodes more than it frees and a reserve of 1[0-9] inodes, free [0-9]* inodes (
a sort whose folder is full|ext4-4k|small:3000|TMPDIR=$tmp/small-tmp PEV_ROOM_SORT_MEMORY=64k|the listing in part only (the sort, whose memory is 64k and whose temporary files go to $tmp/small-tmp/pev-room.
a getfattr that fails|bigalloc|attrs:10|PATH=$tmp/failing:$PATH|the listing of the extended attributes of the store's $root/pev-store/* failed (getfattr's status 1)
a mark of a restore begun that cannot be made|xfs|small:10|PEV_RESTORE_BEGAN=$root/none/.pev_rollback.began|the mark of a restore begun, $root/none/.pev_rollback.began, cannot be written (*No such file or directory); nothing is restored
ROWS

# An rsync that stops at its first pass as one that met a full disk (its status, nothing written):
# on XFS, whose room held back while many new files go into one folder is free again once synced,
# the restore syncs and copies once more and finishes; elsewhere, or with another status, it
# fails (status 2).
mkdir -p "$tmp/stopping"
printf '#!/bin/sh\ncase " $* " in *" --delete-before "*) [ -e "%s/stopped" ] || { : >"%s/stopped"; echo "rsync: rename failed: No space left on device (28)" >&2; exit "$VX_RSYNC_STOP"; } ;; esac\nexec %s "$@"\n' \
  "$tmp" "$tmp" "$(command -v rsync)" >"$tmp/stopping/rsync"
chmod +x "$tmp/stopping/rsync"
while IFS='|' read -r name kind code want; do
  laid "$kind" mixed:40 0
  rm -f "$tmp/stopped"
  got=$(PATH=$tmp/stopping:$PATH VX_RSYNC_STOP=$code restored)
  [[ -e $tmp/stopped ]] || fail "$name: the first pass never ran"
  if [[ $want == once-more ]]; then
    [[ $got == *"on an XFS file system that the judge counted room on; synced, copying once more"*"status 0" ]] ||
      fail "$name: not copied once more: $got"
    expect_eq "$(tree "$root")" "$(tree "$root/pev-store")" "$name: copied once more, the root is the store's"
  else
    [[ $got == *"rsync of"*"failed"*"status 2" && $got != *"copying once more"* ]] || fail "$name: $got"
  fi
done <<'ROWS'
status 23 on XFS|xfs|23|once-more
status 11 on XFS|xfs|11|once-more
status 23 on ext4|ext4-4k|23|fails
status 1 on XFS|xfs|1|fails
ROWS

# The node that sysfs names for the root's device, /dev/NAME, made a node of another device (bound
# over it, in this sandbox's own mounts): its superblock is another's, and the room cannot be
# counted.
laid ext4-4k small:10 0
before=$(tree "$root")
dev=$(mountpoint -d "$root")
node=/dev/$(basename "$(readlink "/sys/dev/block/$dev")")
mknod "$tmp/other-node" b "${dev%%:*}" $((${dev#*:} + 200))
mount --bind "$tmp/other-node" "$node"
got=$(restored)
umount "$node"
[[ $got == *"cannot be counted: the room of the root's file system (device $dev) cannot be counted: the node $node is not its device $dev"*"status 1" ]] ||
  fail "a node of another device: $got"
expect_eq "$(tree "$root")" "$before" "a node of another device: the root as it was"
end_checks
