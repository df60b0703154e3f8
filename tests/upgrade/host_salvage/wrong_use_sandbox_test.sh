#!/usr/bin/env bash
# Wrong calls of the installed commands, refused with status 1 (pev.sh: 3), one line saying why,
# and nothing changed in the trees they name, inside a disposable copy of this machine:
# - `Velantrimox-upgrade-plus rescue ROOT STORE` and the boot-time restore `pev.sh rescue STORE
#   ROOT` with the two folders swapped (the store beside the root or on it), with a store that
#   holds no backup's mark or no completion record (a backup cut short, a mark alone, a NUL byte
#   on its first line), with the running root seen again (a bind mount, a link, an overlay over
#   it, an overlay whose layers cannot be seen), a folder of the running /usr or /etc, a root
#   inside its store (by path or a bind), a store that is a second view of the root; the right order restores, without the record;
# - the bounds of a restore that goes ahead (also `Velantrimox-upgrade rescue -p ROOT`): what the
#   backup left out (exclude_dir of either command's configuration, the record's exclude= lines,
#   spelled with "//", "/./", a link, wildcards, a line end, its parent missing from the store;
#   a store named /var/bk[1]) stays as it is; the rescue system's /run, /dev, /proc and /sys bound
#   into the root, the store's disk seen again and the running root bound below the root are left
#   alone and named in the closing line; on loop devices, a btrfs system disk whose fstab places
#   the subvolumes @var and @home is restored through them, while a disk that the running system
#   mounts too, an overlay and a tmpfs that the mount table names as that disk, and one of two
#   disks with the label its fstab names are left alone and named; a root swapped for a link to /
#   during the copy is reported, and the running system keeps every file; a root without the room
#   for the new copy of a file that the restore replaces is refused with the figures; a store on the
#   system disk named through a bind of it is kept out of the copy (a bind inside the root) or
#   refused (one outside it, and inside a chroot whose mount table shows no mount that holds the
#   root, where the store named as it lies is kept out), and a store with a file system mounted
#   inside it is refused, the mount named;
# - a stage lock file (/opt/pev/pev.lock, /opt/kiv/kiv.lock) that is a hard link of a host file,
#   a symbolic link, a folder or a fifo;
# - `Velantrimox-upgrade-plus upgrade OTHERS|UBUNTU` before any pre-upgrade, and on a workspace
#   that an older pre-upgrade laid on a file system of its own.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  require_root_and_built wrong_use_sandbox_test "$build/src/programs/Velantrimox-upgrade-plus"
  stage=$(mktemp -d "$build/wrong-use-stage.XXXXXX")
  trap 'rm -rf -- "$stage"' EXIT
  DESTDIR=$stage cmake --install "$build" >/dev/null || exit 1
  rerun_in_sandbox --tree "$stage"
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
. "$top/tests/support/in_sandbox.sh"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# listing DIR...: every path below the folders with its type, size, time, link target and digest.
listing() {
  local dir
  for dir; do
    [[ -e $dir || -L $dir ]] || { echo "$dir missing"; continue; }
    find "$dir" -printf '%p %y %s %T@ %l\n' | LC_ALL=C sort
    find "$dir" -type f -exec md5sum {} + | LC_ALL=C sort
  done
}
# refuse NAME TEXT TREES COMMAND...: status 1 (refuse_status when set: pev.sh's refusal is 3),
# TEXT in the output or the stage logs, the space-separated TREES as they were.
refuse() {
  local name=$1 text=$2 trees=$3 status=0 before
  shift 3
  # shellcheck disable=SC2086  # TREES is a list
  before=$(listing $trees)
  : >/var/log/pev.log
  : >/var/log/kiv.log
  "$@" >"/tmp/$name.out" 2>&1 </dev/null || status=$?
  [[ $status == "${refuse_status:-1}" ]] || fail "$name: status $status, expected ${refuse_status:-1}"
  grep -qF -- "$text" "/tmp/$name.out" /var/log/pev.log /var/log/kiv.log || {
    fail "$name: no line '$text'"
    tail -5 "/tmp/$name.out" >&2
  }
  # shellcheck disable=SC2086
  [[ $(listing $trees) == "$before" ]] || fail "$name: a tree changed"
}
mkdir -p /var/log

# ---- rescue: swapped arguments, a store without the mark
# /srv/sys: a system disk whose pev.conf names the store /backup; /srv/sys/backup: its backup
# (a copy of its /etc with the mark, etc/pev/pev.conf), a second one beside it at /srv/beside
# whose mark names /srv/beside; /srv/other: files but no mark.
lay_rescue() {
  rm -rf /srv/sys /srv/beside /srv/other
  mkdir -p /srv/sys/etc/pev /srv/sys/usr/bin /srv/other/etc
  printf '[backup]\nstore_path = /backup\n' >/srv/sys/etc/pev/pev.conf
  echo saved >/srv/sys/etc/passwd
  echo tool >/srv/sys/usr/bin/tool
  mkdir -p /srv/sys/backup && cp -a /srv/sys/etc /srv/sys/usr /srv/sys/backup/
  printf 'backup-complete 1\ntool=pev\n' >/srv/sys/backup/.backup-complete  # a backup that finished
  cp -a /srv/sys/backup /srv/beside
  printf '[backup]\nstore_path = /srv/beside\n' >/srv/beside/etc/pev/pev.conf
  echo broken >/srv/sys/etc/passwd
  rm /srv/sys/usr/bin/tool
  echo other >/srv/other/etc/passwd
}
lay_rescue
while IFS='|' read -r name root store text; do
  refuse "rescue-$name" "$text" "/srv/sys /srv/beside /srv/other" Velantrimox-upgrade-plus rescue "$root" "$store"
done <<'CASES'
swapped-beside|/srv/beside|/srv/sys|root path /srv/beside holds a backup (its etc/pev/pev.conf names it as the store): the arguments are ROOT then STORE; nothing is restored
swapped-on-root|/srv/sys/backup|/srv/sys|root path /srv/sys/backup holds a backup (its etc/pev/pev.conf names it as the store): the arguments are ROOT then STORE; nothing is restored
no-mark|/srv/sys|/srv/other|store path /srv/other holds no backup (no etc/pev/pev.conf or etc/kiv/kiv.conf in it whose store_path names it, seen from / or from the root path /srv/sys): the arguments are ROOT then STORE; nothing is restored
same|/srv/sys|/srv/sys|store path /srv/sys holds no backup
CASES
pev=/opt/pev/dracut/99pev/pev.sh
while IFS='|' read -r name store root text; do
  refuse_status=3 refuse "pev-sh-$name" "$text" "/srv/sys /srv/beside /srv/other" bash "$pev" rescue "$store" "$root"
done <<'CASES'
swapped-beside|/srv/sys|/srv/beside|pev_restore_store: root /srv/beside holds a backup (its etc/pev/pev.conf names it as the store), refused: the arguments are STORE then ROOT; nothing is restored
swapped-on-root|/srv/sys|/srv/sys/backup|pev_restore_store: root /srv/sys/backup holds a backup (its etc/pev/pev.conf names it as the store), refused: the arguments are STORE then ROOT; nothing is restored
no-mark|/srv/other|/srv/sys|pev_restore_store: store /srv/other holds no backup (no etc/pev/pev.conf or etc/kiv/kiv.conf in it whose store_path names it, seen from / or from /srv/sys), refused; nothing is restored
CASES

# ---- rescue: only a whole backup, and never onto the running system or into the store
# /srv/cut: a backup stopped during its copy (its mark there, no completion record); /srv/mark:
# only a mark naming it and an empty usr; /mnt/r: the running root bound again; /srv/to-root: a
# link to it; /mnt/disk: the system disk /srv/disk mounted a second time, its store named as the
# running system sees it (/srv/disk/backup), not below the root given.
lay_rescue
cp -a /srv/beside /srv/cut
rm /srv/cut/.backup-complete
printf '[backup]\nstore_path = /srv/cut\n' >/srv/cut/etc/pev/pev.conf
mkdir -p /srv/mark/etc/pev /srv/mark/usr /mnt/r /mnt/disk
printf '[backup]\nstore_path = /srv/mark\n' >/srv/mark/etc/pev/pev.conf
mount --bind / /mnt/r || fail "mount --bind / /mnt/r"
ln -sfn / /srv/to-root
rm -rf /srv/disk && cp -a /srv/sys /srv/disk
printf '[backup]\nstore_path = /srv/disk/backup\n' >/srv/disk/backup/etc/pev/pev.conf
mount --bind /srv/disk /mnt/disk || fail "mount --bind /srv/disk /mnt/disk"
# /srv/nul: a finished backup but for a NUL byte on its record's first line (a line read drops it).
cp -a /srv/beside /srv/nul
printf '[backup]\nstore_path = /srv/nul\n' >/srv/nul/etc/pev/pev.conf
printf 'backup-\0complete 1\ntool=pev\n' >/srv/nul/.backup-complete
# /mnt/r8: the store's usr bound elsewhere; /mnt/s8: a store (its mark naming /mnt/s8) that is a
# bind of /srv/s8, whose usr is then named as the root.
mkdir -p /mnt/r8 /mnt/s8
mount --bind /srv/beside/usr /mnt/r8 || fail "mount --bind /srv/beside/usr /mnt/r8"
rm -rf /srv/s8 && cp -a /srv/beside /srv/s8
printf '[backup]\nstore_path = /mnt/s8\n' >/srv/s8/etc/pev/pev.conf
mount --bind /srv/s8 /mnt/s8 || fail "mount --bind /srv/s8 /mnt/s8"
# /mnt/ovl: an overlay over the running root (its lower layer /, its upper one on a tmpfs);
# /mnt/ovh: an overlay whose layers this system no longer shows (another mount hides them, as a
# chroot hides the layers of an overlay made outside it).
mkdir -p /mnt/ovt /mnt/ovl /mnt/hid /mnt/ovh
mount -t tmpfs vxovt /mnt/ovt && mkdir -p /mnt/ovt/u /mnt/ovt/w &&
  mount -t overlay vxovl -o lowerdir=/,upperdir=/mnt/ovt/u,workdir=/mnt/ovt/w /mnt/ovl || fail "the overlay over /"
mount -t tmpfs vxhid /mnt/hid && mkdir -p /mnt/hid/l/etc /mnt/hid/u /mnt/hid/w && echo hidden >/mnt/hid/l/etc/passwd &&
  mount -t overlay vxovh -o lowerdir=/mnt/hid/l,upperdir=/mnt/hid/u,workdir=/mnt/hid/w /mnt/ovh &&
  mount -t tmpfs vxhide /mnt/hid || fail "the overlay whose layers are hidden"
# /usr/vx-kept: a folder of the running /usr; /mnt/etcb: the running /etc bound again.
mkdir -p /usr/vx-kept/etc /mnt/etcb && echo kept >/usr/vx-kept/etc/kept
mount --bind /etc /mnt/etcb || fail "mount --bind /etc /mnt/etcb"
record="holds no whole backup: no backup finished there (its completion record .backup-complete is missing), so nothing was changed; run the backup again"
running="is the running system's root"
# Trees: the running system's /etc stands for all of it (the stores hold etc and usr).
trees="/srv/sys /srv/beside /srv/cut /srv/mark /srv/disk /srv/nul /srv/s8 /mnt/ovt /mnt/ovh /etc /usr/vx-kept"
while IFS='|' read -r name root store text; do
  refuse "rescue-$name" "$text" "$trees" Velantrimox-upgrade-plus rescue "$root" "$store"
  grep -qF "was changed: mend the cause and run rescue again" "/tmp/rescue-$name.out" || fail "rescue-$name: closing line $(tail -1 "/tmp/rescue-$name.out")"
done <<CASES
cut|/srv/sys|/srv/cut|the store /srv/cut $record
mark-only|/srv/sys|/srv/mark|the store /srv/mark $record
running-bound|/mnt/r|/srv/beside|root path /mnt/r $running
running-link|/srv/to-root|/srv/beside|root path /srv/to-root $running
root-in-store|/srv/beside/usr|/srv/beside|root path /srv/beside/usr is the store path /srv/beside or lies inside it
store-second-view|/mnt/disk|/srv/disk/backup|store path /srv/disk/backup is a second view of the root path /mnt/disk
nul-record|/srv/sys|/srv/nul|the store /srv/nul $record
root-in-store-bind|/mnt/r8|/srv/beside|root path /mnt/r8 is the store path /srv/beside or lies inside it
root-in-store-view|/srv/s8/usr|/mnt/s8|root path /srv/s8/usr is the store path /mnt/s8 or lies inside it
overlay-over-root|/mnt/ovl|/srv/beside|root path /mnt/ovl lies on the file system mounted at /mnt/ovl, whose lower layer / is the running system's root
overlay-unseen|/mnt/ovh|/srv/beside|root path /mnt/ovh lies on the file system mounted at /mnt/ovh, whose lower layer '/mnt/hid/l' this system does not show
in-usr|/usr/vx-kept|/srv/beside|root path /usr/vx-kept is the running system's folder /usr or lies in it
etc-bound|/mnt/etcb|/srv/beside|root path /mnt/etcb is the running system's folder /etc or lies in it
CASES
while IFS='|' read -r name store root text; do
  refuse_status=3 refuse "pev-sh-$name" "pev_restore_store: $text" "$trees" bash "$pev" rescue "$store" "$root"
done <<CASES
cut|/srv/cut|/srv/sys|the store /srv/cut $record
mark-only|/srv/mark|/srv/sys|the store /srv/mark $record
running-bound|/srv/beside|/mnt/r|/mnt/r $running, refused
running-link|/srv/beside|/srv/to-root|/srv/to-root $running, refused
root-in-store|/srv/beside|/srv/beside/usr|root /srv/beside/usr is the store /srv/beside or lies inside it, refused
store-second-view|/srv/disk/backup|/mnt/disk|store /srv/disk/backup is a second view of the root /mnt/disk
nul-record|/srv/nul|/srv/sys|the store /srv/nul $record
root-in-store-bind|/srv/beside|/mnt/r8|root /mnt/r8 is the store /srv/beside or lies inside it, refused
root-in-store-view|/mnt/s8|/srv/s8/usr|root /srv/s8/usr is the store /mnt/s8 or lies inside it, refused
overlay-over-root|/srv/beside|/mnt/ovl|/mnt/ovl lies on the overlay file system mounted at /mnt/ovl, whose lower layer / is the running system's root, refused
overlay-unseen|/srv/beside|/mnt/ovh|/mnt/ovh lies on the overlay file system mounted at /mnt/ovh, whose lower layer '/mnt/hid/l' this system does not show
in-usr|/srv/beside|/usr/vx-kept|root /usr/vx-kept is the running system's folder /usr or lies in it
etc-bound|/srv/beside|/mnt/etcb|root /mnt/etcb is the running system's folder /etc or lies in it
CASES
umount /mnt/r /mnt/disk /mnt/r8 /mnt/s8 /mnt/ovl /mnt/ovh /mnt/etcb
umount /mnt/hid && umount /mnt/hid && umount /mnt/ovt

# ---- rescue: a root without the room that the copy takes while it runs
# /srv/tight: a system disk of 4 MiB (a tmpfs) whose /usr/lib/db (2.5 MiB) changed since its
# backup in /srv/tightbk; the files the restore deletes free less than the new copy of db, which
# rsync writes beside the old one: refused with the figures before anything is written.
mkdir -p /srv/tight && mount -t tmpfs -o size=4m vxtight /srv/tight || fail "the tmpfs of /srv/tight"
rm -rf /srv/tightbk && mkdir -p /srv/tight/etc/pev /srv/tight/usr/lib /srv/tightbk
printf '[backup]\nstore_path = /srv/tightbk\n' >/srv/tight/etc/pev/pev.conf
cp -a /srv/tight/etc /srv/tightbk/ && mkdir -p /srv/tightbk/usr/lib
head -c 2621440 /dev/urandom >/srv/tightbk/usr/lib/db
printf 'backup-complete 1\ntool=pev\n' >/srv/tightbk/.backup-complete
head -c 2621440 /dev/urandom >/srv/tight/usr/lib/db
head -c 262144 /dev/urandom >/srv/tight/usr/lib/other
tight="cannot take /etc, /usr: needed 25"
refuse rescue-no-room "$tight" "/srv/tight /srv/tightbk" Velantrimox-upgrade-plus rescue /srv/tight /srv/tightbk
refuse_status=3 refuse pev-sh-no-room "pev_restore_store: the backup in /srv/tightbk does not fit onto /srv/tight: the root's file system (device" \
  "/srv/tight /srv/tightbk" bash "$pev" rescue /srv/tightbk /srv/tight
grep -qF "the new copy of /usr/lib/db (2560 KiB) beside the old one until it replaces it" /tmp/pev-sh-no-room.out ||
  fail "pev-sh-no-room: the figures: $(cat /tmp/pev-sh-no-room.out)"
umount /srv/tight

# the right order, the store on the root (its mark seen from the root) and beside it (seen from /):
# the broken system disk restored, the record and a temporary of it left in the store
for store in /srv/sys/backup /srv/beside; do
  lay_rescue
  echo torn >"$store/.backup-complete.tmp"
  status=0
  Velantrimox-upgrade-plus rescue /srv/sys "$store" >/tmp/rescue.out 2>&1 </dev/null || status=$?
  [[ $status == 0 ]] || { fail "rescue from $store: status $status"; tail -5 /tmp/rescue.out >&2; }
  [[ $(cat /srv/sys/etc/passwd /srv/sys/usr/bin/tool 2>&1) == $'saved\ntool' ]] || fail "rescue from $store: not restored"
  ls -d /srv/sys/.backup-complete* >/dev/null 2>&1 && fail "rescue from $store: the completion record copied onto the root"
done

# ---- the store on the system disk, named through a bind of it; a store that holds a mount point
# /srv/sys6: a system disk whose store is its folder opt/bk (its store_path /opt/bk). Named through
# a bind of it inside the root (/srv/sys6/bk2), the store is kept out of the copy as it lies
# (by device and inode): both commands restore, the store and its record whole; named through a
# bind outside the root (/bk6), it is a second view of the root and refused. A store with a file
# system mounted inside it (at its opt) is refused, the mount named, and nothing changes.
lay_sys6() { # lay_sys6 [TOP]: /srv/sys6 below TOP (default /)
  local s=${1:-}/srv/sys6
  rm -rf "$s"
  mkdir -p "$s/etc/pev" "$s/usr/bin" "$s/opt/bk" "$s/bk2"
  printf '[backup]\nstore_path = /opt/bk\n' >"$s/etc/pev/pev.conf"
  echo saved >"$s/etc/passwd"
  echo tool >"$s/usr/bin/tool"
  cp -a "$s/etc" "$s/usr" "$s/opt/bk/"
  mkdir "$s/opt/bk/opt"
  printf 'backup-complete 1\ntool=pev\n' >"$s/opt/bk/.backup-complete"
  echo broken >"$s/etc/passwd"
  rm "$s/usr/bin/tool"
}
for command in pev.sh plus; do
  lay_sys6
  mount --bind /srv/sys6/opt/bk /srv/sys6/bk2 || fail "mount --bind /srv/sys6/opt/bk /srv/sys6/bk2"
  before=$(listing /srv/sys6/opt/bk)
  status=0
  case $command in
    pev.sh) bash "$pev" rescue /srv/sys6/bk2 /srv/sys6 ;;
    plus) Velantrimox-upgrade-plus rescue /srv/sys6 /srv/sys6/bk2 ;;
  esac >"/tmp/bind-in-root-$command.out" 2>&1 </dev/null || status=$?
  [[ $status == 0 ]] || { fail "a store named through a bind in the root, $command: status $status"; tail -5 "/tmp/bind-in-root-$command.out" >&2; }
  [[ $(cat /srv/sys6/etc/passwd /srv/sys6/usr/bin/tool 2>&1) == $'saved\ntool' ]] ||
    fail "a store named through a bind in the root, $command: not restored"
  [[ $(listing /srv/sys6/opt/bk) == "$before" ]] || fail "a store named through a bind in the root, $command: the store changed"
  umount /srv/sys6/bk2
done
lay_sys6
mkdir -p /bk6 && mount --bind /srv/sys6/opt/bk /bk6 || fail "mount --bind /srv/sys6/opt/bk /bk6"
refuse rescue-bind-beside "store path /bk6 is a second view of the root path /srv/sys6" /srv/sys6 \
  Velantrimox-upgrade-plus rescue /srv/sys6 /bk6
refuse_status=3 refuse pev-sh-bind-beside "pev_restore_store: store /bk6 is a second view of the root /srv/sys6" /srv/sys6 \
  bash "$pev" rescue /bk6 /srv/sys6
umount /bk6
# Inside a chroot whose root is a folder of a file system mounted outside it (/mnt/chfs/c on a
# tmpfs: the mount table there shows no mount that holds the system disk /srv/sys6, a plain
# folder of that file system): named as it lies (/srv/sys6/opt/bk) the store is kept out of the
# copy and both commands restore; named through a bind of it (/bk7) its place in the root cannot
# be found: refused, nothing changed.
ch=/mnt/chfs/c
mkdir -p /mnt/chfs && mount -t tmpfs -o mode=0755 vxchfs /mnt/chfs && mkdir -m 0755 "$ch" && chroot_lay "$ch" ||
  fail "the chroot at $ch"
for command in pev.sh plus; do
  lay_sys6 "$ch"
  before=$(listing "$ch/srv/sys6/opt/bk")
  status=0
  case $command in
    pev.sh) chroot "$ch" bash "$pev" rescue /srv/sys6/opt/bk /srv/sys6 ;;
    plus) chroot "$ch" Velantrimox-upgrade-plus rescue /srv/sys6 /srv/sys6/opt/bk ;;
  esac >"/tmp/chroot-by-path-$command.out" 2>&1 </dev/null || status=$?
  [[ $status == 0 ]] || { fail "in a chroot, the store as it lies, $command: status $status"; tail -5 "/tmp/chroot-by-path-$command.out" >&2; }
  [[ $(cat "$ch/srv/sys6/etc/passwd" "$ch/srv/sys6/usr/bin/tool" 2>&1) == $'saved\ntool' ]] ||
    fail "in a chroot, the store as it lies, $command: not restored"
  [[ $(listing "$ch/srv/sys6/opt/bk") == "$before" ]] || fail "in a chroot, the store as it lies, $command: the store changed"
done
lay_sys6 "$ch"
mkdir -p "$ch/bk7" && mount --bind "$ch/srv/sys6/opt/bk" "$ch/bk7" || fail "mount --bind $ch/srv/sys6/opt/bk $ch/bk7"
unseen="may lie inside the root path /srv/sys6 under another name: it is on the file system of the root, and the mount table shows no mount that holds the root path /srv/sys6 (a file system mounted outside this system's view, as inside a chroot), so its place inside the root cannot be found"
refuse rescue-chroot-bind "store path /bk7 $unseen" "$ch/srv/sys6" chroot "$ch" Velantrimox-upgrade-plus rescue /srv/sys6 /bk7
unseen=${unseen//root path/root}
refuse_status=3 refuse pev-sh-chroot-bind "pev_restore_store: store /bk7 ${unseen/cannot be found/cannot be found, refused}" \
  "$ch/srv/sys6" chroot "$ch" bash "$pev" rescue /bk7 /srv/sys6
umount "$ch/bk7"
chroot_unlay "$ch"
umount /mnt/chfs
mount -t tmpfs -o mode=0755 vxforged /srv/sys6/opt/bk/opt && echo forged >/srv/sys6/opt/bk/opt/app || fail "the disk in the store"
inside="store /srv/sys6/opt/bk holds the mount point /srv/sys6/opt/bk/opt (the tmpfs vxforged is mounted there), refused: what is mounted inside a store is no part of its backup"
refuse rescue-mount-in-store "$inside" /srv/sys6 Velantrimox-upgrade-plus rescue /srv/sys6 /srv/sys6/opt/bk
refuse_status=3 refuse pev-sh-mount-in-store "pev_restore_store: $inside" /srv/sys6 bash "$pev" rescue /srv/sys6/opt/bk /srv/sys6
umount /srv/sys6/opt/bk/opt
[[ $(cat /srv/sys6/etc/passwd) == broken && -f /srv/sys6/opt/bk/.backup-complete ]] || fail "a store that holds a mount point: the root or the record changed"

# ---- what the backup left out stays as it is: every command, every spelling
# /srv/ex: a system disk whose CONF names the store STORE (inside it) and its exclude_dir; the store
# holds etc, usr and var as they were; then the folders the backup left out appear beside them
# (made by SETUP, run in /srv/ex), and the disk is damaged (passwd changed, a tool removed, a file
# added to var). A restore brings etc, usr and var back and leaves every KEPT path as it was;
# every GONE path (added after the backup, not left out) is deleted with var/junk.
ex_root() {  # ex_root CONF EXCLUDE STORE RECORD_LINES SETUP
  rm -rf /srv/ex
  mkdir -p /srv/ex/etc/pev /srv/ex/etc/kiv /srv/ex/usr/bin /srv/ex/var/lib
  printf '[backup]\nstore_path = %s\nexclude_dir = %s\n' "$3" "$2" >"/srv/ex/$1"
  echo saved >/srv/ex/etc/passwd
  echo tool >/srv/ex/usr/bin/tool
  echo lib >/srv/ex/var/lib/data
  rm -rf /tmp/ex-store && mkdir /tmp/ex-store && cp -a /srv/ex/etc /srv/ex/usr /srv/ex/var /tmp/ex-store/
  mv -T /tmp/ex-store "/srv/ex$3"
  printf 'backup-complete 1\ntool=x\n%b' "$4" >"/srv/ex$3/.backup-complete"
  (cd /srv/ex && eval "$5")
  echo broken >/srv/ex/etc/passwd
  rm /srv/ex/usr/bin/tool
  echo junk >/srv/ex/var/junk
}
while IFS='|' read -r name conf exclude store record setup kept gone; do
  commands=(pev.sh plus)
  [[ $conf == etc/kiv/kiv.conf ]] && commands+=(kiv)
  for command in "${commands[@]}"; do
    ex_root "$conf" "$exclude" "$store" "$record" "$setup"
    eval "kept_paths=($kept)" && eval "gone_paths=($gone)"
    before=$(cd /srv/ex && listing "${kept_paths[@]}" ".$store")
    status=0
    case $command in
      pev.sh) bash "$pev" rescue "/srv/ex$store" /srv/ex ;;
      plus) Velantrimox-upgrade-plus rescue /srv/ex "/srv/ex$store" ;;
      kiv) Velantrimox-upgrade rescue -p /srv/ex ;;
    esac >"/tmp/ex-$name-$command.out" 2>&1 </dev/null || status=$?
    what="left out, $name, $command"
    [[ $status == 0 ]] || { fail "$what: status $status"; tail -5 "/tmp/ex-$name-$command.out" >&2; }
    [[ $(cat /srv/ex/etc/passwd /srv/ex/usr/bin/tool 2>&1) == $'saved\ntool' && ! -e /srv/ex/var/junk ]] ||
      fail "$what: not restored"
    [[ $(cd /srv/ex && listing "${kept_paths[@]}" ".$store") == "$before" ]] || fail "$what: a folder left out changed"
    for path in "${gone_paths[@]}"; do
      [[ -e /srv/ex/$path || -L /srv/ex/$path ]] && fail "$what: $path stayed"
    done
  done
done <<'CASES'
standalone|etc/kiv/kiv.conf|/var/keepK|/bk||mkdir -p var/keepK && echo data >var/keepK/data|var/keepK|
slashes|etc/pev/pev.conf|//var//keepD;/var/./keepE/|/bk||mkdir -p var/keepD var/keepE && touch var/keepD/d var/keepE/e|var/keepD var/keepE|
a-link|etc/pev/pev.conf|/var/lnk|/bk||mkdir var/keepL && touch var/keepL/l && ln -s keepL var/lnk|var/keepL var/lnk|
a-link-out|etc/pev/pev.conf|/var/abs|/bk||mkdir -p data/keepA && touch data/keepA/a && ln -s /data/keepA var/abs|data/keepA var/abs|
a-bracket|etc/pev/pev.conf|/var/keep[1]|/bk||mkdir var/keep[1] var/keep1 && touch var/keep[1]/k var/keep1/k|'var/keep[1]'|var/keep1
wildcards|etc/kiv/kiv.conf|/var/a*b?;/var/x\[y|/bk||mkdir 'var/a*b?' var/aXbY 'var/x\[y' && touch 'var/a*b?/f' var/aXbY/f 'var/x\[y/f'|'var/a*b?' 'var/x\[y'|var/aXbY
the-record|etc/pev/pev.conf||/bk|exclude=/var/keepR\n|mkdir var/keepR && touch var/keepR/r|var/keepR|
record-escapes|etc/pev/pev.conf||/bk|exclude=/var/line\\012end\nexclude=/var/back\\134slash\n|mkdir $'var/line\nend' 'var/back\slash' && touch $'var/line\nend/f' 'var/back\slash/f'|$'var/line\nend' 'var/back\slash'|
parent-missing|etc/kiv/kiv.conf|/var/gone/keep|/bk||mkdir -p var/gone/keep && touch var/gone/keep/f var/gone/other|var/gone/keep|var/gone/other
store-bracket|etc/pev/pev.conf||/var/bk[1]||mkdir var/bk1 && touch var/bk1/f|var/lib|var/bk1
CASES

# ---- record lines a restore can not use: an exclude= that names no absolute path, the root
# itself, a folder outside the trees the backup saved (its tree= lines, or without them the
# store's entries): every restore refuses, naming the line, and the system disk keeps every file
# (what the line would have kept out included).
while IFS='|' read -r name record text; do
  for command in pev.sh plus kiv; do
    ex_root etc/kiv/kiv.conf "" /bk "$record" "mkdir -p var/relx var/keep && touch var/relx/f var/keep/f"
    status_for=1
    [[ $command == pev.sh ]] && status_for=3
    case $command in
      pev.sh) refuse_status=$status_for refuse "record-$name-$command" "$text" /srv/ex bash "$pev" rescue /srv/ex/bk /srv/ex ;;
      plus) refuse "record-$name-$command" "$text" /srv/ex Velantrimox-upgrade-plus rescue /srv/ex /srv/ex/bk ;;
      kiv) refuse "record-$name-$command" "$text" /srv/ex Velantrimox-upgrade rescue -p /srv/ex ;;
    esac
  done
done <<'CASES'
relative|exclude=var/relx\n|line 3 of the completion record /srv/ex/bk/.backup-complete, "exclude=var/relx", names no absolute path: a restore can not use it and would not know what the backup left out, refused; nothing is restored; run the backup again
root|exclude=/var/keep\nexclude=/\n|line 4 of the completion record /srv/ex/bk/.backup-complete, "exclude=/", names the root itself, which would leave every tree out
root-spelled|exclude=//var/..\n|"exclude=//var/..", names the root itself
empty|exclude=\n|"exclude=", names no absolute path
outside-entries|exclude=/data/keep\n|"exclude=/data/keep", names /data/keep, which lies in none of the trees the backup saved
outside-trees|tree=/etc 2\ntree=/usr 1\nexclude=/var/keep\n|line 5 of the completion record /srv/ex/bk/.backup-complete, "exclude=/var/keep", names /var/keep, which lies in none of the trees the backup saved
CASES

# ---- mounts below the root that are not the system disk's own: left alone, and named
# /srv/mnt: a system disk whose store /kivbk lies on a disk of its own (a tmpfs mounted there, which
# its fstab does not name); the rescue system's /run, /dev, /proc and /sys bound into it as for a
# chroot, the store's disk seen again at opt/bk and the running root bound at opt/live. The store
# holds etc, usr, opt, run, dev, proc and sys (empty as a backup leaves them, or with the files of
# before). Both commands restore etc, usr and opt and leave each of those mounts as it was.
mkdir -p /srv/mnt/kivbk
mount -t tmpfs -o mode=0755 vxstdisk /srv/mnt/kivbk || fail "the store's disk"
mkdir -p /srv/mnt/etc/pev /srv/mnt/etc/kiv /srv/mnt/usr/bin /srv/mnt/opt/app /srv/mnt/run /srv/mnt/dev \
  /srv/mnt/proc /srv/mnt/sys
printf '[backup]\nstore_path = /kivbk\n' | tee /srv/mnt/etc/pev/pev.conf >/srv/mnt/etc/kiv/kiv.conf
echo '/dev/vda1 / ext4 defaults 0 1' >/srv/mnt/etc/fstab
echo saved >/srv/mnt/etc/passwd
echo tool >/srv/mnt/usr/bin/tool
echo app >/srv/mnt/opt/app/data
echo before >/srv/mnt/run/saved.pid
cp -a /srv/mnt/etc /srv/mnt/usr /srv/mnt/opt /srv/mnt/run /srv/mnt/dev /srv/mnt/proc /srv/mnt/sys /srv/mnt/kivbk/
printf 'backup-complete 1\ntool=kiv\n' >/srv/mnt/kivbk/.backup-complete
mkdir -p /srv/mnt/opt/bk /srv/mnt/opt/live
echo "the rescue system's own" >/run/vx-rescue-state
echo "made after the backup" >/etc/vx-after
for bound in /run /dev /proc /sys; do mount --bind "$bound" "/srv/mnt$bound" || fail "mount --bind $bound"; done
mount --bind /srv/mnt/kivbk /srv/mnt/opt/bk || fail "the store's disk seen again"
mount --bind / /srv/mnt/opt/live || fail "the running root bound below the root"
# The running system (what opt/live shows) stands in its /etc, /usr/bin and /run, judged by what
# this sandbox's own processes changed there (its copy-on-write layer: the rest of the machine may
# change its own /run meanwhile), and in the sandbox's own /dev and the store's disk.
live_trees="/srv/mnt/kivbk /dev ${VX_SANDBOX_UPPER:?the sandbox names no upper layer}/run $VX_SANDBOX_UPPER/etc $VX_SANDBOX_UPPER/usr/bin"
for command in plus kiv; do
  echo broken >/srv/mnt/etc/passwd
  rm -f /srv/mnt/usr/bin/tool
  echo junk >/srv/mnt/opt/junk
  before=$(listing $live_trees)
  status=0
  case $command in
    plus) Velantrimox-upgrade-plus rescue /srv/mnt /srv/mnt/kivbk ;;
    kiv) Velantrimox-upgrade rescue -p /srv/mnt ;;
  esac >"/tmp/mounts-$command.out" 2>&1 </dev/null || status=$?
  [[ $status == 0 ]] || { fail "mounts, $command: status $status"; tail -5 "/tmp/mounts-$command.out" >&2; }
  [[ $(cat /srv/mnt/etc/passwd /srv/mnt/usr/bin/tool /srv/mnt/opt/app/data 2>&1) == $'saved\ntool\napp' &&
    ! -e /srv/mnt/opt/junk ]] || fail "mounts, $command: not restored"
  # shellcheck disable=SC2086  # a list
  [[ $(listing $live_trees) == "$before" ]] || {
    fail "mounts, $command: a mount below the root was written through"
    diff <(echo "$before") <(listing $live_trees) | head -5 >&2
  }
  [[ -e /run/vx-rescue-state && -e /etc/vx-after && -e /dev/null ]] || fail "mounts, $command: the running system lost a file"
  closing=$(grep -E '^rescue done|rescue done:' "/tmp/mounts-$command.out" | tail -n 1)
  for why in "/srv/mnt/run (it is the running system's file system (device " \
    "/srv/mnt/dev (the tmpfs vx-sandbox-dev mounted there is no file system that /srv/mnt/etc/fstab places there)" \
    "/srv/mnt/proc (the proc proc mounted there is no file system that /srv/mnt/etc/fstab places there)" \
    "/srv/mnt/sys (the sysfs sysfs mounted there is no file system that /srv/mnt/etc/fstab places there)" \
    "/srv/mnt/opt/bk (it is the file system of the store (device " \
    "/srv/mnt/opt/live (it is the running system's file system (device "; do
    [[ $closing == *"left alone (not the system disk's own file systems: nothing below them was written or deleted): "*"$why"* ]] ||
      fail "mounts, $command: the closing line does not name $why: $closing"
    grep -qF "pev_restore_store: left alone ${why%% (*}: " "/tmp/mounts-$command.out" || fail "mounts, $command: no line for ${why%% (*}"
  done
done
umount /srv/mnt/opt/live /srv/mnt/opt/bk /srv/mnt/run /srv/mnt/dev /srv/mnt/proc /srv/mnt/sys

# ---- a btrfs system disk laid out as SUSE does, and disks below it that are not its own
# /srv/bt: the subvolume @ of a btrfs disk, whose /var and /home are the subvolumes @var and @home
# that its fstab places there (by UUID= and LABEL=); the store /backup on @. Below it, each where
# that fstab places a disk: data, an ext4 disk (UUID=) that the running system mounts at
# /srv/live-data too; opt, an overlay whose upper layer is a live folder of the running system,
# and var/cache, a tmpfs, both named in the mount table as the disk the fstab names there; srv,
# one of two disks that carry the label the fstab names. Every command restores etc, usr, var and
# home, through the subvolumes, and leaves each of the others alone, named, as it was.
# shellcheck disable=SC2317  # run by the trap
bt_cleanup() {
  local dir
  for dir in $(awk '$5 ~ "^/srv/(bt|live)" { print $5 }' /proc/self/mountinfo | sort -r); do umount -l "$dir"; done
  sandbox_loops_detach
}
trap bt_cleanup EXIT
rand=$(tr -d '-' </proc/sys/kernel/random/uuid | cut -c1-10)
bt_label=vxbt$rand twin=vxtw$rand bt='' data='' twin1='' twin2=''
{ sandbox_loop bt /tmp/bt.img 160M && mkfs.btrfs -q -f -L "$bt_label" "$bt" &&
  sandbox_loop data /tmp/data.img 32M && mkfs.ext4 -q -F "$data" &&
  sandbox_loop twin1 /tmp/twin1.img 32M && mkfs.ext4 -q -F -L "$twin" "$twin1" &&
  sandbox_loop twin2 /tmp/twin2.img 32M && mkfs.ext4 -q -F -L "$twin" "$twin2"; } >/dev/null 2>&1 || fail "btrfs: the disks"
mkdir -p /srv/bt-top /srv/bt
mount "$bt" /srv/bt-top && btrfs -q subvolume create /srv/bt-top/@ && btrfs -q subvolume create /srv/bt-top/@var &&
  btrfs -q subvolume create /srv/bt-top/@home && umount /srv/bt-top &&
  mount -o subvol=@ "$bt" /srv/bt && mkdir -p /srv/bt/var /srv/bt/home && mount -o subvol=@var "$bt" /srv/bt/var &&
  mount -o subvol=@home "$bt" /srv/bt/home || fail "btrfs: the subvolumes"
mkdir -p /srv/bt/etc/pev /srv/bt/etc/kiv /srv/bt/usr/bin /srv/bt/var/lib /srv/bt/var/cache /srv/bt/home/user \
  /srv/bt/data /srv/bt/opt /srv/bt/srv
printf '[backup]\nstore_path = /backup\n' | tee /srv/bt/etc/pev/pev.conf >/srv/bt/etc/kiv/kiv.conf
cat >/srv/bt/etc/fstab <<EOF
UUID=$(blkid -p -s UUID -o value "$bt") / btrfs subvol=@ 0 0
UUID=$(blkid -p -s UUID -o value "$bt") /var btrfs subvol=@var 0 0
LABEL=$bt_label /home btrfs subvol=/@home 0 0
UUID=$(blkid -p -s UUID -o value "$data") /data ext4 defaults 0 2
$data /opt ext4 defaults 0 2
$data /var/cache ext4 defaults 0 2
LABEL=$twin /srv ext4 defaults 0 2
EOF
echo saved >/srv/bt/etc/passwd
echo tool >/srv/bt/usr/bin/tool
echo saved >/srv/bt/var/lib/state
echo saved >/srv/bt/home/user/notes
for tree in data opt srv var/cache; do echo saved >"/srv/bt/$tree/saved"; done
mkdir /srv/bt/backup && cp -a /srv/bt/etc /srv/bt/usr /srv/bt/var /srv/bt/home /srv/bt/data /srv/bt/opt /srv/bt/srv /srv/bt/backup/
printf 'backup-complete 1\ntool=pev\n' >/srv/bt/backup/.backup-complete
rm /srv/bt/data/saved /srv/bt/opt/saved /srv/bt/srv/saved /srv/bt/var/cache/saved
mkdir -p /srv/live-data /srv/live
mount "$data" /srv/live-data && mount "$data" /srv/bt/data && echo live >/srv/live-data/live &&
  mount -t tmpfs vxlive /srv/live && mkdir -p /srv/live/lower /srv/live/upper /srv/live/work && echo live >/srv/live/upper/app &&
  mount -t overlay "$data" -o lowerdir=/srv/live/lower,upperdir=/srv/live/upper,workdir=/srv/live/work /srv/bt/opt &&
  mount -t tmpfs "$data" /srv/bt/var/cache && echo cached >/srv/bt/var/cache/cached &&
  mount "$twin1" /srv/bt/srv && echo twin >/srv/bt/srv/twin || fail "btrfs: the disks below the root"
number() { local n; n=$(stat -L -c '%t %T' "$1") && printf '%d:%d' "0x${n% *}" "0x${n#* }"; }
kept_trees="/srv/live-data /srv/live/upper /srv/bt/var/cache /srv/bt/srv"
for command in pev.sh plus kiv; do
  echo broken >/srv/bt/etc/passwd
  rm -f /srv/bt/usr/bin/tool
  echo broken >/srv/bt/var/lib/state
  echo broken >/srv/bt/home/user/notes
  echo junk >/srv/bt/var/junk
  echo junk >/srv/bt/home/junk
  # shellcheck disable=SC2086  # a list
  before=$(listing $kept_trees)
  status=0
  case $command in
    pev.sh) bash "$pev" rescue /srv/bt/backup /srv/bt ;;
    plus) Velantrimox-upgrade-plus rescue /srv/bt /srv/bt/backup ;;
    kiv) Velantrimox-upgrade rescue -p /srv/bt ;;
  esac >"/tmp/bt-$command.out" 2>&1 </dev/null || status=$?
  [[ $status == 0 ]] || { fail "btrfs, $command: status $status"; tail -5 "/tmp/bt-$command.out" >&2; }
  [[ $(cat /srv/bt/etc/passwd /srv/bt/usr/bin/tool /srv/bt/var/lib/state /srv/bt/home/user/notes 2>&1) == \
    $'saved\ntool\nsaved\nsaved' && ! -e /srv/bt/var/junk && ! -e /srv/bt/home/junk ]] ||
    fail "btrfs, $command: not restored through the subvolumes"
  # shellcheck disable=SC2086  # a list
  [[ $(listing $kept_trees) == "$before" ]] || fail "btrfs, $command: a disk that is not the system disk's own was written"
  grep -E "left alone /srv/bt/(var|home)[:)]|left alone[^;]*/srv/bt/(var|home) \(" "/tmp/bt-$command.out" &&
    fail "btrfs, $command: a subvolume of the system disk left alone"
  for why in "/srv/bt/data (the running system mounts the ext4 $data mounted there (device $(number "$data")) at /srv/live-data too: a restore through it would change the running system's files)" \
    "/srv/bt/opt (the overlay $data mounted there (device " \
    ") is not $data (device $(number "$data")) that /srv/bt/etc/fstab places there)" \
    "/srv/bt/var/cache (the tmpfs $data mounted there (device " \
    "/srv/bt/srv (more than one disk carries LABEL=$twin, which /srv/bt/etc/fstab names for this place ("; do
    if [[ $command == pev.sh ]]; then
      line=${why/ (/: }
      grep -qF "pev_restore_store: left alone ${line%)}" "/tmp/bt-$command.out" || [[ $why == ")"* ]] ||
        fail "btrfs, $command: no line for $why"
    else
      closing=$(grep -E 'rescue done' "/tmp/bt-$command.out" | tail -n 1)
      [[ $closing == *"left alone (not the system disk's own file systems: nothing below them was written or deleted): "*"$why"* ]] ||
        fail "btrfs, $command: the closing line does not name $why: $closing"
    fi
  done
  grep -F "left alone /srv/bt/srv:" "/tmp/bt-$command.out" | grep -qF "$twin1" &&
    grep -F "left alone /srv/bt/srv:" "/tmp/bt-$command.out" | grep -qF "$twin2" || fail "btrfs, $command: the two disks not named"
done
# What was restored into var and home lies in their subvolumes, not in the folders below them.
umount /srv/bt/var/cache /srv/bt/var /srv/bt/home
[[ -z $(ls -A /srv/bt/var) && -z $(ls -A /srv/bt/home) ]] || fail "btrfs: written into the folders below the subvolumes"
mount "$bt" /srv/bt-top && [[ $(cat /srv/bt-top/@var/lib/state /srv/bt-top/@home/user/notes 2>&1) == $'saved\nsaved' ]] ||
  fail "btrfs: the subvolumes do not hold what was restored"
bt_cleanup
trap - EXIT

# ---- the root swapped during the copy, after every judge (an rsync in front of the real one
# swaps it): for a link to /, or with the running root bound over it, whose name rsync's
# receiver would reopen. The copy goes into the folder judged, the swap is reported, the running
# system keeps every file.
mkdir -p /tmp/swap-bin
for swap in link bind; do
  if [[ $swap == link ]]; then
    printf '#!/bin/bash\n[ -L /srv/sw ] || { mv -T /srv/sw /srv/sw.real && ln -s / /srv/sw; }\nexec /usr/bin/rsync "$@"\n'
  else
    printf '#!/bin/bash\nmountpoint -q /srv/sw || mount --bind / /srv/sw\nexec /usr/bin/rsync "$@"\n'
  fi >/tmp/swap-bin/rsync
  chmod 0755 /tmp/swap-bin/rsync
  for command in pev.sh plus; do
    rm -rf /srv/sw /srv/sw.real
    lay_rescue
    cp -a /srv/sys /srv/sw
    printf '[backup]\nstore_path = /srv/beside\n' >/srv/sw/etc/pev/pev.conf
    echo junk >/srv/sw/usr/bin/junk
    before=$(listing /etc /usr/bin)
    status=0
    case $command in
      pev.sh) PATH=/tmp/swap-bin:$PATH bash "$pev" rescue /srv/beside /srv/sw ;;
      plus) PATH=/tmp/swap-bin:$PATH Velantrimox-upgrade-plus rescue /srv/sw /srv/beside ;;
    esac >"/tmp/swap-$command.out" 2>&1 </dev/null || status=$?
    what="swap ($swap), $command"
    [[ $status == 1 ]] || fail "$what: status $status"
    grep -qF "pev_restore_store: root /srv/sw was replaced during the restore: the saved trees went into the folder it named before" \
      "/tmp/swap-$command.out" || { fail "$what: not reported"; tail -5 "/tmp/swap-$command.out" >&2; }
    [[ $swap == link ]] || { umount /srv/sw && mv -T /srv/sw /srv/sw.real; } || fail "$what: the bind is not undone"
    [[ $(listing /etc /usr/bin) == "$before" ]] || fail "$what: the running system changed"
    [[ $(cat /srv/sw.real/etc/passwd) == saved && ! -e /srv/sw.real/usr/bin/junk ]] || fail "$what: the folder judged was not restored"
    [[ $command == pev.sh ]] || grep -qF "the system disk at /srv/sw may be partly restored" "/tmp/swap-$command.out" ||
      fail "$what: closing line $(tail -1 "/tmp/swap-$command.out")"
  done
done
# ... and swapped after the root is held, before the copy (a readlink in front of the real one
# swaps it when the restore resolves the link that the backup left out, through the root's
# descriptor): refused, nothing written anywhere.
cat >/tmp/swap-bin/readlink <<'EOF_READLINK'
#!/bin/bash
case "$*" in "-- "*/var/lnk) [ ! -L /srv/sw ] && mv -T /srv/sw /srv/sw.real && ln -s / /srv/sw ;; esac
exec /usr/bin/readlink "$@"
EOF_READLINK
chmod 0755 /tmp/swap-bin/readlink
rm -f /tmp/swap-bin/rsync
rm -rf /srv/sw /srv/sw.real
lay_rescue
cp -a /srv/sys /srv/sw
printf '[backup]\nstore_path = /srv/beside\nexclude_dir = /var/lnk\n' | tee /srv/sw/etc/pev/pev.conf >/srv/beside/etc/pev/pev.conf
mkdir -p /srv/sw/var/kept && ln -s kept /srv/sw/var/lnk
before=$(listing /etc /usr/bin /srv/sw)
status=0
PATH=/tmp/swap-bin:$PATH bash "$pev" rescue /srv/beside /srv/sw >/tmp/swap-before.out 2>&1 </dev/null || status=$?
[[ $status == 3 ]] || fail "swap before the copy: status $status"
grep -qF "pev_restore_store: root /srv/sw no longer names the folder that was judged (it was replaced meanwhile), refused; nothing is restored" \
  /tmp/swap-before.out || { fail "swap before the copy: not refused"; tail -5 /tmp/swap-before.out >&2; }
mv /srv/sw /srv/sw.link && mv -T /srv/sw.real /srv/sw
[[ $(listing /etc /usr/bin /srv/sw) == "$before" ]] || fail "swap before the copy: something was written"
rm -rf /srv/sw /srv/sw.link /tmp/swap-bin

# ---- rescue: only a store that root alone can change. Another user (uid 4242, no name here) who
# can write the store, a folder above it or its record could have swapped the saved system: both
# restores refuse, naming the entry, its owner and mode. Below a sticky folder of root's (as /tmp)
# a store of root's restores.
# untrusted HEAD PATH: the whole refusal line whose start is HEAD, for the entry PATH.
untrusted() {
  echo "$1: another user could change the backup in it, and a restore would put that onto the system; make it root's and writable by root alone (chown root:root $2; chmod go-w $2), or name another store; nothing was changed"
}
other="uid 4242 (no user of that number here)"
# move_beside DIR MODE: the store /srv/beside moved into a new folder DIR of that mode, its mark
# naming it there.
move_beside() {
  rm -rf "$1" && mkdir -p "$1" && chmod "$2" "$1" && mv /srv/beside "$1/" &&
    printf '[backup]\nstore_path = %s/beside\n' "$1" >"$1/beside/etc/pev/pev.conf"
}
while IFS='|' read -r name store lay head entry; do
  lay_rescue
  rm -rf /srv/open
  eval "$lay"
  text=$(untrusted "$head" "$entry")
  refuse "rescue-owner-$name" "$text" "/srv/sys /srv/beside /srv/open" Velantrimox-upgrade-plus rescue /srv/sys "$store"
  grep -qF "nothing on the system disk at /srv/sys was changed" "/tmp/rescue-owner-$name.out" ||
    fail "rescue-owner-$name: closing line $(tail -1 "/tmp/rescue-owner-$name.out")"
  refuse_status=3 refuse "pev-sh-owner-$name" "pev_restore_store: $text" "/srv/sys /srv/beside /srv/open" bash "$pev" rescue "$store" /srv/sys
done <<CASES
open|/srv/beside|chmod 0777 /srv/beside|the store folder /srv/beside is writable by its group and other users (owner root, uid 0, mode 0777)|/srv/beside
theirs|/srv/beside|chown 4242 /srv/beside; chmod 0700 /srv/beside|the store folder /srv/beside is owned by $other, mode 0700|/srv/beside
parent|/srv/open/beside|move_beside /srv/open 0777|the folder /srv/open above the store /srv/open/beside is writable by its group and other users (owner root, uid 0, mode 0777)|/srv/open
record|/srv/beside|chown 4242 /srv/beside/.backup-complete|the completion record /srv/beside/.backup-complete of the store /srv/beside is owned by $other, mode 0644|/srv/beside/.backup-complete
mark|/srv/beside|chown 4242 /srv/beside/etc/pev/pev.conf|the backup mark /srv/beside/etc/pev/pev.conf of the store /srv/beside is owned by $other, mode 0644|/srv/beside/etc/pev/pev.conf
CASES
# below a sticky folder of root's, writable by all: restored by both
for restore in plus sh; do
  lay_rescue
  move_beside /tmp/sticky 1777
  status=0
  if [[ $restore == plus ]]; then
    Velantrimox-upgrade-plus rescue /srv/sys /tmp/sticky/beside >/tmp/rescue-sticky.out 2>&1 </dev/null || status=$?
  else
    bash "$pev" rescue /tmp/sticky/beside /srv/sys >/tmp/rescue-sticky.out 2>&1 </dev/null || status=$?
  fi
  [[ $status == 0 ]] || { fail "rescue-sticky ($restore): status $status"; tail -5 /tmp/rescue-sticky.out >&2; }
  [[ $(cat /srv/sys/etc/passwd /srv/sys/usr/bin/tool 2>&1) == $'saved\ntool' ]] || fail "rescue-sticky ($restore): not restored"
done

# ---- rescue: only a store that what backs it leaves root's alone. /srv/li is a system disk whose
# store /bk is a file system on a loop device, its image /srv/alice/disk.img another user's (uid
# 4242): that user could change the store offline (debugfs) while its folders stay root's. All
# three restores refuse, naming the image, its owner and mode, and change nothing; with the image
# root's, each restores. (This /dev is the sandbox's own: the loop nodes are made here.)
loops=()
trap 'mountpoint -q /srv/li/bk && umount /srv/li/bk; for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null; done' EXIT
. "$top/tests/support/in_sandbox.sh"
make_loop_nodes || fail "no loop device nodes"
rm -rf /srv/alice /srv/li && mkdir -p /srv/alice /srv/li/bk
truncate -s 32M /srv/alice/disk.img && mkfs.ext4 -q -F /srv/alice/disk.img && chown 4242 /srv/alice/disk.img &&
  chmod 0644 /srv/alice/disk.img && loop=$(losetup -f --show /srv/alice/disk.img) && loops+=("$loop") &&
  mount "$loop" /srv/li/bk || fail "image: no loop device for /srv/alice/disk.img"
# lay_image_root: the system disk /srv/li saved into its store, then damaged.
lay_image_root() {
  find /srv/li -mindepth 1 -maxdepth 1 ! -name bk -exec rm -rf {} +
  find /srv/li/bk -mindepth 1 -maxdepth 1 -exec rm -rf {} +
  mkdir -p /srv/li/etc/pev /srv/li/etc/kiv /srv/li/usr/bin
  printf '[backup]\nstore_path = /bk\n' | tee /srv/li/etc/pev/pev.conf >/srv/li/etc/kiv/kiv.conf
  echo saved >/srv/li/etc/passwd
  echo tool >/srv/li/usr/bin/tool
  cp -a /srv/li/etc /srv/li/usr /srv/li/bk/
  printf 'backup-complete 1\ntool=kiv\n' >/srv/li/bk/.backup-complete
  echo broken >/srv/li/etc/passwd
}
text=$(untrusted "the image /srv/alice/disk.img of the loop device $loop that holds the store /srv/li/bk is owned by $other, mode 0644" /srv/alice/disk.img)
for restore in plus sh kiv; do
  lay_image_root
  case $restore in
    plus) refuse "rescue-image" "$text" /srv/li Velantrimox-upgrade-plus rescue /srv/li /srv/li/bk ;;
    sh) refuse_status=3 refuse "pev-sh-image" "pev_restore_store: $text" /srv/li bash "$pev" rescue /srv/li/bk /srv/li ;;
    kiv) refuse "kiv-image" "$text" /srv/li Velantrimox-upgrade rescue -p /srv/li ;;
  esac
done
chown 0 /srv/alice/disk.img
for restore in plus sh kiv; do
  lay_image_root
  status=0
  case $restore in
    plus) Velantrimox-upgrade-plus rescue /srv/li /srv/li/bk ;;
    sh) bash "$pev" rescue /srv/li/bk /srv/li ;;
    kiv) Velantrimox-upgrade rescue -p /srv/li ;;
  esac >/tmp/image-roots.out 2>&1 </dev/null || status=$?
  [[ $status == 0 && $(cat /srv/li/etc/passwd) == saved ]] || { fail "image of root's ($restore): status $status, not restored"; tail -5 /tmp/image-roots.out >&2; }
done
umount /srv/li/bk && losetup -d "$loop" || fail "image: can not detach $loop"
loops=()

# ---- the store lock of a restore: held by the lock itself, not by a pid. Another run holds the
# store as pid 1 of a pid namespace whose /proc the rescue reads, the rescue runs as pid 1 of a
# namespace below it: refused as in use, nothing changed.
lay_rescue
refuse rescue-lock-ns "the store /srv/beside is in use by another backup or restore" "/srv/sys /srv/beside" \
  unshare -p -f --mount-proc flock -o /srv/beside unshare -p -f Velantrimox-upgrade-plus rescue /srv/sys /srv/beside

# ---- a rescue killed outright (SIGKILL) during its copy takes its script and the copy with it,
# and the store stays locked until the copy has ended. The copy (an rsync in front of the real
# one) waits at its start.
. "$top/tests/support/process_tree.sh"
mkdir -p /tmp/slow-bin
printf '#!/bin/sh\ntouch /tmp/rsync-started\nexec sleep 600\n' >/tmp/slow-bin/rsync
chmod 0755 /tmp/slow-bin/rsync
for command in plus kiv; do
  lay_rescue
  mkdir -p /srv/sys/etc/kiv && cp /srv/sys/etc/pev/pev.conf /srv/sys/etc/kiv/kiv.conf
  rm -f /tmp/rsync-started
  case $command in
    plus) rescue=(Velantrimox-upgrade-plus rescue /srv/sys /srv/sys/backup) ;;
    kiv) rescue=(Velantrimox-upgrade rescue -p /srv/sys) ;;
  esac
  set -m
  PATH=/tmp/slow-bin:$PATH "${rescue[@]}" >"/tmp/kill-$command.out" 2>&1 </dev/null &
  pid=$!
  set +m
  for _ in $(seq 600); do
    [[ -e /tmp/rsync-started ]] && break
    sleep 0.1
  done
  [[ -e /tmp/rsync-started ]] || fail "kill, $command: the copy never started"
  below=$(descendants "$pid" | awk '{ print $1 }')
  [[ $(descendants "$pid" | awk '{ print $2 }' | sort -u | tr '\n' ' ') == *bash*sleep* ]] ||
    fail "kill, $command: no script and copy below the rescue: $(descendants "$pid" | tr '\n' ' ')"
  flock -n /srv/sys/backup true && fail "kill, $command: the store is not locked during the copy"
  # The copy itself holds the store (and its lock), so the lock lasts as long as the copy.
  # (the copy's sleep, not that of the progress lines beside it)
  copy=
  for sleeper in $(descendants "$pid" | awk '$2 == "sleep" { print $1 }'); do
    [[ $(tr '\0' ' ' <"/proc/$sleeper/cmdline" 2>/dev/null) == "sleep 600 " ]] && copy=$sleeper
  done
  ls -l "/proc/${copy:-none}/fd" 2>/dev/null | grep -q -- "-> /srv/sys/backup\$" ||
    fail "kill, $command: the copy holds no descriptor of the store"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  # shellcheck disable=SC2086  # one pid a word
  if ! ended $below; then
    fail "kill, $command: the script or its copy runs on after the rescue was killed: $(running $below | tr '\n' ' ')"
    kill -KILL $(running $below) 2>/dev/null
  fi
  flock -n /srv/sys/backup true || fail "kill, $command: the store stays locked after the copy ended"
done
rm -rf /tmp/slow-bin

# ---- the stage locks: a hard link of a host file, a symbolic link, a folder, a fifo
mkdir -p /opt/pev /opt/kiv /etc/pev /etc/kiv /srv/keep
echo host >/srv/keep/hostname
printf '[backup]\nstore_path = /srv/store\n' >/etc/kiv/kiv.conf
printf '[backup]\nstore_path = /srv/store\n[workspace]\nworkspace = /srv/ws\n[log]\nlog_level = info\n' >/etc/pev/pev.conf
while IFS='|' read -r name make why; do
  for lock in /opt/pev/pev.lock /opt/kiv/kiv.lock; do
    rm -rf "$lock"
    case $make in
      hard) ln /srv/keep/hostname "$lock" ;;
      symbolic) ln -s /srv/keep/hostname "$lock" ;;
      folder) mkdir "$lock" ;;
      fifo) mkfifo "$lock" ;;
    esac
    if [[ $lock == /opt/pev/* ]]; then
      refuse "pev-lock-$name" "the lock file $lock $why; this backup stage is not started. Remove it and start again." \
        "/srv/keep" Velantrimox-upgrade-plus backup OTHERS /srv/target
    else
      refuse "kiv-lock-$name" "the lock file $lock $why; remove it and start again." "/srv/keep" Velantrimox-upgrade backup
    fi
    rm -rf "$lock"
  done
done <<'CASES'
hard|hard|has 2 links
symbolic|symbolic|is a symbolic link
folder|folder|is not a regular file
fifo|fifo|is not a regular file
CASES

# ---- upgrade before any pre-upgrade, or after one that did not finish (no completion record, or
# one that is a link), or with a workspace that another user could have changed (behind a link
# too): refused on every source type, the workspace and /boot as they were
mkdir -p /srv/ws-empty /srv/ws-cut/pev-upgrade /srv/ws-cut/lib/modules/6.1.0-vxnew /srv/ws-nokernel/pev-upgrade \
  /srv/ws-nokernel/lib/modules /srv/ws-linked/pev-upgrade /srv/ws-linked/lib/modules/6.1.0-vxnew
echo note >/srv/ws-empty/note
printf 'pre-upgrade-complete 1\n' >/srv/ws-nokernel/.pre-upgrade-complete
ln -s /srv/ws-nokernel/.pre-upgrade-complete /srv/ws-linked/.pre-upgrade-complete
unfinished() { echo "the workspace $1 holds no whole new system: pre-upgrade did not finish there (its completion record $1/.pre-upgrade-complete is missing)"; }
# A finished pre-upgrade's workspace that another user could have changed (uid 1000 owns it, its
# record open to all), and the record of another tree copied in: refused as unfinished.
mkdir -p /srv/ws-theirs/pev-upgrade /srv/ws-theirs/lib/modules/6.1.0-vxnew /srv/ws-open/pev-upgrade \
  /srv/ws-open/lib/modules/6.1.0-vxnew /srv/ws-other/pev-upgrade /srv/ws-other/lib/modules/6.1.0-vxnew
for ws in /srv/ws-theirs /srv/ws-open; do printf 'pre-upgrade-complete 1\ntool=pev\ntree=%s\n' "$ws" >"$ws/.pre-upgrade-complete"; done
printf 'pre-upgrade-complete 1\ntool=pev\ntree=/srv/ws-cut\n' >/srv/ws-other/.pre-upgrade-complete
chown 1000 /srv/ws-theirs
# One behind an absolute link (/srv/ws-cur -> /srv/ws-v2, its record naming it so), judged where
# the link leads: another user's there.
mkdir -p /srv/ws-v2/ws/pev-upgrade /srv/ws-v2/ws/lib/modules/6.1.0-vxnew && ln -sfn /srv/ws-v2 /srv/ws-cur
printf 'pre-upgrade-complete 1\ntool=pev\ntree=/srv/ws-cur/ws\n' >/srv/ws-v2/ws/.pre-upgrade-complete
chown 1000 /srv/ws-v2/ws
chmod 0666 /srv/ws-open/.pre-upgrade-complete
# A whole new tree that an older pre-upgrade laid on a file system of its own (a tmpfs at
# /srv/ws-apart): no upgrade can switch it, so the line sends back to pre-upgrade with a workspace
# on the root's file system.
mkdir -p /srv/ws-apart && mount -t tmpfs -o mode=0755 wsapart /srv/ws-apart &&
  mkdir -p /srv/ws-apart/ws/pev-upgrade /srv/ws-apart/ws/lib/modules/6.1.0-vxnew &&
  printf 'pre-upgrade-complete 1\ntool=pev\ntree=/srv/ws-apart/ws\n' >/srv/ws-apart/ws/.pre-upgrade-complete ||
  fail "no tmpfs for the workspace at /srv/ws-apart"
apart="the workspace /srv/ws-apart/ws lies on another file system than the root (the one mounted at /srv/ws-apart): \
the switch at boot takes the new tree only from the root's own file system (it renames its folders into place)"
# A whole new tree below a bind of a folder of the root's own file system (/data/vx shown at
# /srv/ws-bound): the switch would rename across mounts, or find nothing at boot once the bind is
# gone. And whole new trees laid from the host as it was before an account was added, or before
# a package was removed: the stage holds the host against the record that pre-upgrade made.
mkdir -p /data/vx/ws/pev-upgrade /data/vx/ws/lib/modules/6.1.0-vxnew /srv/ws-bound &&
  mount --bind /data/vx /srv/ws-bound &&
  printf 'pre-upgrade-complete 1\ntool=pev\ntree=/srv/ws-bound/ws\n' >/data/vx/ws/.pre-upgrade-complete ||
  fail "no bind of /data/vx at /srv/ws-bound"
bound="the workspace /srv/ws-bound/ws lies at or below the bind mount /srv/ws-bound (it shows /data/vx of the root's file system): \
the switch at boot takes the new tree only from the root's own mount (with the bind in the fstab every rename would cross mounts; \
made at run time, the bind is gone at boot)"
for ws in /srv/ws-account /srv/ws-package; do
  mkdir -p "$ws/pev-upgrade" "$ws/lib/modules/6.1.0-vxnew" &&
    printf 'pre-upgrade-complete 1\ntool=pev\ntree=%s\n' "$ws" >"$ws/.pre-upgrade-complete" || fail "no workspace $ws"
done
cp -p /etc/passwd /tmp/passwd.before
lay_host_record / /srv/ws-account packages && echo 'bob:x:1001:1001::/home/bob:/bin/sh' >>/etc/passwd &&
  lay_host_record / /srv/ws-package packages && echo 'package vxgone-1.0-1.el7.noarch' >>/srv/ws-package/.pev_host_record ||
  fail "no record of the host"
user=$(getent passwd 1000 | cut -d: -f1 || true)
user=${user:+$user, uid 1000}
user=${user:-uid 1000 (no user of that number here)}
untrusted() { echo "$1 $2: another user could have changed the new system in it, and the switch would make that the next root; make it root's and writable by root alone (chown root:root $3; chmod go-w $3)"; }
while IFS='|' read -r workspace types when why; do
  printf '[backup]\nstore_path = /srv/store\n[workspace]\nworkspace = %s\ntarget_os_name = Tessarion\n[log]\nlog_level = info\n' "$workspace" \
    >/etc/pev/pev.conf
  eval "why=\"$why\""
  for type in $types; do
    name=upgrade-$type${workspace//\//-}
    refuse "$name" "$why: run pre-upgrade $when; nothing is changed" "$workspace /boot" \
      Velantrimox-upgrade-plus upgrade "$type"
    # The closing line names the same cause, not the store the stage never reached.
    [[ $(tail -n 1 "/tmp/$name.out") == "upgrade failed: $why, so nothing was changed; run Velantrimox-upgrade-plus pre-upgrade CHECK_RESULT RPM_DEP $type $when, then upgrade $type" ]] ||
      fail "$name: the closing line: $(tail -n 1 "/tmp/$name.out")"
  done
done <<'CASES'
/srv/ws-missing|OTHERS UBUNTU SUSE11 CENTOS6|first|the workspace /srv/ws-missing is no folder
/srv/ws-empty|OTHERS UBUNTU SUSE11 CENTOS6|first|the workspace /srv/ws-empty holds no pev-upgrade folder of a pre-upgrade
/srv/ws-cut|OTHERS UBUNTU SUSE11 CENTOS6|again|$(unfinished /srv/ws-cut)
/srv/ws-linked|OTHERS CENTOS6|again|$(unfinished /srv/ws-linked)
/srv/ws-nokernel|OTHERS UBUNTU|first|the new system in /srv/ws-nokernel has no kernel in /srv/ws-nokernel/lib/modules
/srv/ws-theirs|OTHERS CENTOS6|again|$(untrusted "the workspace /srv/ws-theirs" "is owned by $user, mode 0755" /srv/ws-theirs)
/srv/ws-open|OTHERS|again|$(untrusted "the completion record /srv/ws-open/.pre-upgrade-complete of the workspace /srv/ws-open" "is writable by its group and other users (owner root, uid 0, mode 0666)" /srv/ws-open/.pre-upgrade-complete)
/srv/ws-other|OTHERS|again|the workspace /srv/ws-other holds no whole new system: its completion record /srv/ws-other/.pre-upgrade-complete is that of another tree (/srv/ws-cut)
/srv/ws-cur/ws|OTHERS|again|$(untrusted "the workspace /srv/ws-v2/ws" "is owned by $user, mode 0755" /srv/ws-v2/ws)
/srv/ws-apart/ws|OTHERS UBUNTU|again with the workspace in /etc/pev/pev.conf set to a folder on the root's file system, such as /opt/Velantrimox-upgrade/pev-workspace|$apart
/srv/ws-bound/ws|OTHERS CENTOS6|again with the workspace in /etc/pev/pev.conf set to a folder that the root's own mount shows, such as /opt/Velantrimox-upgrade/pev-workspace|$bound
/srv/ws-account|OTHERS CENTOS6|again|the host changed since pre-upgrade read it: the file /etc/passwd changed
/srv/ws-package|OTHERS SUSE11|again|the host changed since pre-upgrade read it: the package vxgone-1.0-1.el7.noarch removed
CASES
umount /srv/ws-apart
umount /srv/ws-bound
cp -p /tmp/passwd.before /etc/passwd

((failures == 0)) || exit 1
echo "wrong_use_sandbox_test: ok"
