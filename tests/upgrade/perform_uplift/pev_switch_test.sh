#!/usr/bin/env bash
# The boot-time switch of lib.sh on a tree in a temporary folder: a whole switch, a power cut
# after every step (the test hook ends the run right after the rename, before anything else is
# recorded) followed by a second run that must end in the same tree, a cut between "begin" and
# the rename, and the refusals that leave everything where it was; the boot entries with stand-in
# mount tools; and, on loop devices in the sandbox, the switch of a host whose /usr and /var are
# file systems of their own (host_fs_rows).
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"
use_shell_checks
module=$top/data/pev/dracut/99pev
logging=$top/data/pev/tools/script/log.sh

# step ENV... CMD...: a boot step (env's arguments) in a session of its own, as the boot runs it:
# the test's power cut (VX_CUT_ACTION=kill) kills the whole session, as a real one stops every
# process at once, and whatever the step had started is gone before this returns; the step's
# status.
step() {
  local pid status=0 i
  [[ -z ${VX_STAND_IN_TABLE:-} ]] || cp "$VX_STAND_IN_TABLE.machine" "$VX_STAND_IN_TABLE"
  setsid -w env "$@" &
  pid=$!
  wait "$pid" || status=$?
  for ((i = 0; i < 200; i++)); do
    ps -o stat= -s "$pid" | grep -qv '^Z' || break
    sleep 0.05
  done
  return "$status"
}

# ---------------------------------------------------------------- the host's own file systems
# On loop devices inside the sandbox (host_fs_rows, run at the end with "host-fs"): an old system
# whose /usr and /var are file systems of their own (by UUID), with /var/log and /var/lib/pgsql on
# file systems of their own below /var, and /opt/app a bind of /srv/appdata. The boot-time switch
# mounts them, lays the new tree's /usr and /var on their file systems and switches them by
# renames there: the new system (seen with its file systems mounted) runs the new /usr and reads
# the new /var, the nested file systems keep their content at their place (/var/log given the new
# tree's entries it lacks, none of its own replaced), and the old content is aside on each file
# system. A cut after every step, then the next boot, ends in the same system;
# a cut in the copies too; a rename that fails is undone whole; the first boot removes every aside
# folder; a host whose file systems cannot be mounted, a workspace without its completion record
# or on /var's file system, and a /usr or (the second tree) a /var without room for the new one are
# refused with nothing moved and no copy laid, and a second copy that fails takes the first along;
# a workspace behind a link on /var's file system is switched from where the link leads; a switch under way
# whose file systems cannot be mounted is not started, and a complete one boots and says why.
host_fs_rows() {
  # (the log of the calls that name none is the sandbox's /var/log/pev.log)
  unset PEV_LOG_FILE
  # (a loop device made just now may show up late on a busy machine)
  export PEV_DEVICE_WAIT=6
  tmp=$(mktemp -d)
  loops=()
  # shellcheck disable=SC2317 # run by the trap
  cleanup() {
    local status=$? dir dev
    for dir in $(awk -v t="$tmp/" 'index($5, t) == 1 { print $5 }' /proc/self/mountinfo | sort -r); do
      umount -l "$dir" 2>/dev/null || true
    done
    for dev in "${loops[@]}"; do losetup -d "$dev" 2>/dev/null || true; done
    rm -rf "$tmp"
    exit "$status"
  }
  trap cleanup EXIT
  mkdir -p "$tmp/m" "$tmp/image"
  # The image's /opt/pev, as the module lays it.
  cp "$logging" "$module/lib.sh" "$module"/lib-*.sh "$module"/lib-*.awk "$module/pev_for_high_kernel/pev-first-boot.sh" \
    "$module/pev_for_high_kernel/pev-first-boot.service" "$tmp/image/"
  export PEV_IMAGE_HOME=$tmp/image
  # tmpl NAME SIZE [PATH=TEXT|PATH/...]: the content of a file system NAME of SIZE, the files
  # (PATH=TEXT) and folders (PATH/) in the folder $tmp/NAME.tmpl (each copy made by mkfs, with a
  # UUID of its own: loop devices of other tests may show meanwhile).
  tmpl() {
    local name=$1 item
    echo "$2" >"$tmp/$name.size"
    shift 2
    mkdir -p "$tmp/$name.tmpl"
    for item; do
      case $item in
        */) mkdir -p "$tmp/$name.tmpl/$item" ;;
        *=*) mkdir -p "$(dirname "$tmp/$name.tmpl/${item%%=*}")" && echo "${item#*=}" >"$tmp/$name.tmpl/${item%%=*}" ;;
      esac
    done
  }
  tmpl usr 32M bin/ls=old-ls lib/libc=old-lib local/
  tmpl var 32M lib/rpm/db=old-db lib/pgsql/ cache/c=old-cache log/
  tmpl log 16M messages=old-log
  tmpl pg 16M data=pg-data
  # attach IMAGE: a loop device over IMAGE into ATTACHED, once blkid's look-up by the UUID of its
  # file system finds it, as the step's does (a busy machine shows a new loop device late).
  attach() {
    local uuid i
    uuid=$(blkid -c /dev/null -o value -s UUID "$1")
    ATTACHED=$(losetup -f --show "$1")
    loops+=("$ATTACHED")
    for ((i = 0; i < 1200; i++)); do
      [[ $(blkid -c /dev/null -l -o device -t "UUID=$uuid" 2>/dev/null) == "$ATTACHED" ]] && return 0
      sleep 0.1
    done
    fail "the loop device $ATTACHED of $1: blkid does not find UUID=$uuid"
  }
  # host NAME: a fresh host in $tmp/NAME on file systems made from the templates (the devices of
  # the host before detached), its devices in DEV_usr, DEV_var, DEV_log and DEV_pg.
  host() {
    local r=$tmp/$1 d
    for d in "${loops[@]}"; do losetup -d "$d" 2>/dev/null || true; done
    loops=()
    for d in usr var log pg; do
      rm -f "$tmp/$1.$d.img"
      mkfs.ext4 -q -F -d "$tmp/$d.tmpl" "$tmp/$1.$d.img" "$(cat "$tmp/$d.size")" >/dev/null
      attach "$tmp/$1.$d.img"
      eval "DEV_$d=\$ATTACHED"
    done
    mkdir -p "$r"/{bin,etc/pev,usr,var,opt/app,srv/appdata,pev_store/etc/pev} "$r/pev_ws/new"/{bin,etc,sbin,opt/pev,opt/app}
    mkdir -p "$r/pev_ws/new"/{usr/bin,usr/lib,var/lib/rpm,var/log,var/tmp}
    echo old-tool >"$r/bin/tool"
    echo old-os >"$r/etc/os-release"
    echo old-vendor >"$r/opt/vendor"
    echo app-data >"$r/srv/appdata/file"
    uuid() { blkid -c /dev/null -o value -s UUID "$1"; }
    cat >"$r/etc/fstab" <<FSTAB
/dev/vx-no-such-root / ext4 defaults 0 1
UUID=$(uuid "$DEV_usr") /usr ext4 defaults 0 2
UUID=$(uuid "$DEV_var") /var ext4 defaults 0 2
UUID=$(uuid "$DEV_log") /var/log ext4 defaults 0 2
UUID=$(uuid "$DEV_pg") /var/lib/pgsql ext4 defaults 0 2
/srv/appdata /opt/app none bind 0 0
FSTAB
    # (the workspace /pev_ws/new, which pre-upgrade refuses: these rows are about the host's own
    # file systems, whatever the workspace; the ones the stages accept are the table's)
    printf '[workspace]\nworkspace = /pev_ws/new\n[backup]\nstore_path = /pev_store\n' >"$r/etc/pev/pev.conf"
    cp "$r/etc/pev/pev.conf" "$r/pev_store/etc/pev/"
    printf 'backup-complete 1\n' >"$r/pev_store/.backup-complete"
    local n=$r/pev_ws/new
    echo new-tool >"$n/bin/tool"
    echo new-os >"$n/etc/os-release"
    cp "$r/etc/fstab" "$n/etc/fstab"
    printf '#!/bin/sh\n' >"$n/sbin/init" && chmod 0755 "$n/sbin/init"
    echo new-ls >"$n/usr/bin/ls"
    echo new-lib >"$n/usr/lib/libc"
    echo new-db >"$n/var/lib/rpm/db"
    echo new-log >"$n/var/log/new.log"
    echo new-messages >"$n/var/log/messages"
    echo new-pev >"$n/opt/pev/marker"
    printf 'pre-upgrade-complete 1\n' >"$n/.pre-upgrade-complete"
    lay_package_paths "$r" /pev_ws/new "$tmp/usr.tmpl=/usr" "$tmp/var.tmpl=/var" "$tmp/log.tmpl=/var/log" "$tmp/pg.tmpl=/var/lib/pgsql"
  }
  # run ROOT FUNCTION [ENV...]: FUNCTION of the library on ROOT (the test's power cut ends it with
  # status 99); prints the status. settle ROOT: what a run that was cut left mounted below ROOT
  # unmounted, as a restart does.
  run() {
    local r=$1 fn=$2 status=0
    shift 2
    step "$@" PEV_LOG_FILE="$r.log" bash -c '. "$1"; . "$2/lib.sh"
      pev_power_cut() { exit 99; }
      export VX_CUT_PID=$$
      "$3" "$4"' run "$logging" "$module" "$fn" "$r" >>"$r.out" 2>&1 || status=$?
    echo "$status"
  }
  settle() {
    local dir
    for dir in $(awk -v t="$1/" 'index($5, t) == 1 { print $5 }' /proc/self/mountinfo | sort -r); do
      umount "$dir"
    done
  }
  below() { awk -v t="$1/" 'index($5, t) == 1 { print $5 }' /proc/self/mountinfo | tr '\n' ' '; }
  # view ROOT: the system as it runs: with its file systems mounted read-only, every path with its
  # type and every file's content (but the fstab's: each host's file systems have UUIDs of their
  # own), the switch's own entries, the workspace and the logs left out.
  # differs WANT ROOT: the lines by which the view of ROOT differs from WANT (a view).
  differs() { diff <(printf '%s\n' "$1") <(view "$2") | grep '^[<>]'; }
  view() {
    bash -c '. "$1"; . "$2/lib.sh"; pev_host_mount "$3" ro || { echo "not mounted: $PEV_FSTAB_FAILURE"; exit; }
      (cd "$3" && find . \( -name ".pev_*" -o -name lost+found -o -path ./pev_ws \) -prune -o \
        ! -name "*.log" -printf "%p %y\n" | LC_ALL=C sort &&
        find . \( -name ".pev_*" -o -name lost+found -o -path ./pev_ws \) -prune -o -type f ! -name "*.log" \
          ! -path ./etc/fstab -exec md5sum {} + | LC_ALL=C sort)
      pev_host_umount' view "$logging" "$module" "$1" 2>&1
  }
  # disk DEV: the top of the file system DEV with the switch's entries: paths and file contents.
  disk() {
    mount -o ro "$1" "$tmp/m"
    (cd "$tmp/m" && find . -path ./lost+found -prune -o -type f -printf '%p=' -exec cat {} \; | LC_ALL=C sort | tr '\n' ' ')
    umount "$tmp/m"
  }

  host pristine
  old=$(view "$tmp/pristine")
  [[ $old == *"./usr/bin/ls"* && $old == *"./var/log/messages"* ]] || fail "the host's own file systems: the old system's view: $old"

  # The whole switch.
  r=$tmp/whole
  host whole
  expect_eq "$(run "$r" pev_boot_switch)" 0 "own file systems, the whole switch: status ($(tail -n 3 "$r.out"))"
  expect_eq "$(below "$r")" "" "own file systems, the whole switch: nothing left mounted"
  want=$(view "$r")
  got=$(bash -c '. "$1"; . "$2/lib.sh"; pev_host_mount "$3" ro || exit 1
    cd "$3" && cat bin/tool etc/os-release usr/bin/ls usr/lib/libc var/lib/rpm/db var/lib/pgsql/data var/log/messages \
      var/log/new.log opt/pev/marker opt/app/file; ls -d usr/local var/cache opt/vendor 2>&1 | sed "s/.*cannot access //"
    ls -d var/tmp; pev_host_umount' got "$logging" "$module" "$r" 2>&1)
  expect_eq "$got" "new-tool
new-os
new-ls
new-lib
new-db
pg-data
old-log
new-log
new-pev
app-data
'usr/local': No such file or directory
'var/cache': No such file or directory
'opt/vendor': No such file or directory
var/tmp" "own file systems, the whole switch: the new system on its file systems, the nested ones kept and given what they lack"
  expect_eq "$(disk "$DEV_usr")" "./.pev_old/bin/ls=old-ls ./.pev_old/lib/libc=old-lib ./bin/ls=new-ls ./lib/libc=new-lib " \
    "own file systems, the whole switch: /usr's disk"
  expect_eq "$(disk "$DEV_var")" "./.pev_new/log/messages=new-messages ./.pev_new/log/new.log=new-log ./.pev_old/cache/c=old-cache ./.pev_old/lib/rpm/db=old-db ./lib/rpm/db=new-db " \
    "own file systems, the whole switch: /var's disk"
  expect_eq "$(disk "$DEV_log")$(disk "$DEV_pg")" "./.pev_new/messages=new-messages ./messages=old-log ./new.log=new-log ./data=pg-data " \
    "own file systems, the whole switch: the nested disks (what /var/log lacks added, none of its files replaced)"
  expect_eq "$(grep '^tree ' "$r/.pev_switch.journal" | tr '\n' ' ')" "tree /usr tree /var tree /var/log " "own file systems, the whole switch: the journal's trees"
  expect_eq "$(cat "$r/.pev_old/opt/vendor"; LC_ALL=C ls -A "$r/.pev_old" | tr '\n' ' ')" "old-vendor
.pev_copied.usr .pev_copied.var bin etc opt " "own file systems, the whole switch: the root's aside folder"
  total=$(sed -n 's/^planned //p' "$r/.pev_switch.journal")
  cp "$r/.pev_switch.journal" "$tmp/whole.journal"

  # The first boot of the new system (its file systems mounted): every aside folder goes.
  got=$(bash -c '. "$1"; . "$2/lib.sh"; pev_host_mount "$3" rw || exit 1; pev_first_boot "$3" >/dev/null 2>&1; echo "status $?"
    ls -a "$3/usr" "$3/var" "$3/var/log" | grep -c "^\.pev_"; pev_host_umount' first "$logging" "$module" "$r" 2>&1)
  expect_eq "$got" "status 0
0" "own file systems, the first boot: status, no aside folder on a file system of its own"
  [[ -e $r/.pev_old || -e $r/.pev_switch.journal ]] && fail "own file systems, the first boot: the root's aside folder or journal"
  expect_eq "$(diff <(printf '%s\n' "$want") <(view "$r") | grep '^[<>]' | grep -v -e ' \./opt/pev' -e ' \./etc/systemd')" "" \
    "own file systems, the first boot: the new system"
  expect_eq "$(disk "$DEV_usr")$(disk "$DEV_var")$(disk "$DEV_log")" "./bin/ls=new-ls ./lib/libc=new-lib ./lib/rpm/db=new-db ./messages=old-log ./new.log=new-log " \
    "own file systems, the first boot: the disks"

  # A cut after every step (0: once the journal is written), then the next boot: the same system.
  for ((n = 0; n <= total; n++)); do
    r=$tmp/cut$n
    host "cut$n"
    expect_eq "$(run "$r" pev_boot_switch PEV_CUT_AFTER="$n")" 99 "own file systems, cut after $n: the cut"
    settle "$r"
    ((n > 0)) || expect_eq "$(differs "$old" "$r")" "" "own file systems, cut after 0: the old system"
    expect_eq "$(run "$r" pev_boot_switch)" 0 "own file systems, cut after $n: the next boot ($(tail -n 2 "$r.out"))"
    expect_eq "$(differs "$want" "$r")" "" "own file systems, cut after $n: the same system as a whole switch"
    expect_eq "$(below "$r")" "" "own file systems, cut after $n: nothing left mounted"
  done
  # A cut in the copies, before the journal: the old system; the next boot lays them anew.
  mkdir -p "$tmp/cut-bin"
  for t in mv cp rm sync; do ln -sf "$top/tests/support/dracut/97vxcut/cut-tool" "$tmp/cut-bin/$t"; done
  for spec in cp:1:after mv:1:after cp:2:before; do
    r=$tmp/copy-${spec//:/-}
    host "copy-${spec//:/-}"
    expect_eq "$(run "$r" pev_boot_switch PATH="$tmp/cut-bin:$PATH" VX_CUT_STATE="$r.state" VX_CUT_LOG=/dev/null \
      VX_CUT_ACTION=kill VX_CUT="$spec")" 137 "own file systems, cut at $spec of the copies: killed"
    settle "$r"
    [[ -e $r/.pev_switch.journal ]] && fail "own file systems, cut at $spec of the copies: a journal"
    expect_eq "$(differs "$old" "$r")" "" "own file systems, cut at $spec of the copies: the old system"
    expect_eq "$(run "$r" pev_boot_switch)" 0 "own file systems, cut at $spec of the copies: the next boot"
    expect_eq "$(differs "$want" "$r")" "" "own file systems, cut at $spec of the copies: the new system"
  done

  # A rename on /var's file system that fails: every step undone, the copies gone, the old system.
  step=$(sed -n 's|^step \([0-9]*\) /var/.pev_new/lib/rpm /var/lib/rpm$|\1|p' "$tmp/whole.journal")
  r=$tmp/undo
  host undo
  # (mv 1 to 3 put the copies in place, mv 4 the copy of the fstab, mv 5 the journal: step K is
  # mv 5 + K)
  expect_eq "$(run "$r" pev_boot_switch PATH="$tmp/cut-bin:$PATH" VX_CUT_STATE="$r.state" VX_CUT_LOG=/dev/null \
    VX_FAIL="mv:$((step + 5))")" 1 "own file systems, a rename that fails: status"
  expect_eq "$(tail -n 1 "$r/.pev_switch.journal")" undone "own file systems, a rename that fails: the journal"
  expect_eq "$(differs "$old" "$r")" "" "own file systems, a rename that fails: the old system"
  expect_eq "$(disk "$DEV_usr")$(disk "$DEV_var")$(disk "$DEV_log")" "./bin/ls=old-ls ./lib/libc=old-lib ./cache/c=old-cache ./lib/rpm/db=old-db ./messages=old-log " \
    "own file systems, a rename that fails: the disks, the copies gone"
  expect_eq "$(below "$r")" "" "own file systems, a rename that fails: nothing left mounted"

  # Refusals before anything moved: the switch's failure is recorded, nothing mounted stays.
  refused_host() { # refused_host NAME SETUP MESSAGE
    r=$tmp/$1
    host "$1"
    (cd "$r" && eval "$2")
    local before
    before=$(cd "$r" && find . -path ./var/log -prune -o -printf '%p\n' | LC_ALL=C sort)
    expect_eq "$(run "$r" pev_boot_switch)" 1 "own file systems, $1: status"
    grep -qF -- "$3" "$r.out" || fail "own file systems, $1: no '$3' in: $(cat "$r.out")"
    expect_eq "$(cd "$r" && find . -path ./var/log -prune -o -printf '%p\n' | LC_ALL=C sort)" "$before" "own file systems, $1: the root"
    expect_eq "$(below "$r")" "" "own file systems, $1: nothing left mounted"
    expect_eq "$(disk "$DEV_usr")" "./bin/ls=old-ls ./lib/libc=old-lib " "own file systems, $1: /usr's disk"
  }
  refused_host unmountable 'sed -i "s|^UUID=[^ ]* /var |UUID=0bad0bad-0000-4000-8000-000000000000 /var |" etc/fstab' \
    "pev: the switch is refused: the /var file system UUID=0bad0bad-0000-4000-8000-000000000000 of $tmp/unmountable/etc/fstab could not be mounted: "
  refused_host no-record 'rm pev_ws/new/.pre-upgrade-complete' \
    "pev: the switch is refused: the workspace /pev_ws/new holds no whole new system: pre-upgrade did not finish there (its completion record /pev_ws/new/.pre-upgrade-complete is missing); nothing moved"
  refused_host no-room 'head -c 40M /dev/zero >pev_ws/new/usr/big' \
    "pev: the switch is refused: the new tree's /usr needs 41 MiB on the /usr file system, which has "
  # (the second tree without room: /usr's copy is never laid)
  refused_host no-room-second 'head -c 40M /dev/zero >pev_ws/new/var/big' \
    "pev: the switch is refused: the new tree's /var needs 41 MiB on the /var file system, which has "
  # A workspace on a file system of its own, found once the host's file systems are mounted (the
  # root's /var is an empty folder before): refused; one behind a link there (/var/lib/vx ->
  # /pev_ws on /var's disk) leads to the root's /pev_ws/new, which is switched, the journal
  # keeping that folder, while the link stays on /var's disk.
  on_var() { mount "$DEV_var" "$tmp/m" && (cd "$tmp/m" && eval "$1") && umount "$tmp/m"; }
  ws_conf() { printf '[workspace]\nworkspace = %s\n[backup]\nstore_path = /pev_store\n' "$1" >etc/pev/pev.conf; }
  refused_host other-fs 'on_var "mkdir ws && cp -a $r/pev_ws/new/. ws/" && ws_conf /var/ws' \
    "pev: the workspace /var/ws is on another file system than the root; nothing moved"
  r=$tmp/var-link
  host var-link
  (cd "$r" && on_var 'ln -s /pev_ws lib/vx' && ws_conf /var/lib/vx/new &&
    printf 'pre-upgrade-complete 1\ntree=/var/lib/vx/new\n' >pev_ws/new/.pre-upgrade-complete)
  expect_eq "$(run "$r" pev_boot_switch)" 0 "own file systems, the workspace behind a link on /var: status ($(tail -n 2 "$r.out"))"
  expect_eq "$(differs "$want" "$r")" "> ./var/lib/vx l" "own file systems, the workspace behind a link on /var: the new system, the link kept"
  expect_eq "$(grep '^workspace ' "$r/.pev_switch.journal")" "workspace /pev_ws/new" \
    "own file systems, the workspace behind a link on /var: the journal's workspace"
  expect_eq "$(below "$r")" "" "own file systems, the workspace behind a link on /var: nothing left mounted"
  # The copy of the second tree fails: the first one's copy goes too.
  r=$tmp/copy-fails
  host copy-fails
  expect_eq "$(run "$r" pev_boot_switch PATH="$tmp/cut-bin:$PATH" VX_CUT_STATE="$r.state" VX_CUT_LOG=/dev/null VX_FAIL=cp:2)" 1 \
    "own file systems, the second copy fails: status"
  grep -qF "pev: the switch is refused: the new tree's /var could not be copied onto the /var file system" "$r.out" ||
    fail "own file systems, the second copy fails: the reason: $(tail -n 3 "$r.out")"
  [[ -e $r/.pev_switch.journal ]] && fail "own file systems, the second copy fails: a journal"
  expect_eq "$(disk "$DEV_usr")$(disk "$DEV_var")" "./bin/ls=old-ls ./lib/libc=old-lib ./cache/c=old-cache ./lib/rpm/db=old-db " \
    "own file systems, the second copy fails: the disks, no copy left"
  expect_eq "$(differs "$old" "$r")" "" "own file systems, the second copy fails: the old system"

  # A switch under way whose file systems cannot be mounted: not started (status 2); mounted again,
  # it goes on.
  r=$tmp/underway
  host underway
  run "$r" pev_boot_switch PEV_CUT_AFTER=3 >/dev/null
  settle "$r"
  loops_detach "$DEV_var"
  expect_eq "$(run "$r" pev_boot_switch)" 2 "own file systems, a switch under way, /var missing: status"
  grep -qF "pev: the unfinished switch can neither go on nor be undone: the /var file system" "$r.out" ||
    fail "own file systems, a switch under way, /var missing: the reason: $(tail -n 3 "$r.out")"
  expect_eq "$(below "$r")" "" "own file systems, a switch under way, /var missing: nothing left mounted"
  attach "$tmp/underway.var.img" && DEV_var=$ATTACHED
  expect_eq "$(run "$r" pev_boot_switch)" 0 "own file systems, a switch under way, /var back: status"
  expect_eq "$(differs "$want" "$r")" "" "own file systems, a switch under way, /var back: the new system"
  # A complete switch whose file systems cannot be mounted: the new system boots, the reason named.
  loops_detach "$DEV_var"
  expect_eq "$(run "$r" pev_boot_switch)" 0 "own file systems, a complete switch, /var missing: status"
  grep -q "the switch to the upgraded system is complete and the upgraded system runs, but the host's file systems cannot be mounted (the /var file system" \
    "$r.out" || fail "own file systems, a complete switch, /var missing: the reason: $(tail -n 3 "$r.out")"
  expect_eq "$(below "$r")" "" "own file systems, a complete switch, /var missing: nothing left mounted"
  # A later upgrade (its workspace made anew) before the first boot ran: the earlier switch's aside
  # folders go aside on every file system (pev_retire_switch), and the later tree is switched.
  attach "$tmp/underway.var.img" && DEV_var=$ATTACHED
  rm -rf "$r/pev_ws/new"
  mkdir -p "$r/pev_ws/new"/{sbin,usr/bin,var/lib/rpm}
  cp -a "$r/sbin/init" "$r/pev_ws/new/sbin/init"
  echo later-ls >"$r/pev_ws/new/usr/bin/ls"
  echo later-db >"$r/pev_ws/new/var/lib/rpm/db"
  printf 'pre-upgrade-complete 1\n' >"$r/pev_ws/new/.pre-upgrade-complete"
  lay_package_paths "$r" /pev_ws/new "$tmp/usr.tmpl=/usr" "$tmp/var.tmpl=/var" "$tmp/log.tmpl=/var/log" "$tmp/pg.tmpl=/var/lib/pgsql"
  mkdir -p "$r/etc/pev" && cp "$r/pev_store/etc/pev/pev.conf" "$r/etc/pev/"
  expect_eq "$(run "$r" pev_boot_switch)" 0 "own file systems, a later switch: status ($(tail -n 2 "$r.out"))"
  expect_eq "$(disk "$DEV_usr" | sed 's/earlier_switch\.[0-9]*/earlier_switch.T/g')" \
    "./.pev_earlier_switch.T/bin/ls=old-ls ./.pev_earlier_switch.T/lib/libc=old-lib ./.pev_old/bin/ls=new-ls ./.pev_old/lib/libc=new-lib ./bin/ls=later-ls " \
    "own file systems, a later switch: /usr's disk (the earlier aside folder kept apart)"
  expect_eq "$(disk "$DEV_var" | sed 's/earlier_switch\.[0-9]*/earlier_switch.T/g')" \
    "./.pev_earlier_switch.T/cache/c=old-cache ./.pev_earlier_switch.T/lib/rpm/db=old-db ./.pev_old/lib/rpm/db=new-db ./lib/rpm/db=later-db " \
    "own file systems, a later switch: /var's disk (the earlier aside folder kept apart, the earlier copy gone)"
  [[ -d $(echo "$r"/.pev_earlier_switch.*) ]] || fail "own file systems, a later switch: the root's earlier aside folder"
  expect_eq "$(below "$r")" "" "own file systems, a later switch: nothing left mounted"

  # The restore's room judge, the same in each shell: a root on a file system of 4 MiB (a tmpfs)
  # whose /var holds an aside folder that the restore keeps by a rule with a wildcard (a name
  # with a blank and a line end below it) and the store (kept out of the copy too). The saved /var
  # fits only if that folder counted as freed: refused with the same figures in each shell,
  # nothing changed; the folder gone (a root with room), the restore finishes.
  local sh want_room='' got_room
  for sh in bash dash "busybox sh"; do
    command -v "${sh%% *}" >/dev/null || continue
    r=$tmp/room-${sh// /-}
    mkdir -p "$r" && mount -t tmpfs -o size=4m vxroom "$r"
    mkdir -p "$r/etc/kiv" "$r/var/bk/var/lib" "$r/var/.pev_rolled_back.1/a b"$'\n'"c"
    printf '[backup]\nstore_path = /var/bk\n' >"$r/etc/kiv/kiv.conf"
    cp -a "$r/etc" "$r/var/bk/"
    printf 'backup-complete 1\ntool=kiv\nexclude=/var/bk\n' >"$r/var/bk/.backup-complete"
    head -c 1572864 /dev/urandom >"$r/var/.pev_rolled_back.1/a b"$'\n'"c/big"
    head -c 1572864 /dev/urandom >"$r/var/bk/var/lib/new"
    echo junk >"$r/var/junk"
    local before
    before=$(find "$r" -printf '%p %s\n' | LC_ALL=C sort)
    got_room=$(PEV_RESTORE_UNTOUCHED='/var/.pev_rolled_back.*' $sh -c '. "$1/lib.sh"; pev_restore_store "$2/var/bk" "$2"; echo "status $?"' \
      room "$module" "$r" 2>&1)
    [[ $got_room == *"the root's file system (device "*") cannot take /etc, /var: needed "*" KiB short); nothing is restored"*"status 1" ]] ||
      fail "the room judge in $sh: $got_room"
    expect_eq "$(find "$r" -printf '%p %s\n' | LC_ALL=C sort)" "$before" "the room judge in $sh: nothing changed"
    got_room=$(sed "s|$r|R|g; s/device [0-9]*:[0-9]*/device D/g" <<<"$got_room")
    want_room=${want_room:-$got_room}
    expect_eq "$got_room" "$want_room" "the room judge in $sh: the figures of the first shell"
    rm -r "$r/var/.pev_rolled_back.1"
    got_room=$(PEV_RESTORE_UNTOUCHED='/var/.pev_rolled_back.*' $sh -c '. "$1/lib.sh"; pev_restore_store "$2/var/bk" "$2"; echo "status $?"' \
      room "$module" "$r" 2>&1)
    [[ $got_room == *"status 0" && ! -e $r/var/junk ]] && cmp -s "$r/var/lib/new" "$r/var/bk/var/lib/new" ||
      fail "the room judge in $sh, with room: $got_room"
    umount "$r"
  done
}
if [[ ${1:-} == host-fs ]]; then
  host_fs_rows
  end_checks
fi
# The devices of the fstabs here are names only (their mounts are stand-ins): none is waited for.
export PEV_DEVICE_WAIT=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The calls that name no log of their own log into the temporary folder, never into this
# machine's /var/log/pev.log.
export PEV_LOG_FILE=$tmp/pev.log
# The rows on the host's own file systems run meanwhile, on loop devices in the sandbox
# (with the real mount tools: the sandbox is made with them).
host_fs_pid=
if [[ $(id -u) == 0 ]] && command -v losetup >/dev/null && command -v mkfs.ext4 >/dev/null && command -v blkid >/dev/null; then
  {
    rerun_in_sandbox --host-dev -- host-fs
    echo $? >"$tmp/host-fs.status"
  } >"$tmp/host-fs.out" 2>&1 </dev/null &
  host_fs_pid=$!
else
  echo "the switch on the host's own file systems: needs root, losetup, mkfs.ext4 and blkid; left out"
fi
# Every mount and unmount here is a stand-in that records its arguments in VX_MOUNT_LOG (the host's
# file systems of the fixtures' fstabs are names only; the sandbox rows mount real ones), and does
# to the mount table that the library reads (PEV_MOUNTINFO) what the real tool does to the kernel's:
# a mount adds its line (a device number of its own), a remount changes its options, an unmount
# takes the last line of its mount point away. A device named in VX_ABSENT is not there: its mount fails
# (status 32), or with nofail exits 0 and mounts nothing, as util-linux and BusyBox do. Each boot
# step (step) starts on the table as the machine had it (PEV_MOUNTINFO, a copy of this one's).
mount_bin=$tmp/mount-bin
mkdir -p "$mount_bin"
cat >"$mount_bin/mount" <<'STAND_IN'
#!/bin/sh
args=$*
type=none opts=rw src='' dir=''
while [ $# -gt 0 ]; do
  case $1 in
    -t) type=$2 && shift 2 ;;
    -o) opts=$2 && shift 2 ;;
    --bind | -B) opts=bind,$opts && shift ;;
    -*) shift ;;
    *) if [ -z "$src" ]; then src=$1; else dir=$1; fi && shift ;;
  esac
done
[ -n "$dir" ] || { dir=$src; src=; }
case " ${VX_ABSENT:-} " in
  *" $src "*)
    case ,$opts, in *,nofail,*) exit 0 ;; esac
    echo "mount: $dir: special device $src does not exist." >&2
    exit 32
    ;;
esac
echo "mount $args" >>"$VX_MOUNT_LOG"
table=${PEV_MOUNTINFO:-}
[ -n "$table" ] && [ -f "$table" ] || exit 0
esc() { printf '%s' "$1" | sed 's/\\/\\134/g; s/ /\\040/g; s/\t/\\011/g'; }
mode=rw
case ,$opts, in *,ro,*) mode=ro ;; esac
case ,$opts, in *,rw,*) mode=rw ;; esac
point=$(esc "$dir")
case ,$opts, in
  *,remount,*)
    awk -v p="$point" -v m="$mode" '$5 == p { n = NR } { l[NR] = $0 } END {
      for (i = 1; i <= NR; i++) { if (i == n) { split(l[i], f, " "); sub(/^(rw|ro)/, m, f[6]); s = f[1];
        for (j = 2; j in f; j++) s = s " " f[j]; print s } else print l[i] } }' "$table" >"$table.new" &&
      /bin/mv -f "$table.new" "$table"
    ;;
  *)
    id=$(awk 'BEGIN { n = 100000 } $1 > n { n = $1 } END { print n + 1 }' "$table")
    echo "$id 1 0:$id / $point $mode - $type $(esc "${src:-none}") $mode" >>"$table"
    ;;
esac
exit 0
STAND_IN
cat >"$mount_bin/umount" <<'STAND_IN'
#!/bin/sh
echo "umount $*" >>"$VX_MOUNT_LOG"
for dir; do :; done
table=${PEV_MOUNTINFO:-}
[ -n "$table" ] && [ -f "$table" ] || exit 0
point=$(printf '%s' "$dir" | sed 's/\\/\\134/g; s/ /\\040/g; s/\t/\\011/g')
awk -v p="$point" '$5 == p { n = NR } { l[NR] = $0 } END { for (i = 1; i <= NR; i++) if (i != n) print l[i] }' \
  "$table" >"$table.new" && /bin/mv -f "$table.new" "$table"
exit 0
STAND_IN
chmod 0755 "$mount_bin/mount" "$mount_bin/umount"
cp /proc/self/mountinfo "$tmp/mountinfo.machine"
export VX_STAND_IN_TABLE=$tmp/mountinfo PEV_MOUNTINFO=$tmp/mountinfo
cp "$tmp/mountinfo.machine" "$PEV_MOUNTINFO"
# The device wait activates LVM volume groups where a device does not show up: here, outside the
# sandbox, that would be this machine's (and other tests' loop disks'), so lvm is a stand-in too.
printf '#!/bin/sh\nexit 0\n' >"$mount_bin/lvm"
chmod 0755 "$mount_bin/lvm"
export PATH=$mount_bin:$PATH VX_MOUNT_LOG=/dev/null

# make_root DIR: an old system (bin, etc, usr, lib, home, proc, a file system in fstab at /srv)
# with the new tree in the workspace $sw_ws (default /pev_ws/new) and a store in /pev_store.
# (/pev_ws/new, which pre-upgrade refuses: the library's cases count their steps and calls by that
# tree; the workspaces the stages accept are the table's, below)
make_root() {
  local r=$1 ws=${sw_ws:-/pev_ws/new}
  mkdir -p "$r"/{bin,etc,usr/lib,home/user,proc,srv,pev_store/etc} "$r$ws"/{bin,etc,usr/lib,sbin,proc,srv,opt/pev}
  echo old-ls >"$r/bin/ls"
  echo old-os >"$r/etc/os-release"
  printf '/dev/vda1 / ext4 defaults 0 1\n/dev/vdb1 /srv xfs defaults 0 0\n' >"$r/etc/fstab"
  echo old-lib >"$r/usr/lib/libc"
  ln -s usr/lib "$r/lib"
  echo notes >"$r/home/user/notes"
  echo backup >"$r/pev_store/etc/os-release"
  printf 'backup-complete 1\n' >"$r/pev_store/.backup-complete"  # the backup finished
  local n=$r$ws
  echo new-ls >"$n/bin/ls"
  echo new-os >"$n/etc/os-release"
  echo new-lib >"$n/usr/lib/libc"
  ln -s usr/lib "$n/lib"
  ln -s usr/lib "$n/lib64"
  printf '#!/bin/sh\necho new\n' >"$n/sbin/init"
  chmod 0755 "$n/sbin/init"
  echo marker >"$n/opt/pev/.need_upgrade_service"
  printf 'pre-upgrade-complete 1\n' >"$n/.pre-upgrade-complete"  # pre-upgrade finished
  lay_package_paths "$r" "$ws"
}

# listing DIR: every path below DIR with its type and content, for comparing two trees (the
# journal's and the switch id's contents left out).
listing() {
  (cd "$1" && find . -path ./var -prune -o -printf '%p %y %l\n' | LC_ALL=C sort &&
    find . -path ./var -prune -o -type f ! -name '.pev_switch.journal' ! -name .pev_switch.id -exec md5sum {} + |
    LC_ALL=C sort)
}

# switch_run ROOT [ENV...]: pev_switch on ROOT in a child shell ($sw_shell, default bash; of the
# workspace $sw_ws, default /pev_ws/new), with the test's power cut ending it with status 99;
# prints the status.
switch_run() {
  local r=$1 status=0
  shift
  step "$@" PEV_LOG_FILE="$r/var/log/pev-boot.log" ${sw_shell:-bash} -c '
    . "$1"; . "$2/lib.sh"
    pev_power_cut() { exit 99; }
    export VX_CUT_PID=$$
    pev_switch "$3" "$4" /pev_store' switch "$logging" "$module" "$r" "${sw_ws:-/pev_ws/new}" >>"$r.out" 2>&1 ||
    status=$?
  echo "$status"
}

# ---------------------------------------------------------------- a whole switch
mkdir -p "$tmp/whole/var/log"
make_root "$tmp/whole"
expect_eq "$(switch_run "$tmp/whole")" 0 "whole switch: status"
w=$tmp/whole
expect_eq "$(cat "$w/bin/ls" "$w/etc/os-release" "$w/lib/libc")" "new-ls
new-os
new-lib" "whole switch: the new tree is in place"
expect_eq "$(cat "$w/.pev_old/bin/ls" "$w/.pev_old/etc/os-release"; readlink "$w/.pev_old/lib")" "old-ls
old-os
usr/lib" "whole switch: the old entries are aside"
expect_eq "$(cat "$w/home/user/notes" "$w/pev_store/etc/os-release")" "notes
backup" "whole switch: what the new tree lacks and the store stay"
[[ -d $w/.pev_old/proc || -d $w/.pev_old/srv ]] && fail "whole switch: proc or the fstab mount point /srv moved"
[[ -d $w/pev_ws/new/proc && -d $w/pev_ws/new/srv ]] || fail "whole switch: the kept entries stay in the workspace"
total=$(sed -n 's/^planned //p' "$w/.pev_switch.journal")
expect_eq "$total" 11 "whole switch: steps (aside and in for bin etc usr lib, in for lib64 opt sbin)"
for ((n = 1; n <= total; n++)); do
  grep -q "pev: switch step $n/$total\$" "$w/var/log/pev-boot.log" "$w.out" ||
    fail "whole switch: step $n/$total not on the console and in the log"
done
expect_eq "$(tail -n1 "$w/.pev_switch.journal")" complete "whole switch: journal ends complete"
expect_eq "$(switch_run "$w")" 0 "whole switch: a second run"
grep -q "pev: the switch is complete" "$w.out" || fail "whole switch: a second run says it is complete"
want=$(listing "$w")

# ---------------------------------------------------------------- a cut after every step
for ((n = 0; n <= total; n++)); do
  r=$tmp/cut$n
  mkdir -p "$r/var/log"
  make_root "$r"
  expect_eq "$(switch_run "$r" PEV_CUT_AFTER="$n")" 99 "cut after $n: the run ends at the cut"
  grep -q "^done $n\$" "$r/.pev_switch.journal" && fail "cut after $n: the step was recorded done"
  if ((n == 0)); then
    expect_eq "$(cat "$r/bin/ls")" old-ls "cut after 0: old system"
    grep -q '^begin' "$r/.pev_switch.journal" && fail "cut after 0: the journal has a begun step"
  fi
  expect_eq "$(switch_run "$r")" 0 "cut after $n: the second run"
  expect_eq "$(listing "$r")" "$want" "cut after $n: the same tree as a whole switch"
  grep -q "resuming the switch" "$r.out" || fail "cut after $n: the second run resumes"
done

# ---------------------------------------------------------------- what no package owns
# A host whose replaced trees hold what no package of the old system owns (the workspace's list of
# the package paths, written before the data below: what the host wrote after pre-upgrade counts
# as no package's too): an application's settings, its folder in /opt with a setuid file, hard
# links, an extended attribute and a link to it, its data in /var/lib, a tool in /usr/local, names
# with blanks, a tab and a line end, a file in a package's folder that the new tree lacks, one in a
# folder that holds a package's file but that no package names (rpm lists no folder a package
# does not declare: the folder is looked into, the package's file stays aside). Each
# comes into the new system at its own path by a rename (the same inode: owner, mode, links and
# attributes kept); the old packages' own files (a repository file) stay aside; where the new
# tree has an entry of its own at that path, the new tree's wins and the host's stays aside, named
# in the switch's log (the test's boot log, in /var/log, none of a package's, comes in too). A cut after every step, then the next boot, ends in the same tree.
carry_root() {
  local r=$1
  make_root "$r"
  mkdir -p "$r/etc/yum.repos.d" "$r/usr/lib/oldpkg" "$r/var/lib" "$r/usr/local/bin" "$r/opt" "$r/pev_ws/new/var/lib" \
    "$r/pev_ws/new/usr/local/bin" "$r/pev_ws/new/usr/share/unlisted"
  chmod 0750 "$r/usr/lib/oldpkg"
  echo old-repo >"$r/etc/yum.repos.d/old.repo"
  echo old-motd >"$r/etc/motd"
  echo new-motd >"$r/pev_ws/new/etc/motd"
  mkdir -p "$r/usr/share/unlisted" && echo old-pkg >"$r/usr/share/unlisted/old.txt"
  # (a package's folder /etc/clash, where the new tree has a file; the new tree's /etc/issue and
  # /etc/issue.rpmorig)
  mkdir -m 0751 "$r/etc/clash" && echo old-pkg >"$r/etc/clash/pkg.conf" && echo new-clash >"$r/pev_ws/new/etc/clash"
  echo new-issue >"$r/pev_ws/new/etc/issue" && echo new-orig >"$r/pev_ws/new/etc/issue.rpmorig"
  { echo "pev-package-paths 1"; (cd "$r" && find . -path ./pev_ws -prune -o -path ./pev_store -prune -o -path ./home -prune -o -path ./var/log -prune -o -print) |
    sed -n 's/^\.\(\/.*\)$/\1/p' | grep -vx -e /etc/motd -e /usr/share/unlisted; } >"$r/pev_ws/new/.pev_package_paths"
  echo mine >"$r/usr/share/unlisted/mine"
  mkdir -p "$r/etc/clash/inner" && echo inner >"$r/etc/clash/inner/f" && echo old-issue >"$r/etc/issue"
  mkdir -p "$r/etc/acme" "$r/opt/acme" "$r/var/lib/acme"
  echo conf >"$r/etc/acme/acme.conf"
  printf '#!/bin/sh\n' >"$r/opt/acme/run.sh" && chmod 4755 "$r/opt/acme/run.sh"
  echo data >"$r/opt/acme/data" && ln "$r/opt/acme/data" "$r/opt/acme/data.link"
  setfattr -n user.acme -v kept "$r/opt/acme/data" 2>/dev/null || :
  ln -s acme "$r/opt/current"
  echo state >"$r/var/lib/acme/state"
  echo tool >"$r/usr/local/bin/tool"
  echo cache >"$r/usr/lib/oldpkg/cache"
  echo blank >"$r/etc/with blank" && echo tab >"$r/etc/tab	here" && echo line >"$r/etc/line
end"
  mkdir -p "$r/opt/Vendor Suite" && echo suite >"$r/opt/Vendor Suite/app"
  # (the folder that the new tree lacks, made for the cache: its attribute and ACLs come too)
  setfattr -n user.acme -v folder "$r/usr/lib/oldpkg" 2>/dev/null || :
  setfacl -m u:5:rx -m d:u:5:rwx "$r/usr/lib/oldpkg" 2>/dev/null || :
  # (the new tree's entries the same as the host's: a copy of a settings file that the tool laid,
  # a package's link and a package's file in a folder that no old package names; one of the
  # same content with another mode)
  echo live >"$r/etc/laid.conf" && cp -p "$r/etc/laid.conf" "$r/pev_ws/new/etc/laid.conf"
  ln -s acme.conf "$r/pev_ws/new/etc/acme.link"
  ln -s acme.conf "$r/etc/acme.link"
  echo same-lib >"$r/usr/share/unlisted/same.so" && mkdir -p "$r/pev_ws/new/usr/share/unlisted" &&
    echo same-lib >"$r/pev_ws/new/usr/share/unlisted/same.so"
  echo mode >"$r/etc/mode.conf" && chmod 0600 "$r/etc/mode.conf" && echo mode >"$r/pev_ws/new/etc/mode.conf"
  # (a copy that the tool laid from the backup, which the host changed since; the new tree's file
  # unlike both)
  echo before >"$r/pev_store/etc/copied.conf" && cp -p "$r/pev_store/etc/copied.conf" "$r/pev_ws/new/etc/copied.conf"
  echo after >"$r/etc/copied.conf"
  echo backup >"$r/pev_store/etc/unlike.conf" && echo new >"$r/pev_ws/new/etc/unlike.conf" && echo host >"$r/etc/unlike.conf"
}
# folder_state DIR: DIR's extended attribute and ACLs, on a line.
folder_state() {
  printf '%s %s' "$(getfattr --only-values -n user.acme "$1" 2>/dev/null)" "$(getfacl -cp "$1" 2>/dev/null | tr '\n' ' ')"
}
# carried_state ROOT: what the checks below compare: every carried path's content, mode and inode
# number, the aside folder's files, the new tree's motd.
carried_state() {
  local r=$1 path
  for path in /etc/acme/acme.conf /opt/acme/run.sh /opt/acme/data /opt/acme/data.link /var/lib/acme/state \
    /usr/local/bin/tool /usr/lib/oldpkg/cache "/etc/with blank" "/etc/tab	here" "/etc/line
end" "/opt/Vendor Suite/app" /etc/motd /etc/motd.rpmorig /.pev_old/etc/yum.repos.d/old.repo \
    /usr/share/unlisted/mine /.pev_old/usr/share/unlisted/old.txt /etc/clash /etc/clash.rpmorig/inner/f \
    /.pev_old/etc/clash/pkg.conf /etc/issue /etc/issue.rpmorig /etc/issue.rpmorig.1 /etc/laid.conf /.pev_old/etc/laid.conf.pev_same \
    /usr/share/unlisted/same.so /.pev_old/usr/share/unlisted/same.so.pev_same /etc/mode.conf /etc/mode.conf.rpmorig \
    /etc/copied.conf /.pev_old/etc/copied.conf.pev_same /etc/unlike.conf /etc/unlike.conf.rpmorig; do
    printf '%s: %s %s %s\n' "$path" "$(cat "$r$path" 2>&1)" "$(stat -c '%a %h' "$r$path" 2>&1)" "$(getfattr --only-values -n user.acme "$r$path" 2>/dev/null)"
  done
  printf 'link %s dir %s %s\n' "$(readlink "$r/opt/current")" "$(stat -c %a "$r/usr/lib/oldpkg")" "$(folder_state "$r/usr/lib/oldpkg")"
  printf 'kept dir %s\n' "$(stat -c %a "$r/etc/clash.rpmorig")"
  [[ -e $r/etc/yum.repos.d/old.repo ]] && echo "the old package's repository file came in"
  [[ -e $r/usr/share/unlisted/old.txt ]] && echo "a package's file in a folder that no package names came in"
  [[ $(stat -c %i "$r/opt/acme/data") == $(stat -c %i "$r/opt/acme/data.link") ]] || echo "the hard links split"
  compgen -G "$r/etc/laid.conf.rpmorig*" >/dev/null && echo "the host's live entry was kept beside the same one"
  [[ $(readlink "$r/etc/acme.link") == acme.conf && ! -e $r/etc/acme.link.rpmorig && -L $r/.pev_old/etc/acme.link.pev_same ]] ||
    echo "the host's link the same as the new tree's: $(ls -d "$r"/etc/acme.link* "$r"/.pev_old/etc/acme.link* 2>&1)"
  :
}
r=$tmp/carry
mkdir -p "$r/var/log"
carry_root "$r"
inode=$(stat -c %i "$r/opt/acme/run.sh") laid_inode=$(stat -c %i "$r/etc/laid.conf")
attr=$(getfattr --only-values -n user.acme "$r/opt/acme/data" 2>/dev/null) || :
folder=$(folder_state "$r/usr/lib/oldpkg")
[[ $folder == folder*default:user:5:rwx* ]] || echo "(no attributes or ACLs here: the made folder's are not checked)"
expect_eq "$(switch_run "$r")" 0 "what no package owns: status"
carried=$(carried_state "$r")
expect_eq "$carried" "/etc/acme/acme.conf: conf 644 1 
/opt/acme/run.sh: #!/bin/sh 4755 1 
/opt/acme/data: data 644 2 $attr
/opt/acme/data.link: data 644 2 $attr
/var/lib/acme/state: state 644 1 
/usr/local/bin/tool: tool 644 1 
/usr/lib/oldpkg/cache: cache 644 1 
/etc/with blank: blank 644 1 
/etc/tab	here: tab 644 1 
/etc/line
end: line 644 1 
/opt/Vendor Suite/app: suite 644 1 
/etc/motd: new-motd 644 1 
/etc/motd.rpmorig: old-motd 644 1 
/.pev_old/etc/yum.repos.d/old.repo: old-repo 644 1 
/usr/share/unlisted/mine: mine 644 1 
/.pev_old/usr/share/unlisted/old.txt: old-pkg 644 1 
/etc/clash: new-clash 644 1 
/etc/clash.rpmorig/inner/f: inner 644 1 
/.pev_old/etc/clash/pkg.conf: old-pkg 644 1 
/etc/issue: new-issue 644 1 
/etc/issue.rpmorig: new-orig 644 1 
/etc/issue.rpmorig.1: old-issue 644 1 
/etc/laid.conf: live 644 1 
/.pev_old/etc/laid.conf.pev_same: live 644 1 
/usr/share/unlisted/same.so: same-lib 644 1 
/.pev_old/usr/share/unlisted/same.so.pev_same: same-lib 644 1 
/etc/mode.conf: mode 644 1 
/etc/mode.conf.rpmorig: mode 600 1 
/etc/copied.conf: after 644 1 
/.pev_old/etc/copied.conf.pev_same: before 644 1 
/etc/unlike.conf: new 644 1 
/etc/unlike.conf.rpmorig: host 644 1 
link acme dir 750 $folder
kept dir 751" \
  "what no package owns: in the new system at its own path, or kept beside the new system's own"
# (only the old packages' entries are aside, for the first boot's tidy)
expect_eq "$(cd "$r" && comm -13 <(sed 1d pev_ws/new/.pev_package_paths | LC_ALL=C sort) <(cd .pev_old && find . ! -type d ! -name '*.pev_same' | sed 's/^\.//' | LC_ALL=C sort))" "" \
  "what no package owns: nothing of it is left aside"
for path in /etc/laid.conf /etc/acme.link /usr/share/unlisted/same.so; do
  expect_eq "$(grep -cF "pev: the host's $path, which no package owns, stays at its path: the new system's entry there is the same (content, mode, owner), and goes aside" \
    "$r/var/log/pev-boot.log")" 1 "what no package owns: the log names the host's $path, the same as the new tree's, which stays"
done
expect_eq "$(stat -c %i "$r/etc/laid.conf")" "$laid_inode" "what no package owns: the host's entry the same as the new tree's stays by a rename"
grep -qF "pev: the host's /etc/copied.conf, which no package owns, stays at its path: the new system's entry there is the backup's copy of it (a copy the tool laid, which the host's changed since), and goes aside" \
  "$r/var/log/pev-boot.log" || fail "what no package owns: the log names the tool's copy that gives way to the host's changed entry"
expect_eq "$(stat -c %i "$r/opt/acme/run.sh")" "$inode" "what no package owns: moved by a rename"
for line in "/etc/motd, which no package owns, is kept at /etc/motd.rpmorig" "/etc/clash/inner, which no package owns, is kept at /etc/clash.rpmorig/inner" \
  "/etc/issue, which no package owns, is kept at /etc/issue.rpmorig.1"; do
  expect_eq "$(grep -cF "pev: the host's $line: the new system has its own entry there" "$r/var/log/pev-boot.log")" 1 \
    "what no package owns: the log names $line once"
done
grep -q '^kept host /etc/motd /etc/motd.rpmorig /etc/motd.rpmorig$' "$r/.pev_switch.journal" || fail "what no package owns: the journal's kept record"
[[ -e $r/pev_ws/new/.pev_package_paths ]] || fail "what no package owns: the list stays in the workspace"
# A cut while a folder was being made for what no package owns left it half made under its own
# name: the next boot makes it again, and nothing of it comes into the new system.
r=$tmp/carry-half
mkdir -p "$r/var/log"
carry_root "$r"
mkdir -m 0700 "$r/pev_ws/new/usr/lib/.pev_made_dir"
expect_eq "$(switch_run "$r")" 0 "what no package owns, a folder made in part: status"
expect_eq "$(carried_state "$r")" "$carried" "what no package owns, a folder made in part: the carried entries"
[[ -z $(find "$r" -name .pev_made_dir) ]] || fail "what no package owns, a folder made in part: its name is left"
carry_want=$(listing "$r")
carry_total=$(sed -n 's/^planned //p' "$r/.pev_switch.journal")
for ((n = 1; n <= carry_total; n++)); do
  r=$tmp/carry-cut$n
  mkdir -p "$r/var/log"
  carry_root "$r"
  expect_eq "$(switch_run "$r" PEV_CUT_AFTER="$n")" 99 "what no package owns, cut after $n: the run ends at the cut"
  expect_eq "$(switch_run "$r")" 0 "what no package owns, cut after $n: the second run"
  expect_eq "$(listing "$r")" "$carry_want" "what no package owns, cut after $n: the same tree as a whole switch"
  expect_eq "$(carried_state "$r")" "$carried" "what no package owns, cut after $n: the carried entries"
done
# A rename that fails halfway turns the switch round: every entry back where it was.
r=$tmp/carry-undo
mkdir -p "$r/var/log"
carry_root "$r"
before=$(listing "$r")
mkdir -p "$tmp/carry-bin"
printf '#!/bin/sh
case $* in */usr/local/bin/tool) exit 1 ;; esac
exec %s "$@"
' "$(command -v mv)" >"$tmp/carry-bin/mv"
chmod +x "$tmp/carry-bin/mv"
expect_eq "$(switch_run "$r" PATH="$tmp/carry-bin:$PATH")" 1 "what no package owns, a failed step: status"
# (the journal, the switch's id and the folders made in the new tree for the carried cache and the
# kept folder aside)
expect_eq "$(listing "$r" | grep -v -e pev_old -e pev_switch -e '^./pev_ws/new/usr/lib/oldpkg d' -e '^./pev_ws/new/etc/clash.rpmorig d')" "$before" \
  "what no package owns, a failed step: the old system whole"
# A cut after the aside folders were made and before the journal was: they hold only empty
# folders, no journal names them, and they go (no earlier switch's folder is kept for them).
r=$tmp/empty-aside
mkdir -p "$r/var/log"
make_root "$r"
mkdir -p "$r/.pev_old/etc/sub"
expect_eq "$(switch_run "$r")" 0 "empty aside folders of a cut: status"
compgen -G "$r/.pev_earlier_switch.*" >/dev/null && fail "empty aside folders of a cut: kept as an earlier switch's"
expect_eq "$(cat "$r/.pev_old/etc/os-release")" old-os "empty aside folders of a cut: the switch's own aside folder"
# A package's file that rpm lists through a link below the top (/etc/init.d/agent, /etc/init.d ->
# rc.d/init.d), the list written as kiv's pre-upgrade writes it (rpm a stand-in that lists the
# old system's paths): the old package's init script goes aside for the first boot's tidy, and
# the host's own script beside it, which no package owns, comes into the new system.
r=$tmp/init-link
mkdir -p "$r/var/log" "$tmp/init-link.bin"
make_root "$r"
mkdir -p "$r/etc/rc.d/init.d" && ln -s rc.d/init.d "$r/etc/init.d"
echo old-agent >"$r/etc/rc.d/init.d/agent"
{ (cd "$r" && find . -path ./pev_ws -prune -o -path ./etc/rc.d/init.d/agent -prune -o -print) | sed -n 's/^\.\(\/.*\)$/\1/p'
  echo /etc/init.d/agent; } >"$tmp/init-link.rpm"
printf '#!/bin/sh\ncat %q\n' "$tmp/init-link.rpm" >"$tmp/init-link.bin/rpm" && chmod +x "$tmp/init-link.bin/rpm"
PATH=$tmp/init-link.bin:$PATH KIV_OLD_ROOT=$r KIV_UPLIFT_LOG=/dev/null bash -c '. "$1" && list_package_paths "$2"' \
  list "$top/data/kiv/perform_uplift.sh" "$r/pev_ws/new" || fail "init-link: the list of the package paths"
grep -qx /etc/rc.d/init.d/agent "$r/pev_ws/new/.pev_package_paths" ||
  fail "init-link: the list names the agent where the link leads: $(grep init "$r/pev_ws/new/.pev_package_paths")"
echo mine >"$r/etc/rc.d/init.d/mine"
expect_eq "$(switch_run "$r")" 0 "init-link: status"
expect_eq "$(cat "$r/.pev_old/etc/rc.d/init.d/agent" "$r/etc/rc.d/init.d/mine")" "old-agent
mine" "init-link: the old package's script aside, the host's own carried"
[[ -e $r/etc/rc.d/init.d/agent || -e $r/etc/init.d/agent ]] && fail "init-link: the old package's script came in"
# A host with real /bin and /lib and a usr-merged new tree (bin -> usr/bin, lib -> usr/lib): what
# no package owns below /bin and /lib comes in where the new links lead, after /usr is in place
# (a folder the new tree lacks on the way made as the host's); where the new system or the host
# has an entry at that path it is kept in /bin.rpmorig; the old kernel's modules that no package
# owns (a DKMS build, a weak-updates link) are not carried, said in the log. A cut after every
# step, then the next run, ends in the same tree.
merged_root() {
  local r=$1 n=$1/pev_ws/new
  make_root "$r"
  rm "$r/lib" && mkdir -p "$r/lib/firmware" "$r/lib/modules/2.6.32-old/extra" "$r/lib/modules/2.6.32-old/weak-updates" "$r/usr/bin"
  echo old-mod >"$r/lib/modules/2.6.32-old/kernel.ko" && echo old-both >"$r/usr/bin/both"
  chmod 0751 "$r/lib/firmware"
  rm -r "$n/bin" && mkdir -p "$n/usr/bin" "$n/usr/lib/modules/5.14.0-1.tes1" && ln -s usr/bin "$n/bin"
  echo new-ls >"$n/usr/bin/ls" && echo new-clash >"$n/usr/bin/clash-tool"
  lay_package_paths "$r" /pev_ws/new
  echo admin >"$r/bin/custom-admin-tool" && chmod 0750 "$r/bin/custom-admin-tool"
  mkdir "$r/bin/sub" && echo inner >"$r/bin/sub/inner"
  echo host-clash >"$r/bin/clash-tool" && echo host-both >"$r/bin/both"
  mkdir "$r/lib/firmware/vendor" && echo fw >"$r/lib/firmware/vendor/fw.bin"
  echo dkms >"$r/lib/modules/2.6.32-old/extra/dkms.ko" && ln -s ../extra/dkms.ko "$r/lib/modules/2.6.32-old/weak-updates/dkms.ko"
}
merged_state() {
  local r=$1 path
  for path in /usr/bin/custom-admin-tool /usr/bin/sub/inner /usr/lib/firmware/vendor/fw.bin /usr/bin/clash-tool \
    /bin.rpmorig/clash-tool /bin.rpmorig/both /.pev_old/usr/bin/both; do
    printf '%s: %s %s\n' "$path" "$(cat "$r$path" 2>&1)" "$(stat -c %a "$r$path" 2>&1)"
  done
  printf 'bin %s firmware %s kept %s\n' "$(readlink "$r/bin")" "$(stat -c %a "$r/usr/lib/firmware")" "$(stat -c %a "$r/bin.rpmorig")"
  [[ -e $r/usr/lib/modules/2.6.32-old ]] && echo "the old kernel's modules came in"
  (cd "$r/.pev_old" && find bin lib ! -type d | LC_ALL=C sort | tr '\n' ' ')
  echo
}
r=$tmp/merged
mkdir -p "$r/var/log"
merged_root "$r"
inode=$(stat -c %i "$r/bin/custom-admin-tool")
expect_eq "$(switch_run "$r")" 0 "usr-merged new tree: status"
merged=$(merged_state "$r")
expect_eq "$merged" "/usr/bin/custom-admin-tool: admin 750
/usr/bin/sub/inner: inner 644
/usr/lib/firmware/vendor/fw.bin: fw 644
/usr/bin/clash-tool: new-clash 644
/bin.rpmorig/clash-tool: host-clash 644
/bin.rpmorig/both: host-both 644
/.pev_old/usr/bin/both: old-both 644
bin usr/bin firmware 751 kept 755
bin/ls lib/modules/2.6.32-old/extra/dkms.ko lib/modules/2.6.32-old/kernel.ko lib/modules/2.6.32-old/weak-updates/dkms.ko " \
  "usr-merged new tree: what no package owns where the new links lead, or kept; the old kernel's modules aside"
expect_eq "$(stat -c %i "$r/usr/bin/custom-admin-tool")" "$inode" "usr-merged new tree: carried by a rename"
for line in "the host's /bin/custom-admin-tool, which no package owns, comes in at /usr/bin/custom-admin-tool, where the new system's /bin leads" \
  "the host's /lib/firmware/vendor, which no package owns, comes in at /usr/lib/firmware/vendor, where the new system's /lib leads" \
  "the host's /bin/clash-tool, which no package owns, is kept at /bin.rpmorig/clash-tool: the new system has its own entry there" \
  "2 entries below /lib/modules/2.6.32-old that no package owns (modules built for the old kernel 2.6.32-old, weak-updates links) are not carried"; do
  grep -qF "pev: $line" "$r/var/log/pev-boot.log" || fail "usr-merged new tree: the log says: $line"
done
merged_want=$(listing "$r")
merged_total=$(sed -n 's/^planned //p' "$r/.pev_switch.journal")
for ((n = 1; n <= merged_total; n++)); do
  r=$tmp/merged-cut$n
  mkdir -p "$r/var/log"
  merged_root "$r"
  expect_eq "$(switch_run "$r" PEV_CUT_AFTER="$n")" 99 "usr-merged new tree, cut after $n: the run ends at the cut"
  expect_eq "$(switch_run "$r")" 0 "usr-merged new tree, cut after $n: the second run"
  expect_eq "$(listing "$r")" "$merged_want" "usr-merged new tree, cut after $n: the same tree as a whole switch"
  expect_eq "$(merged_state "$r")" "$merged" "usr-merged new tree, cut after $n: the carried entries"
done
# A package's folder that the host's administrator made a link to a folder outside the trees the
# switch replaces (/var/lib/pgsql -> /data/pgsql, /var/www/html -> ../../data/www): the link stays
# at its path, the new tree's entries there that the host's folder lacks come in where it leads,
# the host's own there stay; a package's link into a replaced tree (/var/lib/alt -> alt-1) gives way
# to the new tree's folder, as any package's entry does, and so does one into the store, which
# takes nothing of the new tree. A cut after every step, then the next
# run, ends in the same tree.
linked_root() {
  local r=$1 n=$1/pev_ws/new
  make_root "$r"
  mkdir -p "$r/data/pgsql/data" "$r/data/www" "$r/var/lib/alt-1" "$r/var/www" \
    "$n/var/lib/pgsql/data" "$n/var/lib/pgsql/backups" "$n/var/www/html" "$n/var/lib/alt"
  echo 9.2 >"$r/data/pgsql/data/PG_VERSION" && echo host-profile >"$r/data/pgsql/.bash_profile" && echo index >"$r/data/www/index.html"
  ln -s /data/pgsql "$r/var/lib/pgsql" && ln -s ../../data/www "$r/var/www/html" && ln -s alt-1 "$r/var/lib/alt"
  ln -s /pev_store/etc "$r/var/lib/stored" && mkdir "$n/var/lib/stored" && echo new >"$n/var/lib/stored/x"
  echo new-profile >"$n/var/lib/pgsql/.bash_profile" && echo new-alt >"$n/var/lib/alt/f" && echo new-page >"$n/var/www/html/welcome.html"
  # (the test's boot log, in /var/log, none of a package's, comes in whole)
  rm -r "$r/var/log" && lay_package_paths "$r" /pev_ws/new && mkdir "$r/var/log"
}
linked_state() {
  local r=$1
  printf '%s\n' "$(readlink "$r/var/lib/pgsql") $(readlink "$r/var/www/html") $(stat -c %F "$r/var/lib/alt") $(stat -c %F "$r/var/lib/stored")"
  [[ -e $r/pev_store/etc/x ]] && echo "the new tree's entry was laid into the store"
  (cd "$r/data" && find . -printf '%p %y\n' | LC_ALL=C sort && find . -type f -exec cat {} + | LC_ALL=C sort | tr '\n' ' ')
  echo
  cat "$r/var/lib/alt/f"
}
r=$tmp/linked
mkdir -p "$r/var/log"
linked_root "$r"
expect_eq "$(switch_run "$r")" 0 "a package's folder the host made a link: status"
linked=$(linked_state "$r")
expect_eq "$linked" "/data/pgsql ../../data/www directory directory
. d
./pgsql d
./pgsql/.bash_profile f
./pgsql/backups d
./pgsql/data d
./pgsql/data/PG_VERSION f
./www d
./www/index.html f
./www/welcome.html f
9.2 host-profile index new-page 
new-alt" "a package's folder the host made a link: the link stays, the new entries it lacks where it leads"
grep -qF "pev: the host's /var/lib/pgsql, a link to /data/pgsql where the old system's package had a folder, stays: 1 entries of the new system's folder there are laid at /data/pgsql, 2 that the host holds there already stay the host's" \
  "$r/var/log/pev-boot.log" || fail "a package's folder the host made a link: the log names it"
linked_total=$(sed -n 's/^planned //p' "$r/.pev_switch.journal")
for ((n = 1; n <= linked_total; n++)); do
  r=$tmp/linked-cut$n
  mkdir -p "$r/var/log"
  linked_root "$r"
  expect_eq "$(switch_run "$r" PEV_CUT_AFTER="$n")" 99 "a package's folder the host made a link, cut after $n: the run ends at the cut"
  expect_eq "$(switch_run "$r")" 0 "a package's folder the host made a link, cut after $n: the second run"
  expect_eq "$(linked_state "$r")" "$linked" "a package's folder the host made a link, cut after $n: the same tree as a whole switch"
done
# The places the host keeps, as folders and as links: ROW|SETUP (in the root)|CHECK (a command
# in the root, after the switch and after a cut after every step then the next run).
# - left-trees: the new tree's entries at /home and /root come in where the host lacks them; the
#   host's own stay as they are.
# - opt-link: /opt -> data/opt (the tool's folder there): where the link leads is gone into, the
#   new tree's /opt entries come in, the host's aside; the link stays.
# - users-link: /srv -> var/srv, /home -> opt/home: what they lead to never moves.
# - blank-names: a new tree's top-level entry and a host /opt entry with blanks in their names.
# (what SETUP lays is the old packages' own, as make_root's is: the list is laid after it)
while IFS='|' read -r row setup check; do
  [[ -n $row ]] || continue
  for cut in none $(seq 1 40); do
    r=$tmp/kept-$row-$cut
    mkdir -p "$r/var/log"
    make_root "$r"
    (cd "$r" && eval "$setup")
    lay_package_paths "$r" /pev_ws/new
    if [[ $cut == none ]]; then
      expect_eq "$(switch_run "$r")" 0 "$row: status"
      rows_total=$(sed -n 's/^planned //p' "$r/.pev_switch.journal")
    else
      ((cut <= rows_total)) || break
      expect_eq "$(switch_run "$r" PEV_CUT_AFTER="$cut")" 99 "$row, cut after $cut: the run ends at the cut"
      expect_eq "$(switch_run "$r")" 0 "$row, cut after $cut: the second run"
    fi
    (cd "$r" && eval "$check") || fail "$row (cut $cut): $check: $(cd "$r" && find . -path ./pev_ws -prune -o -print | LC_ALL=C sort | tr '\n' ' ')"
  done
done <<'ROWS'
left-trees|mkdir -p root pev_ws/new/root pev_ws/new/home/demo pev_ws/new/home/user && echo new >pev_ws/new/root/.bash_logout && echo p >pev_ws/new/home/demo/.profile && echo new-notes >pev_ws/new/home/user/notes && echo mine >pev_ws/new/home/user/mine|[ "$(cat root/.bash_logout home/demo/.profile home/user/notes home/user/mine)" = "$(printf 'new\np\nnotes\nmine')" ]
opt-link|mkdir -p data/opt/Velantrimox-upgrade data/opt/old && echo out >data/opt/Velantrimox-upgrade/out && echo o >data/opt/old/f && ln -s data/opt opt|[ -L opt ] && [ "$(cat opt/pev/.need_upgrade_service opt/Velantrimox-upgrade/out .pev_old/opt/old/f)" = "$(printf 'marker\nout\no')" ]
users-link|rm -rf srv home && mkdir -p var/srv/data opt/home/user pev_ws/new/var/lib && echo f >var/srv/data/file && echo n >opt/home/user/notes && ln -s var/srv srv && ln -s opt/home home|[ "$(cat srv/data/file home/user/notes opt/pev/.need_upgrade_service)" = "$(printf 'f\nn\nmarker')" ] && [ ! -e .pev_old/var/srv ]
blank-names|mkdir -p "pev_ws/new/a b" "opt/Vendor Suite" && echo s >"opt/Vendor Suite/app"|[ -d "a b" ] && [ "$(cat ".pev_old/opt/Vendor Suite/app")" = s ]
ROWS

# A cut between "begin 3" and its rename: the rename happens on the second run.
r=$tmp/begun
mkdir -p "$r/var/log"
make_root "$r"
switch_run "$r" PEV_CUT_AFTER=2 >/dev/null
echo "begin 3" >>"$r/.pev_switch.journal"
expect_eq "$(switch_run "$r")" 0 "begun step: the second run"
expect_eq "$(listing "$r")" "$want" "begun step: the same tree as a whole switch"

# A journal written halfway (the cut came while the list was being written): planned anew.
r=$tmp/halfway
mkdir -p "$r/var/log"
make_root "$r"
printf 'pev switch journal 1\nstep 1 /bin' >"$r/.pev_switch.journal.new"
expect_eq "$(switch_run "$r")" 0 "half-written journal: the run"
expect_eq "$(listing "$r")" "$want" "half-written journal: the same tree as a whole switch"

# ---------------------------------------------------------------- refusals, nothing moved
# refused NAME MESSAGE SETUP [STATUS]: a fresh root changed by SETUP; the switch fails with MESSAGE
# and STATUS (default 1: the old system is whole; 2: the root must not be started) and the old
# system's entries are all where they were.
top_level() { find "$1" -mindepth 1 -maxdepth 1 ! -name .pev_old -printf '%f\n' | LC_ALL=C sort; }
refused() {
  local name=$1 message=$2 setup=$3 status=${4:-1} r=$tmp/$1
  mkdir -p "$r/var/log"
  make_root "$r"
  (cd "$r" && eval "$setup")
  local before
  before=$(top_level "$r")
  expect_eq "$(switch_run "$r")" "$status" "$name: status"
  grep -qF -- "$message" "$r.out" || fail "$name: no '$message' in: $(cat "$r.out")"
  expect_eq "$(top_level "$r")" "$before" "$name: the top level"
  expect_eq "$(cat "$r/bin/ls")" old-ls "$name: old system in place"
}
refused no-init "has no /sbin/init; nothing moved" 'rm pev_ws/new/sbin/init'
refused no-workspace "the workspace /pev_ws/new is not a folder" 'rm -rf pev_ws/new'
refused empty-tree "has nothing to move" \
  'rm -rf pev_ws/new/{bin,etc,usr,lib,lib64,opt,srv}; echo "/dev/vdc1 /sbin ext4 noauto 0 0" >>etc/fstab'
# (a workspace below a top-level folder of the new tree is gone into: the table of the
# workspaces that pre-upgrade accepts)
sw_ws=/pev_ws refused moves-workspace "would move the workspace or the store" 'mkdir pev_ws/pev_ws'
refused moves-store "would move the workspace or the store" 'mkdir pev_ws/new/pev_store'
# (a list of the package paths that is no list, by its first line, or none: a workspace that no
# pre-upgrade of this tool laid; without it every unowned entry would go aside with the old
# packages' files, and the first boot's tidy would delete it)
refused damaged-package-list "is damaged, so what the host holds that no package owns cannot be told; run pre-upgrade again; nothing moved" \
  'printf "/etc\n" >pev_ws/new/.pev_package_paths'
refused missing-package-list "pev: the list of the old system's package paths /pev_ws/new/.pev_package_paths is missing, so what the host holds that no package owns cannot be told; run pre-upgrade again; nothing moved" \
  'rm pev_ws/new/.pev_package_paths && echo unowned >etc/app.conf'
r=$tmp/missing-package-list
[[ $(cat "$r/etc/app.conf") == unowned && ! -e $r/.pev_old && ! -e $r/.pev_switch.journal && -d $r/pev_ws/new/etc ]] ||
  fail "missing-package-list: the root or the workspace changed"
refused kept-below-a-link "can neither go aside nor be gone into" \
  'rm lib && mkdir -p lib/appdata srv/app && echo "/lib/appdata /srv/app none bind 0 0" >>etc/fstab'
refused kept-below-a-deeper-link "pev: /usr/lib/app holds a path that stays where it is (a mount point or a bind's source of the fstab, the store or the workspace), but the new tree's /usr/lib/app is no folder" \
  'mkdir -p usr/lib/app/data srv/app usr/share && ln -s ../share pev_ws/new/usr/lib/app && echo "/usr/lib/app/data /srv/app none bind 0 0" >>etc/fstab'
refused damaged-journal "is damaged" 'echo "pev switch journal 2" >.pev_switch.journal' 2
refused done-but-missing "is recorded as done but /.pev_old/bin is missing" \
  'printf "pev switch journal 2\nworkspace /pev_ws/new\nstep 1 /bin /.pev_old/bin\nplanned 1\nbegin 1\ndone 1\n" >.pev_switch.journal' 2
refused tree-disagrees "the tree holds neither only /bin nor only /.pev_old/bin" \
  'mkdir -p .pev_old/bin; printf "pev switch journal 2\nworkspace /pev_ws/new\nstep 1 /bin /.pev_old/bin\nplanned 1\n" >.pev_switch.journal' 2
refused other-workspace "is not the switch of /pev_ws/new" \
  'printf "pev switch journal 2\nworkspace /elsewhere\nstep 1 /bin /.pev_old/bin\nplanned 1\n" >.pev_switch.journal' 2
# A workspace that is a link to a folder outside the root leads, read inside the root as the boot
# reads it, to no folder (the workspace on another file system of the root: host_fs_rows).
mkdir -p "$tmp/outside-ws"
refused link-out-of-root "the workspace /pev_ws/new is not a folder; nothing moved" \
  "mv pev_ws/new/* pev_ws/new/.pre-upgrade-complete pev_ws/new/.pev_package_paths pev_ws/new/.pev_host_record '$tmp/outside-ws'/ && rmdir pev_ws/new && ln -s '$tmp/outside-ws' pev_ws/new"


# A store below a folder that the new tree has too (/etc/bk): the switch goes into /etc around it.
r=$tmp/store-below
mkdir -p "$r/var/log"
make_root "$r"
mkdir -p "$r/etc/bk" && echo saved >"$r/etc/bk/f"
status=0
PEV_LOG_FILE=$r.log bash -c '. "$1"; . "$2/lib.sh"; pev_switch "$3" /pev_ws/new /etc/bk' sb "$logging" "$module" "$r" >>"$r.out" 2>&1 || status=$?
expect_eq "$status:$(cat "$r/etc/os-release" "$r/etc/bk/f")" "0:new-os
saved" "a store below /etc: the new /etc around the store in place"
# A switch whose "complete" reaches the journal but whose flush fails once: undone, and read as
# undone from then on (never as complete, which the first boot would take for the new system).
r=$tmp/complete-unflushed
mkdir -p "$r/var/log" "$tmp/eio-bin"
make_root "$r"
cat >"$tmp/eio-bin/sync" <<'SYNC'
#!/bin/sh
for a; do
  case $a in *.pev_switch.journal)
    if [ "$(tail -n 1 "$a")" = complete ] && [ ! -e "$a.failed-once" ]; then
      : >"$a.failed-once"; echo "sync: error syncing '$a': Input/output error" >&2; exit 1
    fi ;;
  esac
done
exec /bin/sync "$@"
SYNC
chmod 0755 "$tmp/eio-bin/sync"
expect_eq "$(switch_run "$r" PATH="$tmp/eio-bin:$PATH")" 1 "complete but not flushed: the switch"
got=$(bash -c '. "$1"; . "$2/lib.sh"; pev_journal_state "$3/.pev_switch.journal"' st "$logging" "$module" "$r")
expect_eq "$got:$(cat "$r/bin/ls")" "undone:old-ls" "complete but not flushed: undone, the old system"
expect_eq "$(switch_run "$r")" 1 "complete but not flushed: the next boot"
expect_eq "$(cat "$r/bin/ls")" old-ls "complete but not flushed: the next boot keeps the old system"

# The stand-ins for mount and umount (mount_bin: they record their calls in VX_MOUNT_LOG and
# change the test's mount table; the folders stand for the mounted file systems); esp-bin puts the
# cut tool before them.
esp_bin=$tmp/esp-bin
mkdir -p "$esp_bin"
for t in mount umount; do
  ln -s "$top/tests/support/dracut/97vxcut/cut-tool" "$esp_bin/$t"
done

# ---------------------------------------------------------------- failing renames, cuts of the undo
# The file tools go through the test's cut-tool: its N-th mv fails as on a full disk, or the run is
# killed at its N-th call (a power cut that loses nothing written). mv 1 is the journal's rename,
# mv 1+K step K's rename.
mkdir -p "$tmp/cut-bin"
for t in mv sync rm; do ln -s "$top/tests/support/dracut/97vxcut/cut-tool" "$tmp/cut-bin/$t"; done
tool_run() { # tool_run ROOT [ENV...]: switch_run with the tools of cut-tool, its counts fresh
  local r=$1
  shift
  rm -rf "$r.state"
  switch_run "$r" PATH="$tmp/cut-bin:$PATH" VX_CUT_STATE="$r.state" VX_CUT_LOG="$r.ops" VX_CUT_ACTION=kill "$@"
}
# old_listing DIR: listing without the switch's own entries (aside folder, journal, id).
old_listing() {
  (cd "$1" && find . \( -path ./var -o -path ./.pev_old \) -prune -o ! -name .pev_switch.journal ! -name .pev_switch.id \
    -printf '%p %y %l\n' | LC_ALL=C sort &&
    find . \( -path ./var -o -path ./.pev_old \) -prune -o -type f ! -name .pev_switch.journal ! -name .pev_switch.id \
      -exec md5sum {} + | LC_ALL=C sort)
}
mkdir -p "$tmp/pristine/var/log"
make_root "$tmp/pristine"
old=$(old_listing "$tmp/pristine")
for k in 1 5 7 12; do
  r=$tmp/fail$k
  mkdir -p "$r/var/log"
  make_root "$r"
  expect_eq "$(tool_run "$r" VX_FAIL="mv:$k")" 1 "mv $k fails: status"
  expect_eq "$(old_listing "$r")" "$old" "mv $k fails: the old system whole"
  [[ -z $(ls -A "$r/.pev_old" 2>/dev/null) ]] || fail "mv $k fails: entries stay aside"
  if ((k > 1)); then
    expect_eq "$(tail -n1 "$r/.pev_switch.journal")" undone "mv $k fails: the journal"
    grep -q "switch step $((k - 1))/$total failed; the steps done are undone" "$r.out" || fail "mv $k fails: no reason logged"
    expect_eq "$(switch_run "$r")" 1 "mv $k fails: the next run"
    grep -q "failed at an earlier boot and was undone" "$r.out" || fail "mv $k fails: the next run's reason"
    expect_eq "$(old_listing "$r")" "$old" "mv $k fails: the old system after the next run"
  fi
done
# Step 11's rename fails, and the run is killed at every rename back (mv 13 to 22); the next run
# finishes the undo.
for ((k = 13; k <= 22; k++)); do
  r=$tmp/undo$k
  mkdir -p "$r/var/log"
  make_root "$r"
  expect_eq "$(tool_run "$r" VX_FAIL=mv:12 VX_CUT="mv:$k:before")" 137 "undo cut at mv $k: killed"
  expect_eq "$(switch_run "$r")" 1 "undo cut at mv $k: the next run"
  grep -q "resuming the switch" "$r.out" || fail "undo cut at mv $k: the next run resumes"
  expect_eq "$(old_listing "$r")" "$old" "undo cut at mv $k: the old system whole"
  expect_eq "$(tail -n1 "$r/.pev_switch.journal")" undone "undo cut at mv $k: the journal"
done

# A carried entry's rename fails (/.pev_old/usr/lib/site.conf, which no package owns, back to
# /usr/lib/site.conf): the undo records first that this step never happened, since its source goes
# back with /usr before the undo ends. Killed at every file tool call of the undo (before it: a
# kill loses nothing written, so that is also after the call before), the next run ends it, the
# old system whole; so does a run whose undo passed that step by without a record (an earlier
# version) and was killed once /usr was back.
site_root() { # site_root ROOT: make_root with /usr/lib/site.conf, which no package owns
  mkdir -p "$1/var/log"
  make_root "$1"
  echo site >"$1/usr/lib/site.conf"
}
r=$tmp/site-ops
site_root "$r"
expect_eq "$(tool_run "$r")" 0 "a carried entry that cannot be renamed: the whole switch"
site_mv=$(grep -E '^VX-OP [0-9]+ mv ' "$r.ops" | grep -n -- '/\.pev_old/usr/lib/site\.conf ' | cut -d: -f1)
[[ -n $site_mv ]] || fail "a carried entry that cannot be renamed: no rename of /.pev_old/usr/lib/site.conf in: $(cat "$r.ops")"
r=$tmp/site-fails
site_root "$r"
site_old=$(old_listing "$r")
expect_eq "$(tool_run "$r" VX_FAIL="mv:$site_mv")" 1 "a carried entry that cannot be renamed: status"
expect_eq "$(old_listing "$r")" "$site_old" "a carried entry that cannot be renamed: the old system whole"
failed_op=$(sed -n 's/^VX-FAIL \([0-9]*\) mv$/\1/p' "$r.ops")
while read -r _ n tool _; do
  ((n > failed_op)) || continue
  r=$tmp/site-undo-$n
  site_root "$r"
  expect_eq "$(tool_run "$r" VX_FAIL="mv:$site_mv" VX_CUT="any:$n:before")" 137 "a carried entry, cut at call $n ($tool) of the undo: killed"
  expect_eq "$(switch_run "$r")" 1 "a carried entry, cut at call $n ($tool) of the undo: the next run ($(tail -n 1 "$r.out"))"
  expect_eq "$(old_listing "$r")" "$site_old" "a carried entry, cut at call $n ($tool) of the undo: the old system whole"
  expect_eq "$(tail -n 1 "$r/.pev_switch.journal")" undone "a carried entry, cut at call $n ($tool) of the undo: the journal"
done < <(grep '^VX-OP ' "$tmp/site-fails.ops")
r=$tmp/site-passed
site_root "$r"
usr_back=$(grep -E '^VX-OP [0-9]+ mv ' "$tmp/site-fails.ops" | grep -n -- '/\.pev_old/usr [^ ]*/usr$' | cut -d: -f1)
expect_eq "$(tool_run "$r" VX_FAIL="mv:$site_mv" VX_CUT="mv:${usr_back:-0}:after")" 137 "an undo passed the begun step by: killed once /usr is back"
sed -i '/^never /d' "$r/.pev_switch.journal"
expect_eq "$(switch_run "$r")" 1 "an undo passed the begun step by: the next run ($(tail -n 1 "$r.out"))"
expect_eq "$(old_listing "$r")" "$site_old" "an undo passed the begun step by: the old system whole"

# Many entries of one folder that no package owns (70 in /usr/lib, names with a blank, a tab, a
# backslash and a leading dash among them) come back from the aside folder by one step, a batch
# ("batch N" and its "entry N NAME" lines in the journal), renamed 16 a call here
# (PEV_BATCH_CHUNK). Cut before the batch, once it began, inside it (after some of its renames)
# and after it, the next run ends in the same tree; under dash too. A rename inside
# it that fails turns the switch round, the old system whole: its first call (nothing of the batch
# moved, "never N") or a later one; cut in that undo, the next run ends it whole.
batch_root() { # batch_root ROOT: make_root with 70 entries in /usr/lib that no package owns
  local i
  mkdir -p "$1/var/log"
  make_root "$1"
  for ((i = 1; i <= 67; i++)); do echo "page $i" >"$1/usr/lib/page$i"; done
  echo dash >"$1/usr/lib/-dash" && echo blank >"$1/usr/lib/a blank	tab" && echo slash >"$1/usr/lib/back\\slash"
}
r=$tmp/batch-whole
batch_root "$r"
batch_old=$(old_listing "$r")
batch_inode=$(stat -c %i "$r/usr/lib/page7")
expect_eq "$(tool_run "$r" PEV_BATCH_CHUNK=16)" 0 "a batch: the whole switch"
batch_n=$(sed -n 's/^batch \([0-9]*\) \/\.pev_old\/usr\/lib \/usr\/lib$/\1/p' "$r/.pev_switch.journal")
expect_eq "$batch_n:$(grep -c "^entry $batch_n " "$r/.pev_switch.journal"):$(sed -n 's/^planned //p' "$r/.pev_switch.journal")" \
  "$((total + 1)):70:$((total + 1))" "a batch: its step, its entries, the steps (those of make_root and the batch)"
expect_eq "$(cat "$r/usr/lib/-dash" "$r/usr/lib/a blank	tab" "$r/usr/lib/back\\slash" "$r/usr/lib/page67"; stat -c %i "$r/usr/lib/page7")" \
  "dash
blank
slash
page 67
$batch_inode" "a batch: the entries at their paths, by a rename"
batch_want=$(listing "$r")
# (the mv calls of the batch: 5, the first one's number among the mv calls)
batch_mv=$(grep -E '^VX-OP [0-9]+ mv ' "$r.ops" | grep -n -- ' mv -n -t ' | cut -d: -f1 | tr '\n' ' ')
expect_eq "$(wc -w <<<"$batch_mv")" 5 "a batch: its calls of mv ($batch_mv)"
batch_mv=${batch_mv%% *}
for cut in "PEV_CUT_AFTER=$((batch_n - 1))" "VX_CUT=mv:$batch_mv:before" "PEV_CUT_AFTER=$batch_n/1" "VX_CUT=mv:$((batch_mv + 3)):after" \
  "PEV_CUT_AFTER=$batch_n" "sh=dash PEV_CUT_AFTER=$batch_n/2"; do
  sw_shell=bash
  case $cut in sh=*) sw_shell=${cut%% *} sw_shell=${sw_shell#sh=} cut=${cut#* } ;; esac
  command -v "$sw_shell" >/dev/null || continue
  r=$tmp/batch-cut-${cut//[^a-zA-Z0-9]/-}
  batch_root "$r"
  got=$(tool_run "$r" PEV_BATCH_CHUNK=16 "$cut")
  [[ $got == 99 || $got == 137 ]] || fail "a batch, $cut ($sw_shell): the run ends at the cut: $got"
  expect_eq "$(switch_run "$r" PEV_BATCH_CHUNK=16)" 0 "a batch, $cut ($sw_shell): the next run ($(tail -n 1 "$r.out"))"
  expect_eq "$(listing "$r")" "$batch_want" "a batch, $cut ($sw_shell): the same tree as a whole switch"
done
sw_shell=bash
for row in "$batch_mv:" "$((batch_mv + 2)):" "$((batch_mv + 2)):mv:$((batch_mv + 3)):before" "$((batch_mv + 2)):mv:$((batch_mv + 3)):after" \
  "$((batch_mv + 2)):mv:$((batch_mv + 4)):after"; do
  r=$tmp/batch-fail-${row//:/-}
  batch_root "$r"
  got=$(tool_run "$r" PEV_BATCH_CHUNK=16 VX_FAIL="mv:${row%%:*}" VX_CUT="${row#*:}")
  if [[ $row == *: ]]; then
    expect_eq "$got" 1 "a batch, mv ${row%%:*} fails: status"
    [[ $row == "$batch_mv:" ]] && { grep -qx "never $batch_n" "$r/.pev_switch.journal" || fail "a batch, its first call fails: no never record"; }
  else
    expect_eq "$got" 137 "a batch, mv ${row%%:*} fails, cut at ${row#*:}: killed"
    expect_eq "$(switch_run "$r")" 1 "a batch, mv ${row%%:*} fails, cut at ${row#*:}: the next run ($(tail -n 1 "$r.out"))"
  fi
  expect_eq "$(old_listing "$r")" "$batch_old" "a batch, mv $row: the old system whole"
  expect_eq "$(tail -n 1 "$r/.pev_switch.journal")" undone "a batch, mv $row: the journal"
done
# An image without xargs (the tools of this one but it, alone on the PATH) steps each entry of the
# folder on its own, to the same tree.
mkdir -p "$tmp/no-xargs-bin"
for t in /usr/sbin/* /usr/bin/* /sbin/* /bin/*; do
  [[ ${t##*/} == xargs || -e $tmp/no-xargs-bin/${t##*/} ]] || ln -s "$t" "$tmp/no-xargs-bin/${t##*/}"
done
r=$tmp/batch-no-xargs
batch_root "$r"
expect_eq "$(switch_run "$r" PATH="$tmp/no-xargs-bin")" 0 "without xargs: the switch ($(tail -n 1 "$r.out"))"
expect_eq "$(grep -c '^batch ' "$r/.pev_switch.journal"):$(listing "$r")" "0:$batch_want" "without xargs: one step an entry, the same tree"
# A boot image whose sed reads no NUL-separated names (BusyBox's sh, which takes its own sed
# first) cannot tell what no package owns: the switch refuses before its journal, nothing moved.
if command -v busybox >/dev/null; then
  r=$tmp/batch-busybox
  batch_root "$r"
  expect_eq "$(sw_shell="busybox sh" switch_run "$r")" 1 "a sed without -z: status ($(tail -n 1 "$r.out"))"
  grep -q "sed cannot read NUL-separated names" "$r.out" || fail "a sed without -z: the reason: $(tail -n 3 "$r.out")"
  [[ ! -e $r/.pev_switch.journal ]] || fail "a sed without -z: a journal was written"
  expect_eq "$(old_listing "$r")" "$batch_old" "a sed without -z: the old system as it was"
fi

# A last line torn by a cut: the next record stands on a line of its own.
r=$tmp/torn
mkdir -p "$r/var/log"
make_root "$r"
switch_run "$r" >/dev/null
sed -i '$d' "$r/.pev_switch.journal"
printf compl >>"$r/.pev_switch.journal"
expect_eq "$(switch_run "$r")" 0 "torn last line: status"
expect_eq "$(tail -n2 "$r/.pev_switch.journal")" "compl (torn by a cut: no record)
complete" "torn last line: ended as no record before the record"

# A torn last line is no record for any reader. The undo is cut right after a rename back, before
# its record; the last line then holds the start of a record: "undone" (of "undone 10"), or
# "undone 1" (of "undone 10" too). Neither is read as a record: the switch is still undoing (the
# guard keeps the root from starting), and the next run undoes the steps left, step 1 included.
for torn in "undone" "undone 1"; do
  r=$tmp/torn-${torn// /-}
  mkdir -p "$r/var/log"
  make_root "$r"
  # Step 11's rename (mv 12) fails; mv 13 renames step 10 back.
  expect_eq "$(tool_run "$r" VX_FAIL=mv:12 VX_CUT=mv:13:after)" 137 "torn '$torn': killed in the undo"
  expect_eq "$(tail -n1 "$r/.pev_switch.journal")" "undo 10" "torn '$torn': the journal before the tear"
  printf '%s' "$torn" >>"$r/.pev_switch.journal"
  got=$(PEV_LOG_FILE=/dev/null bash -c '. "$1"; . "$2/lib.sh"
    echo "$(pev_journal_state "$3/.pev_switch.journal") $(pev_step_state "$(pev_journal_records "$3/.pev_switch.journal")" 1 undo undone)"
    pev_boot_guard "$3" >/dev/null 2>&1 || echo guarded' torn "$logging" "$module" "$r")
  expect_eq "$got" "undoing new
guarded" "torn '$torn': the state, step 1's undo and the guard"
  expect_eq "$(switch_run "$r")" 1 "torn '$torn': the next run"
  expect_eq "$(old_listing "$r")" "$old" "torn '$torn': the old system whole"
  expect_eq "$(tail -n3 "$r/.pev_switch.journal")" "undo 1
undone 1
undone" "torn '$torn': the undo's last records"
  grep -qxF "$torn (torn by a cut: no record)" "$r/.pev_switch.journal" || fail "torn '$torn': the torn line is not ended as no record"
done

# A finished switch's journal, with the workspace made anew for a later upgrade: that journal and
# the first switch's aside folder go aside, and the new tree is switched.
r=$tmp/later
mkdir -p "$r/var/log"
make_root "$r"
switch_run "$r" >/dev/null
rm -rf "$r/pev_ws/new"
mkdir -p "$r/pev_ws/new/sbin" "$r/pev_ws/new/etc"
echo later-os >"$r/pev_ws/new/etc/os-release"
cp -a "$r/sbin/init" "$r/pev_ws/new/sbin/init"
lay_package_paths "$r" /pev_ws/new
expect_eq "$(switch_run "$r")" 0 "later switch: status"
expect_eq "$(cat "$r/etc/os-release" "$r/.pev_old/etc/os-release" "$r"/.pev_earlier_switch.*/etc/os-release)" "later-os
new-os
old-os" "later switch: the later tree in place, the new one aside, the first aside kept"
[[ -f $(echo "$r"/.pev_earlier_switch.*/.pev_switch.journal) ]] || fail "later switch: the first journal is not kept"
grep -qx complete "$r/.pev_switch.journal" || fail "later switch: its own journal"
# An aside folder that a cut left behind without its journal goes aside too.
r=$tmp/leftover
mkdir -p "$r/var/log" "$r/.pev_old/bin"
make_root "$r"
echo leftover >"$r/.pev_old/bin/ls"
expect_eq "$(switch_run "$r")" 0 "leftover aside folder: status"
expect_eq "$(cat "$r/bin/ls" "$r/.pev_old/bin/ls" "$r"/.pev_earlier_switch.*/bin/ls)" "new-ls
old-ls
leftover" "leftover aside folder: kept apart"

# The guard before the switch into the root: only a switch neither complete nor undone stops it.
for journal_case in "1 step 1 /bin /x" "1 undoing" "0 complete" "0 undone" "0"; do
  r=$tmp/guard
  rm -rf "$r"
  mkdir -p "$r"
  read -r want lines <<<"$journal_case"
  [[ $journal_case == 0 ]] || printf 'pev switch journal 2\nplanned 1\n%s\n' "$lines" >"$r/.pev_switch.journal"
  got=0
  PEV_LOG_FILE=/dev/null bash -c '. "$1"; . "$2/lib.sh"; pev_boot_guard "$3"' guard "$logging" "$module" "$r" \
    >/dev/null 2>&1 || got=1
  expect_eq "$got" "$want" "pev_boot_guard: journal '${lines:-none}'"
done

# ---------------------------------------------------------------- the workspaces that pre-upgrade accepts
# The workspace below each folder that pre-upgrade accepts (the tool's folders in /opt and root's
# home), and a new tree that holds /opt, /root and /var/log, as every real one does: the switch goes
# into /opt when it holds the workspace. The tool's folders (the workspace, outputs, records) stay
# where they are, never aside, and the new tree's copy of one stays in the workspace; the rest of
# the old /opt goes aside and the new tree's entries take their places. Root's home stays whole
# where it is (its .ssh and shell files the host's, the new tree's own left in the workspace; the
# new tree's entries that the host's /home lacks come in), as
# does the stages' work folder pev-upgrade; the tool's logs are where they were. A cut after every
# step, then the next run, ends in the same tree; a rename that fails at any step is undone, the old
# system whole (the workspace holds the copies of the logs).
# ws_root DIR: make_root, with the tool's folders, a vendor's /opt, root's home and /var/log in both
# trees, the tool's logs in the old one and the stages' work folder in the workspace.
ws_root() {
  local r=$1 n=$1$sw_ws
  make_root "$r"
  mkdir -p "$r/opt/Velantrimox-upgrade/output/upgrade-check/job" "$r/opt/Velantrimox-client/output/collect" \
    "$r/opt/Velantrimox/repo" "$r/opt/vendor" "$r/root/.ssh" "$n/opt/vendor" "$n/opt/Velantrimox-upgrade" "$n/root/.ssh" \
    "$r/var/log/Velantrimox-upgrade" "$n/var/log" "$n/pev-upgrade/rpms" "$n/home/guest" "$n/mnt"
  echo road >"$r/var/log/pev.log"
  echo checked >"$r/var/log/Velantrimox-upgrade/check.log"
  echo rpm >"$n/pev-upgrade/rpms/a.rpm"
  echo verdict >"$r/opt/Velantrimox-upgrade/output/upgrade-check/job/check_result-job.json"
  echo collected >"$r/opt/Velantrimox-client/output/collect/collect-1.tar.gz"
  echo solv >"$r/opt/Velantrimox/repo/current.solv"
  echo old-app >"$r/opt/vendor/app"
  echo key >"$r/root/.ssh/authorized_keys"
  echo old-rc >"$r/root/.bashrc"
  echo history >"$r/root/.bash_history"
  echo new-app >"$n/opt/vendor/app"
  echo packaged >"$n/opt/Velantrimox-upgrade/packaged"
  echo key >"$n/root/.ssh/authorized_keys"
  echo new-rc >"$n/root/.bashrc"
  # (the new tree's entries below a folder of the tool that stays: one that the host lacks, one
  # where the host has its own)
  mkdir -p "$n/opt/Velantrimox/lib" "$n/opt/Velantrimox/repo"
  echo new-so >"$n/opt/Velantrimox/lib/libnew.so"
  echo new-solv >"$n/opt/Velantrimox/repo/current.solv"
  # (the test's boot log, which the switch writes into while it runs, counts as an old package's
  # file, as the rest of this old system: a real boot's log lies at the root)
  : >>"$r/var/log/pev-boot.log"
  lay_package_paths "$r" "$sw_ws"
}
# tools DIR: the tool's folders, each with its inode and what it holds (the workspace left out).
tools() {
  local d
  for d in Velantrimox Velantrimox-upgrade Velantrimox-client; do
    stat -c "%n %i" "$1/opt/$d"
    (cd "$1" && find "opt/$d" -path "${sw_ws#/}" -prune -o -printf '%p %y\n' | LC_ALL=C sort)
  done
}
# hosts_tools DIR: tools without the new tree's entries that came into them.
hosts_tools() {
  tools "$1" | grep -vx -e 'opt/Velantrimox/lib d' -e 'opt/Velantrimox/lib/libnew.so f' -e 'opt/Velantrimox-upgrade/packaged f'
}
for sw_ws in /opt/Velantrimox-upgrade/pev-workspace /opt/Velantrimox-client/pev-workspace /opt/Velantrimox/ws /root/pev-workspace; do
  row="workspace $sw_ws"
  r=$tmp/ws-whole
  rm -rf "$r" "$r.out"
  mkdir -p "$r/var/log"
  ws_root "$r"
  kept=$(tools "$r")
  expect_eq "$(switch_run "$r")" 0 "$row: the switch ($(tail -n 3 "$r.out"))"
  expect_eq "$(cd "$r" && cat bin/ls etc/os-release opt/vendor/app opt/pev/.need_upgrade_service root/.bashrc \
    root/.bash_history root/.ssh/authorized_keys var/log/pev.log var/log/Velantrimox-upgrade/check.log)" "new-ls
new-os
new-app
marker
old-rc
history
key
road
checked" "$row: the new tree is in place, root's home and the tool's logs as they were"
  expect_eq "$(hosts_tools "$r")" "$kept" "$row: the tool's folders stay where they are, whole"
  expect_eq "$(cd "$r" && cat opt/Velantrimox/lib/libnew.so opt/Velantrimox-upgrade/packaged opt/Velantrimox/repo/current.solv \
    .$sw_ws/opt/Velantrimox/repo/current.solv)" "new-so
packaged
solv
new-solv" "$row: the new tree's entries below the tool's folders come in where the host lacks them, the host's own win"
  grep -qF "pev: the new system's /opt/Velantrimox/repo/current.solv is kept in the workspace at $sw_ws/opt/Velantrimox/repo/current.solv: the host's own entry there, in a folder of the tool that stays, wins" \
    "$r.out" || fail "$row: the log names the new tree's entry that the host's own displaces"
  expect_eq "$(cd "$r/.pev_old" && cat opt/vendor/app; ls -d opt/Velantrimox* root 2>&1)" "old-app
ls: cannot access 'opt/Velantrimox*': No such file or directory
ls: cannot access 'root': No such file or directory" "$row: the old /opt aside, the tool's folders and /root not"
  expect_eq "$(stat -c %a "$r/.pev_old" "$r/.pev_old/opt" 2>&1)" "700
700" "$row: the aside folders are root's alone"
  [[ -f $r$sw_ws/.pev_switch.id && ! -e $r$sw_ws/opt/Velantrimox-upgrade/packaged && $(cat "$r$sw_ws/root/.bashrc") == new-rc &&
    -f $r$sw_ws/pev-upgrade/rpms/a.rpm && ! -e $r/pev-upgrade ]] ||
    fail "$row: the workspace, with its /root and pev-upgrade, stays"
  [[ -f $r/home/user/notes && -d $r/home/guest && ! -e $r$sw_ws/home/guest && -d $r/mnt && ! -e $r$sw_ws/mnt ]] ||
    fail "$row: the host's /home stays, the new tree's /home/guest (the host has none) and /mnt come in"
  expect_eq "$(tail -n1 "$r/.pev_switch.journal")" complete "$row: the journal"
  # (the test's log goes aside with the old /var, its lines there as the cut left them)
  ws_listing() { listing "$1" | grep -v '/var/log/pev-boot\.log$'; }
  want_ws=$(ws_listing "$r")
  steps=$(sed -n 's/^planned //p' "$r/.pev_switch.journal")
  for ((n = 1; n <= steps; n++)); do
    r=$tmp/ws-cut
    rm -rf "$r" "$r.out"
    mkdir -p "$r/var/log"
    ws_root "$r"
    expect_eq "$(switch_run "$r" PEV_CUT_AFTER="$n")" 99 "$row, cut after $n: the run ends at the cut"
    expect_eq "$(switch_run "$r")" 0 "$row, cut after $n: the second run"
    expect_eq "$(ws_listing "$r")" "$want_ws" "$row, cut after $n: the same tree as a whole switch"
  done
  r=$tmp/ws-pristine
  rm -rf "$r"
  mkdir -p "$r/var/log"
  ws_root "$r"
  cp -a "$r/var/log/pev.log" "$r/var/log/Velantrimox-upgrade" "$r$sw_ws/var/log/"
  old_ws=$(old_listing "$r")
  for ((k = 2; k <= steps + 1; k++)); do
    r=$tmp/ws-fail
    rm -rf "$r" "$r.out" "$r.state"
    mkdir -p "$r/var/log"
    ws_root "$r"
    expect_eq "$(tool_run "$r" VX_FAIL="mv:$k")" 1 "$row, mv $k fails: status"
    expect_eq "$(old_listing "$r")" "$old_ws" "$row, mv $k fails: the old system whole"
    expect_eq "$(find "$r/.pev_old" ! -type d)" "" "$row, mv $k fails: nothing stays aside"
  done
done
unset sw_ws

# ---------------------------------------------------------------- the boot entries
# boot_run ROOT FUNCTION [ENV...]: FUNCTION (pev_boot_switch, pev_boot_rollback, pev_first_boot)
# on ROOT with the image's /opt/pev files taken from the source tree; prints the status. With
# VX_CONSOLE set the lines for the console (pev_console) go to ROOT.out too, as "console: LINE".
boot_run() {
  local r=$1 fn=$2 status=0
  shift 2
  step "$@" PEV_LOG_FILE="$r/var/log/pev-boot.log" bash -c '
    . "$1"; . "$2/lib.sh"
    pev_power_cut() { exit 99; }
    [ -z "${VX_CONSOLE:-}" ] || pev_console() { echo "console: $1" >&2; }
    export VX_CUT_PID=$$
    "$3" "$4"' boot "$logging" "$module" "$fn" "$r" >>"$r.out" 2>&1 || status=$?
  echo "$status"
}

# The image's /opt/pev, as the module lays it.
image=$tmp/image
mkdir -p "$image"
cp "$logging" "$module/lib.sh" "$module"/lib-*.sh "$module"/lib-*.awk "$module/pev_for_high_kernel/pev-first-boot.sh" \
  "$module/pev_for_high_kernel/pev-first-boot.service" "$image/"
export PEV_IMAGE_HOME=$image

# The switch as the boot runs it: from pev.conf, then the first-boot unit laid in.
conf_root() {
  mkdir -p "$1/var/log" "$1/etc/pev"
  make_root "$1"
  printf '[workspace]\nworkspace = /pev_ws/new\n[backup]\nstore_path = /pev_store\n' >"$1/etc/pev/pev.conf"
  lay_package_paths "$1" /pev_ws/new
}
r=$tmp/boot
conf_root "$r"
# (the host's /etc/machine-id, which no package owns, and the new tree's own)
echo host-id >"$r/etc/machine-id" && echo new-id >"$r/pev_ws/new/etc/machine-id"
expect_eq "$(boot_run "$r" pev_boot_switch)" 0 "boot switch: status"
expect_eq "$(cat "$r/etc/os-release")" new-os "boot switch: new system"
[[ -L $r/etc/systemd/system/multi-user.target.wants/pev-first-boot.service &&
  -x $r/opt/pev/first_boot/pev-first-boot.sh ]] || fail "boot switch: the first-boot unit is not laid in"
expect_eq "$(boot_run "$r" pev_boot_switch)" 0 "boot switch: again"
# The workspace gone before the first boot, no new one asked: the switch stays complete.
r=$tmp/boot-gone
conf_root "$r"
boot_run "$r" pev_boot_switch >/dev/null
rm -rf "$r/pev_ws"
expect_eq "$(boot_run "$r" pev_boot_switch)" 0 "boot switch, workspace gone: status"
grep -q "pev: the switch is complete" "$r.out" || fail "boot switch, workspace gone: the switch is not complete"
grep -qx complete "$r/.pev_switch.journal" || fail "boot switch, workspace gone: the journal went"
# /boot and /srv of their own: never switched (the new tree's /boot stays in the workspace).
r=$tmp/boot-own
conf_root "$r"
echo "/dev/vdf1 /boot ext4 defaults 0 2" >>"$r/etc/fstab"
mkdir -p "$r/boot" "$r/pev_ws/new/boot" "$r/srv/data" "$r/pev_ws/new/srv"
echo old-kernel >"$r/boot/vmlinuz-old" && echo new-kernel >"$r/pev_ws/new/boot/vmlinuz-new" && echo data >"$r/srv/data/f"
expect_eq "$(boot_run "$r" pev_boot_switch)" 0 "boot switch, /boot of its own: status"
expect_eq "$(cat "$r/etc/os-release" "$r/boot/vmlinuz-old" "$r/srv/data/f"; ls "$r/boot")" "new-os
old-kernel
data
vmlinuz-old" "boot switch, /boot and /srv of their own: the new system, /boot and /srv as they were"
r=$tmp/boot-none
mkdir -p "$r/var/log"
make_root "$r"
expect_eq "$(boot_run "$r" pev_boot_switch)" 0 "boot switch without pev.conf: status"
grep -q "no switch asked" "$r.out" || fail "boot switch without pev.conf: message"
expect_eq "$(cat "$r/etc/os-release")" old-os "boot switch without pev.conf: old system"

# The new tree is trusted only as the store is: the workspace, the folders above it and its
# completion record root's alone (uid 1000 and real ACLs here), the record a file of one name; and
# the record is read as the tools read it (its header with its line end, its tree= naming this
# workspace). Refused: the reason with the owner and the mode, and the root as it was, owners and
# modes too; a sticky folder above a workspace of root's, or this workspace spelled otherwise, is
# switched. A workspace behind an absolute link of the root (/pev_ws/cur -> /pev_ws/v2, as
# pre-upgrade names it in its record) is read where the link leads inside the root: switched, the
# journal keeping that folder and the link staying, or refused by the folders on the way there.
user=$(getent passwd 1000 | cut -d: -f1 || true)
user=${user:+$user, uid 1000}
user=${user:-uid 1000 (no user of that number here)}
acls=
setfacl -m u:1000:r "$tmp" 2>/dev/null && acls=yes
owners() {
  (cd "$1" && find . -path ./var -prune -o -printf '%p %y %m %u %n %l\n' | LC_ALL=C sort &&
    find . -path ./var -prune -o -type f -exec md5sum {} + | LC_ALL=C sort)
}
untrusted() { # untrusted ENTRY FAULT FIXED: the refusal of ENTRY (its line's head) with the fix of FIXED
  echo "$1 $2: another user could have changed the new system in it, and the switch would make that the next root; make it root's and writable by root alone (chown root:root $3; chmod go-w $3)"
}
if [[ $(id -u) == 0 ]]; then
  linked() {
    mkdir pev_ws/v2 && mv pev_ws/new pev_ws/v2/ws && ln -s /pev_ws/v2 pev_ws/cur &&
      printf '[workspace]\nworkspace = /pev_ws/cur/ws\n[backup]\nstore_path = /pev_store\n' >etc/pev/pev.conf &&
      printf 'pre-upgrade-complete 1\ntree=/pev_ws/cur/ws\n' >pev_ws/v2/ws/.pre-upgrade-complete
  }
  # A workspace below a bind of the root's own file system (/data/vx shown at /opt/vxu), by the
  # fstab or made at run time (gone at boot); the host changed after pre-upgrade read it (its
  # record laid again first, of the files that the row then changes).
  at_bind() {
    mkdir -p data/vx opt/vxu && mv pev_ws/new data/vx/ws &&
      printf '[workspace]\nworkspace = /opt/vxu/ws\n[backup]\nstore_path = /pev_store\n' >etc/pev/pev.conf
  }
  host_files() {
    mkdir -p etc/ssh var/lib/rpm && printf 'root:x:0:0::/root:/bin/sh\n' >etc/passwd && printf 'root:*::0:::::\n' >etc/shadow &&
      echo 'Port 22' >etc/ssh/sshd_config && echo db-1 >var/lib/rpm/Packages && lay_host_record "$PWD" /pev_ws/new
  }
  changed="; run pre-upgrade again to lay the new system from the host as it is now (Velantrimox-upgrade-plus pre-upgrade), then Velantrimox-upgrade-plus upgrade"
  while IFS='|' read -r name setup status message; do
    [[ $setup == *setfacl* && -z $acls ]] && continue
    r=$tmp/laid-$name w=$tmp/laid-$name/pev_ws/new
    conf_root "$r"
    (cd "$r" && eval "$setup")
    before=$(owners "$r")
    expect_eq "$(boot_run "$r" pev_boot_switch)" "$status" "the new tree, $name: status ($(tail -n 2 "$r.out"))"
    if [[ $status == 1 ]]; then
      eval "message=\"$message\""
      grep -qF -- "pev: the switch is refused: $message; nothing moved" "$r.out" ||
        fail "the new tree, $name: no 'pev: the switch is refused: $message; nothing moved' in: $(cat "$r.out")"
      expect_eq "$(owners "$r")" "$before" "the new tree, $name: the root as it was"
    else
      expect_eq "$(cat "$r/etc/os-release" "$r/.pev_old/etc/os-release")" $'new-os\nold-os' "the new tree, $name: switched"
    fi
  done <<'CASES'
record-theirs|chown 1000 pev_ws/new/.pre-upgrade-complete|1|$(untrusted "the completion record $w/.pre-upgrade-complete of the workspace $w" "is owned by $user, mode 0644" "$w/.pre-upgrade-complete")
record-open|chmod 0666 pev_ws/new/.pre-upgrade-complete|1|$(untrusted "the completion record $w/.pre-upgrade-complete of the workspace $w" "is writable by its group and other users (owner root, uid 0, mode 0666)" "$w/.pre-upgrade-complete")
workspace-theirs|chown 1000 pev_ws/new|1|$(untrusted "the workspace $w" "is owned by $user, mode 0755" "$w")
workspace-open|chmod 0777 pev_ws/new|1|$(untrusted "the workspace $w" "is writable by its group and other users (owner root, uid 0, mode 0777)" "$w")
above-open-swapped|chmod 0777 pev_ws && mv pev_ws/new pev_ws/aside && cp -a pev_ws/aside pev_ws/new && chown -R 1000 pev_ws/new|1|$(untrusted "the folder ${w%/new} above the workspace $w" "is writable by its group and other users (owner root, uid 0, mode 0777)" "${w%/new}")
above-theirs|chown 1000 pev_ws|1|$(untrusted "the folder ${w%/new} above the workspace $w" "is owned by $user, mode 0755" "${w%/new}")
record-linked-theirs|cp pev_ws/new/.pre-upgrade-complete hers && chown 1000 hers && ln -f hers pev_ws/new/.pre-upgrade-complete|1|$(untrusted "the completion record $w/.pre-upgrade-complete of the workspace $w" "is owned by $user, mode 0644" "$w/.pre-upgrade-complete")
record-linked|ln pev_ws/new/.pre-upgrade-complete pev_ws/second|1|the completion record $w/.pre-upgrade-complete of the workspace $w has 2 links (owner root, uid 0, mode 0644): another user could have changed the new system in it, and the switch would make that the next root; make it a file of one name (remove its other names: find / -xdev -samefile $w/.pre-upgrade-complete)
workspace-acl|setfacl -m u:1000:rwx pev_ws/new|1|$(untrusted "the workspace $w" "is writable by its group (owner root, uid 0, mode 0775)" "$w")
record-acl|setfacl -m g:1000:rw pev_ws/new/.pre-upgrade-complete|1|$(untrusted "the completion record $w/.pre-upgrade-complete of the workspace $w" "is writable by its group (owner root, uid 0, mode 0664)" "$w/.pre-upgrade-complete")
acl-masked|setfacl -m u:1000:rwx,m::rx pev_ws/new|0|
above-sticky|chmod 1777 pev_ws|0|
above-sticky-theirs|chmod 1777 pev_ws && chown 1000 pev_ws/new|1|$(untrusted "the workspace $w" "is owned by $user, mode 0755" "$w")
other-tree|printf 'pre-upgrade-complete 1\nfinished=2026-12-29T01:23:45Z\ntree=/pev_ws/old\n' >pev_ws/new/.pre-upgrade-complete|1|the workspace /pev_ws/new holds no whole new system: its completion record /pev_ws/new/.pre-upgrade-complete is that of another tree (/pev_ws/old)
this-tree-spelled|printf 'pre-upgrade-complete 1\ntree=/pev_ws//./new/\ntree=/other\n' >pev_ws/new/.pre-upgrade-complete|0|
linked|linked|0|
linked-record-resolved|linked && printf 'pre-upgrade-complete 1\ntree=/pev_ws/v2/ws\n' >pev_ws/v2/ws/.pre-upgrade-complete|0|
linked-above-open|linked && chmod 0777 pev_ws/v2|1|$(untrusted "the folder $r/pev_ws/v2 above the workspace $r/pev_ws/cur/ws ($r/pev_ws/v2/ws)" "is writable by its group and other users (owner root, uid 0, mode 0777)" "$r/pev_ws/v2")
torn|printf 'pre-upgrade-complete 1' >pev_ws/new/.pre-upgrade-complete|1|the workspace /pev_ws/new holds no whole new system: pre-upgrade did not finish there (its completion record /pev_ws/new/.pre-upgrade-complete is missing)
bind-run-time|at_bind|1|the workspace /opt/vxu/ws that $r/etc/pev/pev.conf names is not there (a bind mount made at run time, gone at boot, or a workspace removed since the upgrade stage): this boot of the upgrade entry has nothing to switch to
account-added|host_files && echo 'bob:x:1001:1001::/home/bob:/bin/sh' >>etc/passwd && echo 'bob:!::0:::::' >>etc/shadow|1|the host changed since pre-upgrade read it: /etc/passwd and /etc/shadow$changed
sshd-edited|host_files && echo 'Port 2222' >etc/ssh/sshd_config && mkdir etc/ssh/keys && echo key >etc/ssh/keys/bob|1|the host changed since pre-upgrade read it: /etc/ssh/keys/bob (new) and /etc/ssh/sshd_config$changed
package-installed|host_files && echo db-2 >var/lib/rpm/Packages|1|the host changed since pre-upgrade read it: /var/lib/rpm/Packages (the rpm database: the installed packages changed)$changed
host-unchanged|host_files|0|
host-record-missing|rm pev_ws/new/.pev_host_record|1|the workspace /pev_ws/new holds no record of the host that pre-upgrade read (/pev_ws/new/.pev_host_record is missing: an older pre-upgrade laid it), so a change to the host since cannot be told; run pre-upgrade again
CASES
  # The mount that shows the workspace, by the mount table (a stand-in here): the root's own, or
  # another file system (the switch's own refusal, by device), or a bind of the root's file system
  # (from the fstab, mounted below the root for the switch), which is refused naming the real folder.
  r=$tmp/bind-table
  mkdir -p "$r/opt/vxu/ws" "$r/data/vx/ws"
  while IFS='|' read -r name table want; do
    printf "$table" "$r" "$r" >"$r.table"
    got=$(PEV_MOUNTINFO=$r.table PEV_LOG_FILE=/dev/null bash -c '. "$1"; . "$2/lib.sh"; why=$(pev_workspace_mount_refusal "$3" /opt/vxu/ws); echo "$why|status $?"' \
      bind "$logging" "$module" "$r" 2>&1)
    eval "want=\"$want\""
    expect_eq "$got" "$want" "the workspace's mount, $name"
  done <<'CASES'
own|1 0 8:1 / / rw - ext4 /dev/vda1 rw\n||status 1
other-file-system|1 0 8:1 / / rw - ext4 /dev/vda1 rw\n2 1 8:2 / %s/opt/vxu rw - ext4 /dev/vdb1 rw\n||status 1
other-mount-of-the-root|1 0 8:1 / / rw - ext4 /dev/vda1 rw\n2 1 8:1 %s/data/vx %s/opt/vxu rw - ext4 /dev/vda1 rw\n|the workspace /opt/vxu/ws lies below the mount at /opt/vxu (it shows $r/data/vx of its file system), not on the root's own mount: the switch renames only within the root's own mount; name the real folder /data/vx/ws in workspace of [workspace] in /etc/pev/pev.conf and run pre-upgrade again|status 0
CASES
  r=$tmp/laid-linked
  expect_eq "$(readlink "$r/pev_ws/cur"; grep '^workspace ' "$r/.pev_switch.journal")" "/pev_ws/v2
workspace /pev_ws/v2/ws" "the new tree behind a link: the link stays, the journal keeps the folder it leads to"
else
  echo "the new tree's owners: needs root; left out"
fi

# The first boot: a cut halfway repeats the tidy-up; then the old entries and the journal are gone,
# the result recorded and the unit disabled.
r=$tmp/boot
expect_eq "$(boot_run "$r" pev_first_boot PEV_CUT_AFTER=tidy)" 99 "first boot: cut in the tidy-up"
[[ -f $r/.pev_switch.journal ]] || fail "first boot: the journal went before the tidy-up ended"
# The workspace's completion record cannot be removed (a folder at its name): the journal and the
# unit stay, so that no later boot takes the record and the switch's id for a new switch.
mv "$r/pev_ws/new/.pre-upgrade-complete" "$r.record"
mkdir -p "$r/pev_ws/new/.pre-upgrade-complete/in"
expect_eq "$(boot_run "$r" pev_first_boot)" 1 "first boot, the completion record stays: status"
[[ -f $r/.pev_switch.journal && -L $r/etc/systemd/system/multi-user.target.wants/pev-first-boot.service ]] ||
  fail "first boot, the completion record stays: the journal or the unit went"
expect_eq "$(cat "$r/opt/pev/upgrade_result")" "failed: the workspace's completion record stays" \
  "first boot, the completion record stays: result"
grep -qF "the workspace's completion record /pev_ws/new/.pre-upgrade-complete could not be removed" "$r.out" ||
  fail "first boot, the completion record stays: the line"
rm -rf "$r/pev_ws/new/.pre-upgrade-complete" && mv "$r.record" "$r/pev_ws/new/.pre-upgrade-complete"
# pre-upgrade's record of the settings files the new system's defaults replaced (a line of another
# kind in it is not carried).
replaced_count="replaced: 2 changed settings files of the old system by the new system's defaults, the old system's kept beside each as .rpmsave (the list: rpm_save_replaced of /opt/Velantrimox-client/output/config-collect/config_result.json)"
replaced_sshd="replaced: /etc/ssh/sshd_config, which decides remote access, by the new system's default (the old system's is /etc/ssh/sshd_config.rpmsave)"
mkdir -p "$r/opt/pev" && printf '%s\nsuccess\n%s\n' "$replaced_count" "$replaced_sshd" >"$r/opt/pev/replaced_settings"
expect_eq "$(boot_run "$r" pev_first_boot)" 0 "first boot: status"
[[ -e $r/.pev_old || -e $r/.pev_switch.journal || -e $r/opt/pev/.need_upgrade_service ||
  -e $r/etc/systemd/system/multi-user.target.wants/pev-first-boot.service ]] && fail "first boot: left overs"
kept_line="the host's /etc/machine-id, which no package owns, is kept at /etc/machine-id.rpmorig: the new system has its own entry there"
expect_eq "$(cat "$r/opt/pev/upgrade_result")" "success
kept: $kept_line
$replaced_count
$replaced_sshd" "first boot: the result names what the switch kept and the settings files replaced"
grep -qF "pev: $replaced_sshd" "$r.out" || fail "first boot: the log names the settings files replaced"
expect_eq "$(cat "$r/etc/motd.d/pev-upgrade-kept")" "The upgrade kept these entries where both systems had one (see /var/log/pev-boot.log):
  $kept_line" "first boot: the login message names what the switch kept"
expect_eq "$(cat "$r/opt/pev/upgrade_kept")" "host /etc/machine-id /etc/machine-id.rpmorig /etc/machine-id.rpmorig" "first boot: the record of what the switch kept"
expect_eq "$(cat "$r/bin/ls" "$r/home/user/notes" "$r/etc/machine-id" "$r/etc/machine-id.rpmorig")" "new-ls
notes
new-id
host-id" "first boot: the new system stays, the host's entry kept beside its own"
[[ -e $r/pev_ws/new/.pre-upgrade-complete ]] && fail "first boot: the workspace's completion record stays"
# A later boot whose image still has the switch's unit (pev.conf names the workspace, which keeps
# the switch's id): nothing is asked, nothing changes, no failure.
mkdir -p "$r/etc/pev" && printf '[workspace]\nworkspace = /pev_ws/new\n[backup]\nstore_path = /pev_store\n' >"$r/etc/pev/pev.conf"
before=$(listing "$r")
expect_eq "$(boot_run "$r" pev_boot_switch)" 0 "a boot after the first boot: status"
grep -qF "pev: no switch asked (the workspace /pev_ws/new was switched to already)" "$r.out" ||
  fail "a boot after the first boot: the line: $(tail -3 "$r.out")"
expect_eq "$(listing "$r")" "$before" "a boot after the first boot: the root"
# ... and with the workspace removed since: the root records the upgrade done, so no failure is
# recorded and the menu of before the upgrade never comes back onto the new system.
mv "$r/pev_ws/new" "$r.ws"
before=$(listing "$r")
expect_eq "$(boot_run "$r" pev_boot_switch)" 0 "a boot after the first boot, the workspace gone: status"
grep -qF "records the upgrade done)" "$r.out" || fail "a boot after the first boot, the workspace gone: the line: $(tail -3 "$r.out")"
expect_eq "$(listing "$r")" "$before" "a boot after the first boot, the workspace gone: the root"
mv "$r.ws" "$r/pev_ws/new"
r=$tmp/first-no-switch
mkdir -p "$r/var/log" "$r/opt/pev"
make_root "$r"
expect_eq "$(boot_run "$r" pev_first_boot)" 1 "first boot without a switch: status"
expect_eq "$(cat "$r/opt/pev/upgrade_result")" "failed: no complete switch" "first boot without a switch: result"

# A rollback that would leave out a tree the store saved: /srv holds a file system that the step
# did not mount and that names no device of this machine (the image's own mount there). It stops
# before it writes, as a restore that stopped part-way: the entry stays and the guard stops the
# boot; the next boot, without that mount, restores it whole.
r=$tmp/rollback-foreign
conf_root "$r"
mkdir -p "$r/pev_store/bin" "$r/pev_store/srv"
cp -a "$r/bin/." "$r/pev_store/bin/" && cp -a "$r/etc/." "$r/pev_store/etc/" && echo saved >"$r/pev_store/srv/saved"
printf 'backup-complete 1\ntool=pev\n' >"$r/pev_store/.backup-complete"
boot_run "$r" pev_boot_switch >/dev/null
mkdir -p "$r/etc/pev" && cp "$r/pev_store/etc/pev/pev.conf" "$r/etc/pev/"
{ cat "$tmp/mountinfo.machine"; echo "99999 1 0:99999 / $r/srv rw - xfs /dev/vx-image-srv rw"; } >"$r.mountinfo"
expect_eq "$(boot_run "$r" pev_boot_rollback "${stand_ins[@]}" PEV_MOUNTINFO="$r.mountinfo")" 1 \
  "rollback, a saved tree below a mount not of the host: status"
grep -qF "the store's saved srv is not restored" "$r.out" || fail "rollback, a saved tree below a mount not of the host: the line: $(tail -3 "$r.out")"
expect_eq "$(cat "$r/bin/ls"; ls "$r/srv")" "new-ls" "rollback, a saved tree below a mount not of the host: nothing written"
[[ -e $r/.pev_rollback.began && ! -e $r/.pev_rollback.done ]] || fail "rollback, a saved tree below a mount not of the host: the marks"
PEV_LOG_FILE=/dev/null bash -c '. "$1"; . "$2/lib.sh"; pev_rollback_guard "$3"' guard "$logging" "$module" "$r" >/dev/null 2>&1 &&
  fail "rollback, a saved tree below a mount not of the host: the guard lets the root start"
expect_eq "$(boot_run "$r" pev_boot_rollback "${stand_ins[@]}")" 0 "rollback, a saved tree below a mount not of the host: the next boot"
expect_eq "$(cat "$r/bin/ls" "$r/srv/saved")" "old-ls
saved" "rollback, a saved tree below a mount not of the host: the next boot restores it whole"

# The rollback: the store's trees restored over the switched root, marked done after a sync; a
# cut before the mark runs it again; a store missing or empty, or one of a backup cut short,
# refuses with status 3 (no later boot mends it: the caller takes the rollback entry away) and
# changes nothing; once a restore of it began, the same refusal keeps the entry (status 1). The
# host's file systems of the fstab (/srv, once the old system's fstab is back) go through the
# stand-ins of mount and umount.
stand_ins=(PATH="$mount_bin:$PATH" VX_MOUNT_LOG=/dev/null)
r=$tmp/rollback
conf_root "$r"
# (the host's /etc/machine-id and /etc/hostname, which no package owns, kept beside the new tree's
# own by the switch; the host's hostname written after the backup)
echo host-id >"$r/etc/machine-id" && echo new-id >"$r/pev_ws/new/etc/machine-id"
echo saved-name >"$r/etc/hostname" && echo new-name >"$r/pev_ws/new/etc/hostname"
mkdir -p "$r/pev_store/bin" "$r/pev_store/etc/pev"
cp -a "$r/bin/." "$r/pev_store/bin/"
cp -a "$r/etc/." "$r/pev_store/etc/"
echo live-name >"$r/etc/hostname"
# (pre-upgrade reads the host after its backup: its record holds the live hostname)
lay_host_record "$r" /pev_ws/new
find "$r/pev_store" -exec touch -h -d 2020-01-01 {} +  # the backup's own times
printf 'backup-complete 1\ntool=pev\n' >"$r/pev_store/.backup-complete"  # the backup finished
boot_run "$r" pev_boot_switch >/dev/null
# The switched system's /etc/pev/pev.conf names the same store.
mkdir -p "$r/etc/pev" && cp "$r/pev_store/etc/pev/pev.conf" "$r/etc/pev/"
# A backup cut short (its record gone, the rest there): refused, the root and the store unchanged.
mv "$r/pev_store/.backup-complete" "$tmp/record"
before=$(listing "$r")
expect_eq "$(boot_run "$r" pev_boot_rollback "${stand_ins[@]}")" 3 "rollback, backup cut short: status"
grep -qF "pev: rollback refused: the store /pev_store holds no whole backup: no backup finished there" "$r.out" ||
  fail "rollback, backup cut short: message"
expect_eq "$(listing "$r")" "$before" "rollback, backup cut short: the root"
mv "$tmp/record" "$r/pev_store/.backup-complete"
expect_eq "$(boot_run "$r" pev_boot_rollback "${stand_ins[@]}")" 0 "rollback: status"
expect_eq "$(cat "$r/bin/ls" "$r/etc/os-release")" "old-ls
old-os" "rollback: the store's trees are back"
# (a kept entry the same as what the restore put back at its path goes; one that differs stays,
# named)
expect_eq "$(cat "$r/etc/machine-id" "$r/etc/hostname" "$r/etc/hostname.rpmorig" 2>&1; ls "$r/etc/machine-id.rpmorig" 2>&1)" "host-id
saved-name
live-name
ls: cannot access '$r/etc/machine-id.rpmorig': No such file or directory" \
  "rollback: the host's kept entry that differs from the restored one stays where it was kept, the same one goes"
grep -qF "pev: the host's /etc/hostname, which the switch kept at /etc/hostname.rpmorig, differs from what the restore put back at /etc/hostname; it stays at /etc/hostname.rpmorig" \
  "$r/var/log/pev-boot.log" "$r.out" || fail "rollback: the log names the kept entry that stays"
grep -qF "pev: 1 entries that the switch kept are the same as what the restore put back at their paths, and are removed; 1 stay where they were kept" \
  "$r/var/log/pev-boot.log" "$r.out" || fail "rollback: the log counts the kept entries that go"
[[ -e $r/.backup-complete ]] && fail "rollback: the store's completion record copied onto the root"
[[ -e $r/.pev_rollback.done ]] || fail "rollback: not marked done"
expect_eq "$(boot_run "$r" pev_boot_rollback "${stand_ins[@]}")" 0 "rollback: again"
grep -q "the rollback is done" "$r.out" || fail "rollback: a second run says it is done"
# After a switch of a workspace below each folder that pre-upgrade accepts: the first boot removes
# the old /opt aside and leaves the tool's folders and /root where they are; a rollback then brings
# the store's /opt and /root back whole, the tool's folders as they are (with what the upgrade
# wrote there since the backup, and the workspace), and a cut after the restore runs it again to
# the same end.
# saved_view DIR: the store's trees bin, etc, opt and root in DIR (the tool's folders and the
# workspace left out), each path with its type and each file's content.
saved_view() {
  (cd "$1" && find bin etc opt root \( -path 'opt/Velantrimox*' -o -path "${sw_ws#/}" \) -prune -o -printf '%p %y\n' |
    LC_ALL=C sort && find bin etc opt root \( -path 'opt/Velantrimox*' -o -path "${sw_ws#/}" \) -prune -o -type f \
    -exec md5sum {} + | LC_ALL=C sort)
}
for sw_ws in /opt/Velantrimox-upgrade/pev-workspace /opt/Velantrimox-client/pev-workspace /opt/Velantrimox/ws /root/pev-workspace; do
  row="workspace $sw_ws"
  for cut in "" rollback; do
    r=$tmp/ws-rollback$cut
    rm -rf "$r" "$r.out"
    mkdir -p "$r/var/log" "$r/etc/pev"
    ws_root "$r"
    printf '[workspace]\nworkspace = %s\n[backup]\nstore_path = /pev_store\n' "$sw_ws" >"$r/etc/pev/pev.conf"
    # (the host's /etc/machine-id, which no package owns, kept beside the new tree's own)
    echo host-id >"$r/etc/machine-id" && echo new-id >"$r$sw_ws/etc/machine-id"
    # The backup saved bin, etc, opt and root, the workspace empty (pre-upgrade empties it first).
    for d in bin etc opt root; do mkdir -p "$r/pev_store/$d" && cp -a "$r/$d/." "$r/pev_store/$d/"; done
    rm -rf "$r/pev_store$sw_ws" && mkdir "$r/pev_store$sw_ws"
    printf 'backup-complete 1\ntool=pev\n' >"$r/pev_store/.backup-complete"
    saved=$(saved_view "$r/pev_store")
    kept=$(tools "$r")
    expect_eq "$(boot_run "$r" pev_boot_switch)" 0 "$row: the switch at boot ($(tail -n 3 "$r.out"))"
    expect_eq "$(boot_run "$r" pev_first_boot)" 0 "$row: the first boot"
    [[ -e $r/.pev_old || -e $r/.pev_switch.journal || -e $r$sw_ws/.pre-upgrade-complete ]] &&
      fail "$row: the first boot left the old entries, the journal or the completion record"
    expect_eq "$(hosts_tools "$r")" "$kept" "$row: the first boot leaves the tool's folders where they are, whole"
    expect_eq "$(cd "$r" && cat opt/vendor/app root/.bashrc root/.bash_history opt/Velantrimox/lib/libnew.so opt/pev/upgrade_result)" "new-app
old-rc
history
new-so
success
kept: the host's /etc/machine-id, which no package owns, is kept at /etc/machine-id.rpmorig: the new system has its own entry there
kept: the new system's /opt/Velantrimox/repo/current.solv is kept in the workspace at $sw_ws/opt/Velantrimox/repo/current.solv: the host's own entry there, in a folder of the tool that stays, wins" \
      "$row: the first boot: the new /opt and the tool's new file, root's home as it was, the result names what was kept"
    # The upgrade's outputs since the backup; the switched system's pev.conf names the same store.
    echo later >"$r/opt/Velantrimox-upgrade/output/upgrade-check/job/env_check-job.json"
    kept=$(tools "$r")
    mkdir -p "$r/etc/pev" && cp "$r/pev_store/etc/pev/pev.conf" "$r/etc/pev/"
    if [[ -n $cut ]]; then
      expect_eq "$(boot_run "$r" pev_boot_rollback PEV_CUT_AFTER="$cut" "${stand_ins[@]}")" 99 "$row: the rollback cut after its restore"
    fi
    expect_eq "$(boot_run "$r" pev_boot_rollback "${stand_ins[@]}")" 0 "$row${cut:+ (cut first)}: the rollback ($(tail -n 3 "$r.out"))"
    # (the record of what the switch kept stays with it)
    expect_eq "$(saved_view "$r" | grep -v -e 'machine-id\.rpmorig' -e 'opt/pev/upgrade_kept' -e '^opt/pev d$')" "$saved" "$row${cut:+ (cut first)}: the rollback brings the old /opt and /root back whole"
    expect_eq "$(cat "$r/etc/machine-id" 2>&1; ls "$r/etc/machine-id.rpmorig" 2>&1)" "host-id
ls: cannot access '$r/etc/machine-id.rpmorig': No such file or directory" \
      "$row${cut:+ (cut first)}: the rollback removes the host's kept entry that is the same as the restored one"
    expect_eq "$(grep '^host ' "$r/opt/pev/upgrade_kept" 2>&1)" "host /etc/machine-id /etc/machine-id.rpmorig /etc/machine-id.rpmorig" \
      "$row${cut:+ (cut first)}: the rollback leaves the record of what the switch kept"
    expect_eq "$(cd "$r" && cat bin/ls root/.bashrc root/.bash_history opt/vendor/app)" "old-ls
old-rc
history
old-app" "$row${cut:+ (cut first)}: the old system after the rollback"
    expect_eq "$(tools "$r")" "$kept" "$row${cut:+ (cut first)}: the rollback leaves the tool's folders as they are"
  done
done
unset sw_ws
for store_case in missing empty; do
  r=$tmp/rollback-$store_case
  conf_root "$r"
  rm -rf "$r/pev_store"
  [[ $store_case == empty ]] && mkdir "$r/pev_store"
  before=$(listing "$r")
  expect_eq "$(boot_run "$r" pev_boot_rollback "${stand_ins[@]}")" 3 "rollback, store $store_case: status"
  grep -q "is missing or empty; the root stays as it is" "$r.out" || fail "rollback, store $store_case: message"
  expect_eq "$(listing "$r")" "$before" "rollback, store $store_case: the root"
  : >"$r/.pev_rollback.began"
  expect_eq "$(boot_run "$r" pev_boot_rollback "${stand_ins[@]}")" 1 "rollback, store $store_case after a restore began: status"
done
# A whole store that the restore itself refuses before it writes anything (another user may write
# it): the mark of a begun restore goes again, and the refusal is one no later boot mends.
r=$tmp/rollback-open
conf_root "$r"
mkdir -p "$r/pev_store/bin" "$r/pev_store/etc"
cp -a "$r/bin/." "$r/pev_store/bin/" && cp -a "$r/etc/." "$r/pev_store/etc/"
printf 'backup-complete 1\ntool=pev\n' >"$r/pev_store/.backup-complete"
chmod 0777 "$r/pev_store"
before=$(listing "$r")
expect_eq "$(boot_run "$r" pev_boot_rollback "${stand_ins[@]}")" 3 "rollback, store open to others: status"
grep -q "the store folder $r/pev_store is writable by its group and other users" "$r.out" ||
  fail "rollback, store open to others: the reason: $(tail -3 "$r.out")"
grep -q "pev: rollback refused: the restore from /pev_store was refused (the line above); the root stays as it is" \
  "$r.out" || fail "rollback, store open to others: message: $(tail -3 "$r.out")"
[[ -e $r/.pev_rollback.began ]] && fail "rollback, store open to others: the mark of a begun restore stays"
expect_eq "$(listing "$r")" "$before" "rollback, store open to others: the root"

# The rollback's /boot: the store's kernel, image and entries come back before its menu and
# environment, which the rollback entry's files outlive; the undone switch goes, and the restore is
# marked whole, before the menu is back. Killed at every call of its file tools (before it, and
# after the last), the next run comes only while the menu still names the rollback entry (the boot
# loader starts that entry again); every end is the store's system: its menu, the files it names,
# no switch journal or aside folder, and a root that the guard lets start.
t=$tmp/rb-template
conf_root "$t"
mkdir -p "$t/pev_store/bin" "$t/pev_store/etc/pev" "$t/pev_store/boot/grub2" "$t/pev_store/boot/loader/entries" \
  "$t/boot/grub2" "$t/boot/loader/entries"
cp -a "$t/bin/." "$t/pev_store/bin/"
cp -a "$t/etc/." "$t/pev_store/etc/"
printf 'default=old\n' >"$t/pev_store/boot/grub2/grub.cfg"
# The menu of the EFI system partition too (its folder only: the mounts are the sandbox tests').
mkdir -p "$t/pev_store/boot/efi/EFI/tess" "$t/boot/efi/EFI/tess"
printf 'default=old\n' >"$t/pev_store/boot/efi/EFI/tess/grub.cfg"
printf 'saved_entry=old\n' >"$t/pev_store/boot/grub2/grubenv"
printf 'linux /boot/vmlinuz-old\n' >"$t/pev_store/boot/loader/entries/old.conf"
echo old-kernel >"$t/pev_store/boot/vmlinuz-old"
echo old-image >"$t/pev_store/boot/initramfs-old.img"
find "$t/pev_store" -exec touch -h -d 2020-01-01 {} +
printf 'backup-complete 1\n' >"$t/pev_store/.backup-complete"
boot_run "$t" pev_boot_switch >/dev/null
mkdir -p "$t/etc/pev" && cp "$t/pev_store/etc/pev/pev.conf" "$t/etc/pev/"
printf 'default=rollback\n' >"$t/boot/grub2/grub.cfg"
printf 'default=rollback\n' >"$t/boot/efi/EFI/tess/grub.cfg"
printf 'saved_entry=rollback\n' >"$t/boot/grub2/grubenv"
printf 'linux /boot/vmlinuz-rollback\n' >"$t/boot/loader/entries/rollback.conf"
echo new-kernel >"$t/boot/vmlinuz-new"
echo kernel >"$t/boot/vmlinuz-rollback"
echo image >"$t/boot/initramfs-rollback.img"
ln -s "$top/tests/support/dracut/97vxcut/cut-tool" "$tmp/cut-bin/rsync"
ln -s "$top/tests/support/dracut/97vxcut/cut-tool" "$tmp/cut-bin/cp"
ln -s "$top/tests/support/dracut/97vxcut/cut-tool" "$tmp/cut-bin/ln"
rollback_tools() { # rollback_tools ROOT [ENV...]: pev_boot_rollback through the cut tools
  local r=$1
  shift
  rm -rf "$r.state"
  boot_run "$r" pev_boot_rollback PATH="$tmp/cut-bin:$mount_bin:$PATH" VX_MOUNT_LOG=/dev/null VX_CUT_STATE="$r.state" VX_CUT_LOG="$r.ops" \
    VX_CUT_ACTION=kill "$@"
}
boot_listing() { (cd "$1/boot" && find . -printf '%p %y\n' | LC_ALL=C sort && find . -type f -exec md5sum {} + | LC_ALL=C sort); }
want_boot=$(boot_listing "$t/pev_store")
r=$tmp/rb-whole
cp -a "$t" "$r"
expect_eq "$(rollback_tools "$r")" 0 "rollback of /boot: status"
expect_eq "$(boot_listing "$r")" "$want_boot" "rollback of /boot: the store's /boot"
calls=$(grep -c '^VX-OP' "$r.ops")
((calls > 10)) || fail "rollback of /boot: only $calls file tool calls"
rsyncs=$(grep -n '^VX-OP [0-9]* rsync' "$r.ops" | tail -n1 | cut -d: -f1)
menu=$(grep -n "^VX-OP [0-9]* mv .*/boot/grub2/.pev_restore.grub.cfg" "$r.ops" | cut -d: -f1)
retire=$(grep -n "^VX-OP [0-9]* mv .*/.pev_old " "$r.ops" | cut -d: -f1)
drop=$(grep -n "^VX-OP [0-9]* rm .*/boot/vmlinuz-rollback" "$r.ops" | cut -d: -f1)
[[ -n $rsyncs && -n $menu && -n $retire && -n $drop ]] && ((rsyncs < retire && retire < menu && menu < drop)) ||
  fail "rollback of /boot: the order of /boot's restore, the retired switch, the menu and the rollback files: $(cat "$r.ops")"
[[ -e $r/.pev_rollback.done && ! -e $r/.pev_rollback.began && ! -e $r/.pev_rollback.fstab ]] ||
  fail "rollback of /boot: the marks at the end"
guard_run() { # guard_run ROOT: pev_rollback_guard's status on ROOT
  local status=0
  PEV_LOG_FILE=/dev/null bash -c '. "$1"; . "$2/lib.sh"; pev_rollback_guard "$3"' guard "$logging" "$module" "$1" \
    >/dev/null 2>&1 || status=$?
  echo "$status"
}
for ((k = 1; k <= calls; k++)); do
  whens=before
  ((k < calls)) || whens="before after" # after a call is before the next one
  for when in $whens; do
    r=$tmp/rb-cut
    rm -rf "$r" "$r.out" "$r.ops"
    cp -a "$t" "$r"
    got=$(rollback_tools "$r" VX_CUT="any:$k:$when")
    expect_eq "$got" 137 "rollback cut at call $k $when: killed"
    runs=0
    while grep -qs rollback "$r/boot/grub2/grub.cfg" "$r/boot/efi/EFI/tess/grub.cfg" && ((runs++ < 2)); do
      expect_eq "$(boot_run "$r" pev_boot_rollback "${stand_ins[@]}")" 0 "rollback cut at call $k $when: run $runs again"
    done
    expect_eq "$(cat "$r/boot/grub2/grub.cfg" "$r/boot/efi/EFI/tess/grub.cfg" "$r/boot/vmlinuz-old" "$r/boot/initramfs-old.img" "$r/bin/ls")" "default=old
default=old
old-kernel
old-image
old-ls" "rollback cut at call $k $when: the old system's menu, kernel, image and tree"
    [[ -e $r/.pev_switch.journal || -e $r/.pev_old ]] && fail "rollback cut at call $k $when: the switch's journal or aside folder stays"
    expect_eq "$(guard_run "$r")" 0 "rollback cut at call $k $when: the guard lets the old system start"
    # What a cut left of the loader step the restored system's guard ends: the marks but the done
    # mark, the copy of the fstab, the kept place of the store and the rollback entry's files go.
    PEV_LOG_FILE=/dev/null bash -c '. "$1"; . "$2/lib.sh"; pev_rollback_tidy "$3"' tidy "$logging" "$module" "$r" >>"$r.out" 2>&1 ||
      fail "rollback cut at call $k $when: the guard's tidy: $(tail -3 "$r.out")"
    expect_eq "$(cd "$r" && ls -A | grep '^\.pev_rollback' | tr '\n' ' '; ls boot | grep -c rollback)" ".pev_rollback.done 0" \
      "rollback cut at call $k $when: the marks and the rollback entry's files after the guard"
  done
done

# A rollback cut in its restore, on a host whose saved fstab differs from the running one (the
# running system's /data, the saved system's /srv): the fstab it mounted by is kept beside its
# marks, with the place where it reached the store, and the next boot mounts the host by that copy,
# not by the root's fstab restored in part; the console's line of its wait for the device names
# that copy.
r=$tmp/rollback-fstab
conf_root "$r"
mkdir -p "$r/pev_store/bin" "$r/pev_store/etc/pev"
cp -a "$r/bin/." "$r/pev_store/bin/" && cp -a "$r/etc/." "$r/pev_store/etc/"
printf 'backup-complete 1\ntool=pev\n' >"$r/pev_store/.backup-complete"
boot_run "$r" pev_boot_switch >/dev/null
mkdir -p "$r/etc/pev" "$r/data" && cp "$r/pev_store/etc/pev/pev.conf" "$r/etc/pev/"
printf '/dev/vda1 / ext4 defaults 0 1\n/dev/vx-kept1 /data xfs defaults 0 0\n' >"$r/etc/fstab"
running_fstab=$(cat "$r/etc/fstab")
expect_eq "$(boot_run "$r" pev_boot_rollback "${stand_ins[@]}" PEV_CUT_AFTER=rollback)" 99 "rollback, fstab changed: cut in the restore"
expect_eq "$(cat "$r/.pev_rollback.fstab" 2>&1)" "$running_fstab" "rollback, fstab changed: the copy beside the marks"
expect_eq "$(cat "$r/.pev_rollback.store" 2>&1)" /pev_store "rollback, fstab changed: the store's place beside the marks"
grep -q " /srv " "$r/etc/fstab" || fail "rollback, fstab changed: the saved fstab is not restored before the cut"
expect_eq "$(boot_run "$r" pev_boot_rollback PATH="$mount_bin:$PATH" VX_MOUNT_LOG="$r.mounts" VX_CONSOLE=yes)" 0 "rollback, fstab changed: the next boot"
grep -q "^mount .*/dev/vx-kept1 $r/data\$" "$r.mounts" && ! grep -q " $r/srv\$" "$r.mounts" ||
  fail "rollback, fstab changed: the next boot's mounts: $(cat "$r.mounts")"
grep -qF "resuming the rollback's restore; the host's file systems are mounted by /.pev_rollback.fstab" "$r.out" ||
  fail "rollback, fstab changed: the line of the copy"
grep -qF "console: pev: waiting up to 0 s for /dev/vx-kept1, which $r/.pev_rollback.fstab names" "$r.out" ||
  fail "rollback, fstab changed: the console's line of the wait: $(grep 'console: ' "$r.out")"
[[ -e $r/.pev_rollback.done && ! -e $r/.pev_rollback.began && ! -e $r/.pev_rollback.fstab && ! -e $r/.pev_rollback.store ]] ||
  fail "rollback, fstab changed: the marks at the end"

# The boot log after a power cut: the NUL bytes that stand at the end of a log whose length
# reached the disk before its text (the log, and the switch's own log beside its journal) are
# dropped before the next boot's lines join it, each of those lines there, flushed.
r=$tmp/log-nul
mkdir -p "$r/var/log"
printf 'the cut boot\n\0\0\0\0\0\0' >"$r/var/log/pev-boot.log"
printf 'waiting line\n\0\0\0' >"$r/.pev-boot.log"
printf 'switch line\n\0\0' >"$r/.pev_switch.log"
PEV_LOG_FILE=/dev/null bash -c '. "$1"; . "$2/lib.sh"; pev_boot_log "$3" "$3/var/log/pev-boot.log"
  log_info "the resumed boot"; pev_carry_log "$3" "$PEV_LOG_FILE"; pev_boot_log_end' log "$logging" "$module" "$r" >/dev/null 2>&1
expect_eq "$(tr -cd '\000' <"$r/var/log/pev-boot.log" | wc -c)" 0 "the boot log after a cut: NUL bytes"
expect_eq "$(sed 's/^[0-9-]* [0-9:]* //' "$r/var/log/pev-boot.log")" "the cut boot
waiting line
[INFO] the resumed boot
switch line" "the boot log after a cut: its lines"
[[ -e $r/.pev-boot.log || -e $r/.pev_switch.log ]] && fail "the boot log after a cut: the joined files stay"

# ---------------------------------------------------------------- a failed switch at boot
# A switch whose rename fails at boot is undone; then (pev-boot.sh, status 1) the old system records
# the failure (its upgrade_result, a unit that fails at every boot and a login message, naming the
# log) and the boot loader's configuration of the store's /boot comes back (the upgrade's loader
# entry, which the store lacks, goes): the machine restarts into the entry of before the upgrade.
# A second call finds that configuration in place and asks no restart; a store without /boot
# leaves the upgrade entry and asks none either. Killed at every file tool call of the later boot
# that restores the entry, the upgrade entry (its menu still the default) boots again until the
# menu is the store's; every end is the store's menu and environment with the failure recorded.
# With a store without /boot the same holds for the copy that the upgrade stage saved in the old
# root's /opt/pev/loader_before, which stays as it was.
# failed_boot ROOT [ENV...]: pev_boot_switch, then pev_switch_failed when it ends with 1, as
# pev-boot.sh runs them; prints both statuses ("-" when not run).
failed_boot() {
  local r=$1
  shift
  step "$@" PEV_LOG_FILE="$r/var/log/pev-boot.log" bash -c '
    . "$1"; . "$2/lib.sh"
    export VX_CUT_PID=$$
    s=0; pev_boot_switch "$3" || s=$?
    f=-; if [ $s = 1 ]; then f=0; pev_switch_failed "$3" || f=$?; fi
    echo "$s $f" >&3' failed "$logging" "$module" "$r" 3>&1 >>"$r.out" 2>&1 || true
}
failed_tools() { # failed_tools ROOT [ENV...]: failed_boot through the cut tools, their counts fresh
  local r=$1
  shift
  rm -rf "$r.state"
  failed_boot "$r" PATH="$tmp/cut-bin:$PATH" VX_CUT_STATE="$r.state" VX_CUT_LOG="$r.ops" VX_CUT_ACTION=kill "$@"
}
t=$tmp/failed-template
conf_root "$t"
mkdir -p "$t/pev_store/boot/grub2" "$t/pev_store/boot/loader/entries" "$t/boot/grub2" "$t/boot/loader/entries"
printf 'default=old\n' >"$t/pev_store/boot/grub2/grub.cfg"
# The menu of the EFI system partition too (its folder only: the mounts are the sandbox tests').
mkdir -p "$t/pev_store/boot/efi/EFI/tess" "$t/boot/efi/EFI/tess"
printf 'default=old\n' >"$t/pev_store/boot/efi/EFI/tess/grub.cfg"
printf 'saved_entry=old\n' >"$t/pev_store/boot/grub2/grubenv"
printf 'linux /boot/vmlinuz-old\n' >"$t/pev_store/boot/loader/entries/old.conf"
cp -a "$t/pev_store/boot/loader" "$t/boot/"
printf 'default=upgrade\n' >"$t/boot/grub2/grub.cfg"
printf 'saved_entry=upgrade\n' >"$t/boot/grub2/grubenv"
printf 'linux /boot/vmlinuz-new\n' >"$t/boot/loader/entries/upgrade.conf"
# The first boot of the upgrade entry: step 3's rename (mv 4) fails, the switch is undone.
r=$tmp/failed
cp -a "$t" "$r"
expect_eq "$(failed_tools "$r" VX_FAIL=mv:4)" "1 0" "failed switch: the switch's and the entry's statuses"
system_part() { old_listing "$1" | grep -vE '(^| )\./(boot|pev_store/boot|opt|etc/systemd|etc/motd\.d|etc/pev|pev_ws/new/\.pev_package_paths|pev_ws/new/\.pev_host_record)( |/|$)'; }
expect_eq "$(system_part "$r")" "$(system_part "$tmp/pristine")" "failed switch: the old system whole"
expect_eq "$(cat "$r/boot/grub2/grub.cfg" "$r/boot/grub2/grubenv"; ls "$r/boot/loader/entries")" "default=old
saved_entry=old
old.conf" "failed switch: the store's menu, environment and entries, the upgrade's entry gone"
grep -qx "failed: the switch to the upgraded system failed at boot; the old system runs, whole. See /var/log/pev-boot.log" \
  "$r/opt/pev/upgrade_result" || fail "failed switch: the result: $(cat "$r/opt/pev/upgrade_result" 2>&1)"
grep -q "See /var/log/pev-boot.log" "$r/etc/motd.d/pev-upgrade-failed" || fail "failed switch: no login message"
[[ $(readlink "$r/etc/systemd/system/multi-user.target.wants/pev-upgrade-failed.service") == ../pev-upgrade-failed.service ]] &&
  grep -qx 'ExecStart=/bin/false' "$r/etc/systemd/system/pev-upgrade-failed.service" ||
  fail "failed switch: the failing unit is not enabled"
# A reason with what a unit file reads otherwise (a second line of mount's, quotes, %, $, \):
# on one line, each written so that systemd reads it back as it is.
q=$tmp/quoted-record
mkdir -p "$q/var/log"
PEV_LOG_FILE=$q.log bash -c '. "$1"; . "$2/lib.sh"; pev_record_failed_switch "$3" "$4"' rec "$logging" "$module" "$q" \
  $'mount: "LABEL=x" 50% $HOME \\n\ndmesg(1) may have more information' >/dev/null 2>&1
expect_eq "$(grep '^ExecStart=/bin/echo' "$q/etc/systemd/system/pev-upgrade-failed.service")" \
  'ExecStart=/bin/echo "mount: \"LABEL=x\" 50%% $$HOME \\n dmesg(1) may have more information"' "the failing unit of a reason with quotes"
record=$(grep -n '^VX-OP [0-9]* mv .*upgrade_result.new' "$r.ops" | cut -d: -f1)
menu=$(grep -n '^VX-OP [0-9]* mv .*/boot/grub2/.pev_restore.grub.cfg' "$r.ops" | cut -d: -f1)
[[ -n $record && -n $menu ]] && ((record < menu)) || fail "failed switch: the record is not on the disk before the menu: $(cat "$r.ops")"
expect_eq "$(failed_boot "$r")" "1 1" "failed switch, the entry of before the upgrade booting it again: no restart"
grep -q "the boot loader's configuration is the one of before the upgrade; no restart" "$r.out" || fail "failed switch: second call's reason"
# A boot of the upgrade entry that finds no workspace (a bind made at run time is gone at boot),
# and one whose host changed after the upgrade stage (an account added): refused, nothing moved,
# the reason recorded where the first boot's failures go and the menu of before the upgrade back.
changed="; run pre-upgrade again to lay the new system from the host as it is now (Velantrimox-upgrade-plus pre-upgrade), then Velantrimox-upgrade-plus upgrade"
while IFS='|' read -r name setup reason; do
  r=$tmp/failed-$name
  cp -a "$t" "$r"
  (cd "$r" && eval "$setup")
  eval "reason=\"$reason\""
  expect_eq "$(failed_boot "$r")" "1 0" "failed switch, $name: statuses"
  grep -qxF "failed: the switch to the upgraded system was refused at boot: $reason; nothing moved and the old system runs, whole. See /var/log/pev-boot.log" \
    "$r/opt/pev/upgrade_result" || fail "failed switch, $name: the result: $(cat "$r/opt/pev/upgrade_result" 2>&1)"
  expect_eq "$(cat "$r/boot/grub2/grub.cfg" "$r/bin/ls")" $'default=old\nold-ls' "failed switch, $name: the store's menu, the old system"
  [[ -e $r/.pev_switch.journal || -e $r/.pev_old ]] && fail "failed switch, $name: something moved"
done <<'CASES'
workspace-gone|mv pev_ws/new pev_ws/away|the workspace /pev_ws/new that $r/etc/pev/pev.conf names is not there (a bind mount made at run time, gone at boot, or a workspace removed since the upgrade stage): this boot of the upgrade entry has nothing to switch to
account-added|echo 'bob:x:1001:1001::/home/bob:/bin/sh' >>etc/passwd|the host changed since pre-upgrade read it: /etc/passwd (new)$changed
CASES
r=$tmp/failed-no-boot
cp -a "$t" "$r"
rm -rf "$r/pev_store/boot"
expect_eq "$(failed_tools "$r" VX_FAIL=mv:4)" "1 1" "failed switch, store without /boot: statuses"
grep -q "the switch was undone, but the upgrade entry stays the default: neither the store '/pev_store' nor /opt/pev/loader_before holds" "$r.out" ||
  fail "failed switch, store without /boot: reason"
[[ -f $r/opt/pev/upgrade_result ]] || fail "failed switch, store without /boot: not recorded"
# ... and with no store that could be read (its file system did not mount): the line says so.
got=$(PEV_LOG_FILE=/dev/null bash -c '. "$1"; . "$2/lib.sh"; pev_loader_back "$3" ""; echo "status $?"' failed \
  "$logging" "$module" "$r" 2>&1)
[[ $got == *"neither the switch's store (none could be read) nor /opt/pev/loader_before holds"*"status 1" ]] ||
  fail "failed switch, no store read: '$got'"
# A store without /boot, but the upgrade stage saved the configuration of before in the old root's
# /opt/pev/loader_before (pev_save_loader): the switch undone brings that back, only read.
r=$tmp/failed-saved
cp -a "$t" "$r"
rm -rf "$r/pev_store/boot"
mkdir -p "$r/opt/pev/loader_before"
cp -a "$t/pev_store/boot" "$r/opt/pev/loader_before/"
saved=$(old_listing "$r/opt/pev/loader_before")
expect_eq "$(failed_tools "$r" VX_FAIL=mv:4)" "1 0" "failed switch, store without /boot, saved loader: statuses"
expect_eq "$(cat "$r/boot/grub2/grub.cfg" "$r/boot/grub2/grubenv" "$r/boot/efi/EFI/tess/grub.cfg"; ls "$r/boot/loader/entries")" "default=old
saved_entry=old
default=old
old.conf" "failed switch, saved loader: the saved menus, environment and entries, the upgrade's entry gone"
expect_eq "$(old_listing "$r/opt/pev/loader_before")" "$saved" "failed switch, saved loader: the record as it was"
grep -q "is back from /opt/pev/loader_before" "$r.out" || fail "failed switch, saved loader: no line of it"
expect_eq "$(failed_boot "$r")" "1 1" "failed switch, saved loader, the entry of before booting it again: no restart"

# pev_save_loader: ROOT's loader files and the default kernel saved whole, then kept.
r=$tmp/save
mkdir -p "$r/boot/grub2" "$r/boot/loader/entries" "$r/boot/efi/EFI/tess"
printf 'saved_entry=old\n' >"$r/boot/grub2/grubenv"
printf 'linux /boot/vmlinuz-old\n' >"$r/boot/loader/entries/old.conf"
printf 'default=old\n' >"$r/boot/efi/EFI/tess/grub.cfg"
save() { bash -c '. "$1"; . "$2/lib.sh"; pev_save_loader "$3" "$4" "${5:-}"' save "$logging" "$module" "$@" >>"$r.out" 2>&1; }
save "$r" /boot/vmlinuz-old || fail "pev_save_loader: status"
expect_eq "$(cd "$r/opt/pev/loader_before" && find . -type f | LC_ALL=C sort && cat default)" "./boot/efi/EFI/tess/grub.cfg
./boot/grub2/grubenv
./boot/loader/entries/old.conf
./default
kernel /boot/vmlinuz-old" "pev_save_loader: the record"
printf 'saved_entry=upgrade\n' >"$r/boot/grub2/grubenv"
save "$r" /boot/vmlinuz-new || fail "pev_save_loader, again: status"
expect_eq "$(cat "$r/opt/pev/loader_before/boot/grub2/grubenv" "$r/opt/pev/loader_before/default")" "saved_entry=old
kernel /boot/vmlinuz-old" "pev_save_loader, again: the record of before kept"
# With the id of the upgrade: the same upgrade run again keeps its record; a later upgrade (another
# id, or a record of none) saves afresh, whole, with no temporary left.
rm -rf "$r/opt/pev/loader_before"
printf 'saved_entry=old\n' >"$r/boot/grub2/grubenv"
save "$r" /boot/vmlinuz-old upgrade-1 || fail "pev_save_loader with an id: status"
printf 'saved_entry=upgrade\n' >"$r/boot/grub2/grubenv"
save "$r" /boot/vmlinuz-new upgrade-1 || fail "pev_save_loader, the same upgrade again: status"
expect_eq "$(cat "$r/opt/pev/loader_before/boot/grub2/grubenv" "$r/opt/pev/loader_before/id")" "saved_entry=old
upgrade-1" "pev_save_loader, the same upgrade again: its record kept"
printf 'saved_entry=second\n' >"$r/boot/grub2/grubenv"
rm "$r/boot/loader/entries/old.conf"
save "$r" /boot/vmlinuz-second upgrade-2 || fail "pev_save_loader, a later upgrade: status"
expect_eq "$(cd "$r/opt/pev" && find . | LC_ALL=C sort && cat loader_before/boot/grub2/grubenv loader_before/default loader_before/id)" ".
./loader_before
./loader_before/boot
./loader_before/boot/efi
./loader_before/boot/efi/EFI
./loader_before/boot/efi/EFI/tess
./loader_before/boot/efi/EFI/tess/grub.cfg
./loader_before/boot/grub2
./loader_before/boot/grub2/grubenv
./loader_before/default
./loader_before/id
saved_entry=second
kernel /boot/vmlinuz-second
upgrade-2" "pev_save_loader, a later upgrade: its own record, whole, in place of the earlier one"
r=$tmp/save-fails
mkdir -p "$r/boot/grub2" "$r/opt"
printf 'saved_entry=old\n' >"$r/boot/grub2/grubenv"
: >"$r/opt/pev"
save "$r" && fail "pev_save_loader, /opt/pev a file: status 0"
grep -q "could not be saved in /opt/pev/loader_before" "$r.out" || fail "pev_save_loader, /opt/pev a file: no reason"
grep -q "\[ERROR\] pev: the boot loader's configuration could not be saved in /opt/pev/loader_before" "$PEV_LOG_FILE" ||
  fail "pev_save_loader, /opt/pev a file: the reason is not in the log"
# The later boot of the upgrade entry, killed at each of its file tool calls: the template is the
# switch undone at an earlier boot whose restore of the entry never ran.
failed_boot "$t" PATH="$tmp/cut-bin:$PATH" VX_CUT_STATE="$t.state" VX_CUT_LOG=/dev/null VX_FAIL=mv:4 >/dev/null
printf 'default=upgrade\n' >"$t/boot/grub2/grub.cfg"
printf 'saved_entry=upgrade\n' >"$t/boot/grub2/grubenv"
printf 'linux /boot/vmlinuz-new\n' >"$t/boot/loader/entries/upgrade.conf"
rm -rf "$t/opt/pev/upgrade_result" "$t/etc/motd.d" "$t/etc/systemd" "$t.out" "$t.state"
# The same with a store that holds no /boot and the menu of before saved in the old root's
# /opt/pev/loader_before: every end is the saved menu, the record as it was.
t2=$tmp/failed-saved-template
cp -a "$t" "$t2"
mkdir -p "$t2/opt/pev/loader_before"
mv "$t2/pev_store/boot" "$t2/opt/pev/loader_before/"
saved=$(old_listing "$t2/opt/pev/loader_before")
for tpl in "$t" "$t2"; do
  name="failed switch"
  [[ $tpl == "$t" ]] || name="failed switch, saved loader"
  r=$tmp/failed-whole
  rm -rf "$r" "$r.out" "$r.ops"
  cp -a "$tpl" "$r"
  expect_eq "$(failed_tools "$r")" "1 0" "$name, a later boot: statuses"
  calls=$(grep -c '^VX-OP' "$r.ops")
  ((calls > 8)) || fail "$name, a later boot: only $calls file tool calls"
  for ((k = 1; k <= calls; k++)); do
    whens=before
    ((k < calls)) || whens="before after"
    for when in $whens; do
      r=$tmp/failed-cut
      rm -rf "$r" "$r.out" "$r.ops"
      cp -a "$tpl" "$r"
      got=$(failed_tools "$r" VX_CUT="any:$k:$when")
      [[ $got == "" ]] || fail "$name cut at call $k $when: not killed ($got)"
      runs=0
      while grep -q upgrade "$r/boot/grub2/grub.cfg" && ((runs++ < 2)); do
        expect_eq "$(failed_boot "$r")" "1 0" "$name cut at call $k $when: run $runs again"
      done
      expect_eq "$(cat "$r/boot/grub2/grub.cfg" "$r/boot/grub2/grubenv" "$r/boot/loader/entries/old.conf" "$r/opt/pev/upgrade_result" | cut -c1-16)" "default=old
saved_entry=old
linux /boot/vmli
failed: the swit" "$name cut at call $k $when: the menu, environment and entry of before, the failure recorded"
      [[ $tpl == "$t" ]] || expect_eq "$(old_listing "$r/opt/pev/loader_before")" "$saved" "$name cut at call $k $when: the record as it was"
    done
  done
done

# ---------------------------------------------------------------- a complete switch whose first-boot unit fails
# The switch completes, then laying in the first-boot unit fails: a new tree whose etc/systemd is
# no folder, or the last mkdir, cp, chmod, ln or sync of the boot failing as on a full disk. The
# switch is never turned round: status 0 (pev-boot.sh and pev.sh restore no menu and restart
# nothing), the journal complete, the new tree in place, the failure with its status in the log,
# on the console and in the new system's upgrade_result. The next boot lays the unit in; its first
# boot ends the failure's record. The unit is enabled only once its files are flushed.
unit_bin=$tmp/unit-bin
mkdir -p "$unit_bin" "$tmp/mkdir-bin"
for t in cp chmod ln sync; do ln -s "$top/tests/support/dracut/97vxcut/cut-tool" "$unit_bin/$t"; done
# (the cut tool runs mkdir itself: a mkdir that fails for the unit's folders stands in for it)
printf '#!/bin/sh
case "$*" in *first_boot*) echo "mkdir: No space left on device" >&2; exit 1 ;; esac
exec %s "$@"
' \
  "$(command -v mkdir)" >"$tmp/mkdir-bin/mkdir"
chmod 0755 "$tmp/mkdir-bin/mkdir"
unit_tools() { # unit_tools ROOT [ENV...]: failed_boot through the file tools of unit-bin
  local r=$1
  shift
  rm -rf "$r.state"
  failed_boot "$r" PATH="$unit_bin:$PATH" VX_CUT_STATE="$r.state" VX_CUT_LOG="$r.ops" VX_CUT_ACTION=kill "$@"
}
r=$tmp/unit-count
conf_root "$r"
expect_eq "$(unit_tools "$r")" "0 -" "first-boot unit: a whole boot"
# The unit's file and its scripts flushed before the unit is enabled: a power cut between leaves no
# enabled unit that is empty (a later boot takes an enabled unit for laid).
awk '/ sync .*\/etc\/systemd\/system\/pev-first-boot\.service/ && !unit { unit = NR }
  / sync .*\/opt\/pev\/first_boot\/pev-first-boot\.sh/ && !script { script = NR }
  / ln -sf / && !link { link = NR }
  END { exit !(unit && script && link && unit < link && script < link) }' "$tmp/unit-count.ops" ||
  fail "first-boot unit: enabled before its files are flushed: $(grep -e ' sync ' -e ' ln ' "$tmp/unit-count.ops")"
while read -r name setup; do
  r=$tmp/unit-$name
  conf_root "$r"
  fault=()
  case $setup in
    fail:*)
      tool=${setup#fail:}
      # (the last call of the tool that lays the unit in; the unmounts' flushes come after it)
      fault=("VX_FAIL=$tool:$(grep "^VX-OP [0-9]* $tool " "$tmp/unit-count.ops" | grep -n -e /first_boot -e /systemd/ |
        tail -n 1 | cut -d: -f1)")
      ;;
    mkdir) fault=("PATH=$tmp/mkdir-bin:$PATH") ;;
    *) (cd "$r" && eval "$setup") ;;
  esac
  expect_eq "$(unit_tools "$r" "${fault[@]}")" "0 -" "first-boot unit, $name: the statuses (no undo, no menu, no restart)"
  expect_eq "$(tail -n1 "$r/.pev_switch.journal" 2>&1)" complete "first-boot unit, $name: the journal"
  expect_eq "$(cat "$r/etc/os-release" "$r/.pev_old/etc/os-release")" "new-os
old-os" "first-boot unit, $name: the new tree in place, the old one aside"
  grep -q "could not be laid in (status [1-9][0-9]*); /.pev_old and the upgrade entry stay" "$r/var/log/pev-boot.log" ||
    fail "first-boot unit, $name: the failure is not logged: $(tail -n 3 "$r/var/log/pev-boot.log")"
  grep -q "^failed: the switch to the upgraded system is complete and the upgraded system runs, but its first-boot unit could not be laid in.*See /var/log/pev-boot.log$" \
    "$r/opt/pev/upgrade_result" || fail "first-boot unit, $name: the record: $(cat "$r/opt/pev/upgrade_result" 2>&1)"
done <<'CASES'
systemd-file rm -rf pev_ws/new/etc/systemd && echo not-a-folder >pev_ws/new/etc/systemd
mkdir mkdir
cp fail:cp
chmod fail:chmod
ln fail:ln
sync fail:sync
CASES
# The fault gone, the next boot lays the unit in; the first boot then ends the failure's record.
r=$tmp/unit-ln
expect_eq "$(failed_boot "$r")" "0 -" "first-boot unit after the fault: the statuses"
[[ -L $r/etc/systemd/system/multi-user.target.wants/pev-first-boot.service ]] || fail "first-boot unit after the fault: not laid in"
[[ -L $r/etc/systemd/system/multi-user.target.wants/pev-upgrade-failed.service ]] || fail "first-boot unit: no failing unit"
expect_eq "$(boot_run "$r" pev_first_boot)" 0 "first-boot unit after the fault: the first boot"
expect_eq "$(cat "$r/opt/pev/upgrade_result")" success "first-boot unit after the fault: the result"
[[ -e $r/etc/systemd/system/multi-user.target.wants/pev-upgrade-failed.service || -e $r/etc/motd.d/pev-upgrade-failed ]] &&
  fail "first-boot unit after the fault: the failure's record stays"

# ---------------------------------------------------------------- the boot file systems of a failed switch
# The old system's fstab places /boot and the EFI system partition at /boot/efi on file systems
# of their own: the restore of the menu of before the upgrade mounts both (the parent first) and
# unmounts them after it (stand-ins that record, behind the cut tool). Cut before or after each
# mount and unmount, the later boots of the upgrade entry run until the store's menu is back, and
# every end is the store's menu on both with the failure recorded; an EFI partition that cannot
# be mounted (nor at the mount's second try) unmounts /boot again, changes no menu and asks no restart, and the next boot does it.
esp_boot() { # esp_boot ROOT [ENV...]: failed_boot with the mount stand-ins through the cut tool
  local r=$1
  shift
  rm -rf "$r.state"
  failed_boot "$r" PATH="$esp_bin:$mount_bin:$PATH" VX_MOUNT_LOG="$r.mounts" VX_CUT_STATE="$r.state" VX_CUT_LOG="$r.ops" \
    VX_CUT_ACTION=kill "$@"
}
t=$tmp/esp-template
conf_root "$t"
printf '/dev/vdc1 /boot/efi vfat umask=0077 0 0\n/dev/vdc2 /boot ext4 defaults 0 0\n' >>"$t/etc/fstab"
mkdir -p "$t/pev_store/boot/grub2" "$t/pev_store/boot/efi/EFI/tess" "$t/boot/grub2" "$t/boot/efi/EFI/tess"
printf 'default=old\n' >"$t/pev_store/boot/grub2/grub.cfg"
printf 'default=old\n' >"$t/pev_store/boot/efi/EFI/tess/grub.cfg"
# The switch undone at an earlier boot whose restore of the menu never ran.
failed_boot "$t" PATH="$tmp/cut-bin:$mount_bin:$PATH" VX_MOUNT_LOG=/dev/null VX_CUT_STATE="$t.state" VX_CUT_LOG=/dev/null \
  VX_FAIL=mv:4 >/dev/null
printf 'default=upgrade\n' >"$t/boot/grub2/grub.cfg"
printf 'default=upgrade\n' >"$t/boot/efi/EFI/tess/grub.cfg"
rm -rf "$t/opt/pev/upgrade_result" "$t/etc/motd.d" "$t/etc/systemd" "$t.out" "$t.state"
r=$tmp/esp-whole
cp -a "$t" "$r"
expect_eq "$(esp_boot "$r")" "1 0" "boot file systems: the statuses"
expect_eq "$(cut -d' ' -f1-2 "$r.mounts" | tr '\n' ' ')" \
  "mount -t mount -t mount -t umount $r/boot/efi umount $r/boot umount $r/srv mount -t mount -t umount $r/boot/efi umount $r/boot " \
  "boot file systems: the host's for the switch, then the boot's for the menu, each unmounted in turn"
expect_eq "$(sed -n '2p;7p' "$r.mounts")" "mount -t ext4 -o defaults,rw /dev/vdc2 $r/boot
mount -t ext4 -o defaults /dev/vdc2 $r/boot" "boot file systems: /boot first"
# (mounts and unmounts 1 to 3 are the host's, around the switch)
for spec in mount:4 mount:5 umount:4 umount:5; do
  for when in before after; do
    r=$tmp/esp-cut
    rm -rf "$r" "$r.out" "$r.ops" "$r.mounts"
    cp -a "$t" "$r"
    expect_eq "$(esp_boot "$r" VX_CUT="$spec:$when")" "" "boot file systems, cut $when $spec: killed"
    runs=0
    while grep -q upgrade "$r/boot/grub2/grub.cfg" "$r/boot/efi/EFI/tess/grub.cfg" && ((runs++ < 2)); do
      expect_eq "$(esp_boot "$r")" "1 0" "boot file systems, cut $when $spec: run $runs again"
    done
    expect_eq "$(cat "$r/boot/grub2/grub.cfg" "$r/boot/efi/EFI/tess/grub.cfg" "$r/opt/pev/upgrade_result" | cut -c1-16)" "default=old
default=old
failed: the swit" "boot file systems, cut $when $spec: the store's menus, the failure recorded"
  done
done
r=$tmp/esp-fail
cp -a "$t" "$r"
expect_eq "$(esp_boot "$r" VX_FAIL=mount:5,mount:6)" "1 1" "boot file systems, the EFI partition not mounted: the statuses"
expect_eq "$(cat "$r/boot/grub2/grub.cfg" "$r/boot/efi/EFI/tess/grub.cfg")" "default=upgrade
default=upgrade" "boot file systems, the EFI partition not mounted: the menus"
expect_eq "$(cut -d' ' -f1-2 "$r.mounts" | tr '\n' ' ')" \
  "mount -t mount -t mount -t umount $r/boot/efi umount $r/boot umount $r/srv mount -t umount $r/boot " \
  "boot file systems, the EFI partition not mounted: /boot unmounted again"
expect_eq "$(esp_boot "$r")" "1 0" "boot file systems, the EFI partition not mounted: the next boot"
expect_eq "$(cat "$r/boot/grub2/grub.cfg" "$r/boot/efi/EFI/tess/grub.cfg")" "default=old
default=old" "boot file systems, the EFI partition not mounted: the next boot's menus"

# ---------------------------------------------------------------- no switch without a whole backup
# A switch that would start while the store holds no completion record (a backup cut short after
# the upgrade stage): refused with status 1 before anything moved, the reason logged; the failure's
# record names it, and the menu of before comes from the upgrade's saved copy, never from the
# store's /boot, which a cut-short backup may hold in part. A switch under way goes on whatever the
# store holds now.
r=$tmp/unbacked
conf_root "$r"
mkdir -p "$r/pev_store/boot/grub2" "$r/boot/grub2" "$r/opt/pev/loader_before/boot/grub2"
printf 'default=partial\n' >"$r/pev_store/boot/grub2/grub.cfg"
printf 'default=old\n' >"$r/opt/pev/loader_before/boot/grub2/grub.cfg"
printf 'default=upgrade\n' >"$r/boot/grub2/grub.cfg"
rm "$r/pev_store/.backup-complete"
expect_eq "$(failed_boot "$r")" "1 0" "switch without a whole backup: the statuses (refused, the menu of before back)"
grep -qF "pev: the switch is refused: a switch needs a whole backup to go back to, and the store /pev_store holds no whole backup" \
  "$r/var/log/pev-boot.log" || fail "switch without a whole backup: the reason: $(cat "$r/var/log/pev-boot.log")"
[[ -e $r/.pev_switch.journal || -e $r/.pev_old ]] && fail "switch without a whole backup: a journal or aside folder"
expect_eq "$(cat "$r/bin/ls" "$r/pev_ws/new/bin/ls" "$r/boot/grub2/grub.cfg")" "old-ls
new-ls
default=old" "switch without a whole backup: nothing moved, the saved menu of before back"
grep -q "^failed: the switch to the upgraded system was refused at boot: a switch needs a whole backup to go back to, and the store /pev_store holds no whole backup.*nothing moved and the old system runs, whole" \
  "$r/opt/pev/upgrade_result" || fail "switch without a whole backup: the record: $(cat "$r/opt/pev/upgrade_result" 2>&1)"
r=$tmp/unbacked-underway
conf_root "$r"
expect_eq "$(switch_run "$r" PEV_CUT_AFTER=2)" 99 "switch under way, the backup cut short after: the cut"
rm "$r/pev_store/.backup-complete"
expect_eq "$(boot_run "$r" pev_boot_switch)" 0 "switch under way, the backup cut short after: the boot goes on with it"
expect_eq "$(cat "$r/bin/ls" "$r/etc/os-release")" "new-ls
new-os" "switch under way, the backup cut short after: the new system"

# ---------------------------------------------------------------- attributes that forbid a rename
# What no package owns, made immutable or append-only after the checks (chattr +i, +a): a file
# (/etc/resolv.conf) or the folder of a package that holds one and that the new tree lacks
# (/usr/lib/oldpkg). The switch is refused before anything moved, naming the path and the chattr
# that clears it; the failure's record says so; the next boot refuses the same way, the host
# untouched. An lsattr that cannot read the attributes leaves the switch as it was: it goes on,
# logged. ROW|PATH|ATTRIBUTE|KIND
attr_root() { # attr_root ROOT: conf_root with /etc/resolv.conf and /usr/lib/oldpkg/cache, no package's
  conf_root "$1"
  mkdir -p "$1/usr/lib/oldpkg"
  lay_package_paths "$1" /pev_ws/new
  echo nameserver >"$1/etc/resolv.conf"
  echo cache >"$1/usr/lib/oldpkg/cache"
}
host_part() { old_listing "$1" | grep -vE '(^| )\./(boot|opt|etc/systemd|etc/motd\.d|pev_ws)( |/|$)'; }
mkdir -p "$tmp/attr-probe"
if ! chattr +i "$tmp/attr-probe" 2>/dev/null; then
  echo "(chattr +i does not work in $tmp: the rows of the attributes that forbid a rename are left out)"
else
  chattr -i "$tmp/attr-probe"
  while IFS='|' read -r row path attr kind; do
    r=$tmp/attr-$row
    attr_root "$r"
    chattr "+$attr" "$r$path"
    before=$(host_part "$r")
    said="pev: the switch is refused: the immutable or append-only attribute forbids the switch's renames at $path ($kind); clear it in the old system (chattr -$attr $path), then run the upgrade again; nothing moved"
    for boot in 1 2; do
      expect_eq "$(failed_boot "$r" | cut -d' ' -f1)" 1 "$row, boot $boot: refused"
      expect_eq "$(grep -cF -- "$said" "$r/var/log/pev-boot.log")" "$boot" \
        "$row, boot $boot: the reason ($(grep -F 'is refused' "$r/var/log/pev-boot.log" | tail -n 1))"
      [[ -e $r/.pev_switch.journal || -e $r/.pev_old ]] && fail "$row, boot $boot: a journal or aside folder"
      expect_eq "$(host_part "$r")" "$before" "$row, boot $boot: the host untouched"
      expect_eq "$(head -n 1 "$r/opt/pev/upgrade_result")" "failed: the switch to the upgraded system was refused at boot: ${said#pev: the switch is refused: } and the old system runs, whole. See /var/log/pev-boot.log" \
        "$row, boot $boot: the record"
    done
    chattr "-$attr" "$r$path"
  done <<'ROWS'
file-immutable|/etc/resolv.conf|i|immutable
file-append-only|/etc/resolv.conf|a|append-only
folder-immutable|/usr/lib/oldpkg|i|immutable
folder-append-only|/usr/lib/oldpkg|a|append-only
ROWS
  # (an image without xargs, the boot's stand-ins kept on the PATH: the same refusal, its paths a
  # hundred a lsattr call; here more than a hundred, immutable ones in the first hundred and after it)
  r=$tmp/attr-no-xargs
  attr_root "$r"
  for ((i = 0; i < 150; i++)); do : >"$r/usr/lib/oldpkg/f$i"; done
  echo held >"$r/usr/lib/zz held.conf"
  chattr +i "$r/usr/lib/zz held.conf" "$r/usr/lib/oldpkg/f0" "$r/usr/lib/oldpkg/f149"
  before=$(host_part "$r")
  expect_eq "$(failed_boot "$r" PATH="$mount_bin:$tmp/no-xargs-bin" | cut -d' ' -f1)" 1 "without xargs, an immutable file: refused"
  for path in /usr/lib/oldpkg/f0 /usr/lib/oldpkg/f149 "/usr/lib/zz held.conf"; do
    grep -F -- "the immutable or append-only attribute forbids the switch's renames at " "$r/var/log/pev-boot.log" | grep -qF -- "$path (immutable)" ||
      fail "without xargs, an immutable file: $path not named: $(grep -F 'refused' "$r/var/log/pev-boot.log" | tail -n 2)"
  done
  [[ -e $r/.pev_switch.journal || -e $r/.pev_old ]] && fail "without xargs, an immutable file: a journal or aside folder"
  expect_eq "$(host_part "$r")" "$before" "without xargs, an immutable file: the host untouched"
  chattr -i "$r/usr/lib/zz held.conf" "$r/usr/lib/oldpkg/f0" "$r/usr/lib/oldpkg/f149"
  # (an lsattr that reads nothing: the switch goes on as without the look, and says why)
  mkdir -p "$tmp/no-attr-bin"
  printf '#!/bin/sh\nfor p; do :; done\necho "lsattr: Operation not supported While reading flags on $p" >&2\nexit 1\n' >"$tmp/no-attr-bin/lsattr"
  chmod 0755 "$tmp/no-attr-bin/lsattr"
  r=$tmp/attr-unread
  attr_root "$r"
  expect_eq "$(failed_boot "$r" PATH="$tmp/no-attr-bin:$PATH")" "0 -" "attributes that cannot be read: the switch"
  grep -q "pev: the attributes of [0-9]* of the paths that the switch renames could not be read (lsattr: Operation not supported While reading flags on " \
    "$r/var/log/pev-boot.log" || fail "attributes that cannot be read: no warning in: $(cat "$r/var/log/pev-boot.log")"
  expect_eq "$(cat "$r/etc/os-release" "$r/etc/resolv.conf" "$r/usr/lib/oldpkg/cache")" "new-os
nameserver
cache" "attributes that cannot be read: the new system, what no package owns in it"
fi

# ---------------------------------------------------------------- the failure's record: whole, and what is on disk
# A full disk at the login message's rename: the result and the failing unit are written, and the
# line names where the failure is recorded and where not; no temporary is left. Temporaries that a
# cut left (an older failure's text) go at the next record, and at the first boot.
record_run() { # record_run ROOT [ENV...]: pev_record_failed_switch through the cut tools; its status
  local r=$1 status=0
  shift
  rm -rf "$r.state"
  step "$@" PATH="$tmp/cut-bin:$PATH" VX_CUT_STATE="$r.state" VX_CUT_LOG=/dev/null VX_CUT_ACTION=kill \
    PEV_LOG_FILE="$r/var/log/pev-boot.log" bash -c '. "$1"; . "$2/lib.sh"; pev_record_failed_switch "$3" "the text"' \
    record "$logging" "$module" "$r" >>"$r.out" 2>&1 || status=$?
  echo "$status"
}
r=$tmp/record-full
mkdir -p "$r/var/log"
expect_eq "$(record_run "$r" VX_FAIL=mv:2)" 1 "a record on a full disk: status"
expect_eq "$(cat "$r/opt/pev/upgrade_result")" "failed: the text" "a record on a full disk: the result"
[[ -e $r/etc/motd.d/pev-upgrade-failed || -e $r/etc/motd.d/pev-upgrade-failed.new ]] &&
  fail "a record on a full disk: a login message or its temporary"
grep -qF "pev: the failure is recorded in /opt/pev/upgrade_result, the failing unit pev-upgrade-failed.service of $r; /etc/motd.d/pev-upgrade-failed could not be written" \
  "$r.out" || fail "a record on a full disk: the line: $(cat "$r.out")"
echo "an older failure" >"$r/etc/motd.d/pev-upgrade-failed.new"
echo "an older failure" >"$r/opt/pev/upgrade_result.new"
expect_eq "$(record_run "$r")" 0 "the next record: status"
expect_eq "$(cat "$r/etc/motd.d/pev-upgrade-failed"; find "$r" -name '*.new')" "the text" "the next record: whole, no temporary left"
r=$tmp/first-leftovers
conf_root "$r"
boot_run "$r" pev_boot_switch >/dev/null
mkdir -p "$r/etc/motd.d" "$r/opt/pev/loader_before/boot/grub2"
echo "an older failure" >"$r/etc/motd.d/pev-upgrade-failed.new"
echo "an older failure" >"$r/etc/systemd/system/pev-upgrade-failed.service.new"
echo "default=old" >"$r/opt/pev/loader_before/boot/grub2/grub.cfg"
expect_eq "$(boot_run "$r" pev_first_boot)" 0 "first boot with a failure's temporaries and a saved loader: status"
expect_eq "$(find "$r/etc" "$r/opt" -name '*.new' -o -name 'loader_before*')" "" \
  "first boot: the failure's temporaries and the saved loader of before go"
# The journal of a switch that cannot be written (a full disk): nothing moved, said so, and the
# failure's lines say refused, not undone.
r=$tmp/no-journal
conf_root "$r"
mkdir "$r/.pev_switch.journal.new"
expect_eq "$(failed_boot "$r")" "1 1" "a switch whose journal cannot be written: the statuses"
grep -qF "pev: the switch's journal cannot be written on $r (a full or read-only file system?); nothing moved" "$r.out" ||
  fail "a switch whose journal cannot be written: the reason"
grep -qF "pev: the switch was refused (nothing moved), but the upgrade entry stays the default" "$r.out" ||
  fail "a switch whose journal cannot be written: refused, not undone: $(cat "$r.out")"
# A first rename that fails: no step had moved anything.
r=$tmp/first-rename
conf_root "$r"
expect_eq "$(tool_run "$r" VX_FAIL=mv:2)" 1 "the first rename fails: status"
grep -qF "pev: no step of the switch had moved anything; the old system is whole" "$r.out" || fail "the first rename fails: the line"

# A finished rollback removes the upgrade's saved loader, which /opt of its own keeps.
r=$tmp/rollback-saved
conf_root "$r"
mkdir -p "$r/pev_store/bin" "$r/pev_store/etc/pev"
cp -a "$r/bin/." "$r/pev_store/bin/"
cp -a "$r/etc/." "$r/pev_store/etc/"
find "$r/pev_store" -exec touch -h -d 2020-01-01 {} +
boot_run "$r" pev_boot_switch >/dev/null
mkdir -p "$r/opt/pev/loader_before/boot/grub2" "$r/etc/pev" && cp "$r/pev_store/etc/pev/pev.conf" "$r/etc/pev/"
echo "default=old" >"$r/opt/pev/loader_before/boot/grub2/grub.cfg"
expect_eq "$(boot_run "$r" pev_boot_rollback "${stand_ins[@]}")" 0 "rollback with a saved loader: status"
[[ -e $r/opt/pev/loader_before ]] && fail "rollback with a saved loader: the saved loader stays"
# A file system below /boot that the restore of /boot leaves alone (one of no fstab, at
# /boot/efi): the loader step writes nothing there, nor into /boot; the rollback is not done.
r=$tmp/rollback-boot-alone
conf_root "$r"
mkdir -p "$r/pev_store/bin" "$r/pev_store/etc/pev" "$r/pev_store/boot/grub2" "$r/boot/grub2" "$r/boot/efi"
cp -a "$r/bin/." "$r/pev_store/bin/" && cp -a "$r/etc/." "$r/pev_store/etc/"
echo "default=old" >"$r/pev_store/boot/grub2/grub.cfg"
find "$r/pev_store" -exec touch -h -d 2020-01-01 {} +
printf 'backup-complete 1\ntool=pev\n' >"$r/pev_store/.backup-complete"
boot_run "$r" pev_boot_switch >/dev/null
mkdir -p "$r/etc/pev" && cp "$r/pev_store/etc/pev/pev.conf" "$r/etc/pev/"
echo "default=rollback" >"$r/boot/grub2/grub.cfg"
{ cat /proc/self/mountinfo; echo "999 1 0:199 / $r/boot/efi rw - vfat /dev/vdz1 rw"; } >"$r.mountinfo"
expect_eq "$(boot_run "$r" pev_boot_rollback "${stand_ins[@]}" PEV_MOUNTINFO="$r.mountinfo")" 1 "rollback, /boot/efi left alone: status"
grep -qF "pev: the boot loader's configuration is not restored: the restore of /boot left a file system below it alone" "$r.out" ||
  fail "rollback, /boot/efi left alone: the line: $(tail -3 "$r.out")"
expect_eq "$(cat "$r/boot/grub2/grub.cfg")" "default=rollback" "rollback, /boot/efi left alone: the menu"
[[ -e $r/.pev_rollback.done ]] && fail "rollback, /boot/efi left alone: marked done"

# ---------------------------------------------------------------- file systems of the root's fstab
# Which fstab entries hold a path: the outer ones first, "/", swap and comments left out, octal
# escapes read, whole components only; each as the one fstab reader writes it (the type, options
# and pass filled in, the trailing "/" of a mount point dropped).
r=$tmp/fstab
mkdir -p "$r/etc"
cat >"$r/etc/fstab" <<'FSTAB'
# the root and the others
UUID=11 / xfs defaults 0 0
/dev/vdb1 /mnt/backup ext4 noatime 0 2
/dev/vdc1 /mnt ext4
/dev/vdd1 /mnt/backupx ext4 defaults 0 0
/dev/vde1 none swap sw 0 0
LABEL=ESP /boot/efi vfat umask=0077 0 2
/dev/vdf1 /srv/my\040store/ ext4 defaults 0 0
FSTAB
while IFS='|' read -r path want; do
  got=$(bash -c '. "$1"; . "$2/lib.sh"; pev_fstab_holders "$3" "$4" | tr "\n" ";"' holders "$logging" "$module" "$r" "$path")
  expect_eq "$got" "$want" "pev_fstab_holders $path"
done <<'HOLDERS'
/mnt/backup/kiv|/dev/vdc1 /mnt ext4 defaults 0;/dev/vdb1 /mnt/backup ext4 noatime 2;
/mnt/backup|/dev/vdc1 /mnt ext4 defaults 0;/dev/vdb1 /mnt/backup ext4 noatime 2;
/mnt/backupx/a|/dev/vdc1 /mnt ext4 defaults 0;/dev/vdd1 /mnt/backupx ext4 defaults 0;
/pev_store|
/srv/my store/kiv|/dev/vdf1 /srv/my\040store ext4 defaults 0;
/opt/pev/loader_before|
HOLDERS
# The kernel of the system a root holds: the highest with modules and an image in /boot.
r=$tmp/kernels
mkdir -p "$r/lib/modules/5.14.0-1.tes1" "$r/lib/modules/5.14.0-10.tes1" "$r/lib/modules/6.1.0-1.tes1" "$r/boot"
: >"$r/boot/vmlinuz-5.14.0-1.tes1"
: >"$r/boot/vmlinuz-5.14.0-10.tes1"
: >"$r/boot/vmlinuz-7.0"
got=$(bash -c '. "$1"; . "$2/lib.sh"; pev_running_kernel "$3" || echo none; pev_running_kernel "$3/boot" || echo none' \
  kernel "$logging" "$module" "$r")
expect_eq "$got" "/boot/vmlinuz-5.14.0-10.tes1
none" "pev_running_kernel"

# The store on a file system of its own that the root's fstab names (/mnt/backup, below /mnt of
# its own): the rollback mounts both, the outer first, read-only, then the host's other file
# systems (/srv) read-write, and unmounts them after, the last first (the stand-ins record; the
# store's folder stands for the mounted file system). A mount that fails is tried again once; one
# that fails again refuses with status 3, which file system and why named. The boot-time switch
# asks the same store for its record, mounted the same way, and unmounts it before the switch.
# The boot-time switch mounts the host's file systems read-write, the store's among them, and
# unmounts them after the switch.
t=$tmp/fsstore-template
conf_root "$t"
sed -i 's|/pev_store|/mnt/backup/pev|' "$t/etc/pev/pev.conf"
printf '/dev/vdc1 /mnt ext4 defaults 0 0\n/dev/vdb1 /mnt/backup ext4 noatime 0 2\n' >>"$t/etc/fstab"
mkdir -p "$t/mnt/backup"
mv "$t/pev_store" "$t/mnt/backup/pev"
mkdir -p "$t/mnt/backup/pev/bin" "$t/mnt/backup/pev/etc/pev"
cp -a "$t/bin/." "$t/mnt/backup/pev/bin/"
cp -a "$t/etc/." "$t/mnt/backup/pev/etc/"
find "$t/mnt/backup/pev" -exec touch -h -d 2020-01-01 {} +
r=$tmp/fsstore-switch
cp -a "$t" "$r"
expect_eq "$(boot_run "$r" pev_boot_switch PATH="$esp_bin:$mount_bin:$PATH" VX_MOUNT_LOG="$r.mounts" VX_CUT_STATE="$r.state" VX_CUT_LOG=/dev/null)" 0 \
  "store of its own, the switch: status"
expect_eq "$(cat "$r.mounts")" "mount -t xfs -o defaults,rw /dev/vdb1 $r/srv
mount -t ext4 -o defaults,rw /dev/vdc1 $r/mnt
mount -t ext4 -o noatime,rw /dev/vdb1 $r/mnt/backup
umount $r/mnt/backup
umount $r/mnt
umount $r/srv" "store of its own, the switch: the host's mounted read-write, the store's record read there, all unmounted"
expect_eq "$(cat "$r/bin/ls")" new-ls "store of its own, the switch: the new system"
rm -f "$r.mounts"
# (the new system's pev.conf and fstab are the old one's, carried)
mkdir -p "$r/etc/pev" && cp "$t/etc/pev/pev.conf" "$r/etc/pev/" && cp "$t/etc/fstab" "$r/etc/"
expect_eq "$(boot_run "$r" pev_boot_rollback PATH="$esp_bin:$mount_bin:$PATH" VX_MOUNT_LOG="$r.mounts" VX_CUT_STATE="$r.state" VX_CUT_LOG=/dev/null)" 0 \
  "store of its own, the rollback: status"
expect_eq "$(cat "$r/bin/ls")" old-ls "store of its own, the rollback: the old system"
expect_eq "$(cat "$r.mounts")" "mount -t ext4 -o defaults,ro /dev/vdc1 $r/mnt
mount -t ext4 -o noatime,ro /dev/vdb1 $r/mnt/backup
mount -t xfs -o defaults,rw /dev/vdb1 $r/srv
umount $r/srv
umount $r/mnt/backup
umount $r/mnt" "store of its own, the rollback: the store's read-only, the outer first, the host's read-write, all unmounted"
grep -qF "pev: rollback from /mnt/backup/pev (on the /mnt/backup file system /dev/vdb1 of /etc/fstab)" "$r/var/log/pev-boot.log" ||
  fail "store of its own, the rollback: where the store lies"
for fails in mount:2 mount:2,mount:3; do
  r=$tmp/fsstore-fail
  rm -rf "$r" "$r.out" "$r.mounts" "$r.state"
  cp -a "$t" "$r"
  boot_run "$r" pev_boot_switch PATH="$mount_bin:$PATH" VX_MOUNT_LOG=/dev/null >/dev/null
  mkdir -p "$r/etc/pev" && cp "$t/etc/pev/pev.conf" "$r/etc/pev/" && cp "$t/etc/fstab" "$r/etc/"
  expect_eq "$(cat "$r/bin/ls")" new-ls "store of its own: switched before the rollback"
  before=$(listing "$r")
  got=$(boot_run "$r" pev_boot_rollback PATH="$esp_bin:$mount_bin:$PATH" VX_MOUNT_LOG="$r.mounts" VX_CUT_STATE="$r.state" \
    VX_CUT_LOG=/dev/null VX_FAIL="$fails" PEV_DEVICE_WAIT=1)
  if [[ $fails == mount:2 ]]; then
    expect_eq "$got:$(cat "$r/bin/ls")" 0:old-ls "store of its own, a mount that fails once: tried again, restored"
    continue
  fi
  expect_eq "$got" 3 "store of its own, a mount that fails again: refused"
  grep -qF "pev: rollback refused: the store /mnt/backup/pev cannot be read: the /mnt/backup file system /dev/vdb1 of $r/etc/fstab could not be mounted: mount: No space left on device (the device /dev/vdb1 did not show up in 1 s); the root stays as it is" \
    "$r.out" || fail "store of its own, a mount that fails again: the reason: $(cat "$r.out")"
  expect_eq "$(cut -d' ' -f1,2 "$r.mounts" | tr '\n' ' ')" "mount -t umount $r/mnt " "store of its own, a mount that fails again: /mnt unmounted again"
  expect_eq "$(listing "$r")" "$before" "store of its own, a mount that fails again: the root"
done

# The host's own file systems: /var (which holds the store, /var/pev-store, left out of the backup)
# and /home of their own. The store's /var is mounted read-write, as the restore writes the saved
# /var there, then /home; the saved trees go through them (the stand-ins' folders here); the root
# as it is. A file system of the host that cannot be mounted refuses the rollback with status 3
# before anything is written, naming it and mount's words, what was mounted unmounted again.
ht=$tmp/hostfs-template
conf_root "$ht"
boot_run "$ht" pev_boot_switch >/dev/null
mkdir -p "$ht/etc/pev"
printf '[backup]\nstore_path = /var/pev-store\nexclude_dir = /var/pev-store\n' >"$ht/etc/pev/pev.conf"
printf '/dev/vda1 / ext4 defaults 0 1\nUUID=11-22 /var ext4 defaults 0 2\n/dev/vdd1 /home xfs defaults 0 0\n' >"$ht/etc/fstab"
hs=$ht/var/pev-store
mkdir -p "$hs/etc/pev" "$hs/var/lib" "$hs/home/user" "$hs/bin" "$ht/var/lib"
cp -a "$ht/.pev_old/bin/." "$hs/bin/" && cp "$ht/etc/pev/pev.conf" "$hs/etc/pev/" && cp "$ht/etc/fstab" "$hs/etc/"
echo old-db >"$hs/var/lib/db" && echo new-db >"$ht/var/lib/db" && echo old-notes >"$hs/home/user/notes"
# The switch's aside folders on /var, its old content as it stood at the switch (the first boot
# that retires them has not run) and an earlier switch's.
mkdir -p "$ht/var/.pev_old/lib" "$ht/var/.pev_earlier_switch.1"
echo aside-db >"$ht/var/.pev_old/lib/db" && echo earlier >"$ht/var/.pev_earlier_switch.1/f"
find "$hs" -exec touch -h -d 2020-01-01 {} +
printf 'backup-complete 1\ntool=pev\nexclude=/var/pev-store\n' >"$hs/.backup-complete"
r=$tmp/hostfs
cp -a "$ht" "$r"
expect_eq "$(boot_run "$r" pev_boot_rollback PATH="$mount_bin:$PATH" VX_MOUNT_LOG="$r.mounts" PEV_DEVICE_WAIT=0)" 0 \
  "the host's file systems, the rollback: status ($(tail -3 "$r.out"))"
expect_eq "$(cat "$r.mounts")" "mount -t ext4 -o defaults,ro UUID=11-22 $r/var
umount $r/var
mount -t ext4 -o defaults,rw UUID=11-22 $r/var
mount -t xfs -o defaults,rw /dev/vdd1 $r/home
umount $r/home
umount $r/var" "the host's file systems, the rollback: the store's /var read-write as it holds a saved tree, then /home"
expect_eq "$(cat "$r/bin/ls" "$r/var/lib/db" "$r/home/user/notes")" "old-ls
old-db
old-notes" "the host's file systems, the rollback: the saved trees back"
[[ -f $r/var/pev-store/.backup-complete && -f $r/var/pev-store/var/lib/db ]] || fail "the host's file systems, the rollback: the store"
grep -q "left alone" "$r.out" && fail "the host's file systems, the rollback: $(grep "left alone" "$r.out")"
expect_eq "$(cat "$r"/var/.pev_rolled_back.*/lib/db "$r/var/.pev_earlier_switch.1/f")" "aside-db
earlier" "the host's file systems, the rollback: /var's aside folders kept"
[[ -e $r/.pev_rollback.done && ! -e $r/.pev_rollback.began ]] || fail "the host's file systems, the rollback: the marks"
# A nofail disk of the fstab (/mnt/usb) that is not there. Where the store saved nothing below it
# (its folder there empty but for an empty lost+found), the rollback goes on without it and leaves
# its empty mount point alone (the store's mnt/usb is not copied into the root's folder); where the
# store saved content below it, the rollback would not be whole: refused before its mark of a
# restore begun, the disk and what to do named, the root as it was.
for saved in nothing content; do
  r=$tmp/hostfs-nofail-$saved
  cp -a "$ht" "$r"
  echo "/dev/vdf1 /mnt/usb ext4 defaults,nofail 0 0" >>"$r/etc/fstab"
  mkdir -p "$r/mnt/usb" "$r/var/pev-store/mnt/usb/lost+found"
  [[ $saved == nothing ]] || echo saved >"$r/var/pev-store/mnt/usb/saved"
  before=$(listing "$r")
  got=$(boot_run "$r" pev_boot_rollback PATH="$esp_bin:$mount_bin:$PATH" VX_MOUNT_LOG="$r.mounts" VX_CUT_STATE="$r.state" \
    VX_CUT_LOG=/dev/null VX_FAIL=mount:4,mount:5 PEV_DEVICE_WAIT=0)
  if [[ $saved == content ]]; then
    expect_eq "$got" 3 "a nofail disk that is not there, content saved below it: refused ($(tail -3 "$r.out"))"
    grep -qF "pev: rollback refused: the /mnt/usb file system /dev/vdf1 (nofail) is absent, and the backup saved /mnt/usb; attach it and prepare the rollback again; nothing is restored; the root stays as it is" \
      "$r.out" || fail "a nofail disk that is not there, content saved below it: the reason: $(tail -3 "$r.out")"
    expect_eq "$(listing "$r")" "$before" "a nofail disk that is not there, content saved below it: the root as it was"
    [[ -e $r/.pev_rollback.began || -e $r/.pev_rollback.fstab || -e $r/.pev_rollback.store ]] &&
      fail "a nofail disk that is not there, content saved below it: marked begun"
    continue
  fi
  expect_eq "$got" 0 "a nofail disk that is not there: the rollback ($(tail -3 "$r.out"))"
  expect_eq "$(cat "$r/bin/ls" "$r/var/lib/db"; ls -A "$r/mnt/usb")" "old-ls
old-db" "a nofail disk that is not there: restored, its mount point left alone"
  grep -qF "pev_restore_store: left alone $r/mnt/usb: its nofail file system of the fstab is not mounted" "$r.out" "$r/var/log/pev-boot.log" ||
    fail "a nofail disk that is not there: the line of it: $(tail -5 "$r.out")"
done
# The done mark that cannot be written (a link into nothing): the rollback is not reported done,
# and the shell that runs it goes on (a failed redirection of ":" would end a POSIX shell).
for sh in bash dash; do
  r=$tmp/hostfs-nomark-$sh
  cp -a "$ht" "$r"
  ln -s /vx-no-such/folder/mark "$r/.pev_rollback.done"
  status=0
  PATH="$mount_bin:$PATH" VX_MOUNT_LOG=/dev/null PEV_DEVICE_WAIT=0 PEV_LOG_FILE="$r/var/log/pev-boot.log" \
    $sh -c '. "$1"; . "$2/lib.sh"; pev_boot_rollback "$3"; s=$?; echo "went on"; exit $s' nomark "$logging" "$module" "$r" >"$r.out" 2>&1 || status=$?
  expect_eq "$status:$(tail -n 1 "$r.out")" "1:went on" "the done mark cannot be written, $sh: the status"
  grep -q "the rollback is done" "$r.out" "$r/var/log/pev-boot.log" && fail "the done mark cannot be written, $sh: reported done"
  grep -qF "$r/.pev_rollback.done cannot be written" "$r.out" "$r/var/log/pev-boot.log" || fail "the done mark cannot be written, $sh: the line of it"
done
r=$tmp/hostfs-fail
cp -a "$ht" "$r"
before=$(listing "$r")
expect_eq "$(boot_run "$r" pev_boot_rollback PATH="$esp_bin:$mount_bin:$PATH" VX_MOUNT_LOG="$r.mounts" VX_CUT_STATE="$r.state" \
  VX_CUT_LOG=/dev/null VX_FAIL=mount:3,mount:4 PEV_DEVICE_WAIT=0)" 3 "a host's file system that cannot be mounted: refused"
grep -qF "pev: rollback refused: the host's file systems cannot be mounted below $r: the /home file system /dev/vdd1 of $r/etc/fstab could not be mounted: mount: No space left on device (the device /dev/vdd1 did not show up in 0 s); the root stays as it is" \
  "$r.out" || fail "a host's file system that cannot be mounted: the reason: $(tail -3 "$r.out")"
expect_eq "$(tail -n 1 "$r.mounts")" "umount $r/var" "a host's file system that cannot be mounted: /var unmounted again"
expect_eq "$(listing "$r")" "$before" "a host's file system that cannot be mounted: the root"

# A failed switch whose /opt is a file system of its own (fstab; the new tree has no /opt): the
# host's file systems are mounted read-write for the switch and unmounted after its undo; then the
# failure's record is written on /opt (mounted read-write), and the saved loader of before read
# from it (mounted read-only).
r=$tmp/failed-opt
conf_root "$r"
rm -rf "$r/pev_ws/new/opt"
echo "/dev/vde1 /opt ext4 defaults 0 0" >>"$r/etc/fstab"
mkdir -p "$r/opt/pev/loader_before/boot/grub2" "$r/boot/grub2"
printf 'default=old\n' >"$r/opt/pev/loader_before/boot/grub2/grub.cfg"
printf 'default=upgrade\n' >"$r/boot/grub2/grub.cfg"
rm -rf "$r.state"
expect_eq "$(failed_boot "$r" PATH="$tmp/cut-bin:$mount_bin:$PATH" VX_MOUNT_LOG="$r.mounts" VX_CUT_STATE="$r.state" \
  VX_CUT_LOG=/dev/null VX_CUT_ACTION=kill VX_FAIL=mv:4)" "1 0" "failed switch, /opt of its own: the statuses"
expect_eq "$(cat "$r.mounts")" "mount -t xfs -o defaults,rw /dev/vdb1 $r/srv
mount -t ext4 -o defaults,rw /dev/vde1 $r/opt
umount $r/opt
umount $r/srv
mount -t ext4 -o defaults,rw /dev/vde1 $r/opt
umount $r/opt
mount -t ext4 -o defaults,ro /dev/vde1 $r/opt
umount $r/opt" "failed switch, /opt of its own: the host's for the switch, read-write for the record, read-only for the saved loader"
expect_eq "$(cat "$r/boot/grub2/grub.cfg"; head -c 7 "$r/opt/pev/upgrade_result")" "default=old
failed:" "failed switch, /opt of its own: the saved menu back, the failure recorded"

# Cut before or after each mount and unmount of the store's file systems, the next boots run the
# rollback until it is done, and every end is the old system, marked done.
for spec in mount:1 mount:2 umount:1 umount:2; do
  for when in before after; do
    r=$tmp/fsstore-cut
    rm -rf "$r" "$r.out" "$r.mounts" "$r.state"
    cp -a "$t" "$r"
    boot_run "$r" pev_boot_switch PATH="$mount_bin:$PATH" VX_MOUNT_LOG=/dev/null >/dev/null
    mkdir -p "$r/etc/pev" && cp "$t/etc/pev/pev.conf" "$r/etc/pev/" && cp "$t/etc/fstab" "$r/etc/"
    expect_eq "$(boot_run "$r" pev_boot_rollback PATH="$esp_bin:$mount_bin:$PATH" VX_MOUNT_LOG="$r.mounts" VX_CUT_STATE="$r.state" \
      VX_CUT_LOG=/dev/null VX_CUT_ACTION=kill VX_CUT="$spec:$when")" 137 "store of its own, cut $when $spec: killed"
    runs=0
    while [[ ! -e $r/.pev_rollback.done ]] && ((runs++ < 2)); do
      rm -rf "$r.state"
      expect_eq "$(boot_run "$r" pev_boot_rollback PATH="$esp_bin:$mount_bin:$PATH" VX_MOUNT_LOG="$r.mounts" \
        VX_CUT_STATE="$r.state" VX_CUT_LOG=/dev/null)" 0 "store of its own, cut $when $spec: run $runs again"
    done
    expect_eq "$(cat "$r/bin/ls"; ls -A "$r/mnt/backup")" "old-ls
pev" "store of its own, cut $when $spec: the old system, the store in place"
  done
done

# pev_host_mount on fstabs of the kinds real hosts have, with the mount stand-in (the device
# /dev/absent is not there): a nofail entry below a tree or at a tree that stays as it is (/home)
# stays unmounted, named in PEV_HOST_LEFT_OUT, and so does an entry or a bind's source below it,
# while one at a tree that a switch replaces (/opt), or one without nofail, refuses; an image file
# and a bind's source are taken inside the root (octal escapes decoded), the mount point of a bind
# of a file made as a file. Hostile lines (a source or a mount point that names ".." or leads
# through a link out of the root, a line end in a mount point) are refused by their line before
# anything is made or mounted, the good entries before them too.
hm=$tmp/host-mount
while IFS='|' read -r name fstab status text log; do
  rm -rf "$hm" "$hm.mounts" "$hm.result" "$hm.log" "$tmp/outside" && mkdir -p "$hm/etc" "$hm/srv/conf" "$tmp/outside" &&
    echo conf >"$hm/srv/conf/resolv.conf"
  ln -s / "$hm/srv/to-top" && ln -s "$tmp/outside" "$hm/srv/out"
  printf '/dev/sda1 / ext4 defaults 0 1\n%b' "$fstab" >"$hm/etc/fstab"
  printf '1 0 8:1 / %s rw - ext4 /dev/sda1 rw\n' "$hm" >"$hm.mountinfo"
  : >"$hm.mounts"
  PEV_MOUNTINFO=$hm.mountinfo VX_ABSENT=/dev/absent VX_MOUNT_LOG=$hm.mounts PEV_LOG_FILE=$hm.log bash -c '. "$1"; . "$2/lib.sh"
    s=0; pev_host_mount "$3" rw || s=$?
    printf "%s|%s" "$s" "$(printf "%s" "$PEV_HOST_LEFT_OUT$PEV_FSTAB_FAILURE" | tr "\n" " ")" >"$3.result"' hm "$logging" "$module" "$hm" >/dev/null 2>&1
  got=$(cat "$hm.result")
  got=${got//$hm/R}
  expect_eq "${got//$tmp/T}|$(sed "s|$hm|R|g" "$hm.mounts" | tr '\n' ' ')" "$status|$text|$log" "pev_host_mount, $name"
  if [[ $text == /* ]]; then
    grep -qF "stays unmounted, as its nofail lets it" "$hm.log" || fail "pev_host_mount, $name: the line of it: $(cat "$hm.log")"
  fi
  if [[ $text == line* ]]; then
    expect_eq "$(find "$tmp/outside" "$hm/srv/x" "$hm/data" -mindepth 0 2>/dev/null | sed "s|$tmp|T|")" "T/outside" \
      "pev_host_mount, $name: nothing made"
  fi
done <<'TABLE'
a nofail disk below a tree|/dev/absent /mnt/usb ext4 defaults,nofail 0 0\n/dev/vdb1 /data ext4 defaults 0 0\n|0|/mnt/usb |mount -t ext4 -o defaults,rw /dev/vdb1 R/data 
a nofail disk at a tree that stays|/dev/absent /home xfs nofail 0 0\n|0|/home |
a nofail disk at a tree a switch replaces|/dev/absent /opt ext4 nofail 0 0\n|1|the /opt file system /dev/absent of R/etc/fstab could not be mounted: mount exited 0 but mounted nothing there (the device /dev/absent is not there)|
a disk without nofail|/dev/absent /mnt/usb ext4 defaults 0 0\n|1|the /mnt/usb file system /dev/absent of R/etc/fstab could not be mounted: mount: R/mnt/usb: special device /dev/absent does not exist. (the device /dev/absent did not show up in 0 s)|
an entry below a nofail disk left out|/dev/absent /mnt/usb ext4 nofail 0 0\n/dev/vdb1 /mnt/usb/part ext4 defaults 0 0\n/mnt/usb/conf /srv/c none bind 0 0\n|0|/mnt/usb /mnt/usb/part /srv/c |
an image file|/iso/x.iso /mnt/repo iso9660 loop,ro 0 0\n|0||mount -t iso9660 -o loop,ro,rw R/iso/x.iso R/mnt/repo 
a bind source with a blank|/srv/my\\040data /opt/app none bind 0 0\n|0||mount -t none -o bind,rw R/srv/my data R/opt/app 
a bind source above the root|/dev/vdb1 /data ext4 defaults 0 0\n/../../etc /srv/x none bind 0 0\n|1|line 3 of R/etc/fstab, the file system /../../etc: its source /../../etc names ".", ".." or "//"; refused: a boot step mounts nothing that may lie outside R, and nothing of it is made or mounted|
a bind source through a link|/srv/to-top/etc /srv/x none bind 0 0\n|1|line 2 of R/etc/fstab, the file system /srv/to-top/etc: its source /srv/to-top/etc leads through a link (to /etc, read inside the root); refused: a boot step mounts nothing that may lie outside R, and nothing of it is made or mounted|
an image file through a link|/srv/out/x.img /srv/x ext4 loop 0 0\n|1|line 2 of R/etc/fstab, the file system /srv/out/x.img: its source /srv/out/x.img leads through a link (to T/outside/x.img, read inside the root); refused: a boot step mounts nothing that may lie outside R, and nothing of it is made or mounted|
a mount point above the root|/dev/vdb1 /srv/../../../x ext4 defaults 0 0\n|1|line 2 of R/etc/fstab, the file system /dev/vdb1: its mount point /srv/../../../x names ".", ".." or "//"; refused: a boot step mounts nothing that may lie outside R, and nothing of it is made or mounted|
a mount point through a link|/dev/vdb1 /srv/out/x ext4 defaults 0 0\n|1|line 2 of R/etc/fstab, the file system /dev/vdb1: its mount point /srv/out/x leads through a link (to T/outside/x, read inside the root); refused: a boot step mounts nothing that may lie outside R, and nothing of it is made or mounted|
a line end in a mount point|/dev/vdb1 /srv/a\\012b ext4 defaults 0 0\n|1|line 2 of R/etc/fstab, the file system /dev/vdb1: its mount point holds a line end; refused: a boot step mounts nothing that may lie outside R, and nothing of it is made or mounted|
a bind of a file|/srv/conf/resolv.conf /etc/resolv.conf none bind 0 0\n|0||mount -t none -o bind,rw R/srv/conf/resolv.conf R/etc/resolv.conf 
TABLE
[[ -f $hm/etc/resolv.conf ]] || fail "pev_host_mount, a bind of a file: its mount point is no file"
# pev_fstab_mount of a path below a bind: the file system that holds the bind's source first.
rm -rf "$hm" && mkdir -p "$hm/etc" && : >"$hm.mounts"
printf '/dev/sda1 / ext4 defaults 0 1\n/dev/vdb1 /srv ext4 defaults 0 2\n/srv/opt /opt none bind 0 0\n' >"$hm/etc/fstab"
PEV_MOUNTINFO=$hm.mountinfo VX_MOUNT_LOG=$hm.mounts bash -c '. "$1"; . "$2/lib.sh"; pev_fstab_mount "$3" /opt/store ro' hm "$logging" "$module" "$hm" 2>/dev/null ||
  fail "pev_fstab_mount below a bind: status"
expect_eq "$(sed "s|$hm|R|g" "$hm.mounts")" "mount -t ext4 -o defaults,ro /dev/vdb1 R/srv
mount -t none -o bind,ro R/srv/opt R/opt" "pev_fstab_mount below a bind: the source's file system first"
# The link udev makes for a label, and which options mount read-only (the last ro or rw counts).
got=$(bash -c '. "$1"; . "$2/lib.sh"; pev_device_node "LABEL=my disk"; pev_device_node "PARTLABEL=a/b"
  for o in ro defaults,ro ro,rw defaults rw,ro,noatime; do pev_read_only "$o" && printf "%s:ro " "$o" || printf "%s:rw " "$o"; done' \
  dn "$logging" "$module")
expect_eq "$got" '/dev/disk/by-label/my\x20disk
/dev/disk/by-partlabel/a\x2fb
ro:ro defaults,ro:ro ro,rw:rw defaults:rw rw,ro,noatime:ro ' "pev_device_node of labels, pev_read_only"

# The run level reader: the last "<previous> <level>" line, 3 when none; and its target.
printf 'runlevel: error text\nN 5\n' >"$tmp/level.5"
printf 'N 3\nunknown\n3 1\n' >"$tmp/level.1"
printf 'runlevel: no utmp\n' >"$tmp/level.none"
: >"$tmp/level.empty"
got=$(bash -c '. "$1"; . "$2/lib.sh"
  for f in 5 1 none empty missing; do l=$(pev_run_level "$3/level.$f"); printf "%s:%s:%s " "$f" "$l" "$(pev_run_level_target "$l")"; done' \
  level "$logging" "$module" "$tmp")
expect_eq "$got" "5:5:graphical.target 1:1:rescue.target none:3:multi-user.target empty:3:multi-user.target missing:3:multi-user.target " \
  "pev_run_level"

# When a boot counts as a rollback boot.
while read -r want cmdline; do
  printf '%s\n' "$cmdline" >"$tmp/cmdline"
  got=$(PEV_CMDLINE=$tmp/cmdline bash -c '. "$1"; . "$2/lib.sh"; pev_rollback_asked && echo yes || echo no' asked "$logging" "$module")
  expect_eq "$got" "$want" "pev_rollback_asked: $cmdline"
done <<'CMDLINES'
yes BOOT_IMAGE=/vmlinuz-5 root=/dev/sda1 rd.break rollback
yes root=/dev/sda1 rdbreak
yes BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/sda1
no BOOT_IMAGE=/vmlinuz-5 root=/dev/sda1 quiet
no root=/dev/sda1 norollback rollback=0
CMDLINES

# The configuration reader of the boot-time entries.
printf '[workspace]\nworkspace = /pev_ws/new \n[backup]\nstore_path=/pev_store\n[other]\nworkspace = /x\n' >"$tmp/pev.conf"
got=$(bash -c '. "$3"; . "$1/lib.sh"
  echo "$(pev_conf_value "$2" workspace workspace)|$(pev_conf_value "$2" backup store_path)|$(pev_conf_value "$2" backup none)|$(pev_conf_value /no/file backup store_path)"' \
  conf "$module" "$tmp/pev.conf" "$logging")
expect_eq "$got" "/pev_ws/new|/pev_store||" "pev_conf_value"

# pev_restore_target_refusal by a mount table of the test's own (PEV_MOUNTINFO): the running root
# seen again (a link, its device mounted again, the file system above its subvolume, the layers of
# an overlay the root lies on), a root inside its store (by path, a link, a bind), a store that is
# a second view of the root; a store below the root or on another disk, and an overlay of folders
# of its own, are fine. The running root "ovl" is an overlay whose upper layer is @/up.
d=$tmp/target
mkdir -p "$d"/{again,top,s/usr,r/backup,v,ov,low,up,w}
ln -s / "$d/to-root"
ln -s "$d/s" "$d/to-store"
while IFS='|' read -r name root store running table want; do
  first="1 0 8:1 $running / rw - ext4 /dev/sda1 rw"
  [[ $running == ovl ]] && first="1 0 0:40 / / rw - overlay ovl rw,lowerdir=/l,upperdir=$d/up,workdir=$d/w"
  printf '%s\n%b' "$first" "${table//@/$d}" >"$tmp/mountinfo"
  got=$(PEV_MOUNTINFO=$tmp/mountinfo bash -c '. "$1/lib.sh"; pev_restore_target_refusal "$(readlink -f -- "$2")" "$(readlink -f -- "$3")" R S' \
    target "$module" "${root//@/$d}" "${store//@/$d}") || got=allowed
  [[ $got == *"${want//@/$d}"* ]] || fail "pev_restore_target_refusal, $name: '$got', expected '${want//@/$d}'"
done <<'TABLE'
root|/|@/s|/||R is the running system's root, refused
link to /|@/to-root|@/s|/||R is the running system's root, refused
its device again|@/again|@/s|/|2 1 8:1 / @/again rw - ext4 /dev/sda1 rw\n|R is the running system's root, refused
above its subvolume|@/top|@/s|/@|2 1 8:1 / @/top rw - btrfs /dev/sda1 rw\n|R is the running system's root, refused
a folder of the running system|@/r|@/s|/||allowed
inside the store|@/s/usr|@/s|/||root R is the store S or lies inside it, refused
the store through a link|@/to-store|@/s|/||root R is the store S or lies inside it, refused
inside the store through a bind|@/again|@/v|/|2 1 8:2 /backup/usr @/again rw - ext4 /dev/sdb1 rw\n3 1 8:2 /backup @/v rw - ext4 /dev/sdb1 rw\n|root R is the store S or lies inside it, refused
the store a view of the root|@/r|@/v|/|2 1 8:2 / @/r rw - ext4 /dev/sdb1 rw\n3 1 8:2 /backup @/v rw - ext4 /dev/sdb1 rw\n|store S is a second view of the root R
the store below the root|@/r|@/r/backup|/|2 1 8:2 / @/r rw - ext4 /dev/sdb1 rw\n|allowed
the store on another disk|@/r|@/v|/|2 1 8:2 / @/r rw - ext4 /dev/sdb1 rw\n3 1 8:3 / @/v rw - ext4 /dev/sdc1 rw\n|allowed
an overlay over a link to /|@/ov|@/s|/|4 1 0:50 / @/ov rw - overlay ovl rw,lowerdir=@/low,upperdir=@/to-root,workdir=@/w\n|R lies on the overlay file system mounted at @/ov, whose upper layer @/to-root is the running system's root, refused
an overlay over a bind of /|@/ov|@/s|/|3 1 8:1 / @/again rw - ext4 /dev/sda1 rw\n4 1 0:50 / @/ov rw - overlay ovl rw,lowerdir=@/low,upperdir=@/again,workdir=@/w\n|whose upper layer @/again is the running system's root, refused
an overlay whose lower layer is /|@/ov|@/s|/|4 1 0:50 / @/ov rw - overlay ovl rw,lowerdir=@/low:/,upperdir=@/up,workdir=@/w\n|whose lower layer / is the running system's root, refused
an overlay sharing the running root's upper layer|@/ov|@/s|ovl|4 1 0:50 / @/ov rw - overlay ovl rw,lowerdir=@/low,upperdir=@/up,workdir=@/w\n|whose upper layer @/up is a layer of the running system's root too, refused
an overlay made outside this root|@/ov|@/s|/|4 1 0:50 / @/ov rw - overlay ovl rw,lowerdir=@/low,upperdir=/vx-no-such/root\\040x,workdir=@/w\n|whose upper layer '/vx-no-such/root x' this system does not show (an overlay made outside this root?), refused
an overlay of folders of its own|@/ov|@/s|/|4 1 0:50 / @/ov rw - overlay ovl rw,lowerdir=@/low,upperdir=@/up,workdir=@/w\n|allowed
a folder of the running root's own overlay|@/r|@/s|ovl||allowed
TABLE
got=$(PEV_MOUNTINFO=$tmp/no-table bash -c '. "$1/lib.sh"; pev_restore_target_refusal "$2" "$2/s" R S' target "$module" "$d")
[[ $got == *"can not be read"* ]] || fail "pev_restore_target_refusal without a mount table: '$got'"

# pev_restore_mounts by a mount table of the test's own: which mounts below the root R (on 8:2,
# the store S below it) a restore of var and data leaves alone, each "POINT WHY". "%N" is a block
# device node of this machine that the fstab names by its path, "%B" its number: its mount is
# known by that number, not by the name in the table's source field; "%D" is the folder of R,
# "%T" R's fstab.
node='' number=''
for node in /dev/loop0 /dev/loop1 /dev/sda /dev/vda /dev/nvme0n1; do
  [[ -b $node ]] && number=$(bash -c '. "$1/lib.sh"; pev_block_number "$2"' number "$module" "$node") && break
done
d=$tmp/mounts
mkdir -p "$d"/r/{etc,var,data,s}
fill() { local text=${1//%D/$d}; text=${text//%N/$node}; text=${text//%B/$number}; printf '%b' "${text//%T/$d/r/etc/fstab}"; }
while IFS='|' read -r name root table fstab want; do
  [[ -n $number ]] || { echo "no block device node here: the mount rows are skipped"; break; }
  { echo "1 0 8:1 / / rw - ext4 /dev/sda1 rw"; fill "${root:-2 1 8:2 / %D/r rw - ext4 /dev/sdb1 rw}\n$table"; } >"$tmp/mountinfo"
  fill "$fstab" >"$d/r/etc/fstab"
  got=$(PEV_MOUNTINFO=$tmp/mountinfo bash -c '. "$1/lib.sh"; pev_restore_mounts "$2/r" "$2/r/s" "$2/r/etc/fstab" var data
    printf "%s" "$PEV_LEFT_ALONE"' mounts "$module" "$d")
  expect_eq "$got" "$(fill "$want")" "pev_restore_mounts, $name"
done <<'TABLE'
the disk that the fstab places there||3 2 %B / %D/r/data rw - ext4 %N rw\n|%N /data ext4 defaults 0 2\n|
a tmpfs named by that disk||3 2 0:61 / %D/r/data rw - tmpfs %N rw\n|%N /data ext4 defaults 0 2\n|/data the tmpfs %N mounted there (device 0:61) is not %N (device %B) that %T places there\n
an overlay named by that disk||3 2 0:62 / %D/r/data rw - overlay %N rw,lowerdir=/l,upperdir=/u,workdir=/w\n|%N /data ext4 defaults 0 2\n|/data the overlay %N mounted there (device 0:62) is not %N (device %B) that %T places there\n
the running system mounts that disk too||3 2 %B / %D/r/data rw - ext4 %N rw\n4 1 %B / /srv/data rw - ext4 %N rw\n|%N /data ext4 defaults 0 2\n|/data the running system mounts the ext4 %N mounted there (device %B) at /srv/data too: a restore through it would change the running system's files\n
the running system binds a folder of it||4 1 %B /sub /srv/sub rw - ext4 %N rw\n3 2 %B / %D/r/data rw - ext4 %N rw\n|%N /data ext4 defaults 0 2\n|/data the running system mounts the ext4 %N mounted there (device %B) at /srv/sub too: a restore through it would change the running system's files\n
a btrfs subvolume on the root's device|2 1 0:50 /@ %D/r rw - btrfs /dev/sdb1 rw,subvolid=256,subvol=/@|3 2 0:50 /@var %D/r/var rw - btrfs /dev/sdb1 rw,subvolid=257,subvol=/@var\n|UUID=vx-none / btrfs subvol=@ 0 0\nUUID=vx-none /var btrfs subvol=/@var/ 0 0\n|/var %T places UUID=vx-none there, which names no block device of this system, and the btrfs /dev/sdb1 is mounted there\n
a btrfs folder of the root bound there|2 1 0:50 /@ %D/r rw - btrfs /dev/sdb1 rw,subvolid=256,subvol=/@|3 2 0:50 /@/outside %D/r/var rw - btrfs /dev/sdb1 rw,subvolid=256,subvol=/@\n|UUID=vx-none /var btrfs subvol=@var 0 0\n|/var it is the root's own file system (device 0:50) seen again, a folder of it bound there\n
a btrfs subvolume that holds the root|2 1 0:50 /@ %D/r rw - btrfs /dev/sdb1 rw,subvolid=256,subvol=/@|3 2 0:50 / %D/r/var rw - btrfs /dev/sdb1 rw,subvolid=5,subvol=/\n|UUID=vx-none /var btrfs subvol=/ 0 0\n|/var it is the root's own file system (device 0:50) seen again, a folder of it bound there\n
a btrfs subvolume that holds the store|2 1 0:50 /@ %D/r rw - btrfs /dev/sdb1 rw,subvolid=256,subvol=/@\n4 2 0:50 /@bk %D/r/s rw - btrfs /dev/sdb1 rw,subvolid=258,subvol=/@bk|3 2 0:50 /@bk %D/r/var rw - btrfs /dev/sdb1 rw,subvolid=258,subvol=/@bk\n|UUID=vx-none /var btrfs subvol=@bk 0 0\n|/var it is the file system of the store (device 0:50) seen again\n
TABLE

# The library is plain POSIX shell (the first boot of a new system may read it with BusyBox's sh):
# lib.sh sources exactly the parts beside it; each part parses and sources on its own, and lib.sh
# finds them from any folder, by a relative path too, in each shell here; and a restore keeps out
# what its backup left out (a folder of kiv.conf's exclude_dir, an exclude= line of the record with
# a blank and a backslash, the store itself) and makes names of one file on the root that the
# store holds apart (one with a line end) files of their own, the same in each.
# (rsync slowed, for the restores that must run long)
mkdir -p "$tmp/slow-bin"
printf '#!/bin/sh\nexec %s --bwlimit=1024 "$@"\n' "$(command -v rsync)" >"$tmp/slow-bin/rsync"
chmod 0755 "$tmp/slow-bin/rsync"
parts=$(cd "$module" && ls lib-*.sh | sed 's/^lib-//; s/\.sh$//' | LC_ALL=C sort | tr '\n' ' ')
sourced=$(sed -n 's/^for pev_lib_part in \(.*\); do$/\1/p' "$module/lib.sh" | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ')
expect_eq "$sourced" "$parts" "lib.sh sources every lib-*.sh beside it, and no other"
for sh in bash dash "busybox sh"; do
  command -v "${sh%% *}" >/dev/null || continue
  for part in "$module"/lib.sh "$module"/lib-*.sh; do
    $sh -n "$part" || fail "${part##*/} does not parse in $sh"
    got=$($sh -c '. "$1" && echo sourced' part "$part" 2>&1) || got="status $?: $got"
    [[ $part == */lib.sh ]] || expect_eq "$got" sourced "${part##*/} sourced alone in $sh"
  done
  got=$(cd "$module/pev_for_high_kernel" && $sh -c '. ../lib.sh && for f; do command -v "$f"; done' lib \
    pev_restore_store pev_switch pev_boot_rollback pev_first_boot pev_drop_rollback_entry 2>&1 | tr '\n' ' ')
  expect_eq "$got" "pev_restore_store pev_switch pev_boot_rollback pev_first_boot pev_drop_rollback_entry " "lib.sh by a relative path in $sh"
  got=$(cd "$module/pev_for_high_kernel" && $sh -c '( . ../lib.sh && command -v pev_switch ); f=$(. ../lib.sh && command -v pev_boot_rollback); echo "$f"' lib 2>&1 | tr '\n' ' ')
  expect_eq "$got" "pev_switch pev_boot_rollback " "lib.sh in a subshell and in a command substitution in $sh"
  got=$(cd "$tmp" && mkdir -p lone && cp "$module/lib.sh" lone/ && $sh -c '. lone/lib.sh; echo "status $?"' lib 2>&1)
  [[ $got == *"the parts of the boot library (lib-*.sh) are not found beside lib.sh"*"status 1" ]] ||
    fail "lib.sh without its parts in $sh: '$got'"
  r=$tmp/posix-${sh// /-}
  mkdir -p "$r/etc/kiv" "$r/var/lib" "$r/var/bk"
  printf '[backup]\nstore_path = /var/bk\nexclude_dir = /var/keep\n' >"$r/etc/kiv/kiv.conf"
  echo saved >"$r/var/lib/state"
  mkdir -p "$r/var/bk" && cp -a "$r/etc" "$r/var/bk/" && mkdir -p "$r/var/bk/var/lib" && cp "$r/var/lib/state" "$r/var/bk/var/lib/"
  printf 'backup-complete 1\ntool=kiv\nexclude=/var/a\\040b\\134c\n' >"$r/var/bk/.backup-complete"
  mkdir -p "$r/var/keep" "$r/var/a b\c" && echo kept >"$r/var/keep/f" && echo kept >"$r/var/a b\c/f"
  echo junk >"$r/var/junk" && echo broken >"$r/var/lib/state"
  # (names of one file on the root that the store holds apart, alike but for the mode: apart again)
  echo twin >"$r/var/bk/var/lib/twin a" && cp "$r/var/bk/var/lib/twin a" "$r/var/bk/var/lib/twin"$'\n'"b"
  chmod 0600 "$r/var/bk/var/lib/twin"$'\n'"b" && cp -p "$r/var/bk/var/lib/twin a" "$r/var/lib/"
  ln "$r/var/lib/twin a" "$r/var/lib/twin"$'\n'"b"
  out=$($sh -c '. "$1/lib.sh"; pev_restore_store "$2/var/bk" "$2"' restore "$module" "$r" 2>&1) || fail "restore in $sh: $out"
  expect_eq "$(cat "$r/var/lib/state" "$r/var/keep/f" "$r/var/a b\c/f" 2>&1)" $'saved\nkept\nkept' "restore in $sh"
  expect_eq "$(stat -c '%a %h' "$r/var/lib/twin a" "$r/var/lib/twin"$'\n'"b" | tr '\n' ' ')" "644 1 600 1 " \
    "restore in $sh: names of one file that the store holds apart"
  [[ ! -e $r/var/junk && -e $r/var/bk/.backup-complete && -e $r/var/bk/var/lib/state ]] || fail "restore in $sh: the tree or the store"
  # A long copy (rsync slowed to 1 MiB/s for 3 MiB, lines due after 1 s and then every second, not
  # on a terminal) says how far it is while rsync runs, a few lines, none after it ended; nothing of
  # it outlives the restore.
  head -c 3145728 /dev/urandom >"$r/var/bk/var/lib/big"
  out=$(PATH=$tmp/slow-bin:$PATH PEV_RESTORE_PROGRESS='1 1' $sh -c '. "$1/lib.sh"; pev_restore_store "$2/var/bk" "$2"; echo "status $?"' \
    restore "$module" "$r" 2>&1 </dev/null)
  pgrep -f -- "$r" >/dev/null && fail "a long restore in $sh: a process of it outlived it: $(pgrep -af -- "$r")"
  cmp -s "$r/var/lib/big" "$r/var/bk/var/lib/big" || fail "a long restore in $sh: the file copied"
  lines=$(grep -c "^pev_restore_store: the restore onto $r has run for [0-9]* s: " <<<"$out") || :
  [[ ${out##*$'\n'} == "status 0" ]] && ((lines >= 1 && lines <= 6)) || fail "a long restore in $sh: $lines lines: $out"
  grep -q "^pev_restore_store: .* has run for [0-9]* s: the store's files read (3072 KiB); [0-9]* KiB of the root's files read to compare them, [1-9][0-9]* KiB copied$" <<<"$out" ||
    fail "a long restore in $sh: the figures: $out"
  if [[ $(id -u) == 0 ]]; then
    # The new tree's record read, and the tree judged, the same in each: laid, also behind an
    # absolute link of the root; a record open to all, of two names, of another tree, torn before
    # its line end: refused.
    mkdir -p "$r/ws"
    got=$($sh -c '. "$1/lib.sh"; pev_switch_refused() { echo "refused: $1"; }
      r=$2 rec=$2/ws/.pre-upgrade-complete
      printf "pre-upgrade-complete 1\ntree=/ws/\n" >"$rec" && chmod 0600 "$rec"
      pev_switch_laid "$r" /ws && echo laid
      ln -s /ws "$r/cur" && pev_switch_laid "$r" /cur && echo "laid behind a link"; rm -f "$r/cur"
      chmod 0666 "$rec"; pev_switch_laid "$r" /ws; chmod 0600 "$rec"
      ln "$rec" "$r/second"; pev_switch_laid "$r" /ws; rm "$r/second"
      printf "pre-upgrade-complete 1\ntree=/other\n" >"$rec"; pev_switch_laid "$r" /ws
      printf "pre-upgrade-complete 1" >"$rec"; pev_switch_laid "$r" /ws; :' laid "$module" "$r" 2>&1 |
      sed 's/: another user could.*//')
    expect_eq "$got" "laid
laid behind a link
refused: the completion record $r/ws/.pre-upgrade-complete of the workspace $r/ws is writable by its group and other users (owner root, uid 0, mode 0666)
refused: the completion record $r/ws/.pre-upgrade-complete of the workspace $r/ws has 2 links (owner root, uid 0, mode 0600)
refused: the workspace /ws holds no whole new system: its completion record /ws/.pre-upgrade-complete is that of another tree (/other)
refused: the workspace /ws holds no whole new system: pre-upgrade did not finish there (its completion record /ws/.pre-upgrade-complete is missing)" \
      "the new tree's record and owners in $sh"
  fi
done
# The rollback logs the restore's lines once it ends; those of a long copy on how far it is go to
# the step's output (the console) and its log as the copy runs, never among the lines logged
# after it as warnings.
r=$tmp/logged
mkdir -p "$r/etc/kiv" "$r/var/bk/var/lib"
printf '[backup]\nstore_path = /var/bk\n' >"$r/etc/kiv/kiv.conf"
cp -a "$r/etc" "$r/var/bk/"
printf 'backup-complete 1\ntool=kiv\n' >"$r/var/bk/.backup-complete"
head -c 3145728 /dev/urandom >"$r/var/bk/var/lib/big"
out=$(PATH=$tmp/slow-bin:$PATH PEV_RESTORE_PROGRESS='1 1' PEV_LOG_FILE=$tmp/logged.log bash -c \
  '. "$1"; . "$2/lib.sh"; pev_restore_logged "$3/var/bk" "$3" all; echo "status $?"' logged "$logging" "$module" "$r" 2>&1 </dev/null)
said="[INFO] pev_restore_store: the restore onto $r has run for "
[[ ${out##*$'\n'} == "status 0" && $out == *"$said"* && $out != *WARNING* ]] || fail "a long restore at boot: $out"
grep -qF -- "$said" "$tmp/logged.log" || fail "a long restore at boot: its log: $(cat "$tmp/logged.log")"

if [[ -n $host_fs_pid ]]; then
  # Its status from its file: bash may have dropped the job's own once many other children ended.
  wait "$host_fs_pid" 2>/dev/null || :
  while kill -0 "$host_fs_pid" 2>/dev/null; do sleep 1; done
  status=$(cat "$tmp/host-fs.status" 2>/dev/null) || status="unknown (none written)"
  grep -a -e '^FAIL' -e 'failure' -e 'setup failed' "$tmp/host-fs.out" >&2 || :
  [[ $status == 0 ]] || fail "the switch on the host's own file systems: status $status (the lines above)"
fi

end_checks
