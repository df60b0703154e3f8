#!/usr/bin/env bash
# Times depsat_uplift_probe on a generated upgrade against the bare libsolv
# distribution upgrade of the same solver files (bench/solv_distupgrade: the
# same pool loading and dependency index, one SOLVER_DISTUPGRADE |
# SOLVER_SOLVABLE_ALL solve, transaction ordering) and prints the ratio.
#
# Usage: bench/solver_bench.sh [--installed N] [--target N] [--work DIR] [--build DIR]
#                              [--runs N] [--max-ratio R] [--no-dnf] [--jobs N]
#
# The installed system (N packages, default 2000, recorded in a real rpm
# database with --justdb) and the target repository (default 30000 packages,
# createrepo_c + repo2solv) are made once per size in the work folder
# (default /var/tmp/vx-solver-bench) and reused. Both programs run inside the
# sandbox, in turns, --runs times each (default 21); the probe writes to its
# real workspace under /opt/Velantrimox (a tmpfs there, so flushing the
# result costs next to nothing). The ratio is that of the median wall times;
# --max-ratio R exits 1 when it is above R. Last, `dnf distro-sync --assumeno
# --installroot` runs three times on the same host for scale (several seconds
# each; --no-dnf leaves it out). --jobs N bounds the rpmbuild runs that make
# the packages the first time (default: one per processor). Needs root.
set -euo pipefail

top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
installed=2000 target=30000 runs=21 max_ratio= with_dnf=1 jobs=0
work=/var/tmp/vx-solver-bench
build=${VX_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --installed) installed=$2; shift 2 ;;
    --target) target=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --max-ratio) max_ratio=$2; shift 2 ;;
    --no-dnf) with_dnf=0; shift ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "solver_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
probe=$build/src/solver/depsat_uplift_probe
bare=$build/bench/solv_distupgrade
for program in "$probe" "$bare"; do
  [[ -x $program ]] || { echo "solver_bench: build $program first" >&2; exit 1; }
done
if ((with_dnf)); then
  command -v dnf >/dev/null || { echo "solver_bench: dnf is missing" >&2; exit 1; }
fi

data=$work/i$installed-t$target
. "$top/bench/generated_upgrade.sh"
generated_upgrade solver_bench "$top" "$data" "$installed" "$target" "$jobs"

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
"$top/tests/sandbox/run" --share "$results" --ro "$data" -- \
  bash -s "$probe" "$bare" "$data" "$results" "$runs" "$with_dnf" <<'SH'
set -euo pipefail
probe=$1 bare=$2 data=$3 results=$4 runs=$5 with_dnf=$6
ws=/opt/Velantrimox/bench
mkdir -p "$ws"
cp "$data/installed.solv" "$data/repo/repo.solv" "$ws/"
now() { date +%s%N; }
run_bare() {
  local t0 t1
  t0=$(now)
  "$bare" x86_64 "$ws/installed.solv" "$ws/repo.solv" >"$results/bare.out"
  t1=$(now)
  echo "bare $(( (t1 - t0) / 1000 )) $(cat "$results/bare.out")" >>"$results/times"
}
run_probe() {
  local t0 t1
  t0=$(now)
  "$probe" x86_64 "$ws/check_result.json" "" "$ws/installed.solv" "$ws/repo.solv" >"$results/probe.out" 2>"$results/probe.err"
  t1=$(now)
  echo "probe $(( (t1 - t0) / 1000 )) $(cat "$results/probe.out")" >>"$results/times"
}
# One run of each first, for the page cache; then in turns, the order
# swapped every round so that neither always runs first.
"$bare" x86_64 "$ws/installed.solv" "$ws/repo.solv" >/dev/null
"$probe" x86_64 "$ws/check_result.json" "" "$ws/installed.solv" "$ws/repo.solv" >/dev/null 2>&1
for ((i = 1; i <= runs; i++)); do
  if ((i % 2)); then run_bare; run_probe; else run_probe; run_bare; fi
done
cp "$ws/check_result.json" "$results/"
t0=$(now)
repo2solv -o /tmp/repo.solv "$data/repo"
t1=$(now)
echo "repo2solv $(( (t1 - t0) / 1000 ))" >>"$results/times"
if ((with_dnf)); then
  cp -a "$data/host" /tmp/root
  for ((i = 1; i <= 3; i++)); do
    rm -rf /tmp/dnfcache
    t0=$(now)
    dnf distro-sync --assumeno --installroot=/tmp/root --releasever=7 --setopt=reposdir=/nonexistent \
      --setopt=cachedir=/tmp/dnfcache --setopt=install_weak_deps=False --nogpgcheck \
      --repofrompath="bench,file://$data/repo" --repo=bench >"$results/dnf.out" 2>"$results/dnf.err" || true
    t1=$(now)
    echo "dnf $(( (t1 - t0) / 1000 ))" >>"$results/times"
  done
fi
SH

echo "installed: $installed packages, target repository: $target packages, $runs runs each"
python3 - "$results" "$max_ratio" <<'PY'
import hashlib, json, re, statistics, sys
from pathlib import Path
results, max_ratio = Path(sys.argv[1]), sys.argv[2]
wall = {"bare": [], "probe": [], "dnf": [], "repo2solv": []}
phases = []
for line in (results / "times").read_text().splitlines():
    kind, micros, *rest = line.split(" ", 2)
    wall[kind].append(int(micros) / 1000)
    if kind == "bare":
        m = re.search(r"load (\d+), index (\d+), solve (\d+), order (\d+)", line)
        phases.append([int(x) for x in m.groups()])


def show(name, times):
    print(f"{name:<26} median {statistics.median(times):6.1f} ms   min {min(times):6.1f} ms   "
          f"max {max(times):6.1f} ms")


show("bare libsolv distupgrade:", wall["bare"])
show("depsat_uplift_probe:", wall["probe"])
print("bare phases (median ms):   load %d, index %d, solve %d, order %d"
      % tuple(statistics.median(p[i] for p in phases) for i in range(4)))
ratio = statistics.median(wall["probe"]) / statistics.median(wall["bare"])
print(f"ratio probe / bare:        {ratio:.2f} (medians), {min(wall['probe']) / min(wall['bare']):.2f} (minima)")
print(f"repo2solv:                 {wall['repo2solv'][0]:.0f} ms to make the repository solver file "
      "(once per repository)")
if wall["dnf"]:
    show("dnf distro-sync:", wall["dnf"])

result = results / "check_result.json"
r = json.loads(result.read_text())
c = r["count_info"]
print(f"probe result: {c['src_to_dest_pkg_num']} replaced, {len(r['src_post_delete_pkg'])} without successor, "
      f"{c['dest_extra_install_pkg_num']} new, {len(r['dest_low_version_pkg'])} with only lower versions, "
      f"{len(r['src_pre_delete_pkg'])} pre-delete entries; sha256 {hashlib.sha256(result.read_bytes()).hexdigest()[:16]}")
if wall["dnf"]:
    text = (results / "dnf.out").read_text()
    counts = {k: int(n) for k, n in re.findall(r"^(Install|Upgrade|Remove|Downgrade|Reinstall)\s+(\d+) Package", text, re.M)}
    print("dnf:          " + (", ".join(f"{n} {k.lower()}" for k, n in counts.items()) or "no transaction summary"))
if max_ratio and ratio > float(max_ratio):
    print(f"solver_bench: ratio {ratio:.2f} is above {max_ratio}", file=sys.stderr)
    sys.exit(1)
PY
