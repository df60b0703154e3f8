#!/usr/bin/env bash
# Velantrimox-client's collection sub-commands as installed, inside the sandbox: on a sample
# CentOS 7 host (real rpm, rpmdb2solv, readelf, nm, file, ldconfig, tar; fakes for yum,
# `bash --rpm-requires`, systemctl, dmidecode and systemd-detect-virt) and on a sample Ubuntu
# host (real dpkg database).
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
client=$bin/src/programs/Velantrimox-client
here=$src/tests/collect/software
out=/opt/Velantrimox-client/output/collect
log=/var/log/Velantrimox-upgrade/client.log

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$src/tests/support/in_sandbox.sh"
  [[ -x $client ]] || { echo "missing $client" >&2; exit 1; }
  work=$(mktemp -d /tmp/vx-client-collect.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  python3 "$here/sample_software.py" centos "$work/centos" "$work/aux" || exit 1
  python3 "$here/sample_software.py" ubuntu "$work/ubuntu" || exit 1

  # yum install -y NAME: the packages prepared for NAME, else an error.
  yum="[ \"\$1\" = install ] && [ \"\$2\" = -y ] || exit 1
dir=$work/aux/\$3
if [ ! -d \"\$dir\" ]; then echo \"No package \$3 available.\" >&2; exit 1; fi
exec rpm -U --replacepkgs --nodeps --nosignature --nodigest --noscripts \"\$dir\"/*.rpm"
  systemctl='[ "$1" = "-a" ] || exit 1
printf "  UNIT            LOAD   ACTIVE SUB     DESCRIPTION\n"
printf "  vxdemo.service  loaded active running vx demo\n"'
  dmidecode='printf "# dmidecode 3.3\nBIOS Information\n\tVendor: SeaBIOS\n"'

  status=0
  # The sample rpm host's fakes (bash --rpm-requires SCRIPT: the first word of every command
  # line of the script), with this yum and systemctl in place of its own.
  rerun_in_sandbox --sample-host --tree "$work/centos" --ro "$work/aux" \
    --fake /usr/bin/yum:"$yum" --fake /usr/bin/systemctl:"$systemctl" \
    --fake /usr/sbin/dmidecode:"$dmidecode" --fake /usr/bin/systemd-detect-virt:'echo kvm' \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/rpmdb2solv:/usr/bin/rpmdb2solv \
    -- centos || status=1
  rerun_in_sandbox --tree "$work/ubuntu" \
    --fake /usr/sbin/dmidecode:"$dmidecode" \
    -- ubuntu || status=1
  exit $status
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What cmake --install would lay down for the client.
install_client() {
  mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log
  cp "$src/data/VERSION" /usr/lib/Velantrimox-upgrade/
  cp "$src/data/config/log/"*.conf /etc/Velantrimox/config/log/
  rm -rf /var/log/Velantrimox-upgrade "$out"
}

# The one task directory a run left (none before it).
task_dir() {
  local dirs=("$out"/collect-*/)
  [[ ${#dirs[@]} == 1 && -d ${dirs[0]} ]] || { fail "$1: task directories: ${dirs[*]}"; return 1; }
  echo "${dirs[0]%/}"
}

# run NAME STATUS ARGS...: the client's exit status; its output in /tmp/NAME.out.
run() {
  local name=$1 want=$2
  shift 2
  rm -rf "$out"
  "$client" "$@" >"/tmp/$name.out" 2>&1
  local got=$?
  [[ $got == "$want" ]] || fail "$name: exit status $got, wanted $want: $(tail -5 "/tmp/$name.out")"
}

if [[ $1 == centos ]]; then
  install_client
  # The sample's /boot alone: the kernel files of this machine (its /boot shows through the
  # sandbox) must not reach the collection.
  # (A kernel file of the machine stands in for the one that a machine with a kernel installed has.)
  echo "CONFIG_HOST=y" >"/boot/config-$(uname -r)"
  mkdir -p /tmp/sample-boot/grub2
  cp /boot/grub2/grub.cfg /tmp/sample-boot/grub2/ && cp /boot/config-3.10.0-1160.el7.x86_64 /tmp/sample-boot/ &&
    mount -t tmpfs -o size=16m vx-sample-boot /boot && cp -a /tmp/sample-boot/. /boot/ ||
    { echo "cannot lay the sample's /boot" >&2; exit 1; }
  # rpm --rebuilddb replaces its folder by a rename, which an overlay without redirect_dir
  # allows only for a folder of its upper layer.
  cp -a /var/lib/rpm /var/lib/rpm.new && rm -rf /var/lib/rpm && mv /var/lib/rpm.new /var/lib/rpm
  ldconfig

  # ---- upgrade-check-collect: the auxiliary packages come and go
  before=$(rpm -qa | sort)
  # the labels during the collection: what was there, what yum brought, vxold upgraded by it
  { rpm -qa | grep -v '^vxold-'; printf '%s\n' rsync-3.1.2-10.el7.x86_64 librsyncvx-1.0-1.x86_64 \
      vxold-1.1-1.noarch glibc-devel-2.17-317.el7.x86_64; } > /tmp/labels
  run upgrade 0 upgrade-check-collect
  if task=$(task_dir upgrade); then
    python3 "$here/check_collect.py" upgrade "$task" /tmp/labels || fail "upgrade: result checks"
  fi
  after=$(rpm -qa | sort)
  [[ $after == "$(sed 's/^vxold-1.0-1/vxold-1.1-1/' <<<"$before" | sort)" ]] ||
    fail "upgrade: packages after the run: $after"
  grep -q 'Velantrimox-client upgrade-check-collect$' "$log" || fail "upgrade: no command log line"
  grep -q -- '\[ WARNING \] .* - install package wget failed$' "$log" || fail "upgrade: no warning for wget"
  grep -q 'no package provides vxmissing$' "$log" || fail "upgrade: no warning for vxmissing"
  [[ $(stat -c %a "$log") == 400 ]] || fail "upgrade: log mode $(stat -c %a "$log")"

  # ---- a step that fails after the installation still takes the auxiliary packages away
  chmod 600 "$log"
  mv /usr/local/Velantrimox-runtime/bin/rpmdb2solv /tmp/rpmdb2solv
  run upgrade-fails 1 upgrade-check-collect
  grep -qx 'Abnormal exit, error: file /usr/local/Velantrimox-runtime/bin/rpmdb2solv not exists' \
    /tmp/upgrade-fails.out || fail "upgrade-fails: message: $(tail -2 /tmp/upgrade-fails.out)"
  grep -q 'remove package rsync-3.1.2-10.el7.x86_64' /tmp/upgrade-fails.out || fail "upgrade-fails: rsync not removed"
  [[ $(rpm -qa | sort) == "$after" ]] || fail "upgrade-fails: packages after the run: $(rpm -qa | sort)"
  if task=$(task_dir upgrade-fails); then
    [[ ! -e $task/package_gather_result.json && ! -e $task.tar.gz ]] || fail "upgrade-fails: a result was written"
  fi
  [[ $(stat -c %a "$log") == 600 ]] || fail "upgrade-fails: the log was made read-only"
  mv /tmp/rpmdb2solv /usr/local/Velantrimox-runtime/bin/rpmdb2solv
  chmod 600 "$log"

  # ---- compat-collect: named packages and paths
  run compat 0 compat-collect ' vxdemo , vxpython.rpm,/usr/libexec/vxdemo//,,nosuchthing,package,vxclient'
  if task=$(task_dir compat); then
    python3 "$here/check_collect.py" compat "$task" || fail "compat: result checks"
  fi
  for entry in nosuchthing package; do
    grep -q -- "\[ ERROR \] .* - $entry is invalid\$" "$log" || fail "compat: no error line for $entry"
  done
  grep -q 'Velantrimox-client compat-collect  vxdemo , vxpython.rpm,' "$log" || fail "compat: no command log line"
  chmod 600 "$log"

  # ---- conf-collect
  run conf 0 conf-collect -os_name CentOS-Demo
  if task=$(task_dir conf); then
    python3 "$here/check_collect.py" conf "$task" CentOS-Demo || fail "conf: result checks"
  fi
  grep -q 'Velantrimox-client conf-collect -os_name CentOS-Demo$' "$log" || fail "conf: no command log line"
  chmod 600 "$log"
  run conf-default 0 conf-collect
  grep -q 'Velantrimox-client conf-collect -os_name $' "$log" || fail "conf-default: no command log line"
  if task=$(task_dir conf-default); then
    grep -q '"src_os": "centos7.9"' "$task/cfgfile_gather_result.json" || fail "conf-default: src_os"
  fi
  chmod 600 "$log"

  # ---- hardware-collect on a virtual machine: no PCI listing
  run hardware 0 hardware-collect
  if task=$(task_dir hardware); then
    python3 - "$task/device_gather_result.json" <<'PY' || fail "hardware: result"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["machine_type"] == ["kvm"] and r["lspci_nvvv"] == [] and r["dmidecode"][0] == "# dmidecode 3.3", r
PY
  fi
  chmod 600 "$log"

  # ---- the front end's own checks
  run no-subcommand 1
  grep -qx 'Abnormal exit, error: Parameter parsing error' /tmp/no-subcommand.out || fail "no-subcommand: message"
  grep -A1 -x 'Abnormal exit, error: Parameter parsing error' /tmp/no-subcommand.out | tail -n 1 |
    grep -qx 'no sub-command was given: run Velantrimox-client SUBCOMMAND, one of the subcommands above (Velantrimox-client SUBCOMMAND -h tells more)' ||
    fail "no-subcommand: no cause after the fixed text"
  grep -q 'upgrade-check-collect' /tmp/no-subcommand.out || fail "no-subcommand: no help"
  run unknown 2 system-info-upload -t rollback
  grep -q "invalid choice: 'system-info-upload'" /tmp/unknown.out || fail "unknown: $(cat /tmp/unknown.out)"
  run compat-without-name 2 compat-collect
  grep -q 'the following arguments are required: name' /tmp/compat-without-name.out || fail "compat-without-name"
  run version 0 -v
  [[ $(cat /tmp/version.out) == "$(tr -d '[:space:]' < "$src/data/VERSION")" ]] || fail "version: $(cat /tmp/version.out)"
  mv /usr/sbin/dmidecode /tmp/dmidecode
  run missing-command 1 -v
  grep -qx "Abnormal exit, error: No such command \"dmidecode\" exists in \[.*'/usr/sbin'\], please check and install" \
    /tmp/missing-command.out || fail "missing-command: $(cat /tmp/missing-command.out)"
  mv /tmp/dmidecode /usr/sbin/dmidecode
fi

if [[ $1 == ubuntu ]]; then
  install_client
  run ubuntu 0 upgrade-check-collect
  if task=$(task_dir ubuntu); then
    python3 "$here/check_collect.py" ubuntu "$task" || fail "ubuntu: result checks"
  fi
  grep -q 'start collect info for debian$' "$log" || fail "ubuntu: no Debian path log line"
fi

[[ $failures == 0 ]] || { echo "$failures failure(s) on the $1 host" >&2; exit 1; }
echo "client collection on the $1 host: ok"
