#!/usr/bin/env bash
# Times the reserve chain (prior_uplift_driver reserve_rpm: the package database copied into a new
# tree, every package but the tool's purged from it, the tool's files copied) and the inventory of
# files no package owns (sync_non_rpm_file) on a generated host, beside the bare rpm and rsync runs
# that they make (the same rpm -qa, rpm -q per line, rpm --root -e --justdb --nodeps per package,
# rsync -a of /var/lib/rpm/; rpm -q and rpm -ql per package), and prints both and their ratio.
#
# Usage: bench/reserve_bench.sh [--packages N] [--build DIR]
#
# N packages (default 2000), each owning 5 small files, are built with the fixture builder
# (--bulk) and installed with their files inside the sandbox (tests/sandbox/run). Needs root.
set -euo pipefail
top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)

if [[ -n ${VX_SANDBOX:-} ]]; then
  rpms=$1 driver=$2
  rpm -i --nodeps --nosignature "$rpms"/*.rpm
  command -v Velantrimox_rsync >/dev/null || ln -s /usr/bin/rsync /usr/bin/Velantrimox_rsync
  mkdir -p /etc/pev
  printf '[log]\nlog_level = info\n' >/etc/pev/pev.conf
  printf '{"summary": {"result": "success"}, "src_reserve_pkg": []}' >/tmp/check.json
  args=(workspace=/tmp/tree target_os_dir=/tmp/tree sync_files_dir=/tmp/tree check_result_path=/tmp/check.json
        src_os_type=OTHERS)
  now() { date +%s.%N; }
  t0=$(now)
  "$driver" reserve_rpm "${args[@]}" >/tmp/reserve.out 2>&1 || { tail -5 /tmp/reserve.out; exit 1; }
  t1=$(now)
  mkdir -p /tmp/bare/var/lib/rpm
  mapfile -t labels < <(rpm -qa)
  for l in "${labels[@]}"; do rpm -q -- "$l" >/dev/null; done
  rsync -a --ignore-missing-args /var/lib/rpm/ /tmp/bare/var/lib/rpm/
  for l in "${labels[@]}"; do
    [[ $l == Velantrimox-upgrade-* ]] || rpm --root=/tmp/bare -e --justdb --nodeps -- "$l" >/dev/null 2>&1
  done
  rpm -ql -- Velantrimox-upgrade >/dev/null
  t2=$(now)
  "$driver" sync_non_rpm_file "${args[@]}" sync_files_dir=/tmp/nonrpm >/tmp/nonrpm.out 2>&1 || true
  t3=$(now)
  for l in "${labels[@]}"; do rpm -q -- "$l" >/dev/null; rpm -ql -- "$l" >/dev/null; done
  t4=$(now)
  awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v e="$t4" -v n="${#labels[@]}" 'BEGIN {
    printf "packages %d\n", n
    printf "reserve chain %.2f s, bare runs %.2f s, ratio %.2f\n", b - a, c - b, (b - a) / (c - b)
    printf "unowned files %.2f s, bare runs %.2f s, ratio %.2f\n", d - c, e - d, (d - c) / (e - d) }'
  exit 0
fi

packages=2000
build=$top/build
while (($#)); do
  case $1 in
    --packages) packages=$2; shift 2;;
    --build) build=$2; shift 2;;
    *) echo "usage: $0 [--packages N] [--build DIR]" >&2; exit 2;;
  esac
done
work=$(mktemp -d /var/tmp/vx-reserve-bench.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
python3 "$top/tests/fixtures/fixture.py" synth --count "$packages" --files 5 --prefix vxb >"$work/packages.json"
python3 - "$work/packages.json" <<'PY'
import json, sys
path = sys.argv[1]
packages = json.load(open(path))
packages.append({"name": "Velantrimox-upgrade", "version": "1.0", "release": "1", "arch": "noarch",
                 "files": {"/usr/share/Velantrimox-upgrade/marker": "tool\n"}})
json.dump(packages, open(path, "w"))
PY
mkdir -p "$work/rpms"
python3 "$top/tests/fixtures/fixture.py" build --bulk -o "$work/rpms" "$work/packages.json" >/dev/null
VX_SOURCE_DIR=$top VX_BINARY_DIR=$build "$top/tests/sandbox/run" --ro "$work" -- \
  bash "${BASH_SOURCE[0]}" "$work/rpms" "$build/tests/prior_uplift_driver"
