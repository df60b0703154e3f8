#!/usr/bin/env bash
# depsat_doc_clash as installed, on the sample downloads and installed system,
# in the tool's workspace (inside the sandbox).
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
clash=$bin/src/solver/depsat_doc_clash

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$src/tests/support/in_sandbox.sh"
  [[ -x $clash ]] || { echo "missing $clash" >&2; exit 1; }
  data=$(python3 "$src/tests/solver/solver_scenarios.py" ensure "$bin/tests/solver/fixture-cache") || exit 1
  rerun_in_sandbox --env VX_SOLVER_DATA="$data"
  exit
fi

data=${VX_SOLVER_DATA:?}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

ws=/opt/Velantrimox/clash
mkdir -p "$ws/debug" /opt/VelantrimoxEvil
cp -r "$data/clash/collect" "$data/clash/downloads" "$data/clash/pairs" "$ws"/
cp -r "$data/clash/downloads" /opt/VelantrimoxEvil/

# All sample downloads: the real conflicts only (none for the identical file
# or the shared folder), the decision between two downloads, the repeated
# solve and the pre-delete line.
"$clash" x86_64 vxnothing "$ws/debug/file_conflict" "$ws/downloads" "$ws/collect" >/tmp/out 2>/tmp/err
status=$?
[[ $status == 0 ]] || fail "sample: exit status $status: $(cat /tmp/err)"
cmp -s "$ws/debug/file_conflict" "$src/tests/solver/expected/file_conflicts_downloads.txt" ||
  fail "sample: list differs: $(diff "$ws/debug/file_conflict" "$src/tests/solver/expected/file_conflicts_downloads.txt")"
[[ $(head -n1 /tmp/out) == "vxdl1-1.0-1.x86_64 vxdl2-1.0-1.x86_64, upgrade num: 3 3, disable num: 1, 1, disable: vxdl1-1.0-1.x86_64" ]] ||
  fail "sample: decision line $(head -n1 /tmp/out)"
[[ $(tail -n1 /tmp/out) =~ ^solver\ took\ [0-9]+\ ms$ ]] || fail "sample: timing line $(tail -n1 /tmp/out)"
[[ ! -s /tmp/err ]] || fail "sample: stderr $(cat /tmp/err)"
grep -q 'vxfc\|vxfd' "$ws/debug/file_conflict" && fail "sample: identical file or folder listed"

# expect NAME STDERR ARGS...: exit status 1, this standard error, no list.
expect_failure() {
  local name=$1 err=$2
  shift 2
  rm -f "$ws/debug/out"
  "$clash" "$@" >/tmp/out 2>/tmp/err
  local got=$?
  [[ $got == 1 ]] || fail "$name: exit status $got"
  [[ $(cat /tmp/err) == "$err" ]] || fail "$name: stderr $(cat /tmp/err)"
  [[ ! -e $ws/debug/out ]] || fail "$name: a list was written"
}

expect_failure usage "Usage:
$clash:<arch> <reservedPkg> <outputPath> <package_save_path> <collectPath>" x86_64 vxnothing "$ws/debug/out" "$ws/downloads"

# -h and --help: the usage, every argument with its meaning, status 0, nothing written.
for flag in -h --help; do
  "$clash" "$flag" >/tmp/out 2>/tmp/err
  got=$?
  [[ $got == 0 ]] || fail "$flag: exit status $got"
  [[ $(head -n 1 /tmp/out) == "Usage: depsat_doc_clash ARCH RESERVED OUTPUT PACKAGES COLLECT" ]] ||
    fail "$flag: usage line $(head -n 1 /tmp/out)"
  for word in "All five arguments are required" "no defaults" "  ARCH " "  RESERVED " "  OUTPUT " "  PACKAGES " \
    "  COLLECT " "Exit status: 0"; do
    grep -qF -- "$word" /tmp/out || fail "$flag: no '$word' in $(cat /tmp/out)"
  done
  [[ ! -s /tmp/err ]] || fail "$flag: stderr $(cat /tmp/err)"
done

broken=$ws/pairs/broken/vxtruncated-1.0-1.x86_64.rpm
expect_failure broken "$broken: unexpected EOF
could not add package $broken: $broken: unexpected EOF
load pool failed
check file conflict failed" x86_64 vxnothing "$ws/debug/out" "$ws/pairs/broken" "$ws/collect"

expect_failure output-outside "realpath: /tmp/out.list for path: /tmp not in the workspace
invlid input path
check file conflict failed" x86_64 vxnothing /tmp/out.list "$ws/downloads" "$ws/collect"
[[ ! -e /tmp/out.list ]] || fail "output-outside: written"

expect_failure downloads-prefix "realpath: /opt/VelantrimoxEvil/downloads for path: /opt/VelantrimoxEvil/downloads not in the workspace
invlid input path
check file conflict failed" x86_64 vxnothing "$ws/debug/out" /opt/VelantrimoxEvil/downloads "$ws/collect"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "depsat_doc_clash: all cases passed"
