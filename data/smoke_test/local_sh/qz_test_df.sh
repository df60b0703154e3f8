#!/bin/bash
# Smoke test of df: reports the file system of a folder
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_df.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_df}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_df.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_df FAILED: $*" >>"$log_dir/result.log"; exit 1; }
out=$(df -P .) || fail "df -P ."
[[ $(wc -l <<<"$out") -ge 2 ]] || fail "df printed no file system"
[[ $(head -1 <<<"$out") == Filesystem* ]] || fail "df header: $(head -1 <<<"$out")"
df -i . >/dev/null || fail "df -i"
df -h / >/dev/null || fail "df -h /"
echo "$(date '+%F %T') qz_test_df passed" >>"$log_dir/result.log"
exit 0
