#!/usr/bin/env bash
# The boot-time scripts on real disks inside the sandbox:
# - `pev.sh rescue STORE ROOT` and `kiv.sh rescue --force ROOT` on a sample root (real rpm
#   database) on an ext4 image attached to a loop device, and on a btrfs image laid out as SUSE
#   does (the root the subvolume @, /var and /home the subvolumes @var and @home that its fstab
#   places there by UUID= and LABEL=, the rpm database on @var): after damage (a file removed, one
#   changed with its size and time kept, one added, a package erased) the file list (paths,
#   modes, digests) and `rpm -qa --root` are those before, nothing is left alone, what was
#   restored lies in the subvolumes, and e2fsck -fn (btrfs check) is clean; on an image file
#   that another user owns, both refuse and change nothing; inside a chroot whose root is a folder
#   of the image, pev.sh refuses a store named through a bind (its place in the root cannot be
#   found) and changes nothing;
# - a real dracut image for a made-up kernel holds the 99kiv files only with the dracut marker;
# - host-only images of the pev and kiv modules (for this machine's Debian kernel) carry what the
#   boot steps need for the local file systems of a fixture fstab: the lvm tool, LVM's udev rules
#   and the device-mapper module when an entry lies on LVM and nothing of LVM when none does, the
#   file systems' modules (a type "auto" by blkid of the device that a UUID= names) and fsck
#   helpers, blkid and udevadm;
# - rebuild_boot.sh refuses a workspace on a loop-mounted file system, naming it, nothing moved.
# Every loop device of the image files is detached on every way out, outside the sandbox too.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"

# detach_images DIR: every loop device backed by an image file in DIR detached.
detach_images() {
  local img dev
  for img in "$1"/*.img; do
    [[ -e $img ]] || continue
    for dev in $(losetup -j "$img" -O NAME -n 2>/dev/null); do
      losetup -d "$dev" 2>/dev/null
    done
  done
  return 0
}

if [[ -z ${VX_SANDBOX:-} ]]; then
  [[ $(id -u) == 0 ]] || { echo "rescue_image_sandbox_test: needs root, skipped"; exit 77; }
  for tool in losetup mkfs.ext4 e2fsck mkfs.btrfs btrfs rsync rpm dracut lsinitrd depmod; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
  done
  work=$(mktemp -d /tmp/vx-rescue-image.XXXXXX)
  trap 'detach_images "$work"; rm -rf -- "$work"' EXIT
  lay_two_package_host "$work" || exit 1
  status=0
  rerun_in_sandbox --host-dev --share "$work" -- "$work" || status=$?
  exit "$status"
fi

# ---------------------------------------------------------------- inside the sandbox
work=$1
use_shell_checks
mnt=/mnt/image
loop=
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  local dir
  for dir in "$mnt/home" "$mnt/var" "$mnt" /ws; do mountpoint -q "$dir" && umount "$dir"; done
  detach_images "$work"
}
trap cleanup EXIT

# image NAME: a fresh image NAME.img attached (its device in $loop) and mounted at $mnt: ext4, or
# with fs=btrfs a btrfs (a label of its own: other sandboxes see the loop devices too) whose
# subvolume @ is mounted at $mnt and @var and @home at its var and home, the fstab's lines for
# them in $fstab_lines.
fstab_lines=
image() {
  local uuid label
  label=vxsuse$(tr -d '-' </proc/sys/kernel/random/uuid | cut -c1-10)
  truncate -s 160M "$work/$1.img"
  fstab_lines=
  if [[ ${fs:-ext4} == ext4 ]]; then mkfs.ext4 -q -F "$work/$1.img"; else mkfs.btrfs -q -f -L "$label" "$work/$1.img"; fi \
    >/dev/null || return 1
  loop=$(losetup -f --show "$work/$1.img") || return 1
  mkdir -p "$mnt"
  [[ ${fs:-ext4} == btrfs ]] || { mount "$loop" "$mnt"; return; }
  mount "$loop" "$mnt" && btrfs -q subvolume create "$mnt/@" && btrfs -q subvolume create "$mnt/@var" &&
    btrfs -q subvolume create "$mnt/@home" && umount "$mnt" || return 1
  mount -o subvol=@ "$loop" "$mnt" && mkdir -p "$mnt/var" "$mnt/home" &&
    mount -o subvol=@var "$loop" "$mnt/var" && mount -o subvol=/@home "$loop" "$mnt/home" || return 1
  uuid=$(blkid -p -s UUID -o value "$loop")
  # (the restore finds the disk by its tags through blkid: a busy machine shows a new one late)
  blkid_shows "$loop" "UUID=$uuid" "LABEL=$label" || { fail "blkid does not find $loop by UUID=$uuid, LABEL=$label"; return 1; }
  fstab_lines="UUID=$uuid / btrfs subvol=@ 0 0
UUID=$uuid /var btrfs subvol=@var 0 0
LABEL=$label /home btrfs subvol=@home 0 0"
}
# release_image: unmounted, e2fsck -fn (btrfs check) clean, detached. Of btrfs, what was restored
# into var and home lies in their subvolumes: the folders below the mounts stay empty.
release_image() {
  local dir
  if [[ ${fs:-ext4} == btrfs ]]; then
    umount "$mnt/home" "$mnt/var" || fail "umount $mnt/home $mnt/var"
    for dir in var home; do
      [[ -z $(ls -A "$mnt/$dir") ]] || fail "btrfs: written into the folder below the $dir subvolume"
    done
  fi
  umount "$mnt" || fail "umount $mnt"
  if [[ ${fs:-ext4} == btrfs ]]; then
    btrfs check --readonly "$loop" >/tmp/fsck.out 2>&1 || fail "btrfs check $loop: $(tail -5 /tmp/fsck.out)"
  else
    e2fsck -fn "$loop" >/tmp/fsck.out 2>&1 || fail "e2fsck -fn $loop: $(tail -5 /tmp/fsck.out)"
  fi
  losetup -d "$loop" || fail "losetup -d $loop"
  loop=
}
# listing ROOT STORE: every path below ROOT but the store and lost+found, with mode and digest.
listing() {
  (cd "$1" && find . \( -path "./$2" -o -path ./lost+found \) -prune -o -printf '%p %y %m %l\n' | LC_ALL=C sort &&
    find . \( -path "./$2" -o -path ./lost+found \) -prune -o -type f -exec md5sum {} + | LC_ALL=C sort)
}
# sample_root STORE CONF: the sample host on the image, its store STORE (below the root) made by
# copying the trees, CONF the configuration the rescue reads (written into the store too).
sample_root() {
  cp -a "$work/host/." "$mnt/"
  [[ -z $fstab_lines ]] || printf '%s\n' "$fstab_lines" >>"$mnt/etc/fstab"
  mkdir -p "$(dirname "$mnt/$2")"
  printf '[backup]\nstore_path = /%s\n' "$1" >"$mnt/$2"
  mkdir -p "$mnt/$1"
  local tree
  for tree in "$mnt"/*; do
    case ${tree##*/} in "$1" | lost+found) continue ;; esac
    cp -a "$tree" "$mnt/$1/"
  done
  printf 'backup-complete 1\n' >"$mnt/$1/.backup-complete"  # the backup finished
}
# damage: a file removed, one changed with its size and time kept, one added, a package erased.
damage() {
  rm "$mnt/usr/bin/vxapp"
  cp -p "$mnt/etc/vxapp.conf" /tmp/vxapp.conf.orig
  echo "setting = 2" >"$mnt/etc/vxapp.conf"
  touch -r /tmp/vxapp.conf.orig "$mnt/etc/vxapp.conf"
  echo added >"$mnt/etc/added.conf"
  rpm -e --root "$mnt" --nodeps --noscripts vxtool >/dev/null 2>&1 || fail "rpm -e vxtool"
}

# rescue_case NAME STORE CONF COMMAND...: the whole case on a fresh image.
rescue_case() {
  local name=$1 store=$2 conf=$3 files packages
  shift 3
  echo "== $name"
  image "$name" || { fail "$name: no loop image"; return; }
  sample_root "$store" "$conf"
  files=$(listing "$mnt" "$store")
  packages=$(rpm -qa --root "$mnt" | sort)
  [[ $packages == *vxtool-2.0-1.el7* ]] || fail "$name: the sample root lacks vxtool: $packages"
  damage
  [[ $(listing "$mnt" "$store") == "$files" ]] && fail "$name: the damage changed no file"
  [[ $(rpm -qa --root "$mnt" | sort) == "$packages" ]] && fail "$name: the damage changed no package"
  "$@" >"/tmp/$name.out" 2>&1 || fail "$name: status $?: $(tail -5 "/tmp/$name.out")"
  grep -i 'left alone' "/tmp/$name.out" && fail "$name: a file system of the system disk left alone"
  expect_eq "$(listing "$mnt" "$store")" "$files" "$name: file list"
  expect_eq "$(rpm -qa --root "$mnt" | sort)" "$packages" "$name: rpm -qa --root"
  release_image
}

rescue_case pev pevbackup etc/pev/pev.conf bash "$top/data/pev/dracut/99pev/pev.sh" rescue "$mnt/pevbackup" "$mnt"
KIV_PEV_LIB=$top/data/pev/dracut/99pev/lib.sh \
  rescue_case kiv kivbackup etc/kiv/kiv.conf bash "$top/data/kiv/99kiv/kiv.sh" rescue --force "$mnt"
fs=btrfs rescue_case pev-btrfs pevbackup etc/pev/pev.conf bash "$top/data/pev/dracut/99pev/pev.sh" rescue "$mnt/pevbackup" "$mnt"
fs=btrfs KIV_PEV_LIB=$top/data/pev/dracut/99pev/lib.sh \
  rescue_case kiv-btrfs kivbackup etc/kiv/kiv.conf bash "$top/data/kiv/99kiv/kiv.sh" rescue --force "$mnt"

# ---------------------------------------------------------------- an image of another user's
# The root and its store on an image file that another user owns (uid 4242), who could change the
# store offline: both scripts refuse, naming the image, its owner and mode, and change nothing.
echo "== an image of another user's"
if image owned; then
  chown 4242 "$work/owned.img" && chmod 0644 "$work/owned.img"
  for script in pev kiv; do
    sample_root "${script}backup" "etc/$script/$script.conf"
    damage
    files=$(listing "$mnt" "${script}backup")
    status=0
    if [[ $script == pev ]]; then
      bash "$top/data/pev/dracut/99pev/pev.sh" rescue "$mnt/pevbackup" "$mnt"
    else
      KIV_PEV_LIB=$top/data/pev/dracut/99pev/lib.sh bash "$top/data/kiv/99kiv/kiv.sh" rescue --force "$mnt"
    fi >"/tmp/owned-$script.out" 2>&1 || status=$?
    expect_eq "$status" 3 "owned image, $script.sh: status"
    grep -qF "pev_restore_store: the image $work/owned.img of the loop device $loop that holds the store $mnt/${script}backup is owned by uid 4242 (no user of that number here), mode 0644: another user could change the backup in it, and a restore would put that onto the system; make it root's and writable by root alone (chown root:root $work/owned.img; chmod go-w $work/owned.img), or name another store; nothing was changed" \
      "/tmp/owned-$script.out" || fail "owned image, $script.sh: not refused: $(tail -3 "/tmp/owned-$script.out")"
    expect_eq "$(listing "$mnt" "${script}backup")" "$files" "owned image, $script.sh: the damaged root changed"
    find "$mnt" -mindepth 1 -maxdepth 1 ! -name lost+found -exec rm -rf {} +
  done
  chown 0 "$work/owned.img"
  release_image
else
  fail "owned image: no loop image"
fi

# ---------------------------------------------------------------- inside a chroot
# The image mounted outside a chroot whose root is a folder of it ($mnt/c), the system a plain
# folder there (/mnt/sys inside): the mount table there shows no mount that holds the root. Its
# store named through a bind of it (/bk2): its place in the root cannot be found, so pev.sh
# refuses, the system and the store as they were. (Named as it lies, it is restored around in
# wrong_use_sandbox_test; here the image behind the loop device is out of the chroot's sight, and
# an image that cannot be judged refuses first.)
echo "== inside a chroot"
if image chroot; then
  disk=$mnt ch=$mnt/c
  mkdir -p "$ch/mnt/sys" && chroot_lay "$ch" || fail "chroot: the chroot at $ch"
  # (sample_root, damage and listing lay and read the system there)
  mnt=$ch/mnt/sys
  sample_root pevbackup etc/pev/pev.conf
  damage
  before=$(listing "$mnt" .)
  mkdir -p "$ch/bk2" && mount --bind "$mnt/pevbackup" "$ch/bk2" || fail "chroot: the bind of the store"
  status=0
  chroot "$ch" bash "$top/data/pev/dracut/99pev/pev.sh" rescue /bk2 /mnt/sys >/tmp/chroot-bind.out 2>&1 || status=$?
  expect_eq "$status" 3 "chroot, the store through a bind: status"
  grep -qF "pev_restore_store: store /bk2 may lie inside the root /mnt/sys under another name: it is on the file system of the root, and the mount table shows no mount that holds the root /mnt/sys" \
    /tmp/chroot-bind.out || fail "chroot, the store through a bind: not refused: $(tail -3 /tmp/chroot-bind.out)"
  expect_eq "$(listing "$mnt" .)" "$before" "chroot, the store through a bind: the system and the store"
  umount "$ch/bk2"
  chroot_unlay "$ch"
  mnt=$disk
  release_image
else
  fail "chroot: no loop image"
fi

# ---------------------------------------------------------------- a /boot and an EFI partition of its own
# The control of the restore's bounds: the file systems that the root's fstab places at /boot
# (ext4, named by UUID=) and /boot/efi (vfat, named by its /dev path), mounted below the root,
# are the system disk's own: the restore writes and deletes through them, and names nothing left
# alone; another disk mounted at /boot, a folder of the right one bound there, and a folder of the
# root's own file system bound into a saved tree are left alone, named, and keep what they hold.
echo "== a /boot and /boot/efi of their own"
boot_loop='' efi_loop=''
if image boot-own; then
  truncate -s 64M "$work/boot.img" && mkfs.ext4 -q -F "$work/boot.img" && boot_loop=$(losetup -f --show "$work/boot.img")
  # vfat where this kernel has it, else ext4 stands in for the EFI system partition.
  efi_type=ext4
  grep -qw vfat /proc/filesystems && command -v mkfs.vfat >/dev/null && efi_type=vfat
  # (mkfs.vfat has no -q; it is quiet unless asked)
  truncate -s 64M "$work/efi.img" &&
    if [[ $efi_type == vfat ]]; then mkfs.vfat "$work/efi.img"; else mkfs.ext4 -q -F "$work/efi.img"; fi >/dev/null &&
    efi_loop=$(losetup -f --show "$work/efi.img")
  boot_uuid=$(blkid -c /dev/null -p -s UUID -o value "$boot_loop")
  if [[ -n $boot_loop && -n $efi_loop ]] && blkid_shows "$boot_loop" "UUID=$boot_uuid"; then
    sample_root pevbackup etc/pev/pev.conf
    printf 'UUID=%s /boot ext4 defaults 0 2\n%s /boot/efi %s defaults 0 2\n' \
      "$boot_uuid" "$efi_loop" "$efi_type" >>"$mnt/etc/fstab"
    cp "$mnt/etc/fstab" "$mnt/pevbackup/etc/fstab"
    mkdir -p "$mnt/pevbackup/boot/grub2" "$mnt/pevbackup/boot/efi/EFI/tess"
    echo old-kernel >"$mnt/pevbackup/boot/vmlinuz-old"
    echo 'default=old' >"$mnt/pevbackup/boot/grub2/grub.cfg"
    echo 'configfile old' >"$mnt/pevbackup/boot/efi/EFI/tess/grub.cfg"
    mkdir -p "$mnt/boot" && mount "$boot_loop" "$mnt/boot" && mkdir -p "$mnt/boot/efi" &&
      mount "$efi_loop" "$mnt/boot/efi" || fail "boot-own: the boot file systems"
    mkdir -p "$mnt/boot/grub2" "$mnt/boot/efi/EFI/tess"
    echo 'default=upgrade' >"$mnt/boot/grub2/grub.cfg"
    echo new-kernel >"$mnt/boot/vmlinuz-new"
    echo 'configfile new' >"$mnt/boot/efi/EFI/tess/grub.cfg"
    echo stray >"$mnt/boot/efi/EFI/tess/stray"
    bash "$top/data/pev/dracut/99pev/pev.sh" rescue "$mnt/pevbackup" "$mnt" >/tmp/boot-own.out 2>&1 ||
      fail "boot-own: status $?: $(tail -5 /tmp/boot-own.out)"
    grep -q 'left alone' /tmp/boot-own.out && fail "boot-own: the system disk's own /boot left alone: $(grep 'left alone' /tmp/boot-own.out)"
    expect_eq "$(cat "$mnt/boot/vmlinuz-old" "$mnt/boot/grub2/grub.cfg" "$mnt/boot/efi/EFI/tess/grub.cfg" 2>&1)" \
      $'old-kernel\ndefault=old\nconfigfile old' "boot-own: /boot and the EFI partition restored"
    [[ -e $mnt/boot/vmlinuz-new || -e $mnt/boot/efi/EFI/tess/stray ]] && fail "boot-own: a file the store lacks stayed"
    umount "$mnt/boot/efi" "$mnt/boot"
    # Written through the mounts, not into the folders below them.
    [[ -z $(ls -A "$mnt/boot/efi" 2>/dev/null) && ! -e $mnt/boot/vmlinuz-old ]] || fail "boot-own: written below the mount points"
    # Not the fstab's own at /boot: another of its disks mounted there, or a folder of the right
    # one bound there. Each is left alone, named, and keeps what it holds.
    mkdir -p /mnt/bootfs && mount "$boot_loop" /mnt/bootfs && mkdir -p /mnt/bootfs/sub && echo sub >/mnt/bootfs/sub/keep
    for wrong in other-disk a-folder; do
      case $wrong in
        other-disk) mount "$efi_loop" "$mnt/boot" && want="the $efi_type $efi_loop mounted there (device" ;;
        a-folder) mount --bind /mnt/bootfs/sub "$mnt/boot" && want="it shows the folder /sub of $boot_loop, not the whole file system" ;;
      esac || fail "boot-own, $wrong: no mount"
      before=$(cd "$mnt/boot" && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)
      bash "$top/data/pev/dracut/99pev/pev.sh" rescue "$mnt/pevbackup" "$mnt" >/tmp/boot-$wrong.out 2>&1 ||
        fail "boot-own, $wrong: status $?: $(tail -5 /tmp/boot-$wrong.out)"
      grep -qF "pev_restore_store: left alone $mnt/boot: $want" /tmp/boot-$wrong.out ||
        fail "boot-own, $wrong: not left alone: $(grep -i 'left alone' /tmp/boot-$wrong.out)"
      expect_eq "$(cd "$mnt/boot" && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)" "$before" "boot-own, $wrong: what it holds"
      umount "$mnt/boot"
    done
    umount /mnt/bootfs
    losetup -d "$boot_loop" "$efi_loop"
    # A folder of the root's own file system (outside the saved trees) bound into a saved tree.
    mkdir -p "$mnt/outside" "$mnt/var/lib/bound" && echo mine >"$mnt/outside/keep"
    mount --bind "$mnt/outside" "$mnt/var/lib/bound" || fail "boot-own: the bind of a folder of the root"
    bash "$top/data/pev/dracut/99pev/pev.sh" rescue "$mnt/pevbackup" "$mnt" >/tmp/boot-bound.out 2>&1 ||
      fail "boot-own, a folder of the root bound: status $?: $(tail -5 /tmp/boot-bound.out)"
    grep -qF "pev_restore_store: left alone $mnt/var/lib/bound: it is the root's own file system (device" /tmp/boot-bound.out ||
      fail "boot-own, a folder of the root bound: not left alone: $(grep -i 'left alone' /tmp/boot-bound.out)"
    expect_eq "$(cat "$mnt/outside/keep" 2>&1)" mine "boot-own, a folder of the root bound: what it holds"
    umount "$mnt/var/lib/bound"
  else
    fail "boot-own: no loop devices for /boot and the EFI partition, or blkid does not find UUID=$boot_uuid"
  fi
  release_image
fi

# ---------------------------------------------------------------- the 99kiv module in real images
echo "== dracut images with and without the marker"
release=6.1.0-vxboot
mkdir -p "/lib/modules/$release" /usr/lib/dracut/modules.d /opt/pev/dracut/99pev /opt/kiv
depmod "$release"
cp -r "$top/data/kiv/99kiv" /usr/lib/dracut/modules.d/
cp "$top/data/pev/dracut/99pev/lib.sh" "$top"/data/pev/dracut/99pev/lib-*.sh "$top"/data/pev/dracut/99pev/lib-*.awk "$top/data/pev/dracut/99pev/image-host-fs.sh" \
  /opt/pev/dracut/99pev/
rm -f /opt/kiv/.kiv_dracut_flag /opt/kiv/.need_service
dracut_image() { dracut -f --no-hostonly --kver "$release" "$1" >"$1.out" 2>&1 || fail "dracut $1: $(tail -5 "$1.out")"; }
dracut_image /tmp/without.img
lsinitrd /tmp/without.img >/tmp/without.list 2>&1 || fail "lsinitrd without"
grep -q 'usr/lib/systemd/systemd$' /tmp/without.list || fail "the image without the marker is no whole image"
grep -E 'kiv' /tmp/without.list && fail "an image without the marker holds 99kiv files"
lsinitrd -m /tmp/without.img | grep -qw kiv && fail "an image without the marker names the kiv module"
touch /opt/kiv/.kiv_dracut_flag
dracut_image /tmp/with.img
expect_eq "$(lsinitrd -f usr/lib/kiv/kiv.sh /tmp/with.img | md5sum)" "$(md5sum <"$top/data/kiv/99kiv/kiv.sh")" \
  "the image with the marker holds kiv.sh"
lsinitrd /tmp/with.img >/tmp/with.list 2>&1
lsinitrd -m /tmp/with.img >/tmp/with.modules 2>&1
grep -qw kiv /tmp/with.modules || fail "the image with the marker does not name the kiv module: $(tr '\n' ' ' </tmp/with.modules)"
grep -q 'pre-pivot/90' /tmp/with.list || fail "the image with the marker has no pre-pivot hook: $(grep -i hook /tmp/with.list)"
# (its restore's copies give attribute rules, which this machine's rsync takes: the image says so)
grep -q 'opt/pev/rsync-xattr-rules$' /tmp/with.list || fail "the image with the marker has no mark of its rsync's attribute rules"
rm -f /opt/kiv/.kiv_dracut_flag

# ---------------------------------------------------------------- the host's file systems in real images
kver=$(vm_kernel_version)
if [[ -n $kver ]]; then
  echo "== host-only images for the file systems of the fstab (kernel $kver)"
  # The pev module laid as the upgrade preparation lays it.
  pev_dir=/usr/lib/dracut/modules.d/99pev
  rm -rf "$pev_dir" && mkdir -p "$pev_dir" /opt/pev
  for f in "$top"/data/pev/dracut/99pev/pev_for_high_kernel/* "$top"/data/pev/dracut/99pev/* "$top/data/pev/tools/script/log.sh"; do
    [[ -f $f && ${f##*/} != rebuild_grub.sh ]] && cp "$f" "$pev_dir/"
  done
  truncate -s 32M "$work/home.img" && mkfs.ext4 -q -F "$work/home.img" && home_loop=$(losetup -f --show "$work/home.img") ||
    fail "no loop device for the fixture's /home"
  vg=vx$RANDOM
  # NAME|MODULE|FSTAB (\n between its lines)|LVM|what the image must hold (regular expressions of lsinitrd lines)
  while IFS='|' read -r name module fstab lvm wanted; do
    case $name in "#"* | "") continue ;; esac
    printf '%b' "${fstab//@HOME@/UUID=$(blkid -c /dev/null -s UUID -o value "$home_loop")}" >/tmp/$name.fstab
    img=/tmp/host-fs-$name.img
    case $module in
      pev) : >/opt/pev/.need_rollback_service
        PEV_HOST_FSTAB=/tmp/$name.fstab dracut -f --hostonly --no-compress -m "base pev" --kver "$kver" "$img" >"$img.out" 2>&1 ||
          fail "$name: dracut: $(tail -5 "$img.out")"
        rm -f /opt/pev/.need_rollback_service ;;
      kiv) cp /tmp/$name.fstab /etc/fstab && touch /opt/kiv/.kiv_dracut_flag
        dracut -f --hostonly --no-compress -m "base kiv" --kver "$kver" "$img" >"$img.out" 2>&1 ||
          fail "$name: dracut: $(tail -5 "$img.out")"
        rm -f /opt/kiv/.kiv_dracut_flag ;;
    esac
    lsinitrd "$img" >"$img.list" 2>&1 || fail "$name: lsinitrd"
    grep -q "usr/lib/kiv/kiv.sh\|opt/pev/lib.sh" "$img.list" || fail "$name: the image holds no $module files"
    for want in 'usr/s?bin/blkid$' 'usr/s?bin/udevadm$' 'usr/s?bin/fsck$' $wanted; do
      grep -Eq "$want" "$img.list" || fail "$name: the image lacks $want"
    done
    lvm_lines=$(grep -E 'usr/s?bin/lvm$|lvm\.rules$|/dm-mod\.ko' "$img.list" | awk '{ print $NF }' | sort | tr '\n' ' ')
    if [[ $lvm == yes ]]; then
      for want in 'usr/s?bin/lvm$' '64-lvm\.rules$' '/dm-mod\.ko'; do
        grep -Eq "$want" "$img.list" || fail "$name: an fstab on LVM, but the image lacks $want"
      done
    else
      [[ -z $lvm_lines ]] || fail "$name: no fstab entry on LVM, but the image holds $lvm_lines"
      lsinitrd -m "$img" | grep -qx lvm && fail "$name: no fstab entry on LVM, but the image names dracut's lvm module"
    fi
    grep -Eq '/fs/nfs/' "$img.list" && fail "$name: the network entry brought the nfs modules"
  done <<TABLE
# LVM named as /dev/mapper/VG-LV and /dev/VG/LV, btrfs and vfat on them; swap and nfs add nothing
pev-lvm|pev|/dev/vda1 / ext4 defaults 1 1\n/dev/mapper/$vg-data /data btrfs defaults 0 2\n/dev/$vg/home /home vfat defaults 0 2\n/dev/$vg/swap swap swap defaults 0 0\nsrv:/x /net nfs defaults 0 0|yes|/fs/btrfs/btrfs\.ko /fs/fat/vfat\.ko usr/s?bin/fsck\.btrfs$ usr/s?bin/fsck\.vfat
kiv-lvm|kiv|/dev/vda1 / ext4 defaults 1 1\n/dev/mapper/$vg-var /var btrfs defaults 0 2\n/dev/$vg/srv /srv vfat defaults 0 0|yes|/fs/btrfs/btrfs\.ko /fs/fat/vfat\.ko usr/s?bin/fsck\.btrfs$
# a plain disk by UUID=, its type "auto": ext4 by blkid
pev-plain|pev|/dev/vda1 / xfs defaults 1 1\n@HOME@ /home auto defaults 0 2\n/dev/sdz2 swap swap defaults 0 0|no|/fs/ext4/ext4\.ko usr/s?bin/fsck\.ext4 usr/s?bin/e2fsck$
kiv-plain|kiv|@HOME@ /home ext4 defaults 0 2\n/home/x /srv none bind 0 0|no|/fs/ext4/ext4\.ko usr/s?bin/fsck\.ext4 usr/s?bin/e2fsck$
TABLE
  [[ -z ${home_loop:-} ]] || losetup -d "$home_loop"
else
  echo "== no Debian kernel: the images for the file systems of the fstab are not built"
fi

# ---------------------------------------------------------------- a workspace on another file system
echo "== rebuild_boot.sh refuses a loop-mounted workspace"
# (/ws, which pre-upgrade refuses: the case is a refusal, of a workspace on another file system)
truncate -s 64M "$work/ws.img"
mkfs.ext4 -q -F "$work/ws.img"
mkdir -p /ws
if mount -o loop "$work/ws.img" /ws; then
  mkdir -p "/ws/new/usr/lib/dracut/modules.d/99pev" "/ws/new/lib/modules/$release" /ws/store
  echo kernel >"/ws/new/lib/modules/$release/vmlinuz"
  before=$(cd /ws && find . -printf '%p %y %m\n' | LC_ALL=C sort; ls -A /boot)
  status=0
  sh "$top/data/pev/tools/script/rebuild_boot.sh" rebuild_boot /ws/new /ws/store /bin/busybox \
    "$top/data/pev/tools/script/log.sh" >/tmp/ws.out 2>&1 || status=$?
  expect_eq "$status" 1 "other file system: status"
  grep -q "the workspace /ws/new is on another file system than the root; nothing changed" /tmp/ws.out ||
    fail "other file system: not named: $(tail -3 /tmp/ws.out)"
  expect_eq "$(cd /ws && find . -printf '%p %y %m\n' | LC_ALL=C sort; ls -A /boot)" "$before" "other file system: nothing moved"
  umount /ws
else
  fail "no loop mount of the workspace image"
fi
detach_images "$work"

end_checks
