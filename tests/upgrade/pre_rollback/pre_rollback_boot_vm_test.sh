#!/usr/bin/env bash
# The pre-rollback stage, then a real rollback boot (qemu, tcg). A sample root image is backed up
# into its store with the backup stage's rsync call and switched by the library; then the
# installed `Velantrimox-upgrade-plus pre-rollback OTHERS` runs against it (the image
# loop-mounted, its /boot, store, /etc/pev, fstab and os-release in the places the stage reads):
# real dracut builds /boot/initramfs-rollback.img for the Debian kernel, /boot/vmlinuz-rollback is
# copied and the rollback entry is added (grubby, grub2-mkconfig, grub2-install, efibootmgr and
# mkinitrd are recording fakes). Booted with that kernel, that image and the entry's arguments:
# a power cut right after the restore of every tree but /boot leaves it unmarked and /boot (the
# rollback entry's kernel, image and boot configuration) as the stage left it; the next boot
# restores again and restarts the machine at once, before rd.break's shell, bin, sbin, etc and boot
# as before the upgrade (paths, types, modes, link texts, digests); a plain boot of that disk then
# runs the old system. The store emptied after the stage refuses at boot, leaves the root as it
# was and stops at rd.break's shell (answered with Control-D: the new system boots on). Every
# read-back is clean by e2fsck -fn after the journal replay. The boot times are printed.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
use_shell_checks

[[ -n ${VX_SANDBOX:-} ]] || vm_launch "pre-rollback boot" --host-dev

# ---------------------------------------------------------------- inside the sandbox
w=$1
kv=$(vm_kernel_version)
mnt=/vx/root
loop=
cleanup() {
  local m
  for m in /proc/cmdline /sys/firmware /etc/os-release /etc/fstab /etc/pev /pev_store /boot "$mnt"; do
    mountpoint -q "$m" 2>/dev/null && umount "$m"
  done
  [[ -z $loop ]] || losetup -d "$loop" 2>/dev/null || true
}
trap cleanup EXIT

vm_install "$build" "$w" || exit 1
# The switched system's dracut finds the module where the upgrade preparation laid it.
vm_lay_module

# ---- the sample root: the old system, the new tree in its workspace (where the stages lay it)
t=$w/tree
ws=/opt/Velantrimox-upgrade/pev-workspace
vm_sample_root "$t" "$ws"
rm -rf "$t/pev_store/etc"
printf '[workspace]\nworkspace = %s\n[backup]\nstore_path = /pev_store\nexclude_dir =\n[log]\nlog_level = info\n' "$ws" >"$t/etc/pev/pev.conf"
echo "ID=oldos" >>"$t/etc/os-release"
# Modes, links, an empty file and folder, a file the new tree changes keeping size and time, and
# one the new tree lacks.
printf 'old-secret\n' >"$t/etc/shadow"
chmod 0600 "$t/etc/shadow"
printf 'old motd\n' >"$t/etc/motd"
mkdir -m 0700 "$t/etc/empty.d"
: >"$t/etc/empty"
chmod 0640 "$t/etc/empty"
ln -s /bin/busybox "$t/etc/editor"
printf '#!/bin/sh\necho old tool\n' >"$t/sbin/tool"
chmod 0750 "$t/sbin/tool"
mkdir -p "$t/boot/grub2"
printf 'menuentry old { linux /boot/vmlinuz-old root=/dev/vda ro console=ttyS0 quiet }\n' >"$t/boot/grub2/grub.cfg"
n=$t$ws
mkdir -p "$n/etc/pev"
cp "$t/etc/pev/pev.conf" "$n/etc/pev/"
echo "ID=tessarion" >>"$n/etc/os-release"
printf 'new motd\n' >"$n/etc/motd"
touch -r "$t/etc/motd" "$n/etc/motd"
echo "only in the new system" >"$n/etc/only-new"

trees() { # trees DIR: paths, types, modes, link texts and digests of bin, sbin, etc and boot
  (cd "$1" && find bin sbin etc boot -printf '%p %y %m %l\n' | LC_ALL=C sort &&
    find bin sbin etc boot -type f -exec md5sum {} + | LC_ALL=C sort)
}
before=$(trees "$t")

# ---- the backup, as the backup stage copies its list; the switch, by the library
(cd "$t" && find bin sbin etc boot) >"$w/backup.list"
rsync -a --ignore-missing-args --files-from="$w/backup.list" "$t/" "$t/pev_store" ||
  fail "the backup of the sample root"
# (that backup finished: its completion record, which pre-rollback asks for)
printf 'backup-complete 1\ntool=pev\nsource=OTHERS\n' >"$t/pev_store/.backup-complete"
# The upgrade stage's boot rebuild puts the new kernel and its menu into the root's /boot, which the
# switch leaves in place.
printf 'menuentry new { linux /boot/vmlinuz-%s root=/dev/vda ro console=ttyS0 quiet }\n' "$kv" >"$t/boot/grub2/grub.cfg"
cp "/boot/vmlinuz-$kv" "$t/boot/"
lay_package_paths "$t" "$ws"
PEV_NO_SYNC=1 PEV_LOG_FILE=/dev/null bash -c '. /opt/pev/dracut/99pev/log.sh; . /opt/pev/dracut/99pev/lib.sh
  pev_switch "$1" "$2" /pev_store' switch "$t" "$ws" >"$w/switch.out" 2>&1 ||
  fail "the switch of the sample root: $(tail -3 "$w/switch.out")"
expect_eq "$(sed -n 1p "$t/etc/os-release")" NAME=new "the sample root is switched"
vm_disk "$t" "$w/disk.img" 256M
((failures == 0)) || end_checks

# ---- the pre-rollback stage against the image
mkdir -p "$mnt" /pev_store /etc/pev
loop=$(losetup -f --show "$w/disk.img")
mount "$loop" "$mnt"
mount --bind "$mnt/boot" /boot
mount --bind "$mnt/pev_store" /pev_store
mount --bind "$mnt/etc/pev" /etc/pev
[[ -e /etc/fstab ]] || : >/etc/fstab
mount --bind "$mnt/etc/fstab" /etc/fstab
rm -f /etc/os-release
: >/etc/os-release
mount --bind "$mnt/etc/os-release" /etc/os-release
# The running system's command line; no EFI variables (legacy boot).
echo "BOOT_IMAGE=/boot/vmlinuz-$kv root=/dev/vda ro console=ttyS0 quiet" >/tmp/cmdline
mount --bind /tmp/cmdline /proc/cmdline
mount -t tmpfs tmpfs /sys/firmware
# The system the stage runs on boots the Debian kernel; this machine may run another one, so the
# kernel release the stage asks for is that kernel's (every other uname answer is the real one).
if [[ $(uname -r) != "$kv" ]]; then
  printf '#!/bin/sh\n[ "$*" = -r ] && { echo %s; exit 0; }\nexec /usr/bin/uname "$@"\n' "$kv" >/usr/local/bin/uname
  chmod 0755 /usr/local/bin/uname
fi
for tool in grubby grub2-mkconfig grub2-install efibootmgr mkinitrd; do
  printf '#!/bin/sh\nline=%s\nfor a in "$@"; do line="$line|$a"; done\necho "$line" >>%s/fakes.calls\n' \
    "$tool" "$w" >"/usr/sbin/$tool"
  [[ $tool != grubby ]] || printf 'case $1 in --info=*) exit 1 ;; esac\n' >>/usr/sbin/grubby
  chmod 0755 "/usr/sbin/$tool"
done
stage_status=0
start=$(date +%s)
Velantrimox-upgrade-plus pre-rollback OTHERS </dev/null >"$w/stage.out" 2>&1 || stage_status=$?
echo "pre-rollback stage: $(($(date +%s) - start)) s"
expect_eq "$stage_status" 0 "pre-rollback OTHERS: status"
grep -q "please reboot as soon as possible" "$w/stage.out" || fail "pre-rollback OTHERS: no final line"
((failures == 0)) || {
  tail -30 "$w/stage.out" >&2
  end_checks
}
for f in vmlinuz-rollback initramfs-rollback.img; do cp "/boot/$f" "$w/$f" || fail "the stage left no /boot/$f"; done
boot_files() { (cd "$1" && find . -printf '%p %y %m\n' | LC_ALL=C sort && find . -type f -exec md5sum {} + | LC_ALL=C sort); }
staged_boot=$(boot_files /boot)
cmp -s "/boot/vmlinuz-$kv" "$w/vmlinuz-rollback" || fail "vmlinuz-rollback is not the running kernel's copy"
for marker in .pev_dracut_flag .need_rollback_service .need_upgrade_service; do
  [[ ! -e /opt/pev/$marker ]] || fail "the marker $marker stays"
done
lsinitrd "$w/initramfs-rollback.img" >"$w/rollback.list"
grep -q 'initrd-root-fs.target.wants/pev-rollback.service' "$w/rollback.list" || fail "the stage's image lacks the rollback unit"
grep -q 'pev-upgrade.service' "$w/rollback.list" && fail "the stage's image has the switch unit"
grep -v '^grubby|' "$w/fakes.calls" && fail "a boot-loader tool other than grubby ran"

# The entry's arguments: those of the default entry (--copy-default) with --args added and every
# --remove-args removed.
entry=$(awk -F'|' -v args="root=/dev/vda ro console=ttyS0 quiet" '
  $2 == "--add-kernel" { for (i = 2; i < NF; i++) if ($i == "--args") args = args " " $(i + 1) }
  $2 == "--update-kernel=/boot/vmlinuz-rollback" {
    for (i = 2; i <= NF; i++) if ($i ~ /^--remove-args=/) { r = substr($i, 15); gsub(/"/, "", r); drop[r] = 1 } }
  END { n = split(args, a, " "); out = ""; for (i = 1; i <= n; i++) if (!(a[i] in drop)) out = out (out == "" ? "" : " ") a[i]; print out }
' "$w/fakes.calls")
expect_eq "$entry" "root=/dev/vda ro rd.break rollback" "the rollback entry's arguments"
grep -qF "grubby|--add-kernel|/boot/vmlinuz-rollback|--initrd|/boot/initramfs-rollback.img|--title|rollback|--copy-default|--make-default|--args|rd.break rollback|-c|/boot/grub2/grub.cfg" \
  "$w/fakes.calls" || fail "the rollback entry: $(cat "$w/fakes.calls")"
cleanup
loop=
e2fsck -fn "$w/disk.img" >"$w/stage.fsck" 2>&1 || fail "the image after the stage: $(tail -5 "$w/stage.fsck")"
((failures == 0)) || end_checks

# The same image with its store emptied after the stage.
cp --sparse=always "$w/disk.img" "$w/empty.img"
loop=$(losetup -f --show "$w/empty.img")
mount "$loop" "$mnt"
rm -rf "${mnt:?}/pev_store"/*
umount "$mnt"
losetup -d "$loop"
loop=
vm_read_back "$w/empty.img" "$w/empty.0" || fail "the emptied image is not clean"

# stage_boot NAME DISK [KERNEL_ARG...]: a boot of DISK with the stage's kernel and image, read back
# into NAME.
stage_boot() {
  local d=$w/$1 disk=$2
  shift 2
  VM_KERNEL=$w/vmlinuz-rollback vm_boot "$disk" "$w/initramfs-rollback.img" "$d.console" "$@" || true
  vm_read_back "$disk" "$d" || echo "${d##*/}" >>"$w/unclean"
}
# answered_boot NAME DISK [KERNEL_ARG...]: stage_boot whose console input answers the emergency
# shell of rd.break with Control-D (go on booting), where a refused restore leaves the boot.
answered_boot() {
  local d=$w/$1 fifo=$w/$1.in answer
  rm -f "$fifo"
  mkfifo "$fifo"
  : >"$d.console"
  (
    exec 3<>"$fifo"
    for ((i = 0; i < 1200; i++)); do
      grep -aq "press Control-D to continue" "$d.console" 2>/dev/null && break
      sleep 0.5
    done
    sleep 1
    printf '\004' >&3
    sleep 600
  ) &
  answer=$!
  VM_STDIN=$fifo stage_boot "$@"
  kill "$answer" 2>/dev/null || true
  wait "$answer" 2>/dev/null || true
}
# The cut, the boot that restores again and restarts (qemu runs with -no-reboot: the restart ends
# it), then a plain boot of the restored disk, without the rollback entry's arguments.
# shellcheck disable=SC2086  # the entry's arguments are words
cut_case() {
  stage_boot cut.1 "$w/disk.img" $entry pev.cut_after=rollback
  stage_boot cut.2 "$w/disk.img" $entry
  stage_boot cut.3 "$w/disk.img"
}
cut_case &
# shellcheck disable=SC2086
answered_boot empty.1 "$w/empty.img" $entry &
wait

has() { grep -aqF -- "$2" "$1" || fail "${1##*/}: no '$2'"; }
lacks() { ! grep -aqF -- "$2" "$1" || fail "${1##*/}: '$2'"; }
[[ ! -e $w/unclean ]] || fail "not clean after the journal replay: $(cat "$w/unclean")"

has "$w/cut.1.console" "pev: test power cut after step rollback"
lacks "$w/cut.1.console" "VX-BOOT:"
[[ -e $w/cut.1/.pev_rollback.done ]] && fail "cut: marked done before the cut"
expect_eq "$(boot_files "$w/cut.1/boot")" "$staged_boot" "cut: /boot, the rollback entry's files among it, as the stage left it"
has "$w/cut.2.console" "pev: rollback from /pev_store"
has "$w/cut.2.console" "pev: the rollback is done; restarting into the restored system"
has "$w/cut.2.console" "reboot: Restarting system"
lacks "$w/cut.2.console" "press Control-D to continue"
lacks "$w/cut.2.console" "VX-BOOT:"
has "$w/cut.3.console" "VX-BOOT: the old system runs"
lacks "$w/cut.3.console" "pev: rollback from"
expect_eq "$(trees "$w/cut.2")" "$before" "rollback: bin, sbin, etc and boot as before the upgrade"
[[ -e $w/cut.2/.pev_rollback.done ]] || fail "rollback: not marked done"
[[ -f $w/cut.1/.pev_switch.journal ]] || fail "cut: the switch's journal went before the restore was whole"
[[ ! -e $w/cut.2/.pev_switch.journal && ! -e $w/cut.2/.pev_old ]] || fail "rollback: the undone switch's journal or aside folder stays"
compgen -G "$w/cut.2/.pev_rolled_back.*/.pev_switch.journal" >/dev/null || fail "rollback: the undone switch is not kept aside"
has "$w/cut.2/var/log/pev-boot.log" "pev: the rollback is done"

has "$w/empty.1.console" "is missing or empty; the root stays as it is"
has "$w/empty.1.console" "VX-BOOT: the new system runs"
lacks "$w/empty.1.console" "reboot: Restarting system"
listing() { # listing DIR: the whole tree but the boot log
  (cd "$1" && find . \( -path ./var/log -o -path ./lost+found \) -prune -o -printf '%p %y %m %l\n' | LC_ALL=C sort &&
    find . \( -path ./var/log -o -path ./lost+found \) -prune -o -type f -exec md5sum {} + | LC_ALL=C sort)
}
expect_eq "$(listing "$w/empty.1")" "$(listing "$w/empty.0")" "empty store: the root as it was"

echo "boot times (s): $(cat "$w"/*.console.time | sort -n | tr '\n' ' ')"
end_checks
