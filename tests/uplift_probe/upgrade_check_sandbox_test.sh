#!/usr/bin/env bash
# The upgrade-check driver on an offline archive of the sample CentOS 7 host: inside the sandbox
# the real Velantrimox-client upgrade-check-collect makes the archive, the sample knowledge
# database is laid in at its fixed place, and the UpgradeCheckSandbox cases of probe_tests run
# UpgradeCheck with -o on that archive against the sample repository's target store (as
# check_run_sandbox_test.sh lays it out), with the real depsat_uplift_probe at its fixed path.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
tests_bin=$build/tests/probe_tests
client=$build/src/programs/Velantrimox-client
solver=$build/src/solver/depsat_uplift_probe

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  require_root_and_built upgrade_check_sandbox_test "$tests_bin"
  require_root_and_built upgrade_check_sandbox_test "$client"
  require_root_and_built upgrade_check_sandbox_test "$solver"
  work=$(mktemp -d /tmp/vx-upgrade-check-sandbox.XXXXXX)
  server_pid=
  cleanup() {
    [[ -n $server_pid ]] && python3 "$top/tests/fixtures/fixture.py" stop "$server_pid" >/dev/null 2>&1
    rm -rf -- "$work"
  }
  trap cleanup EXIT
  python3 "$top/tests/uplift_probe/check/check_run_sample.py" "$work/sample"
  read -r server_url server_pid < <(python3 "$top/tests/fixtures/fixture.py" serve --background \
    --timeout 600 "$work/sample")
  bash_fake='if [ "$1" = --rpm-requires ]; then
  grep -v "^#" "$2" | awk "NF { print \"executable(\" \$1 \")\" }" | sort -u
  exit 0
fi
exec /usr/bin/bash.real "$@"'
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build \
    "$top/tests/sandbox/run" --tree "$work/sample/host" --ro "$work/sample" \
    --fake-cmd /usr/bin/bash.real:/usr/bin/bash --fake /usr/bin/bash:"$bash_fake" \
    --fake /usr/bin/yum:'echo "No package $3 available." >&2; exit 1' --fake /usr/bin/systemctl:'exit 0' \
    --fake /usr/sbin/dmidecode:'echo "# dmidecode 3.3"' --fake /usr/bin/systemd-detect-virt:'echo kvm' \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/rpmdb2solv:/usr/bin/rpmdb2solv \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/repo2solv:/usr/bin/repo2solv \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/depsat_uplift_probe:"$solver" \
    --env VX_UPGRADE_CHECK_SANDBOX=1 --env VX_CHECK_REPO_URL="${server_url}repo" \
    -- /usr/bin/bash.real "${BASH_SOURCE[0]}" "$work/sample"
  exit
fi

# Inside: what cmake --install lays down, the collection and its archive, then the driver.
sample=$1
mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log
cp "$top/data/VERSION" /usr/lib/Velantrimox-upgrade/
cp "$top/data/config/log/"*.conf /etc/Velantrimox/config/log/
printf '[encoding]\nencoding = gbk, utf-8\n' > /etc/Velantrimox/config/const.conf
cp -a /var/lib/rpm /var/lib/rpm.new && rm -rf /var/lib/rpm && mv /var/lib/rpm.new /var/lib/rpm
"$client" upgrade-check-collect > /tmp/collect.out 2>&1 || { cat /tmp/collect.out >&2; exit 1; }
archive=$(find /opt/Velantrimox-client/output -name '*.tar.gz' | head -n 1)
[[ -n $archive ]] || { echo "upgrade-check-collect left no archive" >&2; cat /tmp/collect.out >&2; exit 1; }
# The collection itself is gone from the host: only the archive speaks for it.
find "$(dirname "$archive")" -mindepth 1 -maxdepth 1 -not -name '*.tar.gz' -exec rm -rf {} +
# The sample knowledge database, also under the OS name that the collection recorded.
db=/etc/Velantrimox/database_2.0.0.630
mkdir -p /etc/Velantrimox && cp -r "$top/data/knowledge" "$db"
src_os=$(tar -xzOf "$archive" --wildcards '*base_info.json' | python3 -c 'import json, sys; print(json.load(sys.stdin)["os_name"])')
[[ -d $db/$src_os ]] || cp -r "$db/centos7.9" "$db/$src_os"
store=/opt/Velantrimox-upgrade/sample-run-store
mkdir -p "$store" && cp -r "$sample/store/"* "$store/"
printf '{"%s": "%s"}' "$VX_CHECK_REPO_URL" "$store/source/tessarion" > "$store/source/url_path.json"
VX_UPGRADE_CHECK_ARCHIVE=$archive "$tests_bin" --gtest_filter='UpgradeCheckSandbox.*' </dev/null
