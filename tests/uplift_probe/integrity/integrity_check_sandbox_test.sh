#!/usr/bin/env bash
# The integrity check on an upgraded sample host: the sample CentOS 7 root is laid into the
# sandbox, the sample Tessarion packages are recorded over it with the real rpm -U --justdb
# (except the planned acme-server, which stays at its old version, and the reserved keepme), the
# planned removal oldtool is erased and legacy-monitor, also planned for removal, is left in
# place; then the IntegrityCheckSandbox cases of probe_tests run the check on the software
# check's result for that host, with the real rpm -qa. VX_INTEGRITY_WRITE=1 writes the expected
# report.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
tests_bin=$build/tests/probe_tests
expected=$top/tests/uplift_probe/integrity/expected

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  require_root_and_built integrity_check_sandbox_test "$tests_bin"
  work=$(mktemp -d /tmp/vx-integrity-sandbox.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  python3 "$top/tests/uplift_probe/integrity/integrity_sample.py" "$work/sample"
  share=()
  [[ ${VX_INTEGRITY_WRITE:-} == 1 ]] && share=(--share "$expected")
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build \
    rerun_in_sandbox --tree "$work/sample/host" --ro "$work/sample" "${share[@]}" \
    --env VX_INTEGRITY_SANDBOX=1 --env VX_INTEGRITY_WRITE="${VX_INTEGRITY_WRITE:-}" \
    -- "$work/sample"
  exit
fi

# Inside: the upgraded state of the host, then the check.
sample=$1
target=$sample/target
# rpm may replace files of its database by a rename, which the overlay allows only in its upper layer.
cp -a /var/lib/rpm /var/lib/rpm.new && rm -rf /var/lib/rpm && mv /var/lib/rpm.new /var/lib/rpm
quiet=(--justdb --nodeps --noscripts --notriggers --nosignature --nodigest)
# Debian's rpm warns on stderr on every install and erase; only the status counts.
rpm -U "${quiet[@]}" --oldpackage \
  "$target/bash-5.1.8-6.ts22.x86_64.rpm" "$target/glibc-2.34-100.ts22.x86_64.rpm" \
  "$target/iproute-tools-6.1-1.ts22.x86_64.rpm" "$target/kernel-5.10.0-1.ts22.x86_64.rpm" \
  "$target/lowpkg-2.0-1.ts22.x86_64.rpm" 2>/tmp/rpm-upgrade.err || { cat /tmp/rpm-upgrade.err >&2; exit 1; }
rpm -e "${quiet[@]}" oldtool-1.0-1.el7.noarch 2>/tmp/rpm-erase.err || { cat /tmp/rpm-erase.err >&2; exit 1; }
rpm -qa | sort > /tmp/installed
printf '%s\n' acme-server-3.1-2.el7.x86_64 bash-5.1.8-6.ts22.x86_64 glibc-2.34-100.ts22.x86_64 \
  iproute-tools-6.1-1.ts22.x86_64 keepme-1.0-1.el7.x86_64 kernel-5.10.0-1.ts22.x86_64 \
  legacy-monitor-1.3-1.el7.x86_64 lowpkg-2.0-1.ts22.x86_64 | diff -u - /tmp/installed >&2 ||
  { echo "the upgraded sample host is not as planned" >&2; exit 1; }
"$tests_bin" --gtest_filter='IntegrityCheckSandbox.*' </dev/null
