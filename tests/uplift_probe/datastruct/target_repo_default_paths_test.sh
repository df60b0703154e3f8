#!/usr/bin/env bash
# The target repository store on its fixed paths (/etc/Velantrimox/config/const.conf,
# the runtime prefix's repo2solv, /opt/Velantrimox-upgrade), inside a disposable copy
# of this machine.
set -euo pipefail

top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
bin=${VX_BINARY_DIR:?VX_BINARY_DIR is not set}/tests/probe_tests

. "$top/tests/support/in_sandbox.sh"
require_root_and_built target_repo_default_paths_test "$bin"

# The build folder is read-only inside: build the shared test repository first.
"$bin" --gtest_filter='TargetRepoRealQueries.PackagesAndFiles' --gtest_brief=1
gtest_in_sandbox "$bin" 'TargetRepoSandbox.*'
