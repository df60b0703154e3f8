#!/bin/bash
# Smoke test of rmdir: removes empty folders only
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_rmdir_001.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_rmdir_001}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_rmdir_001.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_rmdir_001 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
mkdir -p e full/x && touch full/x/f
rmdir e || fail "rmdir e"
[[ ! -e e ]] || fail "rmdir left e"
rmdir full 2>/dev/null && fail "rmdir removed a folder with entries"
rm full/x/f
rmdir -p full/x || fail "rmdir -p"
[[ ! -e full ]] || fail "rmdir -p left full"
echo "$(date '+%F %T') qz_test_rmdir_001 passed" >>"$log_dir/result.log"
exit 0
