#!/bin/bash
# Smoke test of rm: removes files and trees
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_rm_001.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_rm_001}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_rm_001.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_rm_001 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
touch f && mkdir -p d/e && touch d/e/g
rm f || fail "rm f"
[[ ! -e f ]] || fail "rm left f"
rm d 2>/dev/null && fail "rm removed a folder without -r"
rm -rf d || fail "rm -rf d"
[[ ! -e d ]] || fail "rm -rf left d"
echo "$(date '+%F %T') qz_test_rm_001 passed" >>"$log_dir/result.log"
exit 0
