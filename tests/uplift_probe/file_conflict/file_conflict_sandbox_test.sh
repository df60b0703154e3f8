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

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  require_root_and_built file_conflict_sandbox_test "$tests_bin"
  require_root_and_built file_conflict_sandbox_test "$client"
  require_root_and_built file_conflict_sandbox_test "$clash"
  work=$(mktemp -d /tmp/vx-file-conflict-sandbox.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  python3 "$top/tests/uplift_probe/file_conflict/file_conflict_sample.py" "$work/sample"
  share=()
  [[ ${VX_CHECK_WRITE:-} == 1 ]] && share=(--share "$expected")
  bash_fake='if [ "$1" = --rpm-requires ]; then
  grep -v "^#" "$2" | awk "NF { print \"executable(\" \$1 \")\" }" | sort -u
  exit 0
fi
exec /usr/bin/bash.real "$@"'
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build \
    "$top/tests/sandbox/run" --tree "$work/sample/host" --ro "$work/sample" "${share[@]}" \
    --fake-cmd /usr/bin/bash.real:/usr/bin/bash --fake /usr/bin/bash:"$bash_fake" \
    --fake /usr/bin/yum:'echo "No package $3 available." >&2; exit 1' --fake /usr/bin/systemctl:'exit 0' \
    --fake /usr/sbin/dmidecode:'echo "# dmidecode 3.3"' --fake /usr/bin/systemd-detect-virt:'echo kvm' \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/rpmdb2solv:/usr/bin/rpmdb2solv \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/depsat_doc_clash:"$clash" \
    --env VX_FILE_CONFLICT_SANDBOX=1 --env VX_CHECK_WRITE="${VX_CHECK_WRITE:-}" \
    -- /usr/bin/bash.real "${BASH_SOURCE[0]}" "$work/sample"
  exit
fi

# Inside: what cmake --install lays down for the client, the collection, the downloads, then
# the check.
sample=$1
mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log
cp "$top/data/VERSION" /usr/lib/Velantrimox-upgrade/
cp "$top/data/config/log/"*.conf /etc/Velantrimox/config/log/
printf '[encoding]\nencoding = gbk, utf-8\n' > /etc/Velantrimox/config/const.conf
# rpm --rebuilddb replaces its folder by a rename, which the overlay allows only in its upper layer.
cp -a /var/lib/rpm /var/lib/rpm.new && rm -rf /var/lib/rpm && mv /var/lib/rpm.new /var/lib/rpm
"$client" upgrade-check-collect > /tmp/collect.out 2>&1 || { cat /tmp/collect.out >&2; exit 1; }
mkdir -p /opt/Velantrimox-upgrade/download
cp "$sample/downloads/"*.rpm /opt/Velantrimox-upgrade/download/
exec "$tests_bin" --gtest_filter='FileConflictSandbox.*' </dev/null
