#!/usr/bin/env bash
# The areas under src/ include only areas below them, and the check notices a planted upward include.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
check=$top/scripts/check-layering

"$check" "$top/src"

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/src/base" "$work/src/common" "$work/src/solver" "$work/src/kiv" "$work/src/upgrade" \
  "$work/src/command_line" "$work/src/collect"
echo '#include "base/json.hpp"' >"$work/src/common/ok.hpp"
echo '#include "common/ok.hpp"' >"$work/src/base/up.hpp"
echo '#include "common/ok.hpp"' >"$work/src/solver/side.cpp"
echo '#include "common/ok.hpp"' >"$work/src/kiv/ok.hpp"
echo '#include "kiv/ok.hpp"' >"$work/src/command_line/ok.cpp"
echo '#include "collect/x.hpp"' >"$work/src/kiv/up.cpp"
echo '#include "kiv/ok.hpp"' >"$work/src/upgrade/side.cpp"
if out=$("$check" "$work/src"); then
  echo "FAIL: planted upward includes were not reported" >&2
  exit 1
fi
grep -q 'src/base/up.hpp:1: base includes common' <<<"$out" || { echo "FAIL: [$out]" >&2; exit 1; }
grep -q 'src/solver/side.cpp:1: solver includes common' <<<"$out" || { echo "FAIL: [$out]" >&2; exit 1; }
grep -q 'src/kiv/up.cpp:1: kiv includes collect' <<<"$out" || { echo "FAIL: [$out]" >&2; exit 1; }
grep -q 'src/upgrade/side.cpp:1: upgrade includes kiv' <<<"$out" || { echo "FAIL: [$out]" >&2; exit 1; }
if grep -q -e 'src/kiv/ok.hpp' -e 'src/command_line/ok.cpp' <<<"$out"; then
  echo "FAIL: allowed includes reported: [$out]" >&2
  exit 1
fi
mkdir "$work/src/newarea"
rm "$work/src/base/up.hpp" "$work/src/solver/side.cpp" "$work/src/kiv/up.cpp" "$work/src/upgrade/side.cpp"
if out=$("$check" "$work/src"); then
  echo "FAIL: an area outside the order was accepted" >&2
  exit 1
fi
echo "layering: 1 passed"
