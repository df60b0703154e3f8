#!/usr/bin/env bash
# The 99kiv dracut module inside a disposable copy of this machine: module-setup.sh takes itself
# in only with the dracut marker and its unit only with the service marker; kiv.sh's boot
# decisions by the words of a command-line file (KIV_CMDLINE_FILE) on a mounted system at
# /tmp/sysroot whose programs run without chroot (KIV_TEST_NO_CHROOT), with a recording stand-in
# for /opt/kiv/perform_uplift.sh and for the image's copy of it (the entry change), recording fakes
# for grubby and reboot; the --chroot install road by the shared switch (pev_switch), its refusals
# and a cut before or after each of its file operations; the restore of the
# rollback entry by the shared journalled pev_boot_rollback (its done mark: a restore marked done
# is not run again, the mark goes with the rollback entry) and of `kiv.sh rescue --force ROOT` by
# the shared pev_restore_store, real rsync; both leave alone a loop disk below the root that the
# running system mounts too, and a tmpfs named as that disk; the --chroot install road on a host
# whose /usr and /var are file systems of their own, on loop devices (the sandbox shows the host's /dev).
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  command -v rsync >/dev/null || { echo "kiv_module_sandbox_test: rsync missing, skipped"; exit 77; }
  rerun_in_sandbox --host-dev --fake /usr/sbin/grubby:"$recording_grubby" \
    --fake /usr/sbin/reboot:'echo "reboot $*" >> /tmp/reboot.calls'
  exit $?
fi

use_shell_checks
module=$top/data/kiv/99kiv
export KIV_PEV_LIB=$top/data/pev/dracut/99pev/lib.sh KIV_CMDLINE_FILE=/tmp/cmdline
export KIV_SYSROOT=/tmp/sysroot KIV_TEST_NO_CHROOT=1 KIV_REBOOT=/usr/sbin/reboot
export KIV_UPLIFT_COPY=/tmp/image/perform_uplift.sh

# ---- module-setup.sh: check() and what install() takes in
# shellcheck disable=SC2317 # dracut's functions, called by install()
(
  inst_simple() { echo "simple $*" >>/tmp/inst.calls; }
  inst_multiple() { :; }
  instmods() { :; }
  dwarn() { echo "dwarn $*" >>/tmp/inst.calls; }
  inst_hook() { echo "hook $*" >>/tmp/inst.calls; }
  ln_r() { echo "ln $*" >>/tmp/inst.calls; }
  # shellcheck disable=SC2034 # read by install()
  moddir=$module initdir=/tmp/initdir systemdsystemunitdir=/usr/lib/systemd/system
  export KIV_DRACUT_FLAG=/tmp/kiv_flag KIV_SERVICE_FLAG=/tmp/need_service
  # shellcheck disable=SC1091
  . "$module/module-setup.sh"
  check && fail "check() without the dracut marker"
  touch /tmp/kiv_flag
  check || fail "check() with the dracut marker"
  install
  grep -q "^hook pre-pivot 90 $module/kiv-hook.sh" /tmp/inst.calls || fail "no pre-pivot hook without the service marker"
  ! grep -q "kiv.service" /tmp/inst.calls || fail "unit taken in without the service marker"
  : >/tmp/inst.calls
  touch /tmp/need_service
  install
  grep -q "^simple $module/kiv.service /usr/lib/systemd/system/kiv.service" /tmp/inst.calls || fail "no unit with the service marker"
  ! grep -q "^hook" /tmp/inst.calls || fail "hook taken in with the service marker"
  grep -q "^simple $module/kiv.sh /usr/lib/kiv/kiv.sh" /tmp/inst.calls || fail "kiv.sh not taken in"
  grep -q "^simple /opt/kiv/perform_uplift.sh /usr/lib/kiv/perform_uplift.sh" /tmp/inst.calls ||
    fail "the upgrade script not taken in"
) || failures=$((failures + 1))

# ---- the mounted system and the stand-in upgrade script
mkdir -p /opt/kiv
cat >/opt/kiv/perform_uplift.sh <<'EOF'
#!/bin/bash
echo "script $*" >> /tmp/script.calls
exit "$(cat /tmp/script.status 2>/dev/null || echo 0)"
EOF
mkdir -p /tmp/image
printf '#!/bin/bash\necho "image $*" >> /tmp/script.calls\n' >"$KIV_UPLIFT_COPY"
# system ITEM1 ITEM2 ITEM3: a fresh /tmp/sysroot with its retry file and a store of the old system.
system() {
  rm -rf /tmp/sysroot /tmp/script.calls /tmp/script.status /tmp/reboot.calls /tmp/grubby.calls /tmp/grubby.count \
    /tmp/grubby.statuses
  mkdir -p /tmp/sysroot/opt/kiv /tmp/sysroot/etc/kiv /tmp/sysroot/backup/etc
  printf '[kiv_retry]\nprepare_before_upgrade=0\nprior_uplift=0\nconstruct_dnf_in_system=%s\nremove_conflict_rpm=%s\nperform_uplift_with_dnf=%s\n' \
    "$@" >/tmp/sysroot/opt/kiv/.kiv_retry_file
  printf '[backup]\nstore_path = /backup\n' >/tmp/sysroot/etc/kiv/kiv.conf
  cp /tmp/sysroot/etc/kiv/kiv.conf /tmp/sysroot/backup/etc/kiv.conf.old
  mkdir -p /tmp/sysroot/backup/etc/kiv && cp /tmp/sysroot/etc/kiv/kiv.conf /tmp/sysroot/backup/etc/kiv/  # the backup's mark
  echo old >/tmp/sysroot/backup/etc/release && touch -d 2020-01-01 /tmp/sysroot/backup/etc/release
  printf 'backup-complete 1\ntool=kiv\n' >/tmp/sysroot/backup/.backup-complete  # the backup finished
  echo new >/tmp/sysroot/etc/release
  echo upgraded >/tmp/sysroot/etc/added
}
boot() {
  echo "$1" >/tmp/cmdline
  bash "$module/kiv.sh" boot >/tmp/kiv.out 2>&1
  echo $?
}
calls() { cat /tmp/script.calls /tmp/reboot.calls 2>/dev/null; }

# rd.break alone: the script with retry, the new default, reboot
system 1 1 1
expect_eq "$(boot 'BOOT_IMAGE=/boot/vmlinuz-upgrade ro "rd.break"')" 0 "rd.break status"
expect_eq "$(calls)" $'script retry\nimage --new_default\nreboot -f' "rd.break calls"
# a failing script: status 1 (dracut's break shell follows), no entry change, no reboot
system 1 1 1
echo 1 >/tmp/script.status
expect_eq "$(boot 'ro rd.break')" 1 "rd.break with a failing script"
expect_eq "$(calls)" "script retry" "calls after a failing script"
# lumaro.rollback alone, every item "0": no script run, no restore, the entry change and reboot
system 0 0 0
expect_eq "$(boot 'ro "lumaro.rollback" quiet')" 0 "local entry after a good run"
expect_eq "$(calls)" $'image --new_default\nreboot -f' "local entry calls"
expect_eq "$(cat /tmp/sysroot/etc/release)" new "no restore on the local entry"
# an unfinished item: nothing changes, the item is named, the boot goes on
system 0 1 1
expect_eq "$(boot 'ro lumaro.rollback')" 0 "local entry with an unfinished item"
expect_eq "$(calls)" "" "calls with an unfinished item"
grep -q "remove_conflict_rpm is unfinished" /tmp/kiv.out || fail "the unfinished item is not named"
# the record of --chroot install: the switch runs first; when it is refused (here the new root is
# missing), the record stays, the failure is recorded in the old system, whose entry of before
# the upgrade becomes the default again (the image's script), and the machine reboots into it
failed_record='failed: the switch to the upgraded system (the new root of --chroot install) failed at boot; the old system runs, whole, from the boot entry of before the upgrade. See /var/log/kiv-boot.log'
old_entry=$'image --old_default\nreboot -f'
system 0 0 0
echo /root/kiv_chroot >/tmp/sysroot/opt/kiv/.kiv_chroot_done
expect_eq "$(boot 'ro lumaro.rollback')" 0 "local entry whose switch fails"
grep -q "the new root /root/kiv_chroot is not a folder; nothing moved" /tmp/kiv.out ||
  fail "failed switch not named: $(cat /tmp/kiv.out)"
[[ -e /tmp/sysroot/opt/kiv/.kiv_chroot_done ]] || fail "record removed after a failed switch"
expect_eq "$(calls)" "$old_entry" "calls after a failed switch"
expect_eq "$(cat /tmp/sysroot/opt/kiv/upgrade_result 2>&1)" "$failed_record" "the failure recorded in the old system"
[[ -L /tmp/sysroot/etc/systemd/system/multi-user.target.wants/kiv-upgrade-failed.service ]] ||
  fail "no failing unit in the old system"
expect_eq "$(cat /tmp/sysroot/etc/motd.d/kiv-upgrade-failed 2>&1)" "${failed_record#failed: }" "the login message of the failure"
# (the records are this command's own: none in the in-place road's places)
for other in opt/pev/upgrade_result etc/motd.d/pev-upgrade-failed etc/systemd/system/pev-upgrade-failed.service; do
  [[ ! -e /tmp/sysroot/$other ]] || fail "the failure recorded in /$other, of the other command"
done

# ---- bind_kernel_dirs: the image's /proc, /sys, /dev and /run bound into the mounted system (real
# binds: its programs run in it here), each folder it lacks made first, root's, mode 0755 (the entry
# change runs from the image's /run), those it has left as they are (/proc and /sys 0555 here);
# unbind_kernel_dirs ends every bind
while IFS='|' read -r name lacks modes; do
  rm -rf /tmp/binds && mkdir -p /tmp/binds/{proc,sys,dev,run} && chmod 0555 /tmp/binds/proc /tmp/binds/sys &&
    chmod 0755 /tmp/binds/dev /tmp/binds/run
  for dir in $lacks; do rmdir "/tmp/binds/$dir"; done
  got=$(KIV_TEST_NO_CHROOT='' KIV_SYSROOT=/tmp/binds bash -c 'kiv=$1; set --; . "$kiv" 2>/dev/null; load_lib || exit 1
    bind_kernel_dirs; echo "status $?"
    for dir in proc sys dev run; do mountpoint -q "/tmp/binds/$dir" && echo "$dir bound"; done
    unbind_kernel_dirs
    for dir in proc sys dev run; do mountpoint -q "/tmp/binds/$dir" && echo "$dir still bound"; done
    stat -c "%a %u" /tmp/binds/proc /tmp/binds/sys /tmp/binds/dev /tmp/binds/run | tr "\n" " "' binds "$module/kiv.sh" 2>&1)
  expect_eq "$got" "status 0
proc bound
sys bound
dev bound
run bound
$modes " "bind_kernel_dirs, $name"
done <<'TABLE'
a system with all four||555 0 555 0 755 0 755 0
a system without /run|run|555 0 555 0 755 0 755 0
a system without /run and /sys|run sys|555 0 755 0 755 0 755 0
TABLE

# ---- the --chroot install road: the real switch of the shared library
# chroot_system PATH: the system after a good --chroot install into PATH: its record, the old
# system's bin, etc, root and opt (a vendor folder beside kiv), /boot with the loader's
# configuration; the new tree in PATH with its own bin, etc, opt, root, sbin/init and a /boot
# holding its kernel 6.1 (image, map, hmac, loader entry) and a loader configuration of its own.
chroot_system() {
  local r=/tmp/sysroot n=/tmp/sysroot$1 f
  system 0 0 0
  mkdir -p "$r"/{bin,root,boot/grub2,opt/vendor} "$n"/{bin,etc,opt,root,sbin,proc,dev,boot/grub2,boot/loader/entries}
  echo old >"$r/bin/tool" && echo new >"$n/bin/tool"
  echo old >"$r/root/.profile" && echo new >"$n/root/.profile"
  echo NAME=old >"$r/etc/os-release" && echo NAME=new >"$n/etc/os-release"
  echo old >"$r/boot/grub2/grub.cfg" && echo new >"$n/boot/grub2/grub.cfg"
  echo old >"$r/boot/vmlinuz-4.18" && echo app >"$r/opt/vendor/app"
  for f in vmlinuz-6.1 initramfs-6.1.img System.map-6.1 .vmlinuz-6.1.hmac loader/entries/m-6.1.conf; do
    echo "$f" >"$n/boot/$f"
  done
  : >"$n/sbin/init"
  printf 'pre-upgrade-complete 1\n' >"$n/.pre-upgrade-complete"  # pre-upgrade finished there
  echo "$1" >"$r/opt/kiv/.kiv_chroot_done"
  lay_package_paths "$r" "$1"
}
# tree_state: every path of /tmp/sysroot with its type, and the digest of every file but the
# switch's journal and its log waiting beside it for a /var/log (whose lines tell how often a step
# was resumed).
tree_state() {
  (cd /tmp/sysroot && find . -printf '%p %y\n' | LC_ALL=C sort &&
    find . -type f ! -name .pev_switch.journal ! -name .pev_switch.id ! -name .pev_switch.log -exec md5sum {} + | LC_ALL=C sort)
}
# settled_state: tree_state without what an earlier switch put aside under a name of its time (an
# undone switch's journal, an aside folder left by a cut before the first rename).
# The record of a failed switch (pev_record_failed_switch) is left out too.
settled_state() {
  tree_state | grep -v -e '/\.pev_undone_switch\.' -e '/\.pev_earlier_switch\.' -e /etc/systemd -e /etc/motd.d -e /opt/kiv/upgrade_result
}
# switched PATH: the end state of the road into PATH.
switched() {
  local r=/tmp/sysroot f
  expect_eq "$(cat "$r/bin/tool" "$r/root/.profile" "$r/etc/os-release")" $'new\nold\nNAME=new' \
    "$1: the new system, root's home as it was"
  expect_eq "$(cat "$r/.pev_old/bin/tool" "$r/.pev_old/opt/vendor/app"; [[ -e $r/.pev_old/root ]] || echo "none aside")" \
    $'old\napp\nnone aside' \
    "$1: the old system aside, root's home not"
  expect_eq "$(item_value construct_dnf_in_system)$(item_value perform_uplift_with_dnf)" 00 "$1: the retry items in /opt/kiv"
  [[ -e $r/opt/kiv/.kiv_chroot_done ]] && fail "$1: the record stays"
  for f in vmlinuz-6.1 initramfs-6.1.img System.map-6.1 .vmlinuz-6.1.hmac loader/entries/m-6.1.conf; do
    expect_eq "$(cat "$r/boot/$f" 2>&1)" "$f" "$1: /boot/$f"
  done
  expect_eq "$(cat "$r/boot/grub2/grub.cfg" "$r/boot/vmlinuz-4.18")" $'old\nold' "$1: the old /boot"
  [[ -e $r/.kiv_new_root || -e $r/.pev_switch.journal ]] && fail "$1: the road's folder or journal left at the top"
  expect_eq "$(tail -n 1 "$r/.pev_old/.kiv_new_root/.pev_switch.journal" 2>&1)" complete "$1: the journal put aside"
  expect_eq "$(cat /tmp/sysroot/backup/etc/release)" old "$1: the store"
}
item_value() { sed -n "s/^$1=//p" /tmp/sysroot/opt/kiv/.kiv_retry_file 2>/dev/null; }
for path in /root/kiv_chroot /data/kiv; do
  chroot_system "$path"
  expect_eq "$(boot 'ro "lumaro.rollback"')" 0 "--chroot install into $path ($(tail -3 /tmp/kiv.out))"
  expect_eq "$(calls)" $'image --new_default\nreboot -f' "--chroot install into $path: the calls"
  switched "$path"
done
[[ -d /tmp/sysroot/data ]] || fail "the old system's /data, which the new tree lacks, moved"

# Refused before anything moves: the record names a folder on another file system, a relative
# path, a tree without /sbin/init (refused by the switch itself), or a journal of another switch
# is there. The new tree and the record stay where they were; the entry of before the upgrade
# becomes the default again and the machine reboots.
# data_owners: the top of /tmp/sysroot/data with owners and modes, and the files' link counts.
data_owners() {
  find /tmp/sysroot/data -maxdepth 2 -printf '%p %y %m %u\n' | LC_ALL=C sort
  find /tmp/sysroot/data -maxdepth 2 -type f -printf '%p %n\n' | LC_ALL=C sort
}
refusal() { # refusal SETUP MESSAGE
  local before
  chroot_system /data/kiv
  eval "$1"
  before=$(data_owners)
  expect_eq "$(boot 'ro lumaro.rollback')" 0 "status when $1"
  grep -qF -- "$2" /tmp/kiv.out || fail "when $1: no '$2' in $(cat /tmp/kiv.out)"
  expect_eq "$(data_owners)" "$before" "when $1: owners and modes"
  expect_eq "$(cat /tmp/sysroot/bin/tool /tmp/sysroot/opt/kiv/.kiv_chroot_done /tmp/sysroot/data/kiv/bin/tool)" \
    $'old\n'"$(cat /tmp/rec)"$'\nnew' "when $1: moved"
  [[ -e /tmp/sysroot/.kiv_new_root ]] && fail "when $1: the new tree is not back"
  expect_eq "$(calls)" "$old_entry" "calls when $1"
}
refusal 'mount -t tmpfs none /tmp/sysroot/data && mkdir -p /tmp/sysroot/data/kiv/{sbin,bin} &&
  touch /tmp/sysroot/data/kiv/sbin/init && echo new >/tmp/sysroot/data/kiv/bin/tool &&
  printf "pre-upgrade-complete 1\n" >/tmp/sysroot/data/kiv/.pre-upgrade-complete; echo /data/kiv >/tmp/rec' \
  "the new root /data/kiv is on another file system than the root; nothing moved"
umount /tmp/sysroot/data
refusal 'echo data/kiv >/tmp/sysroot/opt/kiv/.kiv_chroot_done; echo data/kiv >/tmp/rec' \
  "the new root 'data/kiv' of the record is not an absolute path; nothing moved"
refusal 'rm /tmp/sysroot/data/kiv/sbin/init; echo /data/kiv >/tmp/rec' "the new tree /.kiv_new_root has no /sbin/init; nothing moved"
for record in missing 'pre-upgrade-complete 0' link; do
  refusal "rm /tmp/sysroot/data/kiv/.pre-upgrade-complete; case '$record' in
    link) echo 'pre-upgrade-complete 1' >/tmp/good && ln -s /tmp/good /tmp/sysroot/data/kiv/.pre-upgrade-complete ;;
    missing) ;; *) echo '$record' >/tmp/sysroot/data/kiv/.pre-upgrade-complete ;; esac; echo /data/kiv >/tmp/rec" \
    "pev: the switch is refused: the workspace /data/kiv holds no whole new system: pre-upgrade did not finish there (its completion record /data/kiv/.pre-upgrade-complete is missing); nothing moved"
done
# The new root is trusted only as the store is: it, the folders above it and its record root's
# alone (uid 1000, real ACLs), the record a file of one name; a record of another tree is none.
user=$(getent passwd 1000 | cut -d: -f1 || true)
user=${user:+$user, uid 1000}
user=${user:-uid 1000 (no user of that number here)}
untrusted() { # untrusted ENTRY FAULT FIXED
  echo "pev: the switch is refused: $1 $2: another user could have changed the new system in it, and the switch would make that the next root; make it root's and writable by root alone (chown root:root $3; chmod go-w $3); nothing moved"
}
n=/tmp/sysroot/data/kiv rec=/tmp/sysroot/data/kiv/.pre-upgrade-complete
refusal "chown 1000 $rec; echo /data/kiv >/tmp/rec" \
  "$(untrusted "the completion record $rec of the workspace $n" "is owned by $user, mode 0644" "$rec")"
refusal "chmod 0666 $rec; echo /data/kiv >/tmp/rec" \
  "$(untrusted "the completion record $rec of the workspace $n" "is writable by its group and other users (owner root, uid 0, mode 0666)" "$rec")"
refusal "chown 1000 $n; echo /data/kiv >/tmp/rec" "$(untrusted "the workspace $n" "is owned by $user, mode 0755" "$n")"
refusal "chmod 0777 $n; echo /data/kiv >/tmp/rec" \
  "$(untrusted "the workspace $n" "is writable by its group and other users (owner root, uid 0, mode 0777)" "$n")"
# /data open to all: a user moved the new root aside and laid her own.
refusal "chmod 0777 /tmp/sysroot/data && mv $n /tmp/sysroot/data/aside && cp -a /tmp/sysroot/data/aside $n && chown -R 1000 $n; echo /data/kiv >/tmp/rec" \
  "$(untrusted "the folder /tmp/sysroot/data above the workspace $n" "is writable by its group and other users (owner root, uid 0, mode 0777)" /tmp/sysroot/data)"
refusal "cp $rec /tmp/sysroot/hers && chown 1000 /tmp/sysroot/hers && ln -f /tmp/sysroot/hers $rec; echo /data/kiv >/tmp/rec" \
  "$(untrusted "the completion record $rec of the workspace $n" "is owned by $user, mode 0644" "$rec")"
refusal "ln $rec /tmp/sysroot/data/second; echo /data/kiv >/tmp/rec" \
  "pev: the switch is refused: the completion record $rec of the workspace $n has 2 links (owner root, uid 0, mode 0644): another user could have changed the new system in it, and the switch would make that the next root; make it a file of one name (remove its other names: find / -xdev -samefile $rec); nothing moved"
if setfacl -m u:1000:rwx "$n" 2>/dev/null; then
  refusal "setfacl -m u:1000:rwx $n; echo /data/kiv >/tmp/rec" \
    "$(untrusted "the workspace $n" "is writable by its group (owner root, uid 0, mode 0775)" "$n")"
fi
refusal "printf 'pre-upgrade-complete 1\ntree=/root/kiv_chroot\n' >$rec; echo /data/kiv >/tmp/rec" \
  "pev: the switch is refused: the workspace /data/kiv holds no whole new system: its completion record /data/kiv/.pre-upgrade-complete is that of another tree (/root/kiv_chroot); nothing moved"
refusal 'echo complete >/tmp/sysroot/.pev_switch.journal; echo /data/kiv >/tmp/rec' \
  "the journal /.pev_switch.journal of another switch is there; nothing moved"

# No switch without a whole backup: a store whose completion record is gone (a backup cut short
# after the install) refuses the switch before anything moves; the reason is in the failure's
# record, the entry of before the upgrade the default again, the reboot.
chroot_system /data/kiv
rm /tmp/sysroot/backup/.backup-complete
expect_eq "$(boot 'ro lumaro.rollback')" 0 "a switch without a whole backup"
grep -qF "pev: the switch is refused: a switch needs a whole backup to go back to, and the store /backup holds no whole backup" /tmp/kiv.out ||
  fail "a switch without a whole backup: the reason: $(cat /tmp/kiv.out)"
expect_eq "$(cat /tmp/sysroot/bin/tool /tmp/sysroot/data/kiv/bin/tool)" $'old\nnew' "a switch without a whole backup: nothing moved"
[[ -e /tmp/sysroot/.kiv_new_root || -e /tmp/sysroot/.pev_switch.journal ]] && fail "a switch without a whole backup: the road began"
expect_eq "$(calls)" "$old_entry" "a switch without a whole backup: the calls"
grep -q "^failed: the switch to the upgraded system (the new root of --chroot install) was refused at boot: a switch needs a whole backup" \
  /tmp/sysroot/opt/kiv/upgrade_result || fail "a switch without a whole backup: the record: $(cat /tmp/sysroot/opt/kiv/upgrade_result 2>&1)"

# A finished switch stays finished: once the switch is complete, a step after it that fails (here
# the last flush of the road's folder put aside) is logged and the boot goes on with the entry
# change, never with the entry of before (which would start the new root on the old kernel).
chroot_system /root/kiv_chroot
(
  # shellcheck disable=SC2317 # run in the boot's shell
  sync() { case "$*" in *"/.pev_old/ /tmp/sysroot/"*) return 1 ;; esac; }
  export -f sync
  boot 'ro lumaro.rollback'
) >/tmp/status
expect_eq "$(cat /tmp/status)" 0 "a complete switch whose last flush fails: status"
grep -qF "the switch to the new root is complete and the new system is in place, but a step after it failed" /tmp/kiv.out ||
  fail "a complete switch whose last flush fails: the line: $(cat /tmp/kiv.out)"
expect_eq "$(cat /tmp/sysroot/bin/tool /tmp/sysroot/.pev_old/bin/tool)" $'new\nold' "a complete switch whose last flush fails: the new system"
expect_eq "$(calls)" $'image --new_default\nreboot -f' "a complete switch whose last flush fails: the calls"
[[ -e /tmp/sysroot/opt/kiv/upgrade_result ]] && fail "a complete switch whose last flush fails: recorded as failed"

# A store below a folder that the new tree has too (/var/kivbackup): it stays where it is, /var
# gone into around it; the old /var's content goes aside, the new one's comes in (the host's
# /var/lib/db, which no package owns, kept beside the new one).
chroot_system /root/kiv_chroot
mv /tmp/sysroot/backup /tmp/sysroot/var.kivbackup && mkdir -p /tmp/sysroot/var/lib && mv /tmp/sysroot/var.kivbackup /tmp/sysroot/var/kivbackup
printf '[backup]\nstore_path = /var/kivbackup\nexclude_dir = /var/kivbackup\n' >/tmp/sysroot/etc/kiv/kiv.conf
echo old >/tmp/sysroot/var/lib/db && mkdir -p /tmp/sysroot/root/kiv_chroot/var/lib && echo new >/tmp/sysroot/root/kiv_chroot/var/lib/db
expect_eq "$(boot 'ro lumaro.rollback')" 0 "a store below /var: the switch ($(tail -3 /tmp/kiv.out))"
expect_eq "$(cat /tmp/sysroot/var/lib/db /tmp/sysroot/var/lib/db.rpmorig /tmp/sysroot/var/kivbackup/etc/release)" $'new\nold\nold' \
  "a store below /var: the new /var, the old one aside, the store in place"
[[ -e /tmp/sysroot/var/kivbackup/.backup-complete && ! -e /tmp/sysroot/.pev_old/var/kivbackup ]] ||
  fail "a store below /var: the store went aside"

# A /boot that fills up while the new kernels are copied in (the copy of the image fails): the
# kernel itself, copied last, is not there, nor a temporary, so the entry change (the real one
# looks for /boot/vmlinuz-V) makes no entry of a kernel that is not whole; the next boot copies
# them all.
chroot_system /root/kiv_chroot
(
  # shellcheck disable=SC2317 # run in the boot's shell
  cp() { case "$*" in *initramfs-6.1.img*) echo "cp: No space left on device" >&2 && return 1 ;; esac; command cp "$@"; }
  export -f cp
  boot 'ro lumaro.rollback'
) >/dev/null
grep -qF "the switch is complete, but the new root's kernels are not in /boot" /tmp/kiv.out ||
  fail "a full /boot at the kernels' copy: the line: $(cat /tmp/kiv.out)"
expect_eq "$(cd /tmp/sysroot/boot && find . -name '*6.1*' | LC_ALL=C sort | tr '\n' ' ')" "./System.map-6.1 " \
  "a full /boot at the kernels' copy: no kernel, image or temporary of 6.1 in /boot"
rm -f /tmp/script.calls /tmp/reboot.calls
expect_eq "$(boot 'ro lumaro.rollback')" 0 "a full /boot at the kernels' copy: the next boot ($(tail -3 /tmp/kiv.out))"
switched "a full /boot at the kernels' copy, the next boot"

# A cut while the old /opt (which holds the road's record) is aside and the new one not yet in;
# the next boot resumes, a later rename fails and the switch is undone: the record is back, the
# new root goes back to its folder and the old system starts.
chroot_system /root/kiv_chroot
(
  # shellcheck disable=SC2317 # run in the boot's shell
  mv() { command mv "$@" || return; case "$*" in *"/tmp/sysroot/opt /tmp/sysroot/.pev_old/opt") kill -KILL $$ ;; esac; }
  export -f mv
  boot 'ro lumaro.rollback'
) >/tmp/status 2>/dev/null
expect_eq "$(cat /tmp/status)" 137 "a cut with /opt aside: killed"
[[ -e /tmp/sysroot/.pev_old/opt/kiv/.kiv_chroot_done && ! -e /tmp/sysroot/opt/kiv/.kiv_chroot_done ]] ||
  fail "a cut with /opt aside: the record is not aside"
(
  # shellcheck disable=SC2317 # run in the boot's shell
  mv() { case "$*" in *"/.kiv_new_root/sbin /tmp/sysroot/sbin") echo "mv: Input/output error" >&2 && return 1 ;; esac; command mv "$@"; }
  export -f mv
  boot 'ro lumaro.rollback'
) >/tmp/status
expect_eq "$(cat /tmp/status)" 0 "a cut with /opt aside, then an undone switch: status ($(tail -3 /tmp/kiv.out))"
expect_eq "$(cat /tmp/sysroot/bin/tool /tmp/sysroot/root/kiv_chroot/bin/tool /tmp/sysroot/opt/kiv/.kiv_chroot_done)" \
  $'old\nnew\n/root/kiv_chroot' "a cut with /opt aside, then an undone switch: the old system, the new root back, the record"
[[ -e /tmp/sysroot/.kiv_new_root ]] && fail "a cut with /opt aside, then an undone switch: the road's folder stays"
expect_eq "$(calls)" "$old_entry" "a cut with /opt aside, then an undone switch: the calls"

# ---- the guard: a root in the middle of a switch is never started (status 1, the reason named)
guard_case() { # guard_case SETUP STATUS REASON
  chroot_system /data/kiv
  eval "$1"
  bash "$module/kiv.sh" guard >/tmp/guard.out 2>&1
  expect_eq "$?" "$2" "guard status when ${1:-whole}"
  [[ -z $3 ]] || grep -qF -- "$3" /tmp/guard.out || fail "guard when $1: no '$3' in $(cat /tmp/guard.out)"
}
guard_case '' 0 ''
guard_case 'printf "pev switch journal 1\nplanned 2\nbegin 1\n" >/tmp/sysroot/.pev_switch.journal' 1 \
  "the switch journal /.pev_switch.journal is not complete. The boot stops here, before its init"
guard_case 'printf "planned 2\ndone 1\ndone 2\ncomplete\n" >/tmp/sysroot/.pev_switch.journal' 0 ''
guard_case 'mv /tmp/sysroot/data/kiv /tmp/sysroot/.kiv_new_root' 1 \
  "the switch to the new root has not ended (/.kiv_new_root is there)"
# The guard judges by the boot library alone: without it the root is never started.
status=0
KIV_PEV_LIB=/tmp/no-such-lib.sh bash "$module/kiv.sh" guard >/tmp/guard.out 2>&1 || status=$?
expect_eq "$status" 1 "guard without the boot library"
grep -qF "cannot be judged without the boot library" /tmp/guard.out || fail "guard without the boot library: $(cat /tmp/guard.out)"
# The pre-pivot hook: dracut's emergency shell while the root is in the middle of a switch, again
# after an exit that repaired nothing; never while the root is whole.
mkdir -p /usr/lib/kiv && cp "$module/kiv.sh" /usr/lib/kiv/kiv.sh
# shellcheck disable=SC2317 # dracut's function, called by the hook
hook() {
  (
    emergency_shell() {
      echo "shell $*" >>/tmp/shell.calls
      (($(wc -l </tmp/shell.calls) < 2)) || rm -f /tmp/sysroot/.pev_switch.journal
    }
    echo 'ro quiet' >/tmp/cmdline
    # shellcheck disable=SC1091
    . "$module/kiv-hook.sh"
  ) >/dev/null 2>&1
}
shell='shell -n kiv the root is in the middle of a switch or of a rollback'"'"'s restore; the boot stops before its init'
for journal in "begin:$shell"$'\n'"$shell" complete:; do
  chroot_system /data/kiv
  rm -f /tmp/shell.calls
  printf 'planned 1\n%s\n' "${journal%%:*}" >/tmp/sysroot/.pev_switch.journal
  hook
  expect_eq "$(cat /tmp/shell.calls 2>/dev/null)" "${journal#*:}" "the hook's shells with a journal at '${journal%%:*}'"
done

# A cut before or after each mv, cp and rm of the road (the boot's shell killed there): the next
# boot ends in the same state as a boot without a cut. A killed shell loses nothing that it
# wrote, so these boots skip the flushes.
# shellcheck disable=SC2317 # run in the boots' shells
sync() { :; }
export -f sync
# cut_boot N:WHEN: a boot whose shell is killed before (WHEN "before") or after ("after") its N-th
# call of mv, cp or rm, or whose N-th call fails (WHEN "fail") without doing anything; the calls
# are counted in /tmp/cut.count.
cut_boot() {
  (
    # shellcheck disable=SC2317 # run in the boot's shell
    cut_call() {
      local n status
      n=$(($(cat /tmp/cut.count 2>/dev/null || echo 0) + 1))
      echo "$n" >/tmp/cut.count
      echo "$n $*" >>/tmp/cut.ops
      [ "$VX_CUT" = "$n:before" ] && kill -KILL $$
      if [ "$VX_CUT" = "$n:fail" ]; then
        echo "$1: No space left on device" >&2
        return 1
      fi
      command "$@"
      status=$?
      [ "$VX_CUT" = "$n:after" ] && kill -KILL $$
      return "$status"
    }
    # shellcheck disable=SC2317
    mv() { cut_call mv "$@"; }
    # shellcheck disable=SC2317
    cp() { cut_call cp "$@"; }
    # shellcheck disable=SC2317
    rm() { cut_call rm "$@"; }
    export VX_CUT=$1
    export -f cut_call mv cp rm
    boot 'ro lumaro.rollback'
  ) 2>/dev/null
}
chroot_system /root/kiv_chroot
rm -f /tmp/cut.count
cut_boot 0:none >/dev/null
total=$(cat /tmp/cut.count)
reference=$(tree_state)
((total > 10)) || fail "only $total file operations counted"
for ((n = 1; n <= total; n++)); do
  for when in before after; do
    chroot_system /root/kiv_chroot
    rm -f /tmp/cut.count
    expect_eq "$(cut_boot "$n:$when")" 137 "cut $when operation $n"
    expect_eq "$(boot 'ro lumaro.rollback')" 0 "the boot after a cut $when operation $n ($(tail -3 /tmp/kiv.out))"
    expect_eq "$(settled_state)" "$reference" "the tree after a cut $when operation $n"
    expect_eq "$(calls)" $'image --new_default\nreboot -f' "the calls after a cut $when operation $n"
  done
done
# A failing mv, cp or rm at each call (one the road does not need, such as the removal of a mark
# that is not there, changes nothing). Before the switch is complete, the root the guard lets
# start is the old system whole (the new tree back in its folder, the records copied into it
# aside), whose entry of before the upgrade the boot made the default again before its reboot;
# otherwise the boot changes no entry and does not reboot. Once the switch is complete, a failing
# step is never turned round: the new system is in place, the guard lets it start, the entry
# change goes on and no failure is recorded. The next boot, the fault gone, goes on and ends as a
# boot without the fault.
old_state() { tree_state | grep -v -e '/\.pev_' -e '/root/kiv_chroot/opt/kiv' -e /etc/systemd -e /etc/motd.d -e /opt/kiv/upgrade_result; }
old_system=$(chroot_system /root/kiv_chroot && old_state)
stops=0 olds=0 news=0
for ((n = 1; n <= total; n++)); do
  chroot_system /root/kiv_chroot
  rm -f /tmp/cut.count
  status=$(cut_boot "$n:fail")
  if [[ $status == 0 && $(calls) != "$old_entry" && $(tree_state) == "$reference" ]]; then
    continue  # a failure the road does not need
  fi
  if ! bash "$module/kiv.sh" guard >/tmp/guard.out 2>&1; then
    expect_eq "$status:$(calls)" "1:" "the status and calls after a failing operation $n"
    stops=$((stops + 1))
  elif [[ $(cat /tmp/sysroot/bin/tool) == new ]]; then
    expect_eq "$(tail -n 1 /tmp/sysroot/.pev_switch.journal /tmp/sysroot/.kiv_new_root/.pev_switch.journal \
      /tmp/sysroot/.pev_old/.kiv_new_root/.pev_switch.journal 2>/dev/null | grep -c '^complete$')" 1 \
      "the journal after a failing operation $n once the switch is complete"
    expect_eq "$status:$(calls)" $'0:image --new_default\nreboot -f' "the status and calls after a failing operation $n once the switch is complete"
    [[ -e /tmp/sysroot/opt/kiv/upgrade_result ]] && fail "a failing operation $n once the switch is complete: recorded as failed"
    news=$((news + 1))
  else
    expect_eq "$(old_state)" "$old_system" "the root started after a failing operation $n"
    expect_eq "$status:$(calls)" "0:$old_entry" "the status and calls after a failing operation $n"
    olds=$((olds + 1))
  fi
  rm -f /tmp/script.calls /tmp/reboot.calls
  expect_eq "$(boot 'ro lumaro.rollback')" 0 "the boot after a failing operation $n ($(tail -3 /tmp/kiv.out))"
  expect_eq "$(settled_state)" "$reference" "the tree after a failing operation $n"
  bash "$module/kiv.sh" guard >/dev/null 2>&1 || fail "guard after the boot that followed a failing operation $n"
done
# A failed rename is undone and the old system starts; a failure once the switch is complete keeps
# the new system.
((olds > 0 && news > 0)) || fail "of $total failing operations $stops stopped the boot, $olds started the old system and $news the new one"
unset -f sync

# ---- the --chroot install road on a host whose /usr and /var are file systems of their own
# (by UUID, loop devices), with /var/log on one of its own below /var: the new root's /usr and /var
# end on those file systems, the nested /var/log keeps its content, the old content is aside on
# each; the entry change runs with the new system's file systems mounted (it reads the new /var);
# nothing stays mounted. A cut before each mv, cp and rm, then the next boot, ends in the same
# system; a rename on /var's file system that fails is undone whole; a host whose file systems
# cannot be mounted is refused with nothing moved.
if command -v losetup >/dev/null && command -v mkfs.ext4 >/dev/null && command -v blkid >/dev/null; then
  loops=()
  # shellcheck disable=SC2317 # run by the trap
  fs_cleanup() {
    local dir dev
    for dir in $(awk 'index($5, "/tmp/") == 1 { print $5 }' /proc/self/mountinfo | sort -r); do umount -l "$dir" 2>/dev/null; done
    for dev in "${loops[@]}"; do losetup -d "$dev" 2>/dev/null; done
    # (run again on exit: the names may be other tests' devices by then)
    loops=()
  }
  trap fs_cleanup EXIT
  mkdir -p /tmp/fs /tmp/m
  # fs_tmpl NAME PATH=TEXT|PATH/...: the folder /tmp/fs/NAME.tmpl with those files and folders, the
  # content of a file system of that name (each copy made by mkfs, with a UUID of its own: loop
  # devices of other tests may show meanwhile).
  fs_tmpl() {
    local name=$1 item
    shift
    mkdir -p "/tmp/fs/$name.tmpl"
    for item; do
      case $item in
        */) mkdir -p "/tmp/fs/$name.tmpl/$item" ;;
        *=*) mkdir -p "$(dirname "/tmp/fs/$name.tmpl/${item%%=*}")" && echo "${item#*=}" >"/tmp/fs/$name.tmpl/${item%%=*}" ;;
      esac
    done
  }
  fs_tmpl usr bin/ls=old-ls local/
  fs_tmpl var lib/rpm/db=old-db cache/c=old-cache log/
  fs_tmpl log messages=old-log
  # settle: what a boot left mounted below /tmp/sysroot unmounted (a restart).
  settle() {
    local dir
    for dir in $(awk 'index($5, "/tmp/sysroot/") == 1 { print $5 }' /proc/self/mountinfo | sort -r); do umount "$dir"; done
  }
  below() { awk 'index($5, "/tmp/sysroot/") == 1 { print $5 }' /proc/self/mountinfo | tr '\n' ' '; }
  # fs_system: chroot_system /root/kiv_chroot on fresh copies of the templates mounted where its
  # fstab places them; the new root holds /usr and /var (with a /var/log of its own).
  fs_system() {
    local d n=/tmp/sysroot/root/kiv_chroot
    settle
    for d in "${loops[@]}"; do losetup -d "$d" 2>/dev/null; done
    loops=()
    chroot_system /root/kiv_chroot
    for d in usr var log; do
      rm -f "/tmp/fs/$d.img"
      mkfs.ext4 -q -F -d "/tmp/fs/$d.tmpl" "/tmp/fs/$d.img" 24M >/dev/null
      eval "DEV_$d=\$(losetup -f --show /tmp/fs/$d.img)"
      eval "loops+=(\"\$DEV_$d\")"
    done
    mkdir -p /tmp/sysroot/usr /tmp/sysroot/var "$n"/{usr/bin,var/lib/rpm,var/log}
    printf 'UUID=%s /usr ext4 defaults 0 2\nUUID=%s /var ext4 defaults 0 2\nUUID=%s /var/log ext4 defaults 0 2\n' \
      "$(blkid -c /dev/null -o value -s UUID "$DEV_usr")" "$(blkid -c /dev/null -o value -s UUID "$DEV_var")" \
      "$(blkid -c /dev/null -o value -s UUID "$DEV_log")" \
      >/tmp/sysroot/etc/fstab
    cp /tmp/sysroot/etc/fstab "$n/etc/fstab"
    echo new-ls >"$n/usr/bin/ls"
    echo new-db >"$n/var/lib/rpm/db"
    echo new-log >"$n/var/log/new.log"
    lay_package_paths /tmp/sysroot /root/kiv_chroot /tmp/fs/usr.tmpl=/usr /tmp/fs/var.tmpl=/var /tmp/fs/log.tmpl=/var/log
  }
  # fs_view: the system as it runs (its file systems mounted read-only): what the rows judge.
  fs_view() {
    bash -c '. "$1"; pev_host_mount /tmp/sysroot ro || { echo "not mounted: $PEV_FSTAB_FAILURE"; exit; }
      cd /tmp/sysroot && cat bin/tool etc/os-release usr/bin/ls var/lib/rpm/db var/log/messages 2>&1
      ls -d usr/local var/cache var/log/new.log 2>&1 | sed "s/.*cannot access //"
      pev_host_umount' view "$KIV_PEV_LIB"
  }
  fs_disk() {
    mount -o ro "$1" /tmp/m
    (cd /tmp/m && find . -path ./lost+found -prune -o -type f ! -name kiv-boot.log -printf '%p=' -exec cat {} \; |
      LC_ALL=C sort | tr '\n' ' ')
    umount /tmp/m
  }
  # The entry change reads the mounted system's /var.
  printf '#!/bin/bash\necho "image $* $(cat /tmp/sysroot/var/lib/rpm/db 2>&1)" >> /tmp/script.calls\n' >"$KIV_UPLIFT_COPY"
  fs_system
  old_view=$(fs_view)
  expect_eq "$(head -n 5 <<<"$old_view")" "old
NAME=old
old-ls
old-db
old-log" "own file systems: the old system's view"
  expect_eq "$(boot 'ro lumaro.rollback')" 0 "own file systems, --chroot install: status ($(tail -n 3 /tmp/kiv.out))"
  expect_eq "$(calls)" $'image --new_default new-db\nreboot -f' "own file systems, --chroot install: the entry change on the new /var"
  expect_eq "$(below)" "" "own file systems, --chroot install: nothing left mounted"
  new_view=$(fs_view)
  expect_eq "$new_view" "new
NAME=new
new-ls
new-db
old-log
'usr/local': No such file or directory
'var/cache': No such file or directory
var/log/new.log" "own file systems, --chroot install: the new system on its file systems (/var/log given what it lacked)"
  expect_eq "$(fs_disk "$DEV_usr")$(fs_disk "$DEV_var")$(fs_disk "$DEV_log")" \
    "./.pev_old/bin/ls=old-ls ./bin/ls=new-ls ./.pev_new/log/new.log=new-log ./.pev_old/cache/c=old-cache ./.pev_old/lib/rpm/db=old-db ./lib/rpm/db=new-db ./messages=old-log ./new.log=new-log " \
    "own file systems, --chroot install: the disks"
  [[ -e /tmp/sysroot/.kiv_new_root || -e /tmp/sysroot/.pev_switch.journal || -e /tmp/sysroot/.pev_switch.fstab ]] &&
    fail "own file systems, --chroot install: the road's folder, journal or fstab copy left at the top"
  [[ -d /tmp/sysroot/.pev_old/.pev_copied.usr && -d /tmp/sysroot/.pev_old/.pev_copied.var ]] ||
    fail "own file systems, --chroot install: the new root's copies not aside"
  # A cut before each mv, cp and rm of the road on the trees' own file systems (their copies, their
  # renames), then the next boot (the mounts a restart ends unmounted); the road's other
  # operations are the rows above.
  fs_system
  rm -f /tmp/cut.count /tmp/cut.ops
  sync() { :; }
  export -f sync
  cut_boot 0:none >/dev/null
  settle
  for n in $(grep -E ' /tmp/sysroot/(usr|var)/' /tmp/cut.ops | cut -d' ' -f1); do
    fs_system
    rm -f /tmp/cut.count /tmp/script.calls /tmp/reboot.calls
    expect_eq "$(cut_boot "$n:before")" 137 "own file systems, cut before operation $n"
    settle
    rm -f /tmp/script.calls /tmp/reboot.calls
    expect_eq "$(boot 'ro lumaro.rollback')" 0 "own file systems, the boot after a cut before operation $n ($(tail -n 3 /tmp/kiv.out))"
    expect_eq "$(fs_view)" "$new_view" "own file systems, the system after a cut before operation $n"
    expect_eq "$(below)" "" "own file systems, nothing mounted after a cut before operation $n"
  done
  unset -f sync
  # A rename on /var's file system that fails: undone whole, the entry of before the default.
  fs_system
  rm -f /tmp/cut.count
  (
    # shellcheck disable=SC2317 # run in the boot's shell
    mv() { case "$*" in *"/var/.pev_new/lib /tmp/sysroot/var/lib"*) echo "mv: No space left on device" >&2; return 1 ;; esac; command mv "$@"; }
    export -f mv
    boot 'ro lumaro.rollback'
  ) >/tmp/status
  expect_eq "$(cat /tmp/status)" 0 "own file systems, a rename on /var that fails: status"
  expect_eq "$(calls)" $'image --old_default old-db\nreboot -f' "own file systems, a rename on /var that fails: the entry of before"
  expect_eq "$(fs_view)" "$old_view" "own file systems, a rename on /var that fails: the old system"
  expect_eq "$(fs_disk "$DEV_usr")$(fs_disk "$DEV_var")" "./bin/ls=old-ls ./cache/c=old-cache ./lib/rpm/db=old-db " \
    "own file systems, a rename on /var that fails: the disks, the copies gone"
  expect_eq "$(below)" "" "own file systems, a rename on /var that fails: nothing left mounted"
  # A host whose /var cannot be mounted: refused, nothing moved, the failure recorded.
  fs_system
  sed -i 's|^UUID=[^ ]* /var |UUID=0bad0bad-0000-4000-8000-000000000000 /var |' /tmp/sysroot/etc/fstab
  before=$(cd /tmp/sysroot && find . -printf '%p\n' | LC_ALL=C sort)
  # (a wait for the devices that do exist: a loop device made just now may show up late)
  expect_eq "$(PEV_DEVICE_WAIT=5 boot 'ro lumaro.rollback')" 0 "own file systems, /var not mountable: status"
  grep -qF "the /var file system UUID=0bad0bad-0000-4000-8000-000000000000 of /tmp/sysroot/etc/fstab could not be mounted" /tmp/kiv.out ||
    fail "own file systems, /var not mountable: the reason: $(tail -n 3 /tmp/kiv.out)"
  # (the boot log's lines wait on the root, in /.kiv-boot.log, for a boot that can mount /var)
  expect_eq "$(cd /tmp/sysroot && find . -printf '%p\n' | LC_ALL=C sort | grep -v -e /etc/systemd -e /etc/motd.d -e /opt/kiv/upgrade_result -e '^\./\.kiv-boot\.log$')" \
    "$(printf '%s\n' "$before" | grep -v -e /etc/systemd -e /etc/motd.d -e /opt/kiv/upgrade_result)" "own file systems, /var not mountable: nothing moved"
  grep -qF "the /var file system UUID=0bad0bad-0000-4000-8000-000000000000" /tmp/sysroot/.kiv-boot.log ||
    fail "own file systems, /var not mountable: the boot log's lines do not wait on the root"
  grep -q "^failed: the switch to the upgraded system (the new root of --chroot install) was refused at boot: the /var file system" \
    /tmp/sysroot/opt/kiv/upgrade_result || fail "own file systems, /var not mountable: the record: $(cat /tmp/sysroot/opt/kiv/upgrade_result 2>&1)"
  expect_eq "$(below)" "" "own file systems, /var not mountable: nothing left mounted"
  fs_cleanup
  loops=()
  trap - EXIT
  printf '#!/bin/bash\necho "image $*" >> /tmp/script.calls\n' >"$KIV_UPLIFT_COPY"
else
  echo "the --chroot install road on file systems of its own: needs losetup, mkfs.ext4 and blkid; left out"
fi

# both words: the store restored onto the system, the rollback entry asked for, reboot
system 0 0 0
expect_eq "$(boot 'ro "rd.break" "lumaro.rollback"')" 0 "rollback entry"
expect_eq "$(cat /tmp/sysroot/etc/release)" old "restored file ($(cat /tmp/kiv.out))"
[[ ! -e /tmp/sysroot/etc/added ]] || fail "a file the store lacks is left after the restore"
[[ -e /tmp/sysroot/backup/etc/release ]] || fail "the store itself was touched"
grep -q "grubby|--info=/boot/vmlinuz-rollback" /tmp/grubby.calls || fail "rollback entry not looked at"
expect_eq "$(calls)" "reboot -f" "rollback entry calls"
[[ ! -e /tmp/sysroot/.pev_rollback.done ]] || fail "the done mark outlived the rollback entry"
# a store that holds /boot: its restore brings back the boot loader's configuration of before
# the upgrade, which has no rollback entry; the machine restarts into it, grubby not asked
system 0 0 0
mkdir -p /tmp/sysroot/backup/boot/grub2 /tmp/sysroot/boot/grub2
echo old-menu >/tmp/sysroot/backup/boot/grub2/grub.cfg && touch -d 2020-01-01 /tmp/sysroot/backup/boot/grub2/grub.cfg
echo rollback-menu >/tmp/sysroot/boot/grub2/grub.cfg && echo kernel >/tmp/sysroot/boot/vmlinuz-rollback
expect_eq "$(boot 'ro rd.break lumaro.rollback')" 0 "rollback of a store with /boot ($(tail -3 /tmp/kiv.out))"
expect_eq "$(cat /tmp/sysroot/etc/release /tmp/sysroot/boot/grub2/grub.cfg)" $'old\nold-menu' "rollback of a store with /boot: restored"
[[ -e /tmp/sysroot/boot/vmlinuz-rollback ]] && fail "rollback of a store with /boot: the rollback kernel stays"
expect_eq "$(calls)" "reboot -f" "rollback of a store with /boot: the restart"
grep -q -- "--remove-kernel" /tmp/grubby.calls 2>/dev/null && fail "rollback of a store with /boot: grubby asked to remove an entry the menu no longer has"
# a folder the backup left out (exclude_dir of kiv.conf, the only configuration of a standalone
# host and store): the rollback restores var around it and leaves it as it was
for way in rollback rescue; do
  system 0 0 0
  printf '[backup]\nstore_path = /backup\nexclude_dir = /var/keepK\n' | tee /tmp/sysroot/etc/kiv/kiv.conf \
    >/tmp/sysroot/backup/etc/kiv/kiv.conf
  mkdir -p /tmp/sysroot/backup/var/lib /tmp/sysroot/var/keepK/deep && echo saved >/tmp/sysroot/backup/var/lib/state
  echo data >/tmp/sysroot/var/keepK/deep/data && echo junk >/tmp/sysroot/var/junk
  kept=$(cd /tmp/sysroot/var/keepK && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)
  if [[ $way == rollback ]]; then
    expect_eq "$(boot 'ro rd.break lumaro.rollback')" 0 "rollback with a folder left out"
  else
    bash "$module/kiv.sh" rescue --force /tmp/sysroot >/tmp/kiv.out 2>&1 || fail "rescue with a folder left out: $(cat /tmp/kiv.out)"
  fi
  expect_eq "$(cat /tmp/sysroot/etc/release /tmp/sysroot/var/lib/state 2>&1)" $'old\nsaved' "$way with a folder left out: restored"
  [[ ! -e /tmp/sysroot/var/junk ]] || fail "$way with a folder left out: var was not restored"
  expect_eq "$(cd /tmp/sysroot/var/keepK && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)" "$kept" \
    "$way: the folder left out"
done
# disks below the root where its fstab places them that are not the system disk's own: an ext4
# disk (by UUID=) that the running system mounts at /tmp/live too, and a tmpfs that the mount
# table names as that disk. Each is left alone, named, as it was. The rescue restores the rest;
# the rollback, which would leave out trees the store saved, stops before it writes, as a restore
# that stopped part-way (the entry stays, the guard stops the boot).
# shellcheck disable=SC2317  # run by the trap
disk_cleanup() {
  local dir
  for dir in /tmp/sysroot/opt /tmp/sysroot/data /tmp/live; do mountpoint -q "$dir" && umount "$dir"; done
  sandbox_loops_detach
}
trap disk_cleanup EXIT
disk=''
sandbox_loop disk /tmp/disk.img 32M && mkfs.ext4 -q -F "$disk" >/dev/null 2>&1 || fail "no loop disk"
disk_number=$(stat -L -c '%t %T' "$disk") && disk_number=$(printf '%d:%d' "0x${disk_number% *}" "0x${disk_number#* }")
for way in rollback rescue; do
  system 0 0 0
  printf 'UUID=%s /data ext4 defaults 0 2\n%s /opt ext4 defaults 0 2\n' "$(blkid -p -s UUID -o value "$disk")" "$disk" \
    >/tmp/sysroot/etc/fstab
  mkdir -p /tmp/sysroot/backup/data /tmp/sysroot/backup/opt /tmp/sysroot/data /tmp/sysroot/opt /tmp/live
  echo saved | tee /tmp/sysroot/backup/data/saved >/tmp/sysroot/backup/opt/saved
  mount "$disk" /tmp/live && mount "$disk" /tmp/sysroot/data && mount -t tmpfs "$disk" /tmp/sysroot/opt || fail "$way: the mounts"
  echo live >/tmp/live/live-$way && echo live >/tmp/sysroot/opt/live
  kept=$(find /tmp/live /tmp/sysroot/opt -printf '%p %y %s %T@\n' | LC_ALL=C sort)
  if [[ $way == rollback ]]; then
    expect_eq "$(boot 'ro rd.break lumaro.rollback')" 1 "rollback beside disks not its own ($(tail -3 /tmp/kiv.out))"
    grep -qF "the store's saved data is not restored" /tmp/kiv.out || fail "rollback beside disks not its own: the line"
    expect_eq "$(cat /tmp/sysroot/etc/release)" new "rollback beside disks not its own: nothing written"
    bash "$module/kiv.sh" guard >/dev/null 2>&1 && fail "rollback beside disks not its own: the guard lets the root start"
  else
    bash "$module/kiv.sh" rescue --force /tmp/sysroot >/tmp/kiv.out 2>&1 || fail "rescue beside disks not its own: $(cat /tmp/kiv.out)"
    expect_eq "$(cat /tmp/sysroot/etc/release)" old "$way beside disks not its own: restored"
  fi
  expect_eq "$(find /tmp/live /tmp/sysroot/opt -printf '%p %y %s %T@\n' | LC_ALL=C sort)" "$kept" \
    "$way beside disks not its own: what they hold"
  grep -qF "left alone /tmp/sysroot/data: the running system mounts the ext4 $disk mounted there (device $disk_number) at /tmp/live too" \
    /tmp/kiv.out || fail "$way: the disk that the running system mounts too is not named: $(grep -i 'left alone' /tmp/kiv.out)"
  grep -qF "left alone /tmp/sysroot/opt: the tmpfs $disk mounted there (device " /tmp/kiv.out ||
    fail "$way: the tmpfs named as the disk is not named: $(grep -i 'left alone' /tmp/kiv.out)"
  umount /tmp/sysroot/opt /tmp/sysroot/data /tmp/live
done
# a /data of its own (an ext4 loop disk by UUID=) whose db changed since the backup: what the
# restore deletes there frees less than the new copy of db, which rsync writes beside the old one.
# The rollback and the rescue refuse with the figures before anything is written, every disk as
# it was; the rollback entry goes and the machine restarts into the running system. So they do,
# with the reason, where the judge cannot count (its awk killed, as the out-of-memory killer
# kills it: "uncounted").
disk=''
sandbox_loop disk /tmp/room.img 32M && mkfs.ext4 -q -F -b 4096 "$disk" >/dev/null 2>&1 || fail "no loop disk for the room"
mkdir -p /tmp/uncounted-bin
printf '#!/bin/sh
case " $* " in *lib-restore-room.awk*) kill -9 $$ ;; esac
exec %s "$@"
' "$(type -P awk)" \
  >/tmp/uncounted-bin/awk
chmod 0755 /tmp/uncounted-bin/awk
for way in rollback rescue rollback-uncounted rescue-uncounted; do
  path=$PATH
  [[ $way != *-uncounted ]] || path=/tmp/uncounted-bin:$PATH
  system 0 0 0
  printf 'UUID=%s /data ext4 defaults 0 2\n' "$(blkid -p -s UUID -o value "$disk")" >/tmp/sysroot/etc/fstab
  mkdir -p /tmp/sysroot/data /tmp/sysroot/backup/data
  head -c 8388608 /dev/urandom >/tmp/sysroot/backup/data/alike
  head -c 12582912 /dev/urandom >/tmp/sysroot/backup/data/db
  mount "$disk" /tmp/sysroot/data || fail "$way without room: the mount"
  find /tmp/sysroot/data -mindepth 1 -maxdepth 1 ! -name lost+found -exec rm -rf {} +
  cp /tmp/sysroot/backup/data/alike /tmp/sysroot/data/
  head -c 12582912 /dev/urandom >/tmp/sysroot/data/db
  head -c 2097152 /dev/urandom >/tmp/sysroot/data/other
  # (the root folder's own time aside: the rollback's mark of a restore begun comes and goes)
  kept=$(find /tmp/sysroot -mindepth 1 -printf '%p %y %s %T@\n' | LC_ALL=C sort && md5sum /tmp/sysroot/data/[!l]*)
  if [[ $way == rollback* ]]; then
    expect_eq "$(PATH=$path boot 'ro rd.break lumaro.rollback')" 1 "$way without room"
    expect_eq "$(calls)" "reboot -f" "$way without room: the restart into the running system"
  else
    status=0
    PATH=$path bash "$module/kiv.sh" rescue --force /tmp/sysroot >/tmp/kiv.out 2>&1 || status=$?
    expect_eq "$status" 3 "$way without room: status"
  fi
  if [[ $way == *-uncounted ]]; then
    grep -qF "takes on /tmp/sysroot cannot be counted: its count ended before its end (awk's status 137: killed, " \
      /tmp/kiv.out || fail "$way: the reason: $(cat /tmp/kiv.out)"
  else
    grep -qF "the /data file system (device " /tmp/kiv.out && grep -qF "cannot take /data: needed " /tmp/kiv.out &&
      grep -qF "(the new copy of /data/db (12288 KiB) beside the old one until it replaces it, " /tmp/kiv.out ||
      fail "$way without room: the figures: $(cat /tmp/kiv.out)"
  fi
  expect_eq "$(find /tmp/sysroot -mindepth 1 -printf '%p %y %s %T@\n' | LC_ALL=C sort && md5sum /tmp/sysroot/data/[!l]*)" "$kept" \
    "$way without room: the root and /data as they were"
  umount /tmp/sysroot/data
done
disk_cleanup
trap - EXIT
# a boot cut after the restore was marked done: no second restore, the entry change, reboot; the
# line of it in the boot log
system 0 0 0
mkdir -p /tmp/sysroot/var/log
: >/tmp/sysroot/.pev_rollback.done
expect_eq "$(boot 'ro rd.break lumaro.rollback')" 0 "rollback entry marked done"
expect_eq "$(cat /tmp/sysroot/etc/release)" new "a restore marked done ran again"
grep -q "grubby|--remove-kernel=/boot/vmlinuz-rollback" /tmp/grubby.calls || fail "rollback entry not removed"
expect_eq "$(calls)" "reboot -f" "calls of the rollback entry marked done"
[[ ! -e /tmp/sysroot/.pev_rollback.done ]] || fail "the done mark stayed after the entry change"
grep -qF "pev: the rollback is done" /tmp/sysroot/var/log/kiv-boot.log ||
  fail "rollback entry marked done: the line in the boot log: $(cat /tmp/sysroot/var/log/kiv-boot.log 2>&1)"
# a boot cut after the restore was whole (both marks) but before its loader step ended: the store's
# menu comes back and the rollback kernel goes, no second restore, the marks go, reboot
system 0 0 0
mkdir -p /tmp/sysroot/backup/boot/grub2 /tmp/sysroot/boot/grub2
echo old-menu >/tmp/sysroot/backup/boot/grub2/grub.cfg && touch -d 2020-01-01 /tmp/sysroot/backup/boot/grub2/grub.cfg
echo rollback-menu >/tmp/sysroot/boot/grub2/grub.cfg && echo kernel >/tmp/sysroot/boot/vmlinuz-rollback
: >/tmp/sysroot/.pev_rollback.began && : >/tmp/sysroot/.pev_rollback.done && : >/tmp/sysroot/.pev_rollback.fstab
expect_eq "$(boot 'ro rd.break lumaro.rollback')" 0 "rollback whole, its loader step cut ($(tail -3 /tmp/kiv.out))"
expect_eq "$(cat /tmp/sysroot/etc/release /tmp/sysroot/boot/grub2/grub.cfg)" $'new\nold-menu' \
  "rollback whole, its loader step cut: no second restore, the menu of before"
[[ -e /tmp/sysroot/boot/vmlinuz-rollback ]] && fail "rollback whole, its loader step cut: the rollback kernel stays"
expect_eq "$(calls)" "reboot -f" "rollback whole, its loader step cut: the restart"
[[ -e /tmp/sysroot/.pev_rollback.done || -e /tmp/sysroot/.pev_rollback.began || -e /tmp/sysroot/.pev_rollback.fstab ]] &&
  fail "rollback whole, its loader step cut: the marks stay"
# the same cut after the menu of before reached the disk, and the restored system boots: its
# image's guard ends the step (the rollback kernel, the mark of the restore begun, the copy of the
# fstab and the kept place of the store go), the lines in the boot log
system 0 0 0
mkdir -p /tmp/sysroot/backup/boot/grub2 /tmp/sysroot/boot/grub2 /tmp/sysroot/var/log
echo old-menu | tee /tmp/sysroot/boot/grub2/grub.cfg >/tmp/sysroot/backup/boot/grub2/grub.cfg
echo kernel >/tmp/sysroot/boot/vmlinuz-rollback && echo /backup >/tmp/sysroot/.pev_rollback.store
: >/tmp/sysroot/.pev_rollback.began && : >/tmp/sysroot/.pev_rollback.done && : >/tmp/sysroot/.pev_rollback.fstab
status=0
bash "$module/kiv.sh" guard >/tmp/kiv.out 2>&1 || status=$?
expect_eq "$status" 0 "the guard after a cut in the loader step ($(tail -3 /tmp/kiv.out))"
expect_eq "$(cat /tmp/sysroot/etc/release /tmp/sysroot/boot/grub2/grub.cfg; ls /tmp/sysroot/boot; LC_ALL=C ls -A /tmp/sysroot | grep '^\.pev_rollback')" \
  $'new\nold-menu\ngrub2\n.pev_rollback.done' "the guard after a cut in the loader step: the step ended, no restore"
grep -qF "pev: the rollback is done" /tmp/sysroot/var/log/kiv-boot.log ||
  fail "the guard after a cut in the loader step: the line in the boot log: $(cat /tmp/sysroot/var/log/kiv-boot.log 2>&1)"
# the rollback entry not removable: no reboot (it would start the same boot again), mark kept
system 0 0 0
printf '0\n1\n' >/tmp/grubby.statuses
expect_eq "$(boot 'ro rd.break lumaro.rollback')" 1 "rollback entry not removable"
expect_eq "$(cat /tmp/sysroot/etc/release)" old "restore before the failed entry change"
expect_eq "$(calls)" "" "calls after a failed entry change"
[[ -e /tmp/sysroot/.pev_rollback.done ]] || fail "the done mark went with the entry still there"
# an empty store (the record alone, or nothing at all): refused, the root as it was; no later boot
# finds more there, so the rollback entry goes and the machine restarts into the running system
for empty in record-alone nothing; do
  system 0 0 0
  rm -rf /tmp/sysroot/backup/*
  [[ $empty == nothing ]] && rm /tmp/sysroot/backup/.backup-complete
  expect_eq "$(boot 'ro rd.break lumaro.rollback')" 1 "rollback from an empty store ($empty)"
  grep -qF "the store '/backup' of /tmp/sysroot/etc/kiv/kiv.conf is missing or empty; the root stays as it is" /tmp/kiv.out ||
    fail "rollback from an empty store ($empty): $(cat /tmp/kiv.out)"
  expect_eq "$(cat /tmp/sysroot/etc/release)" new "the root after an empty store ($empty)"
  grep -q "grubby|--remove-kernel=/boot/vmlinuz-rollback" /tmp/grubby.calls || fail "empty store ($empty): rollback entry not removed"
  expect_eq "$(calls)" "reboot -f" "calls with an empty store ($empty)"
done
# a store on a file system of its own that the mounted system's fstab names (here a bind of a
# folder of the root): mounted read-only for the restore, unmounted after, the store unchanged;
# the rollback entry goes, and the entry of the system's own kernel (modules and image there)
# becomes the default
system 0 0 0
mkdir -p /tmp/sysroot/data /tmp/sysroot/lib/modules/6.1.0-tes /tmp/sysroot/boot
mv /tmp/sysroot/backup /tmp/sysroot/data/store
mkdir /tmp/sysroot/backup
: >/tmp/sysroot/boot/vmlinuz-6.1.0-tes
echo "/data/store /backup none bind 0 0" >/tmp/sysroot/etc/fstab
store_before=$(cd /tmp/sysroot/data/store && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)
expect_eq "$(boot 'ro rd.break lumaro.rollback')" 0 "rollback from a store of its own ($(tail -3 /tmp/kiv.out))"
expect_eq "$(cat /tmp/sysroot/etc/release)" old "rollback from a store of its own: restored"
mountpoint -q /tmp/sysroot/backup && fail "rollback from a store of its own: still mounted"
expect_eq "$(cd /tmp/sysroot/data/store && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)" "$store_before" \
  "rollback from a store of its own: the store unchanged"
grep -qF "pev: rollback from /backup (on the /backup file system /data/store of /etc/fstab)" /tmp/kiv.out ||
  fail "rollback from a store of its own: where the store lies: $(cat /tmp/kiv.out)"
grep -q "grubby|--set-default=/boot/vmlinuz-6.1.0-tes|-c|/boot/grub2/grub.cfg" /tmp/grubby.calls ||
  fail "rollback from a store of its own: the system's own kernel not the default: $(cat /tmp/grubby.calls)"
expect_eq "$(calls)" "reboot -f" "rollback from a store of its own: the calls"
# ... whose file system cannot be mounted: refused with which and why, the root as it was; the
# rollback entry goes and the machine restarts into the running system
system 0 0 0
echo "/data/none /backup none bind 0 0" >/tmp/sysroot/etc/fstab
expect_eq "$(boot 'ro rd.break lumaro.rollback')" 1 "rollback from a store that cannot be mounted"
grep -qF "pev: rollback refused: the store /backup cannot be read: the /backup file system /data/none of /tmp/sysroot/etc/fstab could not be mounted: " \
  /tmp/kiv.out || fail "rollback from a store that cannot be mounted: the reason: $(cat /tmp/kiv.out)"
expect_eq "$(cat /tmp/sysroot/etc/release)" new "the root after a store that cannot be mounted"
expect_eq "$(calls)" "reboot -f" "calls with a store that cannot be mounted"
# the host's own file systems: a /var of its own (an ext4 loop image by UUID=) takes the saved
# /var, the root's folder below it stays empty and nothing stays mounted; the boot log lands on it
if command -v losetup >/dev/null && command -v mkfs.ext4 >/dev/null; then
  rm -f /tmp/kiv-var.img && truncate -s 32M /tmp/kiv-var.img && mkfs.ext4 -q -F /tmp/kiv-var.img
  kvar=$(losetup -f --show /tmp/kiv-var.img)
  mkdir -p /tmp/kiv-var
  mount "$kvar" /tmp/kiv-var && mkdir -p /tmp/kiv-var/lib /tmp/kiv-var/log && echo upgraded >/tmp/kiv-var/lib/state
  umount /tmp/kiv-var
  system 0 0 0
  mkdir -p /tmp/sysroot/var /tmp/sysroot/backup/var/lib /tmp/sysroot/backup/var/log
  echo saved >/tmp/sysroot/backup/var/lib/state && touch -d 2020-01-01 /tmp/sysroot/backup/var/lib/state
  echo "UUID=$(blkid -o value -s UUID "$kvar") /var ext4 defaults 0 2" >/tmp/sysroot/etc/fstab
  expect_eq "$(boot 'ro rd.break lumaro.rollback')" 0 "rollback onto a /var of its own ($(tail -3 /tmp/kiv.out))"
  mount -o ro "$kvar" /tmp/kiv-var
  expect_eq "$(cat /tmp/kiv-var/lib/state)" saved "rollback onto a /var of its own: the saved /var on its file system"
  grep -q "kiv: pev: rollback from /backup" /tmp/kiv-var/log/kiv-boot.log ||
    fail "rollback onto a /var of its own: the boot log is not on /var's file system: $(cat /tmp/kiv-var/log/kiv-boot.log)"
  umount /tmp/kiv-var
  expect_eq "$(ls -A /tmp/sysroot/var; awk '$5 ~ "^/tmp/sysroot/" { print $5 }' /proc/self/mountinfo)" "" \
    "rollback onto a /var of its own: the root's folder empty, nothing mounted"
  [[ -e /tmp/sysroot/.kiv-boot.log ]] && fail "rollback onto a /var of its own: boot log lines left waiting on the root"
  expect_eq "$(calls)" "reboot -f" "rollback onto a /var of its own: the calls"
  losetup -d "$kvar"
fi
# a restore that fails once it began (rsync fails after its copy): the rollback entry stays, no
# reboot, and the guard stops the boot before the root restored in part; the next boot restores
# it whole, and the guard lets it start
system 0 0 0
mkdir -p /tmp/failing-bin
printf '#!/bin/sh\n/usr/bin/rsync "$@"\necho "rsync: write failed: No space left on device (28)" >&2\nexit 11\n' >/tmp/failing-bin/rsync
chmod 0755 /tmp/failing-bin/rsync
echo "ro rd.break lumaro.rollback" >/tmp/cmdline
status=0
PATH=/tmp/failing-bin:$PATH bash "$module/kiv.sh" boot >/tmp/kiv.out 2>&1 || status=$?
expect_eq "$status" 1 "a restore that fails part-way: status"
grep -qF "No space left on device" /tmp/kiv.out || fail "a restore that fails part-way: rsync's words: $(cat /tmp/kiv.out)"
grep -qF "the restore onto /tmp/sysroot failed or stopped (the reason above); the rollback entry stays and runs it again" /tmp/kiv.out ||
  fail "a restore that fails part-way: the line: $(cat /tmp/kiv.out)"
expect_eq "$(calls)" "" "a restore that fails part-way: no reboot"
grep -q "remove-kernel" /tmp/grubby.calls 2>/dev/null && fail "a restore that fails part-way: the rollback entry removed"
bash "$module/kiv.sh" guard >/tmp/guard.out 2>&1
expect_eq "$?" 1 "a restore that fails part-way: the guard"
grep -qF "/tmp/sysroot is restored in part only (its rollback's restore began and did not finish): the boot stops here, before its init" \
  /tmp/guard.out || fail "a restore that fails part-way: the guard's reason: $(cat /tmp/guard.out)"
expect_eq "$(boot 'ro rd.break lumaro.rollback')" 0 "a restore that fails part-way, the next boot"
expect_eq "$(cat /tmp/sysroot/etc/release)$(calls)" "oldreboot -f" "a restore that fails part-way, the next boot: restored, the reboot"
bash "$module/kiv.sh" guard >/dev/null 2>&1 || fail "a restore that fails part-way, the next boot: the guard stops the boot"
# a backup cut short (the store's record gone, the rest there): refused, root and store unchanged;
# no boot can restore from it, so the rollback entry goes and the machine restarts into the
# running system instead of stopping in dracut's break shell
system 0 0 0
rm /tmp/sysroot/backup/.backup-complete
before=$(cd /tmp/sysroot && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)
expect_eq "$(boot 'ro rd.break lumaro.rollback')" 1 "rollback from a store cut short"
grep -qF "rollback refused: the store /backup holds no whole backup: no backup finished there" /tmp/kiv.out ||
  fail "rollback from a store cut short: no reason: $(cat /tmp/kiv.out)"
grep -qF "the rollback entry is removed; the machine restarts into the running system" /tmp/kiv.out ||
  fail "rollback from a store cut short: the way on not said: $(cat /tmp/kiv.out)"
expect_eq "$(cd /tmp/sysroot && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)" "$before" "the root after a store cut short"
grep -q "grubby|--remove-kernel=/boot/vmlinuz-rollback" /tmp/grubby.calls || fail "store cut short: rollback entry not removed"
expect_eq "$(calls)" "reboot -f" "calls with a store cut short"
# ... and when the entry cannot be removed: no reboot, the entry stays
system 0 0 0
rm /tmp/sysroot/backup/.backup-complete
printf '0\n1\n' >/tmp/grubby.statuses
expect_eq "$(boot 'ro rd.break lumaro.rollback')" 1 "rollback from a store cut short, entry not removable"
grep -qF "the rollback entry is not removed (the reason above); the next boot of it refuses again" /tmp/kiv.out ||
  fail "store cut short, entry not removable: $(cat /tmp/kiv.out)"
expect_eq "$(calls)" "" "calls with a store cut short and the entry not removable"
# an upgrade boot drops the done mark of an earlier rollback
system 1 1 1
: >/tmp/sysroot/.pev_rollback.done
boot 'ro rd.break' >/dev/null
[[ ! -e /tmp/sysroot/.pev_rollback.done ]] || fail "an earlier rollback's done mark outlived the upgrade boot"
# neither word, or rd.break with a value: nothing
for line in 'ro quiet' 'ro rd.break=pre-mount' 'ro lumaro.rollback=1'; do
  system 1 1 1
  expect_eq "$(boot "$line")" 0 "status for '$line'"
  expect_eq "$(calls)" "" "calls for '$line'"
done

# ---- rescue --force ROOT: the same restore from a rescue system; "/" refused
system 0 0 0
bash "$module/kiv.sh" rescue --force /tmp/sysroot >/tmp/kiv.out 2>&1 || fail "rescue of /tmp/sysroot: $(cat /tmp/kiv.out)"
expect_eq "$(cat /tmp/sysroot/etc/release)" old "rescued file"
[[ -e /tmp/sysroot/.backup-complete ]] && fail "rescue: the store's completion record copied onto the root"
# a store behind a link of the root (/srv -> /data, absolute): its path read inside the root, as
# the root's own system reads it, not from the rescue system's /
system 0 0 0
mkdir -p /tmp/sysroot/data && mv /tmp/sysroot/backup /tmp/sysroot/data/backup && ln -s /data /tmp/sysroot/srv
printf '[backup]\nstore_path = /srv/backup\n' | tee /tmp/sysroot/etc/kiv/kiv.conf >/tmp/sysroot/data/backup/etc/kiv/kiv.conf
bash "$module/kiv.sh" rescue --force /tmp/sysroot >/tmp/kiv.out 2>&1 || fail "rescue from a store behind a link: $(cat /tmp/kiv.out)"
expect_eq "$(cat /tmp/sysroot/etc/release)" old "rescue from a store behind a link: restored"
grep -qF "restore of /tmp/sysroot/data/backup onto /tmp/sysroot" /tmp/kiv.out || fail "rescue from a store behind a link: the line: $(cat /tmp/kiv.out)"
# a store cut short, or holding only the mark, or a record with a line no restore can use: status 3
# (refused, nothing changed), the reason
while IFS='|' read -r cut text; do
  system 0 0 0
  case $cut in
    line-*) printf 'backup-complete 1\ntool=kiv\nexclude=%s\n' "${cut#line-}" >/tmp/sysroot/backup/.backup-complete.new &&
      mv /tmp/sysroot/backup/.backup-complete.new /tmp/sysroot/backup/.backup-complete ;;
    *) rm /tmp/sysroot/backup/.backup-complete ;;
  esac
  [[ $cut == mark-only ]] && rm -rf /tmp/sysroot/backup/etc/release /tmp/sysroot/backup/etc/kiv.conf.old
  before=$(cd /tmp/sysroot && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)
  status=0
  bash "$module/kiv.sh" rescue --force /tmp/sysroot >/tmp/kiv.out 2>&1 || status=$?
  expect_eq "$status" 3 "rescue from a store $cut: status"
  grep -qF "$text" /tmp/kiv.out || fail "rescue from a store $cut: $(cat /tmp/kiv.out)"
  expect_eq "$(cd /tmp/sysroot && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)" "$before" "the root after a rescue from a store $cut"
done <<'ROWS'
record-gone|the store /tmp/sysroot/backup holds no whole backup
mark-only|the store /tmp/sysroot/backup holds no whole backup
line-var/relx|line 3 of the completion record /tmp/sysroot/backup/.backup-complete, "exclude=var/relx", names no absolute path
line-/|line 3 of the completion record /tmp/sysroot/backup/.backup-complete, "exclude=/", names the root itself
ROWS
# a store that holds a mount point (a file system mounted at its opt by hand): status 3, the mount
# named, the root and the store with its record as they were
system 0 0 0
mkdir -p /tmp/sysroot/backup/opt
mount -t tmpfs vxforged /tmp/sysroot/backup/opt && echo forged >/tmp/sysroot/backup/opt/app || fail "the mount in the store"
before=$(cd /tmp/sysroot && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)
status=0
bash "$module/kiv.sh" rescue --force /tmp/sysroot >/tmp/kiv.out 2>&1 || status=$?
expect_eq "$status" 3 "rescue from a store that holds a mount point: status"
grep -qF "store /tmp/sysroot/backup holds the mount point /tmp/sysroot/backup/opt (the tmpfs vxforged is mounted there), refused" \
  /tmp/kiv.out || fail "rescue from a store that holds a mount point: $(cat /tmp/kiv.out)"
expect_eq "$(cd /tmp/sysroot && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)" "$before" \
  "the root and the store after a rescue from a store that holds a mount point"
umount /tmp/sysroot/backup/opt
[[ -f /tmp/sysroot/backup/.backup-complete ]] || fail "rescue from a store that holds a mount point: the record"
system 0 0 0
mkdir -p /etc/kiv && printf '[backup]\nstore_path=/tmp/sysroot/backup\n' >/etc/kiv/kiv.conf
bash "$module/kiv.sh" rescue --force / >/tmp/kiv.out 2>&1 && fail "rescue of / accepted"
grep -q "running system's root, refused" /tmp/kiv.out || fail "no refusal of /: $(cat /tmp/kiv.out)"
bash "$module/kiv.sh" rescue /tmp/sysroot >/dev/null 2>&1 && fail "rescue without --force accepted"

end_checks
