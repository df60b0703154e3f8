#!/usr/bin/env bash
# The collectors at their real fixed paths, inside the sandbox on a sample CentOS 7 host: real
# rpm, tar, lscpu, lspci and sudo; dmidecode, systemd-detect-virt and systemctl are fakes.
set -euo pipefail

top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
tests_bin=$build/tests/collect_tests

. "$top/tests/support/in_sandbox.sh"
require_root_and_built collect_sandbox_test "$tests_bin"

work=$(mktemp -d /tmp/vx-collect-sandbox.XXXXXX)
trap 'rm -rf -- "$work"' EXIT

cat > "$work/units.json" <<'JSON'
[{"name": "vxunits", "version": "1.0", "release": "1", "arch": "noarch",
  "files": [
    {"path": "/usr/lib/systemd/system/vxsshd.service",
     "content": "[Unit]\nDescription=vx test daemon\n\n[Service]\nExecStart=/usr/bin/true\n"},
    {"path": "/usr/lib/systemd/system/vxsshd.socket", "content": "[Socket]\nListenStream=2222\n"},
    {"path": "/usr/lib/systemd/system/vxsshd.service.d/limits.conf", "content": "[Service]\n"},
    {"path": "/usr/lib/systemd/system/vxalias.service", "symlink": "vxsshd.service"},
    {"path": "/usr/lib/systemd/system/vxunlisted.service", "content": "[Unit]\n"},
    {"path": "/usr/lib/systemd/system/vxclean.timer", "content": "[Timer]\n"}]}]
JSON
python3 "$top/tests/fixtures/fixture.py" build "$work/units.json" -o "$work/rpms" > /dev/null
python3 "$top/tests/fixtures/fixture.py" host "$work/root" --flavor centos7 \
  --extract "$work/rpms/vxunits-1.0-1.noarch.rpm" > /dev/null

dmidecode='printf "%s\n" "$*" > /tmp/dmidecode-args
printf "# dmidecode 3.3\nHandle 0x0000, DMI type 0, 26 bytes\nBIOS Information\n\tVendor: SeaBIOS\n"'
systemctl='[ "$1" = "-a" ] || exit 1
printf "  UNIT                 LOAD   ACTIVE SUB     DESCRIPTION\n"
printf "  vxsshd.service       loaded active running vx test daemon\n"
printf "\342\227\217 vxsshd.socket  loaded active listening vx test socket\n"
printf "  vxclean.timer        loaded active waiting vx timer\n"
printf "  vxalias.service      loaded\n"'

gtest_in_sandbox "$tests_bin" 'CollectSandbox.*' --tree "$work/root" \
  --fake /usr/sbin/dmidecode:"$dmidecode" \
  --fake /usr/bin/systemd-detect-virt:'echo "${VX_FAKE_VIRT:-none}"' \
  --fake /usr/bin/systemctl:"$systemctl" \
  --fake-cmd /usr/sbin/lspci:/usr/bin/lspci \
  --env VX_COLLECT_SANDBOX=1
