#!/usr/bin/env bash
# The check-side tools on their fixed paths (/etc/os-release, /etc/redhat-release,
# /etc/Velantrimox, /opt/Velantrimox-upgrade), inside a disposable copy of this machine.
set -euo pipefail

top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
bin=${VX_BINARY_DIR:?VX_BINARY_DIR is not set}/tests/probe_tests

. "$top/tests/support/in_sandbox.sh"
require_root_and_built default_paths_test "$bin"

work=$(mktemp -d /tmp/vx-default-paths.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
cat > "$work/os-release" <<'REL'
NAME="CentOS Linux"
VERSION="7 (Core)"
ID="centos"
ID_LIKE="rhel fedora"
VERSION_ID="7"
PRETTY_NAME="CentOS Linux 7 (Core)"
REL

gtest_in_sandbox "$bin" 'SandboxDefaults.*' --os-release "$work/os-release"
