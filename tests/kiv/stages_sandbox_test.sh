#!/usr/bin/env bash
# The report, remove and swap stages of Velantrimox-upgrade inside a disposable copy of this
# machine laid as a sample rpm host: pre-upgrade --nobackup through the report stage on facts
# laid as the environment checks lay them, remove on the real rpm database (old and new tags,
# an old tag inside a name, gpg-pubkey, a package of another vendor), swap through a recording
# dnf, and a termination signal at the remove question.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
prog=${VX_BINARY_DIR:?VX_BINARY_DIR is not set}/src/programs/Velantrimox-upgrade
. "$top/tests/support/in_sandbox.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built stages_sandbox_test "$prog"
  work=$(mktemp -d /tmp/vx-kiv-stages.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  cat > "$work/packages.json" <<'JSON'
[{"name": "systemd", "version": "252", "release": "2.xr1r12", "arch": "x86_64", "files": ["/usr/lib/systemd/vx-marker"]},
 {"name": "vxold", "version": "1.0", "release": "3.xr1r9", "arch": "noarch", "files": ["/usr/share/vxold/a"]},
 {"name": "vxtool-xr1r9", "version": "1.0", "release": "1.xr1r12", "arch": "noarch", "files": ["/usr/share/vxtool/a"]},
 {"name": "vxnew", "version": "1.0", "release": "1.xr1r12", "arch": "noarch", "files": ["/usr/share/vxnew/a"]},
 {"name": "vxother", "version": "1.0", "release": "1.el7", "arch": "noarch", "files": ["/usr/share/vxother/a"]},
 {"name": "vxvendor", "version": "2.0", "release": "7", "arch": "noarch", "files": ["/usr/share/vxvendor/a"]},
 {"name": "gpg-pubkey", "version": "fd431d51", "release": "4ae0493b", "arch": "noarch", "files": []}]
JSON
  python3 "$top/tests/fixtures/fixture.py" host "$work/host" --flavor centos7 --packages "$work/packages.json" > /dev/null
  rerun_in_sandbox --tree "$work/host"
  exit $?
fi

export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
fail() {
  echo "FAIL: $*" >&2
  tail -n 30 /var/log/kiv.log >&2 || true
  exit 1
}
run_status() {  # run_status WANT INPUT CMD...: runs CMD with INPUT on standard input
  local want=$1 input=$2
  shift 2
  set +e
  printf '%s' "$input" | "$@" >/tmp/out 2>/tmp/err
  local got=$?
  set -e
  [[ $got == "$want" ]] || { cat /tmp/out /tmp/err >&2; fail "$* ended with $got, not $want"; }
}
logged() { grep -qF -- "$1" /var/log/kiv.log || fail "not logged: $1"; }
not_logged() { ! grep -qF -- "$1" /var/log/kiv.log || fail "logged: $1"; }
fresh() { : > /var/log/kiv.log; rm -f /tmp/dnf.calls; }
# closing TEXT: the last line of the log (the sub-command's verdict) holds TEXT.
closing() { [[ $(tail -n 1 /var/log/kiv.log) == *"$1"* ]] || fail "closing line: $(tail -n 1 /var/log/kiv.log), wanted: $1"; }
lock_free() { flock -n /opt/kiv/kiv.lock true || fail "the lock is still held"; }
installed() { rpm -qa --qf '%{name}\n' | sort | tr '\n' ' '; }

# ---- the host: the check stage's key files, an ip that knows no device
cat > /usr/sbin/ip <<'EOF2'
#!/bin/sh
echo "Device \"$3\" does not exist."
EOF2
chmod 0755 /usr/sbin/ip
mkdir -p /opt/kiv /boot/grub2 /etc/kiv /var/log
rm -rf /opt/kiv/* /opt/kiv/.[!.]* 2>/dev/null || true
printf 'ID="testos"\nNAME="TestOS Linux"\n' > /etc/os-release
printf '/dev/sda1 / ext4 defaults 0 0\n' > /etc/fstab
touch /boot/grub2/grub.cfg /etc/testos-latest
rm -f /usr/sbin/getenforce

facts() {  # facts BOOT ROOT MEMORY ARCH NEW_ARCH [BACKUP]: as the environment checks write them
  {
    printf '[boot_space]\nboot_avail_space=%s\n[root_space]\nroot_avail_space=%s\n[memory]\nmemory_avail=%s\n' "$1" "$2" "$3"
    printf '[arch]\narch_info=%s\n[new_iso]\nnew_arch_info=%s\n' "$4" "$5"
    [[ -z ${6:-} ]] || printf '[backup]\nbackup_avail_space=%s\n' "$6"
  } > /opt/kiv/check_result
}
report_holds() {  # report_holds BLOCK...: the pre-upgrade report holds these items, in this order
  local want="" b
  for b in "$@"; do want+="$b"$'\n\n'; done
  python3 -c 'import sys; t=open("/var/log/kiv-preupgrade.txt").read(); sys.exit(0 if sys.argv[1] in t else 1)' "$want" ||
    fail "report: $(cat /var/log/kiv-preupgrade.txt)"
  [[ $(stat -c %a /var/log/kiv-preupgrade.txt) == 600 ]] || fail "report mode"
}
item() { printf 'Title: %s\nSummary: %s\nResult: %s\n' "$1" "$2" "$3"; }

# ---- pre-upgrade --nobackup through the report stage
# The check stage runs first and must pass: a processor type, a version line and the target
# checks' stand-ins, whose two packages leave the database again after the report cases.
cat > /usr/local/bin/uname <<'EOF2'
#!/bin/sh
if [ "$1" = -p ]; then echo x86_64; exit 0; fi
exec /usr/bin/uname "$@"
EOF2
chmod 0755 /usr/local/bin/uname
printf 'testoversion=V2.0SP2\n' > /etc/testos-latest
. "$top/tests/kiv/check/check_host.sh"
lay_check_host
report_case() {  # report_case PASSES CONF
  fresh
  rm -f /var/log/kiv-preupgrade.txt
  printf '%b' "$2" > /etc/kiv/kiv.conf
  run_status 1 "" "$prog" pre-upgrade --nobackup --noreboot
  logged "[Report]: ====================== Report Stage ====================="
  if [[ $1 == yes ]]; then
    not_logged "report stage error"
    logged "check process takes 0 minutes"
    logged "skip backup system before upgrade"
  else
    logged "report stage error, upgrade operation aborted"
    not_logged "process takes"
  fi
}
facts 100 1536 512 x86_64 x86_64
report_case yes '[check]\ncheck_level=low_impact\n'
logged "[Report]: check arch info, old:x86_64 new:x86_64"
logged "[Report]: skip report backup available space"
report_holds "$(item "check boot space" "check boot available space, current: 100 MB, need: 100 MB" success)" \
  "$(item "check root space" "check root available space, current: 1536 MB, need: 1536 MB" success)" \
  "$(item "check memory" "check memory info, current: 512 MB, need: 512 MB" success)" \
  "$(item "check arch" "check arch info, old:x86_64 new:x86_64" success)"

facts 100 1535 512 x86_64 x86_64
report_case no '[check]\ncheck_level=low_impact\n'
logged "[Report]: root space not enough, need 1536 MB at least"
report_holds "$(item "check root space" "root space not enough, need 1536 MB at least" fail)"
grep -q "check memory" /var/log/kiv-preupgrade.txt && fail "the memory check ran after a failure"

facts 500 5000 900 x86_64 x86_64 99999
report_case no '[check]\ncheck_level=low_impact\nmin_req_backup_space=2047\n'
logged "[Report]: min_req_backup_space must be number and more than 2048"

facts 500 5000 900 x86_64 aarch64
report_case no '[check]\ncheck_level=low_impact\n'
report_holds "$(item "check arch" "arch error, can't upgrade from x86_64 to aarch64" fail)"

facts 10 5000 100 x86_64 aarch64
report_case yes '[check]\ncheck_level=high_impact\nskip_check=check_boot_avail_space; check_memory\n'
report_holds "$(item "check root space" "check root available space, current: 5000 MB, need: 1536 MB" success)"
grep -q "check boot space\|check memory\|check arch" /var/log/kiv-preupgrade.txt && fail "skipped checks reported"
lock_free

rpm -e --nodeps --justdb Tessarion-release systemd-249-1.qz1.noarch

# ---- remove on the sample rpm database (new tag xr1r12 from systemd)
all="gpg-pubkey systemd vxnew vxold vxother vxtool-xr1r9 vxvendor "
[[ $(installed) == "$all" ]] || fail "sample packages: $(installed)"
printf '[dist]\ndist_before_upgrade=xr1r9\n' > /opt/kiv/check_result
for answer in $'n\n' $'Yes\n'; do
  fresh
  run_status 0 "$answer" "$prog" remove
  grep -qF "Please check and confirm whether to delete all packages? [Y/N]: " /tmp/out || fail "no question"
  [[ $(installed) == "$all" ]] || fail "answer $answer removed: $(installed)"
  if [[ $answer == n* ]]; then
    closing "remove done: nothing was erased, the question was not answered yes; next: Velantrimox-upgrade swap for the [swap] pairs of /etc/kiv/kiv.conf, then check the host's services"
  fi
done
logged "illegal input, exit"
fresh
run_status 0 "" "$prog" remove -y
logged "remove rpm vxold-1.0-3.xr1r9.noarch"
logged "remove 1 remaining rpms done."
closing "remove done: the packages left of the old release are erased; next: Velantrimox-upgrade swap for the [swap] pairs of /etc/kiv/kiv.conf, then check the host's services"
[[ $(installed) == "gpg-pubkey systemd vxnew vxother vxtool-xr1r9 vxvendor " ]] || fail "after remove: $(installed)"
fresh
run_status 1 "" "$prog" remove -y --exclude XR1R12
logged "[Remove]: the value of --exclude is incorrect"
closing "remove failed: the reason is in the lines above and in /var/log/kiv.log; nothing was erased: --exclude takes the new dist tag, xr1r12 here: run Velantrimox-upgrade remove --exclude xr1r12"
fresh
run_status 0 "" "$prog" remove -y --exclude xr1r12
logged "remove 1 remaining rpms done."
[[ $(installed) == "gpg-pubkey systemd vxnew vxtool-xr1r9 vxvendor " ]] || fail "after --exclude: $(installed)"
printf '[dist]\ndist_before_upgrade=xr1r12\n' > /opt/kiv/check_result
fresh
run_status 0 "" "$prog" remove -y
logged "[Remove]: no need to remove rpms, new dist xr1r12, old dist xr1r12"
closing "remove done: nothing was erased, the new dist xr1r12 is not newer than the old dist xr1r12; next: Velantrimox-upgrade swap"
printf '[dist]\ndist_before_upgrade=el7\n' > /opt/kiv/check_result
fresh
before=$(installed)
run_status 1 "" "$prog" remove -y
logged "[Remove]: can not compare the release numbers of new dist xr1r12 and old dist el7: the release number of a dist tag is its number behind the second \"r\" (12 of xr1r12), and el7 has none; nothing was erased. Velantrimox-upgrade remove --exclude xr1r12 erases instead"
closing "remove failed: the reason is in the lines above and in /var/log/kiv.log; nothing was erased: run Velantrimox-upgrade remove --exclude xr1r12 to erase every package not of xr1r12"
[[ $(installed) == "$before" ]] || fail "a refused remove changed the packages: $(installed)"
lock_free

# ---- a termination signal at the remove question
printf '[dist]\ndist_before_upgrade=xr1r9\n' > /opt/kiv/check_result
rpm -q vxold >/dev/null 2>&1 && fail "vxold is back"
before=$(installed)
touch /opt/kiv/rpm_files_list /opt/kiv/single_rsync_file_list
mkfifo /tmp/answer
fresh
"$prog" remove --exclude xr1r12 < /tmp/answer > /tmp/out 2>&1 &
pid=$!
exec 7> /tmp/answer
for _ in $(seq 100); do grep -qF "[Y/N]: " /tmp/out && break; sleep 0.1; done
grep -qF "[Y/N]: " /tmp/out || fail "no question to interrupt"
kill -TERM "$pid"
set +e
wait "$pid"
status=$?
set -e
exec 7>&-
[[ $status == 1 ]] || fail "status after SIGTERM: $status"
logged "Kiv Terminated, exit."
[[ $(installed) == "$before" ]] || fail "packages changed: $(installed)"
[[ ! -e /opt/kiv/rpm_files_list && ! -e /opt/kiv/single_rsync_file_list ]] || fail "lists left"
lock_free

# ---- swap through a recording dnf
cat > /usr/bin/dnf <<'EOF2'
#!/bin/sh
echo "$*" >> /tmp/dnf.calls
[ ! -e /tmp/dnf.fail ]
EOF2
chmod 0755 /usr/bin/dnf
swap_conf() { printf '[swap]\nsource_rpm=%s\ntarget_rpm=%s\n' "$1" "$2" > /etc/kiv/kiv.conf; }
swap_conf "" ""
fresh
run_status 0 "" "$prog" swap -y
logged "[Swap]: source_rpm and target_rpm list is empty, exit"
closing "swap done: nothing to swap, [swap] of /etc/kiv/kiv.conf names no pairs (source_rpm, target_rpm) (nothing was changed); next: Velantrimox-upgrade remove, for the packages left of the old release"
[[ ! -e /tmp/dnf.calls ]] || fail "dnf ran without pairs"
swap_conf "vxnew vxmissing" "vxnext"
fresh
run_status 1 "" "$prog" swap -y
logged "[Swap]: number of source_rpm and target_rpm must be same"
swap_conf "vxmissing vxnew" "vxa vxnext"
fresh
run_status 0 $'n\n' "$prog" swap
logged "Answer no, swap aborted."
not_logged "complete swap stage"
[[ ! -e /tmp/dnf.calls ]] || fail "dnf ran after a decline"
lock_free
fresh
run_status 0 "" "$prog" swap -y
logged "[Swap]: package:vxmissing not installed in your system, skip."
[[ $(cat /tmp/dnf.calls) == "swap -y vxnew vxnext" ]] || fail "dnf: $(cat /tmp/dnf.calls)"
logged "[Swap]: complete swap stage"
closing "swap done: the [swap] pairs of /etc/kiv/kiv.conf are swapped; next: Velantrimox-upgrade remove"
touch /tmp/dnf.fail
fresh
run_status 1 "" "$prog" swap -y
logged "[Swap]: fail to swap vxnew to vxnext"
logged "[Swap]: swap failed, please check your configure"
rm -f /usr/bin/dnf
fresh
run_status 0 "" "$prog" swap -y
logged "[Swap]: can not find dnf in your systemd, exit"
logged "[Swap]: complete swap stage"
closing "swap done: nothing to swap, /usr/bin/dnf is missing (nothing was changed); next: Velantrimox-upgrade remove"
echo "stages sandbox test passed"
