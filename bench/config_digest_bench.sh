#!/usr/bin/env bash
# Runs bench/config_digest_bench (the snapshot's configuration-file digests beside
# `rpm -qac | xargs -d '\n' sha256sum`) inside the sandbox on a generated rpm host.
#
# Usage: bench/config_digest_bench.sh [--packages N] [--work DIR] [--build DIR]
#
# The host (default 2000 packages, each with one %config file of 4 KiB, fixture synthetic_packages)
# is made once per size in the work folder (default /tmp/vx-config-digest-bench) and reused. The
# program prints the median time of each and the files per second. Needs root.
set -euo pipefail

top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
packages=2000 work=/tmp/vx-config-digest-bench build=${VX_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --packages) packages=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--packages N] [--work DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done
program=$build/bench/config_digest_bench
[[ -x $program ]] || { echo "config_digest_bench: build $program first" >&2; exit 1; }
root=$work/n$packages
if [[ ! -e $root.done ]]; then
  echo "config_digest_bench: generating a host with $packages packages in $root" >&2
  rm -rf "$root"
  mkdir -p "$work"
  # The packages recorded in the database, their configuration files laid on disk (4 KiB each).
  python3 - "$top/tests/fixtures" "$root" "$packages" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import fixture
packages = fixture.synthetic_packages(int(sys.argv[3]))
files = {f["path"]: f["content"] * (4096 // len(f["content"]))
         for p in packages for f in p["files"] if f.get("config")}
fixture.make_host(sys.argv[2], "centos7", packages=packages, bulk=True, files=files)
PY
  touch "$root.done"
fi
exec "$top/tests/sandbox/run" --tree "$root" -- "$program" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
