#!/bin/bash
# Smoke test of touch: creates files and sets their times
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_touch_001.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_touch_001}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_touch_001.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_touch_001 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
touch new || fail "touch new"
[[ -f new && ! -s new ]] || fail "touch did not create an empty file"
touch -d '2001-02-03 04:05:06' new || fail "touch -d"
[[ $(date -r new '+%F %T') == '2001-02-03 04:05:06' ]] || fail "time after touch -d: $(date -r new '+%F %T')"
touch -c missing
[[ ! -e missing ]] || fail "touch -c created a file"
echo "$(date '+%F %T') qz_test_touch_001 passed" >>"$log_dir/result.log"
exit 0
