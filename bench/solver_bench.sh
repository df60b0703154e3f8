#!/usr/bin/env bash
# Times depsat_uplift_probe on a generated upgrade and compares it with
# `dnf distro-sync --assumeno --installroot` on the same host and repository.
#
# Usage: bench/solver_bench.sh [--installed N] [--target N] [--work DIR] [--build DIR] [--runs N]
#
# The installed system (N packages, default 2000, recorded in a real rpm
# database with --justdb) and the target repository (default 30000 packages,
# createrepo_c + repo2solv) are made once per size in the work folder
# (default /var/tmp/vx-solver-bench) and reused. Both solvers run inside the
# sandbox, the probe with its real workspace under /opt/Velantrimox. Needs root.
set -euo pipefail

top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
installed=2000 target=30000 runs=3
work=/var/tmp/vx-solver-bench
build=${VX_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --installed) installed=$2; shift 2 ;;
    --target) target=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "solver_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
probe=$build/src/solver/depsat_uplift_probe
[[ -x $probe ]] || { echo "solver_bench: build $probe first" >&2; exit 1; }
command -v dnf >/dev/null || { echo "solver_bench: dnf is missing" >&2; exit 1; }

data=$work/i$installed-t$target
if [[ ! -e $data/done ]]; then
  echo "solver_bench: generating $installed installed and $target target packages in $data" >&2
  rm -rf "$data"
  mkdir -p "$data"
  python3 - "$top/tests/fixtures" "$data" "$installed" "$target" <<'PY'
import sys, time
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import fixture
data, installed, target = Path(sys.argv[2]).resolve(), int(sys.argv[3]), int(sys.argv[4])
count = max(installed, target)
start = time.time()
# The same names in both (one generator size), other versions: upgrades,
# downgrades and equal versions mixed, with requirements among them.
old = fixture.synthetic_packages(count, seed=1)[:installed]
new = fixture.synthetic_packages(count, seed=2)[:target]
for d in new:
    d["release"] = d["release"].replace(".qz1", ".qz2")
built = fixture.build_packages(old, data / "installed-rpms", bulk=True)
fixture.build_packages(new, data / "repo", bulk=True)
print(f"built the packages in {time.time() - start:.0f} s", file=sys.stderr)
fixture.make_host(data / "host", "centos7", rpms=[b.path for b in built])
fixture.host_solv(data / "host", data / "installed.solv")
fixture.make_repo(data / "repo", solv=True)
print(f"made the host and the repository in {time.time() - start:.0f} s", file=sys.stderr)
PY
  touch "$data/done"
fi

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
"$top/tests/sandbox/run" --share "$results" --ro "$data" -- bash -s "$probe" "$data" "$results" "$runs" <<'SH'
set -euo pipefail
probe=$1 data=$2 results=$3 runs=$4
ws=/opt/Velantrimox/bench
mkdir -p "$ws"
cp "$data/installed.solv" "$data/repo/repo.solv" "$ws/"
now() { date +%s%N; }
t0=$(now)
repo2solv -o /tmp/repo.solv "$data/repo"
t1=$(now)
echo "repo2solv $(( (t1 - t0) / 1000000 ))" >>"$results/times"
for ((i = 1; i <= runs; i++)); do
  t0=$(now)
  "$probe" x86_64 "$ws/check_result.json" "" "$ws/installed.solv" "$ws/repo.solv" >"$results/probe.out" 2>"$results/probe.err"
  t1=$(now)
  echo "probe $(( (t1 - t0) / 1000000 )) $(sed -n 's/solver took \([0-9]*\) ms/\1/p' "$results/probe.out")" >>"$results/times"
done
cp "$ws/check_result.json" "$results/"
cp -a "$data/host" /tmp/root
for ((i = 1; i <= runs; i++)); do
  rm -rf /tmp/dnfcache
  t0=$(now)
  dnf distro-sync --assumeno --installroot=/tmp/root --releasever=7 --setopt=reposdir=/nonexistent \
    --setopt=cachedir=/tmp/dnfcache --setopt=install_weak_deps=False --nogpgcheck \
    --repofrompath="bench,file://$data/repo" --repo=bench >"$results/dnf.out" 2>"$results/dnf.err" || true
  t1=$(now)
  echo "dnf $(( (t1 - t0) / 1000000 ))" >>"$results/times"
done
SH

echo "installed: $installed packages, target repository: $target packages, $runs runs each"
awk '$1 == "probe" { n++; wall += $2; own += $3 } END { if (n) printf "depsat_uplift_probe: %d ms wall on average (%d ms by its own timer)\n", wall / n, own / n }' "$results/times"
awk '$1 == "repo2solv" { printf "repo2solv:           %d ms to make the repository solver file (once per repository)\n", $2 }' "$results/times"
awk '$1 == "dnf" { n++; wall += $2 } END { if (n) printf "dnf distro-sync:     %d ms wall on average (loading metadata included)\n", wall / n }' "$results/times"
python3 - "$results/check_result.json" "$results/dnf.out" <<'PY'
import json, re, sys
r = json.load(open(sys.argv[1]))
c = r["count_info"]
print(f"probe: {c['src_to_dest_pkg_num']} replaced, {len(r['src_post_delete_pkg'])} without successor, "
      f"{c['dest_extra_install_pkg_num']} new, {len(r['dest_low_version_pkg'])} with only lower versions, "
      f"{len(r['src_pre_delete_pkg'])} pre-delete entries")
text = open(sys.argv[2]).read()
counts = {k: int(n) for k, n in re.findall(r"^(Install|Upgrade|Remove|Downgrade|Reinstall)\s+(\d+) Package", text, re.M)}
print("dnf:   " + (", ".join(f"{n} {k.lower()}" for k, n in counts.items()) or "no transaction summary (see its output)"))
PY
