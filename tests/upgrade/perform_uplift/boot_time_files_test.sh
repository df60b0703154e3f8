#!/usr/bin/env bash
# The shipped boot-time files: every script parses (bash -n); inside the sandbox, cmake --install
# lays them at /tools and /opt/pev/dracut/99pev with their modes and BusyBox with its unshare
# applet, and the boot-rebuild script answers its sub-commands and arguments with the statuses
# the stages rely on (0 done, 1 failed, 2 wrong arguments); grubby is a fake that records.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
use_shell_checks

if [[ -z ${VX_SANDBOX:-} ]]; then
  while IFS= read -r -d '' script; do
    bash -n "$script" || fail "bash -n $script"
  done < <(find "$top/data/pev" -name '*.sh' -print0)
  ((failures == 0)) || exit 1
  rerun_in_sandbox
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
cmake --install "$build" >/tmp/install.out 2>&1 || {
  tail -20 /tmp/install.out >&2
  exit 1
}
mode_of() { stat -c %a "$1"; }
while read -r path mode; do
  expect_eq "$(mode_of "$path")" "$mode" "mode of $path"
done <<'MODES'
/tools/script 750
/tools/script/rebuild_boot.sh 750
/tools/script/log.sh 750
/tools/sbin/busybox 750
/opt/pev/dracut/99pev 750
/opt/pev/dracut/99pev/log.sh 750
/opt/pev/dracut/99pev/lib.sh 750
/opt/pev/dracut/99pev/pev.sh 750
/opt/pev/dracut/99pev/rebuild_grub.sh 750
/opt/pev/dracut/99pev/module-setup.sh 750
/opt/pev/dracut/99pev/image-host-fs.sh 750
/opt/pev/dracut/99pev/pev_for_low_kernel 750
/opt/pev/dracut/99pev/pev_for_low_kernel/pev.sh 750
/opt/pev/dracut/99pev/pev_for_low_kernel/global_env_variable.sh 750
/opt/pev/dracut/99pev/pev_for_low_kernel/upgrade.service 644
/opt/pev/dracut/99pev/pev_for_low_kernel/boot-rollback.sh 755
/opt/pev/dracut/99pev/pev_for_low_kernel/boot-rollback-for-centos6.sh 755
/opt/pev/dracut/99pev/pev_for_low_kernel/install 755
/opt/pev/dracut/99pev/pev_for_high_kernel 750
/opt/pev/dracut/99pev/pev_for_high_kernel/pev-boot.sh 750
/opt/pev/dracut/99pev/pev_for_high_kernel/rebuild_grub.sh 750
/opt/pev/dracut/99pev/pev_for_high_kernel/pev-upgrade.service 644
/opt/pev/dracut/99pev/pev_for_high_kernel/pev-rollback.service 644
MODES
for part in /opt/pev/dracut/99pev/lib-*.sh /opt/pev/dracut/99pev/lib-*.awk; do
  expect_eq "$(mode_of "$part")" 750 "mode of $part"
done
/tools/sbin/busybox unshare -m true || fail "busybox unshare -m"

# script EXPECTED_STATUS NAME ARG...: the boot-rebuild script as the stages start it (sh).
script() {
  local want=$1 name=$2 status=0
  shift 2
  sh /tools/script/rebuild_boot.sh "$@" >"/tmp/$name.out" 2>&1 || status=$?
  [[ $status == "$want" ]] || fail "$name: status $status, expected $want: $(tail -3 "/tmp/$name.out")"
}
log=/tools/script/log.sh
script 2 no-arguments
script 2 unknown-sub-command rebuild
script 2 update-grub-too-few update_grub SUSE11 vmlinuz-x initrd-x
script 2 rebuild-boot-too-many rebuild_boot /target /store /tools/sbin/busybox "$log" extra
script 1 missing-log-library update_grub SUSE11 vmlinuz-x initrd-x /tools/script/none.sh
script 2 update-grub-other-source update_grub UBUNTU vmlinuz-x initrd-x "$log"
script 2 update-grub-path-name update_grub SUSE11 ../vmlinuz-x initrd-x "$log"
script 1 update-grub-missing-files update_grub CENTOS6 vmlinuz-missing initrd-missing "$log"
script 1 rebuild-boot-no-tree rebuild_boot /no/such/tree /tmp /tools/sbin/busybox "$log"
script 1 rebuild-boot-root rebuild_boot / /tmp /tools/sbin/busybox "$log"
mkdir -p /target
script 1 rebuild-boot-no-module rebuild_boot /target /tmp /tools/sbin/busybox "$log"
grep -q "the pev dracut module is not in /target" /tmp/rebuild-boot-no-module.out || fail "rebuild-boot-no-module: message"
mkdir -p /tmp/workspace/usr/lib/dracut/modules.d/99pev  # /tmp: a tmpfs of its own
script 1 rebuild-boot-other-fs rebuild_boot /tmp/workspace /tmp /tools/sbin/busybox "$log"
grep -q "the workspace /tmp/workspace is on another file system than the root; nothing changed" \
  /tmp/rebuild-boot-other-fs.out || fail "rebuild-boot-other-fs: message"
[[ -e /tmp/workspace/opt || -e /tmp/workspace/proc ]] && fail "rebuild-boot-other-fs: the tree changed"

printf '#!/bin/sh\necho "$*" >>/tmp/grubby.calls\ncase $1 in --info=*) exit 1;; esac\nexit 0\n' >/usr/sbin/grubby
chmod 0755 /usr/sbin/grubby
echo kernel >/boot/vmlinuz-9.9-tess
echo image >/boot/initramfs-9.9-tess.img
# The boot loader of before (SUSE 11's menu) is saved where an undone switch finds it, and the
# entry is recorded in the workspace of pev.conf, which a later pre-upgrade retires.
# (the workspace /pev_ws/new, which pre-upgrade refuses: the upgrade stage's boot files do not depend on where it lies)
mkdir -p /boot/grub /etc/pev /pev_ws/new
echo "default 0 (before)" >/boot/grub/menu.lst
printf '[workspace]\nworkspace = /pev_ws/new\n' >/etc/pev/pev.conf
script 0 update-grub update_grub SUSE11 vmlinuz-9.9-tess initramfs-9.9-tess.img "$log"
expect_eq "$(cat /tmp/grubby.calls)" "--default-kernel
--info=/boot/vmlinuz-9.9-tess
--add-kernel=/boot/vmlinuz-9.9-tess --initrd=/boot/initramfs-9.9-tess.img --title=upgrade --copy-default --make-default" \
  "update-grub: grubby calls"
grep -q "\[INFO\] update_grub: /boot/vmlinuz-9.9-tess with /boot/initramfs-9.9-tess.img is the default entry" \
  /var/log/pev.log || fail "update-grub: log line"
expect_eq "$(cat /opt/pev/loader_before/boot/grub/menu.lst)" "default 0 (before)" "update-grub: the menu of before saved"
expect_eq "$(cat /opt/pev/loader_before/id)" "$(cat /pev_ws/new/opt/pev/.loader_before.id)" "update-grub: the saved menu's upgrade"
expect_eq "$(cat /pev_ws/new/opt/pev/upgrade_boot_entry)" "title upgrade
kernel /boot/vmlinuz-9.9-tess
initrd /boot/initramfs-9.9-tess.img" "update-grub: the entry recorded in the workspace"
# Run again (the same upgrade): the menu of before is kept. A new workspace (a later upgrade):
# saved afresh.
echo "default 1 (upgrade)" >/boot/grub/menu.lst
script 0 update-grub-again update_grub SUSE11 vmlinuz-9.9-tess initramfs-9.9-tess.img "$log"
expect_eq "$(cat /opt/pev/loader_before/boot/grub/menu.lst)" "default 0 (before)" "update-grub again: the menu of before kept"
rm -rf /pev_ws/new && mkdir -p /pev_ws/new
script 0 update-grub-later update_grub SUSE11 vmlinuz-9.9-tess initramfs-9.9-tess.img "$log"
expect_eq "$(cat /opt/pev/loader_before/boot/grub/menu.lst)" "default 1 (upgrade)" "update-grub, a later upgrade: saved afresh"
[[ -e /opt/pev/loader_before.old || -e /opt/pev/loader_before.new ]] && fail "update-grub, a later upgrade: a temporary stays"
# pev.conf names no workspace folder: the switch entry is made, nothing is recorded, and the
# warning is said, not taken for a path (nothing made where the script runs).
printf '[workspace]\nworkspace = /pev_ws/missing\n' >/etc/pev/pev.conf
mkdir -p /tmp/cwd && rm -f /pev_ws/new/opt/pev/upgrade_boot_entry
(cd /tmp/cwd && script 0 update-grub-no-workspace update_grub SUSE11 vmlinuz-9.9-tess initramfs-9.9-tess.img "$log")
grep -q "\[WARNING\] update_grub: /etc/pev/pev.conf names no workspace folder ('/pev_ws/missing')" \
  /tmp/update-grub-no-workspace.out || fail "update-grub, no workspace: the warning: $(cat /tmp/update-grub-no-workspace.out)"
expect_eq "$(ls -A /tmp/cwd)" "" "update-grub, no workspace: nothing made where it ran"
[[ -e /pev_ws/new/opt/pev/upgrade_boot_entry || -e /pev_ws/missing ]] && fail "update-grub, no workspace: an entry recorded"

# The boot rebuild in the new tree (in a mount namespace of its own, as the stage runs it): the
# tree's dracut builds the image for the fstab of this system, whose file systems the switch
# mounts, from a copy of it inside the tree, which goes again; grub2-mkconfig is a fake there.
t=/newtree
mkdir -p $t/bin $t/usr/sbin $t/tmp $t/lib/modules/9.9-tess $t/usr/lib/dracut/modules.d/99pev /pevstore
cp /bin/busybox $t/bin/ && for a in sh cat; do ln -sf busybox "$t/bin/$a"; done
echo kernel >$t/lib/modules/9.9-tess/vmlinuz
printf '#!/bin/sh\ncat "$PEV_HOST_FSTAB" >/dracut.fstab\necho "$*" >/dracut.args\n' >$t/usr/sbin/dracut
printf '#!/bin/sh\necho "$*" >/grub2-mkconfig.args\n' >$t/usr/sbin/grub2-mkconfig
chmod 0755 $t/usr/sbin/dracut $t/usr/sbin/grub2-mkconfig
printf 'UUID=1234 / ext4 defaults 1 1\n/dev/vg0/var /var xfs defaults 0 2\n' >/etc/fstab
printf '/dev/vda / ext4 defaults 1 1\n' >$t/etc-fstab-of-the-tree && mkdir -p $t/etc && mv $t/etc-fstab-of-the-tree $t/etc/fstab
status=0
/tools/sbin/busybox unshare -m sh /tools/script/rebuild_boot.sh rebuild_boot $t /pevstore /tools/sbin/busybox "$log" \
  >/tmp/rebuild-in-tree.out 2>&1 || status=$?
expect_eq "$status" 0 "rebuild_boot in the tree: status ($(tail -3 /tmp/rebuild-in-tree.out))"
expect_eq "$(cat $t/dracut.fstab 2>&1)" "$(cat /etc/fstab)" "rebuild_boot in the tree: dracut's fstab is this system's"
expect_eq "$(cat $t/dracut.args 2>&1)" "-f --add pev /boot/initramfs-9.9-tess.img 9.9-tess" "rebuild_boot in the tree: dracut's arguments"
expect_eq "$(ls -A $t/tmp)" "" "rebuild_boot in the tree: the copy of the fstab went"

end_checks
