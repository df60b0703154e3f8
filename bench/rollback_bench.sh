#!/usr/bin/env bash
# Times two steps of the rollback that go over what a switch did, under bash, dash and BusyBox's
# sh, and prints the median times:
#  - the taking out of the entries that a switch laid where a host's link leads (pev_rollback_laid
#    of the boot library, from the first boot's record of them), beside the bare renames of the
#    same entries (one `mv -t` through xargs), with their ratios;
#  - the putting aside of the top entries that it brought in where the old system had none
#    (pev_rollback_brought), from a journal of --steps steps (default 20000), one of them /media.
#
# Usage: bench/rollback_bench.sh [--entries N] [--steps N] [--runs N] [--lib DIR]
#
# A root below a temporary folder holds /var/lib/pgsql, a link to /data/pgsql, with --entries
# (default 50000) files there that the record names, a blank or a line end in some of their
# names; before each run the root is laid again. --runs timed runs of each (default 3), in turns.
# --lib: the folder of the boot library to time (default data/pev/dracut/99pev of this checkout).
# Writes nothing outside its temporary folder (its work files below it too).
set -euo pipefail
top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
entries=50000 steps=20000 runs=3 lib=$top/data/pev/dracut/99pev
while (($#)); do
  case $1 in
    --entries) entries=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --lib) lib=$(cd -- "$2" && pwd -P); shift 2 ;;
    *) echo "usage: $0 [--entries N] [--steps N] [--runs N] [--lib DIR]" >&2; exit 2 ;;
  esac
done
w=$(mktemp -d /tmp/rollback-bench.XXXXXX)
trap 'rm -rf "$w"' EXIT
export TMPDIR=$w PEV_LOG_FILE=$w/log PEV_NO_SYNC=1

lay() {
  rm -rf "$w/root" && mkdir -p "$w/root"/{data/pgsql,opt/pev,var/lib,store}
  ln -s /data/pgsql "$w/root/var/lib/pgsql"
  (cd "$w/root/data/pgsql" && seq 1 "$entries" | awk '{ print ($1 % 100 == 0 ? "a " $1 : "f" $1) }' | tr '\n' '\0' |
    xargs -0 touch && touch "$(printf 'line\nend')")
  seq 1 "$entries" | awk '{ print "/var/lib/pgsql /data/pgsql " ($1 % 100 == 0 ? "a\\040" $1 : "f" $1) }
    END { print "/var/lib/pgsql /data/pgsql line\\012end" }' >"$w/root/opt/pev/upgrade_laid"
}

# journal: a root whose switch journal (complete) renamed /usr aside and the new /usr and /media
# in, and carried --steps entries of /etc one step each.
journal() {
  rm -rf "$w/root" && mkdir -p "$w/root"/{media,store}
  { echo "planned $((steps + 3))"; echo "step 1 /usr /.pev_old/usr"; echo "step 2 /root/pev-workspace/usr /usr"
    echo "step 3 /root/pev-workspace/media /media"
    seq 4 $((steps + 3)) | awk '{ print "step " $1 " /etc/d" $1 "/f /root/pev-workspace/etc/d" $1 "/f" }'
    echo complete; } >"$w/root/.pev_switch.journal"
}

# run WHAT: one timed run, its seconds on standard output.
run() {
  local start end
  case $1 in brought*) journal ;; *) lay ;; esac
  start=$(date +%s.%N)
  case $1 in
    brought*) ${1#brought } -c '. "$1"; . "$2/lib.sh"; pev_rollback_brought "$3" /store' bench \
      "$top/data/pev/tools/script/log.sh" "$lib" "$w/root" >/dev/null ;;
    mv) mkdir -p "$w/root/.pev_old/.pev_laid/data/pgsql" &&
      (cd "$w/root/data/pgsql" && find . -mindepth 1 -maxdepth 1 -print0 | xargs -0 mv -t "$w/root/.pev_old/.pev_laid/data/pgsql") ;;
    *) $1 -c '. "$1"; . "$2/lib.sh"; pev_rollback_laid "$3" /store' bench "$top/data/pev/tools/script/log.sh" "$lib" "$w/root" \
      >/dev/null ;;
  esac
  end=$(date +%s.%N)
  case $1 in
    brought*) [[ ! -e $w/root/media && -d $w/root/.pev_old/media ]] || { echo "$1: /media did not go aside" >&2; exit 1; } ;;
    *) [[ -z $(ls -A "$w/root/data/pgsql") ]] || { echo "$1: entries stayed in /data/pgsql" >&2; exit 1; } ;;
  esac
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f\n", e - s }'
}

shells=(bash dash)
command -v busybox >/dev/null && shells+=("busybox sh")
declare -A times
for ((i = 1; i <= runs; i++)); do
  for what in mv "${shells[@]}" "${shells[@]/#/brought }"; do
    times[$what]+="$(run "$what") "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
base=$(median "${times[mv]}")
echo "bare renames (mv -t): $base s"
for what in "${shells[@]}"; do
  m=$(median "${times[$what]}")
  echo "pev_rollback_laid under $what, $entries entries: $m s (ratio $(awk -v a="$m" -v b="$base" 'BEGIN { printf "%.1f", a / b }'))"
done
for what in "${shells[@]}"; do
  echo "pev_rollback_brought under $what, a journal of $steps steps: $(median "${times[brought $what]}") s"
done
