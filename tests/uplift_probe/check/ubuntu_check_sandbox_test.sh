#!/usr/bin/env bash
# The Ubuntu path of the software check inside the sandbox on a sample Ubuntu host: the
# collection by Velantrimox-client upgrade-check-collect (real dpkg database), a target
# repository made by createrepo_c and a package mapping file, then the UbuntuCheckSandbox
# cases of probe_tests.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
tests_bin=$build/tests/probe_tests
client=$build/src/programs/Velantrimox-client

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  require_root_and_built ubuntu_check_sandbox_test "$tests_bin"
  require_root_and_built ubuntu_check_sandbox_test "$client"
  work=$(mktemp -d /tmp/vx-ubuntu-check.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  python3 "$top/tests/uplift_probe/check/check_sample.py" ubuntu "$work/sample"
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build \
    rerun_in_sandbox --tree "$work/sample/host" --ro "$work/sample" \
    --fake /usr/sbin/dmidecode:'echo "# dmidecode 3.3"' \
    --env VX_UBUNTU_CHECK_SANDBOX=1 \
    -- "$work/sample"
  exit
fi

# Inside: what cmake --install lays down for the client, the collection, then the check.
sample=$1
mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log
cp "$top/data/VERSION" /usr/lib/Velantrimox-upgrade/
cp "$top/data/config/log/"*.conf /etc/Velantrimox/config/log/
"$client" upgrade-check-collect > /tmp/collect.out 2>&1 || { cat /tmp/collect.out >&2; exit 1; }
store=/opt/Velantrimox-upgrade/sample-store
mkdir -p "$store" && cp "$sample/store/"* "$store/"
exec "$tests_bin" --gtest_filter='UbuntuCheckSandbox.*' </dev/null
