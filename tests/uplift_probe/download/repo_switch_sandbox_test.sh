#!/usr/bin/env bash
# The yum repository switcher at its real places, inside the sandbox: the RepoSwitchSandbox
# cases of probe_tests lay a sample /etc/yum.repos.d on the sample CentOS 7 host and switch to an
# upgrade repository and back, with a fake yum (Debian has none) that records each call with
# what the repository folder held at that moment and fails the sub-commands that
# /tmp/yum-fail names ("clean", "makecache"), so that a switch can fail in the middle.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
tests_bin=$build/tests/probe_tests

. "$top/tests/support/in_sandbox.sh"
require_root_and_built repo_switch_sandbox_test "$tests_bin"
work=$(mktemp -d /tmp/vx-repo-switch-sandbox.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
python3 "$top/tests/fixtures/fixture.py" host "$work/host" --flavor centos7 > /dev/null

yum='echo "$* :: $(LC_ALL=C ls -A /etc/yum.repos.d | tr "\n" " ")" >> /tmp/yum-calls
if grep -qx -- "$1" /tmp/yum-fail 2>/dev/null; then
  echo "Cannot retrieve repository metadata (repomd.xml) for repository: upgrade" >&2
  exit 1
fi
echo "Loaded plugins: fastestmirror" >&2
echo "Metadata Cache Created"'

gtest_in_sandbox "$tests_bin" 'RepoSwitchSandbox.*' --tree "$work/host" --fake /usr/bin/yum:"$yum" \
  --env VX_REPO_SWITCH_SANDBOX=1
