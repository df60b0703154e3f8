#!/usr/bin/env bash
# The boot loader's side of the rollback and of a failed switch, at real boots (qemu, tcg).
#
# UEFI: OVMF starts a GRUB made by grub-mkstandalone from the FAT EFI system partition (p1 of a
# GPT disk, made by mkfs.vfat, mounted at /boot/efi by both fstabs); it reads the menu
# EFI/tess/grub.cfg there, whose default is the rollback entry (kernel and image in /boot on the
# root, p2). The rollback boot restores the store onto the root with the ESP mounted: the ESP's
# menu is the store's again, the root's /boot/efi folder holds nothing, and the machine restarts;
# two boots after it run the old system through the restored menu. When the restored fstab names
# an ESP that cannot be mounted, the loader step is refused with the reason on the console: the
# rollback entry stays the default and keeps its kernel.
#
# A failed switch: the upgrade entry (the stand-in boot loader of boot_cut.sh reads the disk's
# boot/grub2/grub.cfg) boots the switch image, whose rename of step 3 fails (vx.fail): the switch
# is undone, the failure recorded in the old system, the store's menu (the entry of before the
# upgrade) brought back and the machine restarts. Two more boots start the old entry, whose old
# system loads its network card's driver (a module) from its own /lib/modules and has an
# interface. The same when the store holds no /boot: the menu of before comes from the copy that
# the upgrade stage saved in the old root's /opt/pev/loader_before; and when a later backup was cut
# short (no completion record in the store): the switch is refused before anything moves, the
# reason recorded, the saved menu back, and the old entry boots once more. Every read-back is clean
# by e2fsck (and fsck.vfat) after the journal replay.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
. "$top/tests/support/boot_cut.sh"
use_shell_checks

if [[ -z ${VX_SANDBOX:-} ]]; then
  for tool in grub-mkstandalone mkfs.vfat mcopy fsck.vfat parted; do
    command -v "$tool" >/dev/null || { echo "boot loader boot: no $tool, skipped"; exit 77; }
  done
  [[ -r /usr/share/OVMF/OVMF_CODE_4M.fd && -r /usr/share/OVMF/OVMF_VARS_4M.fd ]] ||
    { echo "boot loader boot: no OVMF, skipped"; exit 77; }
  vm_launch "boot loader boot"
fi

# ---------------------------------------------------------------- inside the sandbox
w=$1
kv=$(vm_kernel_version)
export VM_SILENCE=${VM_SILENCE:-180}
vm_install "$build" "$w" || exit 1
vm_lay_module
vm_lay_cut_module
vm_initramfs "$w/rollback.img" .pev_dracut_flag .need_rollback_service ||
  fail "dracut with the rollback markers: $(tail -5 "$w/rollback.img.log")"
VM_DRACUT_MODULES="vxcut dracut-systemd" vm_initramfs "$w/switch.img" .need_upgrade_service ||
  fail "dracut with the upgrade marker: $(tail -5 "$w/switch.img.log")"
vm_initramfs "$w/old.img" || fail "dracut without markers: $(tail -5 "$w/old.img.log")"
lsinitrd "$w/rollback.img" >"$w/rollback.list"
grep -q '/vfat\.ko' "$w/rollback.list" || fail "the rollback image lacks the vfat module"
((failures == 0)) || end_checks
args="console=ttyS0 init=/sbin/init panic=-1 rd.shell=0 printk.devkmsg=on rd.emergency=poweroff"

# ---------------------------------------------------------------- UEFI: the disk
# The old system (bin, sbin, etc and /boot with the ESP in the store), switched by the library;
# /boot as the pre-rollback stage leaves it: the rollback entry the ESP menu's default. The store
# lies on a file system of its own (p3, at /mnt/backup in the fstab: store_path /mnt/backup/pev),
# which the rollback mounts read-only.
t=$w/uefi.tree
# (the workspace where the stages lay it, below the tool's folder in /opt)
ws=/opt/Velantrimox-upgrade/pev-workspace
vm_sample_root "$t" "$ws"
esp_fstab="/dev/vda2 / ext4 defaults 0 1
UUID=ABCD-1234 /boot/efi vfat umask=0077 0 2
/dev/vda3 /mnt/backup ext4 defaults 0 2"
echo "$esp_fstab" >"$t/etc/fstab"
echo "$esp_fstab" >"$t$ws/etc/fstab"
sed -i 's|^store_path = /pev_store$|store_path = /mnt/backup/pev|' "$t/etc/pev/pev.conf"
grep -qx 'store_path = /mnt/backup/pev' "$t/etc/pev/pev.conf" || fail "the UEFI tree's store_path"
mkdir -p "$t/mnt/backup"
rm -rf "$t/pev_store/etc"
mkdir -p "$t/boot/efi" "$w/esp/EFI/BOOT" "$w/esp/EFI/tess"
cp "/boot/vmlinuz-$kv" "$t/boot/vmlinuz-old"
cp "$w/old.img" "$t/boot/initramfs-old.img"
# uefi_menu FILE DEFAULT KERNEL IMAGE ARGS: an ESP menu of one entry, the root being p2.
uefi_menu() {
  printf 'set timeout=0\nset default=%s\nmenuentry %s --id %s {\n\tset root=(hd0,gpt2)\n\tlinux %s root=/dev/vda2 %s %s\n\tinitrd %s\n}\n' \
    "$2" "$2" "$2" "$3" "$args" "$5" "$4" >"$1"
}
uefi_menu "$w/esp/EFI/tess/grub.cfg" old /boot/vmlinuz-old /boot/initramfs-old.img ""
# A distribution-style GRUB: it finds its folder EFI/tess on the ESP and reads the menu there.
printf 'search --no-floppy --file /EFI/tess/grub.cfg --set=root\nconfigfile ($root)/EFI/tess/grub.cfg\n' >"$w/embed.cfg"
grub-mkstandalone -O x86_64-efi -o "$w/esp/EFI/BOOT/BOOTX64.EFI" --locales= --fonts= --themes= \
  --modules="part_gpt fat ext2" "boot/grub/grub.cfg=$w/embed.cfg" >"$w/grub.out" 2>&1 || fail "grub-mkstandalone: $(tail -3 "$w/grub.out")"
cp "$w/esp/EFI/BOOT/BOOTX64.EFI" "$w/esp/EFI/tess/grubx64.efi"
old_menu=$(cat "$w/esp/EFI/tess/grub.cfg")
# The backup of the mounted ESP (umask=0077): its files 0700.
mkdir -p "$t/pev_store/boot"
cp -a "$t/bin" "$t/sbin" "$t/etc" "$t/pev_store/"
cp -a "$t/boot/." "$t/pev_store/boot/"
cp -a "$w/esp/." "$t/pev_store/boot/efi/"
chmod -R u=rwX,go= "$t/pev_store/boot/efi"
find "$t/pev_store" -exec touch -h -d 2020-01-01 {} +
mkdir -p "$t$ws/etc/pev"
cp "$t/etc/pev/pev.conf" "$t$ws/etc/pev/"
uefi_trees() { # uefi_trees DIR: paths, types, modes, link texts and digests of bin, sbin, etc
  (cd "$1" && find bin sbin etc -printf '%p %y %m %l\n' | LC_ALL=C sort &&
    find bin sbin etc -type f -exec md5sum {} + | LC_ALL=C sort)
}
lay_package_paths "$t" "$ws"
before=$(uefi_trees "$t")
PEV_NO_SYNC=1 PEV_LOG_FILE=/dev/null bash -c '. /opt/pev/dracut/99pev/log.sh; . /opt/pev/dracut/99pev/lib.sh
  pev_switch "$1" "$2" /mnt/backup/pev' switch "$t" "$ws" >"$w/uefi.switch.out" 2>&1 ||
  fail "the switch of the UEFI tree: $(tail -3 "$w/uefi.switch.out")"
rm -rf "$w/uefi-store"
mkdir -p "$w/uefi-store"
mv "$t/pev_store" "$w/uefi-store/pev"
cp "/boot/vmlinuz-$kv" "$t/boot/vmlinuz-rollback"
cp "$w/rollback.img" "$t/boot/initramfs-rollback.img"
uefi_menu "$w/esp/EFI/tess/grub.cfg" rollback /boot/vmlinuz-rollback /boot/initramfs-rollback.img rollback
truncate -s 32M "$w/esp.img"
mkfs.vfat -i ABCD1234 -n ESP "$w/esp.img" >/dev/null
mcopy -s -i "$w/esp.img" "$w/esp/EFI" ::
# uefi_disk NAME: the GPT disk NAME.disk of the ESP, of the tree's root (p2) and of the store (p3).
uefi_disk() {
  truncate -s 480M "$w/$1.disk"
  parted -s "$w/$1.disk" mklabel gpt mkpart ESP fat32 1MiB 33MiB set 1 esp on mkpart root ext4 33MiB 419MiB \
    mkpart store ext4 419MiB 479MiB
  mkfs.ext4 -q -F -d "$t" "$w/$1.root" 386M >/dev/null
  mkfs.ext4 -q -F -d "$w/uefi-store" "$w/$1.store" 60M >/dev/null
  dd if="$w/esp.img" of="$w/$1.disk" bs=1M seek=1 conv=notrunc status=none
  dd if="$w/$1.root" of="$w/$1.disk" bs=1M seek=33 conv=notrunc,sparse status=none
  dd if="$w/$1.store" of="$w/$1.disk" bs=1M seek=419 conv=notrunc,sparse status=none
  rm -f "$w/$1.root" "$w/$1.store"
}
uefi_disk uefi
# The restored fstab names an ESP that is not there.
sed -i 's/^UUID=ABCD-1234 /UUID=DEAD-BEEF /' "$w/uefi-store/pev/etc/fstab"
uefi_disk noesp
rm -rf "$t" "$w/uefi-store"

# uefi_boot NAME N: boot N of NAME.disk through OVMF, read back into NAME.N (the root) and
# NAME.N.esp (the ESP image, checked by fsck.vfat).
uefi_boot() {
  local d=$w/$1
  [[ -e $d.vars ]] || cp /usr/share/OVMF/OVMF_VARS_4M.fd "$d.vars"
  vm_qemu "$d.$2.console" -drive "if=pflash,format=raw,readonly=on,file=/usr/share/OVMF/OVMF_CODE_4M.fd" \
    -drive "if=pflash,format=raw,file=$d.vars" -drive "file=$d.disk,format=raw,if=virtio" || true
  dd if="$d.disk" of="$d.$2.root" bs=1M skip=33 count=386 conv=sparse status=none
  dd if="$d.disk" of="$d.$2.esp" bs=1M skip=1 count=32 status=none
  vm_read_back "$d.$2.root" "$d.$2" || echo "$2" >>"$d.unclean"
  fsck.vfat -n "$d.$2.esp" >"$d.$2.esp.fsck" 2>&1 || echo "$2 (ESP)" >>"$d.unclean"
  rm -f "$d.$2.root"
}
uefi_case() {
  local n
  for ((n = 1; n <= $2; n++)); do uefi_boot "$1" "$n"; done
}

# ---------------------------------------------------------------- a failed switch: the disk
# The old system with its network card's driver in its own /lib/modules; the upgrade entry the
# default, the old entry beside it; the store's /boot holds the menu of before the upgrade.
t=$w/failed.tree
vm_sample_root "$t" "$ws"
mods=$t/lib/modules/$kv
mkdir -p "$mods"
for m in failover net_failover virtio_net; do cp "$(modinfo -k "$kv" -n "$m")" "$mods/$m.ko"; done
for a in insmod uname tr; do ln -s busybox "$t/bin/$a"; done
cat >"$t/sbin/init" <<'EOF_INIT'
#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
echo "VX-BOOT: the old system runs"
grep -qw vx.entry=old /proc/cmdline && echo "VX-ENTRY: old"
for m in failover net_failover virtio_net; do insmod "/lib/modules/$(uname -r)/$m.ko"; done
sleep 1
echo "VX-NET: $(ls /sys/class/net | tr '\n' ' ')"
echo "VX-RESULT: $(cat /opt/pev/upgrade_result)"
sync
poweroff -f
EOF_INIT
mkdir -p "$t/boot" "$t/pev_store/boot/grub2"
cp "/boot/vmlinuz-$kv" "$t/boot/vmlinuz-new"
cp "/boot/vmlinuz-$kv" "$t/boot/vmlinuz-old"
cp "$w/switch.img" "$t/boot/initramfs-new.img"
cp "$w/old.img" "$t/boot/initramfs-old.img"
cut_menu "$t/pev_store/boot/grub2/grub.cfg" old "old|/boot/vmlinuz-old|/boot/initramfs-old.img|vx.entry=old"
cut_menu "$t/boot/grub2/grub.cfg" upgrade "upgrade|/boot/vmlinuz-new|/boot/initramfs-new.img|vx.entry=upgrade" \
  "old|/boot/vmlinuz-old|/boot/initramfs-old.img|vx.entry=old"
find "$t/pev_store" -exec touch -h -d 2020-01-01 {} +
lay_package_paths "$t" "$ws"
vm_disk "$t" "$w/failed.disk" 256M
# The same with a store that holds no /boot: the menu of before is the one the upgrade stage saved
# in the old root's /opt/pev/loader_before.
mkdir -p "$t/opt/pev/loader_before"
mv "$t/pev_store/boot" "$t/opt/pev/loader_before/"
vm_disk "$t" "$w/saved.disk" 256M
# The same after a later backup cut short (the store's completion record gone): the switch is
# refused before anything moves.
rm "$t/pev_store/.backup-complete"
vm_disk "$t" "$w/refused.disk" 256M
rm -rf "$t"
failed_case() { # failed_case NAME BOOTS [ARG]: the BOOTS boots of NAME.disk, ARG on the first
  local d=$w/$1 n
  vm_read_back "$d.disk" "$d.0" || true
  for ((n = 1; n <= $2; n++)); do
    local first=
    ((n > 1)) || first=${3:-}
    VM_QEMU_ARGS="-nic user,model=virtio-net-pci,restrict=on" cut_loader "$d.disk" "$d.$((n - 1))" "$d.$n.console" $first ||
      echo "$n: unbootable" >>"$d.unclean"
    vm_read_back "$d.disk" "$d.$n" || echo "$n" >>"$d.unclean"
  done
}

uefi_case uefi 3 &
uefi_case noesp 1 &
failed_case failed 3 vx.fail=mv:4 &
failed_case saved 3 vx.fail=mv:4 &
failed_case refused 2 &
wait

has() { grep -aqF -- "$2" "$1" || fail "${1##*/}: no '$2'"; }
lacks() { ! grep -aqF -- "$2" "$1" || fail "${1##*/}: '$2'"; }
clean() { [[ ! -e $w/$1.unclean ]] || fail "$1: not clean after the replay (boot $(cat "$w/$1.unclean"))"; }
esp_menu() { mtype -i "$1" ::EFI/tess/grub.cfg 2>&1 | tr -d '\r'; }

# UEFI: the rollback with the ESP mounted, then the old system twice through the restored menu.
clean uefi
has "$w/uefi.1.console" "pev: the rollback is done; restarting into the restored system"
has "$w/uefi.1/var/log/pev-boot.log" "pev: rollback from /mnt/backup/pev (on the /mnt/backup file system /dev/vda3 of /etc/fstab)"
expect_eq "$(ls -A "$w/uefi.1/mnt/backup")" "" "uefi: the store's mount point folder"
has "$w/uefi.1.console" "reboot: Restarting system"
lacks "$w/uefi.1.console" "VX-BOOT:"
expect_eq "$(uefi_trees "$w/uefi.1")" "$before" "uefi: bin, sbin and etc as before the upgrade"
expect_eq "$(esp_menu "$w/uefi.1.esp")" "$old_menu" "uefi: the ESP's menu is the store's"
expect_eq "$(ls -A "$w/uefi.1/boot/efi")" "" "uefi: the root's /boot/efi folder"
[[ -e $w/uefi.1/.pev_rollback.done ]] || fail "uefi: not marked done"
[[ -e $w/uefi.1/boot/vmlinuz-rollback ]] && fail "uefi: the rollback kernel stays"
for n in 2 3; do
  has "$w/uefi.$n.console" "VX-BOOT: the old system runs"
  lacks "$w/uefi.$n.console" "error: file"
  lacks "$w/uefi.$n.console" "pev: rollback from"
done

# UEFI, the ESP not there: the loader step refused, the rollback entry kept.
clean noesp
has "$w/noesp.1.console" "pev: the /boot/efi file system UUID=DEAD-BEEF of /sysroot/etc/fstab could not be mounted"
has "$w/noesp.1.console" "the rollback entry stays"
lacks "$w/noesp.1.console" "reboot: Restarting system"
grep -q "set default=rollback" <<<"$(esp_menu "$w/noesp.1.esp")" || fail "noesp: the ESP's menu changed: $(esp_menu "$w/noesp.1.esp")"
[[ -s $w/noesp.1/boot/vmlinuz-rollback && -s $w/noesp.1/boot/initramfs-rollback.img ]] || fail "noesp: the rollback entry's files went"
expect_eq "$(ls -A "$w/noesp.1/boot/efi")" "" "noesp: the root's /boot/efi folder"
[[ -e $w/noesp.1/.pev_rollback.done ]] && fail "noesp: marked done"

# The failed switch: undone, recorded, the old menu back (the store's; the saved one when the
# store holds no /boot) and a restart; then the old entry twice, with the network card's driver
# loaded from the old system's modules.
for c in failed saved; do
  clean $c
  has "$w/$c.1.console" "VX-FAIL"
  has "$w/$c.1.console" "pev: the switch failed; restarting into the boot entry of before the upgrade"
  has "$w/$c.1.console" "reboot: Restarting system"
  lacks "$w/$c.1.console" "VX-BOOT:"
  expect_eq "$(cut_entry "$w/$c.1")" "/boot/vmlinuz-old|/boot/initramfs-old.img|vx.entry=old" "$c: the default entry after the first boot"
  for n in 2 3; do
    has "$w/$c.$n.console" "VX-BOOT: the old system runs"
    has "$w/$c.$n.console" "VX-ENTRY: old"
    lacks "$w/$c.$n.console" "the upgrade entry stays the default"
    grep -aq "VX-NET: .*eth0" "$w/$c.$n.console" || fail "$c.$n: no network interface: $(grep -a VX-NET "$w/$c.$n.console")"
    has "$w/$c.$n.console" "VX-RESULT: failed: the switch to the upgraded system failed at boot"
  done
  expect_eq "$(cat "$w/$c.3/etc/os-release")" NAME=old "$c: the old system"
  [[ -L $w/$c.3/etc/systemd/system/multi-user.target.wants/pev-upgrade-failed.service ]] ||
    fail "$c: the failing unit is not enabled in the old system"
  has "$w/$c.3/etc/motd.d/pev-upgrade-failed" "See /var/log/pev-boot.log"
done
[[ -f $w/saved.3/opt/pev/loader_before/boot/grub2/grub.cfg ]] || fail "saved: the saved menu went"

# The switch refused for a backup cut short: nothing moved, the reason on the console and in the
# record, the saved menu of before back and a restart; then the old entry, with its network card.
clean refused
reason="pev: the switch is refused: a switch needs a whole backup to go back to, and the store /pev_store holds no whole backup"
has "$w/refused.1.console" "$reason"
has "$w/refused.1/var/log/pev-boot.log" "$reason"
has "$w/refused.1.console" "pev: the switch failed; restarting into the boot entry of before the upgrade"
has "$w/refused.1.console" "reboot: Restarting system"
lacks "$w/refused.1.console" "VX-BOOT:"
lacks "$w/refused.1.console" "pev: switch step"
[[ -e $w/refused.1/.pev_switch.journal || -e $w/refused.1/.pev_old ]] && fail "refused: a journal or aside folder"
expect_eq "$(cat "$w/refused.1/etc/os-release" "$w/refused.1$ws/etc/os-release")" $'NAME=old\nNAME=new' \
  "refused: the old system, the new tree still in its workspace"
expect_eq "$(cut_entry "$w/refused.1")" "/boot/vmlinuz-old|/boot/initramfs-old.img|vx.entry=old" "refused: the default entry after the first boot"
has "$w/refused.2.console" "VX-BOOT: the old system runs"
has "$w/refused.2.console" "VX-ENTRY: old"
grep -aq "VX-NET: .*eth0" "$w/refused.2.console" || fail "refused.2: no network interface: $(grep -a VX-NET "$w/refused.2.console")"
has "$w/refused.2.console" "VX-RESULT: failed: the switch to the upgraded system was refused at boot: a switch needs a whole backup to go back to"

echo "boot times (s): $(cat "$w"/*.console.time | sort -n | tr '\n' ' ')"
end_checks
