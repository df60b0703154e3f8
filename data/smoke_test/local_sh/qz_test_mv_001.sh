#!/bin/bash
# Smoke test of mv: renames a file
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_mv_001.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_mv_001}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_mv_001.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_mv_001 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
printf 'x\n' >a
mv a b || fail "mv a b"
[[ ! -e a && $(cat b) == x ]] || fail "mv did not rename"
echo "$(date '+%F %T') qz_test_mv_001 passed" >>"$log_dir/result.log"
exit 0
