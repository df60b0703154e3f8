#!/bin/bash
# Smoke test of mv: moves files into a folder and does not overwrite with -n
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_mv_002.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_mv_002}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_mv_002.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_mv_002 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
mkdir d
printf '1\n' >a
printf '2\n' >b
mv a b d/ || fail "mv a b d/"
[[ -f d/a && -f d/b && ! -e a ]] || fail "mv into a folder"
printf '3\n' >a
mv -n a d/ || true
[[ $(cat d/a) == 1 && -e a ]] || fail "mv -n overwrote d/a"
echo "$(date '+%F %T') qz_test_mv_002 passed" >>"$log_dir/result.log"
exit 0
