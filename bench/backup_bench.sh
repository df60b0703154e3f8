#!/usr/bin/env bash
# Times the whole backup stage (tests/upgrade/backup/backup_stage_driver OTHERS, as the `backup`
# sub-command runs it) on a generated CentOS 7 host beside a plain `rsync -a`, `rsync -aHAX
# --numeric-ids` and `cp -a` of the same folders, and prints the median times, the ratios and the
# time of each actor of the stage; the last line is "ratio backup / rsync -a R" (the medians).
#
# Usage: bench/backup_bench.sh [--packages N] [--files N] [--runs N] [--work DIR] [--build DIR]
#                              [--max-ratio R] [--sparse MIB]
#
# The host (N packages, default 400, each owning --files files, default 60, of 4 KiB under /usr
# and /etc, every tenth one a file under /srv as well) is built once with the fixture builder and
# installed with its files (rpm --root) in the work folder (default /var/tmp/vx-backup-bench),
# reused while its size stays the same. Inside the sandbox the host is laid into a small root
# (tests/support/small_root.sh) with the real rpm, awk, sort, du, df, rm and rsync (as
# Velantrimox_rsync); the store path is a folder on the sandbox's tmpfs. One untimed run of each,
# then --runs timed runs (default 3) in turns. Each stage run empties the store path itself; the
# copies by rsync -a and cp -a of /usr, /etc, /boot, /var, /opt and /srv start from an empty
# folder. The actors' times come from the time stamps of the stage log (/var/log/pev.log of the
# small root): file list, space check (du and df), split, copy. --max-ratio R exits 1 when the
# median stage time over the rsync -a time is above R. --sparse MIB adds a sparse file to /srv of
# the host, MIB MiB long with 8 KiB of data at its end (a lastlog of a host whose users come from a
# directory service), which the stage keeps sparse and rsync -a writes whole. Needs root.
set -euo pipefail

top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)

if [[ -n ${VX_SANDBOX:-} ]]; then
  data=$1 runs=$2 driver=$3 sparse=$4
  R=/tmp/benchroot
  mkdir -p "$R"
  cp -a "$data/host/." "$R/"
  if ((sparse > 0)); then
    mkdir -p "$R/srv/vxbench-sparse"
    truncate -s "${sparse}M" "$R/srv/vxbench-sparse/lastlog"
    head -c 8K /dev/urandom | dd of="$R/srv/vxbench-sparse/lastlog" bs=1K seek=$((sparse * 1024 - 8)) conv=notrunc status=none
  fi
  "$top/tests/support/small_root.sh" lay "$R" rpm awk sort du df rm rsync "$driver=/tools/backup_stage_driver" \
    --copy /usr/lib/rpm --copy /etc/rpm --link Velantrimox_rsync=rsync
  mkdir -p "$R/opt/pev" "$R/backup" "$R/etc/pev"
  printf '[backup]\nbackup_dir = /usr;/etc;/boot;/var;/opt\nstore_path = /backup\n[log]\nlog_level = info\n' \
    >"$R/etc/pev/pev.conf"
  files=$(find "$R/usr" "$R/etc" "$R/boot" "$R/var" "$R/opt" "$R/srv" | wc -l)
  size=$(du -sk "$R/usr" "$R/etc" "$R/boot" "$R/var" "$R/opt" "$R/srv" | awk '{ s += $1 } END { print s }')
  echo "backup_bench: $("$top/tests/support/small_root.sh" enter "$R" rpm -qa | wc -l) packages, $files entries, $((size / 1024)) MiB in the saved folders" >&2
  now() { date +%s%N; }
  times=/tmp/times
  : >"$times"
  one() { # one KIND TIMED
    local kind=$1 timed=$2 t0 t1
    case $kind in
      stage)
        rm -f "$R/var/log/pev.log"
        t0=$(now)
        "$top/tests/support/small_root.sh" enter "$R" /tools/backup_stage_driver OTHERS /target >/tmp/stage.out 2>&1 ||
          { tail -20 /tmp/stage.out >&2; echo "backup_bench: the stage failed" >&2; exit 1; }
        t1=$(now)
        ;;
      rsync | rsyncHAX | cp)
        rm -rf "$R/plain"
        mkdir "$R/plain"
        local copy=(rsync -a)
        [[ $kind == rsyncHAX ]] && copy=(rsync -aHAX --numeric-ids)
        [[ $kind == cp ]] && copy=(cp -a)
        t0=$(now)
        chroot "$R" "${copy[@]}" /usr /etc /boot /var /opt /srv /plain/
        t1=$(now)
        ;;
    esac
    [[ $timed == 1 ]] || return 0
    local extra=""
    [[ $kind == stage ]] && extra=$(python3 - "$R/var/log/pev.log" <<'PY'
import sys, datetime
marks = {"the stage start time is:": 0, "start to check store path disk space": 1,
         "start to split all backup file": 2, "start to do rsync": 3, "complete backup stage": 4}
t = {}
for line in open(sys.argv[1], encoding="utf-8"):
    stamp, _, rest = line.partition(" [ ")
    msg = rest.split("] - ", 2)[-1].rstrip("\n")
    for m, i in marks.items():
        if msg.startswith(m):
            t[i] = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S,%f").timestamp()
print(" ".join(f"{t[i + 1] - t[i]:.3f}" for i in range(4)))
PY
)
    echo "$kind $(((t1 - t0) / 1000000)) $extra" >>"$times"
  }
  for kind in stage rsync rsyncHAX cp; do one $kind 0; done
  for ((i = 0; i < runs; i++)); do
    if ((i % 2)); then order=(cp rsyncHAX rsync stage); else order=(stage rsync rsyncHAX cp); fi
    for kind in "${order[@]}"; do one "$kind" 1; done
  done
  cat "$times"
  exit 0
fi

packages=400 files=60 runs=3 work=/var/tmp/vx-backup-bench build=${VX_BUILD_DIR:-$top/build} max_ratio="" sparse=0
while (($#)); do
  case $1 in
    --packages) packages=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --max-ratio) max_ratio=$2; shift 2 ;;
    --sparse) sparse=$2; shift 2 ;;
    *) echo "usage: bench/backup_bench.sh [--packages N] [--files N] [--runs N] [--work DIR] [--build DIR] [--max-ratio R] [--sparse MIB]" >&2; exit 2 ;;
  esac
done
[[ $(id -u) == 0 ]] || { echo "backup_bench: needs root" >&2; exit 1; }
driver=$build/tests/backup_stage_driver
[[ -x $driver ]] || { echo "backup_bench: $driver is not built" >&2; exit 1; }
data=$work/host-$packages-$files
if [[ ! -e $data/done ]]; then
  echo "backup_bench: generating $packages packages of $files files in $data" >&2
  rm -rf "$data"
  mkdir -p "$data"
  python3 - "$top/tests/fixtures" "$data" "$packages" "$files" <<'PY'
import sys, time
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import fixture
data, count, files = Path(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
start = time.time()
descs = fixture.synthetic_packages(count, seed=3, files=files, requires=0, file_size=4096)
for i, d in enumerate(descs):
    if i % 10 == 0:
        d["files"].append({"path": f"/srv/vxbench/{d['name']}.dat", "size": 4096})
built = fixture.build_packages(descs, data / "rpms", bulk=True)
fixture.make_host(data / "host", "centos7", extract=[b.path for b in built])
print(f"backup_bench: host made in {time.time() - start:.0f} s", file=sys.stderr)
PY
  touch "$data/done"
fi
out=$(mktemp /tmp/vx-backup-bench.XXXXXX)
trap 'rm -f -- "$out"' EXIT
VX_SOURCE_DIR=$top VX_BINARY_DIR=$build "$top/tests/sandbox/run" --ro "$work" -- \
  bash "${BASH_SOURCE[0]}" "$data" "$runs" "$driver" "$sparse" >"$out"
python3 - "$out" "$max_ratio" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
ms = {k: [int(r[1]) for r in rows if r[0] == k] for k in ("stage", "rsync", "rsyncHAX", "cp")}
med = {k: statistics.median(v) for k, v in ms.items()}
for k in ("stage", "rsync", "rsyncHAX", "cp"):
    print(f"{k:8} median {med[k] / 1000:7.2f} s   min {min(ms[k]) / 1000:7.2f} s   ({len(ms[k])} runs)")
print(f"stage / rsync -a: {med['stage'] / med['rsync']:.2f}    stage / rsync -aHAX --numeric-ids: "
      f"{med['stage'] / med['rsyncHAX']:.2f}    stage / cp -a: {med['stage'] / med['cp']:.2f}")
actors = [[float(x) for x in r[2:6]] for r in rows if r[0] == "stage"]
names = ["file list", "space check", "split", "copy"]
print("stage by actor (median s): " + ", ".join(
    f"{n} {statistics.median(a[i] for a in actors):.2f}" for i, n in enumerate(names)))
print(f"ratio backup / rsync -a {med['stage'] / med['rsync']:.2f}")
if sys.argv[2] and med["stage"] / med["rsync"] > float(sys.argv[2]):
    print(f"backup_bench: ratio above {sys.argv[2]}", file=sys.stderr)
    sys.exit(1)
PY
