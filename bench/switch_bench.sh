#!/usr/bin/env bash
# Times the boot-time switch (pev_switch of the boot library, driven as pev_switch_test.sh drives
# it) of a host that holds many entries no package owns directly in a folder that packages own,
# and whose list of package paths is long: its planning alone (pev_plan) and the whole switch
# (planning, journal and every step), at the size asked and at a tenth of it, and prints the times
# and their ratios (a switch linear in what it carries keeps them near 10).
#
# Usage: bench/switch_bench.sh [--files N] [--lines M] [--small] [--plan] [--shell SHELL] [--lib DIR]
#
# --files: the unowned files in /var/www/html (default 100000); --lines: the lines of the package
# list (default 300000); --small: 2000 files and 20000 lines (the size the tests run it at); --plan:
# the planning alone (the switch's time printed as 0);
# --shell: the shell that runs the library (default bash, as the switch's tests run it; dash or
# "busybox sh" as a boot image does); --lib: the folder of the boot library to time (default
# data/pev/dracut/99pev of this checkout). Inside the sandbox (tests/sandbox/run) the host is laid
# on its tmpfs: an old system (bin, etc, usr, lib -> usr/lib, var with /var/www/html and the rpm
# database) and the new tree in the workspace /pev_ws/new, the store in /pev_store. Needs root.
set -euo pipefail
top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)

if [[ -n ${VX_SANDBOX:-} ]]; then
  files=$1 lines=$2 shell=$3 lib=$4 only=${5:-}
  w=/tmp/switch-bench
  logging=$top/data/pev/tools/script/log.sh
  # lay ROOT FILES LINES: the host in ROOT.
  lay() {
    local r=$1
    rm -rf "$r"
    python3 - "$r" "$2" "$3" <<'PY'
import os, sys
r, files, lines = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def put(rel, text, mode=0o644):
    path = os.path.join(r, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
for rel, text in (("bin/ls", "old-ls\n"), ("etc/os-release", "old-os\n"), ("usr/lib/libc", "old-lib\n"),
                  ("var/lib/rpm/db", "old-db\n"), ("var/www/html/index.html", "old-index\n"),
                  ("pev_store/etc/os-release", "backup\n"), ("pev_store/.backup-complete", "backup-complete 1\n")):
    put(rel, text)
put("etc/fstab", "/dev/vda1 / ext4 defaults 0 1\n")
os.symlink("usr/lib", os.path.join(r, "lib"))
ws = "pev_ws/new"
for rel, text in (("bin/ls", "new-ls\n"), ("etc/os-release", "new-os\n"), ("usr/lib/libc", "new-lib\n"),
                  ("var/lib/rpm/db", "new-db\n"), ("var/www/html/index.html", "new-index\n"),
                  ("opt/pev/.need_upgrade_service", "marker\n"), (".pre-upgrade-complete", "pre-upgrade-complete 1\n")):
    put(os.path.join(ws, rel), text)
put(os.path.join(ws, "sbin/init"), "#!/bin/sh\necho new\n", 0o755)
os.symlink("usr/lib", os.path.join(r, ws, "lib"))
# The package paths: every path of the old system laid so far (the store and the workspace left
# out), then as many more of packages' files that the host no longer holds as fill the list.
owned = set()
for base, dirs, names in os.walk(r):
    rel = os.path.relpath(base, r)
    if rel.split(os.sep)[0] in ("pev_ws", "pev_store"):
        dirs[:] = []
        continue
    for name in dirs + names:
        owned.add("/" + os.path.normpath(os.path.join(rel, name)))
extra = max(0, lines - len(owned))
paths = sorted(owned) + ["/usr/share/doc/pkg%05d/file%03d" % (i // 100, i % 100) for i in range(extra)]
with open(os.path.join(r, ws, ".pev_package_paths"), "w") as f:
    f.write("pev-package-paths 1\n")
    f.write("\n".join(paths) + "\n")
os.chmod(os.path.join(r, ws, ".pev_package_paths"), 0o600)
# What the host wrote that no package owns: FILES files in the package folder /var/www/html.
html = os.path.join(r, "var/www/html")
for i in range(files):
    with open(os.path.join(html, "page%07d.html" % i), "w") as f:
        f.write("page %d\n" % i)
PY
  }
  # timed WHAT ROOT: pev_plan (WHAT "plan") or pev_switch (WHAT "switch") on ROOT under the shell;
  # its time in seconds. The switch must end with every carried file at its place.
  timed() {
    local t0 t1
    t0=$(date +%s.%N)
    # shellcheck disable=SC2016 # expanded by the shell that runs it
    PEV_LOG_FILE=$2.log $shell -c '. "$1"; . "$2/lib.sh"
      pev_power_cut() { exit 99; }
      if [ "$4" = plan ]; then
        pev_plan "$3" /pev_ws/new /pev_store && printf "%s" "$PEV_PLAN_STEPS" | grep -c . >"$3.steps"
      else
        pev_switch "$3" /pev_ws/new /pev_store
      fi' bench "$logging" "$lib" "$2" "$1" >"$2.out" 2>&1 ||
      { echo "the $1 of $2 failed:" >&2; tail -5 "$2.out" >&2; exit 1; }
    t1=$(date +%s.%N)
    echo "$t0 $t1" | awk '{ printf "%.2f\n", $2 - $1 }'
  }
  # size FILES LINES: the plan and the switch of a host of FILES files and LINES lines, on a line.
  size() {
    local r=$w/root plan switch carried
    lay "$r" "$1" "$2"
    plan=$(timed plan "$r")
    if [[ -n $only ]]; then
      echo "$1 $2 $(cat "$r.steps") $plan 0"
      return
    fi
    switch=$(timed switch "$r")
    carried=$(find "$r/var/www/html" -name 'page*' | wc -l)
    [[ $carried == "$1" ]] || { echo "the switch carried $carried of the $1 files" >&2; exit 1; }
    [[ $(cat "$r/var/www/html/index.html") == new-index ]] || { echo "the new tree's index is not in place" >&2; exit 1; }
    echo "$1 $2 $(cat "$r.steps") $plan $switch"
  }
  mkdir -p "$w"
  echo "shell: $shell; unowned files in /var/www/html, package list lines, planned steps, plan s, switch s"
  small=$(size $((files / 10)) $((lines / 10)))
  echo "$small"
  large=$(size "$files" "$lines")
  echo "$large"
  echo "$small $large" | awk '{ printf "ratio at 10x: plan %.2f, switch %.2f\n", $9 / ($4 > 0.01 ? $4 : 0.01), $10 / ($5 > 0.01 ? $5 : 0.01) }'
  exit 0
fi

files=100000 lines=300000 shell=bash lib=$top/data/pev/dracut/99pev only=''
while (($#)); do
  case $1 in
    --small) files=2000 lines=20000; shift ;;
    --plan) only=plan; shift ;;
    --files) files=$2; shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    --shell) shell=$2; shift 2 ;;
    --lib) lib=$(cd -- "$2" && pwd -P); shift 2 ;;
    *) echo "usage: $0 [--files N] [--lines M] [--small] [--plan] [--shell SHELL] [--lib DIR]" >&2; exit 2 ;;
  esac
done
[[ $(id -u) == 0 ]] || { echo "$0: needs root" >&2; exit 1; }
exec "$top/tests/sandbox/run" -- bash "$top/bench/switch_bench.sh" "$files" "$lines" "$shell" "$lib" "$only"
