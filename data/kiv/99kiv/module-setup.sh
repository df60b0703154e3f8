#!/bin/bash
# dracut module of Velantrimox-upgrade: the upgrade, the switch to a new root and the rollback at
# boot (kiv.sh). Taken into an image only while /opt/kiv/.kiv_dracut_flag exists; its service
# unit only while /opt/kiv/.need_service exists too (the --local and rollback images), the
# pre-pivot hook otherwise.

kiv_flag=${KIV_DRACUT_FLAG:-/opt/kiv/.kiv_dracut_flag}
kiv_service_flag=${KIV_SERVICE_FLAG:-/opt/kiv/.need_service}
kiv_pev_lib=/opt/pev/dracut/99pev/lib.sh
# The upgrade script, whose copy in the image makes the new kernel's entry the default also in a
# switched root that has none.
kiv_uplift=${KIV_UPLIFT_SCRIPT:-/opt/kiv/perform_uplift.sh}

check() {
  [ -e "$kiv_flag" ] || return 1
  return 0
}

# kiv_host_fs: the shared helpers that take into the image what the boot steps need to mount
# every local file system of the host's fstab (their modules, fsck helpers and disks' drivers,
# and dracut's lvm module when one lies on LVM); status 1, with a warning, when they are missing.
kiv_host_fs() {
  local helpers=${kiv_pev_lib%/*}/image-host-fs.sh
  if [ ! -r "$helpers" ]; then
    dwarn "kiv: $helpers is missing; the image may not reach every file system of the fstab"
    return 1
  fi
  # shellcheck source=/dev/null
  . "$helpers"
}

depends() {
  echo bash
  if kiv_host_fs; then
    pev_image_depends
  fi
  return 0
}

installkernel() {
  if kiv_host_fs; then
    pev_image_installkernel
  fi
  return 0
}

# shellcheck disable=SC2154 # moddir, initdir and systemdsystemunitdir are dracut's
install() {
  inst_simple "$moddir/kiv.sh" /usr/lib/kiv/kiv.sh
  # The shared boot library: lib.sh and its parts beside it (the room judge's count among them).
  local part
  for part in "$kiv_pev_lib" "${kiv_pev_lib%/*}"/lib-*.sh "${kiv_pev_lib%/*}"/lib-*.awk; do
    inst_simple "$part" "$part"
  done
  inst_simple "$kiv_uplift" /usr/lib/kiv/perform_uplift.sh
  # (xargs: the switch's renames of many entries of one folder at once, and the attributes of its
  # paths, many a call)
  inst_multiple chroot mount umount mountpoint sync tr awk grep sed readlink head tail xargs
  # (find, sort, od, mktemp and getfattr: the room of the file systems that the restore writes to,
  # counted before it begins, without which it is refused; du: the room of a tree that the switch
  # copies; chown, chmod and rmdir: the folders that the switch makes in the new root for what no
  # package owns, given the host's owner and mode; lsattr: the immutable and append-only attributes
  # that would forbid a rename of the switch, looked at before its journal)
  inst_multiple -o reboot rsync mv rm mkdir ln cp stat find sort od mktemp getfattr date cat sleep du chown chmod rmdir lsattr
  # The host's file systems of its fstab, mounted below the root for each step: their devices
  # waited for, their file systems checked; blkid: what each disk carries, for the restore.
  inst_multiple -o udevadm fsck fsck.ext4 e2fsck fsck.xfs blkid
  if kiv_host_fs; then
    pev_image_install
    pev_image_rsync_rules
  fi
  # The EFI system partition at /boot/efi, mounted for the rollback's restore and entry change.
  hostonly='' instmods vfat nls_cp437 nls_iso8859-1 nls_utf8 nls_ascii
  if [ -e "$kiv_service_flag" ]; then
    inst_simple "$moddir/kiv.service" "$systemdsystemunitdir/kiv.service"
    mkdir -p "${initdir}$systemdsystemunitdir/initrd.target.wants"
    ln_r "$systemdsystemunitdir/kiv.service" "$systemdsystemunitdir/initrd.target.wants/kiv.service"
  else
    inst_hook pre-pivot 90 "$moddir/kiv-hook.sh"
  fi
}
