#!/bin/bash
# Smoke test of grep: matches fixed texts and regular expressions
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_grep_001.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_grep_001}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_grep_001.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_grep_001 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
printf 'alpha\nbeta\nalphabet\n' >f
[[ $(grep -c alpha f) == 2 ]] || fail "grep -c"
[[ $(grep -w alpha f) == alpha ]] || fail "grep -w"
[[ $(grep -E '^b.t' f) == beta ]] || fail "grep -E"
grep -q gamma f && fail "grep found a missing word"
[[ $(grep -v alpha f) == beta ]] || fail "grep -v"
echo "$(date '+%F %T') qz_test_grep_001 passed" >>"$log_dir/result.log"
exit 0
