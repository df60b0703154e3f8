#!/usr/bin/env bash
# The upgrade stages' shared services on their fixed paths (/etc/pev/pev.conf, /var/log/pev.log,
# /proc/cmdline, /sys/firmware, /usr/sbin/grubby) inside a disposable copy of this machine. The
# stage logger is built once per process: each scenario runs the test program anew.
set -euo pipefail

top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
bin=${VX_BINARY_DIR:?VX_BINARY_DIR is not set}/tests/upgrade_tests

. "$top/tests/support/in_sandbox.sh"
require_root_and_built stage_sandbox_test "$bin"

work=$(mktemp -d /tmp/vx-stage-sandbox.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
cat > "$work/os-release" <<'REL'
NAME="CentOS Linux"
VERSION="7 (Core)"
ID="centos"
REL


for scenario in logger damaged no-log-section readers grubby; do
  echo "== $scenario"
  "$top/tests/sandbox/run" --os-release "$work/os-release" --fake /usr/sbin/grubby:"$recording_grubby" \
    --env VX_STAGE_SANDBOX="$scenario" -- \
    "$bin" --gtest_filter='StageSandbox.*:GrubbySandbox.*' --gtest_brief=1
done
