#!/usr/bin/env bash
# The tree keeps its one formatting style (.clang-format).
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
"$top/scripts/check-format"
echo "format: 1 passed"
