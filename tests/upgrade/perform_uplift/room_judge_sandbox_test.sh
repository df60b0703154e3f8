#!/usr/bin/env bash
# The restore's room judge (pev_restore_store of the boot library) against real copies by the
# real rsync, on loop file systems of each kind the hosts use, in the sandbox. For each kind and
# seed one generator lays a random store and root (small and big files, files with holes, hard
# links, names of one file on the root that the store holds apart, short and long links, empty and
# large folders, a new folder filled with thousands of small files ("filled"), long names, names with blanks, line ends and non-ASCII, names that sort after the rest, files on one side only, a file that becomes a
# folder and a folder of the root that becomes a file, extended attributes of every size, and a
# kept aside folder, /var/.pev_rolled_back.*, that the rollback keeps); the root is the file
# system's top and the store lies beside it. Each restore makes the rollback's mark of a restore
# begun in the root, as the rollback has it made. A ballast in the kept aside folder (a file, or empty
# files where the kind is short of inodes) sets the free room just at the judge's threshold: the
# largest ballast that the judge admits, found by its figures and by bisection (the judge alone:
# an rsync that copies nothing). For every seed:
#   admitted at the threshold: the real copy finishes and the trees equal the store's;
#   refused one unit over: the root unchanged, entry by entry;
#   a copy killed part-way at the threshold (its rules read as the restore gives them): the kept
#     aside folder and its ballast as they were; the resumed restore (PEV_RESTORE_ROOM=resumed, as
#     the rollback resumes it) finishes, the trees equal the store's;
#   the margin that the kind states: the real least room, bisected with the unjudged copy
#     (PEV_RESTORE_ROOM=no), lies within that margin and the reserve that the judge states of the
#     judge's threshold.
# A kind whose verdict is "open" still runs every check; its failures are listed as open (the judge
# does not model that file system yet) and do not fail the test, and one that passes whole is
# named so. Any failure of a kind whose verdict is "holds" fails the test.
#
# Usage: room_judge_sandbox_test.sh [--seeds N] [--first S] [--kinds K,K...] [--jobs J]
# (default: the seeds 1 and 2 of every kind, 3 cases at once; by hand, --seeds 50 runs 50 seeds;
# VX_ROOM_DEBUG=1 shows the end of each case's own output; VX_ROOM_NO_MARGIN=1 leaves the margin's
# bisection out, for long runs of many seeds).
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"
use_shell_checks

if [[ -z ${VX_SANDBOX:-} ]]; then
  for tool in losetup mkfs.ext4 rsync python3; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
  done
  rerun_in_sandbox --host-dev -- "$@"
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
seeds=2 first=1 kinds='' jobs=3
while (($#)); do
  case $1 in
    --seeds) seeds=$2; shift 2 ;;
    --first) first=$2; shift 2 ;;
    --kinds) kinds=,$2,; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "usage: $0 [--seeds N] [--first S] [--kinds K,K...] [--jobs J]" >&2; exit 2 ;;
  esac
done
module=$top/data/pev/dracut/99pev
logging=$top/data/pev/tools/script/log.sh
real_rsync=$(type -P rsync)
export PEV_LOG_FILE=/dev/null
tmp=$(mktemp -d)
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  local status=$? dir dev
  for dir in $(awk -v t="$tmp/" 'index($5, t) == 1 { print $5 }' /proc/self/mountinfo | sort -r); do
    umount -l "$dir" 2>/dev/null || true
  done
  for dev in $(cat "$tmp"/*/loop 2>/dev/null); do losetup -d "$dev" 2>/dev/null || true; done
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT

# The kinds: NAME|VERDICT|MAKE|PROFILE|BALLAST|MARGIN. VERDICT: "holds", or "open", where the judge
# admits copies that then run out of room, which it does not count yet. MAKE: the image's MiB and
# the mkfs command, then "+o OPTIONS" where it is mounted with options; or "tmpfs OPTIONS";
# PROFILE: the generator's trees ("mix", "small": many small files, or "filled": "mix" and a new
# folder filled with thousands of small files); BALLAST: "blocks" (one file, its unit the file
# system's allocation unit) or "inodes" (empty files, the free inodes set just at the threshold);
# MARGIN: "PCT UNITS", the judge asking at most PCT% of what the store's
# trees take (KiB, or entries), UNITS units and what a copy in the worst order holds at once (the
# new copy of the largest replaced file beside the old one, the room that files made smaller give
# back only when reached) more than this copy needs at least (ext4 with bigalloc: 12 units, as an
# attribute set that its inode cannot hold is counted a cluster of its own, where ext4 may share
# one between sets alike; XFS: 8%, its own records of what the copy writes, its inodes' chunks
# among them, asked whole, and what it holds back for each file written, its reserve; btrfs, whose
# metadata the judge counts apart at half-full leaves, and tmpfs: 3% and 8 units, as on ext4, the
# data bounding these copies; tmpfs with
# few inodes: 8 inodes, the temporary of the file replaced, the attributes' room rounded up to an
# inode and the largest attribute set of a replaced file, which goes only once its new copy is
# whole).
kinds_table='ext4-1k|holds|48 mkfs.ext4 -q -F -b 1024|mix|blocks|3 64
ext4-4k|holds|48 mkfs.ext4 -q -F -b 4096|mix|blocks|3 32
ext4-bigalloc|holds|160 mkfs.ext4 -q -F -b 4096 -O bigalloc -C 65536|small|blocks|3 12
ext4-inodes|holds|64 mkfs.ext4 -q -F -b 4096 -N 4096|small|inodes|3 8
xfs|holds|512 mkfs.xfs -q -f|filled|blocks|8 64
xfs-rmapbt|holds|512 mkfs.xfs -q -f -m rmapbt=1|filled|blocks|8 64
btrfs-data|holds|200 mkfs.btrfs -q -f|mix|blocks|3 8
btrfs-metadata|holds|200 mkfs.btrfs -q -f|small|blocks|3 8
tmpfs|holds|tmpfs size=40m|mix|blocks|3 8
tmpfs-inodes|holds|tmpfs size=64m,nr_inodes=4096|small|inodes|0 8
ext4-i128|holds|48 mkfs.ext4 -q -F -b 4096 -I 128|mix|blocks|3 32
xfs-1k|holds|512 mkfs.xfs -q -f -b size=1024|filled|blocks|8 64
btrfs-zstd|holds|200 mkfs.btrfs -q -f +o compress=zstd|mix|blocks|3 8'

# ---------------------------------------------------------------- the generator and the listing
# py gen SEED PROFILE STORE ROOT: the store's trees (etc, var) and the root's, from SEED alone.
# py list DIR [all]: DIR's trees etc and var (with "all": every entry of DIR, folders' times
# too) one entry a line: name, type and mode, owner, length, time, content digest, link target,
# extended attributes; then the groups of hard links. The kept aside folder is left out without
# "all".
py() {
  python3 - "$@" <<'PY'
import hashlib, os, random, stat, sys

KEPT = "var/.pev_rolled_back.20260101-1200"

def gen(seed, profile, store, root, amax):
    r = random.Random(seed)
    small = profile == "small"

    def xattr():
        # (of every size: held in the inode, in a block, past 3/4 of a block; AMAX the most that
        # one block of the kind takes)
        if r.random() >= 0.08: return None
        lo, hi = r.choice([(8, 120), (300, 900), (900, 2500), (2500, 3900)])
        return r.randbytes(r.randint(min(lo, amax), min(hi, amax)))

    def name(i):
        k = r.random()
        if k < 0.55: return "f%d" % i
        if k < 0.68: return "a name %d.txt" % i
        if k < 0.76: return "line\nend %d" % i
        if k < 0.9: return "n\u00e4me-%d-\u65e5\u672c" % i
        return ("long-%d-" % i + "n" * 250)[:250]

    folders = ["etc/app", "var/lib", "var/log", "var/cache/app", "var/lib/d1/d2/d3", "var/sp ace", "var/\u00fcml"]
    files = {}   # path: (size, holes, data seed, time, xattr)
    links = {}   # path: target
    hard = {}    # path: the path it is a second name of
    for i in range(r.randint(1200, 1800) if small else r.randint(80, 160)):
        path = "%s/%s" % (r.choice(folders), name(i))
        k = r.random()
        if small: size = r.randint(0, 3000)
        elif k < 0.55: size = r.randint(0, 4000)
        elif k < 0.82: size = r.randint(4096, 120000)
        elif k < 0.94: size = r.randint(200000, 1500000)
        else: size = -r.randint(1 << 20, 24 << 20)  # a file with holes
        files[path] = (size, r.getrandbits(32), 1700000000 + r.randint(0, 10 ** 6), xattr())
    large = "var/lib/large"
    for i in range(r.randint(150, 400) if small else r.randint(300, 900)):
        files["%s/%s-%d" % (large, "e" * r.randint(8, 120), i)] = (r.randint(0, 600), r.getrandbits(32), 1700000000, xattr())
    # (names that sort after the rest, and a file where the root holds a folder, which the copy
    # reaches last)
    for i in range(r.randint(10, 60)):
        files["var/zz-late/\u00ff%d" % i] = (r.randint(0, 3000), r.getrandbits(32), 1700000000, xattr())
    files["var/z"] = (r.randint(0, 3000), r.getrandbits(32), 1700000000, None)
    regular = sorted(files)
    for i in range(r.randint(4, 12)):
        target = r.choice(regular)
        hard["%s/hard-%d" % (target.rsplit("/", 1)[0], i)] = target
    for i in range(r.randint(6, 20)):
        links["var/lib/link-%d" % i] = "f1" if r.random() < 0.5 else "t" * r.randint(61, 900)
    empty = ["var/empty", "var/lib/empty-%d" % r.randint(0, 9)]

    # The root: what the store holds as it is, changed, or missing; what the store lacks; a file
    # where the store has a folder; the kept aside folder.
    rfiles, rlinks, rhard = {}, {}, {}
    for path, (size, data, when, xattr) in files.items():
        k = r.random()
        if k < 0.45: rfiles[path] = (size, data, when, xattr)
        elif k < 0.65:
            grown = int(abs(size) * r.uniform(0.2, 2.5))
            rfiles[path] = (-max(grown, 1 << 20) if size < 0 else grown, data + 1, when + 7, None)
    for path, target in links.items():
        k = r.random()
        if k < 0.5: rlinks[path] = target
        elif k < 0.7: rlinks[path] = target + "x"
    for path, target in hard.items():
        if target in rfiles and r.random() < 0.5: rhard[path] = target
    for i in range(r.randint(20, 300) if small else r.randint(10, 60)):
        size = r.randint(0, 3000) if small or r.random() < 0.7 else r.randint(10000, 900000)
        rfiles["var/old/%s" % name(i)] = (size, r.getrandbits(32), 1600000000, None)
    for path in [p for p in rfiles if p.startswith("var/lib/d1/")]: del rfiles[path]
    rhard = {p: t for p, t in rhard.items() if not p.startswith("var/lib/d1/") and t in rfiles}
    rfiles["var/lib/d1"] = (100, 1, 1600000000, None)
    # (the store's file var/z is a folder of the root's, whatever the draw above kept of it)
    rfiles.pop("var/z", None)
    rhard = {p: t for p, t in rhard.items() if t != "var/z"}
    for i in range(r.randint(5, 40)):
        rfiles["var/z/old-%d" % i] = (r.randint(0, 100000), r.getrandbits(32), 1600000000, None)
    for i in range(r.randint(3, 12)):
        rfiles["%s/old-%d" % (KEPT, i)] = (r.randint(0, 20000), r.getrandbits(32), 1600000000, None)

    # (names of one file that only the root holds so: the store holds them apart, alike or with
    # another time, and the copy makes them apart again)
    alike = [p for p in regular if rfiles.get(p) == files[p] and files[p][0] >= 0]
    for i in range(r.randint(2, 6) if alike else 0):
        target = r.choice(alike)
        path = "%s/apart-%d" % (target.rsplit("/", 1)[0], i)
        size, data, when, xattr = files[target]
        files[path] = (size, data, when + (r.randint(1, 99) if r.random() < 0.5 else 0), xattr)
        rhard[path] = target

    # (profile "filled": a folder of the store that the root lacks, filled with many small files,
    # from a generator of its own so that the rest of the seed's trees stays as "mix" lays it)
    if profile == "filled":
        g = random.Random(seed * 7919 + 17)
        for i in range(g.randint(6000, 8000)):
            files["var/lib/filled/%s-%d" % ("n" * g.randint(40, 200), i)] = (g.randint(0, 3000), g.getrandbits(32), 1700000000, None)
    lay(store, files, links, hard, empty)
    lay(root, rfiles, rlinks, rhard, ["var/empty"] if r.random() < 0.5 else [])

def lay(top, files, links, hard, empty):
    for path in sorted(files):
        size, data, when, xattr = files[path]
        full = os.path.join(top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        g = random.Random(data)
        with open(full, "wb") as f:
            if size >= 0:
                f.write(g.randbytes(size))
            else:
                f.truncate(-size)
                for _ in range(g.randint(1, 4)):
                    f.seek(g.randrange(0, -size - 65536) & ~4095)
                    f.write(g.randbytes(g.randint(4096, 262144)))
        if xattr is not None:
            os.setxattr(full, "user.note", xattr)
            if len(xattr) % 3 == 0: os.setxattr(full, "user.more", xattr[:40])
        os.utime(full, (when, when))
    for path, target in sorted(hard.items()):
        os.link(os.path.join(top, target), os.path.join(top, path))
    for path, target in sorted(links.items()):
        os.makedirs(os.path.dirname(os.path.join(top, path)), exist_ok=True)
        os.symlink(target, os.path.join(top, path))
        os.utime(os.path.join(top, path), (1700000000, 1700000000), follow_symlinks=False)
    for path in empty:
        os.makedirs(os.path.join(top, path), exist_ok=True)

def listing(top, everything):
    out, groups = [], {}
    def walk(rel):
        full = os.path.join(top, rel) if rel else top
        st = os.lstat(full)
        line = [repr(rel), stat.filemode(st.st_mode), "%d:%d" % (st.st_uid, st.st_gid)]
        if stat.S_ISREG(st.st_mode):
            with open(full, "rb") as f:
                line += [str(st.st_size), str(int(st.st_mtime)), hashlib.md5(f.read()).hexdigest()]
            if st.st_nlink > 1: groups.setdefault(st.st_ino, []).append(rel)
        elif stat.S_ISLNK(st.st_mode):
            line += [repr(os.readlink(full)), str(int(st.st_mtime))]
        elif everything and stat.S_ISDIR(st.st_mode):
            line.append(str(int(st.st_mtime)))
        for attr in sorted(os.listxattr(full, follow_symlinks=False)):
            if attr.startswith("user."):
                line.append("%s=%s" % (attr, os.getxattr(full, attr, follow_symlinks=False).hex()))
        if rel: out.append(" ".join(line))
        if stat.S_ISDIR(st.st_mode):
            for entry in sorted(os.listdir(full)):
                sub = os.path.join(rel, entry) if rel else entry
                if not rel and not everything and entry not in ("etc", "var"): continue
                if not everything and sub == KEPT: continue
                walk(sub)
    walk("")
    out += ["link " + " ".join(repr(p) for p in sorted(g)) for g in groups.values() if len(g) > 1]
    print("\n".join(sorted(out)))

def held(store, root, unit):
    # What a copy in the worst order holds at once beyond its end, in KiB: the largest file that
    # it replaces (its new copy beside the old one), what the files it makes smaller give back,
    # and what the root holds where the store has an entry of another type (it goes only when the
    # copy reaches its name). UNIT 0: in inodes, of the last alone.
    kib = lambda st: 1 if not unit else -(-st.st_blocks // (2 * unit)) * unit
    largest = shrink = 0
    for tree in ("etc", "var"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, tree)):
            rel = os.path.relpath(dirpath, root)
            for name in dirnames + filenames:
                old, new = os.path.join(dirpath, name), os.path.join(store, rel, name)
                if not os.path.lexists(new) or stat.S_IFMT(os.lstat(new).st_mode) == stat.S_IFMT(os.lstat(old).st_mode):
                    continue
                if name in dirnames: dirnames.remove(name)
                if os.path.islink(old) or not os.path.isdir(old): shrink += kib(os.lstat(old))
                for sub, _, below in os.walk(old):
                    shrink += kib(os.lstat(sub)) + sum(kib(os.lstat(os.path.join(sub, b))) for b in below)
    if not unit:
        print(shrink)
        return
    for tree in ("etc", "var"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(store, tree)):
            rel = os.path.relpath(dirpath, store)
            dirnames[:] = [d for d in dirnames if os.path.join(rel, d) != KEPT]
            for name in filenames:
                new, old = os.path.join(dirpath, name), os.path.join(root, rel, name)
                if not os.path.isfile(old) or os.path.islink(old) or os.path.islink(new): continue
                a, b = os.lstat(new), os.lstat(old)
                with open(new, "rb") as f, open(old, "rb") as g:
                    if a.st_size == b.st_size and f.read() == g.read(): continue
                largest = max(largest, kib(a))
                shrink += max(0, kib(b) - kib(a))
    print(largest + shrink)

if sys.argv[1] == "gen":
    gen(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]))
elif sys.argv[1] == "held":
    held(sys.argv[2], sys.argv[3], int(sys.argv[4]))
else:
    listing(sys.argv[2], len(sys.argv) > 3)
PY
}

# ---------------------------------------------------------------- one case
# The case's variables: c (its folder), make, profile, ballast, unit, dev (its loop device).
# lay: the file system made anew at $c/root and the root's trees copied onto it from the template.
lay() {
  ! mountpoint -q "$c/root" || umount "$c/root"
  if [[ $make == tmpfs* ]]; then
    mount -t tmpfs -o "mode=0755,${make#tmpfs }" tmpfs "$c/root"
  else
    local mk=${make#* } opts=
    [[ $mk != *" +o "* ]] || opts=${mk##* +o } mk=${mk% +o *}
    # shellcheck disable=SC2086  # the command's words
    $mk "$dev" >/dev/null 2>&1
    mount ${opts:+-o "$opts"} "$dev" "$c/root"
  fi
  cp -a --sparse=always "$c/tmpl/." "$c/root/" || { note case "FAIL: the root's trees do not fit onto the file system"; exit 1; }
  sync -f "$c/root/"
}
# weigh B: the ballast B (KiB, or empty files) laid in the kept aside folder; status 1 when the
# file system cannot take it.
weigh() {
  local kept=$c/root/var/.pev_rolled_back.20260101-1200
  ((${1} > 0)) || return 0
  if [[ $ballast == inodes ]]; then
    (cd "$kept" && seq -f 'b%.0f' "$1" | xargs touch) 2>/dev/null || return 1
  else
    fallocate -l "$(($1 * 1024))" "$kept/ballast" 2>/dev/null || return 1
  fi
  sync -f "$c/root/"
}
# room_free: what the file system holds free in the ballast's measure (KiB, or inodes).
room_free() {
  if [[ $ballast == inodes ]]; then stat -f -c %d "$c/root"; else stat -f -c '%f %S' "$c/root" | awk '{ printf "%.0f\n", $1 * $2 / 1024 }'; fi
}
# restore HOW: pev_restore_store of the store onto the root as the rollback calls it (the aside
# folders kept), its output and "status N" last. HOW: "judge" (the judge alone: an rsync that
# copies nothing, admitted when the copy fails), "copy" (real), "unjudged" (PEV_RESTORE_ROOM=no),
# "killed" (the copy killed part-way), "resumed" (PEV_RESTORE_ROOM=resumed).
restore() {
  local path=$PATH room=
  case $1 in
    judge) path=$c/judge-bin:$PATH ;;
    killed) path=$c/kill-bin:$PATH ;;
    unjudged) room=no ;;
    resumed) room=resumed ;;
  esac
  PATH=$path PEV_RESTORE_ROOM=$room bash -c '. "$1"; . "$2/lib.sh"
    PEV_RESTORE_BEGAN=$3/root/.pev_rollback.began PEV_RESTORE_UNTOUCHED="/var/.pev_rolled_back.*" \
      pev_restore_store "$3/store" "$3/root"; echo "status $?"' \
    restore "$logging" "$module" "$c" 2>&1
}
# probe B: the judge's verdict on the root laid with the ballast B, into verdict: admit, refuse
# (the figures into short: the KiB short, when it names one file system), count (it cannot count),
# heavy (the ballast does not fit), or error.
probe() {
  local got
  short=
  lay
  weigh "$1" || { verdict=heavy; return; }
  got=$(restore judge)
  case $got in
    *"rsync of "*"status 2") verdict=admit ;;
    *"does not fit onto"*"status 1")
      [[ $got == *"KiB short"*"KiB short"* ]] || short=$(sed -n 's/.*(\([0-9]*\) KiB short).*/\1/p' <<<"$got" | tail -n 1)
      verdict=refuse
      ;;
    *"cannot be counted"*"status 1") verdict=count ;;
    *) verdict=error; printf '%s\n' "$got" >"$c/error" ;;
  esac
}
# why OUTPUT: the line of a restore's OUTPUT that says why it failed (rsync's first "No space
# left", else its last lines), shortened.
why() { { grep -m 1 -F 'No space left' <<<"$1" || grep -v '^status' <<<"$1" | tail -n 3; } | tr '\n' ' ' | sed -E 's/(.)\1{9,}/\1\1\1.../g' | tail -c 300; }
# kept_listing: the kept aside folder of the root, an entry a line (its ballast among them).
kept_listing() { (cd "$c/root/var/.pev_rolled_back.20260101-1200" && find . -printf '%p %y %s\n' | LC_ALL=C sort | md5sum); }
note() { printf '%s|%s|%s|%s\n' "$kind" "$seed" "$1" "$2" >>"$c/verdicts"; }
equal() { # equal WHAT: the root's trees equal the store's, else a note of the first lines that differ
  local d
  d=$(diff <(py list "$c/store") <(py list "$c/root") | head -n 6) || :
  [[ -z $d ]] || { note "$1" "FAIL: the trees differ from the store's: ${d//$'\n'/ / }"; return 1; }
}
# run_case KIND VERDICT MAKE PROFILE BALLAST MARGIN SEED: one case, its verdicts into $c/verdicts
# ("KIND|SEED|CHECK|ok: ..." or "...|FAIL: ...").
# shellcheck disable=SC2016  # the fakes' own expansions
run_case() {
  kind=$1 make=$3 profile=$4 ballast=$5 margin=$6 seed=$7
  c=$tmp/$kind.$seed
  mkdir -p "$c/root" "$c/store" "$c/tmpl" "$c/judge-bin" "$c/kill-bin"
  : >"$c/verdicts"
  printf '#!/bin/sh\nfor a; do [ "$a" = -n ] && exec %s "$@"; done\nexit 99\n' "$real_rsync" >"$c/judge-bin/rsync"
  # (the copy in a process group of its own, slowed to 3 MB/s, and killed with its children after
  # a while that the seed gives, up to 2.2 s; it reads its rules on the standard input that the
  # restore gives it, which a list run in the background would take from /dev/null)
  printf '#!/bin/sh\nfor a; do [ "$a" = -n ] && exec %s "$@"; done\nexec 3<&0\nsetsid %s --bwlimit=3000 "$@" <&3 & pid=$!\nsleep %s\nkill -9 -$pid 2>/dev/null\nwait $pid\nexit 137\n' \
    "$real_rsync" "$real_rsync" "$((seed * 37 % 23 / 10)).$((seed * 37 % 10))" >"$c/kill-bin/rsync"
  chmod 0755 "$c/judge-bin/rsync" "$c/kill-bin/rsync"
  if [[ $make != tmpfs* ]]; then
    truncate -s "${make%% *}M" "$c/img"
    dev=$(losetup -f --show "$c/img") && echo "$dev" >"$c/loop"
  fi
  # (the largest attribute value that one block of the kind holds)
  local amax=3900
  [[ $make != *"-b 1024"* ]] || amax=900
  py gen "$seed" "$profile" "$c/store" "$c/tmpl" "$amax" || { echo "the generator failed" >&2; return 1; }
  mkdir -p "$c/store/etc/pev" "$c/tmpl/etc/pev" "$c/tmpl/var/.pev_rolled_back.20260101-1200"
  printf '[backup]\nstore_path = %s\n' "$c/store" | tee "$c/store/etc/pev/pev.conf" >"$c/tmpl/etc/pev/pev.conf"
  printf 'backup-complete 1\ntool=pev\n' >"$c/store/.backup-complete"
  unit=1
  if [[ $ballast == blocks ]]; then
    lay
    unit=$(($(stat -f -c %S "$c/root") / 1024))
    [[ $kind == *bigalloc* ]] && unit=64
  fi
  # The threshold: lo the largest ballast admitted, hi the smallest refused.
  local lo=0 hi cap verdict next before got real_lo real_hi mid want pct units
  lay
  cap=$(room_free)
  cap=$((cap / unit * unit))
  probe 0
  if [[ $verdict != admit ]]; then
    # Refused with no ballast at all (or it cannot count): the root unchanged by the real restore.
    lay
    before=$(py list "$c/root" all)
    got=$(restore copy)
    if [[ $got == *"status 1" && $(py list "$c/root" all) == "$before" ]]; then
      note refused "ok: refused with no ballast ($verdict), the root unchanged"
    else
      note refused "FAIL: refused with no ballast ($verdict), the restore: ${got//$'\n'/ / }"
    fi
    [[ $verdict != error ]] || note judge "FAIL: the judge: $(tr '\n' ' ' <"$c/error" | tail -c 400)"
    return 0
  fi
  hi=$((cap + unit))
  next=$cap
  while ((hi - lo > unit)); do
    ((next > lo && next < hi)) || next=$(((lo + hi) / 2 / unit * unit))
    ((next > lo)) || next=$((lo + unit))
    probe "$next"
    case $verdict in
      admit) lo=$next next=0 ;;
      refuse | count | heavy)
        hi=$next
        # (the figures say how much less ballast may fit: tried first)
        next=0
        [[ -z $short ]] || next=$(((hi - (short + unit - 1) / unit * unit) / unit * unit))
        ;;
      *) note judge "FAIL: the judge at ballast $next: $(tr '\n' ' ' <"$c/error" | tail -c 400)"; return 0 ;;
    esac
  done
  note threshold "ok: ballast $lo admitted, $hi refused (free with none: $cap, unit $unit)"
  # The free room of a file system laid anew may differ by a unit or two (where its allocator
  # puts the trees): each check runs at the ballast nearest the threshold that the judge of that
  # run admits, or refuses.
  # Refused one unit over (or the first over it that the run's judge refuses): the root unchanged;
  # a run that its judge admits there is one more admitted run: its copy must finish.
  local b at='' reserve=0
  for ((b = hi; b < hi + 4 * unit; b += unit)); do
    lay
    weigh "$b" || break
    before=$(py list "$c/root" all)
    got=$(restore copy)
    if [[ $got == *"status 0" ]]; then
      equal admitted || break
      continue
    elif [[ $got != *"status 1" ]]; then
      note admitted "FAIL: admitted at ballast $b (over the threshold), the copy failed: $(why "$got")"
    elif [[ $(py list "$c/root" all) != "$before" ]]; then
      note refused "FAIL: refused at ballast $b, but the root changed"
    else
      note refused "ok: refused at ballast $b, the root unchanged ($(grep -oE '(needed|makes) .* short\)' <<<"$got" | head -n 1))"
      # (the reserve that the judge keeps beyond its count, in the ballast's measure)
      if [[ $ballast == inodes ]]; then
        reserve=$(grep -oE 'a reserve of [0-9]+ inodes' <<<"$got" | head -n 1 | tr -dc 0-9)
      else
        reserve=$(grep -oE 'a reserve of [0-9]+ KiB' <<<"$got" | head -n 1 | tr -dc 0-9)
      fi
    fi
    break
  done
  # Admitted at the threshold (or the first ballast below it that the run's judge admits): the
  # real copy finishes, as the store holds it.
  for ((b = lo; b >= 0 && b > lo - 4 * unit; b -= unit)); do
    lay && weigh "$b"
    got=$(restore copy)
    [[ $got == *"does not fit onto"*"status 1" ]] && continue
    at=$b
    if [[ $got != *"status 0" ]]; then
      note admitted "FAIL: admitted at ballast $b, the copy failed: $(why "$got")"
      margin=-
    elif [[ $got == *"copying once more"* ]]; then
      # (XFS's copy once more where room was left is for what the judge cannot see coming; a copy
      # that it admitted runs out of room with it no more than without it)
      note admitted "FAIL: admitted at ballast $b, the copy ran out of room and was copied once more: $(why "$got")"
    else
      equal admitted && note admitted "ok: admitted at ballast $b, the copy finished, the trees as the store's"
    fi
    break
  done
  [[ -n $at ]] || { note admitted "FAIL: no run admitted within 4 units below the threshold $lo"; return 0; }
  # Killed part-way there, then resumed.
  local kept
  for ((b = at; b >= 0 && b > at - 4 * unit; b -= unit)); do
    lay && weigh "$b"
    kept=$(kept_listing)
    got=$(restore killed)
    [[ $got == *"does not fit onto"*"status 1" ]] || break
  done
  # (a cut is a power cut: what the killed copy wrote reaches the disk, or is lost, before the
  # next boot resumes)
  sync -f "$c/root/"
  if [[ $(py list "$c/store") == "$(py list "$c/root")" ]]; then want="the copy ended before the kill"; else want="killed part-way"; fi
  # (the cut copy kept its rules: the kept aside folder and its ballast are there as they were)
  if [[ $(kept_listing) != "$kept" ]]; then
    note cut "FAIL: ballast $b, $want: the kept aside folder changed under the cut copy"
  else
    note cut "ok: ballast $b, $want: the kept aside folder and its ballast as they were"
  fi
  got=$(restore resumed)
  if [[ $got != *"status 0" ]]; then
    note resumed "FAIL: ballast $b, $want, the resumed restore failed: $(why "$got")"
  else
    equal resumed && note resumed "ok: ballast $b, $want, the resumed restore finished whole"
  fi
  # The margin (where the admitted copy finished): the real least room, from the largest ballast
  # that the unjudged copy takes.
  [[ $margin != - && -z ${VX_ROOM_NO_MARGIN:-} ]] || return 0
  read -r pct units <<<"$margin"
  real_lo=$at real_hi=$((cap + unit))
  while ((real_hi - real_lo > unit)); do
    mid=$(((real_lo + real_hi) / 2 / unit * unit))
    ((mid > real_lo)) || mid=$((real_lo + unit))
    lay
    if weigh "$mid" && [[ $(restore unjudged) == *"status 0" ]]; then
      real_lo=$mid
    else
      real_hi=$mid
    fi
  done
  local room=$((cap - real_lo)) over=$((real_lo - at)) size held=0
  lay
  if [[ $ballast == inodes ]]; then
    size=$(find "$c/store/etc" "$c/store/var" | wc -l)
    held=$(py held "$c/store" "$c/root" 0)
  else
    size=$(du -sk "$c/store/etc" "$c/store/var" | awk '{ s += $1 } END { print s }')
    held=$(py held "$c/store" "$c/root" "$unit")
  fi
  local why="$pct% of the store's $size, $units units, the $held that a copy in the worst order holds at once and the reserve of ${reserve:-0}"
  if ((over * 100 <= pct * size + (units * unit + held + ${reserve:-0}) * 100)); then
    note margin "ok: the copy needs $room at least, the judge asks $over more (at most $why)"
  else
    note margin "FAIL: the copy needs $room at least, the judge asks $over more (more than $why)"
  fi
}

# ---------------------------------------------------------------- the cases
# drop_case C: the case's file system, image and trees gone once it ends, its verdicts kept (a run
# of many seeds would fill the sandbox's /tmp).
drop_case() {
  ! mountpoint -q "$1/root" || umount -l "$1/root" 2>/dev/null || :
  [[ ! -s $1/loop ]] || losetup -d "$(cat "$1/loop")" 2>/dev/null || :
  find "$1" -mindepth 1 -maxdepth 1 ! -name verdicts -exec rm -rf {} + 2>/dev/null || :
}
started=$(date +%s)
while IFS='|' read -r kind verdict make profile ballast margin; do
  [[ -z $kinds || $kinds == *",$kind,"* ]] || continue
  case $make in
    tmpfs*) ;;
    *mkfs.xfs*) command -v mkfs.xfs >/dev/null || { echo "FAIL: $kind: no mkfs.xfs (xfsprogs)" >&2; failures=$((failures + 1)); continue; } ;;
    *mkfs.btrfs*) command -v mkfs.btrfs >/dev/null || { echo "FAIL: $kind: no mkfs.btrfs" >&2; failures=$((failures + 1)); continue; } ;;
  esac
  echo "$kind|$verdict" >>"$tmp/kinds"
  for ((seed = first; seed < first + seeds; seed++)); do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || :; done
    ( (run_case "$kind" "$verdict" "$make" "$profile" "$ballast" "$margin" "$seed") >"$tmp/$kind.$seed.out" 2>&1 &&
      grep -q . "$tmp/$kind.$seed/verdicts" ||
      echo "$kind|$seed|case|FAIL: the case ended early ($(tail -n 3 "$tmp/$kind.$seed.out" | tr '\n' ' '))" >>"$tmp/$kind.$seed.late"
    drop_case "$tmp/$kind.$seed") &
  done
done <<<"$kinds_table"
wait
[[ -z ${VX_ROOM_DEBUG:-} ]] || tail -n 30 "$tmp"/*.out
# (no case that ended early is no fault; a verdict that cannot be gathered is)
{ cat "$tmp"/*/verdicts "$tmp"/*.late 2>/dev/null || :; } | sort -t '|' -k1,1 -k2,2n >"$tmp/all" ||
  fail "the verdicts could not be gathered (a full /tmp?)"

# The verdicts, a kind a block.
while IFS='|' read -r kind verdict; do
  n=$(awk -F'|' -v k="$kind" '$1 == k && $4 ~ /^FAIL/' "$tmp/all" | wc -l)
  cases=$(awk -F'|' -v k="$kind" '$1 == k { print $2 }' "$tmp/all" | sort -u | wc -l)
  echo "== $kind ($verdict): $cases seeds, $n failed checks"
  # (a seed without a verdict was not checked: a test that checked nothing does not pass)
  ((cases == seeds)) || fail "$kind: $cases of $seeds seeds gave a verdict"
  awk -F'|' -v k="$kind" '$1 == k { printf "  seed %s %s: %s\n", $2, $3, $4 }' "$tmp/all"
  if ((n)) && [[ $verdict == holds ]]; then
    awk -F'|' -v k="$kind" '$1 == k && $4 ~ /^FAIL/ { print $1 " seed " $2 " " $3 ": " $4 }' "$tmp/all" |
      while IFS= read -r line; do fail "$line"; done
    failures=$((failures + n))
  elif ((n)); then
    echo "  open: the judge does not model $kind yet ($n checks failed; not counted)"
  elif [[ $verdict == open ]]; then
    echo "  open, and every check passed: $kind may be marked \"holds\""
  fi
done <"$tmp/kinds"
echo "$(($(date +%s) - started)) s"
end_checks
