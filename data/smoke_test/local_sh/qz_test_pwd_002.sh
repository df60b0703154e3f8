#!/bin/bash
# Smoke test of pwd: tells the logical from the physical folder
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_pwd_002.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_pwd_002}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_pwd_002.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_pwd_002 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
mkdir real
ln -s real link
cd link || fail "cd link"
[[ $(pwd -L) == "$work/link" ]] || fail "pwd -L: $(pwd -L)"
[[ $(pwd -P) == "$(cd "$work" && pwd -P)/real" ]] || fail "pwd -P: $(pwd -P)"
echo "$(date '+%F %T') qz_test_pwd_002 passed" >>"$log_dir/result.log"
exit 0
