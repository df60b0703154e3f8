#!/usr/bin/env bash
# The switch's benchmark (bench/switch_bench.sh) at its small size, so that it keeps running: a
# host with many entries that no package owns in one package folder and a long package list is
# planned and switched, every entry carried to its place. Its times are printed, not judged.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
if [[ $(id -u) != 0 ]]; then
  echo "switch_bench_test: needs root, skipped"
  exit 77
fi
"$top/bench/switch_bench.sh" --small
