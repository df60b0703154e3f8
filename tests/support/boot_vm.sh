# shellcheck shell=bash
# Sourced by the boot tests: a Debian kernel booted under qemu-system-x86_64 -accel tcg (never
# KVM) with an initramfs built by dracut from the installed pev module, on a raw ext4 disk made
# with mkfs.ext4 -d from a sample tree whose own /sbin/init says which system booted and powers
# off. Images live in the caller's temporary folder. The functions that build images run inside
# tests/sandbox/run (dracut takes its modules from /usr/lib/dracut/modules.d).

# vm_missing: prints the first tool the boots need that this machine lacks; status 1 when none.
vm_missing() {
  local tool
  for tool in qemu-system-x86_64 dracut mkfs.ext4 e2fsck debugfs; do
    command -v "$tool" >/dev/null 2>&1 || {
      echo "$tool"
      return 0
    }
  done
  [[ -n $(vm_kernel_version) ]] || {
    echo "a Debian kernel (linux-image-amd64) with its modules"
    return 0
  }
  return 1
}

# vm_skip_without NAME TOOL...: outside the sandbox, a boot test NAME that needs the TOOLs besides
# the boots' own reports itself skipped (77), naming the first one this machine lacks.
vm_skip_without() {
  local name=$1 tool
  shift
  for tool; do
    command -v "$tool" >/dev/null 2>&1 && continue
    echo "$name: $tool is missing, the VM boots are skipped"
    exit 77
  done
}

# vm_kernel_version: the newest kernel that has an image in /boot and modules in /lib/modules.
vm_kernel_version() {
  local v
  for v in $(ls /lib/modules 2>/dev/null | sort -rV); do
    [[ -r /boot/vmlinuz-$v ]] && {
      echo "$v"
      return
    }
  done
}

# vm_lay_module: the installed pev module laid into this (sandbox) system's dracut modules the way
# the upgrade preparation lays it into the new tree: the high-kernel folder's files, then the
# module folder's files but rebuild_grub.sh.
vm_lay_module() {
  local home=/opt/pev/dracut/99pev dest=/usr/lib/dracut/modules.d/99pev f
  rm -rf "$dest"
  mkdir -p "$dest"
  for f in "$home"/pev_for_high_kernel/* "$home"/*; do
    [[ -f $f && ${f##*/} != rebuild_grub.sh ]] && cp "$f" "$dest/"
  done
  return 0
}

# vm_initramfs OUT MARKER...: an image with the pev module built while the /opt/pev MARKERs exist
# (none: no marker at all); the markers are removed afterwards. VM_DRACUT_MODULES names more
# dracut modules to take in (the test-only vxcut of vm_lay_cut_module).
vm_initramfs() {
  local out=$1 marker
  shift
  mkdir -p /opt/pev
  rm -f /opt/pev/.need_upgrade_service /opt/pev/.need_rollback_service /opt/pev/.pev_dracut_flag
  for marker in "$@"; do : >"/opt/pev/$marker"; done
  dracut --no-hostonly --force --quiet --no-compress \
    -m "systemd systemd-initrd base rootfs-block fs-lib udev-rules pev ${VM_DRACUT_MODULES:-}" \
    --drivers "virtio_blk virtio_pci ext4 crc32c_generic" --kver "$(vm_kernel_version)" "$out" \
    >"$out.log" 2>&1
  local status=$?
  for marker in "$@"; do rm -f "/opt/pev/$marker"; done
  return $status
}

# vm_lay_cut_module: the test-only dracut module vxcut (tests/support/dracut/97vxcut) laid into
# this (sandbox) system's dracut modules: with it in an image, the kernel arguments vx.cut= and
# vx.fail= cut the power at, or fail, a chosen call of the pev units' file tools.
vm_lay_cut_module() {
  rm -rf /usr/lib/dracut/modules.d/97vxcut
  cp -a "$sandbox_top/tests/support/dracut/97vxcut" /usr/lib/dracut/modules.d/97vxcut
}

# vm_disk TREE IMAGE [SIZE [UUID]]: a raw ext4 disk of SIZE (default 64M) holding TREE, its file
# system's UUID the one given (default: a new one).
vm_disk() {
  mkfs.ext4 -q -F ${4:+-U "$4"} -d "$1" "$2" "${3:-64M}" >/dev/null
}

# vm_boot IMAGE INITRD CONSOLE [KERNEL_ARG...]: one boot, its console in CONSOLE; the time it took
# (seconds) is appended to CONSOLE.time. The kernel is this machine's (vm_kernel_version), or the
# file VM_KERNEL when set; VM_STDIN names a file or fifo whose bytes reach the console's input
# (default: none); VM_DISK2 names a second raw disk (/dev/vdb; default: none), VM_DISKS more of
# them, words (after it: /dev/vdb, /dev/vdc ... in their order); VM_QEMU_ARGS holds
# more qemu arguments (words: a network card, ...). The limit follows the guest's progress, not the
# clock: the boot is ended when its console has shown nothing new for VM_SILENCE seconds (default
# 300) while qemu spent at least half of them working (a guest that spins), however long it runs
# while it shows progress; a qemu that a busy machine starves is waited for, up to four times
# VM_SILENCE of silence (a guest that waits for ever spends almost nothing). Status: qemu's, 124
# when ended for silence.
vm_boot() {
  local image=$1 initrd=$2 console=$3 kernel=${VM_KERNEL:-/boot/vmlinuz-$(vm_kernel_version)}
  shift 3
  # shellcheck disable=SC2046,SC2086  # the drives' arguments are words
  vm_qemu "$console" -kernel "$kernel" -initrd "$initrd" -drive "file=$image,format=raw,if=virtio" \
    ${VM_DISK2:+-drive "file=$VM_DISK2,format=raw,if=virtio"} $(vm_drives ${VM_DISKS:-}) \
    -append "root=/dev/vda console=ttyS0 init=/sbin/init panic=-1 rd.shell=0 $*"
}

# vm_drives IMAGE...: qemu's arguments for raw virtio disks, in their order (words: no blanks in
# the names).
vm_drives() {
  local image
  for image in "$@"; do printf -- '-drive file=%s,format=raw,if=virtio ' "$image"; done
}

# vm_qemu CONSOLE QEMU_ARG...: qemu-system-x86_64 -accel tcg with the QEMU_ARGs (a boot of
# vm_boot, or of a disk through its firmware), its console in CONSOLE, the time, VM_STDIN,
# VM_QEMU_ARGS, the limit and the status as vm_boot's.
vm_qemu() {
  local console=$1 start status=0
  shift
  start=$SECONDS
  # shellcheck disable=SC2086  # VM_QEMU_ARGS are words
  qemu-system-x86_64 -accel tcg -m 512 -smp 1 -nographic -no-reboot -monitor none ${VM_QEMU_ARGS:-} "$@" \
    <"${VM_STDIN:-/dev/null}" >"$console" 2>&1 &
  local qemu=$! size=-1 now progress=$SECONDS silence=${VM_SILENCE:-300} worked=0 quiet
  while kill -0 "$qemu" 2>/dev/null; do
    now=$(stat -c %s "$console" 2>/dev/null || echo 0)
    if [[ $now != "$size" ]]; then
      size=$now
      progress=$SECONDS
      worked=$(vm_cpu_ticks "$qemu")
    elif quiet=$((SECONDS - progress)) && ((quiet >= silence)) &&
      (((($(vm_cpu_ticks "$qemu") - worked) / vm_ticks) * 2 >= silence || quiet >= 4 * silence)); then
      echo "VX-SILENT: no console output for $quiet s, the boot is ended" >>"$console"
      kill -KILL "$qemu" 2>/dev/null
      wait "$qemu" 2>/dev/null
      echo $((SECONDS - start)) >>"$console.time"
      return 124
    fi
    sleep 1
  done
  wait "$qemu" || status=$?
  echo $((SECONDS - start)) >>"$console.time"
  return $status
}

# vm_cpu_ticks PID: the processor time that process PID spent so far (user and system), in clock
# ticks (vm_ticks a second); 0 once it is gone.
vm_ticks=$(getconf CLK_TCK 2>/dev/null || echo 100)
vm_cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || {
    echo 0
    return
  }
  # (the fields after the command's name, which is in parentheses and may hold blanks)
  # shellcheck disable=SC2086  # the fields are words
  set -- ${stat##*") "}
  echo $((${12} + ${13}))
}

# vm_read_back IMAGE DIR: a copy of IMAGE checked by e2fsck -fy (journal replay and check, its
# output in DIR.fsck), then checked again, which must find it clean; the tree is dumped into DIR.
# Status 1 when the file system was not clean after the replay: any repair but the superblock's
# free block and inode counts, which ext4 does not keep on the disk while mounted (every
# poweroff -f leaves them behind).
vm_read_back() {
  local image=$1 dir=$2 copy=$2.img
  cp --sparse=always "$image" "$copy"
  e2fsck -fy "$copy" >"$dir.fsck" 2>&1
  local first=$?
  e2fsck -fn "$copy" >>"$dir.fsck" 2>&1 || return 1
  ((first <= 1)) || return 1
  awk '/^Free (blocks|inodes) count wrong/ { counts = 1; next }
       /\? yes$/ { if (!counts) repaired = 1 }
       { counts = 0 }
       END { exit repaired }' "$dir.fsck" || return 1
  rm -rf "$dir"
  mkdir -p "$dir"
  debugfs -R "rdump / $dir" "$copy" >/dev/null 2>&1
  rm -f "$copy"
}

# vm_sample_root DIR [WORKSPACE]: the old system (busybox, an init that says "the old system",
# /etc/fstab, /etc/pev/pev.conf naming the workspace WORKSPACE and the store /pev_store) with the
# new tree (init saying "the new system") in WORKSPACE with the record of a pre-upgrade that
# finished and its list of the old system's package paths (lay_package_paths: the old system all
# packages' own; a fixture that lays more of the old system after lays it again), and the old
# /etc in the store, with the record of a backup that finished. WORKSPACE is
# /pev_ws/new by default, which pre-upgrade would refuse: the boot library's cases that name it
# count its renames and cut points by that tree; /opt/Velantrimox-upgrade/pev-workspace is the one
# the stages accept.
vm_sample_root() {
  local r=$1 ws=${2:-/pev_ws/new}
  rm -rf "$r"
  vm_sample_system "$r" old
  mkdir -p "$r/etc/pev" "$r/pev_store" "$r/var/log"
  printf '[workspace]\nworkspace = %s\n[backup]\nstore_path = /pev_store\n' "$ws" >"$r/etc/pev/pev.conf"
  cp -a "$r/etc" "$r/pev_store/etc"
  printf 'backup-complete 1\n' >"$r/pev_store/.backup-complete"  # the backup finished
  vm_sample_system "$r$ws" new
  printf 'pre-upgrade-complete 1\n' >"$r$ws/.pre-upgrade-complete"  # pre-upgrade finished
  lay_package_paths "$r" "$ws"
}

# vm_sample_system DIR NAME: bin (BusyBox), sbin/init, etc and the API mount points.
vm_sample_system() {
  local d=$1
  mkdir -p "$d"/{bin,sbin,etc,proc,sys,dev,run}
  cp /bin/busybox "$d/bin/busybox"
  local a
  for a in sh date stat sync rm mkdir cat grep sed head ls chmod cp ln dirname mount poweroff; do
    ln -s busybox "$d/bin/$a"
  done
  vm_sample_init "$d" "$2"
}

# vm_sample_init DIR NAME: DIR's sbin/init, os-release and fstab of the system NAME. The init says
# which system runs; with vx.first_boot on the kernel command line it runs the first-boot unit as
# systemd would: only while the system has it enabled for multi-user.target, its condition met
# (the switch's journal there), its ExecStart= program by sh.
vm_sample_init() {
  local d=$1
  rm -f "$d/sbin/init"
  cat >"$d/sbin/init" <<EOF_INIT
#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
echo "VX-BOOT: the $2 system runs"
unit=/etc/systemd/system/multi-user.target.wants/pev-first-boot.service
if grep -qw vx.first_boot /proc/cmdline && [ -e "\$unit" ]; then
  cond=\$(sed -n 's/^ConditionPathExists=//p' "\$unit")
  if [ -z "\$cond" ] || [ -e "\$cond" ]; then
    sh \$(sed -n 's/^ExecStart=//p' "\$unit" | head -n 1)
  fi
fi
sync
poweroff -f
EOF_INIT
  chmod 0755 "$d/sbin/init"
  echo "NAME=$2" >"$d/etc/os-release"
  echo "/dev/vda / ext4 defaults 0 1" >"$d/etc/fstab"
}

# vm_launch NAME [OPTION...]: the launcher of a boot test script (the caller): without the tools it
# reports itself skipped (77), saying what is missing; otherwise it runs again in tests/sandbox/run
# (with the sandbox OPTIONs) with a temporary folder for the images as its argument (kept and named
# when VX_KEEP_VM is set), and ends with that run's status.
vm_launch() {
  local name=$1 script=${BASH_SOURCE[1]} missing work status=0
  shift
  if missing=$(vm_missing); then
    echo "$name: $missing is missing, the VM boots are skipped"
    exit 77
  fi
  if [[ $(id -u) != 0 ]]; then
    echo "$name: needs root, skipped"
    exit 77
  fi
  work=$(mktemp -d /tmp/vx-boot-vm.XXXXXX)
  if [[ -n ${VX_KEEP_VM:-} ]]; then
    echo "$name: images in $work"
  else
    # shellcheck disable=SC2064  # the folder is known now
    trap "rm -rf '$work'" EXIT
  fi
  "$sandbox_top/tests/sandbox/run" "$@" --share "$work" -- bash "$script" "$work" || status=$?
  exit $status
}

# vm_mount_image IMAGE MNT: inside the sandbox, the raw disk IMAGE loop-mounted at MNT with /sys
# bound in for a chroot, and the folder of IMAGE shown inside MNT where the kernel names the loop's
# backing file (its path outside): the store's owner rule judges the image file behind the loop.
# The folders made for it are recorded; vm_unmount_image MNT removes them and unmounts MNT.
vm_image_made=
vm_image_seen=
vm_mount_image() {
  local image=$1 mnt=$2 loop seen rest
  mkdir -p "$mnt"
  mount -o loop "$image" "$mnt" && mount --rbind /sys "$mnt/sys" || return 1
  loop=$(findmnt -n -o SOURCE --mountpoint "$mnt")
  seen=$(chroot "$mnt" /usr/bin/bash -c 'printf %s "$(<"$1")"' _ "/sys/block/${loop#/dev/}/loop/backing_file")
  [[ $seen == /?*/"${image##*/}" ]] || return 1
  vm_image_made=${seen#/}
  vm_image_made=/${vm_image_made%%/*}
  while [[ -e $mnt$vm_image_made ]]; do
    rest=${seen#"$vm_image_made"/}
    vm_image_made=$vm_image_made/${rest%%/*}
  done
  vm_image_seen=${seen%/*}
  mkdir -p "$mnt$vm_image_seen" && mount --bind "$(dirname "$image")" "$mnt$vm_image_seen"
}
vm_unmount_image() {
  local mnt=$1
  mountpoint -q "$mnt" || return 0
  [[ -z $vm_image_seen ]] || ! mountpoint -q "$mnt$vm_image_seen" || umount "$mnt$vm_image_seen" || return 1
  [[ -z $vm_image_made ]] || rm -rf -- "${mnt:?}$vm_image_made"
  vm_image_made=
  vm_image_seen=
  umount -R "$mnt"
}

# vm_install BUILD WORK: inside the sandbox, cmake --install of BUILD (its output in WORK).
# Status 1, with the output's end on standard error, when the install fails.
vm_install() {
  cmake --install "$1" >"$2/install.out" 2>&1 || {
    tail -20 "$2/install.out" >&2
    return 1
  }
}
