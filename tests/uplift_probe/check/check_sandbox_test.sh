#!/usr/bin/env bash
# The software check end to end inside the sandbox on a sample CentOS 7 host: the collection by
# Velantrimox-client upgrade-check-collect (real rpm and rpmdb2solv; fakes for yum, bash's
# --rpm-requires, systemctl and the firmware tables), then the CheckSandbox cases of probe_tests
# with the real depsat_uplift_probe at its fixed path. VX_CHECK_WRITE=1 writes the expected files.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
tests_bin=$build/tests/probe_tests
client=$build/src/programs/Velantrimox-client
solver=$build/src/solver/depsat_uplift_probe
expected=$top/tests/uplift_probe/check/expected

. "$top/tests/support/in_sandbox.sh"
if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built check_sandbox_test "$tests_bin"
  require_root_and_built check_sandbox_test "$client"
  require_root_and_built check_sandbox_test "$solver"
  work=$(mktemp -d /tmp/vx-check-sandbox.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  python3 "$top/tests/uplift_probe/check/check_sample.py" "$work/sample"
  share=()
  [[ ${VX_CHECK_WRITE:-} == 1 ]] && share=(--share "$expected")
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build \
    rerun_in_sandbox --sample-host --tree "$work/sample/host" --ro "$work/sample" "${share[@]}" \
    --fake /usr/sbin/dmidecode:'echo "# dmidecode 3.3"' --fake /usr/bin/systemd-detect-virt:'echo kvm' \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/rpmdb2solv:/usr/bin/rpmdb2solv \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/depsat_uplift_probe:"$solver" \
    --env VX_CHECK_SANDBOX=1 --env VX_CHECK_WRITE="${VX_CHECK_WRITE:-}" \
    -- "$work/sample"
  exit
fi

# Inside: what cmake --install lays down for the client, the collection, then the check.
sample=$1
lay_client_install
"$client" upgrade-check-collect > /tmp/collect.out 2>&1 || { cat /tmp/collect.out >&2; exit 1; }
# The target store at a fixed path, so that the result files name the same databases every run.
store=/opt/Velantrimox-upgrade/sample-store
mkdir -p "$store" && cp "$sample/store/"* "$store/"
exec "$tests_bin" --gtest_filter='CheckSandbox.*' </dev/null
