#!/usr/bin/env bash
# The areas under src/ include only areas below them, and the check notices a planted upward include.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
check=$top/scripts/check-layering

"$check" "$top/src"

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/src/base" "$work/src/common" "$work/src/solver"
echo '#include "base/json.hpp"' >"$work/src/common/ok.hpp"
echo '#include "common/ok.hpp"' >"$work/src/base/up.hpp"
echo '#include "common/ok.hpp"' >"$work/src/solver/side.cpp"
if out=$("$check" "$work/src"); then
  echo "FAIL: planted upward includes were not reported" >&2
  exit 1
fi
grep -q 'src/base/up.hpp:1: base includes common' <<<"$out" || { echo "FAIL: [$out]" >&2; exit 1; }
grep -q 'src/solver/side.cpp:1: solver includes common' <<<"$out" || { echo "FAIL: [$out]" >&2; exit 1; }
mkdir "$work/src/newarea"
rm "$work/src/base/up.hpp" "$work/src/solver/side.cpp"
if out=$("$check" "$work/src"); then
  echo "FAIL: an area outside the order was accepted" >&2
  exit 1
fi
echo "layering: 1 passed"
