#!/usr/bin/env bash
# Velantrimox-client conf-migrate inside the sandbox, with the recording fakes of systemctl,
# service and sysctl (tests/support/fakes) and a tmpfs over /proc/sys for the kernel's parameter
# files:
#   job        -m on a package of two service items (one script fails) and a kernel item; the
#              package mended, a retry with -m and -i; then -r: the result file, unit files,
#              /etc/sysctl.conf and the fakes' record of calls after each step; a refused package
#              on the retry leaves the job as it was
#   interrupt  SIGINT, then SIGTERM, while a transfer script runs: exit 130 or 143, its process
#              group gone, its unit file put back, the result file as the first save wrote it
#   killed     SIGKILL while a package unpacks: the next run removes the unpack and extraction
#              folders it left
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
client=$bin/src/programs/Velantrimox-client
log=/var/log/Velantrimox-upgrade/client.log
fakes=$src/tests/support/fakes

if [[ -z ${VX_SANDBOX:-} ]]; then
  source "$src/tests/support/in_sandbox.sh"
  require_root_and_built conf_migrate_sandbox_test "$client"
  status=0
  for scenario in job "interrupt INT 130" "interrupt TERM 143" killed; do
    rerun_in_sandbox --fake-cmd /usr/bin/systemctl:$fakes/systemctl --fake-cmd /usr/sbin/service:$fakes/service \
      --fake-cmd /usr/sbin/sysctl:$fakes/sysctl --fake-cmd /sbin/sysctl:$fakes/sysctl \
      --env VX_FAKE_STATE=/tmp/fakes --env VX_FAKE_PROC_SYS=/proc/sys -- $scenario ||
      { echo "FAIL: scenario $scenario" >&2; status=1; }
  done
  exit $status
fi

# ---------------------------------------------------------------- inside the sandbox
source "$src/tests/support/in_sandbox.sh"
scenario=$1 signal=${2:-} signal_status=${3:-}
failures=0
fail() { echo "FAIL: $scenario: $*" >&2; failures=$((failures + 1)); }
messages() { sed -n 's/^[^[]*\[ \([A-Z]*\) \] - \[client\] \[[^]]*\] \[line=[0-9]*\] - /\1:/p' "$log"; }
has_line() { messages | grep -qxF -- "$1" || fail "no log line: $1"; }
# same FILE TEXT: FILE holds exactly TEXT (printf %b form).
same() { [[ $(cat "$1" 2>/dev/null; echo x) == "$(printf '%b' "$2"; echo x)" ]] || fail "$1: $(cat "$1" 2>&1)"; }
# calls UNITS KERNEL: the fakes were called so since the last check, the systemctl and service
# calls as UNITS and the sysctl calls as KERNEL (the two kinds run in the job folder's listing
# order).
calls() {
  local units kernel
  units=$(grep -v '^sysctl ' /tmp/fakes/calls 2>/dev/null; echo x)
  kernel=$(grep '^sysctl ' /tmp/fakes/calls 2>/dev/null; echo x)
  [[ $units == "$(printf '%b' "$1"; echo x)" ]] || fail "unit calls: $(diff <(printf '%b' "$1") <(grep -v '^sysctl ' /tmp/fakes/calls))"
  [[ $kernel == "$(printf '%b' "$2"; echo x)" ]] || fail "kernel calls: $(diff <(printf '%b' "$2") <(grep '^sysctl ' /tmp/fakes/calls))"
  rm -f /tmp/fakes/calls
}
# client STATUS ARGS...: conf-migrate with ARGS, its output in /tmp/out, the log read afresh.
client() {
  local want=$1
  shift
  rm -f "$log"
  "$client" conf-migrate "$@" >/tmp/out 2>&1
  local got=$?
  [[ $got == "$want" ]] || fail "conf-migrate $*: exit status $got, wanted $want: $(tail -5 /tmp/out)"
}
# unit NAME ACTIVE: a unit the systemctl fake knows, with its unit file and its saved copy.
unit() {
  mkdir -p /tmp/fakes/units/$1 /usr/lib/systemd/system /var/lib/vx-saved
  echo "loaded (/usr/lib/systemd/system/$1; enabled; vendor preset: disabled)" >/tmp/fakes/units/$1/loaded
  echo "$2" >/tmp/fakes/units/$1/active
  printf '[Service]\nExecStart=/usr/sbin/%s\n' "${1%.service}" >/usr/lib/systemd/system/$1
  cp /usr/lib/systemd/system/$1 /var/lib/vx-saved/$1
}
# script NAME BODY: a transfer script for unit NAME in the package tree, with its reload script.
script() {
  mkdir -p /tmp/pkg/rpm_service
  printf '#!/bin/bash\n# service_path: /usr/lib/systemd/system/%s\n# backup_path: /var/lib/vx-saved/%s\n# rpm_name: %s\n# target_rpm_name: %s\n# src_os: centos7\n# target_os: tessarion1\n# file_name: %s\nsed -i s,/usr/sbin/,/usr/libexec/, /usr/lib/systemd/system/%s\n%s\n' \
    "$1" "$1" "${1%.service}" "${1%.service}" "$1" "$1" "$2" >/tmp/pkg/rpm_service/${1}_transfer.sh
  echo 'true' >/tmp/pkg/rpm_service/${1}_reload.sh
}
pack() { tar czf "$1" -C /tmp/pkg . || fail "tar"; }

lay_client_install
mkdir -p /tmp/fakes/units
mount -t tmpfs -o size=1m vx-proc-sys /proc/sys || { echo "cannot mount a tmpfs over /proc/sys" >&2; exit 1; }
mkdir -p /proc/sys/net/ipv4 /proc/sys/kernel /proc/sys/vm
echo 0 >/proc/sys/net/ipv4/ip_forward
echo 4 >/proc/sys/kernel/shmmax
echo 30 >/proc/sys/vm/swappiness
printf 'net.ipv4.ip_forward = 0\nkernel.shmmax = 4\nvm.swappiness = 30\n' >/tmp/fakes/sysctl_a
printf '# sample host\nvm.swappiness = 30\nnet.ipv4.ip_forward=0\n\nkernel.shmmax=4\n' >/etc/sysctl.conf
chmod 0644 /etc/sysctl.conf
echo 'kernel.shmmax=8' >/tmp/fakes/sysctl.refuse
out=/opt/Velantrimox-client/output
result=$out/cfgfile_transfer/migrate_result.json
sys=/usr/lib/systemd/system

case $scenario in
job)
  unit mysqld.service 'active (running) since Sun 2026-12-27 09:00:00 UTC; 1h ago'
  unit httpd.service 'active (running) since Sun 2026-12-27 09:00:00 UTC; 1h ago'
  script mysqld.service 'echo converted'
  script httpd.service 'echo "httpd: ExecStart path not found" >&2'
  mkdir -p /tmp/pkg/kernel_config
  printf '{"rpm_name": "procps-ng", "target_rpm_name": "procps-ng", "file_name": "sysctl.conf", "src_os": "centos7", "target_os": "tessarion1", "data": {"net.ipv4.ip_forward": "1", "kernel.shmmax": "8", "bad name": "1"}}' \
    >/tmp/pkg/kernel_config/sysctl_a.json
  pack /tmp/first.tar.gz

  client 0 -m /tmp/first.tar.gz
  has_line 'INFO:Velantrimox-client conf-migrate -m /tmp/first.tar.gz'
  has_line 'INFO:start migrate service'
  uuid=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["uuid"])' "$result")
  job=$out/cfgfile_transfer/$uuid
  messages | grep -qxF "ERROR:migrate rpm service failed: $job/rpm_service/httpd.service_transfer.sh" ||
    fail "no failure line for httpd"
  has_line 'WARNING:can not write to kernel.shmmax, Unknown error'
  has_line 'WARNING:can not write to bad name, Permission denied'
  has_line 'ERROR:migrate failed'
  same $sys/mysqld.service '[Service]\nExecStart=/usr/libexec/mysqld\n'
  same $sys/httpd.service '[Service]\nExecStart=/usr/sbin/httpd\n'
  same /etc/sysctl.conf '# sample host\nvm.swappiness = 30\n\nkernel.shmmax=4\nnet.ipv4.ip_forward=1'
  same /proc/sys/net/ipv4/ip_forward '1\n'
  same /opt/Velantrimox-client/output/backup/kernel_config/sysctl.conf \
    '# sample host\nvm.swappiness = 30\nnet.ipv4.ip_forward=0\n\nkernel.shmmax=4\n'
  python3 "$src/tests/collect/config_migrate/expected_result.py" "$result" first "$uuid" || fail "result file after -m"
  calls "systemctl daemon-reload\nsystemctl status mysqld.service\nsystemctl daemon-reload\nsystemctl status httpd.service
systemctl daemon-reload\nsystemctl restart mysqld.service
systemctl daemon-reload\nsystemctl restart httpd.service
systemctl daemon-reload\nsystemctl restart mysqld.service
systemctl daemon-reload\nsystemctl status mysqld.service
systemctl daemon-reload\nsystemctl restart httpd.service
systemctl daemon-reload\nsystemctl status httpd.service\n" "sysctl -a
sysctl -w net.ipv4.ip_forward=1\nsysctl -w kernel.shmmax=8\nsysctl -w kernel.shmmax=4
sysctl -p /etc/sysctl.conf\n"

  # A wrong package on the retry: refused, the job folder and the result file untouched.
  before=$(cat "$result")
  listing=$(cd "$job" && find . | sort)
  echo x >/tmp/wrong.tgz
  client 1 -m /tmp/wrong.tgz -i "$result"
  grep -qxF 'Abnormal exit, error: Data /tmp/wrong.tgz error' /tmp/out || fail "wrong suffix: $(cat /tmp/out)"
  [[ $(cat "$result") == "$before" && $(cd "$job" && find . | sort) == "$listing" ]] || fail "the job changed"
  rm -f /tmp/fakes/calls

  # The package mended, the retry runs httpd's script again.
  script httpd.service 'echo converted'
  pack /tmp/mended.tar.gz
  client 0 -i "$result" -m /tmp/mended.tar.gz
  has_line "INFO:Velantrimox-client conf-migrate -m /tmp/mended.tar.gz -i $result"
  has_line 'INFO:start retry migrate service'
  has_line 'INFO:retry rpm service succeeded'
  has_line 'INFO:retry kernel config succeeded'
  has_line 'INFO:Retry succeeded'
  same $sys/httpd.service '[Service]\nExecStart=/usr/libexec/httpd\n'
  python3 "$src/tests/collect/config_migrate/expected_result.py" "$result" retried "$uuid" || fail "result file after retry"
  calls "systemctl daemon-reload\nsystemctl restart httpd.service
systemctl daemon-reload\nsystemctl restart mysqld.service
systemctl daemon-reload\nsystemctl status mysqld.service
systemctl daemon-reload\nsystemctl restart httpd.service
systemctl daemon-reload\nsystemctl status httpd.service\n" ""

  # The rollback puts everything back and leaves the result file alone.
  before=$(cat "$result")
  client 0 -r
  has_line 'INFO:Velantrimox-client conf-migrate -r'
  has_line 'INFO:start rollback service'
  has_line 'INFO:Rollback succeeded'
  same $sys/mysqld.service '[Service]\nExecStart=/usr/sbin/mysqld\n'
  same $sys/httpd.service '[Service]\nExecStart=/usr/sbin/httpd\n'
  same /etc/sysctl.conf '# sample host\nvm.swappiness = 30\nnet.ipv4.ip_forward=0\n\nkernel.shmmax=4\n'
  same /proc/sys/net/ipv4/ip_forward '0\n'
  [[ $(cat "$result") == "$before" ]] || fail "the rollback wrote the result file"
  calls "systemctl daemon-reload\nsystemctl restart mysqld.service
systemctl daemon-reload\nsystemctl restart httpd.service
systemctl daemon-reload\nsystemctl restart mysqld.service
systemctl daemon-reload\nsystemctl status mysqld.service
systemctl daemon-reload\nsystemctl restart httpd.service
systemctl daemon-reload\nsystemctl status httpd.service\n" "sysctl -w kernel.shmmax=4\nsysctl -w net.ipv4.ip_forward=0
sysctl -p /etc/sysctl.conf\n"
  ;;
interrupt)
  unit mysqld.service 'active (running) since Sun 2026-12-27 09:00:00 UTC; 1h ago'
  script mysqld.service 'sleep 60 & echo $! >/tmp/sleep-pid; wait'
  pack /tmp/slow.tar.gz
  rm -f "$log"
  set -m  # a job of its own: a background command of a script would ignore SIGINT
  "$client" conf-migrate -m /tmp/slow.tar.gz >/tmp/out 2>&1 &
  pid=$!
  set +m
  for _ in $(seq 1 200); do [[ -s /tmp/sleep-pid ]] && break; sleep 0.05; done
  [[ -s /tmp/sleep-pid ]] || fail "the transfer script never started"
  grep -q libexec $sys/mysqld.service || fail "the script did not change the unit file"
  kill -"$signal" $pid
  wait $pid
  got=$?
  [[ $got == "$signal_status" ]] || fail "exit status $got, wanted $signal_status: $(cat /tmp/out)"
  grep -q "interrupted by SIG$signal" /tmp/out || fail "$(cat /tmp/out)"
  sleep_pid=$(cat /tmp/sleep-pid)
  for _ in $(seq 1 40); do kill -0 "$sleep_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$sleep_pid" 2>/dev/null && fail "the script's child outlived the program"
  same $sys/mysqld.service '[Service]\nExecStart=/usr/sbin/mysqld\n'
  python3 - "$result" <<'PY' || fail "the result file is not the first save: $(cat "$result")"
import json, sys
job = json.load(open(sys.argv[1]))
item = job["data"]["rpm_service"]["/usr/lib/systemd/system/mysqld.service"]
assert item["result"] == "failed" and item["details"] == "" and item["is_running"] is True, item
assert job["summary"] == {"failed_num": 1, "success_num": 0, "migrate_num": 1}, job["summary"]
PY
  ;;

killed)
  # 30000 one-byte members: long enough to unpack that the kill lands while it runs
  python3 -c '
import io, tarfile
with tarfile.open("/tmp/big.tar.gz", "w:gz", compresslevel=1) as t:
    for i in range(30000):
        info = tarfile.TarInfo("rpm_service/f%d" % i)
        info.size = 1
        t.addfile(info, io.BytesIO(b"x"))
'
  out=/opt/Velantrimox-client/output/cfgfile_transfer
  "$client" conf-migrate -m /tmp/big.tar.gz >/tmp/out 2>&1 &
  pid=$!
  for _ in $(seq 1 1000); do compgen -G "$out/..*.unpacking.extract-*/rpm_service" >/dev/null && break; sleep 0.01; done
  kill -KILL $pid
  wait $pid 2>/dev/null
  left=$(compgen -G "$out/.*.unpacking*" | sort)
  [[ $(wc -l <<<"$left") == 2 ]] || fail "the killed run did not leave its two folders: $(ls -a $out)"
  "$client" conf-migrate -m /tmp/big.tar.gz >/tmp/out 2>&1 || fail "the next run failed: $(tail -3 /tmp/out)"
  [[ -z $(compgen -G "$out/.*.unpacking*") ]] || fail "unpack folders left: $(ls -a $out)"
  for folder in $left; do has_line "INFO:remove the unpack folder $folder of an ended run"; done
  ;;
esac

[[ $failures == 0 ]] || { echo "--- $scenario: output" >&2; cat /tmp/out >&2; echo "--- log" >&2; messages | tail -40 >&2; }
exit $((failures > 0))
