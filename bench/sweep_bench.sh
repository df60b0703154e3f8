#!/usr/bin/env bash
# Times the pre-rollback attribute sweep (ImmutablePermissionScanActor through
# tests/rollback_stage_driver) beside the plain tools on the same trees, inside the sandbox on an
# ext4 image mounted from a loop device:
#   scan   the sweep over --files files (default 200,000; --dirs folders, default 200) in which
#          nothing is immutable, beside a plain `lsattr -aR` of the same tree;
#   clear  the sweep's extra time when --frozen of them (default 1,000) carry 'i' (the sweep with
#          them less the sweep without), beside a plain loop of `chattr -i` and `chattr -a` on them.
# Prints the median of --runs timed runs (default 3, after one untimed run) and the ratios.
# --max-ratio R exits 1 when the scan ratio is above R. Needs root and a loop device.
#
# Usage: bench/sweep_bench.sh [--files N] [--dirs N] [--frozen N] [--runs N] [--build DIR] [--max-ratio R]
set -euo pipefail

top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)

if [[ -n ${VX_SANDBOX:-} ]]; then
  files=$1 dirs=$2 frozen=$3 runs=$4 driver=$5 max_ratio=$6
  truncate -s 1G /tmp/sweep.img
  mkfs.ext4 -q -F -N $((files + dirs + 1000)) /tmp/sweep.img
  mkdir -p /bench /benchstore/bench
  mount -o loop /tmp/sweep.img /bench
  per=$((files / dirs))
  for ((d = 0; d < dirs; d++)); do
    mkdir "/bench/d$d"
    (cd "/bench/d$d" && seq -f "f%g" 1 "$per" | xargs touch)
  done
  mapfile -t targets < <(find /bench -type f | head -n "$frozen")
  mkdir -p /etc/pev
  printf '[log]\nlog_level = warning\n' >/etc/pev/pev.conf
  now() { date +%s%N; }
  median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
  sweep() { "$driver" actor scan store_path=/benchstore exclude_dir_list= >/dev/null 2>&1; }
  freeze() { chattr +i "${targets[@]}"; }
  declare -A t
  for ((r = 0; r <= runs; r++)); do
    s=$(now); sweep; e=$(now); scan=$((e - s))
    s=$(now); lsattr -aR /bench >/dev/null; e=$(now); plain=$((e - s))
    freeze
    s=$(now); sweep; e=$(now); with=$((e - s))
    freeze
    s=$(now); for f in "${targets[@]}"; do chattr -i "$f"; chattr -a "$f"; done; e=$(now); loop=$((e - s))
    ((r == 0)) && continue
    t[scan]+="$scan "; t[plain]+="$plain "; t[clear]+="$((with - scan)) "; t[loop]+="$loop "
  done
  m() { tr ' ' '\n' <<<"${t[$1]}" | grep . | median; }
  scan=$(m scan) plain=$(m plain) clear=$(m clear) loop=$(m loop)
  ms() { awk -v n="$1" 'BEGIN { printf "%.0f ms", n / 1e6 }'; }
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
  echo "sweep_bench: $files files in $dirs folders, $frozen frozen, median of $runs runs"
  echo "  scan:  sweep $(ms "$scan"), lsattr -aR $(ms "$plain"), ratio $(ratio "$scan" "$plain")"
  echo "  clear: sweep $(ms "$clear"), chattr loop $(ms "$loop"), ratio $(ratio "$clear" "$loop")"
  umount /bench
  if [[ -n $max_ratio ]] && awk -v r="$(ratio "$scan" "$plain")" -v m="$max_ratio" 'BEGIN { exit !(r > m) }'; then
    echo "sweep_bench: scan ratio above $max_ratio" >&2
    exit 1
  fi
  exit 0
fi

files=200000 dirs=200 frozen=1000 runs=3 build=$top/build max_ratio=""
while (($#)); do
  case $1 in
    --files) files=$2; shift 2 ;;
    --dirs) dirs=$2; shift 2 ;;
    --frozen) frozen=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --max-ratio) max_ratio=$2; shift 2 ;;
    *) echo "usage: bench/sweep_bench.sh [--files N] [--dirs N] [--frozen N] [--runs N] [--build DIR] [--max-ratio R]" >&2; exit 2 ;;
  esac
done
driver=$build/tests/rollback_stage_driver
[[ -x $driver ]] || { echo "sweep_bench: $driver is not built" >&2; exit 1; }
[[ $(id -u) == 0 ]] || { echo "sweep_bench: needs root" >&2; exit 1; }
VX_BINARY_DIR=$build "$top/tests/sandbox/run" --host-dev -- bash "${BASH_SOURCE[0]}" "$files" "$dirs" "$frozen" "$runs" \
  "$driver" "$max_ratio"
