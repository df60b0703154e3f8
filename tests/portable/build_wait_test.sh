#!/usr/bin/env bash
# Waits for the portable build that .ci/run runs beside the tests, so that the checks of dist/
# (portable_test.sh, which requires this one) start once it is built: VX_PORTABLE_STATUS names the
# file that receives its exit status, VX_PORTABLE_PID its process and VX_PORTABLE_LOG its log.
# Fails, with the end of the log, when the build failed or ended without a status. Without
# VX_PORTABLE_STATUS no build runs beside the tests, and there is nothing to wait for.
set -uo pipefail
status=${VX_PORTABLE_STATUS:-}
if [[ -z $status ]]; then
  echo "no portable build beside the tests"
  exit 0
fi
while [[ ! -f $status ]]; do
  if [[ -n ${VX_PORTABLE_PID:-} ]] && ! kill -0 "$VX_PORTABLE_PID" 2>/dev/null && [[ ! -f $status ]]; then
    echo "FAIL: the portable build (process $VX_PORTABLE_PID) ended without a status" >&2
    exit 1
  fi
  sleep 5
done
rc=$(cat "$status")
if [[ $rc != 0 ]]; then
  echo "FAIL: scripts/build-portable failed (status $rc); the end of its log:" >&2
  tail -60 "${VX_PORTABLE_LOG:-/dev/null}" >&2
  exit 1
fi
echo "the portable build is done"
