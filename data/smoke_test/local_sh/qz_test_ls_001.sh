#!/bin/bash
# Smoke test of ls: lists names, hidden ones and long forms
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_ls_001.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_ls_001}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_ls_001.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_ls_001 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
touch b a .h
[[ $(ls | tr '\n' ' ') == "a b " ]] || fail "ls: $(ls | tr '\n' ' ')"
[[ $(ls -A | tr '\n' ' ') == ".h a b " ]] || fail "ls -A: $(ls -A | tr '\n' ' ')"
chmod 640 a
[[ $(ls -l a) == -rw-r-----* ]] || fail "ls -l: $(ls -l a)"
echo "$(date '+%F %T') qz_test_ls_001 passed" >>"$log_dir/result.log"
exit 0
