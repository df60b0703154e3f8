#!/usr/bin/env bash
# Times the restore of a backup store onto a root (pev_restore_store of the boot library, as
# `pev.sh rescue` and the rollback call it) with its room judge and without it
# (PEV_RESTORE_ROOM=no), and prints the median times and their ratio.
#
# Usage: bench/restore_room_bench.sh [--exclusions N] [--files N] [--runs N] [--lib DIR] [--busybox]
#
# --busybox: the judge alone (its restore's rsync one that fails at once) where the boot image's
# stat is BusyBox's (its records end with line ends), under BusyBox's sh and under dash, on
# --files files (default 50000 here) and --exclusions (default 0 here); prints the median times
# and their ratio, which a lister linear in the names keeps within 2.
#
# --lib: the folder of the boot library to time (default data/pev/dracut/99pev of this checkout).
# Inside the sandbox (tests/sandbox/run) a root is laid on its tmpfs: /etc, /usr and /var with
# --files files (default 20000) and one folder of two files for each of the --exclusions
# (default 6000) that the store's completion record names (exclude= lines: the backup left them
# out, the restore leaves them as they are). The store, beside the root, holds the same trees; the
# root then differs from it in 1 file of 20 (changed, added or removed). Before every run the
# root is laid again from its copy; one untimed run of each, then --runs timed runs (default 3) in
# turns. Needs root.
set -euo pipefail
top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)

if [[ -n ${VX_SANDBOX:-} ]]; then
  exclusions=$1 files=$2 runs=$3 lib=$4 mode=${5:-}
  w=/tmp/restore-bench
  rm -rf "$w" && mkdir -p "$w"
  python3 - "$w" "$exclusions" "$files" <<'PY'
import os, sys
w, exclusions, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
store, root = os.path.join(w, "store"), os.path.join(w, "root")
def put(base, rel, text):
    path = os.path.join(base, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
conf = "[backup]\nstore_path = %s\n" % store
for base in (store, root):
    put(base, "etc/pev/pev.conf", conf)
    for i in range(files):
        tree = ("usr/lib", "usr/share", "var/lib")[i % 3]
        put(base, "%s/d%03d/f%06d" % (tree, i // 200, i), "content %d\n" % i * (1 + i % 50))
    for i in range(exclusions):
        put(base, "var/cache/app/e%05d/a" % i, "left out %d\n" % i)
        put(base, "var/cache/app/e%05d/b" % i, "left out too %d\n" % i)
# The root as it stands after the backup: changed, added and removed files.
for i in range(0, files, 20):
    tree = ("usr/lib", "usr/share", "var/lib")[i % 3]
    path = os.path.join(root, "%s/d%03d/f%06d" % (tree, i // 200, i))
    if i % 60 == 0:
        os.remove(path)
    elif i % 60 == 20:
        put(root, "%s/d%03d/g%06d" % (tree, i // 200, i), "added\n")
    else:
        put(root, "%s/d%03d/f%06d" % (tree, i // 200, i), "changed %d\n" % i)
with open(os.path.join(store, ".backup-complete"), "w") as f:
    f.write("backup-complete 1\ntool=pev\n")
    for i in range(exclusions):
        f.write("exclude=/var/cache/app/e%05d\n" % i)
PY
  export PEV_LOG_FILE=/dev/null
  if [[ $mode == busybox ]]; then
    command -v busybox >/dev/null && command -v dash >/dev/null || { echo "needs busybox and dash" >&2; exit 1; }
    mkdir -p "$w/bin" && ln -s "$(command -v busybox)" "$w/bin/stat"
    printf '#!/bin/sh\nexit 1\n' >"$w/bin/rsync" && chmod +x "$w/bin/rsync"
    # judged SHELL: the judge of the store onto the root under SHELL; its time in seconds.
    judged() {
      local t0 t1
      t0=$(date +%s.%N)
      PATH=$w/bin:$PATH $1 -c 'log_info() { :; }; log_warn() { :; }; log_error() { :; }; PEV_LIB_DIR=$1; . "$1/lib.sh"
        pev_restore_store "$2/store" "$2/root"; echo "status $?"' bench "$lib" "$w" >"$w/judged.out" 2>&1
      t1=$(date +%s.%N)
      grep -q "rsync of .* failed" "$w/judged.out" ||
        { echo "the judge under $1 did not admit the restore:" >&2; tail -5 "$w/judged.out" >&2; exit 1; }
      echo "$t0 $t1" | awk '{ printf "%.3f\n", $2 - $1 }'
    }
    judged "busybox sh" >/dev/null
    busy=() plain=()
    for ((i = 0; i < runs; i++)); do
      busy+=("$(judged "busybox sh")")
      plain+=("$(judged dash)")
    done
    median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
    j=$(median "${busy[@]}") b=$(median "${plain[@]}")
    echo "the judge with BusyBox's stat: files $files, exclusions $exclusions, runs $runs"
    echo "busybox sh: ${busy[*]} s; dash: ${plain[*]} s"
    awk -v j="$j" -v b="$b" 'BEGIN { printf "median %.2f s under busybox sh against %.2f s under dash, ratio %.2f\n", j, b, j / b }'
    exit 0
  fi
  cp -a "$w/root" "$w/root.laid"
  # run WHAT: one restore onto a root laid again (WHAT "judged" or "bare"); its time in seconds.
  run() {
    rm -rf "$w/root" && cp -a "$w/root.laid" "$w/root"
    local room=
    [[ $1 == bare ]] && room=no
    local t0 t1
    t0=$(date +%s.%N)
    PEV_RESTORE_ROOM=$room bash -c '. "$1/lib.sh"; pev_restore_store "$2/store" "$2/root"' bench \
      "$lib" "$w" >"$w/$1.out" 2>&1 || { echo "the $1 restore failed:" >&2; tail -5 "$w/$1.out" >&2; exit 1; }
    t1=$(date +%s.%N)
    echo "$t0 $t1" | awk '{ printf "%.3f\n", $2 - $1 }'
  }
  run judged >/dev/null
  run bare >/dev/null
  judged=() bare=()
  for ((i = 0; i < runs; i++)); do
    judged+=("$(run judged)")
    bare+=("$(run bare)")
  done
  median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  j=$(median "${judged[@]}") b=$(median "${bare[@]}")
  echo "exclusions $exclusions, files $files (and $((exclusions * 2)) left out), runs $runs"
  echo "judged: ${judged[*]} s; without the judge: ${bare[*]} s"
  awk -v j="$j" -v b="$b" 'BEGIN { printf "median %.2f s against %.2f s, ratio %.2f\n", j, b, j / b }'
  exit 0
fi

exclusions='' files='' runs=3 lib=$top/data/pev/dracut/99pev mode=''
while (($#)); do
  case $1 in
    --busybox) mode=busybox; shift ;;
    --lib) lib=$(cd -- "$2" && pwd -P); shift 2 ;;
    --exclusions) exclusions=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--exclusions N] [--files N] [--runs N] [--lib DIR] [--busybox]" >&2; exit 2 ;;
  esac
done
if [[ $mode == busybox ]]; then : "${exclusions:=0}" "${files:=50000}"; else : "${exclusions:=6000}" "${files:=20000}"; fi
[[ $(id -u) == 0 ]] || { echo "$0: needs root" >&2; exit 1; }
exec "$top/tests/sandbox/run" -- bash "$top/bench/restore_room_bench.sh" "$exclusions" "$files" "$runs" "$lib" "$mode"
