#!/usr/bin/env bash
# The backup stage, as the `backup` sub-command runs it (tests/upgrade/backup/backup_stage_driver),
# inside the sandbox in small roots (tests/support/small_root.sh): the sample CentOS 7 host of the
# fixture builder with its real rpm database for OTHERS, and this machine's real dpkg database for
# UBUNTU. Real rpm, dpkg, awk, sort, du, rm and rsync (as Velantrimox_rsync); the fake is a
# Velantrimox_rsync answering 23 or 24 (or blocking, for the interrupt) around the real one. Store
# paths on small tmpfs mounts for the space rule (one under a name with a blank, which shifts df's
# columns) and the mount-point case.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
driver=$build/tests/backup_stage_driver

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  require_root_and_built backup_sandbox_test "$driver"
  work=$(mktemp -d /tmp/vx-backup-sandbox.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  cat >"$work/packages.json" <<'JSON'
[{"name": "vxapp", "version": "1.0", "release": "1.el7", "arch": "noarch",
  "files": [
    {"path": "/srv/vxapp/bin/run", "shell": "echo run"},
    {"path": "/srv/vxapp/etc/app.conf", "content": "port=80\n", "mode": "0640", "user": "nobody", "group": "nobody"},
    {"path": "/srv/vxapp/secret", "content": "s3cret\n", "mode": "0600"},
    {"path": "/srv/vxapp/current", "symlink": "bin"},
    {"path": "/srv/vxapp/var", "dir": true, "mode": "0750"},
    {"path": "/etc/vxapp.conf", "content": "a=1\n"},
    {"path": "/etcd/vx.conf", "content": "beside etc\n"},
    {"path": "/usr/bin/vxapp", "shell": "echo vxapp"},
    {"path": "/opt/vxapp/blob", "size": 8192}]},
 {"name": "vxlib", "version": "2.0", "release": "1.el7", "arch": "noarch",
  "files": [{"path": "/srv/vxlib/lib.so", "content": "lib\n"}, {"path": "/etc/vxlib.conf", "content": "b=2\n"}]},
 {"name": "filesystem", "version": "3.2", "release": "25.el7", "arch": "noarch",
  "files": [{"path": "/srv/fsonly/marker", "content": "never from the package side\n"}]}]
JSON
  python3 "$top/tests/fixtures/fixture.py" build "$work/packages.json" -o "$work/rpms" >/dev/null
  python3 "$top/tests/fixtures/fixture.py" host "$work/host" --flavor centos7 \
    --extract "$work/rpms/vxapp-1.0-1.el7.noarch.rpm" --extract "$work/rpms/vxlib-2.0-1.el7.noarch.rpm" \
    --extract "$work/rpms/filesystem-3.2-25.el7.noarch.rpm" >/dev/null
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build "$top/tests/sandbox/run" --ro "$work" -- bash "${BASH_SOURCE[0]}" "$work"
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
work=$1
. "$top/tests/support/in_sandbox.sh"
small_root=$top/tests/support/small_root.sh
tree_diff=$top/tests/upgrade/backup/saved_tree_diff.py
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect_line FILE TEXT: FILE holds a line that ends with TEXT.
expect_line() {
  awk -v t="$2" 'length($0) >= length(t) && substr($0, length($0) - length(t) + 1) == t { found = 1 }
    END { exit !found }' "$1" || fail "no line ending with '$2' in $1"
}
no_line() { ! grep -qF -- "$2" "$1" || fail "unexpected '$2' in $1"; }
. "$top/tests/support/process_tree.sh"
. "$top/tests/support/changing_rsync.sh"
mode_of() { stat -c %a "$1"; }

# run_stage ROOT TYPE TARGET EXPECTED_STATUS NAME: the driver in ROOT; its output in /tmp/NAME.out.
run_stage() {
  local root=$1 type=$2 target=$3 want=$4 name=$5 status=0
  "$small_root" enter "$root" /tools/backup_stage_driver "$type" "$target" >"/tmp/$name.out" 2>&1 </dev/null ||
    status=$?
  if [[ $status != "$want" ]]; then
    fail "$name: status $status, expected $want"
    sed 's/^/    /' "/tmp/$name.out" | tail -30 >&2
  fi
}

# pev_conf ROOT [KEY=VALUE]...: the stage configuration of ROOT ([backup] keys, then log_level).
pev_conf() {
  local root=$1 level=info kv
  shift
  mkdir -p "$root/etc/pev"
  {
    echo "[backup]"
    for kv in "$@"; do
      [[ $kv == log_level=* ]] && level=${kv#log_level=} && continue
      echo "${kv%%=*} = ${kv#*=}"
    done
    printf '[log]\nlog_level = %s\n' "$level"
  } >"$root/etc/pev/pev.conf"
}

# Files of every kind, modes, owners and times, a folder excluded and its prefix sibling.
lay_data() {
  local d=$1/data
  mkdir -p "$d/sub/deep" "$d/emptydir" "$d/tmp/inner" "$d/tmp2"
  echo plain >"$d/file.txt"
  printf '#!/bin/sh\n' >"$d/setuid.sh" && chmod 4755 "$d/setuid.sh"
  echo owned >"$d/owned" && chown 1234:2345 "$d/owned" && chmod 0640 "$d/owned"
  echo deep >"$d/sub/deep/x"
  ln -s file.txt "$d/link"
  ln -s /etc/passwd "$d/abslink"
  ln -s /nowhere "$d/dangling"
  echo excluded >"$d/tmp/inner/x"
  echo kept >"$d/tmp2/kept.txt"
  chmod 0700 "$d/emptydir"
  find "$d" -depth -exec touch -h -d '2001-02-03 04:05:06.123456789' {} +
}

# ---------------------------------------------------------------- the install rule
cmake --install "$build" >/dev/null
[[ $(readlink /usr/bin/Velantrimox_rsync) == /usr/bin/rsync ]] || fail "cmake --install: no Velantrimox_rsync link"
version=$(Velantrimox_rsync --version)
[[ $version == "rsync  version"* ]] || fail "Velantrimox_rsync is no rsync"

# ---------------------------------------------------------------- the sample rpm host
R=/tmp/rpmroot
mkdir -p "$R"
cp -a "$work/host/." "$R/"
# /lib stays a link, /lib64 becomes a folder of its own (saved in full although /lib is a link).
rm "$R/lib64"
mkdir "$R/lib64"
echo local >"$R/lib64/libvx-local.so.1"
"$small_root" lay "$R" rpm rpmdb awk sort du df rm rsync "$driver=/tools/backup_stage_driver" \
  --copy /usr/lib/rpm --copy /etc/rpm --link Velantrimox_rsync=rsync
mkdir -p "$R/opt/pev" "$R/backup" "$R/target"
lay_data "$R"
"$small_root" enter "$R" rpm -qa | sort >/tmp/rpm-qa
printf '%s\n' filesystem-3.2-25.el7.noarch vxapp-1.0-1.el7.noarch vxlib-2.0-1.el7.noarch | diff -u - /tmp/rpm-qa >&2 ||
  fail "the sample host's rpm database is not as laid"
dirs='/usr;/etc;/boot;/var;/opt;/lib64;/data'

# room_needed OUT: the KiB that the run of OUT judged its backup to need in the store: its files and
# the folders the copy makes, in the store's allocation unit; room_inodes OUT: the inodes.
room_needed() {
  local kib
  kib=$(sed -n 's/.*- the copy makes [0-9]* folders and [0-9]* inodes in the store, its files take \([0-9]*\) KiB there$/\1/p' "$1")
  [[ -n $kib ]] || { fail "$1: no line of what the copy takes"; return 1; }
  echo "$kib"
}
room_inodes() { sed -n 's/.*- the copy makes [0-9]* folders and \([0-9]*\) inodes in the store.*/\1/p' "$1"; }
# room_figures: the store's size and free KiB, from its file system (stat -f: blocks of %S bytes).
room_figures() { stat -f -c '%b %a %S' "$R/backup" | awk '{ print $1 * $3 / 1024, $2 * $3 / 1024 }'; }

# 1. The whole stage: everything saved as it is.
pev_conf "$R" backup_dir="$dirs" store_path=/backup exclude_dir='/data/tmp;/var/log;/opt/pev' log_level=debug
# rsync leaves a folder or link it creates alone when its time is in the same second as the
# original's: what was laid just now is a second older before the copy.
sleep 1.1
run_stage "$R" OTHERS /target 0 others
out=/tmp/others.out
expect_line $out "[ INFO ] - [upgrade] - [backup] - ====================== Backup Stage ====================="
grep -qE -- '- \[backup\] - the stage start time is:[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$' $out ||
  fail "no start time line"
for line in "get all backup files" "get all rpm files in current system" "get all files list in backup dir" \
  "get all backup files done" "start to check store path disk space" "the store path disk space is enough" \
  "start to split all backup file" "split all backup file done" "start to do rsync" "backup process 100%" \
  "complete backup stage"; do
  expect_line $out "[backup] - $line"
done
no_line $out "ERROR"
python3 "$tree_diff" "$R" "$R/backup" /usr /etc /boot /var /opt /lib64 /data /srv/vxapp /etcd \
  --skip /var/log --skip /opt/pev --skip /data/tmp >&2 || fail "others: saved files differ from the originals"
[[ ! -e $R/backup/data/tmp && -f $R/backup/data/tmp2/kept.txt ]] || fail "others: /data/tmp saved or /data/tmp2 lost"
[[ -f $R/backup/etcd/vx.conf ]] || fail "others: /etcd/vx.conf, beside the backup folder /etc, lost"
[[ -f $R/backup/lib64/libvx-local.so.1 ]] || fail "others: /lib64 dropped because /lib is a link"
[[ ! -e $R/backup/srv/fsonly && ! -e $R/backup/lib && ! -e $R/backup/bin ]] ||
  fail "others: a filesystem- package or a linked top folder saved"
[[ $(mode_of "$R/opt/pev/rpm_files_list") == 600 ]] || fail "others: list file mode"
# (grep reads the NUL-separated list itself: behind a pipe, its early exit on a match could cut
# the writer with SIGPIPE, which pipefail counts as a failure when the writer is slow)
grep -qzx /srv/vxapp/secret "$R/opt/pev/rpm_files_list" || fail "others: the last chunk's list file"
total=$(sed -n 's/.*- all_backup_size:\([0-9]*\)$/\1/p' $out)
[[ -n $total ]] || fail "others: no all_backup_size line"
# The last line: how many paths went where, and their size in the unit that fits.
size=$(python3 -c 'import sys; k = int(sys.argv[1]); print(f"{k} KiB" if k < 1024 else f"{int((k * 10 + 512) // 1024) / 10:.1f} MiB" if k < 1048576 else f"{int((k * 10 + 524288) // 1048576) / 10:.1f} GiB")' "$total")
saved=$(find "$R/backup" -mindepth 1 ! -type d | wc -l)
tail -1 $out | grep -qE -- "- \[backup\] - saved [0-9]+ files \($size\) to /backup\$" || fail "others: closing line: $(tail -1 $out)"
listed=$(tail -1 $out | sed -n 's/.* saved \([0-9]*\) files .*/\1/p')
[[ -n $listed && $listed -ge $saved ]] || fail "others: $listed paths named, $saved files saved"
# The completion record names what the backup left out after the trees, each folder as the backup
# resolved it (a restore keeps them out of what it writes and deletes).
rec=$R/backup/.backup-complete
[[ $(grep '^exclude=' "$rec") == $'exclude=/data/tmp\nexclude=/var/log\nexclude=/opt/pev' ]] ||
  fail "others: the record's exclusions: $(grep -v '^tree=' "$rec")"
[[ $(tail -n 1 "$rec") == exclude=/opt/pev ]] || fail "others: the exclusions are not after the trees"

# 1b. The package files listed by one start per package, as a package tool that refuses a start
# naming more than one package and the stage's listing of every package's files leaves it (the
# store guard's own listing of the owned paths still runs): the same lines,
# the same list and the same saved tree.
# outcome NAME: the run's log lines without times and without the commands it ran, its list file
# and the saved tree.
outcome() {
  {
    grep -v -e 'run cmd:' -e ' inodes that its emptying frees$' -e ' left space is [0-9]*, its allocation unit' "/tmp/$1.out" |
      sed -E -e 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:,.]+ //' \
      -e 's/(start time is:).*/\1/'
    echo "-- list"
    tr '\0' '\n' <"$R/opt/pev/rpm_files_list"
    echo "-- saved"
    (cd "$R/backup" && find . -printf '%p %y %m %U %G %s %l\n' | sort)
  } >"/tmp/$1.outcome"
}
outcome others
# (rewritten in place and padded to its size, so that the folder's read order and the sizes stay)
mkdir -p "$R/srv/vxtools"
cp -a "$R/usr/bin/rpm" "$R/srv/vxtools/rpm"
cat >"$R/usr/bin/rpm" <<'SH'
#!/bin/sh
after=; n=0
for a in "$@"; do
  [ -n "$after" ] && n=$((n + 1))
  [ "$a" = -- ] && after=1
  case $a in ": %{NAME}"*) echo "error: no listing of every package" >&2; exit 1 ;; esac
done
[ "$n" -gt 1 ] && { echo "error: one package per start" >&2; exit 1; }
exec /srv/vxtools/rpm "$@"
SH
pad=$(($(stat -c %s "$R/srv/vxtools/rpm") - $(stat -c %s "$R/usr/bin/rpm") - 1))
{ printf '%*s' "$pad" '' | tr ' ' '#'; echo; } >>"$R/usr/bin/rpm"
sleep 1.1
run_stage "$R" OTHERS /target 0 one-by-one
outcome one-by-one
diff -u /tmp/one-by-one.outcome /tmp/others.outcome >&2 || fail "one-by-one: one start per package and one for many differ"
grep -qx /srv/vxlib/lib.so /tmp/others.outcome || fail "others: the second package's file is not listed"
grep -qF 'run cmd:rpm -qa --qf' /tmp/others.out || fail "others: the files were not listed at once"
grep -qF 'run cmd:rpm -ql vxlib-2.0-1.el7.noarch' /tmp/one-by-one.out || fail "one-by-one: no listing per package"
cat "$R/srv/vxtools/rpm" >"$R/usr/bin/rpm"
# The copy through the list file, as a path with a carriage return (which an argument run does
# not take) leaves it: the same lines and the same saved tree; the list and the tree differ by
# that path alone (and du's line for it, which the stage log shows split at the carriage return,
# the count of files saved, and the size of its folder in the store, which holds one entry more).
: >"$R/data/carriage"$'\r'"return"
sleep 1.1
run_stage "$R" OTHERS /target 0 list-file
outcome list-file
# (the odd path is one inode more)
diff -u <(grep -v -e $'\r' -e '\] - return$' -e '\] - saved [0-9]* files' -e '^\./data d ' -e ' inodes in the store, ' \
  /tmp/list-file.outcome) \
  <(grep -v -e '\] - saved [0-9]* files' -e '^\./data d ' -e ' inodes in the store, ' /tmp/others.outcome) >&2 ||
  fail "list-file: the copy through the list file and through arguments differ"
[[ -f $R/backup/data/carriage$'\r'return ]] || fail "list-file: the odd path was not saved"
grep -qzx $'/data/carriage\rreturn' "$R/opt/pev/rpm_files_list" || fail "list-file: the odd path was not listed"
grep -qF -- '--files-from=/opt/pev/rpm_files_list' /tmp/list-file.out || fail "list-file: the list file was not used"
! grep -qF -- '--files-from=' /tmp/others.out || fail "others: the paths did not go as arguments"
rm "$R/data/carriage"$'\r'"return"

# 2. One KiB short of the threshold after the backup: refused; 3. exactly the threshold: saved.
# Into an empty store (which frees nothing when it is emptied) on a tmpfs whose source name holds a
# blank, as a share's "//nas/My Backups" does: df's columns shift there, the file system's own
# figures do not. A file among the saved folders sets the need to the KiB, in the store's unit (a
# page of 4 KiB here).
find "$R/backup" -mindepth 1 -delete
needed=$(room_needed /tmp/others.out)
mount -t tmpfs -o size=$(((needed + 1048576 + 8192 + 3) / 4 * 4))k,mode=0755 "vx my store" "$R/backup"
[[ $(df -kP "$R/backup" | awk 'NR == 2 { print $1 }') == vx ]] || fail "boundary: df's first column holds no blank"
read -r size avail < <(room_figures)
pad=$((avail - 1048576 - needed + 4))
head -c ${pad}K /dev/zero >"$R/data/pad"
run_stage "$R" OTHERS /target 1 boundary-short
expect_line /tmp/boundary-short.out "[ DEBUG ] - [upgrade] - [backup] - /backup left space is $avail, its allocation unit 4096 bytes"
expect_line /tmp/boundary-short.out "[ ERROR ] - [upgrade] - [backup] - after backup,the store path disk availability is less than 1024M: needed $((needed + pad)) KiB (this backup), free $avail KiB (the file system of /backup), held 0 KiB (the earlier backup in the store, which the emptying before the copy frees), threshold 1048576 KiB (to stay free after the copy): 4 KiB short; nothing was changed, the store keeps what it holds: make room on that file system, leave folders out of the backup or name a store with more room"
grep -F -- "[ INFO ] - [upgrade] - [backup] - the largest files of this backup, as the store counts them: " \
  /tmp/boundary-short.out | grep -qF " /data/pad $pad KiB" || fail "boundary-short: the largest file is not named"
[[ $(room_needed /tmp/boundary-short.out) == $((needed + pad)) ]] || fail "boundary-short: another need"
no_line /tmp/boundary-short.out "start to do rsync"
head -c $((pad - 4))K /dev/zero >"$R/data/pad"
run_stage "$R" OTHERS /target 0 boundary-exact
expect_line /tmp/boundary-exact.out "complete backup stage"
[[ $(stat -c %s "$R/backup/data/pad") == $(((pad - 4) * 1024)) &&
  $(head -1 "$R/backup/.backup-complete") == "backup-complete 1" ]] || fail "boundary-exact: not saved whole"
rm "$R/data/pad"
find "$R/backup" -mindepth 1 -delete
umount "$R/backup"

# 4. Refusals: false, with the reason, the store path as it was.
refuse() {
  local name=$1 line=$2
  shift 2
  echo earlier >"$R/backup/earlier-marker"
  pev_conf "$R" "$@"
  run_stage "$R" OTHERS /target 1 "$name"
  expect_line "/tmp/$name.out" "$line"
  [[ -f $R/backup/earlier-marker ]] || fail "$name: the store path was emptied"
  no_line "/tmp/$name.out" "start to do rsync"
}
# (a store path that does not exist is refused before anything is listed)
refuse no-store "store path is not exist or illegal: /etc/pev/pev.conf: [backup] store_path = /pev-nostore does not exist: the store must be an existing absolute folder" \
  backup_dir="$dirs" store_path=/pev-nostore
no_line /tmp/no-store.out "get all backup files"
no_line /tmp/no-store.out "start to check store path disk space"
refuse no-backup-dir "[ ERROR ] - [upgrade] - [backup] - get backup directory failed" store_path=/backup
expect_line /tmp/no-backup-dir.out "backup dir can't be null"
refuse bad-exclude "[ ERROR ] - [upgrade] - [backup] - get exclude directory failed" backup_dir="$dirs" \
  store_path=/backup exclude_dir=/data/missing
expect_line /tmp/bad-exclude.out "exclude dir /data/missing error: /etc/pev/pev.conf: [backup] exclude_dir = /data/missing names /data/missing, which does not exist: each folder left out must be an existing absolute path"
no_line /tmp/bad-exclude.out "get backup directory failed"
mv "$R/var/lib/rpm" "$R/var/lib/rpm.saved"
mkdir "$R/var/lib/rpm"
"$small_root" enter "$R" rpm --initdb
refuse empty-rpmdb "[ ERROR ] - [upgrade] - [backup] - get all all backup files error" backup_dir="$dirs" store_path=/backup
expect_line /tmp/empty-rpmdb.out "get all rpm files list error"
rm -rf "$R/var/lib/rpm"
mv "$R/var/lib/rpm.saved" "$R/var/lib/rpm"
mkdir -p "$R/backupdata"
echo linked >"$R/backupdata/keep"
ln -s /backupdata "$R/linkedstore"
refuse linked-store "store path /linkedstore is a symbolic link, nothing is removed" backup_dir="$dirs" \
  store_path=/linkedstore
[[ -f $R/backupdata/keep ]] || fail "linked-store: the link's target was emptied"
refuse root-store "[ ERROR ] - [upgrade] - [backup] - store path can't be in backup dir" backup_dir="$dirs" store_path=/
[[ -f $R/etc/passwd && -f $R/data/file.txt ]] || fail "root-store: the root was emptied"

# 4b. A store that root alone can not call its own (another user, uid 4242, no name here, owns it
# or can write it or a folder above it, or planted its record): refused before the store is
# touched, naming the entry, its owner and mode; the earlier backup and its record stay.
other="uid 4242 (no user of that number here)"
mkdir -p "$R/sticky/bk"
while IFS='|' read -r name store lay head entry; do
  rm -rf "$R/backup" "$R/data2" && mkdir -p "$R$store/etc/pev" "$R/backup"
  pev_conf "$R" backup_dir="$dirs" store_path="$store"
  cp "$R/etc/pev/pev.conf" "$R$store/etc/pev/"
  echo earlier >"$R$store/earlier-marker"
  printf 'backup-complete 1\n' >"$R$store/.backup-complete"
  (cd "$R" && eval "$lay")
  run_stage "$R" OTHERS /target 1 "owner-$name"
  expect_line "/tmp/owner-$name.out" "$head: another user could change the backup in it, and a restore would put that onto the system; make it root's and writable by root alone (chown root:root $entry; chmod go-w $entry), or name another store; nothing was changed"
  [[ -f $R$store/earlier-marker && -f $R$store/.backup-complete ]] || fail "owner-$name: the store or its record was touched"
  no_line "/tmp/owner-$name.out" "start to do rsync"
done <<CASES
open|/backup|chmod 0777 backup|the store folder /backup is writable by its group and other users (owner root, uid 0, mode 0777)|/backup
theirs|/backup|chown 4242 backup; chmod 0700 backup|the store folder /backup is owned by $other, mode 0700|/backup
parent|/data2/bk|chmod 0777 data2|the folder /data2 above the store /data2/bk is writable by its group and other users (owner root, uid 0, mode 0777)|/data2
record|/backup|chown 4242 backup/.backup-complete|the completion record /backup/.backup-complete of the store /backup is owned by $other, mode 0644|/backup/.backup-complete
CASES
rm -rf "$R/data2" "$R/backup" && mkdir -p "$R/backup"
# below a sticky folder of root's that all may write (as /tmp): saved
chmod 1777 "$R/sticky" && chmod 0700 "$R/sticky/bk"
pev_conf "$R" backup_dir="$dirs" store_path=/sticky/bk
run_stage "$R" OTHERS /target 0 owner-sticky
expect_line /tmp/owner-sticky.out "complete backup stage"
[[ $(head -1 "$R/sticky/bk/.backup-complete" 2>/dev/null) == "backup-complete 1" ]] || fail "owner-sticky: no completion record"
rm -rf "$R/sticky"

# 5. The room judged before anything is removed, on a tmpfs store of a chosen size that holds a
# whole backup (its record and its copy of the configuration) and 40 MiB more: the free space and
# what the emptying frees, against what this backup needs and the 1 GiB that must stay free.
# (a tmpfs is 1777 unless told: a store another user could write, refused before the space rule)
pev_conf "$R" backup_dir="$dirs" store_path=/backup exclude_dir='/data/tmp;/var/log;/opt/pev' log_level=debug
# (a swap file of the fstab, written from zeros as mkswap wants it: rsync -S makes holes of them,
# which the store's copy must not keep, since a restore writes back what the store holds)
# (and one that the fstab names through a link: the file it leads to inside the root)
head -c 16M /dev/zero >"$R/var/swapfile" && chmod 0600 "$R/var/swapfile" && mkswap -q "$R/var/swapfile" >/dev/null
mkdir -p "$R/var/sw" && head -c 8M /dev/zero >"$R/var/sw/target" && mkswap -q "$R/var/sw/target" >/dev/null
ln -s /var/sw/target "$R/var/swaplink"
cp "$R/etc/fstab" /tmp/fstab-before 2>/dev/null || : >/tmp/fstab-before
printf '/var/swapfile none swap sw 0 0\n/var/swaplink none swap sw 0 0\n' >>"$R/etc/fstab"
run_stage "$R" OTHERS /target 0 whole-before
for f in swapfile sw/target; do
  [[ $(stat -c '%b %B %s' "$R/backup/var/$f" | awk '{ print ($1 * $2 >= $3) }') == 1 ]] ||
    fail "whole-before: the store's copy of the swap file $f has holes"
  cmp -s "$R/var/$f" "$R/backup/var/$f" || fail "whole-before: the swap file's copy differs: $f"
done
no_line /tmp/whole-before.out "keeps holes"
rm -r "$R/var/swapfile" "$R/var/sw" "$R/var/swaplink" && cp /tmp/fstab-before "$R/etc/fstab"
rm -rf /tmp/whole-backup && cp -a "$R/backup" /tmp/whole-backup
[[ -f /tmp/whole-backup/.backup-complete ]] || fail "whole-before: no whole backup to start from"
mount -t tmpfs -o size=1048576k,mode=0755 vxroom "$R/backup"
cp -a /tmp/whole-backup/. "$R/backup/"
head -c 40M /dev/zero >"$R/backup/ballast"
listing() { (cd "$R/backup" && find . -printf '%p %y %m %s %i %T@\n' | sort); }
# a backup that does not fit, even with the store emptied: refused with the figures, the store
# and its record as they were
# (/var/tmp, which all may write, is there from now on: the rows below add a file to it)
mkdir -p "$R/var/tmp" && chmod 1777 "$R/var/tmp"
read -r size avail < <(room_figures)
listing >/tmp/room-before
run_stage "$R" OTHERS /target 1 room-short
out=/tmp/room-short.out
needed=$(room_needed $out)
expect_line $out "[ ERROR ] - [upgrade] - [backup] - after backup,the store path disk availability is less than 1024M: needed $needed KiB (this backup), free $avail KiB (the file system of /backup), held $((size - avail)) KiB (the earlier backup in the store, which the emptying before the copy frees), threshold 1048576 KiB (to stay free after the copy): $((1048576 - (size - needed))) KiB short; nothing was changed, the store keeps what it holds: make room on that file system, leave folders out of the backup or name a store with more room"
listing | diff -u /tmp/room-before - >&2 || fail "room-short: the store changed"
no_line $out "start to do rsync"
no_line $out "backup unfinished"
# a sparse file, 2 GiB long (twice the store) with its data at its end, as the lastlog of a host
# whose users come from a directory service, made by root among the saved folders or by another
# user in /var/tmp (which all may write): counted by its data, which the copy (rsync -S) alone
# writes. Data of 4 KiB more than the room is refused, naming the file, the store and its record
# as they were; data of exactly the room is saved, sparse.
mount -o remount,size=$(((needed + 1048576 + 8192 + 3) / 4 * 4))k "$R/backup"
read -r size avail < <(room_figures)
data=$((size - 1048576 - needed + 4))
while read -r row file maker; do
  rm -f "$R/data/sparse" "$R/var/tmp/big-but-empty"
  # shellcheck disable=SC2086  # the maker's words
  sparse_file "$R$file" $data $maker
  [[ $(du -k "$R$file" | cut -f1) == "$data" ]] || fail "$row: $file is not sparse"
  listing >/tmp/room-before
  run_stage "$R" OTHERS /target 1 "$row"
  expect_line "/tmp/$row.out" "[ ERROR ] - [upgrade] - [backup] - after backup,the store path disk availability is less than 1024M: needed $((needed + data)) KiB (this backup), free $avail KiB (the file system of /backup), held $((size - avail)) KiB (the earlier backup in the store, which the emptying before the copy frees), threshold 1048576 KiB (to stay free after the copy): 4 KiB short; nothing was changed, the store keeps what it holds: make room on that file system, leave folders out of the backup or name a store with more room"
  grep -F -- "[ INFO ] - [upgrade] - [backup] - the largest files of this backup, as the store counts them: " \
    "/tmp/$row.out" | grep -qF " $file $data KiB" || fail "$row: the largest file is not named"
  listing | diff -u /tmp/room-before - >&2 || fail "$row: the store changed"
  [[ $(head -1 "$R/backup/.backup-complete") == "backup-complete 1" ]] || fail "$row: the record went"
  no_line "/tmp/$row.out" "start to do rsync"
done <<ROWS
sparse-root /data/sparse env
sparse-user /var/tmp/big-but-empty setpriv --reuid=4242 --regid=4242 --clear-groups
ROWS
sparse_file "$R/var/tmp/big-but-empty" $((data - 4)) setpriv --reuid=4242 --regid=4242 --clear-groups
run_stage "$R" OTHERS /target 0 sparse-fits
expect_line /tmp/sparse-fits.out "[ INFO ] - [upgrade] - [backup] - the store path disk space is enough"
expect_line /tmp/sparse-fits.out "complete backup stage"
[[ $(stat -c %s "$R/backup/var/tmp/big-but-empty") == $((2 * 1024 * 1024 * 1024)) &&
  $(head -1 "$R/backup/.backup-complete") == "backup-complete 1" ]] || fail "sparse-fits: not saved whole"
(($(du -k "$R/backup/var/tmp/big-but-empty" | cut -f1) <= data)) || fail "sparse-fits: not saved sparse"
cmp "$R/var/tmp/big-but-empty" "$R/backup/var/tmp/big-but-empty" || fail "sparse-fits: the copy differs"
rm "$R/var/tmp/big-but-empty"
find "$R/backup" -mindepth 1 -delete
cp -a /tmp/whole-backup/. "$R/backup/"
head -c 40M /dev/zero >"$R/backup/ballast"
# room for it only once the earlier backup is gone: judged so before it goes, then saved
mount -o remount,size=$((needed + 1048576 + 1024))k "$R/backup"
read -r size avail < <(room_figures)
((avail < needed + 1048576)) || fail "room-fits: the store has room without its emptying ($avail KiB free)"
run_stage "$R" OTHERS /target 0 room-fits
expect_line /tmp/room-fits.out "[ INFO ] - [upgrade] - [backup] - the store path disk space is enough"
expect_line /tmp/room-fits.out "complete backup stage"
[[ ! -e $R/backup/ballast && $(head -1 "$R/backup/.backup-complete") == "backup-complete 1" ]] ||
  fail "room-fits: the store was not emptied or has no record"
mountpoint -q "$R/backup" || fail "room-fits: the mount point is gone"
umount "$R/backup"
rm -rf /tmp/whole-backup
pev_conf "$R" backup_dir="$dirs" store_path=/backup

# 5b. Stores on ext4 of 1,400 MiB that a count of blocks alone misjudges, each holding a whole
# earlier backup: few inodes (-N 12000), and bigalloc (a cluster of 64 KiB each file and folder
# takes). The host then gains 20,000 files of 1,000 bytes: refused before anything is removed,
# with both figures, the earlier backup whole. With a few hundred of them the backup fits, and the
# store then spends no more KiB and inodes than judged.
trap sandbox_loops_detach EXIT
pev_conf "$R" backup_dir="$dirs" store_path=/backup exclude_dir='/data/tmp;/var/log;/opt/pev' log_level=debug
while read -r row unit mkfs_options; do
  # shellcheck disable=SC2086  # the options' words
  sandbox_loop dev "/tmp/$row.img" 1400M && mkfs.ext4 -q -F $mkfs_options "$dev" && mount "$dev" "$R/backup" ||
    { fail "$row: no ext4 store"; continue; }
  read -r base_kib base_inodes < <(store_in_use "$R/backup")
  store_files "$R/data/small-files" 300
  run_stage "$R" OTHERS /target 0 "$row-fits"
  out=/tmp/$row-fits.out
  expect_line $out "complete backup stage"
  grep -qF -- "- /backup left space is " $out && grep -qF -- ", its allocation unit $unit bytes" $out ||
    fail "$row-fits: not judged in units of $unit bytes"
  sync
  # (the store's lost+found stays through the emptying, and the completion record is the backup's
  # own, not the copy's)
  read -r kib inodes < <(store_in_use "$R/backup")
  kib=$((kib - $(du -k "$R/backup/.backup-complete" | cut -f1)))
  echo "$row-fits: judged $(room_needed $out) KiB and $(room_inodes $out) inodes, spent $((kib - base_kib)) KiB and $((inodes - base_inodes)) inodes" >&2
  (($(room_needed $out) >= kib - base_kib)) || fail "$row-fits: judged $(room_needed $out) KiB, spent $((kib - base_kib))"
  (($(room_inodes $out) >= inodes - base_inodes)) ||
    fail "$row-fits: judged $(room_inodes $out) inodes, spent $((inodes - base_inodes))"
  freed=$(find "$R/backup" -mindepth 1 ! -path "$R/backup/lost+found" -printf '%i\n' | sort -u | wc -l)
  read -r kib_before inodes_before < <(stat -f -c '%a %S %d' "$R/backup" | awk '{ print $1 * $2 / 1024, $3 }')
  listing >/tmp/room-before
  store_files "$R/data/small-files" 20000
  run_stage "$R" OTHERS /target 1 "$row-short"
  out=/tmp/$row-short.out
  listing | diff -u /tmp/room-before - >&2 || fail "$row-short: the store changed"
  [[ $(head -1 "$R/backup/.backup-complete") == "backup-complete 1" ]] || fail "$row-short: the record went"
  no_line $out "start to do rsync"
  no_line $out "backup unfinished"
  case $row in
    inodes)
      grep -qF -- "[ ERROR ] - [upgrade] - [backup] - after backup,the store path has too few inodes: needed $(room_inodes $out) inodes (the files, links and folders this backup makes), free $inodes_before (the file system of /backup), freed $freed (the earlier backup in the store, which the emptying before the copy frees): " $out ||
        fail "$row-short: not refused for its inodes"
      no_line $out "disk availability is less than"
      ;;
    bigalloc)
      needed=$(room_needed $out)
      ((needed > 20000 * 64)) || fail "$row-short: $needed KiB judged for 20,000 files in clusters of 64 KiB"
      grep -qF -- "[ ERROR ] - [upgrade] - [backup] - after backup,the store path disk availability is less than 1024M: needed $needed KiB (this backup), free $kib_before KiB (the file system of /backup), held " $out ||
        fail "$row-short: not refused for its room"
      ;;
  esac
  rm -rf "$R/data/small-files"
  umount "$R/backup" && losetup -d "$dev" && sandbox_loops=() && rm -f "/tmp/$row.img"
done <<ROWS
inodes 4096 -N 12000
bigalloc 65536 -b 4096 -O bigalloc -C 65536
ROWS
pev_conf "$R" backup_dir="$dirs" store_path=/backup

# A store path holding another file system: refused before anything is removed.
echo earlier >"$R/backup/earlier-marker"
mkdir -p "$R/backup/inner"
mount -t tmpfs -o size=1m vxinner "$R/backup/inner"
echo inner >"$R/backup/inner/keep"
run_stage "$R" OTHERS /target 1 inner-mount
expect_line /tmp/inner-mount.out \
  "store_path = /backup in /etc/pev/pev.conf resolves to /backup, which holds the mount point /backup/inner; nothing is removed"
[[ -f $R/backup/earlier-marker && -f $R/backup/inner/keep ]] || fail "inner-mount: something was removed"
umount "$R/backup/inner"
rm -rf "$R/backup/inner" "$R/backup/earlier-marker"

# 5c. What the store cannot take, or its emptying cannot remove, found before anything is removed,
# on an ext4 of 1 KiB blocks of its own that holds a whole earlier backup. Its lost+found stays
# through the emptying; XFS's own names of a host file's ACL (a file on an XFS below /data) stay
# out of the copy, the ACL saved as one. A host file whose attributes or ACL do not fit in the
# store's inode and block (3,000 bytes; 301 entries), or an entry of the earlier backup that is
# immutable or append-only: refused, naming it, the store and its record as they were.
sandbox_loop dev /tmp/attr.img 1500M && mkfs.ext4 -q -F -b 1024 "$dev" && mount "$dev" "$R/backup" ||
  fail "attr: no ext4 store"
sandbox_loop xfs_dev /tmp/attr-xfs.img 320M && mkfs.xfs -q -f "$xfs_dev" && mkdir -p "$R/data/xfs" &&
  mount "$xfs_dev" "$R/data/xfs" || fail "attr: no XFS below /data"
echo acl >"$R/data/xfs/acl" && setfacl -m u:4242:r "$R/data/xfs/acl" && setfattr -n user.kept -v 1 "$R/data/xfs/acl"
getfattr -h -m - --absolute-names "$R/data/xfs/acl" 2>/dev/null | grep -qx trusted.SGI_ACL_FILE ||
  echo "attr: this XFS does not show trusted.SGI_ACL_FILE" >&2
lost=$(stat -c %i "$R/backup/lost+found")
run_stage "$R" OTHERS /target 0 attr-first
run_stage "$R" OTHERS /target 0 attr-again
[[ $(stat -c %i "$R/backup/lost+found") == "$lost" ]] || fail "attr-again: the store's lost+found went"
expect_line /tmp/attr-again.out "complete backup stage"
names=$(getfattr -h -m - --absolute-names "$R/backup/data/xfs/acl" 2>/dev/null | grep -v -e '^#' -e '^$' | sort | tr '\n' ' ')
[[ $names == "system.posix_acl_access user.kept " ]] || fail "attr-again: the copy's attributes: $names"
getfacl -cp "$R/backup/data/xfs/acl" 2>/dev/null | grep -qx 'user:4242:r--' || fail "attr-again: the ACL was not saved"
umount "$R/data/xfs" && rmdir "$R/data/xfs"
while read -r row name; do
  case $row in
    attr-set) echo big >"$R/data/bigattr" && setfattr -n user.big -v "$(head -c 3000 /dev/zero | tr '\0' a)" "$R/data/bigattr" ;;
    attr-acl) echo big >"$R/data/bigattr" && setfacl -m "$(seq -s, -f 'u:%g:r' 3000 3300)" "$R/data/bigattr" ;;
    immutable) chattr +i "$R/backup/etc/vxapp.conf" ;;
    append-only) chattr +a "$R/backup/etc" ;;
  esac
  listing >/tmp/room-before
  run_stage "$R" OTHERS /target 1 "$row"
  case $row in
    attr-*)
      grep -qF -- "[ ERROR ] - [upgrade] - [backup] - the extended attributes and ACLs of /data/bigattr (" "/tmp/$row.out" &&
        grep -qF -- " cannot be written in the store path /backup ($name: " "/tmp/$row.out" &&
        grep -qF -- "; nothing was changed: " "/tmp/$row.out" || fail "$row: not refused for /data/bigattr"
      rm "$R/data/bigattr"
      ;;
    *)
      expect_line "/tmp/$row.out" "store_path = /backup in /etc/pev/pev.conf resolves to /backup, which holds $name, which its emptying cannot remove: clear the flag (chattr -i -a) or mend the entry, or name another folder; nothing is removed"
      chattr -i -a "$R${name% (*}"
      ;;
  esac
  listing | diff -u /tmp/room-before - >&2 || fail "$row: the store changed"
  [[ $(head -1 "$R/backup/.backup-complete") == "backup-complete 1" ]] || fail "$row: the record went"
  no_line "/tmp/$row.out" "backup unfinished"
done <<ROWS
attr-set user.big
attr-acl system.posix_acl_access
immutable /backup/etc/vxapp.conf (immutable)
append-only /backup/etc (append-only)
ROWS
umount "$R/backup" && losetup -d "$dev" "$xfs_dev" && sandbox_loops=() && rm -f /tmp/attr.img /tmp/attr-xfs.img

# 6. A store path that is a mount point holding an earlier backup, three chunks; a Velantrimox_rsync
# that copies each chunk with the real one and then answers the status of its line in
# /tmp/rsync-codes (24, then 23 for the second chunk): one error line, the third chunk not copied.
# A chunk's paths may go to several runs side by side: the fake tells the chunk by its list file
# (one folder per chunk in /tmp/rsync-chunks) and keeps each run's paths in
# /tmp/rsync-list.CHUNK.PID.
python3 - "$R/data/many" <<'PY'
import os, sys
os.makedirs(sys.argv[1])
for i in range(60010):
    open(os.path.join(sys.argv[1], "f%05d" % i), "w").close()
PY
# (root's, as every store must be, with a group and mode of its own that the emptying keeps)
mount -t tmpfs -o size=2g,mode=0751,uid=0,gid=34 vxstore "$R/backup"
cp -a "$R/data" "$R/backup/"
echo stale >"$R/backup/stale-from-before"
mkdir -p "$R/backup/etc/pev" && cp "$R/etc/pev/pev.conf" "$R/backup/etc/pev/"
cat >"$R/usr/bin/Velantrimox_rsync.fake" <<'SH'
#!/bin/sh
# The chunks run one after another, so the folders of the earlier ones and its own are n.
mkdir -p /tmp/rsync-chunks
mkdir "/tmp/rsync-chunks/$(md5sum </opt/pev/rpm_files_list | cut -c1-32)" 2>/dev/null
n=$(ls /tmp/rsync-chunks | wc -l)
# The paths it was handed, through the list file or as the arguments between "--" and the store.
after=
for a in "$@"; do
  case $a in --files-from=*) cp "${a#--files-from=}" /tmp/rsync-list.$n.$$ ;; esac
  [ -n "$after" ] && printf '%s\n' "$a"
  [ "$a" = -- ] && after=1
done >/tmp/rsync-args.$$
[ -n "$after" ] && sed '$d' /tmp/rsync-args.$$ >/tmp/rsync-list.$n.$$
rm -f /tmp/rsync-args.$$
if [ "$(sed -n "${n}p" /tmp/rsync-codes 2>/dev/null)" = block ]; then
  # This run's pids, its own and its sleep's (which holds the run's pipes), for the test to judge.
  sleep 600 &
  echo "$$ $!" >>/tmp/rsync-blocked.pids
  touch /tmp/rsync-blocked
  wait $!
fi
/usr/bin/rsync "$@" || exit $?
code=$(sed -n "${n}p" /tmp/rsync-codes 2>/dev/null)
case $code in
  2[34]) echo "fake: chunk $n" >&2; echo "answers $code" >&2; exit "$code" ;;
esac
exit 0
SH
chmod 755 "$R/usr/bin/Velantrimox_rsync.fake"
# chunk_list N: the paths the runs of chunk N were handed, sorted; copied: the chunks copied.
chunk_list() { cat "$R"/tmp/rsync-list."$1".* | sort; }
copied() { ls "$R/tmp/rsync-chunks" | wc -l; }
rm "$R/usr/bin/Velantrimox_rsync"
ln -s Velantrimox_rsync.fake "$R/usr/bin/Velantrimox_rsync"
printf '24\n23\n' >"$R/tmp/rsync-codes"
rm -rf "$R"/tmp/rsync-chunks "$R"/tmp/rsync-list.*
# (the earlier backup there had finished)
printf 'backup-complete 1\nfinished=2026-01-01T00:00:00Z\n' >"$R/backup/.backup-complete"
unfinished="backup unfinished: the store /backup holds no whole backup now (the backup into it did not finish); run the backup again: Velantrimox-upgrade-plus backup OTHERS /target"
run_stage "$R" OTHERS /target 1 status-23
out=/tmp/status-23.out
[[ ! -e $R/backup/.backup-complete ]] || fail "status-23: the store keeps a completion record"
[[ $(tail -1 $out) == "$unfinished" ]] || fail "status-23: the last line is not the unfinished one: $(tail -1 $out)"
[[ $(grep -c "rsync files error" $out) == 1 ]] || fail "status-23: not one error line"
expect_line $out "[ ERROR ] - [upgrade] - [backup] - rsync files error, returned 23, error info was: fake: chunk 2answers 23"
expect_line $out "backup process 33%"
no_line $out "backup process 66%"
no_line $out "complete backup stage"
[[ $(copied) == 2 ]] || fail "status-23: the third chunk was copied"
[[ ! -e $R/opt/pev/rpm_files_list ]] || fail "status-23: the list file stayed"
[[ ! -e $R/backup/stale-from-before ]] || fail "status-23: the earlier backup was not emptied"
mountpoint -q "$R/backup" || fail "status-23: the store path is no longer a mount point"
[[ $(stat -c '%a %u %g' "$R/backup") == "751 0 34" ]] || fail "status-23: the store path lost its mode or owner"
[[ $(chunk_list 1 | wc -l) == 30000 ]] || fail "status-23: the first chunk does not hold 30000 paths"
(($(ls "$R"/tmp/rsync-list.1.* | wc -l) > 1)) || fail "status-23: the first chunk went to one run"
first=$(chunk_list 1 | awk '/^\/data\/many\/f/ && !f { print; f = 1 }')
[[ -e $R/backup$first ]] || fail "status-23: the first chunk ($first) is not saved"

# 7. The same store path again, every chunk copied.
: >"$R/tmp/rsync-codes"
rm -rf "$R"/tmp/rsync-chunks "$R"/tmp/rsync-list.*
run_stage "$R" OTHERS /target 0 three-chunks
out=/tmp/three-chunks.out
for p in 33 66 100; do expect_line $out "[ INFO ] - [upgrade] - [backup] - backup process $p%"; done
expect_line $out "complete backup stage"
[[ $(copied) == 3 ]] || fail "three-chunks: not three copies"
cmp -s <(chunk_list 3) <(tr '\0' '\n' <"$R/opt/pev/rpm_files_list" | sort) || fail "three-chunks: the list file is not the third chunk"
python3 "$tree_diff" "$R" "$R/backup" /etc /data /srv/vxapp --skip /data/tmp >&2 ||
  fail "three-chunks: saved files differ from the originals"
[[ $(stat -c '%a %u %g' "$R/backup") == "751 0 34" ]] || fail "three-chunks: the store path lost its mode or owner"
# The completion record, written last: the source type and the trees saved with their counts.
rec=$R/backup/.backup-complete
[[ -f $rec && ! -L $rec && $(stat -c %a "$rec") == 600 ]] || fail "three-chunks: no completion record of mode 600"
[[ $(head -1 "$rec") == "backup-complete 1" ]] || fail "three-chunks: the record's first line"
grep -qx 'tool=pev' "$rec" && grep -qx 'source=OTHERS' "$rec" && grep -qE '^finished=[0-9-]+T[0-9:]+Z$' "$rec" ||
  fail "three-chunks: the record lacks its tool, source or time"
data_count=$(awk '$1 == "tree=/data" { print $2 }' "$rec")
((data_count > 60010)) || fail "three-chunks: the record counts $data_count entries below /data"
grep -q '^tree=/etc [1-9]' "$rec" || fail "three-chunks: the record has no /etc tree"
grep -q '^exclude=' "$rec" && fail "three-chunks: the record names an exclusion that the stage had none of"
no_line $out "backup unfinished"

# 7b. A copy that fails while the workspace records the upgrade entry (the switch at the next
# boot): a warning says that the switch needs this backup to finish, and the last line that it is
# refused until then.
mkdir -p "$R/target/opt/pev"
printf 'title upgrade\nkernel /boot/vmlinuz-6.1\n' >"$R/target/opt/pev/upgrade_boot_entry"
printf '24\n23\n' >"$R/tmp/rsync-codes"
rm -rf "$R"/tmp/rsync-chunks "$R"/tmp/rsync-list.*
run_stage "$R" OTHERS /target 1 entry-waits
out=/tmp/entry-waits.out
expect_line $out "[ WARNING ] - [upgrade] - [backup] - the boot entry 'upgrade' of the workspace /target switches to the upgraded system at the next boot, and that switch needs this backup to finish: until the store /backup holds its completion record again, the boot refuses the switch and the old system boots on"
[[ $(tail -1 $out) == "$unfinished; until it finishes, the switch at the next boot (the boot entry 'upgrade' of /target) is refused" ]] ||
  fail "entry-waits: the last line: $(tail -1 $out)"
rm -rf "$R/target/opt"
: >"$R/tmp/rsync-codes"

# 7c. The host changes while it is copied: after the real copy of the run that holds
# /data/grow.bin, the fake runs /tmp/change.N (N: the how-many-th run that held it), and the
# look again after the copy finds what changed. One row a change: what follows the copy, what
# follows the copy again, the status, the store's room above the reserve ("-": as it is), and the
# runs that copy the grown file (the copy, and the copy again).
lay_changing_rsync "$R/usr/bin/Velantrimox_rsync.change" /usr/bin/rsync /data/grow.bin
ln -sfn Velantrimox_rsync.change "$R/usr/bin/Velantrimox_rsync"
log_file=/var/log/pev.log
while IFS='|' read -r row first again want slack runs; do
  rm -rf "$R/data/new" "$R"/tmp/change.* "$R/tmp/change-runs"
  mkdir "$R/data/new"
  head -c 1M /dev/urandom >"$R/data/grow.bin"
  echo gone >"$R/data/gone.txt"
  printf '%s\n' "$first" >"$R/tmp/change.1"
  [[ -z $again ]] || printf '%s\n' "$again" >"$R/tmp/change.2"
  if [[ $slack != - ]]; then
    # The store's size: what it holds now (this backup again) and the reserve, and `slack` MiB.
    read -r size free < <(room_figures)
    mount -o remount,size=$(((${size%.*} - ${free%.*}) + 1024 * 1024 + slack * 1024))k "$R/backup"
  fi
  printf 'backup-complete 1\n' >"$R/backup/.backup-complete"
  sleep 1.1
  run_stage "$R" OTHERS /target "$want" "$row"
  out=/tmp/$row.out
  [[ $(cat "$R/tmp/change-runs" 2>/dev/null) == "$runs" ]] ||
    fail "$row: the runs that held the grown file: $(cat "$R/tmp/change-runs" 2>/dev/null)"
  case $row in
    grow-add-remove)
      expect_line $out "[ WARNING ] - [upgrade] - [backup] - changed during the copy, copied again as it is now: /data/grow.bin"
      expect_line $out "[ WARNING ] - [upgrade] - [backup] - changed during the copy, saved with its listed entries: /data/new"
      expect_line $out "[ WARNING ] - [upgrade] - [backup] - changed during the copy, removed: /data/gone.txt"
      grep -qE -- "- saved [0-9]+ files \([0-9.]+ [MG]iB\) to /backup; the backup holds the host as of its listing, and 4 paths changed during the copy: 1 file copied again as it is now, 2 folders kept with their listed entries \(what was added since is not saved\), 1 path removed \(/data/grow.bin, /data, /data/new and 1 more; the full list is in $log_file\)$" $out ||
        fail "$row: the last line: $(tail -1 $out)"
      cmp -s "$R/data/grow.bin" "$R/backup/data/grow.bin" || fail "$row: the grown file is not saved as it is now"
      [[ -d $R/backup/data/new && -z $(ls -A "$R/backup/data/new") ]] || fail "$row: files added since the listing saved"
      [[ $(head -1 "$R/backup/.backup-complete" 2>/dev/null) == "backup-complete 1" ]] || fail "$row: no completion record"
      ;;
    torn)
      expect_line $out "[ ERROR ] - [upgrade] - [backup] - changed during the copy and again while it was copied anew, its copy may be torn: /data/grow.bin"
      [[ $(tail -1 $out) == "$unfinished; 1 file changed while the copy read it and again while it copied it anew, so the store may hold it torn (/data/grow.bin; the full list is in $log_file): stop what writes to them, or leave them out with exclude_dir, before the backup runs again" ]] ||
        fail "$row: the last line: $(tail -1 $out)"
      [[ ! -e $R/backup/.backup-complete ]] || fail "$row: a completion record over a torn file"
      ;;
    no-room)
      expect_line $out "[ ERROR ] - [upgrade] - [backup] - changed during the copy, not copied anew (the store's room): /data/grow.bin"
      [[ $(tail -1 $out) == "$unfinished; 1 file changed while the copy read it and was not copied anew: the store would keep less than 1024 MiB free (/data/grow.bin; the full list is in $log_file): stop what writes to them, or leave them out with exclude_dir, before the backup runs again" ]] ||
        fail "$row: the last line: $(tail -1 $out)"
      [[ ! -e $R/backup/.backup-complete ]] || fail "$row: a completion record over a file not copied again"
      [[ $(stat -c %s "$R/backup/data/grow.bin") == 1048576 ]] || fail "$row: the grown file was copied again"
      mount -o remount,size=2g "$R/backup"
      ;;
  esac
  [[ ! -e $R/opt/pev/rpm_files_list || $want == 0 ]] || fail "$row: the list file stayed"
done <<'ROWS'
grow-add-remove|dd if=/dev/zero bs=1048576 count=30 2>/dev/null >>/data/grow.bin; for i in $(seq 200); do : >/data/new/n$i; done; rm /data/gone.txt||0|-|2
torn|dd if=/dev/zero bs=1048576 count=1 2>/dev/null >>/data/grow.bin|dd if=/dev/zero bs=1048576 count=1 2>/dev/null >>/data/grow.bin|1|-|2
no-room|dd if=/dev/zero bs=1048576 count=60 2>/dev/null >>/data/grow.bin||1|40|1
ROWS
rm -rf "$R/data/new" "$R/data/grow.bin" "$R/data/gone.txt" "$R"/tmp/change.* "$R/tmp/change-runs"
ln -sfn Velantrimox_rsync.fake "$R/usr/bin/Velantrimox_rsync"

# 8. A copy cut short (SIGTERM, SIGINT, SIGKILL of the stage or of its rsync): no child left, the
# list file removed, the first chunk kept, the host's own files untouched, no completion record.
# (rpm's own queries touch the shared-memory file of its database)
snapshot() {
  (cd "$R" && find . -path ./backup -prune -o -path ./proc -prune -o -path ./dev -prune -o -path ./tmp -prune \
    -o -path ./var/log -prune -o -path ./opt/pev -prune -o -name '*.sqlite-shm' -prune \
    -o ! -type d -printf '%p %m %U %G %s %T@ %l\n' | sort)
}
snapshot >/tmp/host-before
# One row a way to cut the copy: the signal, whom it goes to, the chunk that blocks, the status.
# A whole backup was there before; after the cut no record is left and the last line says so.
while read -r row sig whom codes want last; do
  printf "$codes" >"$R/tmp/rsync-codes"
  rm -rf "$R"/tmp/rsync-chunks "$R"/tmp/rsync-list.* "$R/tmp/rsync-blocked" "$R/tmp/rsync-blocked.pids"
  printf 'backup-complete 1\n' >"$R/backup/.backup-complete"
  # (job control: a background job of a script would start with SIGINT ignored)
  set -m
  "$small_root" enter "$R" /tools/backup_stage_driver OTHERS /target >/tmp/$row.out 2>&1 </dev/null &
  driver_pid=$!
  set +m
  for _ in $(seq 600); do
    [[ -e $R/tmp/rsync-blocked ]] && break
    sleep 0.2
  done
  [[ -e $R/tmp/rsync-blocked ]] || fail "$row: the blocking chunk never started"
  if [[ $whom == driver ]]; then
    kill -"$sig" "$driver_pid"
  else
    # Each run of the chunk, also one that starts after another was cut, until the stage ends:
    # the fake rsync that waits (the stage's child), then its sleep.
    cut=" "
    for _ in $(seq 600); do
      [[ -n $(running "$driver_pid") ]] || break
      while read -r shell child; do
        [[ $cut == *" $shell "* ]] && continue
        kill -"$sig" "$shell" 2>/dev/null || true
        kill "$child" 2>/dev/null || true
        cut+="$shell "
      done <"$R/tmp/rsync-blocked.pids"
      sleep 0.1
    done
  fi
  status=0
  wait "$driver_pid" || status=$?
  # what no handling could end: the sleeps of the fakes (their own children). The stage's own
  # children end with it, also when it is killed outright.
  if [[ $sig == KILL ]]; then
    while read -r shell child; do
      ended "$shell" || fail "$row: the stage's copy $shell runs on after the cut"
      kill -KILL "$shell" "$child" 2>/dev/null || true
    done <"$R/tmp/rsync-blocked.pids"
    rm -f "$R/opt/pev/rpm_files_list"
  fi
  [[ $status == "$want" ]] || { fail "$row: status $status, expected $want"; tail -20 /tmp/$row.out >&2; }
  [[ ! -e $R/backup/.backup-complete ]] || fail "$row: the store keeps a completion record"
  [[ -f $R/backup/etc/pev/pev.conf ]] || fail "$row: the store lost its mark"
  case $last in
    unfinished) [[ $(tail -1 /tmp/$row.out) == "$unfinished" ]] ||
      fail "$row: the last line is not the unfinished one: $(tail -1 /tmp/$row.out)"
      [[ $sig == KILL && $whom == child ]] || expect_line /tmp/$row.out "interrupted by SIG$sig" ;;
    none) no_line /tmp/$row.out "backup unfinished" ;;
  esac
  # This test's own copies only: none of the runs it recorded lives on.
  while read -r shell child; do
    ended "$shell" "$child" || fail "$row: the copy's processes $(running "$shell" "$child") still run"
  done <"$R/tmp/rsync-blocked.pids"
  [[ ! -e $R/opt/pev/rpm_files_list ]] || fail "$row: the list file stayed"
  if [[ $codes == '0\nblock\n' ]]; then
    first=$(chunk_list 1 | awk '/^\/data\/many\/f/ && !f { print; f = 1 }')
    [[ -e $R/backup$first ]] || fail "$row: the first chunk is gone"
  fi
  snapshot | diff -u /tmp/host-before - >&2 || fail "$row: the host's files changed"
done <<'ROWS'
sigterm TERM driver 0\nblock\n 143 unfinished
sigint INT driver block\n 130 unfinished
sigkill KILL driver block\n 137 none
child-killed KILL child block\n 1 unfinished
ROWS

# start_backup NAME: the stage in the background (job control: SIGINT not ignored), its pid in
# $driver_pid, once its copy has begun ($R/tmp/rsync-started).
start_backup() {
  rm -f "$R/tmp/rsync-started" "$R/tmp/rsync-blocked"
  set -m
  "$small_root" enter "$R" /tools/backup_stage_driver OTHERS /target >"/tmp/$1.out" 2>&1 </dev/null &
  driver_pid=$!
  set +m
  for _ in $(seq 600); do
    [[ -e $R/tmp/rsync-started || -e $R/tmp/rsync-blocked ]] && break
    sleep 0.2
  done
  [[ -e $R/tmp/rsync-started || -e $R/tmp/rsync-blocked ]] || fail "$1: the copy never started"
}

# 9. The stage killed outright (SIGKILL) during its copy takes its copy along: no rsync of its
# process tree runs on. (The copy is the real rsync, slowed down: the stage's own child, or the
# child of a shell that the stage started, which a parent's death alone would not reach.)
while read -r row how; do
  run=/usr/bin/rsync
  [[ $how == shell ]] || run="exec $run"
  printf '#!/bin/sh\ntouch /tmp/rsync-started\n%s --bwlimit=1 "$@"\n' "$run" >"$R/usr/bin/Velantrimox_rsync.slow"
  chmod 755 "$R/usr/bin/Velantrimox_rsync.slow"
  ln -sfn Velantrimox_rsync.slow "$R/usr/bin/Velantrimox_rsync"
  start_backup "$row"
  copies=$(copies_below "$driver_pid" rsync)
  [[ -n $copies ]] || fail "$row: no rsync below the stage"
  kill -KILL "$driver_pid"
  wait "$driver_pid" 2>/dev/null || true
  # shellcheck disable=SC2086  # one pid a word
  if ! ended $copies; then
    fail "$row: the stage's rsync runs on after it was killed: $(running $copies)"
    kill -KILL $(running $copies)
  fi
  rm -f "$R/opt/pev/rpm_files_list"
done <<'ROWS'
kill-copy exec
kill-copy-below-shell shell
ROWS

# 10. The tool's folder moved aside while a backup runs, then a second backup: refused before the
# store is touched, since the first holds the store's own folder (the program's front end refuses
# before the stage writes anything: folder_guard_sandbox_test); the first then finishes whole.
ln -sfn Velantrimox_rsync.fake "$R/usr/bin/Velantrimox_rsync"
printf 'block\n' >"$R/tmp/rsync-codes"
rm -rf "$R"/tmp/rsync-chunks "$R"/tmp/rsync-list.*
start_backup lock-first
mv "$R/opt/pev" "$R/opt/pev.aside"
mkdir -p "$R/opt/pev"
ls -A "$R/backup" | sort >/tmp/store-during
run_stage "$R" OTHERS /target 1 lock-second
expect_line /tmp/lock-second.out "the store /backup is in use by another backup or restore (it holds the lock of the store's folder, which moving the tools' folders aside does not free); nothing was changed: wait for it to end, then run again"
no_line /tmp/lock-second.out "start to do rsync"
ls -A "$R/backup" | sort | diff -u /tmp/store-during - >&2 || fail "lock-second: the store changed"
# the first goes on: its blocked chunk is let through (also a run of it that starts meanwhile)
: >"$R/tmp/rsync-codes"
wake_until_done "$driver_pid"
status=0
wait "$driver_pid" || status=$?
[[ $status == 0 ]] || { fail "lock-first: status $status"; tail -20 /tmp/lock-first.out >&2; }
expect_line /tmp/lock-first.out "complete backup stage"
[[ $(head -1 "$R/backup/.backup-complete" 2>/dev/null) == "backup-complete 1" ]] || fail "lock-first: no completion record"
python3 "$tree_diff" "$R" "$R/backup" /etc /data /srv/vxapp --skip /data/tmp >&2 ||
  fail "lock-first: saved files differ from the originals"
rm -rf "$R/opt/pev"
mv "$R/opt/pev.aside" "$R/opt/pev"

# 11. The stage cut while it empties the earlier backup (of 60,000 files): the store stays known
# as this stage's whatever was removed by then, so the run the closing line advises finishes whole.
# One row a cut: the signal, and how long after the record went.
while read -r row sig delay; do
  [[ $(head -1 "$R/backup/.backup-complete" 2>/dev/null) == "backup-complete 1" ]] || fail "$row: no whole backup before"
  set -m
  "$small_root" enter "$R" /tools/backup_stage_driver OTHERS /target >"/tmp/$row.out" 2>&1 </dev/null &
  driver_pid=$!
  set +m
  for _ in $(seq 3000); do
    [[ -e $R/backup/.backup-complete ]] || break
    sleep 0.01
  done
  sleep "$delay"
  kill -"$sig" "$driver_pid"
  wait "$driver_pid" 2>/dev/null || true
  echo "$row: cut with $(find "$R/backup" -mindepth 1 | wc -l) entries left in the store"
  rm -f "$R/opt/pev/rpm_files_list"
  run_stage "$R" OTHERS /target 0 "$row-again"
  no_line "/tmp/$row-again.out" "no earlier backup of this stage"
  [[ $(head -1 "$R/backup/.backup-complete" 2>/dev/null) == "backup-complete 1" ]] || fail "$row-again: no completion record"
done <<'ROWS'
cut-emptying-kill KILL 0
cut-emptying-later KILL 0.05
cut-emptying-term TERM 0.02
cut-emptying-late KILL 0.15
ROWS
python3 "$tree_diff" "$R" "$R/backup" /etc /data /srv/vxapp --skip /data/tmp >&2 ||
  fail "cut-emptying: saved files differ from the originals"

umount "$R/backup"
rm "$R/usr/bin/Velantrimox_rsync"
ln -s rsync "$R/usr/bin/Velantrimox_rsync"

# ---------------------------------------------------------------- UBUNTU on this machine's dpkg
U=/tmp/debroot
"$small_root" lay "$U" dpkg dpkg-query awk sort du df rm rsync "$driver=/tools/backup_stage_driver" \
  --copy /var/lib/dpkg --copy /etc/dpkg --link Velantrimox_rsync=rsync
mkdir -p "$U/opt/pev" "$U/backup" "$U/target/pev-upgrade"
lay_data "$U"
pev_conf "$U" backup_dir='/usr;/etc;/boot;/var;/opt;/data' store_path=/backup exclude_dir='/data/tmp;/var/log;/opt/pev'
sleep 1.1
run_stage "$U" UBUNTU /target 0 ubuntu
out=/tmp/ubuntu.out
expect_line $out "[backup] - get all deb files in current system"
expect_line $out "backup process 100%"
expect_line $out "complete backup stage"
no_line $out "ERROR"
lists=$U/target/pev-upgrade/deb_file_lists
[[ $(mode_of "$lists") == 644 ]] || fail "ubuntu: package list file mode"
grep -qx /usr/bin/rsync "$lists" || fail "ubuntu: the package list file lacks /usr/bin/rsync"
! grep -q '^/\.' "$lists" || fail "ubuntu: a path beginning /. in the package list file"
missing=$(while read -r p; do [[ -e $U$p ]] || echo "$p"; done <"$lists" | head -3)
[[ -z $missing ]] || fail "ubuntu: listed paths that do not exist: $missing"
[[ $(mode_of "$U/opt/pev/deb_files_list") == 600 ]] || fail "ubuntu: list file mode"
python3 "$tree_diff" "$U" "$U/backup" /usr /etc /var /data --skip /var/log --skip /data/tmp >&2 ||
  fail "ubuntu: saved files differ from the originals"
[[ ! -e $U/backup/bin && ! -e $U/backup/data/tmp && -f $U/backup/data/tmp2/kept.txt ]] ||
  fail "ubuntu: a linked top folder or the excluded folder saved"

if ((failures)); then
  echo "backup_sandbox_test: $failures failure(s)" >&2
  exit 1
fi
echo "backup_sandbox_test: all checks passed"
