#!/bin/bash
# Smoke test of less: pages a file to a non-terminal output
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_less_001.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_less_001}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_less_001.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_less_001 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
seq 1 200 >f
[[ $(less f | wc -l) == 200 ]] || fail "less printed $(less f | wc -l) lines"
[[ $(less f | tail -1) == 200 ]] || fail "less lost the last line"
echo "$(date '+%F %T') qz_test_less_001 passed" >>"$log_dir/result.log"
exit 0
