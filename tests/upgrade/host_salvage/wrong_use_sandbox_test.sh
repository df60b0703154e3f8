#!/usr/bin/env bash
# Wrong calls of the installed commands, refused with status 1, one line saying why, and nothing
# changed in the trees they name, inside a disposable copy of this machine:
# - `Velantrimox-upgrade-plus rescue ROOT STORE` and the boot-time restore `pev.sh rescue STORE
#   ROOT` with the two folders swapped (the store beside the root or on it), with a store that
#   holds no backup's mark or no completion record (a backup cut short, a mark alone), with the
#   running root seen again (a bind mount, a link), a root inside its store, a store that is a
#   second view of the root; the right order restores, without the record;
# - a stage lock file (/opt/pev/pev.lock, /opt/kiv/kiv.lock) that is a hard link of a host file,
#   a symbolic link, a folder or a fifo;
# - `Velantrimox-upgrade-plus upgrade OTHERS|UBUNTU` before any pre-upgrade.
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
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# listing DIR...: every path below the folders with its type, size, time, link target and digest.
listing() {
  local dir
  for dir; do
    [[ -e $dir ]] || { echo "$dir missing"; continue; }
    find "$dir" -printf '%p %y %s %T@ %l\n' | LC_ALL=C sort
    find "$dir" -type f -exec md5sum {} + | LC_ALL=C sort
  done
}
# refuse NAME TEXT TREES COMMAND...: status 1, TEXT in the output or the stage logs, the
# space-separated TREES as they were.
refuse() {
  local name=$1 text=$2 trees=$3 status=0 before
  shift 3
  # shellcheck disable=SC2086  # TREES is a list
  before=$(listing $trees)
  : >/var/log/pev.log
  : >/var/log/kiv.log
  "$@" >"/tmp/$name.out" 2>&1 </dev/null || status=$?
  [[ $status == 1 ]] || fail "$name: status $status, expected 1"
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
  refuse "pev-sh-$name" "$text" "/srv/sys /srv/beside /srv/other" bash "$pev" rescue "$store" "$root"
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
record="holds no whole backup: no backup finished there (its completion record .backup-complete is missing), so nothing was changed; run the backup again"
running="is the running system's root"
# Trees: the running system's /etc stands for all of it (the stores hold etc and usr).
trees="/srv/sys /srv/beside /srv/cut /srv/mark /srv/disk /etc"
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
CASES
while IFS='|' read -r name store root text; do
  refuse "pev-sh-$name" "pev_restore_store: $text" "$trees" bash "$pev" rescue "$store" "$root"
done <<CASES
cut|/srv/cut|/srv/sys|the store /srv/cut $record
mark-only|/srv/mark|/srv/sys|the store /srv/mark $record
running-bound|/srv/beside|/mnt/r|/mnt/r $running, refused
running-link|/srv/beside|/srv/to-root|/srv/to-root $running, refused
root-in-store|/srv/beside|/srv/beside/usr|root /srv/beside/usr is the store /srv/beside or lies inside it, refused
store-second-view|/srv/disk/backup|/mnt/disk|store /srv/disk/backup is a second view of the root /mnt/disk
CASES
umount /mnt/r /mnt/disk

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
  refuse "pev-sh-owner-$name" "pev_restore_store: $text" "/srv/sys /srv/beside /srv/open" bash "$pev" rescue "$store" /srv/sys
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

# ---- upgrade before any pre-upgrade
mkdir -p /srv/ws-empty /srv/ws-nokernel/pev-upgrade /srv/ws-nokernel/lib/modules
echo note >/srv/ws-empty/note
while IFS='|' read -r workspace why; do
  printf '[backup]\nstore_path = /srv/store\n[workspace]\nworkspace = %s\ntarget_os_name = Tessarion\n[log]\nlog_level = info\n' "$workspace" \
    >/etc/pev/pev.conf
  for type in OTHERS UBUNTU; do
    refuse "upgrade-$type${workspace//\//-}" "$why: run pre-upgrade first; nothing is changed" "$workspace" \
      Velantrimox-upgrade-plus upgrade "$type"
  done
done <<'CASES'
/srv/ws-missing|the workspace /srv/ws-missing is no folder
/srv/ws-empty|the workspace /srv/ws-empty holds no pev-upgrade folder of a pre-upgrade
/srv/ws-nokernel|the new system in /srv/ws-nokernel has no kernel in /srv/ws-nokernel/lib/modules
CASES

((failures == 0)) || exit 1
echo "wrong_use_sandbox_test: ok"
