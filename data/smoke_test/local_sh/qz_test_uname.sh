#!/bin/bash
# Smoke test of uname: names the kernel and the machine
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_uname.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_uname}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_uname.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_uname FAILED: $*" >>"$log_dir/result.log"; exit 1; }
[[ $(uname) == Linux ]] || fail "uname: $(uname)"
[[ -n $(uname -r) ]] || fail "uname -r printed nothing"
[[ $(uname -m) == "$(uname --machine)" ]] || fail "uname -m"
[[ $(uname -a) == *"$(uname -r)"* ]] || fail "uname -a lacks the release"
echo "$(date '+%F %T') qz_test_uname passed" >>"$log_dir/result.log"
exit 0
