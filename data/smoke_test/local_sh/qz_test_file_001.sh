#!/bin/bash
# Smoke test of file: tells file types apart
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_file_001.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_file_001}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_file_001.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_file_001 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
printf 'plain text\n' >t.txt
mkdir d
[[ $(file -b t.txt) == *text* ]] || fail "file on a text file: $(file -b t.txt)"
[[ $(file -b d) == directory ]] || fail "file on a folder: $(file -b d)"
ln -s t.txt l
[[ $(file -b l) == *"symbolic link"* ]] || fail "file on a symlink: $(file -b l)"
echo "$(date '+%F %T') qz_test_file_001 passed" >>"$log_dir/result.log"
exit 0
