#!/usr/bin/env bash
# Which boots the rollback scripts act on, over a table of kernel command lines. boot-rollback.sh
# runs as SUSE 11 mkinitrd runs its boot scripts (sourced, the root mounted at /root, no NEWROOT)
# and as the CentOS 6 hook sources it; the high-kernel entry (pev-boot rollback) runs as its
# unit does. The entries that the pre-rollback stage adds count as asked: SUSE 11's legacy entry,
# a copy of the default entry with no argument added, by the name of its kernel image that grub
# passes as BOOT_IMAGE (also from a /boot of its own, and with a device prefix); CentOS 6's by
# "rdbreak"; the other sources' by "rollback". Then the store comes back and the machine restarts
# (reboot is a recording fake). Every other line, the same system's normal entries among them,
# leaves the root as it was and restarts nothing.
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
  rm -rf "${1:?}"/* "$1"/.pev_rollback.done
  mkdir -p "$1/etc/pev" "$1/pev_store/etc/pev" "$1/boot" "$1/var/log"
  echo new >"$1/etc/os-release"
  echo old >"$1/pev_store/etc/os-release"
  printf '[backup]\nstore_path = /pev_store\n' >"$1/etc/pev/pev.conf"
  cp "$1/etc/pev/pev.conf" "$1/pev_store/etc/pev/"
  echo kernel >"$1/boot/vmlinuz-rollback"
  mkdir -p "$1/opt/pev/dracut/99pev"
  cp "$top/data/pev/tools/script/log.sh" "$module/lib.sh" "$1/opt/pev/dracut/99pev/"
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
  rm -f /opt/pev/lib.sh /opt/pev/log.sh
  [[ $1 == suse ]] || cp "$top/data/pev/tools/script/log.sh" "$module/lib.sh" /opt/pev/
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
    if [[ $way != dracut ]]; then
      expect_eq "$(cat /tmp/reboot.calls 2>/dev/null)" "reboot -f" "$what: restart"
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

# A store missing: refused at an asked boot, nothing changed, no restart.
fresh_root /root
rm -rf /root/pev_store
expect_eq "$(run_way suse "BOOT_IMAGE=/boot/vmlinuz-rollback root=/dev/sda2")" 1 "suse without a store: status"
expect_eq "$(cat /root/etc/os-release)" new "suse without a store: the root as it was"
[[ ! -e /tmp/reboot.calls ]] || fail "suse without a store: restarted"

umount /proc/cmdline
end_checks
