#!/usr/bin/env bash
# The sandbox keeps everything a command does away from the host, except what it writes
# into a shared folder; fakes, files and trees land where they are asked to; exit
# statuses pass through.
set -euo pipefail

top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
run=$top/tests/sandbox/run

if [[ $(id -u) != 0 ]]; then
  echo "sandbox_test: needs root, skipped"
  exit 77
fi

work=$(mktemp -d /tmp/vx-sandbox-test.XXXXXX)
host_tmp_marker=$(mktemp /tmp/vx-sandbox-host-marker.XXXXXX)
trap 'rm -rf -- "$work" "$host_tmp_marker"' EXIT
export HOST_TMP_MARKER=$host_tmp_marker   # a host file in /tmp that must not show inside
out=$work/out
mkdir -p "$out" "$work/anchors" "$work/in" "$work/tree/sbin" "$work/tree/etc/pev"
export TMPDIR=$work/anchors   # the sandbox's own temporary folder goes here

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { # what expected actual
  if [[ $2 != "$3" ]]; then fail "$1: expected [$2], got [$3]"; fi
}

# Host state before.
host_paths=(/etc/pev/x /opt/kiv/y /opt/kiv/probe.txt /usr/sbin/grubby /usr/sbin/vx-tree-tool
            /etc/pev/from-tree /usr/local/bin/vx-fake-tool /usr/lib/vx-tree-link)
for p in "${host_paths[@]}"; do
  if [[ -e $p || -L $p ]]; then
    echo "sandbox_test: $p already exists on this host, skipped"
    exit 77
  fi
done
. "$top/tests/support/rpmdb_state.sh"
db_before=$(rpmdb_state)
os_release_before=$(cat /etc/os-release)

# A small package that installs a file below /opt/kiv.
cat > "$work/in/probe.spec" <<'EOF'
Name: vx-sandbox-probe
Version: 1.0
Release: 1
Summary: sandbox probe
License: MIT
BuildArch: noarch
AutoReqProv: no
%description
probe
%install
mkdir -p %{buildroot}/opt/kiv
echo probe > %{buildroot}/opt/kiv/probe.txt
%files
/opt/kiv/probe.txt
EOF
# --nodeps and a private %_dbpath keep rpmbuild away from the host's rpm database.
rpmbuild -bb --quiet --nodeps --define "_topdir $work/rpmbuild" --define "_dbpath $work/rpmdb" \
  --define '_build_id_links none' --define '_binary_payload w2.gzdio' "$work/in/probe.spec" >/dev/null
rpm_file=$(echo "$work"/rpmbuild/RPMS/noarch/vx-sandbox-probe-1.0-1.noarch.rpm)
cp "$rpm_file" "$work/in/"

echo 'tree file' > "$work/tree/sbin/vx-tree-tool"
echo 'pev from tree' > "$work/tree/etc/pev/from-tree"
# A link to an absolute target in a folder the host has (laid as a link, not a placeholder).
mkdir -p "$work/tree/usr/lib"
ln -s /opt/kiv/probe.txt "$work/tree/usr/lib/vx-tree-link"
printf 'NAME="CentOS Linux"\nVERSION_ID="7"\nID="centos"\n' > "$work/in/os-release"
printf '#!/bin/sh\necho copied fake\n' > "$work/in/fake-src"

# One sandbox run does the writes and reports back through the shared folder.
inside_script='
set -u
out=$1
mkdir -p /etc/pev /opt/kiv
echo x > /etc/pev/x
echo y > /opt/kiv/y
echo grubby > /usr/sbin/grubby
cat /etc/pev/x /opt/kiv/y /usr/sbin/grubby > "$out/written"
rpm -i --nodeps "$2" 2>/dev/null
echo "$?" > "$out/rpm-install-status"
rpm -q vx-sandbox-probe > "$out/rpm-q" 2>&1
cat /opt/kiv/probe.txt > "$out/probe"
rpm --eval %_dbpath > "$out/dbpath"
command -v dmidecode > "$out/fake-path"
dmidecode -t 1 > "$out/fake-output"
command -v vx-fake-tool > "$out/bare-fake-path"
/opt/kiv/bin/copied > "$out/copied-output"
stat -c %a /opt/kiv/bin/copied > "$out/copied-mode"
cat /usr/sbin/vx-tree-tool /etc/pev/from-tree > "$out/tree"
readlink /usr/lib/vx-tree-link > "$out/tree-link"
sed -n "s/^ID=//p" /etc/os-release > "$out/os-id"
stat -c %a /etc/pev/mode-file > "$out/file-mode"
echo "$A|$B" > "$out/env"
pwd > "$out/cwd"
echo "${VX_SANDBOX:-}" > "$out/marker"
if touch "$VX_SOURCE_DIR/.vx-sandbox-write-probe" 2>/dev/null; then echo writable; else echo read-only; fi > "$out/source-tree"
if [ -e "$HOST_TMP_MARKER" ]; then echo 1; else echo 0; fi > "$out/tmp-entries"
chmod 0600 /dev/null && stat -c %a /dev/null > "$out/dev-null-mode"
exit 42
'
set +e
VX_SOURCE_DIR=$top "$run" --share "$out" --ro "$work/in" \
  --fake /usr/sbin/dmidecode:'echo "fake dmidecode $*"' \
  --fake vx-fake-tool:'echo bare' \
  --fake-cmd /opt/kiv/bin/copied:"$work/in/fake-src" \
  --tree "$work/tree" \
  --os-release "$work/in/os-release" \
  --file "$work/in/os-release:/etc/pev/mode-file:0600" \
  --env A=1 --env 'B=two words' --cwd /etc \
  -- bash -c "$inside_script" inside "$out" "$work/in/$(basename "$rpm_file")"
status=$?
set -e

expect_eq "exit status" 42 "$status"
host_null=$(stat -c %a /dev/null)
if [[ $host_null != 666 ]]; then
  chmod 0666 /dev/null
  echo "FAIL: a mode change of /dev/null inside reached the host's node ($host_null)" >&2
  exit 1
fi
expect_eq "/dev/null mode inside" 600 "$(cat "$out/dev-null-mode" 2>/dev/null)"
expect_eq "written inside" $'x\ny\ngrubby' "$(cat "$out/written" 2>/dev/null)"
expect_eq "rpm install inside" 0 "$(cat "$out/rpm-install-status" 2>/dev/null)"
expect_eq "rpm -q inside" vx-sandbox-probe-1.0-1.noarch "$(cat "$out/rpm-q" 2>/dev/null)"
expect_eq "package file inside" probe "$(cat "$out/probe" 2>/dev/null)"
expect_eq "dbpath inside" /var/lib/rpm "$(cat "$out/dbpath" 2>/dev/null)"
expect_eq "fake found at its path" /usr/sbin/dmidecode "$(cat "$out/fake-path" 2>/dev/null)"
expect_eq "fake output" "fake dmidecode -t 1" "$(cat "$out/fake-output" 2>/dev/null)"
expect_eq "bare fake name" /usr/local/bin/vx-fake-tool "$(cat "$out/bare-fake-path" 2>/dev/null)"
expect_eq "copied fake" "copied fake" "$(cat "$out/copied-output" 2>/dev/null)"
expect_eq "copied fake mode" 755 "$(cat "$out/copied-mode" 2>/dev/null)"
expect_eq "tree" $'tree file\npev from tree' "$(cat "$out/tree" 2>/dev/null)"
expect_eq "tree link" /opt/kiv/probe.txt "$(cat "$out/tree-link" 2>/dev/null)"
expect_eq "os-release" '"centos"' "$(cat "$out/os-id" 2>/dev/null)"
expect_eq "file mode" 600 "$(cat "$out/file-mode" 2>/dev/null)"
expect_eq "env" "1|two words" "$(cat "$out/env" 2>/dev/null)"
expect_eq "cwd" /etc "$(cat "$out/cwd" 2>/dev/null)"
expect_eq "marker" 1 "$(cat "$out/marker" 2>/dev/null)"
expect_eq "source tree" read-only "$(cat "$out/source-tree" 2>/dev/null)"
expect_eq "private /tmp" 0 "$(cat "$out/tmp-entries" 2>/dev/null)"

# Nothing survives on the host.
for p in "${host_paths[@]}"; do
  if [[ -e $p || -L $p ]]; then fail "$p exists on the host"; fi
done
[[ ! -e $top/.vx-sandbox-write-probe ]] || fail "write reached the source tree"
expect_eq "host rpm database" "$db_before" "$(rpmdb_state)"
expect_eq "host os-release" "$os_release_before" "$(cat /etc/os-release)"
expect_eq "no sandbox folders left" "" "$(ls -A "$work/anchors")"

# Exit statuses: plain, signal-free failure, command not found, setup failure.
set +e
"$run" -- true; expect_eq "status true" 0 $?
"$run" -- sh -c 'exit 3'; expect_eq "status 3" 3 $?
"$run" -- /no/such/command 2>/dev/null; expect_eq "missing command" 127 $?
"$run" --file /no/such/file:/etc/x -- true 2>"$work/err"; expect_eq "setup failure" 125 $?
grep -q '^sandbox: no such file: /no/such/file' "$work/err" || fail "setup failure message: $(cat "$work/err")"
"$run" --bogus -- true 2>/dev/null; expect_eq "unknown option" 125 $?
VX_SANDBOX=1 "$run" -- true 2>/dev/null; expect_eq "nested call refused" 125 $?
set -e

# Standard input and output pass through without a terminal.
expect_eq "stdin" "through" "$(echo through | "$run" -- cat)"

# Processes left behind are ended with the sandbox.
"$run" -- sh -c 'sleep 31.4159 >/dev/null 2>&1 &'
sleep 0.2
if pgrep -f 'sleep 31[.]4159' >/dev/null; then
  fail "background process outlived the sandbox"
  pkill -f 'sleep 31[.]4159' || true
fi

"$run" --help | grep -q -- '--share DIR' || fail "--help lacks the usage text"

# A build folder (one with a CMakeCache.txt) among the read-only folders is copy-on-write:
# `cmake --install` writes its install_manifest.txt there; the host's folder stays as it was.
mkdir -p "$work/project/build" "$work/project/src"
echo "# cache" > "$work/project/build/CMakeCache.txt"
got=$("$run" --ro "$work/project" -- sh -c '
  echo manifest > "$1/build/install_manifest.txt" && cat "$1/build/install_manifest.txt"
  if touch "$1/src/x" 2>/dev/null; then echo src-writable; else echo src-read-only; fi' sh "$work/project" 2>&1)
expect_eq "build folder copy-on-write" $'manifest\nsrc-read-only' "$got"
[[ ! -e $work/project/build/install_manifest.txt && ! -e $work/project/src/x ]] ||
  fail "a write inside reached the host's project folder"

# The project's trees are bound below /.vx-sandbox-host, wherever they lie on the host: no mount
# point shows at their host paths (nor below /var, /opt, /usr, /etc, ...), which lead there; inside,
# VX_SOURCE_DIR and VX_BINARY_DIR name them there, in reach under a mount over a parent folder.
mkdir -p "$work/checkout/build"
echo "# cache" > "$work/checkout/build/CMakeCache.txt"
echo code > "$work/checkout/file"
got=$(VX_SOURCE_DIR=$work/checkout VX_BINARY_DIR=$work/checkout/build "$run" -- bash -c '
  echo "$VX_SOURCE_DIR|$VX_BINARY_DIR"
  readlink -f "$1" "$2"
  awk "{ print \$5 }" /proc/self/mountinfo | grep -Ev "^/$|^/(proc|sys|dev|tmp)(/|$)|^/\.vx-sandbox-host/" ||
    echo "no other mount point"
  [ -L "$2" ] && echo "the host path is a link"
  cat "$1/file"
  mount -t tmpfs vx-cover "${2%/*}" && mount -t tmpfs vx-cover /tmp && cat "$VX_SOURCE_DIR/file" &&
    echo built > "$VX_BINARY_DIR/x" && cat "$VX_BINARY_DIR/x"' sh "$work/checkout" "$top" 2>&1)
expect_eq "trees below /.vx-sandbox-host" "/.vx-sandbox-host$work/checkout|/.vx-sandbox-host$work/checkout/build
/.vx-sandbox-host$work/checkout
/.vx-sandbox-host$(readlink -f "$top")
no other mount point
the host path is a link
code
code
built" "$got"
[[ ! -e $work/checkout/build/x ]] || fail "a write inside reached the host's build folder"

# The upper layer in sight, read-only: what the command wrote and removed, and not what it only
# sees of the host through the lower layer.
got=$("$run" -- bash -c 'mkdir -p /etc/pev && echo mine > /etc/pev/x && rm /etc/os-release && cd "$VX_SANDBOX_UPPER" &&
  { [ -f etc/pev/x ] && echo written; [ -c etc/os-release ] && echo "removed: a whiteout"
    [ -e etc/passwd ] || echo "the host alone: not there"; touch probe 2>/dev/null || echo read-only; }' 2>&1)
expect_eq "the upper layer" $'written\nremoved: a whiteout\nthe host alone: not there\nread-only' "$got"

if ((failures)); then
  echo "sandbox_test: $failures failure(s)" >&2
  exit 1
fi
echo "sandbox_test: ok"
