#!/usr/bin/env bash
# The reserve chain and the copy of files no package owns, driven from the stage's argument record
# by tests/upgrade/prior_uplift/prior_uplift_driver inside the sandbox: real rpm with fixture
# packages installed with their files, real rsync as Velantrimox_rsync, a real /lib64 (the link
# replaced by a copy) with an unowned file and one named "#x".
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
driver=$build/tests/prior_uplift_driver
fixture=$top/tests/fixtures/fixture.py

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  require_root_and_built reserve_sandbox_test "$driver"
  for program in rpmbuild rsync; do
    command -v "$program" >/dev/null || { echo "reserve_sandbox_test: $program missing, skipped"; exit 77; }
  done
  work=$(mktemp -d /tmp/vx-reserve-sandbox.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  cat >"$work/packages.json" <<'JSON'
[{"name": "vxkeep", "version": "1.0", "release": "1", "arch": "noarch",
  "files": {"/usr/share/vxkeep/data": "kept\n", "/lib64/vxowned.so": "owned\n"}},
 {"name": "vxgone", "version": "1.0", "release": "1", "arch": "noarch",
  "files": {"/usr/share/vxgone/data": "gone\n"}},
 {"name": "Velantrimox-upgrade", "version": "1.0", "release": "1", "arch": "noarch",
  "files": {"/usr/share/Velantrimox-upgrade/marker": "tool\n"}},
 {"name": "vxbad", "version": "1.0", "release": "1", "arch": "noarch",
  "files": {"/usr/share/vxbad/data": "bad\n"}},
 {"name": "vxlate", "version": "1.0", "release": "1", "arch": "noarch",
  "files": {"/usr/share/vxlate/data": "late\n", "/lib64/vxlate.so": "late\n"}},
 {"name": "vxlast", "version": "1.0", "release": "1", "arch": "noarch",
  "files": {"/usr/share/vxlast/data": "last\n"}}]
JSON
  mkdir -p "$work/rpms"
  python3 "$fixture" build -o "$work/rpms" "$work/packages.json" >/dev/null
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build "$top/tests/sandbox/run" --ro "$work" -- \
    bash "${BASH_SOURCE[0]}" "$work/rpms"
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
rpms=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_line() { grep -qF -- "$2" "$1" || fail "no line holding '$2' in $1"; }
run_actor() {
  local name=$1 want=$2 status=0
  shift 2
  "$driver" "$@" >"/tmp/$name.out" 2>&1 </dev/null || status=$?
  if [[ $status != "$want" ]]; then
    fail "$name: status $status, expected $want"
    sed 's/^/    /' "/tmp/$name.out" | tail -30 >&2
  fi
}

mkdir -p /etc/pev
command -v Velantrimox_rsync >/dev/null || ln -s /usr/bin/rsync /usr/bin/Velantrimox_rsync
printf '[log]\nlog_level = debug\n' >/etc/pev/pev.conf
if [[ -L /lib64 ]]; then
  # The loader lives below /lib64: the link goes and the copy takes its place in one process.
  mkdir /lib64.new
  cp -a /lib64/. /lib64.new/
  python3 -c 'import os; os.unlink("/lib64"); os.rename("/lib64.new", "/lib64")'
fi
# vxbad, vxlate and vxlast are installed last, in this order: they come last in `rpm -qa`.
rpm -i --nodeps $(ls "$rpms"/*.rpm | grep -v -e /vxbad- -e /vxlate- -e /vxlast-)
for name in vxbad vxlate vxlast; do rpm -i --nodeps "$rpms/$name"-*.rpm; done
echo free >/lib64/vxfree.so
echo hash >'/lib64/#x'
before=$(rpm -qa | sort)

tree=/tmp/tree
result() { printf '{"summary": {"result": "%s"}, "src_reserve_pkg": [%s]}' "$1" "$2" >/tmp/check.json; }
args=(workspace=$tree target_os_dir=$tree sync_files_dir=$tree/pev-upgrade/sync_files
      check_result_path=/tmp/check.json src_os_type=OTHERS)

# ---- a check that did not succeed
result failed '"vxkeep"'
run_actor not_success 1 reserve_rpm "${args[@]}"
expect_line /tmp/not_success.out "upgrade check result failed, please check"
[[ -e $tree/var/lib/rpm ]] && fail "a package database was copied after a failed check"

# ---- an entry that reads as an rpm option
result success "\"--eval=%(touch /tmp/evaluated)\""
run_actor eval 1 reserve_rpm "${args[@]}"
[[ -e /tmp/evaluated ]] && fail "a reserved entry was evaluated by rpm"
rm -rf "$tree"

# ---- the reserve chain: vxkeep by its bare name, the tool by its own query
result success '"vxkeep"'
run_actor reserve 0 reserve_rpm "${args[@]}"
kept=$(rpm --root="$tree" -qa --qf '%{NAME}\n' | sort | tr '\n' ' ')
[[ $kept == "Velantrimox-upgrade vxkeep " ]] || fail "the new tree's database holds '$kept'"
[[ $(cat "$tree/pev-upgrade/sync_files/usr/share/vxkeep/data" 2>/dev/null) == kept ]] ||
  fail "the reserved package's file was not copied"
[[ -f $tree/pev-upgrade/sync_files/usr/lib64/vxowned.so ]] || fail "the /lib64 file did not go to usr/lib64"
[[ -e $tree/pev-upgrade/sync_files/usr/share/vxgone ]] && fail "a removed package's file was copied"
expect_line /tmp/reserve.out "complete rsync reserved package files"
[[ $(rpm -qa | sort) == "$before" ]] || fail "the host's package database changed"

# ---- the files no package owns
run_actor non_rpm 0 sync_non_rpm_file "${args[@]}" sync_files_dir=/tmp/nonrpm
[[ -f /tmp/nonrpm/usr/lib64/vxfree.so ]] || fail "the unowned file did not reach usr/lib64"
[[ -f "/tmp/nonrpm/usr/lib64/#x" ]] || fail "the file named #x did not reach usr/lib64"
[[ -e /tmp/nonrpm/usr/lib64/vxowned.so ]] && fail "a package-owned file was copied as unowned"
expect_line /tmp/non_rpm.out "complete rsync files not in rpm stage"

# ---- the CentOS 6 filter: exact paths only. /sbin is made a real folder, as on such a host.
if [[ -L /sbin ]]; then
  mkdir /sbin.new
  cp -a /sbin/. /sbin.new/
  python3 -c 'import os; os.unlink("/sbin"); os.rename("/sbin.new", "/sbin")'
fi
[[ -e /sbin/iptables ]] || echo iptables >/sbin/iptables
mkdir -p /lib64/xtables
echo ext >/lib64/xtables/libxt_vx.so
run_actor non_rpm_centos6 0 sync_non_rpm_file "${args[@]}" src_os_type=CENTOS6 sync_files_dir=/tmp/nonrpm6
[[ -e /tmp/nonrpm6/usr/sbin/iptables ]] && fail "CentOS 6: the filtered /sbin/iptables was copied"
[[ -f /tmp/nonrpm6/usr/lib64/xtables/libxt_vx.so ]] || fail "CentOS 6: a file inside the filtered folder was left out"
[[ -f /tmp/nonrpm6/usr/lib64/vxfree.so ]] || fail "CentOS 6: an unfiltered unowned file was left out"
run_actor non_rpm_others 0 sync_non_rpm_file "${args[@]}" sync_files_dir=/tmp/nonrpm7
[[ -e /tmp/nonrpm7/usr/sbin/iptables ]] || fail "another source type: the unowned /sbin/iptables was not copied"

# ---- one start for many packages against one start per package: the same lines, the same
# database and the same files, also when the erase of vxbad fails. The wrapper refuses a start
# naming more than one package and a listing of every package's files (VX_ONE_BY_ONE), which
# leaves the one-by-one form; with VX_BAD an
# erase naming vxbad erases the others it names and then fails, as a transaction that breaks on
# its way does.
mkdir -p /tmp/wrap
cat >/tmp/wrap/rpm <<'SH'
#!/bin/bash
if [[ -n ${VX_ONE_BY_ONE:-} ]]; then
  [[ " $* " == *" --qf "* ]] && { echo "error: no listing of every package" >&2; exit 1; }
  for ((i = 1; i < $#; i++)); do
    if [[ ${!i} == -- ]] && (($# - i > 1)); then echo "error: one package per start" >&2; exit 1; fi
  done
fi
if [[ -n ${VX_BAD:-} && " $* " == *" -e "* && " $* " == *" vxbad-"* ]]; then
  rest=()
  for a; do [[ $a == vxbad-* ]] || rest+=("$a"); done
  [[ ${rest[-1]} == -- ]] || /usr/bin/rpm "${rest[@]}" >/dev/null 2>&1
  echo "error: vxbad cannot be erased" >&2
  exit 1
fi
exec /usr/bin/rpm "$@"
SH
chmod 0755 /tmp/wrap/rpm
# outcome NAME DIR: the run's log lines without times and without the commands it ran, the new
# tree's database and the files below DIR.
outcome() {
  {
    grep -v -e 'run cmd:' "/tmp/$1.out" | sed -E -e 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:,.]+ //' -e 's/(start time is:).*/\1/'
    echo "-- database"
    rpm --root="$tree" -qa 2>/dev/null | sort
    ls -d "$tree"/var/lib/rpm.* 2>/dev/null || true
    echo "-- files"
    (cd "$2" 2>/dev/null && find . -printf '%p %y %m %s\n' | sort) || true
  } >"/tmp/$1.outcome"
}
result success '"vxkeep"'
for bad in "" 1; do
  for mode in batch one; do
    name=compare-$mode${bad:+-bad}
    rm -rf "$tree" /tmp/compare-nonrpm
    VX_BAD=$bad VX_ONE_BY_ONE=${mode/batch/} PATH=/tmp/wrap:$PATH run_actor "$name" "${bad:-0}" reserve_rpm "${args[@]}"
    outcome "$name" "$tree/pev-upgrade/sync_files"
    if [[ -z $bad ]]; then
      VX_ONE_BY_ONE=${mode/batch/} PATH=/tmp/wrap:$PATH run_actor "$name-nonrpm" 0 sync_non_rpm_file "${args[@]}" \
        sync_files_dir=/tmp/compare-nonrpm
      outcome "$name-nonrpm" /tmp/compare-nonrpm
    fi
  done
  suffix=${bad:+-bad}
  diff -u "/tmp/compare-one$suffix.outcome" "/tmp/compare-batch$suffix.outcome" >&2 ||
    fail "the reserve chain${bad:+ with a failing erase}: one start per package and one for many differ"
done
diff -u /tmp/compare-one-nonrpm.outcome /tmp/compare-batch-nonrpm.outcome >&2 ||
  fail "the unowned files: one start per package and one for many differ"
grep -qF "remove vxbad-1.0-1.noarch in rpmdb failed, error is error: vxbad cannot be erased" /tmp/compare-batch-bad.out ||
  fail "the failing erase has no line of its own"
sed -n '/^-- database/,/^-- files/p' /tmp/compare-batch-bad.outcome | grep -q '^vxlast-' ||
  fail "a package after the failing one left the database"
grep -q '^vxgone-' /tmp/compare-batch-bad.outcome && fail "a package before the failing one stayed"
grep -q '^\./usr/lib64/vxowned.so ' /tmp/compare-batch.outcome || fail "the compared run copied no reserved file"
grep -qF 'run cmd:rpm -qa --qf' /tmp/compare-batch-nonrpm.out || fail "the compared run did not list every package at once"
grep -qF 'run cmd:rpm -q --' /tmp/compare-one-nonrpm.out || fail "the one-by-one run did not ask per package"
rm -rf "$tree"

# ---- SIGTERM while the purge runs: 143, no list file left, the host's packages unchanged
rm -rf "$tree"
mkdir -p /tmp/slow
cat >/tmp/slow/rpm <<'SH'
#!/bin/sh
case "$1" in --root=*) touch /tmp/purging; sleep 30;; esac
exec /usr/bin/rpm "$@"
SH
chmod 0755 /tmp/slow/rpm
PATH=/tmp/slow:$PATH "$driver" reserve_rpm "${args[@]}" >/tmp/term.out 2>&1 </dev/null &
pid=$!
for _ in $(seq 100); do [[ -e /tmp/purging ]] && break; sleep 0.1; done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[[ $status == 143 ]] || fail "interrupted purge: status $status, expected 143"
compgen -G "/tmp/vx_rsync_list_*" >/dev/null && fail "a list file was left after the interrupt"
[[ $(rpm -qa | sort) == "$before" ]] || fail "the host's package database changed after the interrupt"

if ((failures)); then
  echo "reserve_sandbox_test: $failures failure(s)" >&2
  exit 1
fi
echo "reserve_sandbox_test: ok"
