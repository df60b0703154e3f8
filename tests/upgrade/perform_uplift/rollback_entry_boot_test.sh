#!/usr/bin/env bash
# Which boots the rollback scripts act on, over a table of kernel command lines. boot-rollback.sh
# runs as SUSE 11 mkinitrd runs its boot scripts (sourced, the root mounted at /root, no NEWROOT)
# and as the CentOS 6 hook sources it; the high-kernel entry (pev-boot rollback) runs as its
# unit does. The entries that the pre-rollback stage adds count as asked: SUSE 11's legacy entry,
# a copy of the default entry with no argument added, by the name of its kernel image that grub
# passes as BOOT_IMAGE (also from a /boot of its own, and with a device prefix); CentOS 6's by
# "rdbreak"; the other sources' by "rollback". Then the store comes back and the machine restarts
# at once (reboot is a recording fake); a refused restore takes the rollback entry away from the
# menu that holds it (grubby's, or the old loader's menu.lst or grub.conf, edited) and restarts
# only then, and a boot that finds
# the restore already marked done restarts without restoring again. Every other line, the same system's normal entries among them,
# leaves the root as it was and restarts nothing. Then the restore's order with /boot in the store,
# cut at each point, and a later switch after a whole rollback.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"
use_shell_checks

if [[ -z ${VX_SANDBOX:-} ]]; then
  rerun_in_sandbox --fake /usr/sbin/reboot:'echo "reboot $*" >>/tmp/reboot.calls'
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
module=$top/data/pev/dracut/99pev
mkdir -p /opt/pev
mount -t tmpfs tmpfs /root

# fresh_root DIR: a root after the switch whose pev.conf names the store holding the old /etc.
fresh_root() {
  rm -rf "${1:?}"/* "$1"/.pev_rollback.done "$1"/.pev_rollback.began
  mkdir -p "$1/etc/pev" "$1/pev_store/etc/pev" "$1/boot" "$1/var/log"
  echo new >"$1/etc/os-release"
  echo old >"$1/pev_store/etc/os-release"
  printf '[backup]\nstore_path = /pev_store\n' >"$1/etc/pev/pev.conf"
  cp "$1/etc/pev/pev.conf" "$1/pev_store/etc/pev/"
  printf 'backup-complete 1\n' >"$1/pev_store/.backup-complete"  # the backup finished
  echo kernel >"$1/boot/vmlinuz-rollback"
  mkdir -p "$1/pev_store/boot"
  mkdir -p "$1/opt/pev/dracut/99pev"
  cp "$top/data/pev/tools/script/log.sh" "$module/lib.sh" "$module"/lib-*.sh "$module"/lib-*.awk "$1/opt/pev/dracut/99pev/"
  rm -f /tmp/reboot.calls
}

# run_way WAY CMDLINE: the status of one rollback script run with CMDLINE as /proc/cmdline.
#   suse     boot-rollback.sh sourced by sh, the root at /root, the library only on the root
#   centos6  boot-rollback.sh sourced with NEWROOT=/tmp/sysroot, the library in the image
#   dracut   pev-boot rollback on PEV_SYSROOT=/tmp/sysroot when the unit's condition holds
#            (the word rollback, or rollback=...)
run_way() {
  printf '%s\n' "$2" >/tmp/cmdline
  mountpoint -q /proc/cmdline || mount --bind /tmp/cmdline /proc/cmdline
  rm -f /opt/pev/lib.sh /opt/pev/lib-*.sh /opt/pev/lib-*.awk /opt/pev/log.sh
  [[ $1 == suse ]] || cp "$top/data/pev/tools/script/log.sh" "$module/lib.sh" "$module"/lib-*.sh "$module"/lib-*.awk /opt/pev/
  local status=0 script=$module/pev_for_low_kernel/boot-rollback.sh
  case $1 in
    suse) sh -c '. "$1"' rollback "$script" >>/tmp/rollback.out 2>&1 || status=$? ;;
    centos6) NEWROOT=/tmp/sysroot sh -c '. "$1"' rollback "$script" >>/tmp/rollback.out 2>&1 || status=$? ;;
    dracut)
      if [[ " $2 " == *" rollback "* || " $2 " == *" rollback="* ]]; then
        PEV_SYSROOT=/tmp/sysroot bash "$module/pev_for_high_kernel/pev-boot.sh" rollback >>/tmp/rollback.out 2>&1 ||
          status=$?
      fi
      ;;
  esac
  echo $status
}

# WAY | asked | command line
while IFS='|' read -r way asked cmdline; do
  case $way in "#"* | "") continue ;; esac
  root=/tmp/sysroot
  [[ $way == suse ]] && root=/root
  fresh_root "$root"
  what="$way '$cmdline'"
  expect_eq "$(run_way "$way" "$cmdline")" 0 "$what: status"
  if [[ $asked == yes ]]; then
    expect_eq "$(cat "$root/etc/os-release")" old "$what: the store's /etc is back"
    [[ -e $root/.pev_rollback.done ]] || fail "$what: not marked done"
    expect_eq "$(cat /tmp/reboot.calls 2>/dev/null)" "reboot -f" "$what: restart"
    if [[ $way != dracut ]]; then
      [[ ! -e $root/boot/vmlinuz-rollback ]] || fail "$what: the rollback kernel stays"
    fi
  else
    expect_eq "$(cat "$root/etc/os-release")" new "$what: the root as it was"
    [[ ! -e $root/.pev_rollback.done && ! -e /tmp/reboot.calls ]] || fail "$what: a rollback ran"
    [[ -e $root/boot/vmlinuz-rollback ]] || fail "$what: the rollback kernel went"
  fi
done <<'TABLE'
# SUSE 11: the legacy rollback entry, console and quiet removed, nothing added
suse|yes|BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/sda2 resume=/dev/sda1 splash=silent showopts
suse|yes|BOOT_IMAGE=/vmlinuz-rollback root=/dev/sda2 resume=/dev/sda1 splash=silent showopts
suse|yes|BOOT_IMAGE=(hd0,msdos1)/vmlinuz-rollback root=/dev/sda2 showopts
# SUSE 11: the same image's normal boots, and lines that only look alike
suse|no|BOOT_IMAGE=/boot/vmlinuz-3.0.101-63-default root=/dev/sda2 resume=/dev/sda1 splash=silent quiet showopts
suse|no|root=/dev/sda2 resume=/dev/sda1 splash=silent quiet showopts
suse|no|BOOT_IMAGE=/boot/vmlinuz-rollback-old root=/dev/sda2
suse|no|BOOT_IMAGE=/boot/vmlinuz-3.0.101-63-default root=/dev/sda2 rollback=no rd.break=rollback pev.cut_after=rollback
suse|no|BOOT_IMAGE=/boot/vmlinuz-3.0.101-63-default root=/dev/sda2 norollback
# CentOS 6 and the other sources
centos6|yes|ro root=/dev/sda2 rdbreak
centos6|no|ro root=/dev/sda2 rhgb quiet
dracut|yes|BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/vda ro rd.break rollback
dracut|no|BOOT_IMAGE=/boot/vmlinuz-6.1.0 root=/dev/vda ro quiet
dracut|no|BOOT_IMAGE=/boot/vmlinuz-6.1.0 root=/dev/vda ro rollback=no
TABLE

# A store missing: refused at an asked boot, nothing changed; the rollback entry would go, but
# these roots have no grubby: it stays, and there is no restart. The high-kernel entry's unit
# succeeds (the running system boots on, whole); the low-kernel script returns 1.
while IFS='|' read -r way root want cmdline; do
  fresh_root "$root"
  rm -rf "$root/pev_store"
  expect_eq "$(run_way "$way" "$cmdline")" "$want" "$way without a store: status"
  expect_eq "$(cat "$root/etc/os-release")" new "$way without a store: the root as it was"
  [[ ! -e /tmp/reboot.calls ]] || fail "$way without a store: restarted"
done <<'TABLE'
suse|/root|1|BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/sda2
dracut|/tmp/sysroot|0|BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/vda ro rd.break rollback
TABLE

# A store whose backup was stopped during its copy (no completion record): refused the same way,
# the reason logged, nothing changed, no restart (no grubby to take the entry away), and no line
# says that the entry goes.
while IFS='|' read -r way root want cmdline; do
  fresh_root "$root"
  rm "$root/pev_store/.backup-complete"
  : >/tmp/rollback.out
  expect_eq "$(run_way "$way" "$cmdline")" "$want" "$way, a store cut short: status"
  grep -qF "rollback refused: the store /pev_store holds no whole backup" /tmp/rollback.out ||
    fail "$way, a store cut short: no reason: $(tail -3 /tmp/rollback.out)"
  grep -qF "has no grubby; the rollback entry stays" /tmp/rollback.out && ! grep -qF "entry goes" /tmp/rollback.out ||
    fail "$way, a store cut short: the rollback entry's fate: $(grep -F entry /tmp/rollback.out)"
  expect_eq "$(cat "$root/etc/os-release"; ls -A "$root")" "new
boot
etc
opt
pev_store
var" "$way, a store cut short: the root as it was"
  [[ ! -e /tmp/reboot.calls ]] || fail "$way, a store cut short: restarted"
done <<'TABLE'
suse|/root|1|BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/sda2
centos6|/tmp/sysroot|1|ro root=/dev/sda2 rdbreak
dracut|/tmp/sysroot|0|BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/vda ro rd.break rollback
TABLE

# ... where the root has a grubby: the rollback entry goes, the root's own kernel (its modules and
# image there) becomes the default and the machine restarts into it: the rollback entry's kernel (on
# SUSE 11 and CentOS 6 the old system's) would start the upgraded root, or this boot again.
while IFS='|' read -r way root want cmdline; do
  fresh_root "$root"
  rm "$root/pev_store/.backup-complete"
  mkdir -p "$root/bin" "$root/usr/sbin" "$root/lib/modules/6.1.0-tess"
  cp /bin/busybox "$root/bin/"
  for a in sh awk mv cat; do ln -s busybox "$root/bin/$a"; done
  boot_tool_fake "$root" grubby "$entry_grubby"
  printf 'Tessarion|/boot/vmlinuz-6.1.0-tess|/boot/initramfs-6.1.0-tess.img\nrollback|/boot/vmlinuz-rollback|/boot/initrd-rollback\n' \
    >"$root/boot/vx-grubby.entries"
  echo rollback >"$root/boot/vx-grubby.default"
  echo kernel >"$root/boot/vmlinuz-6.1.0-tess"
  expect_eq "$(run_way "$way" "$cmdline")" "$want" "$way, a store cut short, a grubby in the root: status"
  expect_eq "$(cat "$root/etc/os-release" "$root/boot/vx-grubby.entries" "$root/boot/vx-grubby.default")" "new
Tessarion|/boot/vmlinuz-6.1.0-tess|/boot/initramfs-6.1.0-tess.img
/boot/vmlinuz-6.1.0-tess" "$way, a store cut short, a grubby in the root: the root as it was, the rollback entry gone"
  expect_eq "$(cat /tmp/reboot.calls 2>/dev/null)" "reboot -f" "$way, a store cut short, a grubby in the root: the restart"
done <<'TABLE'
suse|/root|1|BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/sda2
centos6|/tmp/sysroot|1|ro root=/dev/sda2 rdbreak
dracut|/tmp/sysroot|0|BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/vda ro rd.break rollback
TABLE

# A restore that fails once it began (rsync fails after its copy): the root restored in part never
# starts, and the rollback entry stays for the next try. SUSE 11's boot script, in an image without
# an emergency shell, holds the boot; the CentOS 6 hook runs dracut's emergency shell again after
# each exit while the root stays so (here a stand-in that ends it at its second call, as an
# operator who finished the restore by hand); the high-kernel entry fails its unit, and its guard
# before the switch into the root fails too. None restarts.
mkdir -p /tmp/failing-bin
printf '#!/bin/sh\n/usr/bin/rsync "$@"\necho "rsync: write failed: No space left on device (28)" >&2\nexit 11\n' >/tmp/failing-bin/rsync
chmod 0755 /tmp/failing-bin/rsync
while IFS='|' read -r way root want cmdline; do
  fresh_root "$root"
  : >/tmp/rollback.out
  printf '%s\n' "$cmdline" >/tmp/cmdline
  mountpoint -q /proc/cmdline || mount --bind /tmp/cmdline /proc/cmdline
  status=0
  case $way in
    suse)
      PATH=/tmp/failing-bin:$PATH timeout 5 sh -c '. "$1"' rollback "$module/pev_for_low_kernel/boot-rollback.sh" \
        >>/tmp/rollback.out 2>&1 || status=$?
      grep -qF "the boot is held here" /tmp/rollback.out || fail "$way, a restore that fails part-way: not held: $(tail -3 /tmp/rollback.out)"
      ;;
    centos6)
      rm -f /tmp/shell.calls
      # shellcheck disable=SC2016  # the hook's shell's own expansions
      PATH=/tmp/failing-bin:$PATH NEWROOT=$root sh -c 'emergency_shell() {
          echo "shell $*" >>/tmp/shell.calls
          [ "$(wc -l </tmp/shell.calls)" -lt 2 ] || : >"$NEWROOT/.pev_rollback.done"
        }
        . "$1"' rollback "$module/pev_for_low_kernel/boot-rollback.sh" >>/tmp/rollback.out 2>&1 || status=$?
      expect_eq "$(cat /tmp/shell.calls 2>&1)" "shell -n pev the root is restored in part only; the boot stops before its init
shell -n pev the root is restored in part only; the boot stops before its init" "$way, a restore that fails part-way: the emergency shells"
      ;;
    dracut)
      PATH=/tmp/failing-bin:$PATH PEV_SYSROOT=$root bash "$module/pev_for_high_kernel/pev-boot.sh" rollback \
        >>/tmp/rollback.out 2>&1 || status=$?
      guard=0
      PEV_SYSROOT=$root bash "$module/pev_for_high_kernel/pev-boot.sh" guard >>/tmp/rollback.out 2>&1 || guard=$?
      expect_eq "$guard" 1 "$way, a restore that fails part-way: the guard before the switch into the root"
      ;;
  esac
  expect_eq "$status" "$want" "$way, a restore that fails part-way: status"
  grep -qF "No space left on device" /tmp/rollback.out || fail "$way, a restore that fails part-way: rsync's words: $(tail -3 /tmp/rollback.out)"
  grep -qF "is restored in part only" /tmp/rollback.out || fail "$way, a restore that fails part-way: the reason: $(tail -3 /tmp/rollback.out)"
  [[ -e $root/.pev_rollback.began && -e $root/boot/vmlinuz-rollback && ! -e /tmp/reboot.calls ]] ||
    fail "$way, a restore that fails part-way: the mark of the begun restore, the rollback entry's kernel, no restart"
done <<'TABLE'
suse|/root|124|BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/sda2
centos6|/tmp/sysroot|1|ro root=/dev/sda2 rdbreak
dracut|/tmp/sysroot|1|BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/vda ro rd.break rollback
TABLE

# ... where the root has no grubby and the rollback entry is in the menu of the old system's loader
# (SUSE 11's GRUB Legacy menu.lst, CentOS 6's grub.conf, on UEFI a link to the one in the EFI
# partition, which is edited and stays a link): it goes from that menu, the root's own kernel's
# entry becomes the default (else the first), and the machine restarts into it.
while IFS='|' read -r way root cmdline menu link own after; do
  fresh_root "$root"
  rm "$root/pev_store/.backup-complete"
  mkdir -p "$root/lib/modules/6.1.0-tess" "$root/boot/grub"
  echo kernel >"$root/boot/vmlinuz-6.1.0-tess"
  file=$root/boot/grub/$menu
  if [[ -n $link ]]; then
    ln -s "$link" "$file"
    file=$root/boot/grub/$link
    mkdir -p "$(dirname "$file")"
  fi
  printf 'default=1\ntimeout=5\ntitle %s\n\tkernel /boot/vmlinuz-%s root=/dev/sda2\ntitle rollback\n\tkernel /boot/vmlinuz-rollback root=/dev/sda2\n\tinitrd /boot/initrd-rollback\n' \
    "$own" "$own" >"$file"
  what="$way, a store cut short, the rollback entry in $menu${link:+ -> $link}"
  expect_eq "$(run_way "$way" "$cmdline")" 1 "$what: status"
  expect_eq "$(cat "$root/etc/os-release")" new "$what: the root as it was"
  expect_eq "$(cat "$file")" "$(printf '%b' "$after")" "$what: the menu"
  [[ -z $link || -L $root/boot/grub/$menu ]] || fail "$what: the link is no link now"
  expect_eq "$(cat /tmp/reboot.calls 2>/dev/null)" "reboot -f" "$what: the restart"
done <<'TABLE'
suse|/root|BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/sda2|menu.lst||6.1.0-tess|default=0\ntimeout=5\ntitle 6.1.0-tess\n\tkernel /boot/vmlinuz-6.1.0-tess root=/dev/sda2
centos6|/tmp/sysroot|ro root=/dev/sda2 rdbreak|grub.conf||6.1.0-tess|default=0\ntimeout=5\ntitle 6.1.0-tess\n\tkernel /boot/vmlinuz-6.1.0-tess root=/dev/sda2
centos6|/tmp/sysroot|ro root=/dev/sda2 rdbreak|grub.conf|../efi/EFI/redhat/grub.conf|2.6.32-754.el6.x86_64|default=0\ntimeout=5\ntitle 2.6.32-754.el6.x86_64\n\tkernel /boot/vmlinuz-2.6.32-754.el6.x86_64 root=/dev/sda2
TABLE

# A store without /boot leaves the rollback entry in the boot loader: restored; the entry would go
# (no grubby here: it stays), and no restart, which would start the same entry again and again;
# its kernel stays.
while IFS='|' read -r way root cmdline; do
  fresh_root "$root"
  rm -rf "$root/pev_store/boot"
  : >/tmp/rollback.out
  expect_eq "$(run_way "$way" "$cmdline")" 0 "$way, a store without /boot: status"
  expect_eq "$(cat "$root/etc/os-release")" old "$way, a store without /boot: the store's /etc is back"
  [[ ! -e /tmp/reboot.calls ]] || fail "$way, a store without /boot: restarted"
  [[ -e $root/boot/vmlinuz-rollback ]] || fail "$way, a store without /boot: the rollback entry's kernel went"
  grep -q "the store holds no /boot, so the boot loader still starts the rollback entry; the entry goes" /tmp/rollback.out ||
    fail "$way, a store without /boot: message"
done <<'TABLE'
suse|/root|BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/sda2
centos6|/tmp/sysroot|ro root=/dev/sda2 rdbreak
dracut|/tmp/sysroot|ro root=/dev/vda rd.break rollback
TABLE

# A rollback boot after a whole restore that did not restart (the done mark there): the restart at
# once, nothing restored again.
for way in centos6 dracut; do
  cmdline="ro root=/dev/vda rd.break rollback"
  [[ $way == centos6 ]] && cmdline="ro root=/dev/sda2 rdbreak"
  fresh_root /tmp/sysroot
  expect_eq "$(run_way $way "$cmdline")" 0 "$way, done mark: the first boot's status"
  echo changed-after >/tmp/sysroot/etc/os-release
  rm -f /tmp/reboot.calls
  expect_eq "$(run_way $way "$cmdline")" 0 "$way, done mark: status"
  expect_eq "$(cat /tmp/sysroot/etc/os-release)" changed-after "$way, done mark: nothing restored again"
  expect_eq "$(cat /tmp/reboot.calls 2>/dev/null)" "reboot -f" "$way, done mark: restart"
done

umount /proc/cmdline

# ---------------------------------------------------------------- the restore's order
# The store holds /boot too: the trees come back first, then /boot but its menu, the rollback
# entry's menu, kernel and image kept until the rest is flushed. A cut (pev_power_cut ends the run with 99) at each
# point leaves the rollback entry bootable, the restore unmarked and the switch's journal in
# place; the whole run puts the journal and the aside folder away.
cp "$top/data/pev/tools/script/log.sh" "$module/lib.sh" "$module"/lib-*.sh "$module"/lib-*.awk /opt/pev/
r=/tmp/sysroot
# restore_run CUT: pev_boot_rollback on $r, cut at CUT (none: the whole run); its status.
restore_run() {
  local status=0
  PEV_CUT_AFTER=$1 PEV_LOG_FILE=$r/var/log/pev-boot.log bash -c '. /opt/pev/log.sh; . /opt/pev/lib.sh
    pev_power_cut() { exit 99; }
    pev_boot_rollback "$1"' restore "$r" >>/tmp/restore.out 2>&1 || status=$?
  echo $status
}
boot_state() { (cd "$r/boot" && find . -type f | LC_ALL=C sort && cat grub2/grub.cfg); }
# CUT | status | /etc back | /boot: "staged" (as the stage left it), "kept" (back but the rollback
# entry's menu, kernel and image), "back"
while IFS='|' read -r cut status etc boot; do
  case $cut in "#"*) continue ;; esac
  fresh_root "$r"
  mkdir -p "$r/boot/grub2" "$r/pev_store/boot/grub2"
  echo "menuentry rollback (default)" >"$r/boot/grub2/grub.cfg"
  echo image >"$r/boot/initramfs-rollback.img"
  echo "menuentry old (default)" >"$r/pev_store/boot/grub2/grub.cfg"
  echo old-kernel >"$r/pev_store/boot/vmlinuz-old"
  rm -rf "$r"/.pev_old "$r"/.pev_rolled_back.*
  mkdir -p "$r/.pev_old/etc"
  echo old-aside >"$r/.pev_old/etc/os-release"
  printf 'pev switch journal 1\nplanned 0\ncomplete\n' >"$r/.pev_switch.journal"
  staged=$(boot_state)
  what="restore cut at '${cut:-nowhere}'"
  expect_eq "$(restore_run "$cut")" "$status" "$what: status"
  expect_eq "$(cat "$r/etc/os-release")" "$etc" "$what: /etc"
  case $boot in
    staged) expect_eq "$(boot_state)" "$staged" "$what: /boot as the stage left it" ;;
    kept)
      expect_eq "$(boot_state)" "./grub2/grub.cfg
./initramfs-rollback.img
./vmlinuz-old
./vmlinuz-rollback
menuentry rollback (default)" "$what: /boot's files back, the rollback entry's menu, kernel and image kept"
      ;;
    back)
      expect_eq "$(boot_state)" "./grub2/grub.cfg
./vmlinuz-old
menuentry old (default)" "$what: /boot as the store holds it"
      ;;
  esac
  if [[ -z $cut ]]; then
    [[ -e $r/.pev_rollback.done ]] || fail "$what: not marked done"
    # The undone switch put aside whole, so that a later upgrade switches anew.
    expect_eq "$(cd "$r" && ls -d .pev_old .pev_switch.journal .pev_rolled_back.*/* .pev_rolled_back.*/.pev* 2>/dev/null |
      sed 's/^\.pev_rolled_back\.[0-9]*/R/')" "R/.pev_switch.journal
R/etc" "$what: the switch's journal and aside folder"
  else
    [[ ! -e $r/.pev_rollback.done ]] || fail "$what: marked done"
    [[ -f $r/.pev_switch.journal && -d $r/.pev_old ]] || fail "$what: the switch's journal or aside folder went"
  fi
done <<'TABLE'
rollback|99|old|staged
rollback_boot|99|old|kept
|0|old|back
TABLE

# A later upgrade: its switch starts a journal of its own and clears the mark of the old rollback.
# (the workspace /pev_ws/new, which pre-upgrade refuses: the case is about the rollback's mark, whatever the workspace)
mkdir -p "$r/pev_ws/new/sbin" "$r/pev_ws/new/etc"
printf '#!/bin/sh\n' >"$r/pev_ws/new/sbin/init"
chmod 0755 "$r/pev_ws/new/sbin/init"
echo newer >"$r/pev_ws/new/etc/os-release"
lay_package_paths "$r" /pev_ws/new
status=0
PEV_NO_SYNC=1 PEV_LOG_FILE=/dev/null bash -c '. /opt/pev/log.sh; . /opt/pev/lib.sh; pev_switch "$1" /pev_ws/new /pev_store' \
  switch "$r" >/tmp/switch.out 2>&1 || status=$?
expect_eq "$status" 0 "a later switch after the rollback: status"
expect_eq "$(cat "$r/etc/os-release" "$r/.pev_old/etc/os-release")" "newer
old" "a later switch after the rollback: the trees"
[[ ! -e $r/.pev_rollback.done ]] || fail "a later switch after the rollback: the old rollback's mark stays"
end_checks
