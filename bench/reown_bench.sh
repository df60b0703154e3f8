#!/usr/bin/env bash
# Runs bench/reown_bench (re-owning a generated 100,000-entry tree for ten changed group ids,
# beside one plain `find -xdev` walk of it) and prints both median times and their ratio.
#
# Usage: bench/reown_bench.sh [--entries N] [--work DIR] [--build DIR]
#
# The tree is generated in the work folder (default a new folder below /var/tmp, removed after).
# Needs root (the entries change their group).
set -euo pipefail
top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
entries=100000 work= build=${VX_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --entries) entries=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--entries N] [--work DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done
program=$build/bench/reown_bench
[[ -x $program ]] || { echo "reown_bench: build $program first" >&2; exit 1; }
[[ $(id -u) == 0 ]] || { echo "reown_bench: needs root" >&2; exit 1; }
if [[ -z $work ]]; then
  work=$(mktemp -d /var/tmp/vx-reown-bench.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
fi
VX_REOWN_BENCH_DIR=$work VX_REOWN_BENCH_ENTRIES=$entries "$program" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/result.json"
python3 - "$work/result.json" "$entries" <<'PY'
import json, sys
runs = {b["run_name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
reown, walk = runs["ReownTenIds"], runs["PlainFindWalk"]
print(f"entries {sys.argv[2]}, moved {int(reown['moved'])}")
print(f"re-own {reown['real_time']:.1f} ms, plain find -xdev {walk['real_time']:.1f} ms, "
      f"ratio {reown['real_time'] / walk['real_time']:.2f}")
PY
