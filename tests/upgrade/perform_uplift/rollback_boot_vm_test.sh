#!/usr/bin/env bash
# The boot-time rollback at a real boot (qemu, tcg): a disk whose old system was switched by the
# library (its bin, sbin, etc and opt in the store, the workspace below the tool's folder in /opt),
# booted with an image built the way the rollback preparation builds it (markers .pev_dracut_flag
# and .need_rollback_service) and "rollback" on the kernel command line: the store's trees are
# back, file for file (paths, modes, digests), the tool's folder as it was, the machine restarts
# at once (qemu's -no-reboot ends the boot there) and a plain boot then runs the old system. On the
# same system whose store lies behind a link on a disk of its own (store_path =
# /srv/store, /srv -> /data/srv, /data the second disk of the root's fstab): a power cut right
# after the restore, before it is marked done, runs it again at the next boot, which reaches the
# store at the place its first boot kept; a power cut right after it is marked whole, before its
# loader step, and the next boot reaches the store there too and brings the menu of before back,
# the rollback kernel gone, restarting without restoring again; a boot that finds it marked done
# restarts at once, the store reached through the link of the restored root; an empty store
# refuses and leaves the root as it was, and, the root having no grubby to take the rollback entry
# away, boots on without a restart. A store whose backup did not finish (no completion record),
# booted through the boot loader (the stand-in of boot_cut.sh, which reads the disk's menu): the
# rollback is refused with the reason on the console and in the boot log, the root as it was; the
# root's grubby takes the rollback entry away and makes the entry of the root's own kernel the
# default, and the machine restarts; the next boot starts that entry, and the system that ran
# boots, whole. The image without "rollback" on the command line does nothing.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
. "$top/tests/support/boot_cut.sh"
use_shell_checks

[[ -n ${VX_SANDBOX:-} ]] || vm_launch "rollback boot"

# ---------------------------------------------------------------- inside the sandbox
w=$1
vm_install "$build" "$w" || exit 1
lib=/opt/pev/dracut/99pev/lib.sh
vm_lay_module
vm_initramfs "$w/rollback.img" .pev_dracut_flag .need_rollback_service ||
  fail "dracut with the rollback markers: $(tail -5 "$w/rollback.img.log")"
lsinitrd "$w/rollback.img" >"$w/rollback.list"
grep -q 'initrd-root-fs.target.wants/pev-rollback.service' "$w/rollback.list" || fail "the rollback image lacks its unit"
grep -q 'pev-upgrade.service' "$w/rollback.list" && fail "the rollback image has the switch unit"
((failures == 0)) || end_checks

# The old system with bin, sbin, etc and opt in the store (its workspace empty, as pre-upgrade
# empties it before the backup), switched by the library; the new system's pev.conf names the same
# store. The workspace lies where the stages lay it, below the tool's folder in /opt, which the
# rollback leaves as it is: what the upgrade wrote there after the backup stays.
t=$w/tree
ws=/opt/Velantrimox-upgrade/pev-workspace
vm_sample_root "$t" "$ws"
# The old system takes the swap file of its fstab as it starts. The store's copy has holes (rsync
# -S makes them of the zeros it was made from) and the switched root's own is another (a signature
# of its own): the rollback must bring it back whole, or the kernel refuses it.
# (the kernel opens a swap file for writing: the root read-write meanwhile)
ln -s busybox "$t/bin/swapon" && ln -s busybox "$t/bin/swapoff"
sed -i 's|^echo "VX-BOOT: the old system runs"$|&\nif mount -o remount,rw / \&\& swapon /swapfile; then echo "VX-SWAP: /swapfile taken"; swapoff /swapfile; fi; mount -o remount,ro /|' \
  "$t/sbin/init"
echo "/swapfile none swap sw 0 0" >>"$t/etc/fstab"
mkdir -p "$t/opt/vendor" "$t$ws/opt/vendor"
echo old-app >"$t/opt/vendor/app"
echo new-app >"$t$ws/opt/vendor/app"
rm -rf "$t/pev_store/etc"
cp -a "$t/bin" "$t/sbin" "$t/etc" "$t/opt" "$t/pev_store/"
rm -rf "${t:?}/pev_store$ws" && mkdir "$t/pev_store$ws"
truncate -s 8M "$t/pev_store/swapfile" && chmod 0600 "$t/pev_store/swapfile" && mkswap -q -L vxold "$t/pev_store/swapfile"
# /boot as the rollback preparation leaves it (the rollback entry the default, its kernel), and the
# old one in the store.
mkdir -p "$t/boot/grub2" "$t/pev_store/boot/grub2"
echo "menuentry old (default)" >"$t/pev_store/boot/grub2/grub.cfg"
echo "menuentry rollback (default)" >"$t/boot/grub2/grub.cfg"
echo kernel >"$t/boot/vmlinuz-rollback"
# The backup's own times: the new tree's files, made in the same second with the same sizes,
# would otherwise look unchanged to rsync's quick check.
find "$t/pev_store" -exec touch -h -d 2020-01-01 {} +
printf 'backup-complete 1\ntool=pev\n' >"$t/pev_store/.backup-complete"  # the backup finished
mkdir -p "$t$ws/etc/pev"
cp "$t/etc/pev/pev.conf" "$t$ws/etc/pev/"
trees() {  # trees DIR: paths, types, modes, link texts and digests of bin, sbin and etc
  (cd "$1" && find bin sbin etc -printf '%p %y %m %l\n' | LC_ALL=C sort &&
    find bin sbin etc -type f -exec md5sum {} + | LC_ALL=C sort)
}
lay_package_paths "$t" "$ws"
before=$(trees "$t")
PEV_NO_SYNC=1 PEV_LOG_FILE=/dev/null bash -c '. /opt/pev/dracut/99pev/log.sh; . "$1"; pev_switch "$2" "$3" /pev_store' \
  switch "$lib" "$t" "$ws" >"$w/switch.out" 2>&1 || fail "the switch of the sample tree: $(tail -3 "$w/switch.out")"
expect_eq "$(cat "$t/etc/os-release" "$t/opt/vendor/app")" "NAME=new
new-app" "the sample tree is switched"
# What the rollback's preparation writes into the tool's folder, after the backup.
mkdir -p "$t/opt/Velantrimox-upgrade/output"
echo prepared >"$t/opt/Velantrimox-upgrade/output/pre-rollback"
truncate -s 8M "$t/swapfile" && chmod 0600 "$t/swapfile" && mkswap -q -L vxnew "$t/swapfile"
vm_disk "$t" "$w/switched.img"
switched=$(trees "$t")
# The same switched system with its store behind a link on a disk of its own: store_path =
# /srv/store in the root's pev.conf and in the store's, /srv -> /data/srv, and /data the second
# disk (/dev/vdb) in the root's fstab and in the store's.
d=$w/linked.tree
cp -a "$t" "$d"
mkdir -p "$w/linked.data/srv" "$d/data"
mv "$d/pev_store" "$w/linked.data/srv/store"
ln -s /data/srv "$d/srv"
ls_store=$w/linked.data/srv/store
sed -i 's|^store_path = .*|store_path = /srv/store|' "$d/etc/pev/pev.conf" "$ls_store/etc/pev/pev.conf"
echo "/dev/vdb /data ext4 defaults 0 2" | tee -a "$d/etc/fstab" >>"$ls_store/etc/fstab"
touch -h -d 2020-01-01 "$ls_store/etc/pev/pev.conf" "$ls_store/etc/fstab"
linked_before=$(trees "$ls_store")
vm_disk "$d" "$w/linked.img"
vm_disk "$w/linked.data" "$w/linked-data.img" 32M
rm -rf "$d" "$w/linked.data"
# A backup stopped during its copy: the store as it is, but no completion record; the disk's menu
# (boot/grub2/grub.cfg) starts the rollback entry by default, beside the entry of the root's own
# kernel (its modules in /lib/modules), and the root has a grubby.
rm "$t/pev_store/.backup-complete"
d=$w/unfinished.tree
cp -a "$t" "$d"
kv=$(vm_kernel_version)
mkdir -p "$d/lib/modules/$kv"
cp "/boot/vmlinuz-$kv" "$d/boot/vmlinuz-rollback"
cp "/boot/vmlinuz-$kv" "$d/boot/vmlinuz-$kv"
cp "$w/rollback.img" "$d/boot/initramfs-rollback.img"
cp "$w/rollback.img" "$d/boot/initramfs-$kv.img"  # no "rollback" on its entry: nothing of pev runs
cut_menu "$d/boot/grub2/grub.cfg" rollback "rollback|/boot/vmlinuz-rollback|/boot/initramfs-rollback.img|rollback" \
  "own|/boot/vmlinuz-$kv|/boot/initramfs-$kv.img|vx.entry=own"
cut_grubby "$d"
unfinished=$(trees "$d")  # (the grubby stand-in's tools beside the switched tree's)
vm_disk "$d" "$w/unfinished-store.img" 320M
rm -rf "$d" "$t/pev_store"/*
vm_disk "$t" "$w/empty-store.img"

# rollback_case NAME DISK ARGS...: a copy of DISK (with a copy of the second disk RB_DATA, when
# set) booted once for each ARGS (kernel arguments, "" for a plain boot), read back into NAME.1,
# NAME.2 and so on.
rollback_case() {
  local d=$w/$1 n=0 args data=${RB_DATA:-}
  cp --sparse=always "$w/$2" "$d.img"
  [[ -z $data ]] || cp --sparse=always "$w/$data" "$d.data.img"
  shift 2
  for args in "$@"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    VM_DISK2=${data:+$d.data.img} vm_boot "$d.img" "$w/rollback.img" "$d.$n.console" $args || true
    vm_read_back "$d.img" "$d.$n" || echo $n >>"$d.unclean"
  done
}
rollback_case restore switched.img rollback "" &
RB_DATA=linked-data.img rollback_case cut linked.img "rollback pev.cut_after=rollback" "rollback pev.cut_after=rollback_done" \
  rollback rollback &
rollback_case empty empty-store.img rollback &
rollback_case unasked switched.img "" &
# unfinished: two boots through the stand-in boot loader
(
  d=$w/unfinished
  cp --sparse=always "$w/unfinished-store.img" "$d.img"
  vm_read_back "$d.img" "$d.0" || true
  for n in 1 2; do
    cut_loader "$d.img" "$d.$((n - 1))" "$d.$n.console" || echo "$n: unbootable" >>"$d.unclean"
    vm_read_back "$d.img" "$d.$n" || echo $n >>"$d.unclean"
  done
) &
wait

has() { grep -aqF -- "$2" "$1" || fail "${1##*/}: no '$2'"; }
lacks() { ! grep -aqF -- "$2" "$1" || fail "${1##*/}: '$2'"; }
clean() { [[ ! -e $w/$1.unclean ]] || fail "$1: file system not clean after replay: $(tail -5 "$w/$1.1.fsck")"; }
for c in restore cut empty unfinished unasked; do clean $c; done

has "$w/restore.1.console" "pev: the rollback is done; restarting into the restored system"
has "$w/restore.1.console" "reboot: Restarting system"
lacks "$w/restore.1.console" "VX-BOOT:"
expect_eq "$(trees "$w/restore.1")" "$before" "restore: bin, sbin and etc as before the upgrade"
expect_eq "$(cd "$w/restore.1/opt" && cat vendor/app Velantrimox-upgrade/output/pre-rollback)" "old-app
prepared" "restore: the old /opt back, the tool's folder as it was"
[[ -f $w/restore.1$ws/.pev_switch.id ]] || fail "restore: the workspace in the tool's folder is gone"
[[ -e $w/restore.1/.pev_rollback.done ]] || fail "restore: not marked done"
has "$w/restore.1/var/log/pev-boot.log" "pev: the rollback is done"
expect_eq "$(cd "$w/restore.1/boot" && find . -type f | LC_ALL=C sort && cat grub2/grub.cfg)" "./grub2/grub.cfg
menuentry old (default)" "restore: /boot as before the upgrade, the rollback kernel gone"
has "$w/restore.2.console" "VX-BOOT: the old system runs"
has "$w/restore.2.console" "VX-SWAP: /swapfile taken"
expect_eq "$(debugfs -R 'stat /swapfile' "$w/restore.img" 2>/dev/null | sed -n 's/^User:.*Size: \([0-9]*\)$/\1/p; s/.*Blockcount: \([0-9]*\)$/\1/p' | tr '\n' ' ')" \
  "8388608 16384 " "restore: the swap file's length and its 512-byte blocks, no hole"

has "$w/cut.1.console" "pev: test power cut after step rollback"
[[ -e $w/cut.1/.pev_rollback.done ]] && fail "cut: marked done before the cut"
expect_eq "$(cat "$w/cut.1/.pev_rollback.store" 2>&1)" /data/srv/store "cut: the store's place kept beside the marks"
has "$w/cut.2.console" "pev: the store is reached at /data/srv/store, where the rollback's first boot reached it"
has "$w/cut.2.console" "pev: rollback from /data/srv/store (on the /data file system /dev/vdb of /etc/fstab)"
has "$w/cut.2.console" "pev: test power cut after step rollback_done"
lacks "$w/cut.2.console" "VX-BOOT:"
expect_eq "$(trees "$w/cut.2")" "$linked_before" "cut: bin, sbin and etc as before the upgrade after the second boot"
[[ -e $w/cut.2/.pev_rollback.done && -e $w/cut.2/.pev_rollback.began ]] || fail "cut: the restore not marked whole before its loader step"
grep -q "menuentry rollback" "$w/cut.2/boot/grub2/grub.cfg" || fail "cut: the menu of before back before the loader step"
# Both marks there (the loader step cut): the store reached at its kept place, the menu of before
# back and the rollback kernel gone, the restart; no restore again.
lacks "$w/cut.3.console" "pev: rollback from"
has "$w/cut.3.console" "pev: the rollback's restore is whole; its loader step ends now"
has "$w/cut.3.console" "reboot: Restarting system"
lacks "$w/cut.3.console" "VX-BOOT:"
expect_eq "$(trees "$w/cut.3")" "$linked_before" "cut: bin, sbin and etc after the boot that ended the loader step"
expect_eq "$(cd "$w/cut.3/boot" && find . -type f | LC_ALL=C sort && cat grub2/grub.cfg)" "./grub2/grub.cfg
menuentry old (default)" "cut: /boot as before the upgrade, the rollback kernel gone, after the loader step"
expect_eq "$(cd "$w/cut.3" && LC_ALL=C ls -A | grep '^\.pev_rollback' | tr '\n' ' ')" ".pev_rollback.done " "cut: the marks after the loader step"
# The done mark alone (a whole rollback whose restart did not happen): the restart at once.
lacks "$w/cut.4.console" "pev: rollback from"
lacks "$w/cut.4.console" "its loader step ends now"
has "$w/cut.4.console" "pev: the rollback is done"
has "$w/cut.4.console" "reboot: Restarting system"
lacks "$w/cut.4.console" "VX-BOOT:"
expect_eq "$(trees "$w/cut.4")" "$linked_before" "cut: bin, sbin and etc after the boot that found the done mark"

has "$w/empty.1.console" "is missing or empty; the root stays as it is"
has "$w/empty.1.console" "VX-BOOT: the new system runs"
lacks "$w/empty.1.console" "reboot: Restarting system"
expect_eq "$(cat "$w/empty.1/etc/os-release")" NAME=new "empty store: the root as it was"

has "$w/empty.1.console" "has no grubby; the rollback entry stays"

# An unfinished store: refused with the reason on the console and in the boot log, the root as
# the switch left it; the rollback entry goes, the entry of the root's own kernel becomes the
# default, the restart; the next boot starts that entry and the system that ran, whole.
reason="pev: rollback refused: the store /pev_store holds no whole backup: no backup finished there"
has "$w/unfinished.1.console" "$reason"
has "$w/unfinished.1/var/log/pev-boot.log" "$reason"
has "$w/unfinished.1.console" "pev: the rollback entry is removed, /boot/vmlinuz-$kv boots by default"
has "$w/unfinished.1.console" "reboot: Restarting system"
lacks "$w/unfinished.1.console" "VX-BOOT:"
expect_eq "$(trees "$w/unfinished.1")" "$unfinished" "unfinished store: bin, sbin and etc as the switch left them"
[[ -e $w/unfinished.1/.pev_rollback.done || -e $w/unfinished.1/.pev_rollback.began ]] && fail "unfinished store: marked done or begun"
expect_eq "$(cut_entry "$w/unfinished.1")" "/boot/vmlinuz-$kv|/boot/initramfs-$kv.img|vx.entry=own" "unfinished store: the default entry"
grep -q rollback "$w/unfinished.1/boot/grub2/grub.cfg" && fail "unfinished store: the rollback entry stays in the menu"
has "$w/unfinished.2.console" "VX-BOOT: the new system runs"
lacks "$w/unfinished.2.console" "pev: rollback"
expect_eq "$(trees "$w/unfinished.2")" "$unfinished" "unfinished store: bin, sbin and etc after the next boot"
[[ -e $w/restore.1/.backup-complete ]] && fail "restore: the store's completion record copied onto the root"

has "$w/unasked.1.console" "VX-BOOT: the new system runs"
[[ -e $w/unasked.1/.pev_rollback.done ]] && fail "unasked: a rollback ran"

echo "boot times (s): $(cat "$w"/*.console.time | sort -n | tr '\n' ' ')"
end_checks
