#!/usr/bin/env bash
# The low-kernel boot-time files in the sandbox: rebuild_grub.sh in a switched root (grub2-mkconfig
# and grub2-install are recording fakes inside the root, run by the real chroot; the device named
# by the store's grub_install_device; the old system's run level as the default target), and the
# rollback wrapper boot-rollback.sh, which does nothing unless the rollback was asked for, then
# restores the store through the library and restarts (reboot is a recording fake); refused, it
# takes the rollback entry out of the old loader's menu and restarts.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"
use_shell_checks

if [[ -z ${VX_SANDBOX:-} ]]; then
  rerun_in_sandbox --fake /usr/sbin/reboot:'echo "reboot $*" >>/tmp/reboot.calls' \
    --fake /usr/local/bin/systemctl:'echo "systemctl $*" >>/tmp/systemctl.calls; exit 1'
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
module=$top/data/pev/dracut/99pev
mkdir -p /opt/pev/pev_for_low_kernel
cp "$top/data/pev/tools/script/log.sh" "$module/lib.sh" "$module"/lib-*.sh "$module"/lib-*.awk /opt/pev/
cp "$module/pev_for_low_kernel/global_env_variable.sh" /opt/pev/pev_for_low_kernel/

# A switched root: BusyBox, the recording grub fakes, the journal naming the store, the old
# system's run level file aside with its /opt.
root=/tmp/sysroot
mkdir -p $root/bin $root/usr/sbin $root/tmp $root/var/log $root/pev_store/opt/pev $root/.pev_old/opt/pev
cp /bin/busybox $root/bin/busybox
ln -s busybox $root/bin/sh
for tool in grub2-mkconfig grub2-install; do
  printf '#!/bin/sh\necho "%s $*" >>/tmp/grub.calls\nexit ${GRUB_STATUS:-0}\n' "$tool" >"$root/usr/sbin/$tool"
  chmod 0755 "$root/usr/sbin/$tool"
done
# (a journal's workspace, /pev_ws/new, which pre-upgrade refuses: the scripts read only that it is complete)
printf 'pev switch journal 1\nworkspace /pev_ws/new\nstore /pev_store\nplanned 0\ncomplete\n' >$root/.pev_switch.journal
printf '/dev/vdb' >$root/pev_store/opt/pev/grub_install_device
printf 'runlevel: some error\nN 5\n' >$root/.pev_old/opt/pev/current_run_level_result

grub() {  # grub STATUS: rebuild_grub.sh's status (PATH as in the initramfs)
  local status=0
  PATH=/usr/sbin:/usr/bin:/sbin:/bin PEV_SYSROOT=$root PEV_LOG_FILE=$root/var/log/pev-boot.log bash "$module/rebuild_grub.sh" >>/tmp/grub.out 2>&1 || status=$?
  echo $status
}
expect_eq "$(grub)" 0 "rebuild_grub: status"
expect_eq "$(cat $root/tmp/grub.calls)" "grub2-mkconfig -o /boot/grub2/grub.cfg
grub2-install /dev/vdb" "rebuild_grub: the grub calls"
expect_eq "$(readlink $root/etc/systemd/system/default.target)" /usr/lib/systemd/system/graphical.target \
  "rebuild_grub: default target of run level 5"
grep -q "rebuild_grub: done, default target graphical.target" $root/var/log/pev-boot.log ||
  fail "rebuild_grub: log line in the root's /var/log/pev-boot.log"

rm -f $root/tmp/grub.calls $root/pev_store/opt/pev/grub_install_device $root/.pev_old/opt/pev/current_run_level_result
expect_eq "$(grub)" 0 "rebuild_grub without a device or run level: status"
expect_eq "$(cat $root/tmp/grub.calls)" "grub2-mkconfig -o /boot/grub2/grub.cfg" "rebuild_grub without a device: calls"
expect_eq "$(readlink $root/etc/systemd/system/default.target)" /usr/lib/systemd/system/multi-user.target \
  "rebuild_grub without a run level: multi-user.target"
expect_eq "$(GRUB_STATUS=1 grub)" 1 "rebuild_grub: grub2-mkconfig fails"

# ---------------------------------------------------------------- the switch that cannot go on
# A journal that is damaged: the switch can neither finish nor be undone. pev asks for the
# emergency shell (none here) and holds the boot, never ending so that the root is not started.
mkdir -p /opt/pev/pev_for_low_kernel /sysroot/var/log /usr/bin
cp "$module/pev_for_low_kernel/pev.sh" /usr/bin/pev
# (its workspace /pev_ws/new, which pre-upgrade refuses: the journal is damaged before its workspace counts)
printf 'pev switch journal 2\nworkspace /pev_ws/new\nstep 1 /bin /.pev_old/bin\n' >/sysroot/.pev_switch.journal
status=0
timeout 5 bash /usr/bin/pev >/tmp/pev.out 2>&1 || status=$?
expect_eq "$status" 124 "a damaged journal: the boot is held"
expect_eq "$(cat /tmp/systemctl.calls)" "systemctl --no-block isolate emergency.target" "a damaged journal: the emergency shell asked for"
grep -q "is damaged" /tmp/pev.out && grep -q "the boot is held here" /tmp/pev.out || fail "a damaged journal: $(cat /tmp/pev.out)"
# No switch asked: the boot goes on.
rm -f /sysroot/.pev_switch.journal
expect_eq "$(bash /usr/bin/pev >/tmp/pev.out 2>&1; echo $?)" 0 "no switch asked: status"

# ---------------------------------------------------------------- the rollback wrapper
# A root after the switch, its pev.conf naming the store that holds the old /etc and /boot.
r=/tmp/rollroot
mkdir -p $r/etc/pev $r/store/etc $r/store/boot $r/boot $r/var/log
echo "old menu" >$r/store/boot/menu.lst
echo new >$r/etc/os-release
echo old >$r/store/etc/os-release
touch -d 2020-01-01 $r/store/etc/os-release
printf '[backup]\nstore_path = /store\n' >$r/etc/pev/pev.conf
mkdir -p $r/store/etc/pev && cp $r/etc/pev/pev.conf $r/store/etc/pev/  # the backup's mark
printf 'backup-complete 1\n' >$r/store/.backup-complete  # the backup finished
cp $r/etc/pev/pev.conf /tmp/pev.conf.saved
echo kernel >$r/boot/vmlinuz-rollback
rollback() {  # rollback CMDLINE: the wrapper's status, run as the CentOS 6 hook sources it
  printf '%s\n' "$1" >/tmp/cmdline
  local status=0
  PEV_CMDLINE=/tmp/cmdline NEWROOT=$r sh -c '. "$1"' rollback "$module/pev_for_low_kernel/boot-rollback.sh" \
    >>/tmp/rollback.out 2>&1 || status=$?
  echo $status
}
expect_eq "$(rollback 'root=/dev/sda1 quiet')" 0 "rollback not asked: status"
expect_eq "$(cat $r/etc/os-release)" new "rollback not asked: nothing restored"
[[ -e /tmp/reboot.calls ]] && fail "rollback not asked: restarted"
expect_eq "$(rollback 'root=/dev/sda1 rdbreak')" 0 "rollback asked: status"
expect_eq "$(cat $r/etc/os-release)" old "rollback asked: the store's /etc is back"
[[ -e $r/.pev_rollback.done ]] || fail "rollback asked: not marked done"
[[ -e $r/boot/vmlinuz-rollback ]] && fail "rollback asked: the rollback kernel stays"
expect_eq "$(cat /tmp/reboot.calls)" "reboot -f" "rollback asked: restart"

# A store missing at a rollback that never began: refused, nothing changed. No menu names the
# rollback kernel and the root has no grubby: no restart (it would start the same boot again).
rm -rf $r/store $r/.pev_rollback.done $r/.pev_rollback.began /tmp/reboot.calls
echo new >$r/etc/os-release
mkdir -p $r/etc/pev && cp /tmp/pev.conf.saved $r/etc/pev/pev.conf
expect_eq "$(rollback 'root=/dev/sda1 rdbreak')" 1 "rollback without a store: status"
expect_eq "$(cat $r/etc/os-release)" new "rollback without a store: the root as it was"
[[ -e /tmp/reboot.calls ]] && fail "rollback without a store: restarted"
grep -q "is missing or empty; the root stays as it is" /tmp/rollback.out || fail "rollback without a store: message"
grep -q "has no grubby; the rollback entry stays" /tmp/rollback.out || fail "rollback without a store: no menu, no grubby"

# ... with the rollback entry in the menu that the loader of CentOS 6 or SUSE 11 reads (GRUB
# Legacy's grub.conf or menu.lst, elilo's elilo.conf on UEFI), edited without grubby: the entry
# goes (a YaST comment above it with it), the default and fallback follow the entries (the root's
# own kernel's entry where the menu has one), the menu's mode stays, and the machine restarts.
mkdir -p $r/lib/modules/6.1.0-tess && echo kernel >$r/boot/vmlinuz-6.1.0-tess
while IFS='|' read -r menu before after; do
  rm -rf $r/boot/grub $r/boot/efi /tmp/reboot.calls
  mkdir -p "$(dirname "$r$menu")"
  printf '%b' "$before" >"$r$menu"
  chmod 0600 "$r$menu"
  : >/tmp/rollback.out
  expect_eq "$(rollback 'root=/dev/sda1 rdbreak')" 1 "$menu, rollback without a store: status"
  expect_eq "$(cat $r/etc/os-release)" new "$menu, rollback without a store: the root as it was"
  expect_eq "$(cat "$r$menu")" "$(printf '%b' "$after")" "$menu, rollback without a store: the menu"
  expect_eq "$(stat -c %a "$r$menu")$(ls -A "$(dirname "$r$menu")" | tr '\n' ' ')" "600${menu##*/} " "$menu: its mode, no temporary left"
  expect_eq "$(cat /tmp/reboot.calls 2>&1)" "reboot -f" "$menu, rollback without a store: the restart"
  grep -q "pev rollback: refused and its entry removed, restarting" /tmp/rollback.out || fail "$menu: $(tail -3 /tmp/rollback.out)"
done <<'TABLE'
/boot/grub/grub.conf|default=1\ntimeout=5\ntitle CentOS (2.6.32-754.el6.x86_64)\n\troot (hd0,0)\n\tkernel /vmlinuz-2.6.32-754.el6.x86_64 ro root=/dev/sda1\ntitle rollback\n\troot (hd0,0)\n\tkernel /vmlinuz-rollback ro root=/dev/sda1 rdbreak\n\tinitrd /initrd-rollback\ntitle Tessarion (6.1.0-tess)\n\tkernel /vmlinuz-6.1.0-tess ro root=/dev/sda1\n|default=1\ntimeout=5\ntitle CentOS (2.6.32-754.el6.x86_64)\n\troot (hd0,0)\n\tkernel /vmlinuz-2.6.32-754.el6.x86_64 ro root=/dev/sda1\ntitle Tessarion (6.1.0-tess)\n\tkernel /vmlinuz-6.1.0-tess ro root=/dev/sda1\n
/boot/grub/menu.lst|default 0\nfallback 2\n\n###Don't change this comment - YaST2 identifier: Original name: rollback###\ntitle rollback\n    root (hd0,1)\n    kernel (hd0,1)/boot/vmlinuz-rollback root=/dev/sda2 showopts\n\n###Don't change this comment - YaST2 identifier: Original name: linux###\ntitle SUSE Linux Enterprise Server 11 SP4\n    kernel /boot/vmlinuz-3.0.101-63-default root=/dev/sda2\ntitle Failsafe\n    kernel /boot/vmlinuz-3.0.101-63-default root=/dev/sda2 ide=nodma\n|default 0\nfallback 1\n\n###Don't change this comment - YaST2 identifier: Original name: linux###\ntitle SUSE Linux Enterprise Server 11 SP4\n    kernel /boot/vmlinuz-3.0.101-63-default root=/dev/sda2\ntitle Failsafe\n    kernel /boot/vmlinuz-3.0.101-63-default root=/dev/sda2 ide=nodma\n
/boot/efi/efi/SuSE/elilo.conf|timeout = 80\ndefault = rollback\n\nimage = vmlinuz-3.0.101-63-default\n\tlabel = linux\n\troot = /dev/sda2\n\nimage = vmlinuz-rollback\n\tlabel = rollback\n\tinitrd = initrd-rollback\n|timeout = 80\ndefault = linux\n\nimage = vmlinuz-3.0.101-63-default\n\tlabel = linux\n\troot = /dev/sda2\n\n
TABLE

end_checks
