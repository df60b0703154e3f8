#!/usr/bin/env bash
# One instance at a time and the clean-up on SIGTERM, SIGINT, SIGQUIT and SIGHUP, with the real lock
# file, log file and temporary lists of /opt/kiv inside a disposable copy of this machine. The
# driver holds the lock while its child (a shell with a grandchild) runs.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
driver=${VX_BINARY_DIR:?VX_BINARY_DIR is not set}/tests/kiv_lock_driver
. "$top/tests/support/in_sandbox.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built termination_sandbox_test "$driver"
  rerun_in_sandbox
  exit $?
fi

fail() {
  echo "FAIL: $*" >&2
  tail -n 20 /var/log/kiv.log >&2 || true
  exit 1
}
mkdir -p /opt/kiv
rm -f /var/log/kiv.log
# The child records whether the lock (of the file or of its folder) was still held when it was told to end. It waits for its
# grandchild, and goes on waiting when the grandchild is ended first.
child='trap "flock -n /opt/kiv/kiv.lock true && flock -n /opt/kiv true && echo free > /tmp/at-term || echo held > /tmp/at-term; exit 0" TERM
sleep 300 & echo $! > /tmp/grandchild.pid
echo $$ > /tmp/child.pid
wait
while :; do sleep 0.1; done'
# Signals a background job would ignore are set back to their defaults first.
start_driver() {
  python3 -c 'import os, signal, sys
for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP): signal.signal(s, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$driver" /bin/sh -c "$child" &
  driver_pid=$!
  for _ in $(seq 600); do [[ -s /tmp/child.pid && -s /tmp/grandchild.pid ]] && return; sleep 0.05; done
  fail "the child did not start"
}

for signal in TERM INT QUIT HUP; do
  echo "== SIG$signal"
  rm -f /tmp/child.pid /tmp/grandchild.pid /tmp/at-term
  start_driver
  [[ $(stat -c %a /var/log/kiv.log) == 640 ]] || fail "log mode during the run: $(stat -c %a /var/log/kiv.log)"
  for list in rpm_files_list other_files_list tmp_files_list all_files_list single_rsync_file_list; do
    [[ -f /opt/kiv/$list ]] || fail "$list missing during the run"
  done
  # A second instance: two error lines, status 1, the first undisturbed.
  lines_before=$(wc -l < /var/log/kiv.log)
  set +e
  "$driver" 2>/dev/null
  second=$?
  set -e
  [[ $second == 1 ]] || fail "second instance ended with $second"
  tail -n +"$((lines_before + 1))" /var/log/kiv.log | grep -c 'ERROR' | grep -qx 2 || fail "second instance's lines"
  grep -q 'flock kiv.lock failed, \[Errno 11\]' /var/log/kiv.log || fail "no flock line"
  grep -q 'Kiv is still running, exit.' /var/log/kiv.log || fail "no still-running line"
  kill -0 "$driver_pid" || fail "the first instance ended"
  # The lock file removed under the first: a second is refused all the same.
  rm /opt/kiv/kiv.lock
  lines_before=$(wc -l < /var/log/kiv.log)
  set +e
  "$driver" 2>/dev/null
  second=$?
  set -e
  [[ $second == 1 ]] || fail "second instance after the lock file was removed ended with $second"
  tail -n +"$((lines_before + 1))" /var/log/kiv.log | grep -q 'Kiv is still running, exit.' ||
    fail "no still-running line after the lock file was removed"
  kill -0 "$driver_pid" || fail "the first instance ended"

  child_pid=$(cat /tmp/child.pid)
  grandchild_pid=$(cat /tmp/grandchild.pid)
  set +e
  kill -"$signal" "$driver_pid"
  wait "$driver_pid"
  status=$?
  set -e
  [[ $status == 1 ]] || fail "SIG$signal: exit status $status"
  [[ $(cat /tmp/at-term 2>/dev/null) == held ]] || fail "SIG$signal: the lock was freed before the child ended"
  ! kill -0 "$child_pid" 2>/dev/null || fail "SIG$signal: the child still runs"
  ! kill -0 "$grandchild_pid" 2>/dev/null || fail "SIG$signal: the grandchild still runs"
  flock -n /opt/kiv/kiv.lock true && flock -n /opt/kiv true || fail "SIG$signal: the lock is still held"
  [[ -f /opt/kiv/kiv.lock ]] || fail "the lock file is gone"
  for list in rpm_files_list other_files_list tmp_files_list all_files_list single_rsync_file_list; do
    [[ ! -e /opt/kiv/$list ]] || fail "SIG$signal: $list is left"
  done
  [[ $(stat -c %a /var/log/kiv.log) == 440 ]] || fail "SIG$signal: log mode $(stat -c %a /var/log/kiv.log)"
  tail -n 2 /var/log/kiv.log | grep -q 'clean system before terminating' || fail "SIG$signal: no clean-up line"
  tail -n 1 /var/log/kiv.log | grep -q 'Kiv Terminated, exit.' || fail "SIG$signal: no closing log line"
done

# A signal while a step runs that it leaves half done (the package upgrade sets the note): the
# note is the last line, after the fixed one, and the clean-up is the same.
echo "== SIGINT with a note"
rm -f /tmp/child.pid /tmp/grandchild.pid /tmp/at-term
note="pre-upgrade was cut in the package upgrade (the step perform_uplift_with_dnf of /opt/kiv/perform_uplift.sh): the packages may be half upgraded; finish the upgrade with: Velantrimox-upgrade pre-upgrade --retry --local --yes --noreboot"
export VX_TERMINATION_NOTE=$note
start_driver
unset VX_TERMINATION_NOTE
set +e
kill -INT "$driver_pid"
wait "$driver_pid"
status=$?
set -e
[[ $status == 1 ]] || fail "SIGINT with a note: exit status $status"
[[ $(tail -n 1 /var/log/kiv.log) == *"$note" ]] || fail "SIGINT with a note: last line $(tail -n 1 /var/log/kiv.log)"
tail -n 2 /var/log/kiv.log | head -n 1 | grep -q 'Kiv Terminated, exit.' || fail "SIGINT with a note: no fixed line before it"
for list in rpm_files_list other_files_list tmp_files_list all_files_list single_rsync_file_list; do
  [[ ! -e /opt/kiv/$list ]] || fail "SIGINT with a note: $list is left"
done
flock -n /opt/kiv/kiv.lock true || fail "SIGINT with a note: the lock is still held"
echo "termination_sandbox_test: ok"
