#!/bin/bash
# Smoke test of cat: concatenates files and reads standard input
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_cat_001.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_cat_001}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_cat_001.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_cat_001 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
printf 'one\n' >a
printf 'two\n' >b
[[ $(cat a b) == $'one\ntwo' ]] || fail "cat a b"
[[ $(printf 'x\n' | cat) == x ]] || fail "cat from standard input"
[[ $(cat -n a) =~ ^[[:space:]]+1[[:space:]]one$ ]] || fail "cat -n"
echo "$(date '+%F %T') qz_test_cat_001 passed" >>"$log_dir/result.log"
exit 0
