#!/usr/bin/env bash
# The client's start-up free-space check on real file systems: its output folder on a small
# tmpfs (below the 100 MiB it needs) and on a large one, inside a disposable copy of this machine.
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
client=$bin/src/programs/Velantrimox-client
out=/opt/Velantrimox-client/output

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$src/tests/support/in_sandbox.sh"
  [[ -x $client ]] || { echo "missing $client" >&2; exit 1; }
  rerun_in_sandbox
  exit
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
mkdir -p /usr/lib/Velantrimox-upgrade && cp "$src/data/VERSION" /usr/lib/Velantrimox-upgrade/

# try SIZE STATUS TEXT: the client's -v with its output folder on a tmpfs of SIZE.
try() {
  mkdir -p "$out"
  mount -t tmpfs -o "size=$1" vx-free-space "$out" || { fail "$1: cannot mount"; return; }
  "$client" -v >/tmp/stdout 2>/tmp/stderr
  local got=$?
  umount "$out"
  [[ $got == "$2" ]] || fail "$1: exit status $got, wanted $2"
  grep -qxF "$3" /tmp/stdout /tmp/stderr || fail "$1: no line '$3' in: $(cat /tmp/stdout /tmp/stderr)"
}

try 50m 1 "Abnormal exit, error: Not enough space on $out"
try 200m 0 "$(cat "$src/data/VERSION")"
exit $((failures > 0))
