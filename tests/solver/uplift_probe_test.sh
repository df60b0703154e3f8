#!/usr/bin/env bash
# depsat_uplift_probe as installed: real paths of the tool's workspace
# (/opt/Velantrimox, /root), so it runs inside the sandbox.
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
probe=$bin/src/solver/depsat_uplift_probe

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$src/tests/support/in_sandbox.sh"
  [[ -x $probe ]] || { echo "missing $probe" >&2; exit 1; }
  data=$(python3 "$src/tests/solver/solver_scenarios.py" ensure "$bin/tests/solver/fixture-cache") || exit 1
  rerun_in_sandbox --env VX_SOLVER_DATA="$data"
  exit
fi

data=${VX_SOLVER_DATA:?}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run NAME STATUS STDOUT STDERR ARGS... : the exit status and both streams
# must be exactly as given ("~RE" for stdout: a whole-text regular expression).
run() {
  local name=$1 status=$2 out=$3 err=$4
  shift 4
  "$probe" "$@" >/tmp/out 2>/tmp/err
  local got=$?
  [[ $got == "$status" ]] || fail "$name: exit status $got, wanted $status"
  if [[ $out == "~"* ]]; then
    [[ $(cat /tmp/out) =~ ^${out#"~"}$ ]] || fail "$name: stdout $(cat /tmp/out)"
  else
    [[ $(cat /tmp/out) == "$out" ]] || fail "$name: stdout $(cat /tmp/out)"
  fi
  [[ $(cat /tmp/err) == "$err" ]] || fail "$name: stderr $(cat /tmp/err)"
}

ws=/opt/Velantrimox/solver
mkdir -p "$ws" /root/vx /opt/VelantrimoxEvil /rootfs
cp "$data"/upgrade/*.solv "$ws"/
cp "$data"/upgrade/repo.solv /tmp/repo.solv
cp "$data"/upgrade/repo.solv /opt/VelantrimoxEvil/repo.solv
cp "$data"/upgrade/repo.solv /rootfs/repo.solv
inputs=("$ws/installed.solv" "$ws/repo.solv" "$ws/extra.solv")

# The sample upgrade: upgrades, an obsoleting package, a missing requirement,
# a conflict, lower target versions, two repositories.
run sample 0 "~solver took [0-9]+ ms" "" x86_64 "$ws/check_result.json" vxtwin "${inputs[@]}"
cmp -s "$ws/check_result.json" "$src/tests/solver/expected/upgrade_check_result.json" ||
  fail "sample: check result differs: $(diff "$ws/check_result.json" "$src/tests/solver/expected/upgrade_check_result.json")"
[[ $(stat -c %a "$ws/check_result.json") == 640 ]] || fail "sample: mode $(stat -c %a "$ws/check_result.json") (the tool's file mode, whatever the umask)"

mkdir -p /opt/Velantrimox-upgrade/output/check
run upgrade-output 0 "~solver took [0-9]+ ms" "" x86_64 /opt/Velantrimox-upgrade/output/check/check_result.json vxtwin "${inputs[@]}"
cmp -s /opt/Velantrimox-upgrade/output/check/check_result.json "$ws/check_result.json" || fail "upgrade-output: result differs"

run root-workspace 0 "~solver took [0-9]+ ms" "" x86_64 /root/vx/check_result.json vxtwin "${inputs[@]}"
cmp -s /root/vx/check_result.json "$ws/check_result.json" || fail "root-workspace: result differs"

run usage 1 "Usage:
$probe: <arch> <checkResultPath> <reservedPkg> <installedSolv> <repoSolv>" "" x86_64 "$ws/r.json" vxtwin "$ws/installed.solv"

# -h and --help: the usage, every argument with its meaning, status 0, nothing written.
for flag in -h --help; do
  "$probe" "$flag" >/tmp/out 2>/tmp/err
  got=$?
  [[ $got == 0 ]] || fail "$flag: exit status $got"
  [[ $(head -n 1 /tmp/out) == "Usage: depsat_uplift_probe ARCH RESULT RESERVED INSTALLED_SOLV REPO_SOLV [REPO_SOLV...]" ]] ||
    fail "$flag: usage line $(head -n 1 /tmp/out)"
  for word in "Every argument is required" "no defaults" "  ARCH " "  RESULT " "  RESERVED " "  INSTALLED_SOLV " \
    "  REPO_SOLV " "Exit status: 0"; do
    grep -qF -- "$word" /tmp/out || fail "$flag: no '$word' in $(cat /tmp/out)"
  done
  [[ ! -s /tmp/err ]] || fail "$flag: stderr $(cat /tmp/err)"
done

run empty-reserved 0 "~solver took [0-9]+ ms" "parse reserved packages  failed" \
  x86_64 "$ws/empty.json" "" "$ws/installed.solv" "$ws/repo.solv"
[[ -s $ws/empty.json ]] || fail "empty-reserved: no result"

# Solver files outside the workspace, also beside folders named like it.
for repo in /tmp/repo.solv /opt/VelantrimoxEvil/repo.solv /rootfs/repo.solv; do
  run "outside $repo" 1 "" "realpath: $repo for path: $repo not in the workspace
check repo path $repo failed
init pool failed" x86_64 "$ws/outside.json" vxtwin "$ws/installed.solv" "$repo"
done
[[ ! -e $ws/outside.json ]] || fail "outside: a result was written"

run missing 1 "" "could not read file $ws/missing.solv
init pool failed" x86_64 "$ws/m.json" vxtwin "$ws/installed.solv" "$ws/missing.solv"
run not-solv 1 "" "not a SOLV file
could not add repo $ws/not-a-solv.solv: not a SOLV file
init pool failed" x86_64 "$ws/m.json" vxtwin "$ws/not-a-solv.solv" "$ws/repo.solv"

run result-outside 1 "" "realpath: /tmp/check.json for path: /tmp not in the workspace
/tmp/check.json is invalid
write check result to json failed" x86_64 /tmp/check.json vxtwin "${inputs[@]}"
run result-prefix 1 "" "realpath: /opt/VelantrimoxEvil/check.json for path: /opt/VelantrimoxEvil not in the workspace
/opt/VelantrimoxEvil/check.json is invalid
write check result to json failed" x86_64 /opt/VelantrimoxEvil/check.json vxtwin "${inputs[@]}"

# A link in the workspace that points outside: the result replaces the link.
ln -s /tmp/escaped.json "$ws/link.json"
run dangling-link 0 "~solver took [0-9]+ ms" "" x86_64 "$ws/link.json" vxtwin "${inputs[@]}"
[[ ! -e /tmp/escaped.json && -f $ws/link.json && ! -L $ws/link.json ]] || fail "dangling-link: written outside"

# /opt a link to another folder (/opt -> /data/opt): the tool's folders count at their real paths,
# so the paths given through the link and the ones they resolve to are both in the workspace.
rm -rf /opt && mkdir -p /data/opt && ln -s /data/opt /opt || fail "opt-link: can not lay /opt -> /data/opt"
mkdir -p /opt/Velantrimox-upgrade/solver && cp "$data"/upgrade/*.solv /opt/Velantrimox-upgrade/solver/
linked=(/opt/Velantrimox-upgrade/solver/installed.solv /data/opt/Velantrimox-upgrade/solver/repo.solv
  /opt/Velantrimox-upgrade/solver/extra.solv)
run opt-link 0 "~solver took [0-9]+ ms" "" x86_64 /opt/Velantrimox-upgrade/solver/check_result.json vxtwin "${linked[@]}"
cmp -s /data/opt/Velantrimox-upgrade/solver/check_result.json "$src/tests/solver/expected/upgrade_check_result.json" ||
  fail "opt-link: result differs"
cp /tmp/repo.solv /data/repo.solv
run opt-link-outside 1 "" "realpath: /data/repo.solv for path: /data/repo.solv not in the workspace
check repo path /data/repo.solv failed
init pool failed" x86_64 /opt/Velantrimox-upgrade/solver/o.json vxtwin "${linked[0]}" /data/repo.solv

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "depsat_uplift_probe: all cases passed"
