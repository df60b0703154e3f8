#!/usr/bin/env bash
# Times the requirement resolution of the software check on a plan of target
# packages against a generated repository, beside the metadata store set-up of
# that repository and the solver program on the same data.
#
# Usage: bench/require_bench.sh [--packages N] [--plan N] [--work DIR] [--build DIR] [--runs N]
#
# The repository (default 30000 packages, fixture builder in bulk mode,
# createrepo_c --database, repo2solv) and the plan (default 2000 of its
# packages, also made into a repository of its own for the solver's installed
# side) are made once per size in the work folder (default
# /var/tmp/vx-require-bench) and reused. Printed per run: the store set-up
# (file:// copy, SHA-256, repo2solv), the recording of the plan and the
# resolution of its requires (build/bench/require_bench); then
# depsat_uplift_probe on the plan's and the repository's solver files.
set -euo pipefail

top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
packages=30000 plan=2000 runs=3
work=/var/tmp/vx-require-bench
build=${VX_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --packages) packages=$2; shift 2 ;;
    --plan) plan=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "require_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
bench=$build/bench/require_bench
probe=$build/src/solver/depsat_uplift_probe
[[ -x $bench ]] || { echo "require_bench: build $bench first (ninja require_bench)" >&2; exit 1; }

data=$work/n$packages-p$plan
if [[ ! -e $data/done ]]; then
  echo "require_bench: generating $packages packages and a plan of $plan in $data" >&2
  rm -rf "$data"
  mkdir -p "$data"
  python3 - "$top/tests/fixtures" "$data" "$packages" "$plan" <<'PY'
import random, shutil, sys, time
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import fixture
data, count, plan = Path(sys.argv[2]).resolve(), int(sys.argv[3]), int(sys.argv[4])
start = time.time()
built = fixture.build_packages(fixture.synthetic_packages(count, seed=3), data / "repo", bulk=True)
fixture.make_repo(data / "repo", solv=True)
store = data / "store"
store.mkdir(parents=True, exist_ok=True)
fixture.unpack_metadata(data / "repo", "primary_db", store / "primary.sqlite")
fixture.unpack_metadata(data / "repo", "filelists_db", store / "filelists.sqlite")
# A random plan, so that its requires reach outside it.
rng = random.Random(5)
chosen = sorted(rng.sample(range(len(built)), plan))
installed = data / "installed"
installed.mkdir(exist_ok=True)
names = []
for i in chosen:
    path = Path(built[i].path)
    shutil.copy(path, installed / path.name)
    names.append(path.name)
(data / "plan.txt").write_text("\n".join(names) + "\n")
fixture.make_repo(installed, solv=True)
print(f"require_bench: data made in {time.time() - start:.0f} s", file=sys.stderr)
PY
  touch "$data/done"
fi

run=$(mktemp -d /tmp/vx-require-bench.XXXXXX)
trap 'rm -rf -- "$run"' EXIT

echo "== requirement resolution (require_bench), $packages packages, plan of $plan"
"$bench" --store "$data/store" --plan "$data/plan.txt" --url "file://$data/repo" --work "$run/probe" --runs "$runs"

if [[ -x $probe ]]; then
  # The solver reads its files only from its workspace below /opt/Velantrimox: it runs in the sandbox.
  echo "== depsat_uplift_probe on the same data (inside the sandbox)"
  "$top/tests/sandbox/run" --share "$run" --ro "$data" -- bash -s "$probe" "$data" "$run" "$runs" <<'SH'
set -euo pipefail
probe=$1 data=$2 run=$3 runs=$4
ws=/opt/Velantrimox/bench
mkdir -p "$ws"
cp "$data/installed/repo.solv" "$ws/installed.solv"
cp "$data/repo/repo.solv" "$ws/repo.solv"
for ((i = 1; i <= runs; i++)); do
  t0=$(date +%s%N)
  "$probe" x86_64 "$ws/check_result.json" "" "$ws/installed.solv" "$ws/repo.solv" >"$run/probe.out" 2>"$run/probe.err" ||
    { echo "solver failed:"; cat "$run/probe.err"; exit 1; }
  t1=$(date +%s%N)
  echo "run $i: depsat_uplift_probe $(( (t1 - t0) / 1000000 )) ms wall"
done
SH
else
  echo "require_bench: $probe is not built; no solver figure" >&2
fi
