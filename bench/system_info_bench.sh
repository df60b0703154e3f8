#!/usr/bin/env bash
# Times Velantrimox-client system-info-collect on this machine's five roots (/boot, /etc, /usr,
# /var, /run, walked inside the sandbox's copy-on-write view, so nothing of the machine changes)
# beside `find` over the same roots, then system-info-compare of two such snapshots, and prints
# the names walked, names per second and the ratios of the medians.
#
# Usage: bench/system_info_bench.sh [--runs N] [--build DIR]
#
# rpm, sysctl and the walks are real; systemctl is a fake listing no unit (this machine runs no
# service manager in the sandbox). One untimed run of each, then --runs timed runs (default 3).
# The collection's time includes the package query and the configuration digests of the
# machine's rpm database (empty on a Debian machine), so the walk dominates. Needs root.
set -euo pipefail

top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)

if [[ -n ${VX_SANDBOX:-} ]]; then
  runs=$1 client=$2
  . "$top/tests/support/in_sandbox.sh"
  lay_client_install >/dev/null
  export PATH=/usr/local/bin:$PATH
  now() { date +%s%N; }
  median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
  : >/tmp/collect.t; : >/tmp/find.t; : >/tmp/compare.t
  for i in $(seq 0 "$runs"); do
    rm -rf /tmp/snap
    t0=$(now)
    "$client" system-info-collect -t prior_uplift -d /tmp/snap >/tmp/out 2>&1 || { cat /tmp/out >&2; exit 1; }
    t1=$(now)
    find /boot /etc /usr /var /run >/tmp/find.out 2>/dev/null || true
    t2=$(now)
    "$client" system-info-collect -t rollback -d /tmp/snap >/tmp/out 2>&1 || { cat /tmp/out >&2; exit 1; }
    (cd /tmp && t3=$(now) && "$client" system-info-compare -d /tmp/snap >/tmp/out 2>&1 && echo $(($(now) - t3)) >>/tmp/compare.t) ||
      { cat /tmp/out >&2; exit 1; }
    if ((i > 0)); then
      echo $((t1 - t0)) >>/tmp/collect.t
      echo $((t2 - t1)) >>/tmp/find.t
    else
      sed -i '$d' /tmp/compare.t
    fi
  done
  names=$(wc -l </tmp/find.out)
  snapshot=$(du -sk /tmp/snap/prior_uplift | cut -f1)
  c=$(median </tmp/collect.t) f=$(median </tmp/find.t) k=$(median </tmp/compare.t)
  awk -v n="$names" -v c="$c" -v f="$f" -v k="$k" -v s="$snapshot" -v r="$runs" 'BEGIN {
    printf "system_info_bench: %d names below the five roots, snapshot %d KiB, median of %d runs\n", n, s, r
    printf "  system-info-collect  %8.3f s  %10.0f names/s\n", c / 1e9, n / (c / 1e9)
    printf "  find                 %8.3f s  %10.0f names/s\n", f / 1e9, n / (f / 1e9)
    printf "  collect / find       %8.2f\n", c / f
    printf "  system-info-compare  %8.3f s  %10.0f names/s (two snapshots)\n", k / 1e9, n / (k / 1e9)
  }'
  exit 0
fi

runs=3 build=${VX_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--build DIR]" >&2; exit 2 ;;
  esac
done
client=$build/src/programs/Velantrimox-client
[[ -x $client ]] || { echo "system_info_bench: $client is not built" >&2; exit 1; }
systemctl='[ "$*" = "list-units --all" ] || exit 9
printf "0 loaded units listed.\n"'
exec "$top/tests/sandbox/run" --fake /usr/local/bin/systemctl:"$systemctl" --fake /usr/sbin/dmidecode:'exit 0' \
  -- bash "${BASH_SOURCE[0]}" "$runs" "$client"
