#!/bin/bash
# Smoke test of chmod: sets modes in octal and symbolic form
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_chmod_001.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_chmod_001}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_chmod_001.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_chmod_001 FAILED: $*" >>"$log_dir/result.log"; exit 1; }
touch f
chmod 640 f || fail "chmod 640"
[[ $(stat -c %a f) == 640 ]] || fail "mode after chmod 640: $(stat -c %a f)"
chmod u+x,o+r f || fail "chmod u+x,o+r"
[[ $(stat -c %a f) == 744 ]] || fail "mode after chmod u+x,o+r: $(stat -c %a f)"
mkdir -p d/e && touch d/e/g
chmod -R 700 d || fail "chmod -R"
[[ $(stat -c %a d/e/g) == 700 ]] || fail "mode after chmod -R: $(stat -c %a d/e/g)"
echo "$(date '+%F %T') qz_test_chmod_001 passed" >>"$log_dir/result.log"
exit 0
