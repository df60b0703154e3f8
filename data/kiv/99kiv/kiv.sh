#!/bin/bash
# Boot work of Velantrimox-upgrade in the initramfs, and the restore from a rescue system.
#
#   kiv.sh boot                  decided by the words of the kernel command line
#   kiv.sh guard                 status 1, the reason on the console, while the mounted system is
#                                in the middle of a switch (the boot must stop before its init);
#                                a rollback whose loader step a cut stopped once its restore was
#                                whole has that step ended (pev_rollback_tidy)
#   kiv.sh rescue --force ROOT   the backup store restored onto the system mounted at ROOT
#                                (status 3: refused, nothing changed)
#
# At boot (the system mounted at /sysroot), by the words of the command line, quotes removed:
#   rd.break alone         the upgrade entry: /opt/kiv/perform_uplift.sh retry on /sysroot with
#                          /proc /sys /dev /run bound, then the new kernel's entry the default,
#                          the upgrade entry removed, reboot. A failure stops at dracut's break.
#   lumaro.rollback alone  the --local entry: never a restore. With the script's three items "0",
#                          the switch to the new root of --chroot install first when its record
#                          exists (chroot_switch: the record goes after), then the same entry
#                          change (a /boot of the fstab's own mounted for it) and reboot; with
#                          an unfinished item nothing changes and the boot goes on. A switch
#                          refused or undone (the old system whole) is recorded in the old
#                          system, whose entry of before the upgrade becomes the default again
#                          (the entry of the switch removed), and the machine reboots into it.
#   both                   the rollback entry: the backup store restored onto /sysroot (each
#                          saved tree into the file system that its fstab mounts there), marked
#                          done only once complete and flushed (a cut before runs it again), the
#                          rollback entry removed, the mark removed, reboot into the old system.
#   neither                nothing.
# After the boot work the unit and the hook run the guard: a switch or a rollback's restore that
# failed or was cut part-way leaves a root that is never started; the boot stops in dracut's
# emergency shell instead. The boot log lands on the file system that the mounted system reads
# /var/log from (pev_boot_log).
# The entry change is the image's own copy of the upgrade script (taken in from /opt/kiv when the
# image was built), run in the mounted system: after a switch that system's /opt is the new
# tree's. The mounted system is made writable first (the entries copy the default's "ro"), and the
# upgrade and the --local entry run with its own local file systems (its fstab's /usr, /var, /opt,
# /boot, ...) mounted below it read-write, unmounted before the restart. Test-only
# kernel arguments, read by the shared library: pev.cut_after=uplift powers the machine off once
# the upgrade script has finished, before the entry change; pev.cut_after=rollback once the
# restore has finished, before it is marked done.
set -u

sysroot=${KIV_SYSROOT:-/sysroot}
# Test-only: the command-line file, and a root whose programs run without chroot.
cmdline_file=${KIV_CMDLINE_FILE:-/proc/cmdline}
# (the shared library runs the mounted system's programs, grubby among them, the same way)
PEV_TEST_NO_CHROOT=${KIV_TEST_NO_CHROOT:-}
pev_lib=${KIV_PEV_LIB:-/opt/pev/dracut/99pev/lib.sh}
uplift_copy=${KIV_UPLIFT_COPY:-/usr/lib/kiv/perform_uplift.sh}
retry_items=(construct_dnf_in_system remove_conflict_rpm perform_uplift_with_dnf)
# The shared library's mark of a finished restore. It lives only while the rollback entry does: an
# upgrade boot drops one left by an earlier rollback, so that it can never skip the next restore.
rollback_mark=$sysroot/.pev_rollback.done
rollback_began=$sysroot/.pev_rollback.began
rollback_fstab=$sysroot/.pev_rollback.fstab
rollback_store=$sysroot/.pev_rollback.store

# The boot work's lines go to the console and, where the mounted system has the folder, into its
# log (which the record of a failed switch names): PEV_LOG_FILE, which the shared library points
# at the file system that the mounted system's fstab places at /var or /var/log (pev_boot_log).
kiv_log=/var/log/kiv-boot.log
PEV_LOG_FILE=$sysroot$kiv_log
say() {
  echo "kiv: $*" >&2
  [ -d "${PEV_LOG_FILE%/*}" ] || return 0
  { echo "$(date '+%Y-%m-%d %H:%M:%S' 2>/dev/null) kiv: $*" >>"$PEV_LOG_FILE"; } 2>/dev/null
  # (a boot step's log: each line flushed, as the shared library's logging does)
  if [ -n "${PEV_LOG_SYNC:-}" ] && [ -z "${PEV_NO_SYNC:-}" ]; then
    sync "$PEV_LOG_FILE" 2>/dev/null
  fi
  return 0
}
declare -F log_info >/dev/null || log_info() { say "$*"; }
declare -F log_warn >/dev/null || log_warn() { say "WARNING: $*"; }
declare -F log_error >/dev/null || log_error() { say "ERROR: $*"; }

# in_root PROGRAM ARG...: PROGRAM of the mounted system, run in it.
in_root() {
  if [ -n "${KIV_TEST_NO_CHROOT:-}" ]; then
    "$@"
  else
    chroot "$sysroot" "$@"
  fi
}

# has_word WORD: WORD is one of the command line's words (double quotes removed).
has_word() {
  local word
  for word in $(tr -d '"' <"$cmdline_file"); do
    [ "$word" = "$1" ] && return 0
  done
  return 1
}

# item_value ITEM: ITEM of the mounted system's retry file.
item_value() {
  sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$sysroot/opt/kiv/.kiv_retry_file" 2>/dev/null | tail -n 1
}

# load_lib: the shared boot library (restore, switch, cut points), and its test-only arguments.
load_lib() {
  declare -F pev_boot_rollback >/dev/null && return 0
  # shellcheck disable=SC1090
  . "$pev_lib" || {
    log_error "can not read $pev_lib"
    return 1
  }
  pev_boot_args
}

# writable: the mounted system read-write.
writable() {
  pev_writable "$sysroot" || {
    log_error "$sysroot can not be mounted read-write"
    return 1
  }
}

# drop_rollback_mark: the done mark of an earlier rollback (and the mark of its restore's start,
# with the copy of the fstab it mounted by and the place of the store it reached) removed, flushed.
drop_rollback_mark() {
  [ -e "$rollback_mark" ] || [ -e "$rollback_began" ] || [ -e "$rollback_fstab" ] || [ -e "$rollback_store" ] || return 0
  rm -f "$rollback_mark" "$rollback_began" "$rollback_fstab" "$rollback_store" && sync
}

# bind_kernel_dirs: the image's /proc, /sys, /dev and /run bound into the mounted system for the
# programs run in it (pev_kernel_bind), each folder that the system lacks made first (root's, mode
# 0755: the entry change runs from the image's /run); unbind_kernel_dirs ends them
# (pev_kernel_unbind). (Test-only: nothing with KIV_TEST_NO_CHROOT, as nothing runs in the system.)
bind_kernel_dirs() {
  local dir
  for dir in /proc /sys /dev /run; do
    [ -z "$PEV_TEST_NO_CHROOT" ] && ! pev_exists "$sysroot$dir" || continue
    if ! { mkdir -m 0755 "$sysroot$dir" && chown 0:0 "$sysroot$dir"; }; then
      log_error "can not make $dir in $sysroot"
      return 1
    fi
  done
  pev_kernel_bind "$sysroot" /proc /sys /dev /run && return 0
  log_error "can not bind $PEV_KERNEL_UNBOUND into $sysroot"
  pev_kernel_unbind
  return 1
}
unbind_kernel_dirs() { pev_kernel_unbind; }

# mount_boot: a /boot of its own (named by the mounted system's fstab) mounted on $sysroot/boot
# for the kernels carried there and the entry change, once (while the library's list of them,
# PEV_BOOT_MOUNTED, holds one); umount_boot flushes and ends them (pev_boot_umount).
mount_boot() {
  [ -z "${PEV_BOOT_MOUNTED:-}" ] || return 0
  pev_boot_mount "$sysroot" || {
    log_error "the /boot of $sysroot/etc/fstab can not be mounted; the boot entries are not changed"
    return 1
  }
}
umount_boot() { ! declare -F pev_boot_umount >/dev/null || pev_boot_umount; }

# mount_host: the mounted system's own file systems (every local one of its fstab: /usr, /var,
# /opt, /home, /boot, ...) mounted below $sysroot read-write, as it runs, for the boot work that
# follows (pev_host_mount); umount_host ends them, the last first, after that work and before a
# restart. Each call mounts only what is not mounted yet (the library's own list of them,
# PEV_HOST_MOUNTED, says what umount_host ends).
mount_host() {
  pev_switch_mount "$sysroot" rw || {
    log_error "$PEV_FSTAB_FAILURE"
    return 1
  }
}
umount_host() { ! declare -F pev_host_umount >/dev/null || pev_host_umount; }

do_reboot() {
  umount_host
  PEV_REBOOT=${KIV_REBOOT:-reboot} pev_reboot rebooting
}

# new_default: the new kernel's entry the default, the upgrade entry removed, by the image's copy
# of the upgrade script run in the mounted system (from this image's /run, which is bound there);
# old_default: the same with --old_default, the entry of before the upgrade the default again.
new_default() { entry_change --new_default; }
old_default() { entry_change --old_default; }
entry_change() {
  local script=$uplift_copy
  if [ -z "${KIV_TEST_NO_CHROOT:-}" ]; then
    script=/run/kiv/perform_uplift.sh
    if ! { mkdir -p /run/kiv && cp -f "$uplift_copy" "$script"; }; then
      log_error "can not lay $uplift_copy into /run/kiv"
      return 1
    fi
  fi
  in_root /bin/bash "$script" "$1" || {
    case $1 in
      --new_default) log_error "can not make the new kernel's entry the default" ;;
      *) log_error "can not make the entry of before the upgrade the default" ;;
    esac
    return 1
  }
}

boot_upgrade() {
  log_info "upgrade of the system on $sysroot"
  load_lib && writable && drop_rollback_mark || return 1
  # dnf runs in the mounted system, on its own /usr and /var.
  mount_host || {
    log_error "the file systems of $sysroot/etc/fstab can not be mounted; nothing changed"
    return 1
  }
  bind_kernel_dirs || return 1
  if ! in_root /bin/bash /opt/kiv/perform_uplift.sh retry; then
    unbind_kernel_dirs
    log_error "the upgrade failed; the items of /opt/kiv/.kiv_retry_file show the unfinished step"
    return 1
  fi
  pev_cut_point uplift
  new_default || {
    unbind_kernel_dirs
    return 1
  }
  unbind_kernel_dirs
  do_reboot
}

# ---- the new root of --chroot install
# The record's folder (default /root/kiv_chroot) is first renamed to the top-level folder
# /.kiv_new_root of the same file system, so that no entry of the new tree (its /root, /var, /opt,
# ...) holds the folder being switched; a switch refused before its first rename renames it back.
# A tree of the new root whose place is a file system of its own (/usr, /var, ...) is switched on
# that file system by the shared library (its copy laid there first, the old content aside there).
# Before the switch starts, the command's records are copied into the new tree's /opt (which takes
# the old one's place); once it is complete, the new tree's kernels into /boot (which the switch
# keeps), each flushed. Then the record goes, then the journal and what the switch left in
# /.kiv_new_root (its kept folders: boot, proc, ...) are put aside into /.pev_old. Each step is
# recognised from the tree, so a cut at any point goes on at the next boot; while /.kiv_new_root
# exists the road is under way and the retry items are not read (the old /opt may be aside).
staged=/.kiv_new_root

# stage_new_root PATH: the new root PATH of the record renamed to $staged.
stage_new_root() {
  local path=$1
  case $path in /?*) ;; *)
    log_error "the new root '$path' of the record is not an absolute path; nothing moved"
    return 1
    ;;
  esac
  if [ -L "$sysroot$path" ] || [ ! -d "$sysroot$path" ]; then
    log_error "the new root $path is not a folder; nothing moved"
    return 1
  fi
  if [ "$(pev_device "$sysroot$path")" != "$(pev_device "$sysroot/")" ]; then
    log_error "the new root $path is on another file system than the root; nothing moved"
    return 1
  fi
  mv -T "$sysroot$path" "$sysroot$staged" && pev_sync "$sysroot/" "$sysroot${path%/*}/"
}

# unstage_new_root PATH: $staged renamed back to PATH, when nothing is there; status 1 for no
# PATH (the record that names it unread).
unstage_new_root() {
  case $1 in /?*) ;; *) return 1 ;; esac
  pev_exists "$sysroot$1" && return 0
  mv -T "$sysroot$staged" "$sysroot$1" && pev_sync "$sysroot/" "$sysroot${1%/*}/" &&
    log_info "the new root is back in $1"
}

# carry_kernels: each kernel of the new tree's /boot (vmlinuz-V) with the files named after its
# version (image, map, config, hmac, loader entry) copied into /boot, each through a temporary
# flushed and renamed into place, the kernel itself last: a /boot that shows vmlinuz-V holds the
# rest of V whole (a full /boot stops the copy before it). Status 1, logged, when one cannot be.
carry_kernels() {
  local from=$sysroot$staged/boot k v f
  for k in "$from"/vmlinuz-*; do
    [ -f "$k" ] || continue
    v=${k##*/vmlinuz-}
    for f in "$from"/*-"$v" "$from"/*-"$v".* "$from"/.*-"$v"* "$from"/loader/entries/*-"$v".conf; do
      [ -f "$f" ] && [ "$f" != "$k" ] || continue
      carry_file "$f" || return 1
    done
    carry_file "$k" || return 1
  done
  pev_sync
}
carry_file() {
  local dest=$sysroot/boot${1#"$from"}
  if ! { mkdir -p "${dest%/*}" && rm -f "$dest.part" && cp -a "$1" "$dest.part" && pev_sync "$dest.part" &&
    mv -f "$dest.part" "$dest"; }; then
    rm -f "$dest.part"
    log_error "can not copy ${1#"$sysroot"} into /boot"
    return 1
  fi
}

# carry_records: the command's records (/opt/kiv) copied into the new tree's /opt, flushed. A new
# tree without /opt leaves the old one in place.
carry_records() {
  local to=$sysroot$staged/opt/kiv
  [ -d "$sysroot/opt/kiv" ] && [ -d "$sysroot$staged/opt" ] || return 0
  if ! { mkdir -p "$to" && cp -a "$sysroot/opt/kiv/." "$to/" && pev_sync; }; then
    log_error "can not copy /opt/kiv into the new tree; nothing moved"
    return 1
  fi
}

# put_aside: the switch's journal (and its copy of the fstab) into $staged, then $staged into
# /.pev_old.
put_aside() {
  local aside=$sysroot/$PEV_ASIDE_NAME
  if [ -f "$sysroot/$PEV_SWITCH_FSTAB_NAME" ]; then
    mv -T "$sysroot/$PEV_SWITCH_FSTAB_NAME" "$sysroot$staged/$PEV_SWITCH_FSTAB_NAME" || return 1
  fi
  if [ -f "$sysroot/$PEV_JOURNAL_NAME" ]; then
    mv -T "$sysroot/$PEV_JOURNAL_NAME" "$sysroot$staged/$PEV_JOURNAL_NAME" && pev_sync "$sysroot$staged/" "$sysroot/" ||
      return 1
  fi
  mkdir -p "$aside" && mv -T "$sysroot$staged" "$aside$staged" && pev_sync "$aside/" "$sysroot/"
}

# switch_logged STORE: the shared switch of the staged new root, which logs beside its journal
# while /var/log may be aside or not yet in place (the boot log there is one of the entries that
# it moves); its lines then join the boot log.
switch_logged() {
  local log=${PEV_LOG_FILE:-} rc=0
  PEV_LOG_FILE=$sysroot/$PEV_SWITCH_LOG_NAME
  pev_switch "$sysroot" "$staged" "$1" || rc=$?
  PEV_LOG_FILE=$log
  pev_carry_log "$sysroot" "$log"
  return $rc
}

# chroot_switch RECORD: the switch to the new root that RECORD names, or its continuation; a new
# switch starts only while the store of kiv.conf holds a whole backup (pev_switch_backed). Status 0
# when the road is whole. 1 when the old system is whole, by the switch's own status and journal:
# refused before its first rename, or its steps undone (the undone journal aside, the new root back
# in its folder). 3 when the switch is complete but a step after it failed (logged): the new system
# is whole, and the next boot of the entry does that step again (a kernel whose copy into /boot
# failed is not there: carry_kernels copies it last, so the entry change finds none of it). 2
# otherwise: neither can be made sure, the root is left as it is for the guard.
chroot_switch() {
  local record=$1 new_root='' store
  [ -f "$record" ] && new_root=$(head -n 1 "$record")
  # The store stays where it is, whatever folder of the old system holds it (a store below /var).
  store=$(pev_conf_value "$sysroot/etc/kiv/kiv.conf" backup store_path lenient)
  if [ ! -e "$sysroot$staged" ]; then
    log_info "switch to the new root $new_root"
    if [ -e "$sysroot/$PEV_JOURNAL_NAME" ]; then
      log_error "the journal /$PEV_JOURNAL_NAME of another switch is there; nothing moved"
      return 1
    fi
    # A new root that pre-upgrade laid out whole, and a whole backup to go back to.
    if [ -d "$sysroot$new_root" ] && [ ! -L "$sysroot$new_root" ]; then
      pev_switch_laid "$sysroot" "$new_root" || return 1
    fi
    pev_switch_backed "$sysroot" "$sysroot/etc/kiv/kiv.conf" "$store" || return 1
    if ! stage_new_root "$new_root"; then
      [ -e "$sysroot$staged" ] && unstage_new_root "$new_root"
      [ -e "$sysroot$staged" ] && return 2
      return 1
    fi
  elif [ -f "$sysroot$staged/$PEV_JOURNAL_NAME" ]; then
    put_aside && return 0
    log_error "the switch is complete, but its folder $staged could not be put aside into /$PEV_ASIDE_NAME"
    return 3
  fi
  local rc=0
  if [ -f "$sysroot/$PEV_JOURNAL_NAME" ]; then
    switch_logged "$store" || rc=$?
  elif ! carry_records; then
    rc=1
  else
    switch_logged "$store" || rc=$?
  fi
  case $rc in
    0) ;;
    1)
      # The old system whole (refused before the first rename, or the steps done undone): the
      # undone journal goes aside and the new root back to its folder, so that this boot starts
      # the old system (boot_local makes its entry of before the upgrade the default again) and a
      # later boot of the entry can try the switch again. (A switch resumed after a cut may have
      # started with the record aside, with the old /opt; undone, the record is back.)
      [ -n "$new_root" ] || { [ -f "$record" ] && new_root=$(head -n 1 "$record"); }
      case $(pev_journal_state "$sysroot/$PEV_JOURNAL_NAME") in
        none) unstage_new_root "$new_root" ;;
        undone) pev_retire_switch "$sysroot" .pev_undone_switch && unstage_new_root "$new_root" ;;
      esac
      old_system_whole && return 1
      log_error "the old system is whole, but the switch's journal or the road's folder $staged could not be put back"
      return 2
      ;;
    *) return 2 ;;
  esac
  # The new system's fstab (the old one's, carried) names the /boot that the kernels go to.
  if ! { mount_boot && carry_kernels; }; then
    log_error "the switch is complete, but the new root's kernels are not in /boot"
    return 3
  fi
  if ! { rm -f "$sysroot/opt/kiv/.kiv_chroot_done" && pev_sync "$sysroot/opt/kiv/" && put_aside; }; then
    log_error "the switch is complete, but its record or its folder $staged could not be put aside"
    return 3
  fi
}

# old_system_whole: after a switch to the new root refused or undone (chroot_switch's own status),
# true when its leftovers are put back: no switch journal at the top and the road's folder gone
# (the new root back in its own).
old_system_whole() {
  [ "$(pev_journal_state "$sysroot/$PEV_JOURNAL_NAME")" = none ] && [ ! -e "$sysroot$staged" ]
}

# switch_failed: after a switch to the new root that this boot refused or undid, the old system
# whole: the failure recorded in it (pev_record_failed_switch, naming this log), the entry of
# before the upgrade the default again and the entry of the switch removed (old_default, with the
# /boot of the fstab mounted), then the reboot into that entry. When the entry cannot be changed
# the boot goes on into the old system, and the next boot of the entry tries the switch again.
switch_failed() {
  # The records are this command's own: its result file below /opt/kiv, its failing unit and its
  # login message (the shared library's recorder writes where these name).
  PEV_UPGRADE_RESULT=/opt/kiv/upgrade_result
  PEV_FAILED_UNIT=kiv-upgrade-failed.service
  PEV_FAILED_MOTD=/etc/motd.d/kiv-upgrade-failed
  if [ -n "${PEV_SWITCH_REFUSAL:-}" ]; then
    pev_record_failed_switch "$sysroot" "the switch to the upgraded system (the new root of --chroot install) was refused at boot: $PEV_SWITCH_REFUSAL; nothing moved and the old system runs, whole, from the boot entry of before the upgrade. See $kiv_log"
  else
    pev_record_failed_switch "$sysroot" "the switch to the upgraded system (the new root of --chroot install) failed at boot; the old system runs, whole, from the boot entry of before the upgrade. See $kiv_log"
  fi
  mount_boot || return 1
  bind_kernel_dirs || {
    umount_boot
    return 1
  }
  old_default || {
    unbind_kernel_dirs
    umount_boot
    log_error "the entry of the switch stays the default"
    return 1
  }
  unbind_kernel_dirs
  umount_boot
  do_reboot
}

boot_local() {
  local item record=$sysroot/opt/kiv/.kiv_chroot_done
  load_lib && writable || return 1
  # The records (/opt/kiv), the switch and the entry change on the file systems the system runs on.
  if ! mount_host; then
    if [ -e "$sysroot$staged" ] || [ -f "$sysroot/$PEV_JOURNAL_NAME" ]; then
      log_error "the switch to the new root is under way, but the file systems of $sysroot/etc/fstab can not be mounted; the root is neither the old system nor the new one"
      return 1
    fi
    log_error "the file systems of $sysroot/etc/fstab can not be mounted; nothing changed"
    [ -f "$record" ] || return 1
    PEV_SWITCH_REFUSAL=$PEV_FSTAB_FAILURE
    log_error "the switch to the new root is refused; the old system is whole"
    switch_failed
    return
  fi
  if [ ! -e "$sysroot$staged" ]; then
    for item in "${retry_items[@]}"; do
      if [ "$(item_value "$item")" != 0 ]; then
        say "the upgrade's step $item is unfinished; nothing changed (run Velantrimox-upgrade pre-upgrade --local --retry, or pre-rollback)"
        return 0
      fi
    done
  fi
  drop_rollback_mark || return 1
  if [ -e "$sysroot$staged" ] || [ -f "$record" ]; then
    local rc=0
    chroot_switch "$record" || rc=$?
    case $rc in
      0) ;;
      1)
        umount_boot
        log_error "the switch to the new root failed or was refused; the old system is whole"
        switch_failed
        return
        ;;
      3)
        # Never turned round once complete: the new system is whole, and boots on its own kernel
        # when the entry change below can be made.
        log_error "the switch to the new root is complete and the new system is in place, but a step after it failed (the lines above); the entry change goes on"
        ;;
      *)
        umount_boot
        log_error "the switch to the new root failed; the root is neither the old system nor the new one"
        return 1
        ;;
    esac
  fi
  mount_boot || return 1
  bind_kernel_dirs || {
    umount_boot
    return 1
  }
  new_default || {
    unbind_kernel_dirs
    umount_boot
    return 1
  }
  unbind_kernel_dirs
  umount_boot
  do_reboot
}

# restore ROOT: the store of ROOT's kiv.conf ([backup] store_path) restored onto ROOT (the
# rescue: run whole every time), its path read as ROOT's own system reads it (pev_resolve_within:
# a link on the way, /srv -> /data/srv, followed inside ROOT). Status 3 when it is refused before
# anything is written (no store named, a store that pev_restore_store refuses: no whole backup,
# the running system, ...), 1 when the copy began and failed.
restore() {
  local root=$1 store status=0
  # shellcheck disable=SC1090
  . "$pev_lib" || {
    log_error "can not read $pev_lib; nothing was changed"
    return 3
  }
  store=$(pev_conf_value "$root/etc/kiv/kiv.conf" backup store_path lenient)
  if [ -z "$store" ]; then
    log_error "no store_path in $root/etc/kiv/kiv.conf; nothing was changed"
    return 3
  fi
  case $store in
    /*)
      if ! pev_resolve_within "$root" "$store"; then
        log_error "the store path $store leads through more than 40 links inside $root; nothing was changed"
        return 3
      fi
      store=$PEV_RESOLVED
      ;;
  esac
  log_info "restore of $root$store onto $root"
  pev_restore_store "$root$store" "$root" || status=$?
  case $status in
    0) ;;
    1)
      log_error "the restore of $root$store onto $root is refused; nothing was changed"
      return 3
      ;;
    *)
      log_error "the restore of $root$store onto $root failed"
      return 1
      ;;
  esac
  sync
}

# boot_rollback: the journalled restore of the shared library (the host's file systems of the
# mounted system's fstab mounted below it, each saved tree restored into its own; its done mark
# survives until the rollback entry is gone, so a cut after the restore does not run it again),
# then the reboot. A rollback refused before anything changed (pev_boot_rollback's status 3: no
# store, a file system that cannot be mounted, a store that is empty, holds no whole backup or
# does not fit) cannot be done by a later boot either: the rollback entry goes and the machine
# restarts into the running system. A restore that failed once it began keeps the entry, and the
# guard stops the boot before the root restored in part starts.
boot_rollback() {
  load_lib || return 1
  local status=0
  pev_boot_rollback "$sysroot" "$sysroot/etc/kiv/kiv.conf" || status=$?
  case $status in
    0) ;;
    3)
      log_error "the rollback is refused (the reason above)"
      remove_rollback_entry "the next boot of it refuses again" || return 1
      log_info "the rollback entry is removed; the machine restarts into the running system"
      do_reboot
      return 1
      ;;
    *)
      log_error "the restore onto $sysroot failed or stopped (the reason above); the rollback entry stays and runs it again"
      return 1
      ;;
  esac
  # The store's /boot brought the boot loader's configuration of before the upgrade back, with no
  # rollback entry in it (its kernel and image gone): the restored system's own entry starts next.
  if [ -n "${PEV_ROLLBACK_RESTARTS:-}" ]; then
    drop_rollback_mark
    do_reboot
    return
  fi
  remove_rollback_entry "the restored system boots on" || return 1
  drop_rollback_mark
  do_reboot
}

# remove_rollback_entry WHAT: the rollback entry taken away by the shared library
# (pev_drop_rollback_entry: on the mounted system made writable, its /boot file systems mounted,
# /proc, /sys and /dev bound for grubby; the entry of its own kernel the default). Status 0 only
# when grubby showed the entry and removed it: the one case in which a restart may follow. Status
# 1, logged with WHAT follows, otherwise: a restart would start the same boot again.
remove_rollback_entry() {
  pev_drop_rollback_entry "$sysroot" && return 0
  # No reboot: the rollback entry would start the same boot again and again.
  log_error "the rollback entry is not removed (the reason above); $1"
  return 1
}

# guard: status 1, the reason logged, while the mounted system is in the middle of a switch: a
# switch journal that is neither complete nor undone, or the road's folder /.kiv_new_root still
# there (a switch under way or its last steps not done); or restored in part only: a rollback's
# restore that began and did not finish. Such a root is never started, whatever the boot
# work did or where it was cut: the unit and the hook stop the boot in dracut's emergency shell,
# and the next boot of the entry goes on with the switch or the restore from where it stopped.
guard() {
  load_lib || {
    log_error "$sysroot cannot be judged without the boot library; the boot stops here, before its init"
    return 1
  }
  local name=$PEV_JOURNAL_NAME reason
  local state=none
  # A rollback's restore that began and did not finish: neither system.
  pev_rollback_guard "$sysroot" || return 1
  [ -f "$sysroot/$name" ] && state=$(pev_journal_state "$sysroot/$name")
  if [ "$state" = switching ] || [ "$state" = undoing ]; then
    reason="the switch journal /$name is not complete"
  elif [ -e "$sysroot$staged" ]; then
    # A complete switch whose last steps (the folder put aside) wait for the next boot: the new
    # system is in place.
    if [ "$state" = complete ] || [ "$(pev_journal_state "$sysroot$staged/$name")" = complete ]; then
      return 0
    fi
    reason="the switch to the new root has not ended ($staged is there)"
  else
    return 0
  fi
  log_error "$sysroot is in the middle of a switch: $reason. The boot stops here, before its init; the next boot of this entry goes on with the switch"
  return 1
}

main() {
  case ${1:-} in
    guard)
      guard || return 1
      # (the root is whole either way: a step that cannot end now is tried at the next boot)
      pev_rollback_tidy "$sysroot" "$sysroot/etc/kiv/kiv.conf" "$sysroot$kiv_log" || :
      ;;
    boot)
      local upgrade=0 rollback=0 status=0
      has_word rd.break && upgrade=1
      has_word lumaro.rollback && rollback=1
      [ "$upgrade$rollback" != 00 ] || return 0
      # The boot log on the file system that the mounted system reads it from.
      load_lib && pev_boot_log "$sysroot" "$sysroot$kiv_log"
      local status=0
      case $upgrade$rollback in
        10) boot_upgrade || status=$? ;;
        01) boot_local || status=$? ;;
        11) boot_rollback || status=$? ;;
        *) return 0 ;;
      esac
      umount_host
      ! declare -F pev_boot_log_end >/dev/null || pev_boot_log_end
      return "$status"
      ;;
    rescue)
      if [ "${2:-}" != --force ] || [ -z "${3:-}" ]; then
        echo "usage: kiv.sh rescue --force ROOT" >&2
        return 2
      fi
      restore "$3"
      ;;
    *)
      echo "usage: kiv.sh boot | kiv.sh guard | kiv.sh rescue --force ROOT" >&2
      return 2
      ;;
  esac
}

main "$@"
