#!/usr/bin/env bash
# The file conflict check end to end inside the sandbox: a sample CentOS 7 host whose rpm
# database records the installed packages, collected by the real Velantrimox-client
# upgrade-check-collect into collect-<job>.tar.gz; downloads built by rpmbuild that conflict
# with it; then the FileConflictSandbox cases of probe_tests, which run FileConflictCheck with
# the real depsat_doc_clash at its fixed path. VX_CHECK_WRITE=1 writes the expected files.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
tests_bin=$build/tests/probe_tests
client=$build/src/programs/Velantrimox-client
clash=$build/src/solver/depsat_doc_clash
expected=$top/tests/uplift_probe/file_conflict/expected

. "$top/tests/support/in_sandbox.sh"
if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built file_conflict_sandbox_test "$tests_bin"
  require_root_and_built file_conflict_sandbox_test "$client"
  require_root_and_built file_conflict_sandbox_test "$clash"
  work=$(mktemp -d /tmp/vx-file-conflict-sandbox.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  python3 "$top/tests/uplift_probe/file_conflict/file_conflict_sample.py" "$work/sample"
  share=()
  [[ ${VX_CHECK_WRITE:-} == 1 ]] && share=(--share "$expected")
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build \
    rerun_in_sandbox --sample-host --tree "$work/sample/host" --ro "$work/sample" "${share[@]}" \
    --fake /usr/sbin/dmidecode:'echo "# dmidecode 3.3"' --fake /usr/bin/systemd-detect-virt:'echo kvm' \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/rpmdb2solv:/usr/bin/rpmdb2solv \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/depsat_doc_clash:"$clash" \
    --env VX_FILE_CONFLICT_SANDBOX=1 --env VX_CHECK_WRITE="${VX_CHECK_WRITE:-}" \
    -- "$work/sample"
  exit
fi

# Inside: what cmake --install lays down for the client, the collection, the downloads, then
# the check.
sample=$1
lay_client_install
"$client" upgrade-check-collect > /tmp/collect.out 2>&1 || { cat /tmp/collect.out >&2; exit 1; }
mkdir -p /opt/Velantrimox-upgrade/download
cp "$sample/downloads/"*.rpm /opt/Velantrimox-upgrade/download/
exec "$tests_bin" --gtest_filter='FileConflictSandbox.*' </dev/null
