#!/usr/bin/env bash
# upgrade-check-collect as installed, inside the sandbox, on a sample CentOS 7 host: a missing or
# empty rpm database fails before rpm runs (nothing is created), and SIGINT, SIGTERM or SIGHUP
# during the database rebuild or the helper-package installation ends the children's process
# groups, takes away the packages the run added and its task directory, exits 128 + the signal
# after one line; the next run succeeds and the host is as it was.
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
client=$bin/src/programs/Velantrimox-client
here=$src/tests/collect/software
out=/opt/Velantrimox-client/output/collect

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$src/tests/support/in_sandbox.sh"
  [[ -x $client ]] || { echo "missing $client" >&2; exit 1; }
  work=$(mktemp -d /tmp/vx-collect-interrupt.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  python3 "$here/sample_software.py" centos "$work/centos" "$work/aux" || exit 1
  # yum install -y NAME: the packages prepared for NAME; with /tmp/slow-yum the transaction
  # stops half-way (the first package is in) until the test interrupts it.
  yum="[ \"\$1\" = install ] && [ \"\$2\" = -y ] || exit 1
dir=$work/aux/\$3
if [ ! -d \"\$dir\" ]; then echo \"No package \$3 available.\" >&2; exit 1; fi
if [ -e /tmp/slow-yum ]; then
  set -- \"\$dir\"/*.rpm
  rpm -U --replacepkgs --nodeps --nosignature --nodigest --noscripts \"\$1\" || exit 1
  touch /tmp/in-yum
  sleep 60 & echo \$! > /tmp/yum-sleep
  wait
fi
exec rpm -U --replacepkgs --nodeps --nosignature --nodigest --noscripts \"\$dir\"/*.rpm"
  # rpm with /tmp/slow-rebuild: a rebuild that waits (in rpm's own process group) to be ended.
  # (rpm's option aliases, --rebuilddb among them, go by the name it is called by)
  rpm_fake="#!/usr/bin/bash.real
if [ -e /tmp/slow-rebuild ]; then
  for a in \"\$@\"; do
    if [ \"\$a\" = --rebuilddb ]; then
      sleep 60 & echo \$! > /tmp/rebuild-sleep
      touch /tmp/in-rebuild
      wait
    fi
  done
fi
exec -a rpm /usr/bin/rpm.real \"\$@\""
  # The sample rpm host's fakes (bash --rpm-requires, systemctl), with this yum.
  rerun_in_sandbox --sample-host --tree "$work/centos" --ro "$work/aux" \
    --fake-cmd /usr/bin/rpm.real:/usr/bin/rpm --fake /usr/local/bin/rpm:"$rpm_fake" \
    --fake /usr/bin/yum:"$yum" \
    --fake /usr/sbin/dmidecode:'echo "# dmidecode 3.3"' --fake /usr/bin/systemd-detect-virt:'echo kvm' \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/rpmdb2solv:/usr/bin/rpmdb2solv \
    --env PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
    -- inside
  exit $?
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log
cp "$src/data/VERSION" /usr/lib/Velantrimox-upgrade/
cp "$src/data/config/log/"*.conf /etc/Velantrimox/config/log/
# rpm --rebuilddb replaces its folder by a rename, which an overlay without redirect_dir
# allows only for a folder of its upper layer.
cp -a /var/lib/rpm /var/lib/rpm.new && rm -rf /var/lib/rpm && mv /var/lib/rpm.new /var/lib/rpm
ldconfig

# run NAME STATUS: the client's exit status; its output in /tmp/NAME.out.
run() {
  local name=$1 want=$2
  rm -rf "$out"
  chmod -f 600 /var/log/Velantrimox-upgrade/*.log
  "$client" upgrade-check-collect >"/tmp/$name.out" 2>&1
  local got=$?
  [[ $got == "$want" ]] || fail "$name: exit status $got, wanted $want: $(tail -3 "/tmp/$name.out")"
}

# ---- a missing or empty database: a clear failure, and no database made where none was
mv /var/lib/rpm /var/lib/rpm.saved
run missing-db 1
grep -qx 'Abnormal exit, error: rpm database /var/lib/rpm not exists, no package can be collected' \
  /tmp/missing-db.out || fail "missing-db: message: $(tail -2 /tmp/missing-db.out)"
[[ ! -e /var/lib/rpm ]] || fail "missing-db: a database was created: $(ls -la /var/lib/rpm)"
mkdir /var/lib/rpm
run empty-db 1
grep -qx 'Abnormal exit, error: rpm database /var/lib/rpm is empty, no package can be collected' \
  /tmp/empty-db.out || fail "empty-db: message: $(tail -2 /tmp/empty-db.out)"
[[ -z $(ls -A /var/lib/rpm) ]] || fail "empty-db: files were created: $(ls -A /var/lib/rpm)"
rmdir /var/lib/rpm && mv /var/lib/rpm.saved /var/lib/rpm

# Installed package names: what the run adds goes again (an upgrade made by a helper's
# transaction stays, as on the failure path).
names() { rpm -qa --qf '%{name}\n' | sort; }
shopt -s nullglob

# interrupted NAME SIGNAL STATUS MARKER SLEEP_PID_FILE: starts the collection, sends SIGNAL once
# MARKER exists, and checks what the run left.
interrupted() {
  local name=$1 sig=$2 want=$3 marker=$4 sleeper=$5
  rm -rf "$out" /tmp/in-rebuild /tmp/in-yum
  local before
  before=$(names)
  chmod -f 600 /var/log/Velantrimox-upgrade/*.log
  set -m  # its own job: a background job of a script would start with SIGINT ignored
  "$client" upgrade-check-collect >"/tmp/$name.out" 2>&1 &
  local pid=$!
  set +m
  local i
  for ((i = 0; i < 600; i++)); do [[ -e $marker ]] && break; sleep 0.05; done
  [[ -e $marker ]] || fail "$name: the run never reached its step"
  kill -s "$sig" "$pid"
  wait "$pid"
  local got=$?
  [[ $got == "$want" ]] || fail "$name: exit status $got, wanted $want: $(tail -3 "/tmp/$name.out")"
  [[ $(tail -1 "/tmp/$name.out") == "Velantrimox-client: interrupted by SIG$sig" ]] ||
    fail "$name: last line: $(tail -1 "/tmp/$name.out")"
  [[ $(grep -c 'interrupted by' "/tmp/$name.out") == 1 ]] || fail "$name: not one interrupt line"
  if [[ -s $sleeper ]] && kill -0 "$(cat "$sleeper")" 2>/dev/null; then
    fail "$name: a child of the run is still running"
  fi
  local left=("$out"/collect-* "$out"/.collect-*)
  [[ ${#left[@]} == 0 ]] || fail "$name: left in the output folder: ${left[*]}"
  local rebuild=(/var/lib/rpmrebuilddb.*)
  [[ ${#rebuild[@]} == 0 ]] || fail "$name: rebuild folder left: ${rebuild[*]}"
  [[ $(names) == "$before" ]] || fail "$name: packages after the run: $(diff <(echo "$before") <(names))"
  # the next run right after succeeds (no lock, no leftovers in the way)
  rm -f /tmp/slow-rebuild /tmp/slow-yum
  run "$name-again" 0
  grep -q 'Collect Success!' "/tmp/$name-again.out" || fail "$name-again: no success line"
  [[ $failures == 0 ]] || { cat "/tmp/$name-again.out" /var/log/Velantrimox-upgrade/client.log | grep -i -B2 -A5 rebuild | tail -30 >&2; }
  [[ $(names) == "$before" ]] || fail "$name-again: packages after the run: $(diff <(echo "$before") <(names))"
}

touch /tmp/slow-rebuild
interrupted rebuild-int INT 130 /tmp/in-rebuild /tmp/rebuild-sleep
touch /tmp/slow-yum
interrupted yum-term TERM 143 /tmp/in-yum /tmp/yum-sleep
touch /tmp/slow-rebuild
interrupted rebuild-hup HUP 129 /tmp/in-rebuild /tmp/rebuild-sleep

[[ $failures == 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "collect interrupts: all cases passed"
