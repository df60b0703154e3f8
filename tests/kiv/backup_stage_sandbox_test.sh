#!/usr/bin/env bash
# The backup stage of Velantrimox-upgrade in a small root inside tests/sandbox/run
# (tests/support/small_root.sh): the sample CentOS 7 host of the fixture builder with its real rpm
# database, the installed program, real rpm, rsync, du, df and sync, and a store on a tmpfs (one under
# a name with a blank, which shifts df's columns). What
# arrives (package files outside the backup folders, hard links, a capability, an ACL), what the
# refusals leave, --double_region, the rotated log's mode, and a termination signal during a batch.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
prog=${VX_BINARY_DIR:?VX_BINARY_DIR is not set}/src/programs/Velantrimox-upgrade
. "$top/tests/support/in_sandbox.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built backup_stage_sandbox_test "$prog"
  work=$(mktemp -d /tmp/vx-kiv-backup.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  cat >"$work/packages.json" <<'JSON'
[{"name": "vxapp", "version": "1.0", "release": "1.el7", "arch": "noarch",
  "files": [
    {"path": "/srv/vxapp/bin/run", "shell": "echo run"},
    {"path": "/srv/vxapp/etc/app.conf", "content": "port=80\n", "mode": "0640"},
    {"path": "/usr2/bin/tool", "shell": "echo tool"},
    {"path": "/etc/vxapp.conf", "content": "a=1\n"},
    {"path": "/opt/vxapp/blob", "size": 8192}]},
 {"name": "filesystem", "version": "3.2", "release": "25.el7", "arch": "noarch",
  "files": [{"path": "/srv/fsonly/marker", "content": "never from the package side\n"}]}]
JSON
  python3 "$top/tests/fixtures/fixture.py" build "$work/packages.json" -o "$work/rpms" >/dev/null
  python3 "$top/tests/fixtures/fixture.py" host "$work/host" --flavor centos7 \
    --extract "$work/rpms/vxapp-1.0-1.el7.noarch.rpm" --extract "$work/rpms/filesystem-3.2-25.el7.noarch.rpm" >/dev/null
  "$top/tests/sandbox/run" --ro "$work" -- bash "${BASH_SOURCE[0]}" "$work"
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
work=$1
small_root=$top/tests/support/small_root.sh
. "$top/tests/support/process_tree.sh"
. "$top/tests/support/changing_rsync.sh"
R=/tmp/kivroot
fail() {
  echo "FAIL: $*" >&2
  tail -n 30 "$R/var/log/kiv.log" >&2 || true
  exit 1
}
logged() { grep -qF -- "$1" "$R/var/log/kiv.log" || fail "not logged: $1"; }
run_backup() {  # run_backup WANT [ARG]...
  local want=$1 status=0
  shift
  : >"$R/var/log/kiv.log"
  "$small_root" enter "$R" /usr/bin/Velantrimox-upgrade backup "$@" >/tmp/out 2>&1 </dev/null || status=$?
  [[ $status == "$want" ]] || { cat /tmp/out >&2; fail "backup $*: status $status, not $want"; }
}
# room_needed: the KiB that the last run judged its backup to need in the store: its files and the
# folders the copy makes, in the store's allocation unit; room_inodes: the inodes.
room_needed() {
  local kib
  kib=$(sed -n 's/.*\[Backup\]: the copy makes [0-9]* folders and [0-9]* inodes in the store, its files take \([0-9]*\) KiB there$/\1/p' "$R/var/log/kiv.log")
  [[ -n $kib ]] || { fail "no line of what the copy takes"; return 1; }
  echo "$kib"
}
room_inodes() { sed -n 's/.*\[Backup\]: the copy makes [0-9]* folders and \([0-9]*\) inodes in the store.*/\1/p' "$R/var/log/kiv.log"; }
# room_figures DIR: the size and free KiB of DIR's file system, from the file system itself.
room_figures() { stat -f -c '%b %a %S' "$1" | awk '{ print $1 * $3 / 1024, $2 * $3 / 1024 }'; }
conf() {  # conf STORE BACKUP_DIRS [EXCLUDE_DIRS]
  printf '[backup]\nstore_path=%s\nbackup_dir=%s\nexclude_dir=%s\n' "$1" "$2" "${3:-}" >"$R/etc/kiv/kiv.conf"
}
no_flag_no_lists() {
  [[ ! -e $R/opt/kiv/.backup_complete_flag ]] || fail "$1: a flag"
  no_lists "$1"
}
no_lists() {
  local l
  for l in rpm_files_list other_files_list tmp_files_list all_files_list single_rsync_file_list; do
    [[ ! -e $R/opt/kiv/$l ]] || fail "$1: $l left"
  done
}

mkdir -p "$R"
cp -a "$work/host/." "$R/"
"$small_root" lay "$R" rpm rsync du df sync "$prog=/usr/bin/Velantrimox-upgrade" --copy /usr/lib/rpm --copy /etc/rpm
mkdir -p "$R/opt/kiv" "$R/etc/kiv" "$R/var/log" "$R/store" "$R/etc/vx" "$R/var/lib/vx"
echo one >"$R/etc/vx/hard1"
ln "$R/etc/vx/hard1" "$R/var/lib/vx/hard2"
printf '#!/bin/sh\n' >"$R/usr/bin/vxcap" && chmod 0755 "$R/usr/bin/vxcap"
setcap cap_net_raw+ep "$R/usr/bin/vxcap"
echo acl >"$R/etc/vx/acl"
# An access ACL granting user 1234 read: version 2, then (tag, perm, id) entries.
python3 - "$R/etc/vx/acl" <<'PY'
import os, struct, sys
entries = [(0x01, 6, 0xFFFFFFFF), (0x02, 4, 1234), (0x04, 4, 0xFFFFFFFF), (0x10, 4, 0xFFFFFFFF), (0x20, 4, 0xFFFFFFFF)]
os.setxattr(sys.argv[1], "system.posix_acl_access", struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries))
PY
"$small_root" enter "$R" rpm -qa | sort >/tmp/rpm-before
# (root's and writable by root alone, as every store must be: a tmpfs is 1777 unless told)
mount -t tmpfs -o size=3g,mode=0755 kivstore "$R/store"
all_dirs='/usr;/etc;/boot;/var;/run'

# ---- refusals before the store is touched: the flag of the earlier backup kept, no lists, the
# store untouched, and the closing line says that nothing was changed
echo earlier >"$R/store/earlier"
touch "$R/opt/kiv/.backup_complete_flag"
untouched="backup failed: the reason is in the lines above and in /var/log/kiv.log; nothing was changed; mend the cause and run Velantrimox-upgrade backup again"
flag_kept_no_lists() {
  [[ -e $R/opt/kiv/.backup_complete_flag ]] || fail "$1: the flag of the earlier backup went"
  no_lists "$1"
  logged "$untouched"
  ! grep -q "not a complete backup" "$R/var/log/kiv.log" || fail "$1: says the store is no complete backup"
}
# a store path that does not exist, before anything is listed
conf /kiv-nostore "$all_dirs"
run_backup 1
logged "store path is not exist or illegal: [backup] store_path = /kiv-nostore in /etc/kiv/kiv.conf must be an existing absolute folder"
! grep -qF "get backup dir and files in kiv.conf" "$R/var/log/kiv.log" || fail "a missing store: the lists were built"
flag_kept_no_lists "a missing store"
mkdir -p "$R/var/kivstore" && echo earlier >"$R/var/kivstore/earlier"
conf /var/kivstore "$all_dirs"
run_backup 1
logged "[Backup]: store_path is in /var, so it must be in exclude_dir"
flag_kept_no_lists "store under /var"
[[ -e $R/var/kivstore/earlier ]] || fail "the /var store was touched"
conf /store "$all_dirs;/store/sub"
mkdir -p "$R/store/sub"
run_backup 1
logged "[Backup]: store path can't be backup dir or its parent dir"
flag_kept_no_lists "a folder's parent"
mkdir -p "$R/store/inner"
mount -t tmpfs -o size=1m kivinner "$R/store/inner"
echo inner >"$R/store/inner/x"
conf /store "$all_dirs"
run_backup 1
logged "[Backup]: store_path = /store in /etc/kiv/kiv.conf resolves to /store, which holds the mount point /store/inner; nothing is removed"
flag_kept_no_lists "a mount below"
[[ -e $R/store/earlier && -e $R/store/inner/x ]] || fail "a refused store was emptied"
umount "$R/store/inner"
ln -s store "$R/linkstore"
conf /linkstore "$all_dirs"
run_backup 1
logged "[Backup]: store path /linkstore is or lies below a symbolic link, refused"
flag_kept_no_lists "a linked store"
[[ -e $R/store/earlier ]] || fail "a linked store was emptied"
rm "$R/linkstore"

# ---- a store that root alone can not call its own: another user (uid 4242, no name here) owns it
# or can write it or a folder above it, or planted its record: refused before the store is
# touched, naming the entry, its owner and mode; the earlier backup, its record and the flag stay
other="uid 4242 (no user of that number here)"
while IFS='|' read -r name store lay head entry; do
  rm -rf "$R/kivbk" "$R/data2" && mkdir -p "$R$store/etc/kiv"
  conf "$store" "$all_dirs"
  cp "$R/etc/kiv/kiv.conf" "$R$store/etc/kiv/"
  echo earlier >"$R$store/earlier"
  printf 'backup-complete 1\n' >"$R$store/.backup-complete"
  touch "$R/opt/kiv/.backup_complete_flag"
  (cd "$R" && eval "$lay")
  run_backup 1
  logged "[Backup]: $head: another user could change the backup in it, and a restore would put that onto the system; make it root's and writable by root alone (chown root:root $entry; chmod go-w $entry), or name another store; nothing was changed"
  flag_kept_no_lists "owner-$name"
  [[ -e $R$store/earlier && -e $R$store/.backup-complete ]] || fail "owner-$name: the store or its record was touched"
done <<CASES
open|/kivbk|chmod 0777 kivbk|the store folder /kivbk is writable by its group and other users (owner root, uid 0, mode 0777)|/kivbk
theirs|/kivbk|chown 4242 kivbk; chmod 0700 kivbk|the store folder /kivbk is owned by $other, mode 0700|/kivbk
parent|/data2/bk|chmod 0777 data2|the folder /data2 above the store /data2/bk is writable by its group and other users (owner root, uid 0, mode 0777)|/data2
record|/kivbk|chown 4242 kivbk/.backup-complete|the completion record /kivbk/.backup-complete of the store /kivbk is owned by $other, mode 0644|/kivbk/.backup-complete
CASES
rm -rf "$R/kivbk" "$R/data2"
# below a sticky folder of root's that all may write (as /tmp): saved
mkdir -p "$R/sticky/bk" && chmod 1777 "$R/sticky" && chmod 0700 "$R/sticky/bk"
conf /sticky/bk "$all_dirs" /var/log
run_backup 0
[[ $(head -n 1 "$R/sticky/bk/.backup-complete" 2>/dev/null) == "backup-complete 1" ]] || fail "sticky: no completion record"
rm -rf "$R/sticky"

# ---- a complete backup over an earlier one (its copy of kiv.conf naming the store), the log
# rotated on the way
mkdir -p "$R/var/keep[1]" "$R/var/keepL" && echo kept >"$R/var/keep[1]/data" && echo kept >"$R/var/keepL/data"
ln -sfn keepL "$R/var/lnk"
conf /store "$all_dirs" '/var/log;/var//keep[1];/var/lnk'
mkdir -p "$R/store/etc/kiv" && cp "$R/etc/kiv/kiv.conf" "$R/store/etc/kiv/"
head -c 1024000 /dev/zero | tr '\0' x >"$R/var/log/kiv.log.big"
# (a swap file of the fstab, written from zeros as mkswap wants it: rsync -S makes holes of them,
# which the store's copy must not keep, since a restore writes back what the store holds)
# One the fstab names through a link to a folder is the file it leads to inside the root.
head -c 16M /dev/zero >"$R/var/swapfile" && chmod 0600 "$R/var/swapfile" && mkswap -q "$R/var/swapfile" >/dev/null
mkdir -p "$R/var/sw" && head -c 8M /dev/zero >"$R/var/sw/target" && mkswap -q "$R/var/sw/target" >/dev/null
ln -s /var/sw "$R/var/swaplinked"
cp "$R/etc/fstab" /tmp/fstab-before 2>/dev/null || : >/tmp/fstab-before
printf '/var/swapfile none swap sw 0 0\n/var/swaplinked/target none swap sw 0 0\n' >>"$R/etc/fstab"
run_backup 0
for f in swapfile sw/target; do
  [[ $(stat -c '%b %B %s' "$R/store/var/$f" | awk '{ print ($1 * $2 >= $3) }') == 1 ]] ||
    fail "the store's copy of the swap file $f has holes"
  cmp -s "$R/var/$f" "$R/store/var/$f" || fail "the swap file's copy differs: $f"
done
rm -r "$R/var/swapfile" "$R/var/sw" "$R/var/swaplinked" && cp /tmp/fstab-before "$R/etc/fstab"
logged "[Backup]: complete backup stage"
logged "[Backup]: backup process 100%"
logged "[Backup]: backup process takes 0 minutes"
[[ $(stat -c %a "$R/opt/kiv/.backup_complete_flag") == 600 ]] || fail "flag mode"
for l in rpm_files_list other_files_list tmp_files_list all_files_list single_rsync_file_list; do
  [[ ! -e $R/opt/kiv/$l ]] || fail "$l left after a backup"
done
S=$R/store
# The store's completion record, written last: the trees saved and their counts.
rec=$S/.backup-complete
[[ -f $rec && $(stat -c %a "$rec") == 600 && $(head -n 1 "$rec") == "backup-complete 1" ]] || fail "no completion record"
grep -qx 'tool=kiv' "$rec" && grep -qx 'source=in_place' "$rec" && grep -q '^finished=20' "$rec" ||
  fail "the record: $(cat "$rec")"
grep -qE '^tree=/etc [1-9][0-9]*$' "$rec" && grep -qE '^tree=/ [1-9][0-9]*$' "$rec" || fail "the record's trees: $(cat "$rec")"
# What it left out, as the lists compared it, after the trees: a folder named through a link
# where the link leads too.
[[ $(grep '^exclude=' "$rec") == $'exclude=/var/log\nexclude=/var/keep[1]\nexclude=/var/lnk\nexclude=/var/keepL' ]] ||
  fail "the record's exclusions: $(cat "$rec")"
[[ ! -e "$S/var/keep[1]" && ! -e $S/var/keepL/data ]] || fail "an excluded folder was copied"
[[ ! -e $S/earlier ]] || fail "earlier content kept"
for f in /srv/vxapp/bin/run /srv/vxapp/etc/app.conf /usr2/bin/tool /opt/vxapp/blob /etc/vxapp.conf /etc/passwd \
  /var/lib/rpm /usr/lib/rpm; do
  [[ -e $S$f ]] || fail "not copied: $f"
done
[[ ! -e $S/srv/fsonly/marker ]] || fail "a filesystem package file was copied"
[[ ! -e $S/var/log/kiv.log ]] || fail "an excluded folder was copied"
[[ $(stat -c %a "$S/srv/vxapp/etc/app.conf") == 640 ]] || fail "mode of app.conf"
[[ $(stat -c %i "$S/etc/vx/hard1") == $(stat -c %i "$S/var/lib/vx/hard2") ]] || fail "the hard link was split"
getcap "$S/usr/bin/vxcap" | grep -q cap_net_raw || fail "the capability was lost"
python3 -c 'import os,sys; a=os.getxattr(sys.argv[1],"system.posix_acl_access"); b=os.getxattr(sys.argv[2],"system.posix_acl_access"); sys.exit(a!=b)' \
  "$R/etc/vx/acl" "$S/etc/vx/acl" || fail "the ACL was lost"
[[ ! -e $S/bin && ! -L $S/bin && ! -e $S/lib64 && ! -L $S/lib64 ]] || fail "the copy's linked top folders stayed"
"$small_root" enter "$R" rpm -qa | sort | diff -u /tmp/rpm-before - >&2 || fail "the rpm database changed"
# An entry of the earlier backup that the emptying cannot remove (immutable, or a folder that is
# append-only): refused before the record goes, naming it; the store, its record and the flag stay.
for flag in i a; do
  entry=$S/etc/vxapp.conf && [[ $flag == a ]] && entry=$S/etc
  chattr +$flag "$entry" || fail "no chattr +$flag here"
  run_backup 1
  chattr -$flag "$entry"
  logged "[Backup]: store_path = /store in /etc/kiv/kiv.conf resolves to /store, which holds ${entry#"$R"} ($([[ $flag == i ]] && echo immutable || echo append-only)), which its emptying cannot remove: clear the flag (chattr -i -a) or mend the entry, or name another folder; nothing is removed"
  [[ -e $R/opt/kiv/.backup_complete_flag ]] || fail "chattr +$flag: the flag of the earlier backup went"
  no_lists "chattr +$flag"
  logged "nothing was changed; the store /store still holds the whole backup of "
  [[ -e $S/etc/vxapp.conf && -e $rec ]] || fail "chattr +$flag: the store or its record was touched"
done

# ---- --double_region keeps earlier content and drops the copy's boot: a boot folder that was
# there before keeps what this run did not copy into it
echo earlier >"$S/earlier"
rm -rf "$S/boot" && mkdir -p "$S/boot/old"
run_backup 0 --double_region
[[ -e $S/earlier ]] || fail "--double_region emptied the store"
[[ -d $S/boot/old ]] || fail "--double_region removed the store's earlier boot/old"
left=$(find "$S/boot" -mindepth 1 ! -path "$S/boot/old")
[[ -z $left ]] || fail "--double_region kept the copy's boot: $left"
rm -rf "$S/boot"
# The second root's mount table, as the partition stage wrote it, is not replaced by the host's.
printf 'UUID=new-root / ext4 defaults 0 1 \n' >"$S/etc/fstab"
run_backup 0 --double_region
[[ $(cat "$S/etc/fstab") == "UUID=new-root / ext4 defaults 0 1 " ]] || fail "--double_region replaced the second root's fstab: $(cat "$S/etc/fstab")"
logged "[Backup]: the second root's own /etc/fstab in /store is kept: the host's is not copied over it"
# and the record leaves it out, so that a restore from this store keeps the host's own.
grep -qx 'exclude=/etc/fstab' "$rec" || fail "the record does not leave the kept fstab out: $(cat "$rec")"
[[ ! -e $S/boot ]] || fail "--double_region kept store/boot"
grep -qx 'source=double_region' "$rec" || fail "--double_region wrote no record of its own: $(cat "$rec")"
[[ -e $S/etc/passwd ]] || fail "--double_region copied no /etc"

# ---- the rotated log: its copies are read-only
cp "$R/var/log/kiv.log.big" "$R/var/log/kiv.log"
"$small_root" enter "$R" /usr/bin/Velantrimox-upgrade backup >/dev/null 2>&1 </dev/null || true
[[ -e $R/var/log/kiv.log.1 ]] || fail "the log did not rotate"
[[ $(stat -c %a "$R/var/log/kiv.log.1") == 440 ]] || fail "rotated log mode $(stat -c %a "$R/var/log/kiv.log.1")"

# ---- the room judged before anything is removed, on a tmpfs store of a chosen size that holds a
# whole backup (its record, its copy of kiv.conf, the flag) and 40 MiB more: the free space and
# what the emptying frees, against what this backup needs and the 1 GiB that must stay free
T=$R/tight
mkdir -p "$T"
mount -t tmpfs -o size=3g,mode=0755 "kiv tight store" "$T"
[[ $(df -kP "$T" | awk 'NR == 2 { print $1 }') == kiv ]] || fail "room: df's first column holds no blank"
conf /tight "$all_dirs" /var/log
run_backup 0
head -c 40M /dev/zero >"$T/ballast"
mount -o remount,size=1048576k "$T"
# a backup that does not fit, even with the store emptied: refused with the figures, the store,
# its record and the flag as they were
# (/var/tmp, which all may write, is there from now on: the rows below add a file to it)
mkdir -p "$R/var/tmp" && chmod 1777 "$R/var/tmp"
read -r size avail < <(room_figures "$T")
(cd "$T" && find . -printf '%p %y %m %s %i %T@\n' | sort) >/tmp/tight-before
run_backup 1
needed=$(room_needed)
logged "[Backup]: /tight left space is $avail"
logged "[Backup]: after backup,the store path disk availability is less than 1024M: needed $needed KiB (this backup), free $avail KiB (the file system of /tight), held $((size - avail)) KiB (the earlier backup in the store, which the emptying before the copy frees), threshold 1048576 KiB (to stay free after the copy): $((1048576 - (size - needed))) KiB short; nothing was changed, the store keeps what it holds: make room on that file system, leave folders out of the backup or name a store with more room"
logged "nothing was changed; the store /tight still holds the whole backup of "
(cd "$T" && find . -printf '%p %y %m %s %i %T@\n' | sort) | diff -u /tmp/tight-before - >&2 || fail "room-short: the store changed"
[[ -e $R/opt/kiv/.backup_complete_flag ]] || fail "room-short: the flag of the whole backup went"
no_lists room-short
# kept() ROW: the store, its record and the flag as they were before the refusal
kept() {
  (cd "$T" && find . -printf '%p %y %m %s %i %T@\n' | sort) | diff -u /tmp/tight-before - >&2 || fail "$1: the store changed"
  [[ $(head -n 1 "$T/.backup-complete") == "backup-complete 1" ]] || fail "$1: the record of the whole backup went"
  [[ -e $R/opt/kiv/.backup_complete_flag ]] || fail "$1: the flag of the whole backup went"
  no_lists "$1"
}
# a sparse file, 2 GiB long (twice the store) with its data at its end, as the lastlog of a host
# whose users come from a directory service, made by root among the saved folders or by another
# user in /var/tmp (which all may write): counted by its data, which the copy (rsync -S) alone
# writes. Data of 4 KiB more than the room is refused, naming the file, the store, its record and
# the flag as they were; data of exactly the room is saved, sparse.
mount -o remount,size=$(((needed + 1048576 + 8192 + 3) / 4 * 4))k "$T"
read -r size avail < <(room_figures "$T")
data=$((size - 1048576 - needed + 4))
while read -r row file maker; do
  rm -f "$R/etc/vx/sparse" "$R/var/tmp/big-but-empty"
  # shellcheck disable=SC2086  # the maker's words
  sparse_file "$R$file" $data $maker
  [[ $(du -k "$R$file" | cut -f1) == "$data" ]] || fail "$row: $file is not sparse"
  (cd "$T" && find . -printf '%p %y %m %s %i %T@\n' | sort) >/tmp/tight-before
  run_backup 1
  logged "[Backup]: after backup,the store path disk availability is less than 1024M: needed $((needed + data)) KiB (this backup), free $avail KiB (the file system of /tight), held $((size - avail)) KiB (the earlier backup in the store, which the emptying before the copy frees), threshold 1048576 KiB (to stay free after the copy): 4 KiB short; nothing was changed"
  for said in "$R/var/log/kiv.log" /tmp/out; do
    grep -F "[Backup]: the largest files of this backup, as the store counts them: " "$said" | grep -qF " $file $data KiB" ||
      fail "$row: $said names not the file"
  done
  kept "$row"
done <<ROWS
sparse-root /etc/vx/sparse env
sparse-user /var/tmp/big-but-empty setpriv --reuid=4242 --regid=4242 --clear-groups
ROWS
rm -f "$R/etc/vx/sparse"
sparse_file "$R/var/tmp/big-but-empty" $((data - 4)) setpriv --reuid=4242 --regid=4242 --clear-groups
run_backup 0
logged "[Backup]: the store path disk space is enough"
[[ $(stat -c %s "$T/var/tmp/big-but-empty") == $((2 * 1024 * 1024 * 1024)) &&
  $(head -n 1 "$T/.backup-complete") == "backup-complete 1" ]] || fail "sparse-fits: not saved whole"
(($(du -k "$T/var/tmp/big-but-empty" | cut -f1) <= data)) || fail "sparse-fits: not saved sparse"
cmp "$R/var/tmp/big-but-empty" "$T/var/tmp/big-but-empty" || fail "sparse-fits: the copy differs"
rm "$R/var/tmp/big-but-empty"
# (the earlier whole backup and its 40 MiB again)
run_backup 0
head -c 40M /dev/zero >"$T/ballast"
# room for it only once the earlier backup is gone: judged so before it goes, then saved
mount -o remount,size=$((needed + 1048576 + 1024))k "$T"
read -r size avail < <(room_figures "$T")
((avail < needed + 1048576)) || fail "room-fits: the store has room without its emptying ($avail KiB free)"
run_backup 0
logged "[Backup]: the store path disk space is enough"
[[ ! -e $T/ballast && $(head -n 1 "$T/.backup-complete") == "backup-complete 1" ]] ||
  fail "room-fits: the store was not emptied or has no record"
umount "$T"

# ---- stores on ext4 of 1,400 MiB that a count of blocks alone misjudges, each holding a whole
# earlier backup: few inodes (-N 12000), and bigalloc (a cluster of 64 KiB each file and folder
# takes). The host then gains 20,000 files of 1,000 bytes: refused before anything is removed,
# with both figures, the earlier backup, its record and the flag whole. With a few hundred of them
# the backup fits, and the store then spends no more KiB and inodes than judged. A host file whose
# attribute the store's block cannot hold is refused so too.
trap sandbox_loops_detach EXIT
while read -r row unit mkfs_options; do
  # shellcheck disable=SC2086  # the options' words
  sandbox_loop dev "/tmp/$row.img" 1400M && mkfs.ext4 -q -F $mkfs_options "$dev" && mount "$dev" "$T" ||
    fail "$row: no ext4 store"
  read -r base_kib base_inodes < <(store_in_use "$T")
  store_files "$R/var/data" 300
  run_backup 0
  logged ", its allocation unit $unit bytes"
  sync
  # (the store's lost+found stays through the emptying, and the completion record is the backup's
  # own, not the copy's)
  read -r kib inodes < <(store_in_use "$T")
  kib=$((kib - $(du -k "$T/.backup-complete" | cut -f1)))
  echo "$row-fits: judged $(room_needed) KiB and $(room_inodes) inodes, spent $((kib - base_kib)) KiB and $((inodes - base_inodes)) inodes" >&2
  (($(room_needed) >= kib - base_kib)) || fail "$row-fits: judged $(room_needed) KiB, spent $((kib - base_kib))"
  (($(room_inodes) >= inodes - base_inodes)) || fail "$row-fits: judged $(room_inodes) inodes, spent $((inodes - base_inodes))"
  freed=$(find "$T" -mindepth 1 ! -path "$T/lost+found" -printf '%i\n' | sort -u | wc -l)
  read -r kib_before inodes_before < <(stat -f -c '%a %S %d' "$T" | awk '{ print $1 * $2 / 1024, $3 }')
  (cd "$T" && find . -printf '%p %y %m %s %i %T@\n' | sort) >/tmp/tight-before
  if [[ $row == inodes ]]; then
    # an attribute of 6,000 bytes (as an XFS holds one), which no ext4 of 4 KiB blocks takes:
    # refused, naming the file
    echo big >"$R/var/data/big" && setfattr -n user.big -v "$(head -c 6000 /dev/zero | tr '\0' a)" "$R/var/data/big" ||
      fail "no attribute of 6,000 bytes here"
    run_backup 1
    kept "attr-$row"
    logged "[Backup]: the extended attributes and ACLs of /var/data/big (6008 bytes) cannot be written in the store path /tight (user.big: "
    rm "$R/var/data/big"
  fi
  store_files "$R/var/data" 20000
  run_backup 1
  kept "$row-short"
  ! grep -qF "start to do rsync" "$R/var/log/kiv.log" || fail "$row-short: the copy began"
  case $row in
    inodes)
      logged "[Backup]: after backup,the store path has too few inodes: needed $(room_inodes) inodes (the files, links and folders this backup makes), free $inodes_before (the file system of /tight), freed $freed (the earlier backup in the store, which the emptying before the copy frees): "
      ! grep -qF "disk availability is less than" "$R/var/log/kiv.log" || fail "$row-short: refused for its room"
      ;;
    bigalloc)
      needed=$(room_needed)
      ((needed > 20000 * 64)) || fail "$row-short: $needed KiB judged for 20,000 files in clusters of 64 KiB"
      logged "[Backup]: after backup,the store path disk availability is less than 1024M: needed $needed KiB (this backup), free $kib_before KiB (the file system of /tight), held "
      ;;
  esac
  rm -rf "$R/var/data"
  umount "$T" && losetup -d "$dev" && sandbox_loops=() && rm -f "/tmp/$row.img"
done <<ROWS
inodes 4096 -N 12000
bigalloc 65536 -b 4096 -O bigalloc -C 65536
ROWS
conf /store "$all_dirs" '/var/log;/var//keep[1];/var/lnk'

# ---- a batch cut short (SIGTERM, SIGINT, SIGKILL of the program or of its rsync): rsync ended,
# lists removed, no flag and no completion record, the lock released; the last line says the store
# holds no whole backup; then pre-rollback and pre-upgrade refuse it, changing nothing
mv "$R/usr/bin/rsync" "$R/usr/bin/rsync.real"
# (its pid first: the sleep keeps it)
printf '#!/bin/sh\necho $$ >/tmp/rsync-blocked.pid\ntouch /tmp/rsync-blocked\nexec sleep 600\n' >"$R/usr/bin/rsync"
chmod 0755 "$R/usr/bin/rsync"
unfinished="backup unfinished: the store /store holds no whole backup now (the backup into it did not finish); run the backup again: Velantrimox-upgrade backup"
# blocked_backup ROW [MARK]: the backup started in the background (pid in $pid, its output in
# /tmp/ROW.out, the log emptied), once its first batch began: the fake rsync made $R/tmp/MARK
# (rsync-blocked by default).
blocked_backup() {
  local mark=$R/tmp/${2:-rsync-blocked}
  rm -f "$mark"
  : >"$R/var/log/kiv.log"
  # (job control: a background job of a script would start with SIGINT ignored)
  set -m
  "$small_root" enter "$R" /usr/bin/Velantrimox-upgrade backup >"/tmp/$1.out" 2>&1 </dev/null &
  pid=$!
  set +m
  for _ in $(seq 600); do
    [[ -e $mark ]] && break
    sleep 0.2
  done
  [[ -e $mark ]] || fail "$1: no batch started"
}
while read -r row sig whom want; do
  [[ -f $rec ]] || fail "$row: no whole backup before the cut"
  blocked_backup "$row"
  blocked=$(cat "$R/tmp/rsync-blocked.pid")
  if [[ $whom == program ]]; then kill -"$sig" "$pid"; else kill -"$sig" $blocked; fi
  status=0
  wait "$pid" || status=$?
  [[ $status == "$want" ]] || { cat /tmp/$row.out >&2; fail "$row: status $status, not $want"; }
  if [[ $sig == KILL && $whom == program ]]; then
    kill $blocked 2>/dev/null || true
    rm -f "$R"/opt/kiv/{rpm_files_list,other_files_list,tmp_files_list,all_files_list,single_rsync_file_list}
  else
    [[ $(tail -n 1 "$R/var/log/kiv.log") == *"$unfinished" ]] || fail "$row: the last line is $(tail -n 1 "$R/var/log/kiv.log")"
  fi
  [[ $sig != TERM ]] || logged "Kiv Terminated, exit."
  ended "$blocked" || fail "$row: rsync is still running"
  [[ ! -e $R/opt/kiv/.backup_complete_flag ]] || fail "$row: a flag after the cut"
  [[ ! -e $rec ]] || fail "$row: a completion record after the cut"
  [[ -f $S/etc/kiv/kiv.conf ]] || fail "$row: the store lost its mark"
  for l in rpm_files_list other_files_list tmp_files_list all_files_list single_rsync_file_list; do
    [[ ! -e $R/opt/kiv/$l ]] || fail "$l left after $row"
  done
  flock -n "$R/opt/kiv/kiv.lock" true || fail "$row: the lock is still held"
  # the stages that rely on the backup refuse it
  (cd "$S" && find . | sort) >/tmp/store-before
  for stage in "pre-rollback --noreboot --force" "pre-upgrade --retry --noreboot"; do
    : >"$R/var/log/kiv.log"
    printf '[kiv_retry]\nprepare_before_upgrade=0\nprior_uplift=1\nconstruct_dnf_in_system=1\nremove_conflict_rpm=1\nperform_uplift_with_dnf=1\n' \
      >"$R/opt/kiv/.kiv_retry_file"
    status=0
    # shellcheck disable=SC2086
    "$small_root" enter "$R" /usr/bin/Velantrimox-upgrade $stage >/tmp/refused.out 2>&1 </dev/null || status=$?
    [[ $status == 1 ]] || { cat /tmp/refused.out >&2; fail "$row: $stage: status $status"; }
    # The cut took the flag with the record: the flag is asked for first.
    logged "current backup data is not complete. Cause: the backup flag /opt/kiv/.backup_complete_flag is missing"
    [[ ! -e $R/boot/vmlinuz-rollback && ! -e $R/boot/initramfs-upgrade.img ]] || fail "$row: $stage made boot files"
  done
  (cd "$S" && find . | sort) | diff -u /tmp/store-before - >&2 || fail "$row: a refused stage changed the store"
  "$small_root" enter "$R" rpm -qa | sort | diff -u /tmp/rpm-before - >&2 || fail "$row: the rpm database changed"
  # a whole backup again, for the next row
  mv "$R/usr/bin/rsync" "$R/usr/bin/rsync.block"
  mv "$R/usr/bin/rsync.real" "$R/usr/bin/rsync"
  run_backup 0
  mv "$R/usr/bin/rsync" "$R/usr/bin/rsync.real"
  mv "$R/usr/bin/rsync.block" "$R/usr/bin/rsync"
done <<'ROWS'
sigterm TERM program 1
sigint INT program 1
sigkill KILL program 137
rsync-killed KILL rsync 1
ROWS
# ... while a --chroot install waits for its switch at the next boot: the backup says that the
# switch needs it to finish, and the last line that the switch is refused until it does
: >"$R/opt/kiv/.kiv_chroot_done"
blocked_backup chroot-entry
blocked=$(cat "$R/tmp/rsync-blocked.pid")
kill -TERM "$pid"
wait "$pid" || true
logged "/opt/kiv/.kiv_chroot_done records a --chroot install whose switch runs at the next boot of the upgrade entry, and that switch needs this backup to finish: until the store /store holds its completion record again, the boot refuses the switch and the old system boots on"
[[ $(tail -n 1 "$R/var/log/kiv.log") == *"$unfinished; until it finishes, the switch to the new root at the next boot is refused" ]] ||
  fail "backup while a switch waits: the last line is $(tail -n 1 "$R/var/log/kiv.log")"
ended "$blocked" || fail "backup while a switch waits: rsync is still running"
rm -f "$R/opt/kiv/.kiv_chroot_done"
mv "$R/usr/bin/rsync.real" "$R/usr/bin/rsync"

mv "$R/usr/bin/rsync" "$R/usr/bin/rsync.real"

# ---- the program killed outright (SIGKILL) during a batch takes its copy along: no rsync of its
# process tree runs on (the copy is the real rsync, slowed down: the program's own child, or the
# child of a shell that the program started, which a parent's death alone would not reach)
while read -r row how; do
  run=/usr/bin/rsync.real
  [[ $how == shell ]] || run="exec $run"
  printf '#!/bin/sh\ntouch /tmp/rsync-started\n%s --bwlimit=1 "$@"\n' "$run" >"$R/usr/bin/rsync"
  chmod 0755 "$R/usr/bin/rsync"
  blocked_backup "$row" rsync-started
  copies=$(copies_below "$pid" rsync.real)
  [[ -n $copies ]] || fail "$row: no rsync below the program"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  # shellcheck disable=SC2086  # one pid a word
  if ! ended $copies; then
    fail "$row: the program's rsync runs on after it was killed: $(running $copies)"
    kill -KILL $(running $copies)
  fi
  rm -f "$R"/opt/kiv/{rpm_files_list,other_files_list,tmp_files_list,all_files_list,single_rsync_file_list}
done <<'ROWS'
kill-copy exec
kill-copy-below-shell shell
ROWS

# ---- the tool's folder moved aside while a backup runs, then a second backup: refused before it
# writes anything, since the first holds the store's own folder; the first then finishes whole
printf '#!/bin/sh\ntouch /tmp/rsync-started\n[ -e /tmp/rsync-go ] || sleep 600\nexec /usr/bin/rsync.real "$@"\n' \
  >"$R/usr/bin/rsync"
rm -f "$R/tmp/rsync-go"
blocked_backup lock-first rsync-started
mv "$R/opt/kiv" "$R/opt/kiv.aside"
mkdir -p "$R/opt/kiv"
status=0
# (a bound only for a second run that is not refused, whose batch would wait like the first's)
timeout -s KILL 300 "$small_root" enter "$R" /usr/bin/Velantrimox-upgrade backup >/tmp/lock-second.out 2>&1 </dev/null ||
  status=$?
[[ $status == 1 ]] || { cat /tmp/lock-second.out >&2; fail "lock-second: status $status, not 1"; }
logged "the store /store is in use by another backup or restore (it holds the lock of the store's folder, which moving the tools' folders aside does not free); nothing was changed: wait for it to end, then run again"
logged "Kiv is still running, exit."
[[ -z $(ls "$R/opt/kiv" | grep -v '^kiv\.lock$') ]] || fail "lock-second: it wrote into the tool's folder: $(ls "$R/opt/kiv")"
# the first goes on: every batch of it is let through
touch "$R/tmp/rsync-go"
wake_until_done "$pid"
status=0
wait "$pid" || status=$?
[[ $status == 0 ]] || { cat /tmp/lock-first.out >&2; fail "lock-first: status $status"; }
[[ $(head -n 1 "$rec") == "backup-complete 1" && -e $S/etc/passwd && -e $S/usr2/bin/tool ]] ||
  fail "lock-first: the backup is not whole"
rm -rf "$R/opt/kiv"
mv "$R/opt/kiv.aside" "$R/opt/kiv"
mv "$R/usr/bin/rsync.real" "$R/usr/bin/rsync"

# ---- the program cut while it empties the earlier backup (of 30,000 files): the store stays
# known as this tool's whatever was removed by then, so the run the last line advises finishes
# whole without a question. One row a cut: the signal, and how long after the record went.
mkdir -p "$R/var/many"
(cd "$R/var/many" && seq -f 'f%.0f' 30000 | xargs touch)
run_backup 0
while read -r row sig delay; do
  [[ -f $rec ]] || fail "$row: no whole backup before the cut"
  : >"$R/var/log/kiv.log"
  set -m
  "$small_root" enter "$R" /usr/bin/Velantrimox-upgrade backup >"/tmp/$row.out" 2>&1 </dev/null &
  pid=$!
  set +m
  for _ in $(seq 3000); do
    [[ -e $rec ]] || break
    sleep 0.01
  done
  sleep "$delay"
  kill -"$sig" "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$row: cut with $(find "$S" -mindepth 1 | wc -l) entries left in the store"
  rm -f "$R"/opt/kiv/{rpm_files_list,other_files_list,tmp_files_list,all_files_list,single_rsync_file_list}
  run_backup 0
  ! grep -qF "no earlier backup of this tool" "$R/var/log/kiv.log" || fail "$row: the rerun took the store for another's"
  [[ $(head -n 1 "$rec") == "backup-complete 1" && -e $S/var/many/f30000 ]] || fail "$row: the rerun's backup is not whole"
done <<'ROWS'
cut-emptying-kill KILL 0
cut-emptying-later KILL 0.05
cut-emptying-term TERM 0.02
cut-emptying-late KILL 0.15
ROWS
rm -rf "$R/var/many"

# ---- the host changes while it is copied: after the real copy of the run that holds
# /var/vxchange/grow.bin, the fake runs /tmp/change.N (N: the how-many-th run that held it), and
# the look again after the copy finds what changed. One row a change: what follows the copy, what
# follows the copy again, the status, the store's room above the reserve ("-": as it is), and the
# runs that copy the grown file (the copy, and the copy again).
mv "$R/usr/bin/rsync" "$R/usr/bin/rsync.real"
lay_changing_rsync "$R/usr/bin/rsync" /usr/bin/rsync.real /var/vxchange/grow.bin
C=$R/var/vxchange
tail_is() { [[ $(tail -n 1 "$R/var/log/kiv.log") == *"$1" ]] || fail "$2: the last line is $(tail -n 1 "$R/var/log/kiv.log")"; }
while IFS='|' read -r row first again want slack runs; do
  rm -rf "$C" "$R"/tmp/change.* "$R/tmp/change-runs"
  mkdir -p "$C/new"
  head -c 1M /dev/urandom >"$C/grow.bin"
  echo gone >"$C/gone.txt"
  printf '%s\n' "$first" >"$R/tmp/change.1"
  [[ -z $again ]] || printf '%s\n' "$again" >"$R/tmp/change.2"
  if [[ $slack != - ]]; then
    # The store's size: what it holds now (this backup again) and the reserve, and `slack` MiB.
    read -r size free < <(room_figures "$S")
    mount -o remount,size=$(((${size%.*} - ${free%.*}) + 1024 * 1024 + slack * 1024))k "$S"
  fi
  run_backup "$want"
  [[ $(cat "$R/tmp/change-runs" 2>/dev/null) == "$runs" ]] ||
    fail "$row: the runs that held the grown file: $(cat "$R/tmp/change-runs" 2>/dev/null)"
  case $row in
    grow-add-remove)
      logged "[Backup]: changed during the copy, copied again as it is now: /var/vxchange/grow.bin"
      logged "[Backup]: changed during the copy, saved with its listed entries: /var/vxchange/new"
      logged "[Backup]: changed during the copy, removed: /var/vxchange/gone.txt"
      logged "backup done: the host is saved in /store, marked complete by /opt/kiv/.backup_complete_flag and the store's completion record /store/.backup-complete; a rollback restores from there; the backup holds the host as of its listing, and 4 paths changed during the copy: 1 file copied again as it is now, 2 folders kept with their listed entries (what was added since is not saved), 1 path removed (/var/vxchange/grow.bin, /var/vxchange, /var/vxchange/new and 1 more; the full list is in /var/log/kiv.log)"
      cmp -s "$C/grow.bin" "$S/var/vxchange/grow.bin" || fail "$row: the grown file is not saved as it is now"
      [[ -d $S/var/vxchange/new && -z $(ls -A "$S/var/vxchange/new") ]] || fail "$row: files added since the listing saved"
      [[ -f $rec && -e $R/opt/kiv/.backup_complete_flag ]] || fail "$row: no completion record or flag"
      ;;
    torn)
      logged "[Backup]: changed during the copy and again while it was copied anew, its copy may be torn: /var/vxchange/grow.bin"
      tail_is "$unfinished; 1 file changed while the copy read it and again while it copied it anew, so the store may hold it torn (/var/vxchange/grow.bin; the full list is in /var/log/kiv.log): stop what writes to them, or leave them out with exclude_dir, before the backup runs again" "$row"
      no_flag_no_lists "$row"
      [[ ! -e $rec ]] || fail "$row: a completion record over a torn file"
      ;;
    no-room)
      logged "[Backup]: changed during the copy, not copied anew (the store's room): /var/vxchange/grow.bin"
      tail_is "$unfinished; 1 file changed while the copy read it and was not copied anew: the store would keep less than 1024 MiB free (/var/vxchange/grow.bin; the full list is in /var/log/kiv.log): stop what writes to them, or leave them out with exclude_dir, before the backup runs again" "$row"
      no_flag_no_lists "$row"
      [[ ! -e $rec ]] || fail "$row: a completion record over a file not copied again"
      [[ $(stat -c %s "$S/var/vxchange/grow.bin") == 1048576 ]] || fail "$row: the grown file was copied again"
      mount -o remount,size=3g "$S"
      ;;
  esac
done <<'ROWS'
grow-add-remove|dd if=/dev/zero bs=1048576 count=30 2>/dev/null >>/var/vxchange/grow.bin; for i in $(seq 200); do : >/var/vxchange/new/n$i; done; rm /var/vxchange/gone.txt||0|-|2
torn|dd if=/dev/zero bs=1048576 count=1 2>/dev/null >>/var/vxchange/grow.bin|dd if=/dev/zero bs=1048576 count=1 2>/dev/null >>/var/vxchange/grow.bin|1|-|2
no-room|dd if=/dev/zero bs=1048576 count=60 2>/dev/null >>/var/vxchange/grow.bin||1|40|1
ROWS
rm -rf "$C" "$R"/tmp/change.* "$R/tmp/change-runs"
mv "$R/usr/bin/rsync.real" "$R/usr/bin/rsync"
umount "$R/store"
echo "backup stage sandbox test passed"
