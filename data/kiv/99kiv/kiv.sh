#!/bin/bash
# Boot work of Velantrimox-upgrade in the initramfs, and the restore from a rescue system.
#
#   kiv.sh boot                  decided by the words of the kernel command line
#   kiv.sh rescue --force ROOT   the backup store restored onto the system mounted at ROOT
#
# At boot (the system mounted at /sysroot), by the words of the command line, quotes removed:
#   rd.break alone         the upgrade entry: /opt/kiv/perform_uplift.sh retry on /sysroot with
#                          /proc /sys /dev /run bound, then the new kernel's entry the default,
#                          the upgrade entry removed, reboot. A failure stops at dracut's break.
#   lumaro.rollback alone  the --local entry: never a restore. With the script's three items "0",
#                          the switch to the new root of --chroot install first when its record
#                          exists (the record goes after), then the same entry change and reboot;
#                          with an unfinished item nothing changes and the boot goes on.
#   both                   the rollback entry: the backup store restored onto /sysroot, marked
#                          done only once complete and flushed (a cut before runs it again), the
#                          rollback entry removed, the mark removed, reboot into the old system.
#   neither                nothing.
# The mounted system is made writable first (the entries copy the default's "ro"). Test-only
# kernel arguments, read by the shared library: pev.cut_after=uplift powers the machine off once
# the upgrade script has finished, before the entry change; pev.cut_after=rollback once the
# restore has finished, before it is marked done.
set -u

sysroot=${KIV_SYSROOT:-/sysroot}
# Test-only: the command-line file, and a root whose programs run without chroot.
cmdline_file=${KIV_CMDLINE_FILE:-/proc/cmdline}
pev_lib=${KIV_PEV_LIB:-/opt/pev/dracut/99pev/lib.sh}
retry_items=(construct_dnf_in_system remove_conflict_rpm perform_uplift_with_dnf)
# The shared library's mark of a finished restore. It lives only while the rollback entry does: an
# upgrade boot drops one left by an earlier rollback, so that it can never skip the next restore.
rollback_mark=$sysroot/.pev_rollback.done

say() { echo "kiv: $*" >&2; }
declare -F log_info >/dev/null || log_info() { say "$*"; }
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

# conf_value FILE SECTION KEY: the value of KEY in [SECTION] of the INI file FILE, trimmed.
conf_value() {
  [ -r "$1" ] || return 0
  awk -v want="$2" -v key="$3" '
    /^[ \t]*\[/ { s = $0; gsub(/^[ \t]*\[|\].*$/, "", s); next }
    s == want && index($0, "=") {
      k = substr($0, 1, index($0, "=") - 1); v = substr($0, index($0, "=") + 1)
      gsub(/^[ \t]+|[ \t\r]+$/, "", k); gsub(/^[ \t]+|[ \t\r]+$/, "", v)
      if (k == key) found = v
    }
    END { if (found != "") print found }' "$1"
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
  pev_boot_test_args
}

# writable: the mounted system read-write.
writable() {
  pev_writable "$sysroot" || {
    log_error "$sysroot can not be mounted read-write"
    return 1
  }
}

# drop_rollback_mark: the done mark of an earlier rollback removed (flushed).
drop_rollback_mark() {
  [ -e "$rollback_mark" ] || return 0
  rm -f "$rollback_mark" && sync
}

bound=()
bind_kernel_dirs() {
  local d
  for d in /proc /sys /dev /run; do
    mountpoint -q "$sysroot$d" 2>/dev/null && continue
    if ! mkdir -p "$sysroot$d" || ! mount --bind "$d" "$sysroot$d"; then
      log_error "can not bind $d into $sysroot"
      return 1
    fi
    bound+=("$sysroot$d")
  done
}
unbind_kernel_dirs() {
  local i
  for ((i = ${#bound[@]} - 1; i >= 0; i--)); do
    umount -l "${bound[$i]}" 2>/dev/null
  done
  bound=()
}

do_reboot() {
  PEV_REBOOT=${KIV_REBOOT:-reboot} pev_reboot rebooting
}

# new_default: the new kernel's entry the default, the upgrade entry removed (in the system).
new_default() {
  in_root /bin/bash /opt/kiv/perform_uplift.sh --new_default || {
    log_error "can not make the new kernel's entry the default"
    return 1
  }
}

boot_upgrade() {
  log_info "upgrade of the system on $sysroot"
  load_lib && writable && drop_rollback_mark || return 1
  [ -n "${KIV_TEST_NO_CHROOT:-}" ] || bind_kernel_dirs || return 1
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

boot_local() {
  local item record=$sysroot/opt/kiv/.kiv_chroot_done new_root
  for item in "${retry_items[@]}"; do
    if [ "$(item_value "$item")" != 0 ]; then
      say "the upgrade's step $item is unfinished; nothing changed (run Velantrimox-upgrade pre-upgrade --local --retry, or pre-rollback)"
      return 0
    fi
  done
  load_lib && writable && drop_rollback_mark || return 1
  if [ -f "$record" ]; then
    new_root=$(head -n 1 "$record")
    log_info "switch to the new root $new_root"
    pev_switch "$sysroot" "$new_root" || {
      log_error "the switch to $new_root failed; the old system boots on"
      return 1
    }
    rm -f "$record" && sync
  fi
  [ -n "${KIV_TEST_NO_CHROOT:-}" ] || bind_kernel_dirs || return 1
  new_default || {
    unbind_kernel_dirs
    return 1
  }
  unbind_kernel_dirs
  do_reboot
}

# restore ROOT: the store of ROOT's kiv.conf ([backup] store_path) restored onto ROOT (the
# rescue: run whole every time).
restore() {
  local root=$1 store
  store=$(conf_value "$root/etc/kiv/kiv.conf" backup store_path)
  if [ -z "$store" ]; then
    log_error "no store_path in $root/etc/kiv/kiv.conf"
    return 1
  fi
  # shellcheck disable=SC1090
  . "$pev_lib" || return 1
  log_info "restore of $root$store onto $root"
  pev_restore_store "$root$store" "$root" || {
    log_error "the restore of $root$store onto $root failed"
    return 1
  }
  sync
}

# boot_rollback: the journalled restore of the shared library (its done mark survives until the
# rollback entry is gone, so a cut after the restore does not run it again), then the reboot.
boot_rollback() {
  load_lib || return 1
  if ! pev_boot_rollback "$sysroot" "$sysroot/etc/kiv/kiv.conf"; then
    log_error "the restore onto $sysroot failed; the rollback entry stays and runs it again"
    return 1
  fi
  local cfg=/boot/grub2/grub.cfg grubby=/usr/sbin/grubby efi
  if [ -e /sys/firmware/efi/efivars/ ]; then
    for efi in "$sysroot"/boot/efi/EFI/*/grub.cfg; do
      [ -e "$efi" ] && cfg=${efi#"$sysroot"} && break
    done
  fi
  if in_root "$grubby" --info=/boot/vmlinuz-rollback -c "$cfg" >/dev/null 2>&1 &&
    ! in_root "$grubby" --remove-kernel /boot/vmlinuz-rollback -c "$cfg"; then
    # No reboot: the rollback entry would start the same boot again and again.
    log_error "can not remove the rollback entry; the restored system boots on"
    return 1
  fi
  sync
  drop_rollback_mark
  do_reboot
}

main() {
  case ${1:-} in
    boot)
      local upgrade=0 rollback=0
      has_word rd.break && upgrade=1
      has_word lumaro.rollback && rollback=1
      case $upgrade$rollback in
        10) boot_upgrade ;;
        01) boot_local ;;
        11) boot_rollback ;;
        *) return 0 ;;
      esac
      ;;
    rescue)
      if [ "${2:-}" != --force ] || [ -z "${3:-}" ]; then
        echo "usage: kiv.sh rescue --force ROOT" >&2
        return 2
      fi
      restore "$3"
      ;;
    *)
      echo "usage: kiv.sh boot | kiv.sh rescue --force ROOT" >&2
      return 2
      ;;
  esac
}

main "$@"
