#!/usr/bin/env bash
# Times the backup sub-command of Velantrimox-upgrade on a generated CentOS 7 host beside one
# "rsync -aHAX --numeric-ids" of the same paths (the five backup folders and the package files
# outside them), and prints the median times, their ratio and the time of each step of the stage.
#
# Usage: bench/kiv_backup_bench.sh [--packages N] [--files N] [--mib N] [--runs N] [--work DIR]
#                                  [--build DIR]
#
# The host (N packages, default 500, of 20 files of 4 KiB under /usr and /etc, each with one more
# file under /srv, outside the backup folders) is built once with the fixture builder in the work
# folder (default /var/tmp/vx-kiv-backup-bench). Inside the sandbox it is laid into a small root
# (tests/support/small_root.sh) with the program, real rpm, rsync, du, df and sync, and /var/lib/vxdata
# gets --files files (default 40000, every tenth a hard link of the one before) of --mib MiB in all
# (default 2048). The store is a folder on the sandbox's tmpfs, emptied before every run. One
# untimed run of each, then --runs timed runs (default 3) in turns. The steps come from the time
# stamps of /var/log/kiv.log: walk list, package list (with the merge and de-duplication), du,
# df, the rsync batches, the verification of the copy. Needs root.
set -euo pipefail

top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)

if [[ -n ${VX_SANDBOX:-} ]]; then
  data=$1 runs=$2 prog=$3 files=$4 mib=$5
  R=/tmp/benchroot
  mkdir -p "$R"
  cp -a "$data/host/." "$R/"
  "$top/tests/support/small_root.sh" lay "$R" rpm rsync du df sync "$prog=/usr/bin/Velantrimox-upgrade" \
    --copy /usr/lib/rpm --copy /etc/rpm
  mkdir -p "$R/opt/kiv" "$R/etc/kiv" "$R/var/log" "$R/store" "$R/plain"
  printf '[backup]\nstore_path=/store\nbackup_dir=/usr;/etc;/boot;/var;/run\nexclude_dir=/var/log\n' >"$R/etc/kiv/kiv.conf"
  python3 - "$R/var/lib/vxdata" "$files" "$mib" <<'PY'
import os, sys
root, count, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = mib * 1024 * 1024 // max(1, count - count // 10)
block = os.urandom(size)
for i in range(count):
    d = os.path.join(root, f"d{i // 1000:03d}")
    os.makedirs(d, exist_ok=True)
    p = os.path.join(d, f"f{i:06d}")
    if i % 10 == 9:
        os.link(os.path.join(d, f"f{i - 1:06d}"), p)
    else:
        with open(p, "wb") as f:
            f.write(block)
PY
  # The same paths for the plain copy: the folders whole, the package files outside them.
  chroot "$R" rpm -qa --qf '[%{FILENAMES}\n]' | grep -v -E '^/(usr|etc|boot|var|run)(/|$)' >"$R/tmp/outside" || true
  printf '/usr\n/etc\n/boot\n/var\n/run\n' | cat - "$R/tmp/outside" >"$R/tmp/plain-list"
  entries=$(find "$R/usr" "$R/etc" "$R/boot" "$R/var" "$R/run" | wc -l)
  size=$(du -sk "$R/usr" "$R/etc" "$R/boot" "$R/var" "$R/run" | awk '{ s += $1 } END { print s }')
  echo "kiv_backup_bench: $(chroot "$R" rpm -qa | wc -l) packages, $entries entries, $((size / 1024)) MiB in the backup folders, $(wc -l <"$R/tmp/outside") package files outside" >&2
  now() { date +%s%N; }
  times=/tmp/times
  : >"$times"
  one() { # one KIND TIMED
    local kind=$1 timed=$2 t0 t1
    find "$R/store" "$R/plain" -mindepth 1 -delete
    case $kind in
      stage)
        : >"$R/var/log/kiv.log"
        t0=$(now)
        "$top/tests/support/small_root.sh" enter "$R" /usr/bin/Velantrimox-upgrade backup >/tmp/stage.out 2>&1 </dev/null ||
          { tail -20 /tmp/stage.out >&2; echo "kiv_backup_bench: the stage failed" >&2; exit 1; }
        t1=$(now)
        ;;
      rsync)
        t0=$(now)
        chroot "$R" rsync -aHAX --numeric-ids -r --files-from=/tmp/plain-list / /plain
        t1=$(now)
        ;;
    esac
    [[ $timed == 1 ]] || return 0
    local extra=""
    [[ $kind == stage ]] && extra=$(python3 - "$R/var/log/kiv.log" <<'PY'
import sys, datetime
marks = ["get backup dir and files in kiv.conf", "get all rpm files in current system",
         "start to count all backup file size", "start to count the store path left disk space",
         "start to do rsync", "backup process 100%", "complete backup stage"]
t = {}
for line in open(sys.argv[1], encoding="utf-8"):
    msg = line.rstrip("\n").partition(" - [Backup]: ")[2]
    for i, m in enumerate(marks):
        if msg == m and i not in t:
            t[i] = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S,%f").timestamp()
print(" ".join(f"{t[i + 1] - t[i]:.3f}" for i in range(len(marks) - 1)))
PY
)
    echo "$kind $(((t1 - t0) / 1000000)) $extra" >>"$times"
  }
  for kind in stage rsync; do one $kind 0; done
  for ((i = 0; i < runs; i++)); do
    if ((i % 2)); then order=(rsync stage); else order=(stage rsync); fi
    for kind in "${order[@]}"; do one "$kind" 1; done
  done
  cat "$times"
  exit 0
fi

packages=500 files=40000 mib=2048 runs=3 work=/var/tmp/vx-kiv-backup-bench build=${VX_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --packages) packages=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: bench/kiv_backup_bench.sh [--packages N] [--files N] [--mib N] [--runs N] [--work DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done
[[ $(id -u) == 0 ]] || { echo "kiv_backup_bench: needs root" >&2; exit 1; }
prog=$build/src/programs/Velantrimox-upgrade
[[ -x $prog ]] || { echo "kiv_backup_bench: $prog is not built" >&2; exit 1; }
data=$work/host-$packages
if [[ ! -e $data/done ]]; then
  echo "kiv_backup_bench: generating $packages packages in $data" >&2
  rm -rf "$data"
  mkdir -p "$data"
  python3 - "$top/tests/fixtures" "$data" "$packages" <<'PY'
import sys, time
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import fixture
data, count = Path(sys.argv[2]), int(sys.argv[3])
start = time.time()
descs = fixture.synthetic_packages(count, seed=5, files=20, requires=0, file_size=4096)
for d in descs:
    d["files"].append({"path": f"/srv/vxbench/{d['name']}.dat", "size": 4096})
built = fixture.build_packages(descs, data / "rpms", bulk=True)
fixture.make_host(data / "host", "centos7", extract=[b.path for b in built])
print(f"kiv_backup_bench: host made in {time.time() - start:.0f} s", file=sys.stderr)
PY
  touch "$data/done"
fi
out=$(mktemp /tmp/vx-kiv-backup-bench.XXXXXX)
trap 'rm -f -- "$out"' EXIT
VX_SOURCE_DIR=$top VX_BINARY_DIR=$build "$top/tests/sandbox/run" --ro "$work" -- \
  bash "${BASH_SOURCE[0]}" "$data" "$runs" "$prog" "$files" "$mib" >"$out"
python3 - "$out" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
ms = {k: [int(r[1]) for r in rows if r[0] == k] for k in ("stage", "rsync")}
med = {k: statistics.median(v) for k, v in ms.items()}
for k in ("stage", "rsync"):
    print(f"{k:6} median {med[k] / 1000:7.2f} s   min {min(ms[k]) / 1000:7.2f} s   ({len(ms[k])} runs)")
print(f"stage / rsync -aHAX: {med['stage'] / med['rsync']:.2f}")
steps = [[float(x) for x in r[2:8]] for r in rows if r[0] == "stage"]
names = ["walk list", "package list", "du", "df", "rsync batches", "verification"]
print("stage by step (median s): " + ", ".join(
    f"{n} {statistics.median(s[i] for s in steps):.2f}" for i, n in enumerate(names)))
print(f"ratio backup / rsync -aHAX {med['stage'] / med['rsync']:.2f}")
PY
