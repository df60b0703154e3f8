#!/bin/bash
# The boot-rebuild script of the upgrade stage.
#
#   rebuild_boot.sh update_grub SRC_OS_TYPE VMLINUZ_NAME INITRD_NAME LOG_LIB
#       SUSE 11 and CentOS 6: a boot entry for /boot/VMLINUZ_NAME with /boot/INITRD_NAME (the
#       rebuilt image that carries the switch-over scripts), made the default; before, the boot
#       loader's configuration of before is saved in this system's /opt/pev/loader_before; after,
#       the entry is recorded in the workspace's /opt/pev/upgrade_boot_entry (the workspace of
#       /etc/pev/pev.conf), so that a pre-upgrade that empties the workspace retires it.
#   rebuild_boot.sh rebuild_boot TARGET_OS_DIR STORE_PATH BUSYBOX LOG_LIB
#       Ubuntu and the other sources (run in a mount namespace of its own): the new tree's
#       kernel put into /boot, its initramfs rebuilt with the pev dracut module (for the file
#       systems of this system's fstab, which the switch mounts) and its boot loader
#       configuration made, with the running system's /boot, /proc, /sys and /dev bound
#       into the tree; then the entry "upgrade" of that kernel and image made the default (the
#       tree's grubby, else this system's), recorded in the tree's /opt/pev/upgrade_boot_entry
#       for the new system's first boot, which removes it. Before the boot loader changes, its
#       configuration of before (and grubby's default kernel) is saved in this system's
#       /opt/pev/loader_before, where a boot that undoes the switch finds it.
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
    local ws id='' default
    ws=$(pev_workspace) && id=$(loader_id "$ws")
    default=$("$grubby" --default-kernel 2>/dev/null | head -n1)
    save_loader "$default" "$id" || return 1
    upgrade_entry update_grub "/boot/$vmlinuz" "/boot/$initrd" "" "$grubby" || return 1
    [ -z "$ws" ] || record_entry update_grub "$ws" "/boot/$vmlinuz" "/boot/$initrd"
}

# pev_workspace: the workspace that /etc/pev/pev.conf names (read by the boot library's INI
# reader, pev_conf_value of the installed module's lib-common.sh), when it is a folder; status 1
# with a warning otherwise (the upgrade entry is then not recorded).
pev_workspace() {
    local ws common=${PEV_MODULE_LIB%/*}/lib-common.sh
    # shellcheck source=/dev/null
    ws=$(. "$common" && pev_conf_value /etc/pev/pev.conf workspace workspace) ||
        log_warn "update_grub: $common can not be read" >&2
    case $ws in
        /?*) [ -d "$ws" ] && echo "$ws" && return 0 ;;
    esac
    log_warn "update_grub: /etc/pev/pev.conf names no workspace folder ('$ws'); the upgrade entry is not recorded there" >&2
    return 1
}

# record_entry WHO TREE KERNEL IMAGE: the upgrade entry of KERNEL and IMAGE recorded in TREE's
# /opt/pev/upgrade_boot_entry (written beside it, flushed, renamed).
record_entry() {
    local record=$2/opt/pev/upgrade_boot_entry
    if ! mkdir -p "${record%/*}" || ! printf 'title upgrade\nkernel %s\ninitrd %s\n' "$3" "$4" >"$record.new" ||
        ! sync "$record.new" || ! mv -f "$record.new" "$record"; then
        rm -f "$record.new"
        log_error "$1: the upgrade entry could not be recorded in $record"
        return 1
    fi
}

# loader_id TREE: the id of the upgrade of the workspace TREE, which its saved boot loader carries
# (TREE/opt/pev/.loader_before.id, made and flushed at the first call): a record of the boot
# loader that holds another id was taken by an earlier upgrade, and is replaced. Nothing when it
# cannot be made (an existing record is then kept).
loader_id() {
    local file=$1/opt/pev/.loader_before.id id
    id=$(head -n 1 "$file" 2>/dev/null)
    if [ -z "$id" ]; then
        id=$(cat /proc/sys/kernel/random/uuid 2>/dev/null || echo "$(date +%s)-$$")
        if ! mkdir -p "${file%/*}" || ! printf '%s\n' "$id" >"$file.new" || ! sync "$file.new" || ! mv -f "$file.new" "$file"; then
            rm -f "$file.new"
            log_warn "the id of this upgrade could not be kept in $file" >&2
            return 0
        fi
    fi
    echo "$id"
}

# upgrade_entry WHO KERNEL IMAGE ROOT GRUBBY: the boot entry "upgrade" of KERNEL with IMAGE (paths
# in /boot) added by the program GRUBBY of ROOT (through chroot; empty: this system's) and made the
# default; the other entries stay. An entry of KERNEL that exists already is replaced.
upgrade_entry() {
    local who=$1 kernel=$2 image=$3 root=$4 grubby=$5
    if run_in "$root" "$grubby" --info="$kernel" >/dev/null 2>&1; then
        run_in "$root" "$grubby" --remove-kernel="$kernel" || {
            log_error "$who: the old entry of $kernel could not be removed"
            return 1
        }
    fi
    if ! run_in "$root" "$grubby" --add-kernel="$kernel" --initrd="$image" --title=upgrade --copy-default \
        --make-default; then
        log_error "$who: grubby could not add the entry of $kernel"
        return 1
    fi
    log_info "$who: $kernel with $image is the default entry"
    return 0
}

# run_in ROOT PROGRAM ARG...: PROGRAM run in ROOT through chroot, or here when ROOT is empty.
run_in() {
    local root=$1
    shift
    if [ -n "$root" ]; then
        chroot "$root" "$@"
    else
        "$@"
    fi
}

# install_kernel TARGET KERNEL: the new tree's kernel image (its boot/vmlinuz-KERNEL, else
# lib/modules/KERNEL/vmlinuz) put into the running system's /boot as vmlinuz-KERNEL, replaced
# whole; one already there that is the same stays.
install_kernel() {
    local target=$1 kernel=$2 dest=/boot/vmlinuz-$2 source=
    for source in "$target/boot/vmlinuz-$kernel" "$target/lib/modules/$kernel/vmlinuz" ""; do
        [ -n "$source" ] && [ -f "$source" ] && break
    done
    if [ -z "$source" ]; then
        [ -f "$dest" ] && return 0
        log_error "rebuild_boot: no kernel image of $kernel in $target or in /boot"
        return 1
    fi
    cmp -s "$source" "$dest" && return 0
    if ! cp "$source" "$dest.pev-new" || ! sync "$dest.pev-new" || ! mv -f "$dest.pev-new" "$dest"; then
        rm -f "$dest.pev-new"
        log_error "rebuild_boot: the kernel image of $kernel could not be put into /boot"
        return 1
    fi
    log_info "rebuild_boot: $source put into $dest"
}

# tree_grubby TARGET: grubby_root and grubby_path set to the new tree and its grubby, else to ""
# and the running system's; grubby_path is empty when neither has one.
tree_grubby() {
    grubby_root=$1
    for grubby_path in /usr/sbin/grubby /sbin/grubby; do
        [ -x "$1$grubby_path" ] && return 0
    done
    grubby_root=
    grubby_path=
    [ -x /usr/sbin/grubby ] && grubby_path=/usr/sbin/grubby
    return 0
}

# save_loader DEFAULT_KERNEL ID: this system's boot loader configuration saved by the boot-time
# library's pev_save_loader (the installed pev module's lib.sh) for the upgrade ID: a record that
# this upgrade took at an earlier run stays, one of an earlier upgrade is replaced.
PEV_MODULE_LIB=/opt/pev/dracut/99pev/lib.sh
save_loader() {
    if [ ! -r "$PEV_MODULE_LIB" ]; then
        log_error "rebuild_boot: $PEV_MODULE_LIB is not readable; the boot loader's configuration cannot be saved"
        return 1
    fi
    (
        # shellcheck source=/dev/null
        PEV_LIB_DIR=${PEV_MODULE_LIB%/*}
        . "$PEV_MODULE_LIB" && pev_save_loader / "$1" "$2"
    )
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
    # The tree's own /boot is hidden by the running system's once that is bound in.
    install_kernel "$target" "$kernel" || return 1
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
    if ! mkdir -p "$target/opt/pev" || ! printf '' >"$target/opt/pev/.need_upgrade_service"; then
        log_error "rebuild_boot: the marker $target/opt/pev/.need_upgrade_service could not be made"
        return 1
    fi
    # The switch's boot mounts the file systems of this system's fstab, not of the tree's: the
    # module takes into the image what they need from a copy of it inside the tree.
    local host_fstab='' built=0
    if [ -f /etc/fstab ]; then
        if ! mkdir -p "$target/tmp" || ! host_fstab=$(mktemp "$target/tmp/pev-host-fstab.XXXXXX") ||
            ! cp /etc/fstab "$host_fstab"; then
            [ -z "$host_fstab" ] || rm -f "$host_fstab"
            log_error "rebuild_boot: /etc/fstab could not be copied into $target/tmp for the image"
            return 1
        fi
    fi
    PEV_HOST_FSTAB=${host_fstab#"$target"} chroot "$target" dracut -f --add pev "/boot/initramfs-$kernel.img" "$kernel" ||
        built=$?
    [ -z "$host_fstab" ] || rm -f "$host_fstab"
    if [ "$built" != 0 ]; then
        log_error "rebuild_boot: dracut failed for $kernel"
        return 1
    fi
    # The boot loader's configuration of before, saved where an undone switch finds it (the old
    # root's /opt/pev), before grub2-mkconfig and grubby change it.
    local grubby_root grubby_path default=
    tree_grubby "$target"
    [ -n "$grubby_path" ] && default=$(run_in "$grubby_root" "$grubby_path" --default-kernel 2>/dev/null | head -n1)
    save_loader "$default" "$(loader_id "$target")" || return 1
    local cfg=/boot/grub2/grub.cfg
    [ -d /sys/firmware/efi ] && cfg=$(ls -d /boot/efi/EFI/*/grub.cfg 2>/dev/null | head -n1)
    if ! chroot "$target" grub2-mkconfig -o "${cfg:-/boot/grub2/grub.cfg}"; then
        log_error "rebuild_boot: grub2-mkconfig failed"
        return 1
    fi
    # The upgrade entry, the default for the switch: the new system's first boot removes it again
    # by the record in the tree (which the switch puts in place with the tree's /opt).
    if [ -z "$grubby_path" ]; then
        log_warn "rebuild_boot: no grubby in $target or here; the menu of grub2-mkconfig decides the next boot"
    else
        upgrade_entry rebuild_boot "/boot/vmlinuz-$kernel" "/boot/initramfs-$kernel.img" "$grubby_root" "$grubby_path" ||
            return 1
        record_entry rebuild_boot "$target" "/boot/vmlinuz-$kernel" "/boot/initramfs-$kernel.img" || return 1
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
