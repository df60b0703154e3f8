#!/bin/bash
# Smoke test of find: finds files by name and type
# Works in a temporary folder; its lines go to /var/log/Velantrimox/smoke-test/qz_test_find.
set -u
export LC_ALL=C
log_dir=${VX_SMOKE_LOG_DIR:-/var/log/Velantrimox/smoke-test/qz_test_find}
mkdir -p "$log_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/qz_test_find.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$(date '+%F %T') qz_test_find FAILED: $*" >>"$log_dir/result.log"; exit 1; }
mkdir -p a/b && touch a/x.conf a/b/y.conf a/b/z.txt
[[ $(find . -name '*.conf' | sort | tr '\n' ' ') == "./a/b/y.conf ./a/x.conf " ]] || fail "find -name"
[[ $(find . -type d | sort | tr '\n' ' ') == ". ./a ./a/b " ]] || fail "find -type d"
[[ $(find . -maxdepth 2 -type f | wc -l) == 1 ]] || fail "find -maxdepth"
echo "$(date '+%F %T') qz_test_find passed" >>"$log_dir/result.log"
exit 0
