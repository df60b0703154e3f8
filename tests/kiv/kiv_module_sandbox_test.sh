#!/usr/bin/env bash
# The 99kiv dracut module inside a disposable copy of this machine: module-setup.sh takes itself
# in only with the dracut marker and its unit only with the service marker; kiv.sh's boot
# decisions by the words of a command-line file (KIV_CMDLINE_FILE) on a mounted system at
# /tmp/sysroot whose programs run without chroot (KIV_TEST_NO_CHROOT), with a recording stand-in
# for /opt/kiv/perform_uplift.sh and recording fakes for grubby and reboot; the restore of the
# rollback entry by the shared journalled pev_boot_rollback (its done mark: a restore marked done
# is not run again, the mark goes with the rollback entry) and of `kiv.sh rescue --force ROOT` by
# the shared pev_restore_store, real rsync.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  command -v rsync >/dev/null || { echo "kiv_module_sandbox_test: rsync missing, skipped"; exit 77; }
  rerun_in_sandbox --fake /usr/sbin/grubby:"$recording_grubby" \
    --fake /usr/sbin/reboot:'echo "reboot $*" >> /tmp/reboot.calls'
  exit $?
fi

use_shell_checks
module=$top/data/kiv/99kiv
export KIV_PEV_LIB=$top/data/pev/dracut/99pev/lib.sh KIV_CMDLINE_FILE=/tmp/cmdline
export KIV_SYSROOT=/tmp/sysroot KIV_TEST_NO_CHROOT=1 KIV_REBOOT=/usr/sbin/reboot

# ---- module-setup.sh: check() and what install() takes in
# shellcheck disable=SC2317 # dracut's functions, called by install()
(
  inst_simple() { echo "simple $*" >>/tmp/inst.calls; }
  inst_multiple() { :; }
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
) || failures=$((failures + 1))

# ---- the mounted system and the stand-in upgrade script
mkdir -p /opt/kiv
cat >/opt/kiv/perform_uplift.sh <<'EOF'
#!/bin/bash
echo "script $*" >> /tmp/script.calls
exit "$(cat /tmp/script.status 2>/dev/null || echo 0)"
EOF
# system ITEM1 ITEM2 ITEM3: a fresh /tmp/sysroot with its retry file and a store of the old system.
system() {
  rm -rf /tmp/sysroot /tmp/script.calls /tmp/script.status /tmp/reboot.calls /tmp/grubby.calls /tmp/grubby.count \
    /tmp/grubby.statuses
  mkdir -p /tmp/sysroot/opt/kiv /tmp/sysroot/etc/kiv /tmp/sysroot/backup/etc
  printf '[kiv_retry]\nprepare_before_upgrade=0\nprior_uplift=0\nconstruct_dnf_in_system=%s\nremove_conflict_rpm=%s\nperform_uplift_with_dnf=%s\n' \
    "$@" >/tmp/sysroot/opt/kiv/.kiv_retry_file
  printf '[backup]\nstore_path = /backup\n' >/tmp/sysroot/etc/kiv/kiv.conf
  cp /tmp/sysroot/etc/kiv/kiv.conf /tmp/sysroot/backup/etc/kiv.conf.old
  echo old >/tmp/sysroot/backup/etc/release && touch -d 2020-01-01 /tmp/sysroot/backup/etc/release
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
expect_eq "$(calls)" $'script retry\nscript --new_default\nreboot -f' "rd.break calls"
# a failing script: status 1 (dracut's break shell follows), no entry change, no reboot
system 1 1 1
echo 1 >/tmp/script.status
expect_eq "$(boot 'ro rd.break')" 1 "rd.break with a failing script"
expect_eq "$(calls)" "script retry" "calls after a failing script"
# lumaro.rollback alone, every item "0": no script run, no restore, the entry change and reboot
system 0 0 0
expect_eq "$(boot 'ro "lumaro.rollback" quiet')" 0 "local entry after a good run"
expect_eq "$(calls)" $'script --new_default\nreboot -f' "local entry calls"
expect_eq "$(cat /tmp/sysroot/etc/release)" new "no restore on the local entry"
# an unfinished item: nothing changes, the item is named, the boot goes on
system 0 1 1
expect_eq "$(boot 'ro lumaro.rollback')" 0 "local entry with an unfinished item"
expect_eq "$(calls)" "" "calls with an unfinished item"
grep -q "remove_conflict_rpm is unfinished" /tmp/kiv.out || fail "the unfinished item is not named"
# the record of --chroot install: the switch runs first; when it fails (here the new root is
# missing), the record stays and nothing else happens
system 0 0 0
echo /root/kiv_chroot >/tmp/sysroot/opt/kiv/.kiv_chroot_done
expect_eq "$(boot 'ro lumaro.rollback')" 1 "local entry whose switch fails"
grep -q "the switch to /root/kiv_chroot failed" /tmp/kiv.out || fail "failed switch not named: $(cat /tmp/kiv.out)"
[[ -e /tmp/sysroot/opt/kiv/.kiv_chroot_done ]] || fail "record removed after a failed switch"
expect_eq "$(calls)" "" "calls after a failed switch"
# both words: the store restored onto the system, the rollback entry asked for, reboot
system 0 0 0
expect_eq "$(boot 'ro "rd.break" "lumaro.rollback"')" 0 "rollback entry"
expect_eq "$(cat /tmp/sysroot/etc/release)" old "restored file ($(cat /tmp/kiv.out))"
[[ ! -e /tmp/sysroot/etc/added ]] || fail "a file the store lacks is left after the restore"
[[ -e /tmp/sysroot/backup/etc/release ]] || fail "the store itself was touched"
grep -q "grubby|--info=/boot/vmlinuz-rollback" /tmp/grubby.calls || fail "rollback entry not looked at"
expect_eq "$(calls)" "reboot -f" "rollback entry calls"
[[ ! -e /tmp/sysroot/.pev_rollback.done ]] || fail "the done mark outlived the rollback entry"
# a boot cut after the restore was marked done: no second restore, the entry change, reboot
system 0 0 0
: >/tmp/sysroot/.pev_rollback.done
expect_eq "$(boot 'ro rd.break lumaro.rollback')" 0 "rollback entry marked done"
expect_eq "$(cat /tmp/sysroot/etc/release)" new "a restore marked done ran again"
grep -q "grubby|--remove-kernel|/boot/vmlinuz-rollback" /tmp/grubby.calls || fail "rollback entry not removed"
expect_eq "$(calls)" "reboot -f" "calls of the rollback entry marked done"
[[ ! -e /tmp/sysroot/.pev_rollback.done ]] || fail "the done mark stayed after the entry change"
# the rollback entry not removable: no reboot (it would start the same boot again), mark kept
system 0 0 0
printf '0\n1\n' >/tmp/grubby.statuses
expect_eq "$(boot 'ro rd.break lumaro.rollback')" 1 "rollback entry not removable"
expect_eq "$(cat /tmp/sysroot/etc/release)" old "restore before the failed entry change"
expect_eq "$(calls)" "" "calls after a failed entry change"
[[ -e /tmp/sysroot/.pev_rollback.done ]] || fail "the done mark went with the entry still there"
# an empty store: refused, the root as it was, no reboot
system 0 0 0
rm -rf /tmp/sysroot/backup/*
expect_eq "$(boot 'ro rd.break lumaro.rollback')" 1 "rollback from an empty store"
expect_eq "$(cat /tmp/sysroot/etc/release)" new "the root after an empty store"
expect_eq "$(calls)" "" "calls with an empty store"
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
mkdir -p /etc/kiv && printf '[backup]\nstore_path=/tmp/sysroot/backup\n' >/etc/kiv/kiv.conf
bash "$module/kiv.sh" rescue --force / >/tmp/kiv.out 2>&1 && fail "rescue of / accepted"
grep -q "running system's root, refused" /tmp/kiv.out || fail "no refusal of /: $(cat /tmp/kiv.out)"
bash "$module/kiv.sh" rescue /tmp/sysroot >/dev/null 2>&1 && fail "rescue without --force accepted"

end_checks
