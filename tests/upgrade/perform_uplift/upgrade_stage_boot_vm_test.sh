#!/usr/bin/env bash
# The upgrade stage's boot rebuild, then the boots it prepared. A sample root image (raw ext4 made
# by mkfs.ext4 -d) holds an old system with the installed tool and, in its workspace, a new system
# that can build an initramfs (real dracut, this machine's Debian kernel with the few modules the VM
# needs). Loop-mounted in the sandbox, the old system runs `Velantrimox-upgrade-plus upgrade OTHERS`
# chrooted: rebuild_boot.sh puts the new kernel into /boot, builds its image with the pev module
# inside the new tree under BusyBox unshare -m, saves the boot loader of before (its environment
# block and grubby's default) in the old root's /opt/pev/loader_before and makes the upgrade entry
# the default (grubby, grub2-mkconfig, grub2-install, efibootmgr and mkinitrd are recording fakes of
# the new tree).
# qemu (tcg) then boots the kernel and image that the stage put into the image's /boot: the switch
# runs, the console and the new /var/log/pev-boot.log show every step, the new tree's init runs and
# the old folders stay aside; a second boot runs the first-boot step, which removes them and the
# upgrade entry and records its result. The image is e2fsck clean after the stage and after each
# boot (read back after its journal replay). The boot times are printed.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
use_shell_checks

[[ -n ${VX_SANDBOX:-} ]] || vm_launch "stage boot" --host-dev

# ---------------------------------------------------------------- inside the sandbox
w=$1
small=$top/tests/support/small_root.sh
kver=$(vm_kernel_version)
mnt=/mnt/vx-stage-root
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  local status=$?
  vm_unmount_image "$mnt"
  exit "$status"
}
trap cleanup EXIT
vm_install "$build" "$w" || exit 1

# What the image of the boot tests holds, from a build on this machine without any pev marker: the
# files the new tree's dracut must find to build the same image.
vm_initramfs "$w/host.img" || fail "dracut on this machine: $(tail -5 "$w/host.img.log")"
lsinitrd "$w/host.img" | awk '$1 !~ /^d/ && NF >= 9 { print $9 }' >"$w/host.files"
((failures == 0)) || end_checks

# new_tree DIR: the new system: BusyBox, bash and the tools dracut runs, the files of this
# machine's image, dracut, the kernel with its modules for the VM, dracut's settings for that
# image, the boot loader fakes, and an init that says "the new system".
new_tree() {
  local d=$1 f
  bash "$small" lay "$d" bash cpio getopt find xargs ldd kmod grep sed realpath readlink sort uniq cp mv \
    ln mkdir mknod rm stat mktemp cat chmod touch head tail tr wc cut basename dirname du ls env ldconfig --link sh=bash \
    /usr/lib/dracut/dracut-install=/usr/lib/dracut/dracut-install \
    --link depmod=kmod --link modprobe=kmod --link modinfo=kmod --link lsmod=kmod
  while read -r f; do
    case $f in
      lib/modules/* | usr/lib/modules/* | etc/initrd-release | usr/lib/initrd-release | etc/os-release | \
        etc/fstab | etc/machine-id | etc/shadow* | etc/gshadow* | etc/cmdline.d/* | var/* | init | shutdown | \
        usr/bin/sh | bin/sh | usr/sbin/init | sbin/init) continue ;;
    esac
    [[ -f /$f || -L /$f ]] && (cd / && cp -a --parents --remove-destination "$f" "$d/")
  done <"$w/host.files"
  (cd / && cp -a --parents usr/bin/dracut "$d/")
  mkdir -p "$d/usr/lib/dracut"
  (cd /usr/lib/dracut && tar --exclude=./modules.d/99pev -cf - .) | (cd "$d/usr/lib/dracut" && tar -xf -)
  local m=$d/lib/modules/$kver
  mkdir -p "$m"
  cp "/lib/modules/$kver"/modules.{order,builtin,builtin.modinfo} "$m/"
  for f in ext4 virtio_blk virtio_pci crc32c_generic; do
    modprobe -S "$kver" --show-depends "$f" | awk '$1 == "insmod" { print $2 }'
  done | sort -u | while read -r f; do
    mkdir -p "$d$(dirname "$f")" && cp "$f" "$d$f"
  done
  depmod -b "$d" "$kver"
  cp "/boot/vmlinuz-$kver" "$m/vmlinuz"
  mkdir -p "$d/etc/dracut.conf.d"
  cat >"$d/etc/dracut.conf.d/vx-vm.conf" <<'CONF'
hostonly="no"
dracutmodules+=" systemd systemd-initrd base rootfs-block fs-lib udev-rules "
drivers+=" virtio_blk virtio_pci ext4 crc32c_generic "
compress="cat"
do_strip="no"
early_microcode="no"
CONF
  mkdir -p "$d/pev-upgrade"  # the pre-upgrade's own folder in the workspace, and its completion record
  printf 'pre-upgrade-complete 1\n' >"$d/.pre-upgrade-complete"
  boot_tool_fake "$d" grubby "$entry_grubby"
  # shellcheck disable=SC2016  # the fake's own expansions
  boot_tool_fake "$d" grub2-mkconfig 'mkdir -p "${2%/*}" && echo "# the new system'"'"'s menu" >"$2"'
  for f in grub2-install efibootmgr mkinitrd; do boot_tool_fake "$d" "$f"; done
  vm_sample_init "$d" new
}

# old_root DIR: the old system with the installed tool (the program, /tools, /opt/pev), its
# pev.conf naming the workspace where the stages lay it, below the tool's folder in /opt, and the
# store /pev_store (a copy of its /etc), and the new tree in the workspace.
ws=/opt/Velantrimox-upgrade/pev-workspace
old_root() {
  local r=$1
  bash "$small" lay "$r" bash /usr/bin/Velantrimox-upgrade-plus=/usr/bin/Velantrimox-upgrade-plus \
    --copy /tools --copy /opt/pev --copy /usr/lib/Velantrimox-upgrade --copy /etc/Velantrimox
  mkdir -p "$r/etc/pev" "$r/var/log"
  printf '[workspace]\nworkspace = %s\n[backup]\nstore_path = /pev_store\n[log]\nlog_level = info\n' "$ws" \
    >"$r/etc/pev/pev.conf"
  vm_sample_init "$r" old
  # The boot loader of before: an environment block and grubby's default.
  mkdir -p "$r/boot/grub2"
  printf 'saved_entry=old\n' >"$r/boot/grub2/grubenv"
  echo /boot/vmlinuz-old >"$r/boot/vx-grubby.default"
  mkdir -p "$r/pev_store"
  cp -a "$r/etc" "$r/pev_store/etc"
  # (a backup that finished: the switch asks for its completion record)
  printf 'backup-complete 1\n' >"$r/pev_store/.backup-complete"
  new_tree "$r$ws"
  lay_host_record "$r" "$ws"  # pre-upgrade's record of the host it read (no rpm database here)
}

old_root "$w/tree"
mkfs.ext4 -q -F -d "$w/tree" "$w/stage.img" 512M >/dev/null

# The stage, chrooted into the loop-mounted image, /proc /sys /dev as on a running system.
vm_mount_image "$w/stage.img" "$mnt" || fail "the image mounted and shown inside the chroot"
status=0
started=$SECONDS
bash "$small" enter "$mnt" /usr/bin/Velantrimox-upgrade-plus upgrade OTHERS >"$w/stage.out" 2>&1 </dev/null ||
  status=$?
stage_time=$((SECONDS - started))
expect_eq "$status" 0 "upgrade OTHERS: status ($(tail -5 "$w/stage.out"))"
cp "$mnt/boot/vmlinuz-$kver" "$w/vmlinuz" 2>/dev/null || fail "the stage put no kernel into /boot"
cp "$mnt/boot/initramfs-$kver.img" "$w/initramfs.img" 2>/dev/null || fail "the stage put no image into /boot"
cp "$mnt/var/log/pev.log" "$w/stage.log" 2>/dev/null || true
vm_unmount_image "$mnt" || fail "the image's folders inside the chroot"
# The workspace's list of the package paths, laid after the stage: what the stage wrote into the
# old system (its boot loader of before in /opt/pev) counts as a package's, so it goes aside.
mount -o loop "$w/stage.img" "$mnt" && lay_package_paths "$mnt" "$ws" && umount "$mnt" ||
  fail "the list of the package paths laid into the image"
e2fsck -fn "$w/stage.img" >"$w/stage.fsck" 2>&1 || fail "e2fsck -fn after the stage: $(tail -5 "$w/stage.fsck")"
((failures == 0)) || end_checks

vm_read_back "$w/stage.img" "$w/staged" || fail "the image after the stage is not clean"
s=$w/staged
has() { grep -aqF -- "$2" "$1" || fail "${1#"$w"/}: no '$2'"; }
has "$w/stage.log" "rebuild_boot execution completed"
has "$w/stage.log" "rebuild boot done"
cmp -s "$s/boot/vmlinuz-$kver" "/boot/vmlinuz-$kver" || fail "the kernel in /boot is not the new tree's"
lsinitrd "$s/boot/initramfs-$kver.img" >"$w/initramfs.list"
has "$w/initramfs.list" "initrd-root-fs.target.wants/pev-upgrade.service"
has "$w/initramfs.list" "usr/bin/pev-boot"
expect_eq "$(cat "$s/boot/vx-boot-tools.calls")" "grubby|--default-kernel
grub2-mkconfig|-o|/boot/grub2/grub.cfg
grubby|--info=/boot/vmlinuz-$kver
grubby|--add-kernel=/boot/vmlinuz-$kver|--initrd=/boot/initramfs-$kver.img|--title=upgrade|--copy-default|--make-default" \
  "the stage's boot loader calls"
expect_eq "$(cat "$s/boot/vx-grubby.entries" "$s/boot/vx-grubby.default")" \
  "upgrade|/boot/vmlinuz-$kver|/boot/initramfs-$kver.img
upgrade" "the upgrade entry is the default"
expect_eq "$(cat "$s$ws/opt/pev/upgrade_boot_entry")" "title upgrade
kernel /boot/vmlinuz-$kver
initrd /boot/initramfs-$kver.img" "the upgrade entry's record in the new tree"
[[ -e $s$ws/opt/pev/.need_upgrade_service ]] || fail "no upgrade marker in the new tree"
expect_eq "$(cd "$s/opt/pev/loader_before" && find . -type f | LC_ALL=C sort && cat default boot/grub2/grubenv)" \
  "./boot/grub2/grubenv
./default
./id
kernel /boot/vmlinuz-old
saved_entry=old" "the boot loader of before, saved in the old root's /opt/pev"
# (taken by this upgrade: the id of the workspace's upgrade, which a run again keeps)
expect_eq "$(cat "$s/opt/pev/loader_before/id")" "$(cat "$s$ws/opt/pev/.loader_before.id")" \
  "the saved boot loader's upgrade"
expect_eq "$(cat "$s/etc/os-release")" NAME=old "the old system is in place after the stage"
((failures == 0)) || end_checks

# ---------------------------------------------------------------- the boots
export VM_KERNEL=$w/vmlinuz
vm_boot "$w/stage.img" "$w/initramfs.img" "$w/boot1.console" || true
vm_read_back "$w/stage.img" "$w/boot1" || fail "boot 1: the file system is not clean after its replay"
b=$w/boot1
total=$(sed -n 's/^planned //p' "$b/.pev_switch.journal")
[[ $total =~ ^[0-9]+$ ]] || fail "boot 1: no planned steps in the journal"
has "$w/boot1.console" "VX-BOOT: the new system runs"
for ((n = 1; n <= ${total:-0}; n++)); do
  has "$w/boot1.console" "pev: switch step $n/$total"
  has "$b/var/log/pev-boot.log" "pev: switch step $n/$total"
done
expect_eq "$(tail -n1 "$b/.pev_switch.journal")" complete "boot 1: the journal"
expect_eq "$(cat "$b/etc/os-release" "$b/.pev_old/etc/os-release")" "NAME=new
NAME=old" "boot 1: the new system in place, the old one aside"
[[ -x $b/.pev_old/usr/bin/Velantrimox-upgrade-plus ]] || fail "boot 1: the old /usr is not aside"
[[ -e $b/boot/vmlinuz-$kver && -e $b/tools/script/rebuild_boot.sh && -d $b/pev_store/etc ]] ||
  fail "boot 1: /boot, /tools or the store moved"
[[ -L $b/etc/systemd/system/multi-user.target.wants/pev-first-boot.service ]] ||
  fail "boot 1: the first-boot unit is not enabled in the new system"
[[ ! -e $b/opt/pev/loader_before && -d $b/.pev_old/opt/pev/loader_before ]] ||
  fail "boot 1: the saved boot loader is not aside with the old /opt"
[[ -f $b$ws/.pev_switch.id && ! -e $b/.pev_old/opt/Velantrimox-upgrade ]] ||
  fail "boot 1: the tool's folder with the workspace is not where it was"
has "$b/boot/vx-grubby.entries" "upgrade|"

vm_boot "$w/stage.img" "$w/initramfs.img" "$w/boot2.console" vx.first_boot || true
vm_read_back "$w/stage.img" "$w/boot2" || fail "boot 2: the file system is not clean after its replay"
b=$w/boot2
has "$w/boot2.console" "VX-BOOT: the new system runs"
has "$w/boot2.console" "pev: the switch is complete"
has "$w/boot2.console" "pev: first boot done, the upgrade is complete"
[[ -e $b/.pev_old || -e $b/.pev_switch.journal || -e $b/opt/pev/upgrade_boot_entry ||
  -e $b/etc/systemd/system/multi-user.target.wants/pev-first-boot.service ]] &&
  fail "boot 2: the first boot left the old entries, the journal, the entry record or its unit"
expect_eq "$(cat "$b/opt/pev/upgrade_result")" success "boot 2: the recorded result"
expect_eq "$(cat "$b/etc/os-release")" NAME=new "boot 2: the new system"
expect_eq "$(tail -n3 "$b/boot/vx-boot-tools.calls")" "grubby|--info=TITLE=upgrade
grubby|--remove-kernel=TITLE=upgrade
grubby|--set-default=/boot/vmlinuz-$kver" "boot 2: the first boot's grubby calls"
expect_eq "$(cat "$b/boot/vx-grubby.entries")" "" "boot 2: the upgrade entry is gone"
expect_eq "$(cat "$b/boot/vx-grubby.default")" "/boot/vmlinuz-$kver" "boot 2: the default entry"
has "$b/var/log/pev-boot.log" "pev: the upgrade entry 'upgrade' removed"

times=$(cat "$w"/*.console.time | tr '\n' ' ')
echo "upgrade OTHERS (s): $stage_time; boot times (s): $times"
end_checks
