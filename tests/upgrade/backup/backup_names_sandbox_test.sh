#!/usr/bin/env bash
# Names a backup must carry or refuse, on both roads, in one small root inside the sandbox
# (tests/support/small_root.sh, the sample CentOS 7 host of the fixture builder with its real rpm
# database, real rsync): the backup stage of Velantrimox-upgrade-plus (tests/upgrade/backup/
# backup_stage_driver, rsync as Velantrimox_rsync) and the built Velantrimox-upgrade backup.
# A name with a line end (also one that reads ".." as a line), a Latin-1 name and a path of 4,095
# bytes arrive in the store (the in-place stage; the standalone command refuses the first two); a
# path of 4,230 bytes fails the backup with a line naming it; a refusal keeps the whole backup in
# the store, its record and the standalone command's flag;
# a hard-linked pair more than 30,000 entries apart stays one inode; a listed file that vanishes
# during the copy is counted in a warning.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
driver=$build/tests/backup_stage_driver
prog=$build/src/programs/Velantrimox-upgrade

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  require_root_and_built backup_names_sandbox_test "$driver"
  require_root_and_built backup_names_sandbox_test "$prog"
  work=$(mktemp -d /tmp/vx-backup-names.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  cat >"$work/packages.json" <<'JSON'
[{"name": "vxapp", "version": "1.0", "release": "1.el7", "arch": "noarch",
  "files": [{"path": "/srv/vxapp/app.conf", "content": "port=80\n"}]}]
JSON
  python3 "$top/tests/fixtures/fixture.py" build "$work/packages.json" -o "$work/rpms" >/dev/null
  python3 "$top/tests/fixtures/fixture.py" host "$work/host" --flavor centos7 \
    --extract "$work/rpms/vxapp-1.0-1.el7.noarch.rpm" >/dev/null
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build "$top/tests/sandbox/run" --ro "$work" -- bash "${BASH_SOURCE[0]}" "$work"
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
work=$1
small_root=$top/tests/support/small_root.sh
R=/tmp/namesroot
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
mkdir -p "$R"
cp -a "$work/host/." "$R/"
"$small_root" lay "$R" rpm rpmdb awk sort du df rm rsync sync "$driver=/tools/backup_stage_driver" \
  "$prog=/usr/bin/Velantrimox-upgrade" --copy /usr/lib/rpm --copy /etc/rpm --link Velantrimox_rsync=rsync >/dev/null
mkdir -p "$R/opt/pev" "$R/etc/pev" "$R/opt/kiv" "$R/etc/kiv" "$R/var/log" "$R/pevstore" "$R/kivstore" "$R/data"
cat >"$R/etc/pev/pev.conf" <<'CONF'
[backup]
backup_dir = /usr;/etc;/boot;/var;/opt;/data
store_path = /pevstore
exclude_dir = /opt/pev;/var/log
[log]
log_level = debug
CONF
cat >"$R/etc/kiv/kiv.conf" <<'CONF'
[backup]
store_path=/kivstore
backup_dir=/usr;/etc;/boot;/var;/run;/data
exclude_dir=/var/log
CONF

# deep DIR LENGTH: a file below DIR (inside the root) whose path there has LENGTH bytes, made
# folder by folder; prints that path.
deep() {
  python3 - "$R" "$1" "$2" <<'PY'
import os, sys
root, rel, length = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.makedirs(root + rel, exist_ok=True)
fd, path = os.open(root + rel, os.O_RDONLY), rel
while length - len(path) > 250:
    os.mkdir("d" * 200, dir_fd=fd)
    fd, path = os.open("d" * 200, os.O_RDONLY, dir_fd=fd), path + "/" + "d" * 200
name = "f" * (length - len(path) - 1)
os.write(os.open(name, os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd), b"deep\n")
print(path + "/" + name)
PY
}
# in_store STORE PATH: what the store holds at PATH (a path that may be longer than a call takes).
in_store() {
  python3 - "$R$1" "$2" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
parts = sys.argv[2].strip("/").split("/")
for part in parts[:-1]:
    fd = os.open(part, os.O_RDONLY, dir_fd=fd)
print(open(os.open(parts[-1], os.O_RDONLY, dir_fd=fd)).read(), end="")
PY
}
# listing STORE: every name below the store with its size, for "unchanged".
listing() { (cd "$R$1" && find . -printf '%p %s %i\n' | sort); }

# pev NAME WANT: the stage; its output in /tmp/NAME.out. kiv NAME WANT: the standalone command's
# backup into an emptied store; its log in /tmp/NAME.out.
pev() {
  local status=0
  "$small_root" enter "$R" /tools/backup_stage_driver OTHERS /target >"/tmp/$1.out" 2>&1 </dev/null || status=$?
  [[ $status == "$2" ]] || { fail "$1: status $status, expected $2"; grep ERROR "/tmp/$1.out" | tail -3 >&2; }
}
kiv() {
  local status=0
  find "$R/kivstore" -mindepth 1 -delete
  : >"$R/var/log/kiv.log"
  "$small_root" enter "$R" /usr/bin/Velantrimox-upgrade backup >/dev/null 2>&1 </dev/null || status=$?
  cp "$R/var/log/kiv.log" "/tmp/$1.out"
  [[ $status == "$2" ]] || { fail "$1: status $status, expected $2"; grep ERROR "/tmp/$1.out" | tail -3 >&2; }
}
# kiv_kept NAME: the standalone command's backup refused over the whole backup in its store: status
# 1, the store, its record and the flag as they were, and the closing line says nothing changed.
kiv_kept() {
  local status=0
  [[ -f $R/kivstore/.backup-complete && -e $R/opt/kiv/.backup_complete_flag ]] || fail "$1: no whole backup before"
  listing /kivstore >"/tmp/$1.before"
  : >"$R/var/log/kiv.log"
  "$small_root" enter "$R" /usr/bin/Velantrimox-upgrade backup >/dev/null 2>&1 </dev/null || status=$?
  cp "$R/var/log/kiv.log" "/tmp/$1.out"
  [[ $status == 1 ]] || fail "$1: status $status, expected 1"
  listing /kivstore | diff -u "/tmp/$1.before" - >&2 || fail "$1: the store changed"
  [[ -e $R/opt/kiv/.backup_complete_flag ]] || fail "$1: the flag of the whole backup went"
  grep -qF "nothing was changed; the store /kivstore still holds the whole backup of " "/tmp/$1.out" ||
    fail "$1: the closing line does not say that nothing was changed"
}
has() { grep -qF -- "$3" "/tmp/$2.out" || fail "$1: no line '$3'"; }
lacks() { ! grep -qF -- "$3" "/tmp/$2.out" || fail "$1: a line '$3'"; }

# ---- names with line ends and a path of 4,095 bytes
mkdir -p "$R/data/names"
echo two >"$R/data/names/two"$'\n'"lines"
echo dots >"$R/data/names/x"$'\n'..$'\n'
latin1=$'caf\xe9.txt'
echo latin >"$R/data/names/$latin1"
long=$(deep /data/long 4095)
pev pev-carried 0
has pev-carried pev-carried "complete backup stage"
has pev-carried pev-carried "--from0 --files-from=/opt/pev/rpm_files_list / /pevstore"
[[ $(in_store /pevstore "/data/names/two"$'\n'"lines") == two ]] || fail "pev-carried: the two-line name is not saved"
[[ $(in_store /pevstore "/data/names/x"$'\n'..$'\n') == dots ]] || fail "pev-carried: the dotted name is not saved"
[[ $(in_store /pevstore "$long") == deep ]] || fail "pev-carried: the 4,095-byte path is not saved"
cmp -s "$R/data/names/$latin1" "$R/pevstore/data/names/$latin1" || fail "pev-carried: the Latin-1 name is not saved"
for top in tmp root proc sys; do
  [[ ! -e $R/pevstore/$top ]] || fail "pev-carried: /$top, outside the backup folders, is in the store"
done
tr '\0' '\n' <"$R/opt/pev/rpm_files_list" | grep -qx /data/names/two ||
  fail "pev-carried: the list file does not hold the name NUL-ended"
# (the standalone command's lists hold a path a line: it refuses such a name, loudly, before it
# touches the store: a whole backup there stays whole, with its record and the flag)
mv "$R/data/names" "$R/names.aside"
kiv kiv-carried 0
has kiv-carried kiv-carried "[Backup]: complete backup stage"
[[ $(in_store /kivstore "$long") == deep ]] || fail "kiv-carried: the 4,095-byte path is not saved"
mv "$R/names.aside" "$R/data/names"
kiv_kept kiv-garbled
has kiv-garbled kiv-garbled "[Backup]: /data/names have garbled file"
rm -rf "$R/data/names"
rm -rf "$R/data/long"

# ---- a path of 4,230 bytes: status 1, the line naming it, no complete backup
long=$(deep /data/long 4230)
line="cannot back up $long: its path is 4230 bytes long, and a path that rsync can save has at most 4095: shorten it or leave its folder out"
listing /pevstore >/tmp/pevstore.before
pev pev-long 1
has pev-long pev-long "[ ERROR ] - [upgrade] - [backup] - $line"
lacks pev-long pev-long "complete backup stage"
lacks pev-long pev-long "start to do rsync"
listing /pevstore | diff -u /tmp/pevstore.before - >&2 || fail "pev-long: the store changed"
[[ $(head -1 "$R/pevstore/.backup-complete") == "backup-complete 1" ]] || fail "pev-long: the record of the whole backup went"
kiv_kept kiv-long
has kiv-long kiv-long "[Backup]: $line"
lacks kiv-long kiv-long "complete backup stage"
# (the same path in an excluded folder is left out as any other)
sed -i 's|^exclude_dir = .*|&;/data/long|' "$R/etc/pev/pev.conf"
pev pev-long-excluded 0
sed -i 's|;/data/long$||' "$R/etc/pev/pev.conf"
rm -rf "$R/data/long"

# ---- a hard-linked pair more than 30,000 entries apart (two chunks), and a file that vanishes
# before the copy (a Velantrimox_rsync that removes it, then runs the real one)
echo one >"$R/data/h1"
mkdir -p "$R/data/many/sub"
python3 -c 'import os, sys
for i in range(30010): open(os.path.join(sys.argv[1], "f%05d" % i), "w").close()' "$R/data/many"
ln "$R/data/h1" "$R/data/many/sub/h2"
echo gone >"$R/data/vanishing"
rm "$R/usr/bin/Velantrimox_rsync"
printf '#!/bin/sh\nrm -f /data/vanishing\nexec rsync "$@"\n' >"$R/usr/bin/Velantrimox_rsync"
chmod 755 "$R/usr/bin/Velantrimox_rsync"
pev pev-apart 0
has pev-apart pev-apart "backup process 50%"
has pev-apart pev-apart "[ WARNING ] - [upgrade] - [backup] - 1 listed paths vanished during the copy"
[[ -f $R/pevstore/data/h1 && $(stat -c %i "$R/pevstore/data/h1") == $(stat -c %i "$R/pevstore/data/many/sub/h2") ]] ||
  fail "pev-apart: the pair is two files in the store"
mv "$R/usr/bin/rsync" "$R/usr/bin/rsync.real"
printf '#!/bin/sh\nrm -f /data/vanishing\nexec rsync.real "$@"\n' >"$R/usr/bin/rsync"
chmod 755 "$R/usr/bin/rsync"
echo gone >"$R/data/vanishing"
kiv kiv-apart 0
has kiv-apart kiv-apart "[Backup]: 1 listed paths vanished during the copy"
[[ $(stat -c %i "$R/kivstore/data/h1") == $(stat -c %i "$R/kivstore/data/many/sub/h2") ]] ||
  fail "kiv-apart: the pair is two files in the store"

if ((failures)); then
  echo "backup_names_sandbox_test: $failures failure(s)" >&2
  exit 1
fi
echo "backup_names_sandbox_test: all passed"
