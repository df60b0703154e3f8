#!/usr/bin/env bash
# The library on the fixed paths of a host, in tests/sandbox/run: boot entries through a fake
# grubby that records its arguments and answers scripted statuses, the initramfs through a fake
# dracut on PATH (it records the marker files it sees), the real rpm on a sample database with
# a systemd released "9.qz1", real bind mounts, and the protected devices of real loop devices
# and an lvm2 volume group (--host-dev; a fake mount listing names them as / and /boot/efi).
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
bin=${VX_BINARY_DIR:?VX_BINARY_DIR is not set}/tests/kiv_tests
. "$top/tests/support/in_sandbox.sh"
require_root_and_built kiv_sandbox_test "$bin"

work=$(mktemp -d /tmp/vx-kiv-sandbox.XXXXXX)
trap 'rm -rf -- "$work"' EXIT

dracut='m="markers:"
[ -e /opt/kiv/.kiv_dracut_flag ] && m="$m kiv"
[ -e /opt/kiv/.need_service ] && m="$m service"
line=dracut
for a in "$@"; do line="$line|$a"; last=$a; done
printf "%s\n%s\n" "$line" "$m" >> /tmp/dracut.calls
if [ -e /tmp/dracut.fail ]; then printf "\n\n  dracut: cannot build  \n\n" >&2; exit 1; fi
printf image > "$last"'
mount='if [ $# -eq 0 ] && [ -e /tmp/mount.listing ]; then cat /tmp/mount.listing; exit 0; fi
exec /usr/bin/mount "$@"'

cat > "$work/packages.json" <<'JSON'
[{"name": "systemd", "version": "249", "release": "9.qz1", "arch": "x86_64", "files": ["/usr/lib/systemd/vx-marker"]},
 {"name": "vxtool", "version": "1.0", "release": "2.qz1", "arch": "noarch", "files": ["/usr/share/vxtool/a"]},
 {"name": "vxold", "version": "1.0", "release": "3.el7", "arch": "noarch", "files": ["/usr/share/vxold/a"]},
 {"name": "vxlong", "version": "1.0", "release": "1.qz1x", "arch": "noarch", "files": ["/usr/share/vxlong/a"]}]
JSON
python3 "$top/tests/fixtures/fixture.py" host "$work/host" --flavor centos7 --packages "$work/packages.json" > /dev/null

run() {
  local scenario=$1 filter=$2
  shift 2
  echo "== $scenario"
  "$top/tests/sandbox/run" --env VX_KIV_SANDBOX="$scenario" "$@" -- "$bin" --gtest_filter="$filter" --gtest_brief=1 \
    </dev/null
}
run boot 'KivSandbox.*' --fake /usr/sbin/grubby:"$recording_grubby" --fake /usr/sbin/getenforce:'echo Enforcing'
run initramfs 'KivSandbox.*' --fake dracut:"$dracut"
run rpm 'KivSandbox.*' --tree "$work/host"
run rpm-fails 'KivSandbox.*' --tree "$work/host" --fake /usr/bin/rpm:'echo "rpm: cannot open the database" >&2; exit 1'
run mounts 'KivSandbox.*' --fake mount:"$mount"
run devices 'KivSandbox.*' --host-dev --fake mount:"$mount"
