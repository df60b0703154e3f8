#!/usr/bin/env bash
# The upgrade-check driver on offline archives that the real Velantrimox-client makes inside the
# sandbox, with the sample knowledge database laid in at its fixed place; the UpgradeCheckSandbox
# cases of probe_tests run UpgradeCheck with -o on them (and once without, on the host itself):
# - software: upgrade-check-collect on the sample CentOS 7 host of the software check, against
#   the sample repository's target store (as check_run_sandbox_test.sh lays it out), with the
#   real depsat_uplift_probe at its fixed path;
# - compat: compat-collect of the demo's in-house application and hardware-collect (real lscpu,
#   lspci and sudo; fake firmware tables and virtualisation probe) on the demo's sample host.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
tests_bin=$build/tests/probe_tests
client=$build/src/programs/Velantrimox-client
solver=$build/src/solver/depsat_uplift_probe

. "$top/tests/support/in_sandbox.sh"
if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built upgrade_check_sandbox_test "$tests_bin"
  require_root_and_built upgrade_check_sandbox_test "$client"
  require_root_and_built upgrade_check_sandbox_test "$solver"
  serve_check_run_sample upgrade-check-sandbox
  # The firmware tables of a listed server model.
  dmidecode='printf "# dmidecode 3.3\nHandle 0x0000, DMI type 0, 26 bytes\nBIOS Information\n\tVendor: VX BIOS\n\tVersion: 1.7\n\nHandle 0x0001, DMI type 1, 27 bytes\nSystem Information\n\tManufacturer: VX Systems\n\tProduct Name: VX Sample Server\n\tVersion: 1\n"'
  demo=$(python3 "$top/demo/sample.py" "$work/demo")
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build \
    rerun_in_sandbox --sample-host --tree "$demo/host" \
    --fake /usr/sbin/dmidecode:"$dmidecode" --fake /usr/bin/systemd-detect-virt:'echo none' \
    --fake-cmd /usr/sbin/lspci:/usr/bin/lspci \
    --env VX_UPGRADE_CHECK_SANDBOX=1 \
    -- compat
  check_run_host_options "$solver"
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build rerun_in_sandbox --sample-host "${check_run_options[@]}" \
    --env VX_UPGRADE_CHECK_SANDBOX=1 --env VX_CHECK_REPO_URL="${server_url}repo" \
    -- software "$work/sample"
  exit
fi

# Inside: what cmake --install lays down (the configuration, the sample knowledge database),
# one collection after the other, each leaving only its archive, then the driver.
phase=$1
lay_client_install
db=/etc/Velantrimox/database_2.0.0.630
mkdir -p /etc/Velantrimox && cp -r "$top/data/knowledge" "$db"

# collect NAME ARGS...: runs the collection, keeps its archive as /tmp/NAME.tar.gz (the task
# folder itself is removed: only the archive speaks for it) and lays in the knowledge database
# also under the OS name that the collection recorded.
collect() {
  local name=$1 archive src_os
  shift
  "$client" "$@" > "/tmp/$name.out" 2>&1 || { cat "/tmp/$name.out" >&2; exit 1; }
  archive=$(find /opt/Velantrimox-client/output -name '*.tar.gz' | head -n 1)
  [[ -n $archive ]] || { echo "$* left no archive" >&2; cat "/tmp/$name.out" >&2; exit 1; }
  mv "$archive" "/tmp/$name.tar.gz"
  rm -rf /opt/Velantrimox-client/output/*
  src_os=$(tar -xzOf "/tmp/$name.tar.gz" --wildcards '*base_info.json' |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["os_name"])')
  [[ -d $db/$src_os ]] || cp -r "$db/centos7.9" "$db/$src_os"
}

if [[ $phase == compat ]]; then
  ldconfig
  # The standard-library list that the analysis reads, as installed.
  mkdir -p /etc/Velantrimox/config/python /etc/Velantrimox/config/compatibility
  cp "$top/data/config/python/stdlib" /etc/Velantrimox/config/python/stdlib
  # The compatibility lists: the sample server model is listed, no card is.
  printf '[{"hardwareModel": "VX Sample Server"}]\n' > /etc/Velantrimox/config/compatibility/compat_server_en.json
  printf '[]\n' > /etc/Velantrimox/config/compatibility/compat_card_en.json
  collect compat-collect compat-collect acme-server
  collect hardware-collect hardware-collect
  VX_COMPAT_ARCHIVE=/tmp/compat-collect.tar.gz VX_HARDWARE_ARCHIVE=/tmp/hardware-collect.tar.gz \
    exec "$tests_bin" --gtest_filter='UpgradeCheckSandbox.Compat*:UpgradeCheckSandbox.Hardware*' </dev/null
fi

sample=$2
collect upgrade-check-collect upgrade-check-collect
archive=/tmp/upgrade-check-collect.tar.gz
store=/opt/Velantrimox-upgrade/sample-run-store
mkdir -p "$store" && cp -r "$sample/store/"* "$store/"
printf '{"%s": "%s"}' "$VX_CHECK_REPO_URL" "$store/source/tessarion" > "$store/source/url_path.json"
VX_UPGRADE_CHECK_ARCHIVE=$archive exec "$tests_bin" --gtest_filter='UpgradeCheckSandbox.Offline*:UpgradeCheckSandbox.Online*' </dev/null
