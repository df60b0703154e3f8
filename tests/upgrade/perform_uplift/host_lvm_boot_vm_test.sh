#!/usr/bin/env bash
# The boot-time switch and rollback at real boots (qemu, tcg) on a host whose store and /home are
# LVM logical volumes that the boot entry's rd.lvm.lv does not name: the entry names only the
# volume vxvg/keep (as an entry names the root's and the swap's), so the image's own LVM scan
# activates that one alone. The root's fstab names the store as /dev/mapper/vxvg-store (the form
# of RHEL's installer, from which the images take dracut's lvm module) and /home by UUID=.
# - switch (with that entry, and beside it with an entry that names no volume at all, whose image
#   then activates none): the boot step waits for both, activates the store's volume by its name
#   and /home's volume group by lvm.conf's auto-activation, reads the whole backup on the store,
#   and the new system runs; the store and /home as they were.
# - rollback: the saved /home is back on its volume (what was written after the backup gone), the
#   root's mount-point folders stay empty, the machine restarts, and the old system boots.
# This machine's kernel has no device mapper: the volume group is laid by a first boot of a small
# setup system (the lvm tool with its libraries, dm-mod), which writes the ext4 images of the store
# and of /home (mkfs.ext4 -d, on disks of their own) onto their volumes with dd and prints where
# each linear volume lies on the physical volume; the test reads the volumes back by those
# extents from the physical volume's disk image. The boot times are printed.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
. "$top/tests/support/boot_cut.sh"
use_shell_checks

[[ -n ${VX_SANDBOX:-} ]] || vm_launch "host LVM boot"

# ---------------------------------------------------------------- inside the sandbox
w=$1
vm_install "$build" "$w" || exit 1
command -v lvm >/dev/null || {
  echo "host LVM boot: no lvm tool for the images, the VM boots are skipped"
  exit 77
}
home_uuid=0b5a1c9e-5555-4d2e-9a01-5e0c0c0c0005
h=$w/host
rm -rf "$h"
# (the workspace where the stages lay it, below the tool's folder in /opt)
ws=/opt/Velantrimox-upgrade/pev-workspace
vm_sample_root "$h/root" "$ws"
fstab() {
  echo "/dev/vda / ext4 defaults 0 1"
  echo "/dev/mapper/vxvg-store /pev_store ext4 defaults 0 2"
  echo "UUID=$home_uuid /home ext4 defaults 0 2"
}
fstab >"$h/root/etc/fstab"
fstab >"$h/root$ws/etc/fstab"
mkdir -p "$h/root$ws/etc/pev"
cp "$h/root/etc/pev/pev.conf" "$h/root$ws/etc/pev/"

vm_lay_module
export VM_DRACUT_MODULES=dracut-systemd VM_SILENCE=180
# The images are built for this host's fstab, as the upgrade's boot rebuild builds them.
PEV_HOST_FSTAB=$h/root/etc/fstab vm_initramfs "$w/switch.img" .need_upgrade_service ||
  fail "dracut with the upgrade marker: $(tail -5 "$w/switch.img.log")"
PEV_HOST_FSTAB=$h/root/etc/fstab vm_initramfs "$w/rollback.img" .pev_dracut_flag .need_rollback_service ||
  fail "dracut with the rollback markers: $(tail -5 "$w/rollback.img.log")"
((failures == 0)) || end_checks
for image in switch rollback; do
  lsinitrd "$w/$image.img" >"$w/$image.list" 2>&1 || true
  grep -q 'sbin/lvm$' "$w/$image.list" || fail "$image.img: no lvm tool in the image"
done

# The old system: its root (the mount points /pev_store and /home empty folders) with the new tree
# in its workspace; the store's tree (the backup of every tree, /home's of before) and /home's.
mkdir -p "$h/root/boot/grub2" "$h/home/user"
echo "menuentry upgrade (default)" >"$h/root/boot/grub2/grub.cfg"
echo "old home" >"$h/home/user/notes"
s=$h/store
rm -rf "$s"
mv "$h/root/pev_store" "$s"
mkdir "$h/root/pev_store" "$h/root/home"
rm -rf "${s:?}"/*
cp -a "$h/root/bin" "$h/root/sbin" "$h/root/etc" "$h/root/boot" "$h/root/var" "$h/home" "$s/"
echo "menuentry old (default)" >"$s/boot/grub2/grub.cfg"
find "$s" -exec touch -h -d 2020-01-01 {} +
printf 'backup-complete 1\ntool=pev\n' >"$s/.backup-complete"
echo "home after the backup" >"$h/home/user/notes"
echo "written after the backup" >"$h/home/user/later"

# The setup system: BusyBox, the lvm tool with its libraries and the kernel's dm-mod; its init
# lays the volume group on /dev/vdb, writes /dev/vdc and /dev/vdd onto the store's and /home's
# volumes, and prints the physical volume's first extent, the extent size and each volume's
# segments (one a line: "NAME PV:FIRST-LAST").
u=$w/setup
rm -rf "$u"
vm_sample_system "$u" setup
mkdir -p "$u/sbin" "$u/etc/lvm" "$u/lib/modules"
cp -L /usr/sbin/lvm "$u/sbin/lvm"
for lib in $(ldd /usr/sbin/lvm | grep -o '/[^ ]*'); do
  mkdir -p "$u${lib%/*}"
  cp -L "$lib" "$u$lib"
done
cp "$(modinfo -k "$(vm_kernel_version)" -n dm_mod)" "$u/lib/modules/dm-mod.ko"
ln -s busybox "$u/bin/dd"
ln -s busybox "$u/bin/insmod"
cat >"$u/etc/lvm/lvm.conf" <<'EOF_CONF'
activation {
    udev_sync = 0
    udev_rules = 0
}
devices {
    obtain_device_list_from_udev = 0
}
backup {
    backup = 0
    archive = 0
}
EOF_CONF
cat >"$u/sbin/init" <<'EOF_INIT'
#!/bin/sh
export PATH=/bin:/sbin
mount -t proc proc /proc 2>/dev/null
mount -o remount,rw /
insmod /lib/modules/dm-mod.ko 2>/dev/null
mkdir -p /run/lock/lvm /run/lvm
if lvm pvcreate -y /dev/vdb && lvm vgcreate -y vxvg /dev/vdb && lvm lvcreate -y -L 4m -n keep vxvg &&
    lvm lvcreate -y -L 24m -n store vxvg && lvm lvcreate -y -L 16m -n home vxvg && lvm vgmknodes vxvg &&
    dd if=/dev/vdc of=/dev/mapper/vxvg-store bs=1M && dd if=/dev/vdd of=/dev/mapper/vxvg-home bs=1M && sync; then
    echo "VX-LVM-START $(lvm pvs --noheadings --units b --nosuffix -o pe_start /dev/vdb)"
    echo "VX-LVM-EXTENT $(lvm vgs --noheadings --units b --nosuffix -o vg_extent_size vxvg)"
    lvm lvs --noheadings --segments -o lv_name,seg_pe_ranges vxvg | while read -r lv ranges; do
        echo "VX-LVM-LV $lv $ranges"
    done
    lvm vgchange -an vxvg && sync && echo "VX-LVM-LAID"
fi
mount -o remount,ro /
poweroff -f
EOF_INIT
vm_disk "$u" "$w/setup.img" 64M
vm_disk "$s" "$w/store.ext4" 24M
vm_disk "$h/home" "$w/home.ext4" 16M "$home_uuid"
truncate -s 64M "$w/pv.img"
# shellcheck disable=SC2086  # the cut module's arguments are words
VM_DISKS="$w/pv.img $w/store.ext4 $w/home.ext4" vm_boot "$w/setup.img" "$w/rollback.img" "$w/setup.console" \
  $cut_boot_args || true
grep -aq "VX-LVM-LAID" "$w/setup.console" || {
  fail "the setup boot laid no volume group: $(grep -a -E 'lvm|VX-' "$w/setup.console" | tail -20)"
  end_checks
}
start=$(sed -n 's/^VX-LVM-START *\([0-9]*\).*/\1/p' "$w/setup.console" | tr -d '\r')
extent=$(sed -n 's/^VX-LVM-EXTENT *\([0-9]*\).*/\1/p' "$w/setup.console" | tr -d '\r')
# volume NAME OUT [PV]: the linear volume NAME of the physical volume's disk PV (default pv.img as
# the setup boot left it) copied into the file OUT by its extents.
volume() {
  local ranges first last
  ranges=$(sed -n "s|^VX-LVM-LV $1 /dev/vdb:\([0-9]*-[0-9]*\).*|\1|p" "$w/setup.console" | tr -d '\r')
  [[ $ranges =~ ^[0-9]+-[0-9]+$ ]] || {
    fail "the volume $1 is not one segment on /dev/vdb: '$ranges'"
    return 1
  }
  first=${ranges%-*} last=${ranges#*-}
  dd if="${3:-$w/pv.img}" of="$2" iflag=skip_bytes,count_bytes skip=$((start + first * extent)) \
    count=$(((last - first + 1) * extent)) status=none
}
# The volumes as laid: the same as the images written onto them.
volume store "$w/laid.store.img" && cmp -s "$w/laid.store.img" "$w/store.ext4" ||
  fail "the store's volume read back by its extents is not its image"
volume home "$w/laid.home.img" && cmp -s "$w/laid.home.img" "$w/home.ext4" ||
  fail "/home's volume read back by its extents is not its image"
((failures == 0)) || end_checks
mkdir -p "$w/laid"
vm_read_back "$w/laid.store.img" "$w/laid/store" && vm_read_back "$w/laid.home.img" "$w/laid/home" ||
  fail "the volumes as laid are not clean"
lay_package_paths "$h/root" "$ws"
vm_disk "$h/root" "$w/root.img" 96M
# Two cases on their own disks: chain, whose entries name vxvg/keep, and bare, whose entry names no
# volume at all (the image's scan then activates none).
for name in chain bare; do
  cp --sparse=always "$w/root.img" "$w/$name.root.img"
  cp --sparse=always "$w/pv.img" "$w/$name.pv.img"
done

# boot CASE N INITRD ARGS...: boot N of CASE with its disks (CASE.root.img and the physical
# volume CASE.pv.img); the root and both volumes read back into CASE.N/root, /store and /home
# (one not clean after its replay, or not read, noted in CASE.unclean).
boot() {
  local d=$w/$1 n=$2 initrd=$3 lv
  shift 3
  # shellcheck disable=SC2086  # the arguments are words
  VM_DISKS="$d.pv.img" vm_boot "$d.root.img" "$initrd" "$d.$n.console" $cut_boot_args "$@" || true
  mkdir -p "$d.$n"
  vm_read_back "$d.root.img" "$d.$n/root" || echo "$n root" >>"$d.unclean"
  for lv in store home; do
    volume "$lv" "$d.$n.$lv.img" "$d.pv.img" && vm_read_back "$d.$n.$lv.img" "$d.$n/$lv" ||
      echo "$n $lv" >>"$d.unclean"
  done
}
keep=rd.lvm.lv=vxvg/keep
boot bare 1 "$w/switch.img" &
boot chain 1 "$w/switch.img" "$keep"
boot chain 2 "$w/rollback.img" "$keep" rollback
boot chain 3 "$w/rollback.img" "$keep"
wait

has() { grep -aqF -- "$2" "$w/$1.console" || fail "$1: no '$2'"; }
lacks() { ! grep -aqF -- "$2" "$w/$1.console" || fail "$1: '$2'"; }
clean() { [[ ! -e $w/$1.unclean ]] || fail "$1: not clean after replay, or not read: $(cat "$w/$1.unclean")"; }
# listing DIR: paths, types, modes and digests of a tree read back, less lost+found.
listing() {
  (cd "$1" && find . -path ./lost+found -prune -o -printf '%p %y %m %l\n' | LC_ALL=C sort &&
    find . -path ./lost+found -prune -o -type f -exec md5sum {} + | LC_ALL=C sort)
}
# empty_points BOOT: the root's mount-point folders hold nothing.
empty_points() {
  local p held
  for p in pev_store home; do
    held=$(find "$w/$1/root/$p" -mindepth 1 -printf '%P ' 2>&1)
    [[ -d $w/$1/root/$p && -z $held ]] || fail "$1: the root's /$p is not an empty folder: $held"
  done
}
# waited BOOT: the boot step waited for both volumes, which the image's scan left inactive.
waited() {
  has "$1" "pev: waiting up to 60 s for /dev/mapper/vxvg-store, which /sysroot/etc/fstab names"
  has "$1" "pev: waiting up to 60 s for UUID=$home_uuid, which /sysroot/etc/fstab names"
}

clean chain
clean bare
# The switch, with the entry naming vxvg/keep and with one naming none: the boot step activated
# the store's volume and /home's, read the store's record and switched; the store and /home as
# they were, the root's mount-point folders empty.
for b in chain.1 bare.1; do
  waited "$b"
  has "$b" "VX-BOOT: the new system runs"
  lacks "$b" "switch refused"
  expect_eq "$(cat "$w/$b/root/etc/os-release")" NAME=new "$b: the new system in place"
  expect_eq "$(listing "$w/$b/store")" "$(listing "$w/laid/store")" "$b: the store"
  expect_eq "$(listing "$w/$b/home")" "$(listing "$w/laid/home")" "$b: /home"
  empty_points "$b"
done
# The rollback: the saved /home back on its volume, the store as it was, the mount-point folders
# empty, the restart; then the old system boots.
waited chain.2
has chain.2 "pev: the rollback is done; restarting into the restored system"
lacks chain.2 "VX-BOOT:"
expect_eq "$(cat "$w/chain.2/root/etc/os-release")" NAME=old "rollback: the old root"
expect_eq "$(cat "$w/chain.2/home/user/notes")" "old home" "rollback: the old /home on its volume"
[[ -e $w/chain.2/home/user/later ]] && fail "rollback: what /home took after the backup stays"
expect_eq "$(listing "$w/chain.2/store")" "$(listing "$w/laid/store")" "rollback: the store"
empty_points chain.2
has chain.3 "VX-BOOT: the old system runs"

times=
for t in "$w"/*.console.time; do
  n=${t##*/}
  times="$times ${n%.console.time} $(cat "$t");"
done
echo "boot times (s):$times"
end_checks
