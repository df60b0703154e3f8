#!/usr/bin/env bash
# Velantrimox-client system-info-collect and system-info-compare inside the sandbox, on a sample
# CentOS 7 host: real walks of /boot, /etc, /usr, /var and /run, real rpm -qa, rpm -qac and rpm -e,
# real sysctl -a where no kernel listing is laid in; systemctl (list-units --all with its legend)
# and the kernel listing of the comparison are fakes printing what the test sets.
#   compare    prior_uplift, a changed host (a package erased, a file added under /etc, a
#              configuration file changed, a kernel parameter changed, a unit stopped), rollback,
#              then the comparison: the verdict and each checker's entries, without order inside a
#              group; a malformed -i writes nothing; -i of every change passes
#   failures   a failing rpm, a systemctl that cannot reach its manager, no systemctl at all, the
#              real sysctl -a
#   interrupt  SIGINT while the service listing runs: exit 130, every snapshot file written whole,
#              no temporary file, no service.txt
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
client=$bin/src/programs/Velantrimox-client
source "$src/tests/support/in_sandbox.sh"
log=/var/log/Velantrimox-upgrade/client.log

if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built system_info_sandbox_test "$client"
  work=$(mktemp -d /tmp/vx-system-info.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  cat >"$work/packages.json" <<'JSON'
[{"name": "vxa", "version": "1.0", "release": "1", "arch": "noarch",
  "files": [{"path": "/etc/vxa.conf", "content": "a=1\n", "config": "noreplace"},
            {"path": "/usr/bin/vxa", "shell": "echo a"}]},
 {"name": "vxb", "version": "2.0", "release": "1", "arch": "noarch",
  "files": [{"path": "/etc/vxb.conf", "content": "b=1\n", "config": true},
            {"path": "/etc/vx dir/with blank.conf", "content": "c=1\n", "config": true}]}]
JSON
  python3 "$src/tests/fixtures/fixture.py" build "$work/packages.json" -o "$work/rpms" >/dev/null || exit 1
  python3 "$src/tests/fixtures/fixture.py" host "$work/root" --flavor centos7 \
    --extract "$work/rpms/vxa-1.0-1.noarch.rpm" --extract "$work/rpms/vxb-2.0-1.noarch.rpm" >/dev/null || exit 1
  # Both fakes print what /tmp holds for them; the kernel one falls back to the real sysctl.
  systemctl='[ "$*" = "list-units --all" ] || exit 9
[ -e /tmp/slow ] && { echo $$ > /tmp/systemctl-started; exec sleep 60; }
cat /tmp/units
printf "\nLOAD   = Reflects whether the unit definition was properly loaded.\n"
printf "ACTIVE = The high-level unit activation state, i.e. generalization of SUB.\n"
printf "SUB    = The low-level unit activation state, values depend on unit type.\n\n"
printf "%s loaded units listed.\n" "$(grep -c . /tmp/units)"'
  sysctl='if [ -e /tmp/sysctl.txt ]; then cat /tmp/sysctl.txt; else exec /usr/sbin/sysctl "$@"; fi'
  status=0
  for scenario in compare failures interrupt; do
    "$src/tests/sandbox/run" --tree "$work/root" --fake /usr/local/bin/systemctl:"$systemctl" \
      --fake /usr/local/bin/sysctl:"$sysctl" --fake /usr/sbin/dmidecode:'exit 0' \
      -- bash "${BASH_SOURCE[0]}" "$scenario" </dev/null || { echo "FAIL: scenario $scenario" >&2; status=1; }
  done
  exit $status
fi

# ---------------------------------------------------------------- inside the sandbox
scenario=$1
failures=0
fail() { echo "FAIL: $scenario: $*" >&2; failures=$((failures + 1)); }
messages() { sed -n 's/^[^[]*\[ \([A-Z]*\) \] - \[client\] \[[^]]*\] \[line=[0-9]*\] - /\1:/p' "$log"; }
# client STATUS ARGS...: runs the client; its output in /tmp/out.
client() {
  local want=$1
  shift
  "$client" "$@" >/tmp/out 2>&1
  local got=$?
  [[ $got == "$want" ]] || fail "$* gave $got, wanted $want: $(tail -5 /tmp/out)"
}
lay_client_install
export PATH=/usr/local/bin:$PATH
# The snapshots walk /var: folders the host's other work writes meanwhile (the portable build's
# cache, benchmark folders in /var/tmp) are held still by an empty tmpfs of the sandbox's own.
for d in /var/cache/velantrimox-portable /var/tmp; do
  [[ ! -d $d ]] || mount -t tmpfs -o mode=1777 tmpfs "$d" || fail "mount over $d"
done
snap=/tmp/snap
cat >/tmp/units <<'EOF'
  UNIT            LOAD   ACTIVE SUB     DESCRIPTION
  vxdemo.service  loaded active running vx demo daemon
  crond.service   loaded active running Command Scheduler
EOF
printf 'vm.swappiness = 60\nkernel.random.uuid = 1\nnet.core.somaxconn = 4096\n' >/tmp/sysctl.txt

case $scenario in
compare)
  # The two sub-commands in their places of the listing; -t takes the three phases alone.
  client 0 --help
  grep -qE '^ +\{upgrade-check-collect,.*conf-collect,(.*,)?system-info-collect,system-info-compare,' /tmp/out ||
    fail "help: $(cat /tmp/out)"
  client 2 system-info-collect -t later -d $snap
  grep -q "argument -t: invalid choice: 'later' (choose from 'prior_uplift', 'rollback', 'upgrade')" /tmp/out || fail "$(cat /tmp/out)"
  client 1 system-info-collect -t upgrade
  grep -q "system-info-collect needs the option -d" /tmp/out || fail "$(cat /tmp/out)"
  [[ ! -e $snap ]] || fail "a refused command wrote"
  rm -f "$log"
  client 0 system-info-collect -t prior_uplift -d $snap
  [[ $(ls $snap/prior_uplift | tr '\n' ' ') == "boot config.txt etc kernel.txt rpmlist.txt run service.txt usr var " ]] ||
    fail "prior_uplift holds: $(ls -a $snap/prior_uplift)"
  [[ $(stat -c %a $snap/prior_uplift) == 750 && $(stat -c %a $snap/prior_uplift/usr) == 640 ]] || fail "modes"
  [[ $(messages | tail -1) == "INFO:collection completed!" ]] || fail "last line: $(messages | tail -1)"
  messages | grep -qxF "INFO:Velantrimox-client system-info-collect -t prior_uplift -d $snap" || fail "no command line"
  vxb_before=$(sha256sum /etc/vxb.conf | cut -c1-64)
  vxa_before=$(sha256sum /etc/vxa.conf | cut -c1-64)

  rpm -e --nodeps vxa >/dev/null 2>&1 || fail "rpm -e"
  echo added >/etc/vx-added
  echo 'b=2' >>/etc/vxb.conf
  sed -i 's/^\(  vxdemo.service  loaded\) active running/\1 inactive dead   /' /tmp/units
  sed -i 's/^vm.swappiness = 60/vm.swappiness = 10/; s/^kernel.random.uuid = 1/kernel.random.uuid = 2/' /tmp/sysctl.txt
  vxb_after=$(sha256sum /etc/vxb.conf | cut -c1-64)
  client 0 system-info-collect -t rollback -d $snap

  mkdir -p /tmp/cwd && cd /tmp/cwd || exit 1
  client 0 system-info-compare -d $snap
  [[ -f /tmp/cwd/compatibility_check.json && ! -e $snap/compatibility_check.json ]] || fail "result file not in the working folder"
  [[ $(stat -c %a compatibility_check.json) == 640 ]] || fail "mode $(stat -c %a compatibility_check.json)"
  messages | grep -qxF "INFO:check completed! result is failed, more detail in /tmp/cwd/compatibility_check.json" || fail "no verdict line"
  cat >/tmp/wanted.json <<EOF
{"filesystem": {"result": "failed", "detail": [
   {"pre_name": "/etc/vxa.conf", "post_name": ""}, {"pre_name": "/usr/bin/vxa", "post_name": ""},
   {"pre_name": "", "post_name": "/etc/vx-added"}]},
 "rpm": {"result": "failed", "detail": [{"pre_name": "vxa-1.0-1.noarch", "post_name": ""}]},
 "config": {"result": "failed", "detail": [
   {"name": "/etc/vxb.conf", "pre_checksum": "$vxb_before", "post_checksum": "$vxb_after"},
   {"name": "/etc/vxa.conf", "pre_checksum": "$vxa_before", "post_checksum": ""}]},
 "kernel": {"result": "failed", "detail": [{"name": "vm.swappiness", "pre_value": "60", "post_value": "10"}]},
 "service": {"result": "failed", "detail": [{"pre_name": "vxdemo.service", "post_name": "vxdemo.service",
   "attribute_detail": [{"name": "LOAD", "pre_value": "loaded", "post_value": "loaded"},
                        {"name": "ACTIVE", "pre_value": "active", "post_value": "inactive"},
                        {"name": "SUB", "pre_value": "running", "post_value": "dead"},
                        {"name": "DESCRIPTION", "pre_value": "vx demo daemon", "post_value": "vx demo daemon"}]}]},
 "result": "failed"}
EOF
  # The same verdict and entries, in the same order of members; the order inside a group is free.
  python3 - compatibility_check.json /tmp/wanted.json <<'PY' || fail "compatibility_check.json: $(cat compatibility_check.json)"
import json, sys
got, wanted = (json.load(open(p)) for p in sys.argv[1:])
assert list(got) == list(wanted), list(got)
for key in wanted:
    if key == "result":
        assert got[key] == wanted[key]
        continue
    assert list(got[key]) == ["result", "detail"] and got[key]["result"] == wanted[key]["result"], key
    norm = lambda d: sorted(json.dumps(e) for e in d)
    assert norm(got[key]["detail"]) == norm(wanted[key]["detail"]), (key, got[key]["detail"])
assert open(sys.argv[1]).read().isascii()
PY
  # The configuration files were read whole (a blank in a path).
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit("/etc/vx dir/with blank.conf" not in d)' \
    $snap/rollback/config.txt || fail "a path with a blank is missing"

  # A malformed -i writes nothing and says why.
  mkdir -p /tmp/cwd2 && cd /tmp/cwd2 || exit 1
  for spec in 'a:b' '/etc/x:::::' '(::::' '::::vm.(x'; do
    client 1 system-info-compare -d $snap -i "$spec"
    [[ ! -e compatibility_check.json ]] || fail "-i $spec wrote a result"
  done
  client 1 system-info-compare -d $snap -i 'a:b'
  grep -q "must have five fields separated by ':'" /tmp/out || fail "$(cat /tmp/out)"
  # The help's own example of -i is one the program takes.
  client 0 system-info-compare -h
  example=$(sed -n 's/.*e\.g\. \([^ ]*\)$/\1/p' /tmp/out)
  [[ $example == *:*:*:*:* ]] || fail "help example of -i: $(cat /tmp/out)"
  client 0 system-info-compare -d $snap -i "$example"
  # Every change ignored: pass; a trailing comma switches nothing off.
  client 0 system-info-compare -d $snap -i '/etc/vxa.conf,/etc/vxb.conf,:vxa-:/etc/vxa.conf,/usr/bin/vxa,/etc/vx-added:vxdemo:vm.swap'
  python3 -c 'import json; d=json.load(open("compatibility_check.json")); assert d["result"] == "pass", d' || fail "not passed"
  client 0 system-info-compare -d $snap -i 'x,::::'
  messages | grep -qxF "INFO:Velantrimox-client system-info-compare -d $snap -i x,::::" || fail "no command line with -i"
  messages | grep -qxF "INFO:Velantrimox-client system-info-compare -d $snap" || fail "no command line without -i"
  python3 -c 'import json; d=json.load(open("compatibility_check.json")); assert d["result"] == "failed", d' || fail "switched off"
  ;;

failures)
  mkdir -p /tmp/failbin
  printf '#!/bin/sh\necho "error: cannot open Packages index" >&2\nexit 1\n' >/tmp/failbin/rpm
  chmod 755 /tmp/failbin/rpm
  rm -f "$log"
  PATH=/tmp/failbin:$PATH client 1 system-info-collect -t upgrade -d $snap
  grep -qF "The listing 'rpm -qa' failed (exit status 1: error: cannot open Packages index); no snapshot of it is saved" /tmp/out ||
    fail "$(cat /tmp/out)"
  [[ $(ls $snap/upgrade | tr '\n' ' ') == "boot etc run usr var " ]] || fail "upgrade holds: $(ls $snap/upgrade)"
  messages | grep -q "collection completed" && fail "completed after a failure"

  # The real systemctl without a service manager fails the collection; without systemctl none is recorded.
  rm /usr/local/bin/systemctl
  client 1 system-info-collect -t rollback -d $snap
  # (In a chroot it lists nothing and says so on its error output.)
  grep -qF "The listing 'systemctl list-units --all' has no legend, so it cannot be read; no snapshot of it is saved" \
    /tmp/out || fail "$(cat /tmp/out)"
  [[ ! -e $snap/rollback/service.txt ]] || fail "service.txt written"
  rm -f /usr/bin/systemctl /bin/systemctl /tmp/sysctl.txt "$log"
  client 0 system-info-collect -t rollback -d $snap
  [[ $(cat $snap/rollback/service.txt) == "{}" ]] || fail "service.txt: $(cat $snap/rollback/service.txt)"
  messages | grep -qxF "WARNING:systemctl is not installed: the snapshot records no service units" || fail "no warning"
  # The real sysctl -a: every line with one "=" is a parameter.
  python3 - $snap/rollback/kernel.txt <<'PY' || fail "kernel.txt"
import json, subprocess, sys
snapshot = json.load(open(sys.argv[1]))
lines = subprocess.run(["/usr/sbin/sysctl", "-a"], capture_output=True, text=True).stdout.splitlines()
names = {l.split("=")[0].strip() for l in lines if l.count("=") == 1}
assert len(snapshot) > 100 and set(snapshot) <= names and len(names - set(snapshot)) < 10, len(snapshot)
PY
  ;;

interrupt)
  touch /tmp/slow
  set -m  # a job of its own, which does not ignore SIGINT as a script's background commands do
  "$client" system-info-collect -t prior_uplift -d $snap >/tmp/out 2>&1 &
  pid=$!
  set +m
  for _ in $(seq 1 600); do [[ -s /tmp/systemctl-started ]] && break; sleep 0.05; done
  [[ -s /tmp/systemctl-started ]] || fail "the listing never started"
  kill -INT $pid
  wait $pid
  got=$?
  [[ $got == 130 ]] || fail "exit status $got: $(cat /tmp/out)"
  [[ $(ls -a $snap/prior_uplift | tr '\n' ' ') == ". .. boot config.txt etc kernel.txt rpmlist.txt run usr var " ]] ||
    fail "prior_uplift holds: $(ls -a $snap/prior_uplift)"
  for f in $snap/prior_uplift/*; do
    python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$f" || fail "$f is not whole"
  done
  child=$(cat /tmp/systemctl-started)
  for _ in $(seq 1 40); do kill -0 "$child" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$child" 2>/dev/null && fail "the listing outlived the program"
  ;;
esac

[[ $failures == 0 ]] || { echo "--- $scenario: output" >&2; cat /tmp/out >&2; echo "--- log" >&2; messages | tail -20 >&2; }
exit $((failures > 0))
