#!/usr/bin/env bash
# The room checks of both backups (Velantrimox-upgrade-plus backup, through its stage driver, and
# Velantrimox-upgrade backup) against their real copies, on a loop store of each kind that hosts
# use, in the sandbox. For each kind and seed one generator lays a random host tree on an ext4 of
# 4 KiB blocks (small and large files, sparse files of few and of many runs, dense files of zeros,
# hard links, short and long links to files, to folders and dangling, one of them near the longest
# target that every kind holds, long names, extended attributes and ACLs of every size the store
# can hold, sets of many tiny attributes, a swap file that the fstab names at its path or through a
# link); the stage of the seed (odd: the upgrade stage, even: the standalone command) saves it
# whole once, and a ballast beside the store (a file and files of one unit, or
# empty files where the kind is short of inodes; on tmpfs its size) then sets the free room, as
# the store tells it, at the stage's own threshold, from the shortfall that the stage names:
#   one unit over: refused, the earlier backup and its record unchanged, entry by entry;
#   at the threshold: admitted, the copy finishes, equals the host (content, holes, modes, owners,
#     links, attributes and ACLs; the swap file whole), and leaves the threshold free (the KiB; on the kind short of
#     inodes, the inodes it judged).
# Kinds with a shape keep blocks that the emptying does not free: a read-only snapshot of the
# store's btrfs subvolume, reflinked copies of its files beside it on XFS, or a btrfs mounted
# compress=zstd whose earlier backup held text that the host then turned into data that does not
# compress; there only what surely frees may count, and the same two checks hold. The kind whose
# largest file a sparse one reaches (ext3 of 1 KiB blocks: 16 GiB) has the host gain, after its
# earlier backup, a sparse file one byte longer than that: refused before anything is emptied,
# naming it, the store unchanged; then as long as that, the same two checks.
# Beside them a table of stores whose file system cannot hold one entry of the host however much room
# they have (an attribute set, a link's target, a file's length), run by each stage: refused before
# the earlier backup is emptied, naming the entry, the store unchanged. And a store whose file system
# keeps no map of its files' extents: its earlier backup counts as freeing nothing, and a refusal
# says so.
# Usage: backup_room_sandbox_test.sh [--seeds N] [--first S] [--kinds K,K...]
# (default: seeds 1 and 2 of every kind; VX_BACKUP_ROOM_SEEDS=N runs N seeds; by hand --seeds 20;
# the kind "unfit" names that table, "unmapped" the store without maps of extents; tmpfs-huge is
# skipped, saying why, where the kernel gives tmpfs no huge pages).
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
driver=$build/tests/backup_stage_driver
prog=$build/src/programs/Velantrimox-upgrade
. "$top/tests/support/in_sandbox.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built backup_room_sandbox_test "$driver" "$prog"
  for tool in losetup mkfs.ext4 mkfs.xfs mkfs.btrfs rsync python3 setfacl; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
  done
  work=$(mktemp -d /tmp/vx-backup-room.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  cat >"$work/packages.json" <<'JSON'
[{"name": "vxapp", "version": "1.0", "release": "1.el7", "arch": "noarch",
  "files": [{"path": "/etc/vxapp.conf", "content": "a=1\n"}, {"path": "/srv/vxapp/run", "shell": "echo vxapp"}]}]
JSON
  python3 "$top/tests/fixtures/fixture.py" build "$work/packages.json" -o "$work/rpms" >/dev/null
  python3 "$top/tests/fixtures/fixture.py" host "$work/host" --flavor centos7 \
    --extract "$work/rpms/vxapp-1.0-1.el7.noarch.rpm" >/dev/null
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build "$top/tests/sandbox/run" --host-dev --ro "$work" -- \
    bash "${BASH_SOURCE[0]}" "$work" "$@"
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
work=$1
shift
seeds=${VX_BACKUP_ROOM_SEEDS:-2} first=1 kinds=''
while (($#)); do
  case $1 in
    --seeds) seeds=$2; shift 2 ;;
    --first) first=$2; shift 2 ;;
    --kinds) kinds=,$2,; shift 2 ;;
    *) echo "usage: $0 [--seeds N] [--first S] [--kinds K,K...]" >&2; exit 2 ;;
  esac
done
small_root=$top/tests/support/small_root.sh
use_shell_checks
trap sandbox_loops_detach EXIT

# The kinds: NAME|MAKE|MIB|MOST|BALLAST|SHAPE. MAKE: the mkfs command, or "tmpfs" (with "+o
# OPTIONS": mounted with those options too; huge=always gives every file of data a huge page);
# MIB: the store's size; MOST: the largest attribute set (bytes) the generator lays, one that the
# store's inode or block can hold; BALLAST: "blocks" or "inodes"; SHAPE: what keeps the earlier
# backup's blocks after its emptying: "snapshot" (the store a btrfs subvolume, snapshotted
# read-only after the earlier backup), "reflink" (the store copied beside itself with cp
# --reflink=always), "zstd" (mounted compress=zstd, the host's text made incompressible after the
# earlier backup); or "largest": the host gains a sparse file as long as the store's largest file.
kinds_table='ext4-1k|mkfs.ext4 -q -F -b 1024|2000|700|blocks
ext4-4k|mkfs.ext4 -q -F -b 4096|2000|3600|blocks
bigalloc-16k|mkfs.ext4 -q -F -b 4096 -O bigalloc -C 16384|2000|3600|blocks
bigalloc-64k|mkfs.ext4 -q -F -b 4096 -O bigalloc -C 65536|2200|3600|blocks
ext4-inodes|mkfs.ext4 -q -F -b 4096 -N 6000|2000|3600|inodes
xfs|mkfs.xfs -q -f|2000|3600|blocks
btrfs|mkfs.btrfs -q -f|2200|3600|blocks
btrfs-snapshot|mkfs.btrfs -q -f|2200|3600|blocks|snapshot
xfs-reflink|mkfs.xfs -q -f -m reflink=1|2000|3600|blocks|reflink
btrfs-zstd|mkfs.btrfs -q -f|2200|3600|blocks|zstd
ext3-1k|mkfs.ext4 -q -F -t ext3 -b 1024|2000|700|blocks|largest
tmpfs|tmpfs|2000|3600|blocks
tmpfs-huge|tmpfs+o huge=always|4000|3600|blocks'

# py gen SEED MOST DIR [text]: the host tree in DIR, from SEED alone (its swap file's fstab name
# printed); with "text", 120 MiB of text in srv/text besides. py list DIR [dangling] [folder-acls]:
# every entry below DIR one a line (name, type and mode, owner, length, time, content digest, link
# target, extended attributes and ACLs), then the groups of hard links; with "dangling", dangling
# links are left out (the upgrade stage does not save them), with "folder-acls" the ACLs of
# folders (rsync -A does not carry them onto XFS: open). py holes HOST STORE UNIT: the sparse files
# of HOST that take more in STORE than their data. py settle DIR: see settle.
py() {
  python3 - "$@" <<'PY'
import hashlib, os, random, stat, struct, sys

def acl(r, n):
    # version 2; the owner, n named users, the group, the mask, others
    entries = [(0x01, 6, 0xFFFFFFFF)] + [(0x02, r.randint(0, 7), 2000 + i) for i in range(n)] + \
        [(0x04, 4, 0xFFFFFFFF), (0x10, 7, 0xFFFFFFFF), (0x20, 4, 0xFFFFFFFF)]
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)

def gen(seed, most, top, text):
    r = random.Random(seed)
    def name(i):
        k = r.random()
        if k < 0.8: return "f%d" % i
        if k < 0.9: return "a name %d" % i
        return ("long-%d-" % i + "n" * 250)[:250]
    folders = ["etc/app", "srv/d1", "srv/d1/d2/d3", "var/lib", "var/big"]
    for f in folders: os.makedirs(os.path.join(top, f), exist_ok=True)
    regular = []
    def attrs(path):
        k = r.random()
        if k < 0.05:
            # many tiny attributes (1-4 bytes each), fewer bytes than one large set and more room
            # on ext4, whose every entry has a header of its own; from a generator of the path's
            # own, so that the rest of the seed's tree stays as it was
            t = random.Random("%d %s" % (seed, path))
            n = t.randint(1, max(1, (most - 100) // 24))
            for j in range(n):
                os.setxattr(path, "user.k%d" % j, t.randbytes(t.randint(1, 4)), follow_symlinks=False)
            return
        if k < 0.5: return
        left = most
        if r.random() < 0.4:
            n = r.randint(1, min(30, max(1, (left - 120) // 8)))
            value = acl(r, n)
            if len(value) + 60 < left:
                os.setxattr(path, "system.posix_acl_access", value, follow_symlinks=False)
                left -= len(value) + 20
        for j in range(r.randint(1, 3)):
            size = r.choice([r.randint(1, 40), r.randint(40, 400), r.randint(400, max(401, left))])
            size = min(size, left - 40)
            if size <= 0: break
            os.setxattr(path, "user.a%d" % j, r.randbytes(size), follow_symlinks=False)
            left -= size + 40
    count = r.randint(150, 600)
    for i in range(count):
        path = os.path.join(top, r.choice(folders), name(i))
        k = r.random()
        with open(path, "wb") as f:
            if k < 0.7: f.write(r.randbytes(r.randint(0, 3000)))
            elif k < 0.85: f.write(r.randbytes(r.randint(4096, 300000)))
            elif k < 0.88: f.write(r.randbytes(r.randint(1 << 20, 6 << 20)))
            elif k < 0.93:
                # dense zeros, which -S stores as holes and the count takes whole: in one seed of
                # four, where their room would hide what the other kinds of entry are short of
                f.write(bytes(r.randint(1, 2 << 20)) if seed % 4 == 0 else r.randbytes(r.randint(1, 9000)))
            elif k < 0.97:  # sparse, few runs
                length = r.randint(4 << 20, 64 << 20); f.truncate(length)
                for _ in range(r.randint(1, 4)):
                    f.seek(r.randrange(0, length - 65536)); f.write(r.randbytes(r.randint(1, 65536)))
            else:  # sparse, many runs of 1 KiB
                length = r.randint(16 << 20, 64 << 20); f.truncate(length)
                runs = r.randint(64, 1024)
                for j in range(runs):
                    f.seek(j * (length // runs)); f.write(r.randbytes(1024))
        os.chmod(path, r.choice([0o644, 0o600, 0o755, 0o4755]))
        if r.random() < 0.1: os.chown(path, r.randint(1000, 1100), r.randint(1000, 1100))
        attrs(path)
        regular.append(path)
    for i in range(r.randint(3, 12)):
        target = r.choice(regular)
        os.link(target, os.path.join(os.path.dirname(target), "hard-%d" % i))
    for i in range(r.randint(10, 200)):
        k = r.random()
        pad = "./" * (r.randint(30, 380) if r.random() < 0.6 else 0)
        if k < 0.5: target = pad + os.path.basename(r.choice([p for p in regular if p.startswith(top + "/var/lib/")] or regular))
        elif k < 0.8: target = pad + "../../etc/app"
        else: target = pad + "nowhere-%d" % i
        os.symlink(target, os.path.join(top, "var/lib", "link-%d" % i))
    # a link whose target is near the longest every kind holds (1,023 bytes on ext4 of 1 KiB
    # blocks, 1,024 on XFS), from a generator of its own as the tiny attributes' are
    t = random.Random("%d long link" % seed)
    os.symlink("./" * ((t.randint(900, 1000) - 13) // 2) + "../../etc/app", os.path.join(top, "var/lib", "longest-link"))
    for d in folders: attrs(os.path.join(top, d))
    if text:
        os.makedirs(os.path.join(top, "srv/text"))
        for i in range(6):
            lines = ["%08d host%d: the service answered request %d in %d ms\n" % (j, i, j * 7 % 9973, r.randrange(999))
                     for j in range(400000)]
            with open(os.path.join(top, "srv/text/log%d" % i), "w") as f: f.write("".join(lines))
    # a swap file, whole (its copy must be too), named in the fstab at its path or, one seed in two,
    # through a link: the fstab's name printed
    with open(os.path.join(top, "var/big/swapfile"), "wb") as f: f.write(bytes(r.randint(1, 3) << 20))
    os.chmod(os.path.join(top, "var/big/swapfile"), 0o600)
    if seed % 2:
        print("/data/var/big/swapfile")
    else:
        os.symlink("var/big/swapfile", os.path.join(top, "swaplink")); print("/data/swaplink")

def digest(f, size):
    # the content by chunks of 1 MiB, those all of zeros left out: the same whatever holes a copy
    # keeps, and a long sparse file's holes are not read
    h, at, chunk = hashlib.md5(), 0, 1 << 20
    while at < size:
        try: data = os.lseek(f.fileno(), at, os.SEEK_DATA)
        except OSError: break
        at, hole = data - data % chunk, os.lseek(f.fileno(), data, os.SEEK_HOLE)
        while at < hole:
            b = os.pread(f.fileno(), chunk, at)
            if b != bytes(len(b)): h.update(b"%d " % at + b)
            at += chunk
    return h.hexdigest()

def listing(top, no_dangling, no_folder_acls):
    out, groups = [], {}
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for entry in sorted(dirnames + filenames):
            full = os.path.join(dirpath, entry); rel = os.path.relpath(full, top)
            st = os.lstat(full)
            if no_dangling and stat.S_ISLNK(st.st_mode) and not os.path.exists(full): continue
            line = [repr(rel), stat.filemode(st.st_mode), "%d:%d" % (st.st_uid, st.st_gid)]
            if stat.S_ISREG(st.st_mode):
                with open(full, "rb") as f:
                    line += [str(st.st_size), str(int(st.st_mtime)), digest(f, st.st_size)]
                if st.st_nlink > 1: groups.setdefault(st.st_ino, []).append(rel)
            elif stat.S_ISLNK(st.st_mode):
                line.append(repr(os.readlink(full)))
            for a in sorted(os.listxattr(full, follow_symlinks=False)):
                if a.startswith("system.posix_acl") and no_folder_acls and stat.S_ISDIR(st.st_mode): continue
                if a.startswith(("user.", "security.")) or a.startswith("system.posix_acl"):
                    line.append("%s=%s" % (a, hashlib.md5(os.getxattr(full, a, follow_symlinks=False)).hexdigest()))
            out.append(" ".join(line))
    out += ["link " + " ".join(sorted(g)) for g in groups.values() if len(g) > 1]
    print("\n".join(sorted(out)))

def holes(host, store, unit):
    # every sparse file of the host keeps its holes in the store: a copy that takes more than the
    # store's units that its data touches
    bad = []
    for dirpath, _, filenames in os.walk(host):
        for entry in filenames:
            full = os.path.join(dirpath, entry); st = os.lstat(full)
            if not stat.S_ISREG(st.st_mode) or st.st_blocks * 512 >= st.st_size: continue
            copy = os.path.join(store, os.path.relpath(full, os.path.dirname(host)))
            touched, at = set(), 0
            with open(full, "rb") as f:
                while at < st.st_size:
                    try: data = os.lseek(f.fileno(), at, os.SEEK_DATA)
                    except OSError: break
                    hole = os.lseek(f.fileno(), data, os.SEEK_HOLE)
                    touched.update(range(data // unit, (hole - 1) // unit + 1)); at = hole
            # (beyond the units its data touches, a few that map its extents)
            if os.lstat(copy).st_blocks * 512 > (len(touched) + 16) * unit:
                bad.append(os.path.relpath(full, host))
    print("\n".join(bad))

def settle(top):
    # a file cut at its end: the huge page that held its last data splits, what lay past its end freed
    for dirpath, _, filenames in os.walk(top):
        for entry in filenames:
            full = os.path.join(dirpath, entry); st = os.lstat(full)
            if not stat.S_ISREG(st.st_mode) or st.st_size == 0: continue
            os.truncate(full, st.st_size + 1); os.truncate(full, st.st_size)
            if os.lstat(full).st_mode != st.st_mode: os.chmod(full, stat.S_IMODE(st.st_mode))
            os.utime(full, ns=(st.st_atime_ns, st.st_mtime_ns), follow_symlinks=False)

if sys.argv[1] == "settle": settle(sys.argv[2])
elif sys.argv[1] == "gen": gen(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], "text" in sys.argv[5:])
elif sys.argv[1] == "holes": holes(sys.argv[2], sys.argv[3], int(sys.argv[4]))
else: listing(sys.argv[2], "dangling" in sys.argv[3:], "folder-acls" in sys.argv[3:])
PY
}

# ---------------------------------------------------------------- the root both stages run in
R=/tmp/room-root
mkdir -p "$R"
cp -a "$work/host/." "$R/"
"$small_root" lay "$R" rpm rpmdb awk sort du df rm rsync sync "$driver=/tools/backup_stage_driver" \
  "$prog=/usr/bin/Velantrimox-upgrade" --copy /usr/lib/rpm --copy /etc/rpm --link Velantrimox_rsync=rsync
mkdir -p "$R/opt/pev" "$R/opt/kiv" "$R/etc/pev" "$R/etc/kiv" "$R/var/log" "$R/target" "$R/data" "$R/st"
# (the host's fstab, to which each case adds its swap file)
cat "$R/etc/fstab" >/tmp/fstab.host 2>/dev/null || : >/tmp/fstab.host
# (the folders each stage must save, and the tree)
printf '[backup]\nbackup_dir = /usr;/etc;/boot;/var;/opt;/data\nexclude_dir = /var/log;/opt/pev;/opt/kiv\nstore_path = /st/store\n[log]\nlog_level = debug\n' >"$R/etc/pev/pev.conf"
printf '[backup]\nstore_path=/st/store\nbackup_dir=/usr;/etc;/boot;/var;/run;/data\nexclude_dir=/var/log\n' >"$R/etc/kiv/kiv.conf"

# stage N: the seed's stage (N odd: the upgrade stage, else the standalone command), its output
# and log into /tmp/stage.out, its status into status.
stage() {
  status=0
  : >"$R/var/log/kiv.log"
  if (($1 % 2)); then
    "$small_root" enter "$R" /tools/backup_stage_driver OTHERS /target >/tmp/stage.out 2>&1 </dev/null || status=$?
  else
    "$small_root" enter "$R" /usr/bin/Velantrimox-upgrade backup >/tmp/stage.out 2>&1 </dev/null || status=$?
    cat "$R/var/log/kiv.log" >>/tmp/stage.out
  fi
}
# short: the KiB (or inodes) short that the last refusal named, on the ballast's measure.
short() {
  if [[ $ballast == inodes ]]; then
    sed -n 's/.*too few inodes: .*: \([0-9]*\) short; nothing was changed.*/\1/p' /tmp/stage.out | tail -n 1
  else
    sed -n 's/.*disk availability is less than .*: \([0-9]*\) KiB short; nothing was changed.*/\1/p' /tmp/stage.out | tail -n 1
  fi
}
# held: the KiB that the last refusal named as what the earlier backup holds.
held() { sed -n 's/.*, held \([0-9]*\) KiB (the earlier backup.*/\1/p' /tmp/stage.out | tail -n 1; }
# allot FILE KIB [AT]: KIB of blocks laid in FILE from AT KiB on (written, where the file system
# has no unwritten extents: ext3).
allot() {
  fallocate -o "$((${3:-0} * 1024))" -l "$(($2 * 1024))" "$1" 2>/dev/null ||
    dd if=/dev/zero of="$1" bs=1M seek="$((${3:-0} * 1024))" count="$(($2 * 1024))" oflag=seek_bytes \
      iflag=count_bytes conv=notrunc status=none
}
# settle: on a store of huge pages, the huge pages that its files hold past their ends split now
# (each file cut at its end, its times kept), as the kernel splits them by itself when memory runs
# short; what the earlier backup holds, and with it the threshold, then no longer moves between
# two runs.
settle() {
  [[ $mount_options != *huge=* ]] || py settle "$R/st"
}
# weigh B: the ballast set to B (KiB, or empty files) beside the store (on huge pages, settled).
weigh() {
  rm -rf "$R/st/ballast" "$R/st/ballast.d" "$R/st/ballast.tail"
  if [[ $make == tmpfs ]]; then
    mount -o "remount,size=$((size_kib - $1))k" "$R/st"
  elif [[ $ballast == inodes ]]; then
    mkdir "$R/st/ballast.d" && (cd "$R/st/ballast.d" && seq -f 'b%.0f' "$1" | xargs -r touch)
  elif (($1 > 0)); then
    allot "$R/st/ballast" "$1"
  fi
  sync -f "$R/st/"
  settle
}
# free_now: the store's free KiB (or inodes) as the stages read them (f_bavail, f_favail).
free_now() {
  if [[ $ballast == inodes ]]; then stat -f -c %d "$R/st"; else stat -f -c '%a %S' "$R/st" | awk '{ printf "%.0f\n", $1 * $2 / 1024 }'; fi
}
# fine N: the ballast's fine part, N files of one unit each in a folder beside the store.
fine() {
  local i
  rm -rf "$R/st/ballast.d"
  mkdir "$R/st/ballast.d"
  for ((i = 0; i < $1; i++)); do allot "$R/st/ballast.d/f$i" "$unit"; done
  sync -f "$R/st/"
}
# weigh_free LO HI AIM: the ballast set so that the store's free room (free_now) lies in LO..HI,
# aimed at AIM; the room left into free_left, the ballast's KiB (or files) into b. A ballast's own
# blocks vary with its length and with where the file system lays it (ext4 with 1 KiB blocks: a
# KiB less of it can leave less room free), so its large part is laid once, a little short, and
# files of one unit each make up the rest. Status 1 when that does not reach LO..HI.
weigh_free() {
  local lo=$1 hi=$2 aim=$3 tries big n=0 k=0 step last=0 swings=0 cut
  if [[ $make == tmpfs || $ballast == inodes ]]; then
    for ((tries = 0; tries < 12; tries++)); do
      weigh "$b"
      free_left=$(free_now)
      ((free_left < lo || free_left > hi)) || return 0
      b=$((b + free_left - aim))
      [[ $make == tmpfs ]] && b=$((b - b % 4))
      ((b >= 0)) || b=0
    done
    return 1
  fi
  big=$((b - 32 * unit))
  ((big >= 0)) || big=0
  weigh "$big"
  for ((tries = 0; tries < 40; tries++)); do
    ((swings >= 2)) || fine "$n"
    free_left=$(free_now)
    b=$((big + (n + k) * unit))
    ((free_left < lo || free_left > hi)) || return 0
    # (at least a file more or less: free room that is not a whole number of units away from AIM
    # must still move)
    step=$(((free_left - aim) / unit))
    ((step * last >= 0)) || swings=$((swings + 1))
    last=$step
    if ((swings >= 2)); then
      # A file can cost more than its unit, as one that takes XFS a new chunk of inodes does: once
      # the steps swing around the aim, the ballast changes in place a unit at a time, a file of
      # one unit removed where the room is under the aim, a unit more at the end of one where it
      # is over.
      if ((free_left > hi)); then
        k=$((k + 1))
        allot "$R/st/ballast.tail" "$unit" $(((k - 1) * unit))
      elif ((n > 0)); then
        n=$((n - 1))
        rm "$R/st/ballast.d/f$n"
      elif ((k > 0)); then
        k=$((k - 1))
        truncate -s "$((k * unit * 1024))" "$R/st/ballast.tail"
      else
        return 1
      fi
      sync -f "$R/st/"
      continue
    fi
    ((step != 0)) || step=$((free_left > aim ? 1 : -1))
    n=$((n + step))
    if ((n < 0)); then
      ((big > 0)) || return 1
      # (by what it overshot at least: a file whose blocks map through blocks of pointers, as
      # on ext3, takes more than its length)
      cut=$((aim - free_left + 32 * unit))
      ((cut >= 64 * unit)) || cut=$((64 * unit))
      big=$((big > cut ? big - cut : 0)) n=0
      weigh "$big"
    fi
  done
  return 1
}
store_state() {
  (cd "$R/st/store" && find . -printf '%p %y %m %s %i %T@\n' | sort && md5sum .backup-complete 2>/dev/null) || true
  [[ ! -e $R/opt/kiv/.backup_complete_flag ]] || echo flag
}

# largest_file: the store's largest file in bytes, on a file system that maps its files' blocks
# through a tree of blocks of pointers (ext3: 12 blocks direct, then one, two and three levels).
largest_file() {
  local block per
  block=$(stat -f -c %S "$R/st") per=$((block / 4))
  echo $(((12 + per + per * per + per * per * per) * block))
}

run_case() {  # run_case KIND MAKE MIB MOST BALLAST SHAPE SEED
  kind=$1 make=$2 mib=$3 most=$4 ballast=$5 shape=$6 seed=$7
  local what="$kind seed $seed (upgrade)" dev b s unit want got free free_left swap largest
  ((seed % 2 == 0)) || what="$kind seed $seed (upgrade-plus)"
  local mount_options=''
  [[ $make != 'tmpfs+o '* ]] || mount_options=,${make#tmpfs+o } make=tmpfs
  if [[ $mount_options == *huge=* ]]; then
    local why=''
    if [[ ! -e /sys/kernel/mm/transparent_hugepage/hpage_pmd_size ]]; then
      why='the kernel has no transparent huge pages'
    elif grep -q '\[deny\]' /sys/kernel/mm/transparent_hugepage/shmem_enabled 2>/dev/null; then
      why='the kernel gives tmpfs no huge pages (shmem_enabled: deny)'
    fi
    [[ -z $why ]] || { echo "$what: $why: skipped"; return; }
  fi
  umount "$R/data" 2>/dev/null || :
  umount "$R/st" 2>/dev/null || :
  sandbox_loops_detach
  rm -f /tmp/data.img /tmp/store.img "$R/opt/kiv/.backup_complete_flag"
  if ! { sandbox_loop dev /tmp/data.img 400M && mkfs.ext4 -q -F -b 4096 "$dev" && mount "$dev" "$R/data"; }; then
    fail "$what: no host tree"
    return
  fi
  local text=() options=()
  [[ $shape != zstd ]] || text=(text) options=(-o compress=zstd)
  swap=$(py gen "$seed" "$most" "$R/data" "${text[@]}")
  { cat /tmp/fstab.host; echo "$swap none swap defaults 0 0"; } >"$R/etc/fstab"
  sleep 1.1
  size_kib=$((mib * 1024))
  if [[ $make == tmpfs ]]; then
    mount -t tmpfs -o "size=${mib}m,mode=0755$mount_options" roomstore "$R/st"
  else
    # shellcheck disable=SC2086  # the command's words
    if ! { sandbox_loop dev /tmp/store.img "${mib}M" && $make "$dev" >/dev/null &&
      mount "${options[@]}" "$dev" "$R/st"; }; then
      fail "$what: no store"
      return
    fi
  fi
  if [[ $shape == snapshot ]]; then
    btrfs -q subvolume create "$R/st/store" && chmod 0755 "$R/st/store"
  else
    mkdir -m 0755 "$R/st/store"
  fi
  unit=$(($(stat -f -c %S "$R/st") / 1024))
  [[ $kind == bigalloc-16k ]] && unit=16
  [[ $kind == bigalloc-64k ]] && unit=64
  store_unit=$unit
  # (a file's data takes whole huge pages there)
  [[ $mount_options != *huge=always* ]] || store_unit=$(($(cat /sys/kernel/mm/transparent_hugepage/hpage_pmd_size) / 1024))
  [[ $ballast == inodes ]] && unit=1
  stage "$seed"
  ((status == 0)) || { fail "$what: the earlier backup: status $status: $(grep -m 3 -E 'ERROR|rror' /tmp/stage.out | tr '\n' ' ')"; return; }
  # (the host gains a few files since: the copy makes more than the emptying frees)
  mkdir "$R/data/new" && for ((b = 0; b < 40; b++)); do echo "$b" >"$R/data/new/n$b"; done
  case $shape in
    snapshot) btrfs -q subvolume snapshot -r "$R/st/store" "$R/st/snap" ;;
    reflink) cp -a --reflink=always "$R/st/store" "$R/st/beside" ;;
    largest)
      # (a sparse file as a lastlog with high uids is, one byte longer than the store's largest
      # file: refused first; then as long as that, which counts and copies as any other)
      largest=$(largest_file)
      if ! { truncate -s $((largest - 1023)) "$R/data/var/lib/lastlog" &&
        head -c 1024 /dev/urandom >>"$R/data/var/lib/lastlog" && truncate -s "$largest" "$R/st/probe" &&
        ! truncate -s $((largest + 1)) "$R/st/probe" 2>/dev/null && rm "$R/st/probe"; }; then
        fail "$what: the store's largest file is not $largest bytes long"
        return
      fi
      sleep 1.1
      what="$what, a file one byte longer than the store's largest" \
        refused_first "the file /data/var/lib/lastlog ($((largest + 1)) bytes long) cannot be made in the store path /st/store (File too large"
      truncate -s "$largest" "$R/data/var/lib/lastlog"
      ;;
    zstd)
      for f in "$R/data/srv/text/"*; do head -c "$(stat -c %s "$f")" /dev/urandom >"$f.new" && mv "$f.new" "$f"; done
      # (the earlier backup's text lies compressed)
      sync -f "$R/st/"
      filefrag -v "$R/st/store/data/srv/text/log0" | grep -q encoded ||
        { fail "$what: the earlier backup's text not compressed"; return; }
      ;;
  esac
  sleep 1.1
  # A ballast that leaves a few units: refused, its shortfall named; the threshold from it.
  sync -f "$R/st/"
  settle
  b=$(($(free_now) - 8 * unit))
  [[ $ballast == inodes ]] && b=$(($(free_now) - 8))
  [[ $make == tmpfs ]] && b=$((b - b % 4))
  weigh "$b"
  stage "$seed"
  s=$(short)
  [[ -z ${VX_ROOM_DEBUG:-} ]] || grep -E 'short|left space|the copy makes|holds .* KiB' /tmp/stage.out >&2
  if ((status != 1)) || [[ -z $s ]]; then
    fail "$what: not refused with a shortfall at ballast $b: status $status: $(grep -m 3 -E 'ERROR' /tmp/stage.out | tr '\n' ' ')"
    return
  fi
  # The free room the stage asks, from its shortfall; the ballast is then set by the free room it
  # leaves, measured: a ballast's own blocks vary with its length and with where the file system
  # lays it (ext4 with 1 KiB blocks: a KiB less of it can leave less room free).
  want=$(($(free_now) + (s + unit - 1) / unit * unit))
  b=$((b - (s + unit - 1) / unit * unit))
  # One unit over: refused, the earlier backup unchanged.
  if ! weigh_free $((want - 4 * unit)) $((want - unit)) $((want - unit)); then
    fail "$what: the ballast cannot leave one unit less than the threshold ($((want - unit)) free): $free_left"
    return
  fi
  local before held_was held_now tries
  before=$(store_state)
  stage "$seed"
  got=$(store_state)
  if ((status == 0)); then
    fail "$what: admitted one unit over the threshold ($free_left free, $want asked)"
    return
  elif ((status != 1)) || ! grep -q 'nothing was changed' /tmp/stage.out; then
    fail "$what: one unit over the threshold ($free_left free): status $status, not refused"
  elif [[ $got != "$before" ]]; then
    fail "$what: refused one unit over the threshold, but the store changed"
  else
    echo "$what: refused one unit over the threshold, the store unchanged"
  fi
  # (on huge pages, settled, the threshold again from this refusal's shortfall all the same)
  if [[ $mount_options == *huge=* && -n $(short) ]]; then
    s=$(short)
    want=$((free_left + (s + unit - 1) / unit * unit))
    b=$((b - (s + unit - 1) / unit * unit))
  fi
  held_was=$(held)
  # At the threshold: admitted, the copy finishes whole, and the threshold stays free.
  if ! weigh_free "$want" $((want + 3 * unit)) "$want"; then
    fail "$what: the ballast cannot leave the threshold ($want free): $free_left"
    return
  fi
  stage "$seed"
  # (a refusal there a few huge pages short, should the kernel still move them, takes the
  # threshold again from itself; the copy that is then admitted must still leave it free)
  for ((tries = 0; tries < 3; tries++)); do
    [[ $mount_options == *huge=* && $status != 0 && -n $(short) ]] || break
    s=$(short)
    ((s <= 4 * store_unit)) || break
    held_was=$(held)
    want=$((free_left + (s + unit - 1) / unit * unit))
    b=$((b - (s + unit - 1) / unit * unit))
    weigh_free "$want" $((want + 3 * unit)) "$want" || break
    stage "$seed"
  done
  if ((status != 0)) && [[ -n $(short) ]]; then
    held_now=$(held)
    fail "$what: refused at the threshold ($free_left free, $want asked; the earlier backup held ${held_was:-?} KiB, now ${held_now:-?}): $(short) short"
    return
  fi
  admitted "$b"
}

# admitted B: the checks of a run at ballast B that the stage admitted.
admitted() {
  if ((status != 0)); then
    fail "$what: admitted at the threshold (ballast $1), the copy failed: $(grep -m 2 -E 'No space|rror' /tmp/stage.out | tr '\n' ' ')"
    return
  fi
  local leave=() got free
  ((seed % 2)) && leave+=(dangling)
  [[ $kind != xfs ]] || leave+=(folder-acls)
  if ! diff <(py list "$R/data" "${leave[@]}") <(py list "$R/st/store/data" "${leave[@]}") >/tmp/diff; then
    fail "$what: the store's copy differs from the host: $(head -n 4 /tmp/diff | tr '\n' ' ' | cut -c 1-400)"
  fi
  got=$(py holes "$R/data" "$R/st/store" "$((store_unit * 1024))")
  (($(stat -c '%b * %B' "$R/st/store/data/var/big/swapfile") >= $(stat -c %s "$R/data/var/big/swapfile"))) ||
    fail "$what: the swap file ($swap in the fstab) saved with holes"
  [[ -z $got ]] || fail "$what: sparse files saved whole: $(head -n 3 <<<"$got" | tr '\n' ' ')"
  sync -f "$R/st/"
  free=$(free_now)
  if [[ $ballast == inodes ]]; then
    echo "$what: admitted at the threshold (ballast $1), saved whole, $free inodes left"
  elif ((free < 1048576)); then
    fail "$what: admitted at the threshold (ballast $1), the copy left $free KiB free, $((1048576 - free)) KiB less than judged"
  else
    echo "$what: admitted at the threshold (ballast $1), saved whole, $((free - 1048576)) KiB over the threshold left"
  fi
}

# unfit NAME STORE HOST ENTRY TEXT SEED: a store that holds an earlier whole backup of the seed's
# stage (made by STORE; the host tree on a file system made by HOST) and a host that then gains
# ENTRY, one that the store's file system cannot hold however much room it has: refused before
# anything is emptied, naming the host path (TEXT), the earlier backup and its record unchanged.
unfit() {
  local name=$1 store=$2 host=$3 entry=$4 text=$5 seed=$6 dev
  local what="$name (upgrade)"
  ((seed % 2 == 0)) || what="$name (upgrade-plus)"
  umount "$R/data" 2>/dev/null || :
  umount "$R/st" 2>/dev/null || :
  sandbox_loops_detach
  rm -f /tmp/data.img /tmp/store.img "$R/opt/kiv/.backup_complete_flag"
  # shellcheck disable=SC2086  # the commands' words
  if ! { sandbox_loop dev /tmp/data.img 400M && $host "$dev" >/dev/null && mount "$dev" "$R/data" &&
    sandbox_loop dev /tmp/store.img 2000M && $store "$dev" >/dev/null 2>&1 && mount "$dev" "$R/st"; }; then
    fail "$what: no host tree or store"
    return
  fi
  echo base >"$R/data/base"
  cat /tmp/fstab.host >"$R/etc/fstab"
  mkdir -m 0755 "$R/st/store"
  stage "$seed"
  ((status == 0)) || { fail "$what: the earlier backup: status $status: $(grep -m 3 -E 'ERROR|rror' /tmp/stage.out | tr '\n' ' ')"; return; }
  case $entry in
    attrs:*)  # A: one large attribute; B: many tiny ones, fewer bytes than A's but more room on ext4
      IFS=: read -r _ big count tiny <<<"$entry"
      python3 -c 'import os, sys
d, big, count, tiny = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
open(d + "/a", "w").close(); open(d + "/b", "w").close()
os.setxattr(d + "/a", "user.big", b"v" * big)
for i in range(count): os.setxattr(d + "/b", "user.k%d" % i, b"w" * tiny)' "$R/data" "$big" "$count" "$tiny" ;;
    link:*)  # a link to /data/base whose target is this long
      ln -s "$(printf '%*s' $(((${entry#link:} - 4) / 2)) '' | sed 's| |./|g')base" "$R/data/longlink" ;;
    file:*) truncate -s "${entry#file:}" "$R/data/lastlog" ;;
  esac
  sleep 1.1
  refused_first "$text"
}

# refused_first TEXT: the seed's stage run on a host with an entry that the store cannot hold:
# refused before anything is emptied, naming it (TEXT), the earlier backup and its record unchanged.
refused_first() {
  local before got
  before=$(store_state)
  stage "$seed"
  got=$(store_state)
  if ((status != 1)) || ! grep -qF -- "$1" /tmp/stage.out || ! grep -q 'nothing was changed: ' /tmp/stage.out; then
    fail "$what: not refused naming the entry: status $status: $(grep -m 3 -E 'ERROR|rror' /tmp/stage.out | tr '\n' ' ' | cut -c 1-600)"
  elif [[ $got != "$before" ]] || ! grep -q '^backup-complete' "$R/st/store/.backup-complete"; then
    fail "$what: refused, but the store changed"
  else
    echo "$what: refused, the earlier backup and its record unchanged"
  fi
}

# unmapped SEED: a store whose file system keeps no map of its files' extents (an overlay on a
# tmpfs), where the free room alone is short of the copy but the earlier backup's room would make
# it fit: the earlier backup counts as freeing nothing, refused saying why and how to have that
# room, the earlier backup and its record unchanged.
unmapped() {
  local seed=$1 dev before got used
  what="unmapped store (upgrade)"
  ((seed % 2 == 0)) || what="unmapped store (upgrade-plus)"
  umount "$R/data" 2>/dev/null || :
  umount "$R/st" 2>/dev/null || :
  umount "$R$R/layers" 2>/dev/null || :
  umount "$R/layers" 2>/dev/null || :
  sandbox_loops_detach
  rm -f /tmp/data.img "$R/opt/kiv/.backup_complete_flag"
  mkdir -p "$R/layers"
  # (the layers bound inside the stages' root at the path the overlay names, where the store's
  # judge looks for them)
  if ! { sandbox_loop dev /tmp/data.img 400M && mkfs.ext4 -q -F -b 4096 "$dev" && mount "$dev" "$R/data" &&
    mount -t tmpfs -o size=2000m layers "$R/layers" && mkdir "$R/layers/lower" "$R/layers/upper" "$R/layers/work" &&
    mount -t overlay -o lowerdir="$R/layers/lower",upperdir="$R/layers/upper",workdir="$R/layers/work" overlay \
      "$R/st" && mkdir -p "$R$R/layers" && mount --bind "$R/layers" "$R$R/layers"; }; then
    fail "$what: no host tree or store"
    return
  fi
  head -c 100M /dev/urandom >"$R/data/large"
  cat /tmp/fstab.host >"$R/etc/fstab"
  mkdir -m 0755 "$R/st/store"
  stage "$seed"
  ((status == 0)) || { fail "$what: the earlier backup: status $status: $(grep -m 3 -E 'ERROR|rror' /tmp/stage.out | tr '\n' ' ')"; return; }
  # (free: the threshold and half of what the earlier backup takes, enough with its room and
  # short without)
  used=$(($(du -sk "$R/layers/upper" | cut -f 1)))
  mount -o "remount,size=$((used + 1048576 + used / 2))k" "$R/layers"
  before=$(store_state)
  stage "$seed"
  got=$(store_state)
  if ((status != 1)) || ! grep -q 'the earlier backup in the store counts as freeing nothing: what its emptying frees cannot be known, its file system keeps no map of the extents of its files (FIEMAP on /st/store/.*: Operation not supported); to have its room, empty /st/store first or name another store), threshold 1048576 KiB .* KiB short; nothing was changed' /tmp/stage.out; then
    fail "$what: not refused saying why the earlier backup is not counted: status $status: $(grep -m 3 -E 'ERROR|rror' /tmp/stage.out | tr '\n' ' ' | cut -c 1-600)"
  elif [[ $got != "$before" ]] || ! grep -q '^backup-complete' "$R/st/store/.backup-complete"; then
    fail "$what: refused, but the store changed"
  else
    echo "$what: refused, the earlier backup not counted and named so, the earlier backup and its record unchanged"
  fi
  umount "$R/st"
  umount "$R$R/layers"
  umount "$R/layers"
}

started=$(date +%s)
[[ -n $kinds && $kinds != *,unmapped,* ]] || for seed in 1 2; do unmapped "$seed"; done
# One row a store that cannot hold an entry: NAME|STORE|HOST|ENTRY|TEXT (each stage in turn).
[[ -n $kinds && $kinds != *,unfit,* ]] || while IFS='|' read -r name store host entry text; do
  unfit "$name" "$store" "$host" "$entry" "$text" 1
  unfit "$name" "$store" "$host" "$entry" "$text" 2
done <<'UNFIT'
attrs-small-inodes|mkfs.ext4 -q -F -I 128|mkfs.ext4 -q -F -b 4096 -I 256|attrs:3900:172:4|the extended attributes and ACLs of /data/b (
attrs-1k-blocks|mkfs.ext4 -q -F -b 1024|mkfs.ext4 -q -F -b 4096 -I 256|attrs:800:60:4|the extended attributes and ACLs of /data/b (
attrs-from-xfs|mkfs.ext4 -q -F|mkfs.xfs -q -f|attrs:3900:300:1|the extended attributes and ACLs of /data/b (
link-xfs|mkfs.xfs -q -f|mkfs.ext4 -q -F -b 4096 -I 256|link:1406|the symbolic link /data/longlink (its target 1406 bytes long) cannot be made in the store path /st/store (File name too long)
link-1k-blocks|mkfs.ext4 -q -F -b 1024|mkfs.ext4 -q -F -b 4096 -I 256|link:1406|the symbolic link /data/longlink (its target 1406 bytes long) cannot be made in the store path /st/store (File name too long)
file-ext3-1k|mkfs.ext4 -q -F -t ext3 -b 1024|mkfs.ext4 -q -F -b 4096 -I 256|file:17G|the file /data/lastlog (18253611008 bytes long) cannot be made in the store path /st/store (File too large
UNFIT
# (the row's own MAKE: run_case sets $make to the store's plain kind)
while IFS='|' read -r kind how mib most ballast shape; do
  [[ -z $kinds || $kinds == *",$kind,"* ]] || continue
  for ((seed = first; seed < first + seeds; seed++)); do
    run_case "$kind" "$how" "$mib" "$most" "$ballast" "$shape" "$seed"
  done
done <<<"$kinds_table"
umount "$R/data" 2>/dev/null || :
umount "$R/st" 2>/dev/null || :
echo "$(($(date +%s) - started)) s"
end_checks
