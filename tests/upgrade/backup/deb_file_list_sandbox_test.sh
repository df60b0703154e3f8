#!/usr/bin/env bash
# The backup stage's package file list on UBUNTU (tests/upgrade/backup/backup_stage_driver), inside
# the sandbox in a small root (tests/support/small_root.sh) with the real dpkg, dpkg-query and sort
# over a small dpkg database laid here: more packages than one start names, packages qualified by
# their architecture, one without files, one whose files list is missing, one with only its
# configuration files left, diversions of every kind, and a package that dpkg -l names and that is
# gone when its files are asked for. The listing of many packages per start and the listing of one
# package per start (a dpkg that refuses more) give the same log lines, the same package list file
# (content and mode) and the same saved tree, in the C locale and in one that collates otherwise.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
driver=$build/tests/backup_stage_driver

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  require_root_and_built deb_file_list_sandbox_test "$driver"
  work=$(mktemp -d /tmp/vx-deb-file-list.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build "$top/tests/sandbox/run" --ro "$work" -- bash "${BASH_SOURCE[0]}" "$work"
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
small_root=$top/tests/support/small_root.sh
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

U=/tmp/debroot
"$small_root" lay "$U" dpkg dpkg-query awk sort du df rm rsync "$driver=/tools/backup_stage_driver" \
  --link Velantrimox_rsync=rsync
mkdir -p "$U/opt/pev" "$U/backup" "$U/target/pev-upgrade" "$U/etc/pev" "$U/etc/dpkg"
# (the store on a file system of its own, so that its free space is the same in every run; root's
# and writable by root alone, as every store must be: a tmpfs is 1777 unless told)
mount -t tmpfs -o size=2g,mode=0755 vxstore "$U/backup"
printf '[backup]\nbackup_dir = /usr;/etc;/boot;/var;/opt\nstore_path = /backup\nexclude_dir = /var/log;/opt/pev\n[log]\nlog_level = debug\n' \
  >"$U/etc/pev/pev.conf"
# A locale whose collation is not the bytes' order ("a-b" beside "ab", "B" beside "b").
mkdir -p "$U/usr/lib/locale/en_US.UTF-8"
localedef -i en_US -f UTF-8 "$U/usr/lib/locale/en_US.UTF-8" 2>/dev/null ||
  fail "no en_US.UTF-8 locale could be built"

# ---------------------------------------------------------------- the dpkg database
db=$U/var/lib/dpkg
mkdir -p "$db/info" "$db/updates"
echo 1 >"$db/info/format"
: >"$db/status"
# package NAME ARCH MULTIARCH STATE [PATH...]: a status entry and, unless NAME is nolist, the
# files list (a path beginning with "+" is listed and laid, a plain one only listed).
package() {
  local name=$1 arch=$2 multiarch=$3 state=$4 list p entry
  shift 4
  {
    echo "Package: $name"
    echo "Status: $state"
    echo "Priority: optional"
    echo "Maintainer: Velantrimox tests <tests@example.org>"
    echo "Architecture: $arch"
    [[ $multiarch == - ]] || echo "Multi-Arch: $multiarch"
    echo "Version: 1.0"
    [[ $state == *config-files ]] && echo "Config-Version: 1.0"
    echo "Description: $name"
    echo
  } >>"$db/status"
  [[ $name == nolist ]] && return
  list=$db/info/$name.list
  [[ $multiarch == same ]] && list=$db/info/$name:$arch.list
  : >"$list"
  for p in "$@"; do
    entry=${p#+}
    [[ $entry == / ]] || entry=${entry%/}
    echo "$entry" >>"$list"
    if [[ $p == +*/ ]]; then
      mkdir -p "$U$entry"
    elif [[ $p == +* ]]; then
      mkdir -p "$(dirname "$U$entry")" && echo "$p" >"$U$entry"
    fi
  done
}
ok='install ok installed'
package alpha amd64 - "$ok" /. /usr /usr/bin +/usr/bin/alpha +/usr/bin/zed /usr/share +/usr/share/vx/ \
  +/usr/share/vx/ab +/usr/share/vx/a-b +/usr/share/vx/B +/usr/share/vx/b +/usr/share/vx/_c '+/usr/share/vx/a c' \
  +/usr/share/vx/é +/usr/share/vx/e +/usr/share/vx/f /usr/share/vx/missing +/srv/alpha/x +/srv/alpha/X
package libbeta amd64 same "$ok" /. /usr /usr/lib +/usr/lib/libbeta.so.1 +/etc/beta.conf
package libbeta i386 same "$ok" /. /usr /usr/lib32 +/usr/lib32/libbeta.so.1 +/etc/beta.conf
package empty all - "$ok"
package nolist all - "$ok"
package foreign i386 - "$ok" /. /usr /usr/bin +/usr/bin/foreign +/usr/bin/zed +/usr/bin/zed.distrib
package gone amd64 - 'deinstall ok config-files' /etc +/etc/gone.conf
for i in $(seq -w 0 419); do
  package "gen$i" all - "$ok" /. /usr /usr/share "+/usr/share/gen/$i-a" "+/usr/share/gen/$i.b" "+/srv/gen/$i/Z" \
    "+/srv/gen/$i/z"
done
# zed diverted by foreign (which ships it too), alpha's own binary diverted locally.
printf '%s\n' /usr/bin/zed /usr/bin/zed.distrib foreign /usr/bin/alpha /usr/bin/alpha.orig ':' >"$db/diversions"

# ---------------------------------------------------------------- a dpkg that counts its starts
# It names "vanished" in dpkg -l (as if the package went away right after) and records how many
# packages each start names; with /tmp/dpkg-one-by-one it refuses a start naming more than one.
mkdir -p "$U/srv/vxtools"
cp -a "$U/usr/bin/dpkg" "$U/srv/vxtools/dpkg"
cat >"$U/usr/bin/dpkg" <<'SH'
#!/bin/sh
if [ "$1" = -l ]; then
  /srv/vxtools/dpkg "$@" | awk 'NR == 300 { print "ii  vanished  1.0  all  gone already" } { print }'
  exit 0
fi
n=0
for a in "$@"; do
  case $a in -L | --) ;; *) n=$((n + 1)) ;; esac
done
echo "$n" >>/tmp/dpkg-starts
[ "$n" -gt 1 ] && [ -e /tmp/dpkg-one-by-one ] && { echo "dpkg: one package per start" >&2; exit 2; }
exec /srv/vxtools/dpkg "$@"
SH
chmod 755 "$U/usr/bin/dpkg"

"$small_root" enter "$U" dpkg-query -L empty nolist libbeta:i386 >/tmp/probe.out 2>/tmp/probe.err ||
  fail "dpkg-query cannot read the laid database: $(cat /tmp/probe.err)"
grep -qx "Package 'empty' does not contain any files (!)" /tmp/probe.out || fail "no line for the package without files"
grep -qx '' /tmp/probe.out || fail "dpkg-query puts no empty line between two packages"

# run NAME LOCALE: the stage in the root; its log lines without times and the commands it ran,
# the package list file with its mode, and the saved tree, in /tmp/NAME.outcome.
run() {
  local name=$1 status=0
  rm -f "$U/target/pev-upgrade/deb_file_lists" "$U/tmp/dpkg-starts"
  LC_ALL=$2 "$small_root" enter "$U" /tools/backup_stage_driver UBUNTU /target >"/tmp/$name.out" 2>&1 </dev/null ||
    status=$?
  if [[ $status != 0 ]]; then
    fail "$name: status $status"
    tail -20 "/tmp/$name.out" >&2
  fi
  {
    # (the store's room is measured before it is emptied: the second run finds the first's copy)
    grep -v -e 'run cmd:' -e ' left space is [0-9]*, its allocation unit' -e ' inodes that its emptying frees$' "/tmp/$name.out" |
      sed -E -e 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:,.]+ //' -e 's/(start time is:).*/\1/'
    echo "-- list $(stat -c %a "$U/target/pev-upgrade/deb_file_lists")"
    cat "$U/target/pev-upgrade/deb_file_lists"
    echo "-- saved"
    (cd "$U/backup" && find . -printf '%p %y %m %U %G %s %l\n' | sort)
  } >"/tmp/$name.outcome"
  cp "$U/tmp/dpkg-starts" "/tmp/$name.starts"
  cp "$U/target/pev-upgrade/deb_file_lists" "/tmp/$name.list"
}

for locale in C en_US.UTF-8; do
  rm -f "$U/tmp/dpkg-one-by-one"
  run "batch-$locale" "$locale"
  touch "$U/tmp/dpkg-one-by-one"
  run "single-$locale" "$locale"
  diff -u "/tmp/single-$locale.outcome" "/tmp/batch-$locale.outcome" >&2 ||
    fail "$locale: one package per start and many per start differ"
  # 427 packages and "vanished" in the second slice of 200: three starts for many packages, then
  # one per package of the slice that holds it.
  [[ $(grep -cvx 1 "/tmp/batch-$locale.starts") == 3 ]] || fail "$locale: not three starts for many packages"
  [[ $(grep -cx 1 "/tmp/batch-$locale.starts") == 200 ]] || fail "$locale: not one start per package of one slice"
  [[ $(grep -cx 1 "/tmp/single-$locale.starts") == 428 ]] || fail "$locale: not one start per package"
done

list=/tmp/batch-C.list
for path in /usr/bin/alpha /usr/bin/zed /usr/lib32/libbeta.so.1 /etc/gone.conf /srv/gen/419/z /usr/share/vx/é; do
  grep -qxF -- "$path" "$list" || fail "the package list file lacks $path"
done
! grep -qvE '^/[^.]' "$list" || fail "a line that is no existing path was listed: $(grep -vE '^/[^.]' "$list" | head -1)"
! grep -qx /usr/share/vx/missing "$list" || fail "a path that does not exist was listed"
grep -qx -- '-- list 644' /tmp/batch-C.outcome || fail "the package list file's mode"
# Each package's paths in reverse sorted order, in the locale the stage runs in.
grep -x -e '/srv/alpha/.*' -e '/usr/share/vx/.*' "$list" >/tmp/alpha-C
LC_ALL=C sort -r /tmp/alpha-C | diff -u - /tmp/alpha-C >&2 || fail "C: alpha's paths not in reverse byte order"
grep -x -e '/srv/alpha/.*' -e '/usr/share/vx/.*' /tmp/batch-en_US.UTF-8.list >/tmp/alpha-en
LOCPATH=$U/usr/lib/locale LC_ALL=en_US.UTF-8 sort -r /tmp/alpha-en | diff -u - /tmp/alpha-en >&2 ||
  fail "en_US.UTF-8: alpha's paths not in reverse order of that locale"
cmp -s /tmp/alpha-C /tmp/alpha-en && fail "en_US.UTF-8: the same order as in the C locale"
umount "$U/backup"
if ((failures)); then
  echo "deb_file_list_sandbox_test: $failures failure(s)" >&2
  exit 1
fi
echo "deb_file_list_sandbox_test: all checks passed"
