#!/bin/bash
# Smoke test of cp: copies files and folders, keeping modes with -p
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_cp_001.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_cp_001}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_cp_001.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_cp_001 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
printf 'data\n' >src
chmod 600 src
cp -p src dst || fail "cp -p"
cmp -s src dst || fail "copy differs"
[[ $(stat -c %a dst) == 600 ]] || fail "cp -p lost the mode"
mkdir -p tree/sub && printf 'x\n' >tree/sub/f
cp -r tree copy || fail "cp -r"
[[ -f copy/sub/f ]] || fail "cp -r left out tree/sub/f"
echo "$(date '+%F %T') qz_test_cp_001 passed" >>"$log_dir/result.log"
exit 0
