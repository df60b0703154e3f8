#!/bin/bash
# Smoke test of pwd: prints the working folder
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_pwd_001.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_pwd_001}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_pwd_001.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_pwd_001 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
mkdir -p sub/dir
cd sub/dir || fail "cd"
[[ $(pwd) == "$work/sub/dir" ]] || fail "pwd: $(pwd)"
[[ $(/bin/pwd) == "$(cd -P . && echo "$PWD")" ]] || fail "/bin/pwd"
echo "$(date '+%F %T') qz_test_pwd_001 passed" >>"$log_dir/result.log"
exit 0
