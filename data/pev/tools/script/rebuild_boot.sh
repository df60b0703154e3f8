#!/bin/bash
# The boot-rebuild script of the upgrade stage.
#
#   rebuild_boot.sh update_grub SRC_OS_TYPE VMLINUZ_NAME INITRD_NAME LOG_LIB
#       SUSE 11 and CentOS 6: a boot entry for /boot/VMLINUZ_NAME with /boot/INITRD_NAME (the
#       rebuilt image that carries the switch-over scripts), made the default.
#   rebuild_boot.sh rebuild_boot TARGET_OS_DIR STORE_PATH BUSYBOX LOG_LIB
#       Ubuntu and the other sources (run in a mount namespace of its own): the new tree's
#       initramfs rebuilt with the pev dracut module and its boot loader configuration made, with
#       the running system's /boot, /proc, /sys and /dev bound into the tree.
#
# Exit status: 0 done, 1 failed, 2 wrong arguments. LOG_LIB (log.sh) is always the last argument.
set -u

usage() {
    echo "usage: rebuild_boot.sh update_grub SRC_OS_TYPE VMLINUZ_NAME INITRD_NAME LOG_LIB" >&2
    echo "       rebuild_boot.sh rebuild_boot TARGET_OS_DIR STORE_PATH BUSYBOX LOG_LIB" >&2
    exit 2
}

load_log() {
    if [ ! -r "$1" ]; then
        echo "rebuild_boot.sh: log library $1 is not readable" >&2
        exit 1
    fi
    # shellcheck source=/dev/null
    . "$1"
}

# A bare file name: no folder part, not empty, not "." or "..".
plain_name() {
    case $1 in
        "" | . | .. | */*) return 1 ;;
    esac
    return 0
}

update_grub() {
    local src_os_type=$1 vmlinuz=$2 initrd=$3
    case $src_os_type in
        SUSE11 | CENTOS6) ;;
        *)
            log_error "update_grub: source type $src_os_type is not SUSE11 or CENTOS6"
            return 2
            ;;
    esac
    if ! plain_name "$vmlinuz" || ! plain_name "$initrd"; then
        log_error "update_grub: $vmlinuz and $initrd must be file names in /boot"
        return 2
    fi
    if [ ! -f "/boot/$vmlinuz" ] || [ ! -f "/boot/$initrd" ]; then
        log_error "update_grub: /boot/$vmlinuz or /boot/$initrd is missing"
        return 1
    fi
    local grubby=/usr/sbin/grubby
    if [ ! -x "$grubby" ]; then
        log_error "update_grub: $grubby is missing"
        return 1
    fi
    if "$grubby" --info="/boot/$vmlinuz" >/dev/null 2>&1; then
        "$grubby" --remove-kernel="/boot/$vmlinuz" || {
            log_error "update_grub: the old entry of /boot/$vmlinuz could not be removed"
            return 1
        }
    fi
    if ! "$grubby" --add-kernel="/boot/$vmlinuz" --initrd="/boot/$initrd" --title=upgrade --copy-default \
        --make-default; then
        log_error "update_grub: grubby could not add the entry of /boot/$vmlinuz"
        return 1
    fi
    log_info "update_grub: /boot/$vmlinuz with /boot/$initrd is the default entry"
    return 0
}

rebuild_boot() {
    local target=$1 store=$2 busybox=$3
    if [ -z "$target" ] || [ ! -d "$target" ] || [ "$(cd "$target" && pwd -P)" = / ]; then
        log_error "rebuild_boot: the new OS tree $target is not a folder other than /"
        return 1
    fi
    # The switch at the next boot renames the tree's folders into the root: one file system.
    if [ "$(stat -c %d "$target/.")" != "$(stat -c %d /)" ]; then
        log_error "rebuild_boot: the workspace $target is on another file system than the root; nothing changed"
        return 1
    fi
    if [ ! -d "$store" ]; then
        log_error "rebuild_boot: the store path $store is not a folder"
        return 1
    fi
    if [ ! -x "$busybox" ]; then
        log_error "rebuild_boot: $busybox is not executable"
        return 1
    fi
    if [ ! -d "$target/usr/lib/dracut/modules.d/99pev" ]; then
        log_error "rebuild_boot: the pev dracut module is not in $target"
        return 1
    fi
    local kernel
    kernel=$(ls "$target/lib/modules" 2>/dev/null | sort -V | tail -n1)
    if [ -z "$kernel" ]; then
        log_error "rebuild_boot: no kernel in $target/lib/modules"
        return 1
    fi
    # The mounts live in this script's own mount namespace and end with it; recursive, so that
    # /boot/efi (and /dev/pts) come along.
    local dir
    for dir in proc sys dev boot; do
        mkdir -p "$target/$dir" && "$busybox" mount -o rbind "/$dir" "$target/$dir" || {
            log_error "rebuild_boot: /$dir could not be bound into $target"
            return 1
        }
    done
    # The marker takes the switch unit into the image (the module's check and install).
    if ! mkdir -p "$target/opt/pev" || ! : >"$target/opt/pev/.need_upgrade_service"; then
        log_error "rebuild_boot: the marker $target/opt/pev/.need_upgrade_service could not be made"
        return 1
    fi
    if ! chroot "$target" dracut -f --add pev "/boot/initramfs-$kernel.img" "$kernel"; then
        log_error "rebuild_boot: dracut failed for $kernel"
        return 1
    fi
    local cfg=/boot/grub2/grub.cfg
    [ -d /sys/firmware/efi ] && cfg=$(ls -d /boot/efi/EFI/*/grub.cfg 2>/dev/null | head -n1)
    if ! chroot "$target" grub2-mkconfig -o "${cfg:-/boot/grub2/grub.cfg}"; then
        log_error "rebuild_boot: grub2-mkconfig failed"
        return 1
    fi
    log_info "rebuild_boot: the new system boots next with kernel $kernel"
    return 0
}

[ $# -ge 1 ] || usage
case $1 in
    update_grub)
        [ $# -eq 5 ] || usage
        load_log "$5"
        update_grub "$2" "$3" "$4"
        ;;
    rebuild_boot)
        [ $# -eq 5 ] || usage
        load_log "$5"
        rebuild_boot "$2" "$3" "$4"
        ;;
    *) usage ;;
esac
