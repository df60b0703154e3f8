#!/usr/bin/env bash
# Velantrimox-client rpm-config-collect (-t file and -t package) and custom-config inside the sandbox, on the
# sample host of sample_host.py (real rpm; plain, noreplace, ghost and linked configuration files,
# an MD5-digest package, paths holding "'", blanks and ": ", files edited after install):
#   collect    the result against the expected decisions; an unknown level, an empty package
#              folder and a killed query end with status 1 and write nothing; SIGTERM during the
#              installed-package query ends with 143, no result and no query left running
#   package    -t package: the result against the expected decisions (null dest_pkg, mode 0640);
#              a target name outside the package folder ends with status 1 and writes nothing
#   custom     custom-config with the three transitions and a neutral pair, run twice: the tree
#              after each run; a failing copy ends with status 1
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
client=$bin/src/programs/Velantrimox-client
source "$src/tests/support/in_sandbox.sh"
log=/var/log/Velantrimox-upgrade/client.log
result=/opt/Velantrimox-client/output/config-collect/config_result.json

if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built config_policy_sandbox_test "$client"
  work=$(mktemp -d /tmp/vx-config-policy.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  python3 "$src/tests/collect/pkgfile_setting/sample_host.py" "$work" >/dev/null || exit 1
  status=0
  for scenario in collect package custom; do
    rerun_in_sandbox --tree "$work/root" --ro "$work" -- "$work" "$scenario" || { echo "FAIL: $scenario" >&2; status=1; }
  done
  exit $status
fi

# ---------------------------------------------------------------- inside the sandbox
work=$1 scenario=$2
failures=0
fail() { echo "FAIL: $scenario: $*" >&2; failures=$((failures + 1)); }
lay_client_install
export PATH=$(dirname "$client"):/usr/local/bin:$PATH

# collect WANT [OPTION...]: runs rpm-config-collect; its output in /tmp/out.
collect() {
  local want=$1
  shift
  rm -rf /opt/Velantrimox-client/output/config-collect
  Velantrimox-client rpm-config-collect "$@" >/tmp/out 2>&1
  local got=$?
  [[ $got == "$want" ]] || fail "rpm-config-collect $*: status $got, wanted $want: $(tail -3 /tmp/out)"
}
no_result() { [[ ! -e $result ]] || fail "$1: a result was written"; }
said() { grep -qF -- "$1" /tmp/out || fail "no line '$1' in: $(cat /tmp/out)"; }

case $scenario in
collect)
  collect 0 -o "$work/check_result.json" -d "$work/pkgs" -t file
  [[ $(stat -c %a "$result") == 640 && $(stat -c %a "$(dirname "$result")") == 750 ]] || fail "modes"
  python3 - "$result" >/tmp/decisions <<'PY' || fail "result not read"
import json, sys
r = json.load(open(sys.argv[1]))
for e in r["src_to_dest_information"]:
    for k in ("config_file", "noreplace_config_file", "normal_file"):
        for p, v in e[k].items():
            print(e["src_pkg"], k, p, v)
print("changed", sorted(r["src_changed_config"]))
print("rpm_save", sorted(r["rpm_save"]))
print("rpm_new", r["rpm_new"])
print("permissions", sorted(p["file_path"] + " " + p["permission"] + " " + p["chown"] for p in r["config_file_permission"]))
PY
  cat >/tmp/wanted <<'EOF'
vxconf-1.0-1.noarch config_file /etc/vx/a: b.conf overwrite
vxconf-1.0-1.noarch config_file /etc/vx/ghost.conf retain
vxconf-1.0-1.noarch config_file /etc/vx/gone.conf delete
vxconf-1.0-1.noarch config_file /etc/vx/it's.conf retain
vxconf-1.0-1.noarch config_file /etc/vx/link.conf overwrite
vxconf-1.0-1.noarch config_file /etc/vx/plain.conf retain
vxconf-1.0-1.noarch config_file /etc/vx/suid.conf overwrite
vxconf-1.0-1.noarch config_file /etc/vx/with blank.conf overwrite
vxconf-1.0-1.noarch noreplace_config_file /etc/vx/keep.conf overwrite
vxold-1.0-1.noarch config_file /etc/vxold-edited.conf overwrite
vxold-1.0-1.noarch config_file /etc/vxold.conf overwrite
changed ["/etc/vx/it's.conf", '/etc/vx/link.conf', '/etc/vx/plain.conf', '/etc/vx/with blank.conf', '/etc/vxold-edited.conf']
rpm_save ['/etc/vx/with blank.conf', '/etc/vxold-edited.conf']
rpm_new []
permissions ['/etc/Velantrimox/core.conf -rw-r--r-- root', '/etc/vx/a: b.conf -rw-r--r-- root', "/etc/vx/it's.conf -rw-r--r-- root", '/etc/vx/keep.conf -rw-r--r-- root', '/etc/vx/link.conf lrwxrwxrwx root', '/etc/vx/plain.conf -rw-r--r-- root', '/etc/vx/suid.conf -rwsr-x--- root', '/etc/vx/with blank.conf -rw-r--r-- root', '/etc/vxold-edited.conf -rw-r--r-- root', '/etc/vxold.conf -rw-r--r-- root']
EOF
  sort /tmp/decisions -o /tmp/decisions.sorted
  sort /tmp/wanted -o /tmp/wanted.sorted
  diff /tmp/wanted.sorted /tmp/decisions.sorted >&2 || fail "decisions"
  grep -qF "Velantrimox-client rpm-config-collect -o $work/check_result.json -d $work/pkgs -t file" "$log" ||
    fail "no command line in the log"
  grep -qF "save config file information to $result" "$log" || fail "no save line"

  collect 1 -o "$work/check_result.json" -d "$work/pkgs" -t pkg
  said "Unknown level 'pkg' of rpm-config-collect (-t)"
  no_result "unknown level"
  collect 1 -o "$work/check_result.json" -d "$work/pkgs"
  no_result "no level"
  mkdir -p /tmp/empty
  collect 1 -o "$work/check_result.json" -d /tmp/empty -t file
  said "holds no package files."
  no_result "empty folder"
  collect 1 -o "$work/check_result.json" -t file
  said "The folder of the target packages (-d) is not given."

  # A query killed by a signal.
  real_rpm=$(command -v rpm)
  printf '#!/bin/sh\ncase " $* " in *" -qa "*) kill -KILL $$;; esac\nexec %s "$@"\n' "$real_rpm" >/usr/local/bin/rpm
  chmod 755 /usr/local/bin/rpm
  hash -r
  collect 1 -o "$work/check_result.json" -d "$work/pkgs" -t file
  said "The rpm query of the installed packages was ended by signal 9"
  no_result "killed query"

  # SIGTERM while the installed-package query runs.
  printf '#!/bin/sh\ncase " $* " in *" -qa "*) echo $$ >/tmp/query.pid; exec sleep 60;; esac\nexec %s "$@"\n' \
    "$real_rpm" >/usr/local/bin/rpm
  rm -rf /opt/Velantrimox-client/output/config-collect /tmp/query.pid
  Velantrimox-client rpm-config-collect -o "$work/check_result.json" -d "$work/pkgs" -t file >/tmp/out 2>&1 &
  pid=$!
  for _ in $(seq 200); do [[ -s /tmp/query.pid ]] && break; sleep 0.1; done
  [[ -s /tmp/query.pid ]] || fail "the query did not start"
  kill -TERM "$pid"
  wait "$pid"
  got=$?
  [[ $got == 143 ]] || fail "SIGTERM: status $got: $(cat /tmp/out)"
  no_result "SIGTERM"
  query=$(cat /tmp/query.pid 2>/dev/null)
  if [[ -n $query ]] && kill -0 "$query" 2>/dev/null; then fail "the query still runs"; fi
  rm -f /usr/local/bin/rpm
  ;;
package)
  collect 0 -o "$work/check_result_package.json" -d "$work/pkgs" -t package
  [[ $(stat -c %a "$result") == 640 ]] || fail "mode"
  python3 - "$result" >/tmp/decisions <<'PY' || fail "result not read"
import json, sys
r = json.load(open(sys.argv[1]))
print("keys", list(r))
for e in r["src_to_dest_information"]:
    print(e["src_pkg"], "dest", e["dest_pkg"], list(e))
    for k in ("config_file", "noreplace_config_file", "normal_file"):
        for p, v in e[k].items():
            print(e["src_pkg"], k, p, v)
print("rpm_save", sorted(r["rpm_save"]))
print("rpm_new", r["rpm_new"])
print("rpm_save_replaced", sorted(r["rpm_save_replaced"]))
PY
  cat >/tmp/wanted <<'EOF'
keys ['src_changed_config', 'src_to_dest_information', 'rpm_save', 'rpm_new', 'config_file_permission', 'rpm_save_replaced']
vxconf-1.0-1.noarch dest None ['src_pkg', 'dest_pkg', 'config_file', 'noreplace_config_file', 'normal_file']
vxconf-1.0-1.noarch config_file /etc/vx/plain.conf retain
vxconf-1.0-1.noarch noreplace_config_file /etc/vx/keep.conf overwrite
vxconf-1.0-1.noarch noreplace_config_file /etc/vx/ghost.conf retain
vxconf-1.0-1.noarch config_file /etc/vx/link.conf overwrite
vxconf-1.0-1.noarch config_file /etc/vx/it's.conf retain
vxconf-1.0-1.noarch config_file /etc/vx/with blank.conf overwrite
vxconf-1.0-1.noarch config_file /etc/vx/a: b.conf overwrite
vxconf-1.0-1.noarch config_file /etc/vx/suid.conf overwrite
vxconf-1.0-1.noarch config_file /etc/vx/gone.conf delete
vxold-1.0-1.noarch dest None ['src_pkg', 'dest_pkg', 'config_file', 'noreplace_config_file', 'normal_file']
vxold-1.0-1.noarch config_file /etc/vxold.conf overwrite
vxold-1.0-1.noarch config_file /etc/vxold-edited.conf overwrite
Velantrimox-upgrade-core-1.0-1.noarch dest None ['src_pkg', 'dest_pkg', 'config_file', 'noreplace_config_file', 'normal_file']
Velantrimox-upgrade-core-1.0-1.noarch config_file /etc/Velantrimox/core.conf overwrite
rpm_save ['/etc/vx/with blank.conf', '/etc/vxold-edited.conf']
rpm_new []
rpm_save_replaced ['/etc/vx/with blank.conf', '/etc/vxold-edited.conf']
EOF
  sort /tmp/decisions -o /tmp/decisions.sorted
  sort /tmp/wanted -o /tmp/wanted.sorted
  diff /tmp/wanted.sorted /tmp/decisions.sorted >&2 || fail "decisions"
  grep -qF "save config file information to $result" "$log" || fail "no save line"
  for name in ../x.rpm -x; do
    printf '{"src_to_dest_pkg": [{"src_pkg": "vxconf-1.0-1.noarch", "dest_pkg": ["%s"]}]}' "$name" >/tmp/bad.json
    collect 1 -o /tmp/bad.json -d "$work/pkgs" -t package
    said "no plain file name"
    no_result "target name $name"
  done
  ;;
custom)
  mkdir -p /etc/vxc /var/backup/etc/vxc
  echo 'new o2r' >/etc/vxc/o2r.conf; echo 'old o2r' >/etc/vxc/o2r.conf.rpmsave
  echo 'new ob' >/etc/vxc/ob.conf; echo 'saved ob' >/var/backup/etc/vxc/ob.conf
  echo 'old r2o' >/etc/vxc/r2o.conf; echo 'new r2o' >/etc/vxc/r2o.conf.rpmnew
  echo 'saved d2r' >/var/backup/etc/vxc/d2r.conf
  echo 'neutral' >/etc/vxc/neutral.conf
  cat >/tmp/config_result.json <<'JSON'
{"src_to_dest_information": [{"src_pkg": "p-1-1.noarch", "dest_pkg": "",
  "config_file": {"/etc/vxc/o2r.conf": "overwrite", "/etc/vxc/ob.conf": "overwrite",
                  "/etc/vxc/d2r.conf": "delete", "/etc/vxc/neutral.conf": "overwrite"},
  "noreplace_config_file": {"/etc/vxc/r2o.conf": "retain"}, "normal_file": {}}]}
JSON
  cat >/tmp/custom.json <<'JSON'
{"upgradeConfigInfo": [{"label": "p-1-1.noarch", "children": {
  "/etc/vxc/o2r.conf": "retain", "/etc/vxc/ob.conf": "retain", "/etc/vxc/r2o.conf": "overwrite",
  "/etc/vxc/d2r.conf": "retain", "/etc/vxc/neutral.conf": "overwrite"}}]}
JSON
  wanted='/etc/vxc/d2r.conf saved d2r
/etc/vxc/neutral.conf neutral
/etc/vxc/o2r.conf old o2r
/etc/vxc/o2r.conf.rpmnew new o2r
/etc/vxc/ob.conf saved ob
/etc/vxc/ob.conf.rpmnew new ob
/etc/vxc/r2o.conf new r2o
/etc/vxc/r2o.conf.rpmnew new r2o'
  seen() { for f in $(find /etc/vxc -type f | sort); do echo "$f $(cat "$f")"; done; }
  custom() { Velantrimox-client custom-config -r /tmp/config_result.json -o /tmp/custom.json -d /var/backup >/tmp/out 2>&1; }
  for run in 1 2; do
    custom || fail "run $run: status $?: $(cat /tmp/out)"
    [[ $(seen) == "$wanted" ]] || fail "run $run: the tree: $(seen)"
  done
  grep -qF "Velantrimox-client custom-config -r /tmp/config_result.json -o /tmp/custom.json -d /var/backup" "$log" ||
    fail "no command line in the log"
  # A copy that fails (the new version is a folder): an error line and status 1.
  echo 'old r2o' >/etc/vxc/r2o.conf
  rm /etc/vxc/r2o.conf.rpmnew
  mkdir /etc/vxc/r2o.conf.rpmnew
  custom
  got=$?
  [[ $got == 1 ]] || fail "failing copy: status $got"
  grep -q "ERROR.*cp -af /etc/vxc/r2o.conf.rpmnew /etc/vxc/r2o.conf failed" "$log" || fail "no error line: $(tail -3 "$log")"
  ;;
esac
exit $((failures > 0))
