#!/usr/bin/env bash
# The software compatibility check on a real compatibility collection, inside the sandbox: the
# sample CentOS 7 host of the demo (demo/sample.py) with the tool installed by `cmake --install`
# (programs, configuration and the sample knowledge database in /etc/Velantrimox), then
# `Velantrimox-client compat-collect acme-server`, then the CompatSandbox cases of probe_tests
# over the task directory that the collection left.
set -uo pipefail

top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
tests_bin=$build/tests/probe_tests
collect_out=/opt/Velantrimox-client/output/collect

. "$top/tests/support/in_sandbox.sh"
if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built compat_sandbox_test "$tests_bin"
  [[ -x $build/src/programs/Velantrimox-client ]] || { echo "Velantrimox-client is not built" >&2; exit 1; }
  work=$(mktemp -d /tmp/vx-compat-sandbox.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  sample=$(python3 "$top/demo/sample.py" "$work/sample") || exit 1
  DESTDIR=$work/stage cmake --install "$build" > /dev/null || exit 1
  # What a Debian machine lacks: yum (no auxiliary packages), bash's --rpm-requires,
  # systemctl and the firmware tables.
  rerun_in_sandbox --sample-host --tree "$sample/host" --tree "$work/stage" \
    --fake /usr/sbin/dmidecode:'echo "# dmidecode 3.3"' --fake /usr/bin/systemd-detect-virt:'echo kvm' \
    --
  exit
fi

# Inside: the installed tool and its knowledge database, the sample host's rpm database.
for path in /usr/bin/Velantrimox-client /etc/Velantrimox/database_2.0.0.630/centos7.9/centos7.9.json \
  /etc/Velantrimox/database_2.0.0.630/centos7.9-Tessarion22.03-LTS/x86_64/centos7.9-Tessarion22.03-LTS.sqlite; do
  [[ -e $path ]] || { echo "FAIL: $path is not installed" >&2; exit 1; }
done
ldconfig
Velantrimox-client compat-collect acme-server > /tmp/compat-collect.out 2>&1 ||
  { echo "FAIL: compat-collect: $(tail -5 /tmp/compat-collect.out)" >&2; exit 1; }
tasks=("$collect_out"/collect-*/)
[[ ${#tasks[@]} == 1 && -f ${tasks[0]}package_gather_result.json ]] ||
  { echo "FAIL: compat-collect left ${tasks[*]}" >&2; exit 1; }
VX_COMPAT_TASK=${tasks[0]%/} exec "$tests_bin" --gtest_filter='CompatSandbox.*'
