#!/usr/bin/env bash
# The requirement resolution of the software check on a real collection: the sample CentOS 7
# host of the client collection tests (tests/collect/software/sample_software.py), collected by
# `Velantrimox-client upgrade-check-collect` inside the sandbox, then the CollectedHostRequires
# cases of probe_tests over the task directory and archive that the collection left.
set -uo pipefail

top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
tests_bin=$build/tests/probe_tests
client=$build/src/programs/Velantrimox-client
out=/opt/Velantrimox-client/output/collect

. "$top/tests/support/in_sandbox.sh"
if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built collected_host_require_test "$tests_bin"
  [[ -x $client ]] || { echo "$client is not built" >&2; exit 1; }
  work=$(mktemp -d /tmp/vx-collected-host.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  python3 "$top/tests/collect/software/sample_software.py" centos "$work/centos" "$work/aux" || exit 1
  mkdir -p "$work/out"
  # What a Debian machine lacks: yum (it finds no auxiliary package here), bash's
  # --rpm-requires, systemctl and the firmware tables.
  rerun_in_sandbox --sample-host --tree "$work/centos" --share "$work/out" \
    --fake /usr/sbin/dmidecode:'echo "# dmidecode 3.3"' --fake /usr/bin/systemd-detect-virt:'echo kvm' \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/rpmdb2solv:/usr/bin/rpmdb2solv \
    -- "$work/out" || exit 1
  VX_COLLECTED_TASK=$work/out/task exec "$tests_bin" --gtest_filter='CollectedHostRequires.*' </dev/null
fi

# Inside: what cmake --install lays down for the client, then the collection.
shared=${1:?shared folder}
mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log
cp "$top/data/VERSION" /usr/lib/Velantrimox-upgrade/
cp "$top/data/config/log/"*.conf /etc/Velantrimox/config/log/
# rpm --rebuilddb replaces its folder by a rename, which the overlay allows only for a folder
# of its upper layer.
cp -a /var/lib/rpm /var/lib/rpm.new && rm -rf /var/lib/rpm && mv /var/lib/rpm.new /var/lib/rpm
ldconfig
"$client" upgrade-check-collect > /tmp/collect.out 2>&1 ||
  { echo "FAIL: upgrade-check-collect: $(tail -5 /tmp/collect.out)" >&2; exit 1; }
tasks=("$out"/collect-*/)
[[ ${#tasks[@]} == 1 && -f ${tasks[0]}package_gather_result.json ]] ||
  { echo "FAIL: upgrade-check-collect left ${tasks[*]}" >&2; exit 1; }
task=${tasks[0]%/}
cp -a "$task" "$shared/task"
cp -a "$task.tar.gz" "$shared/task.tar.gz" 2>/dev/null || true
