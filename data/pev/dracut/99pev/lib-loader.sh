#!/bin/sh
# lib-loader.sh, of the boot library (sourced by lib.sh): the boot loader. Its configuration of
# before the upgrade (saved by the upgrade stage, brought back by renames), the upgrade entry that
# the first boot removes and the rollback entry that a refused or finished rollback removes, each
# through the root's own grubby. Needs lib-common.sh, lib-journal.sh (the switch's store) and
# lib-fstab.sh, lib-mount-table.sh, lib-host-fs.sh.

# pev_loader_back ROOT STORE: pev_switch_failed's loader step, with the file systems mounted.
pev_loader_back() {
    local root=$1 store=$2 from how
    how=$(pev_switch_outcome "$root")
    # A store without its completion record (a backup cut short) may hold part of /boot only.
    if [ -n "$store" ] && pev_backup_complete "$root$store" && pev_exists "$root$store/boot" &&
        [ -n "$(pev_loader_each "$root$store" echo)" ]; then
        from=$store
    elif [ -n "$(pev_loader_each "$root$PEV_LOADER_BEFORE" echo)" ]; then
        from=$PEV_LOADER_BEFORE
    else
        # (no store: none is set, or its file system could not be mounted, which the lines above say)
        local named="the switch's store (none could be read)" shown="the switch's store (none could be read)"
        if [ -n "$store" ]; then
            named="the store '$store'$(pev_fstab_place "$root" "$store")" shown="the store '$store'"
        fi
        log_error "pev: the switch was $how, but the upgrade entry stays the default: neither $named nor $PEV_LOADER_BEFORE$(pev_fstab_place "$root" "$PEV_LOADER_BEFORE") holds a whole boot loader configuration of before the upgrade"
        pev_console "pev: the switch was $how, but the upgrade entry stays the default: neither $shown nor $PEV_LOADER_BEFORE holds a whole boot loader configuration of before the upgrade"
        return 1
    fi
    pev_boot_mount "$root" || {
        log_error "pev: the boot loader's configuration of before the upgrade cannot be brought back; the upgrade entry stays the default"
        return 1
    }
    if pev_loader_same "$root$from" "$root"; then
        pev_boot_umount
        log_info "pev: the boot loader's configuration is the one of before the upgrade; no restart"
        return 1
    fi
    if ! pev_restore_loader "$root$from" "$root"; then
        pev_boot_umount
        log_error "pev: the boot loader's configuration of before the upgrade is not back; the next boot of the upgrade entry tries again"
        pev_console "pev: the switch was $how, but the boot loader's configuration of before the upgrade is not back"
        return 1
    fi
    pev_sync
    pev_boot_umount
    log_info "pev: the boot loader's configuration of before the upgrade is back from $from"
}

# The boot loader's configuration of before the upgrade, as the upgrade stage found it on the
# running system before it changed the boot loader (rebuild_boot.sh): ROOT/opt/pev/loader_before
# holds a copy of each file of PEV_LOADER_FILES at its path ("boot/..."), "default" the line
# "kernel /boot/KERNEL" of the default entry of then when grubby told it, and "id" the id of the
# workspace whose upgrade took it. The old root's /opt holds it: it is back whenever a switch is
# undone, and goes aside with the old root at a whole one; where /opt is a file system of its own
# it stays, and the first boot of the new system and a finished rollback remove it.
PEV_LOADER_BEFORE=/opt/pev/loader_before

# pev_save_loader ROOT [DEFAULT_KERNEL [ID]]: ROOT's boot loader configuration copied into
# ROOT/PEV_LOADER_BEFORE (with DEFAULT_KERNEL in its "default", ID in its "id"): made whole in a
# folder beside it, flushed, then renamed into place. A record there already that holds ID (or any
# record, without ID) stays: the same upgrade took it before it changed the boot loader, and runs
# again. One of another upgrade (another id, or none) is replaced: the boot loader was brought back
# or changed since. Status 1, logged, when it cannot be made; no record is then in place, or the
# earlier one.
pev_save_loader() {
    local root=${1%/} record=${1%/}$PEV_LOADER_BEFORE id=${3:-}
    if [ -d "$record" ] && [ ! -L "$record" ] && { [ -z "$id" ] || [ "$(head -n 1 "$record/id" 2>/dev/null)" = "$id" ]; }; then
        log_info "pev: the boot loader's configuration of before the upgrade is kept in $PEV_LOADER_BEFORE"
        return 0
    fi
    local saved=$record.new old=$record.old
    if ! { rm -rf -- "$saved" "$old" && mkdir -p "$saved" && pev_loader_each "$root" pev_loader_save &&
        { [ -z "${2:-}" ] || printf 'kernel %s\n' "$2" >"$saved/default"; } &&
        { [ -z "$id" ] || printf '%s\n' "$id" >"$saved/id"; } &&
        pev_sync && { ! pev_exists "$record" || mv -T -- "$record" "$old"; } &&
        mv -T -- "$saved" "$record" && pev_sync "${record%/*}/"; }; then
        rm -rf -- "$saved"
        log_error "pev: the boot loader's configuration could not be saved in $PEV_LOADER_BEFORE"
        return 1
    fi
    if pev_exists "$old"; then
        rm -rf -- "$old"
        log_info "pev: the boot loader's configuration of before the upgrade is saved in $PEV_LOADER_BEFORE, in the place of an earlier upgrade's"
    else
        log_info "pev: the boot loader's configuration of before the upgrade is saved in $PEV_LOADER_BEFORE"
    fi
}
pev_loader_save() { mkdir -p "$saved${1%/*}" && cp -a -- "$root$1" "$saved$1"; }

# pev_drop_saved_loader ROOT: ROOT's PEV_LOADER_BEFORE (and a temporary of it) removed, with the
# file systems of ROOT's fstab that hold it mounted for it; a failure is logged, and a later
# upgrade replaces the record.
pev_drop_saved_loader() {
    local root=${1%/} before=$PEV_FSTAB_MOUNTED
    if ! pev_fstab_mount "$root" "$PEV_LOADER_BEFORE" rw; then
        log_warn "pev: $PEV_LOADER_BEFORE stays: $PEV_FSTAB_FAILURE"
        return 0
    fi
    if pev_exists "$root$PEV_LOADER_BEFORE" || pev_exists "$root$PEV_LOADER_BEFORE.new" || pev_exists "$root$PEV_LOADER_BEFORE.old"; then
        if rm -rf -- "$root$PEV_LOADER_BEFORE" "$root$PEV_LOADER_BEFORE.new" "$root$PEV_LOADER_BEFORE.old" &&
            pev_sync "$root${PEV_LOADER_BEFORE%/*}/"; then
            log_info "pev: the upgrade's copy of the boot loader of before, $PEV_LOADER_BEFORE, is removed"
        else
            log_warn "pev: $PEV_LOADER_BEFORE could not be removed; a later upgrade replaces it"
        fi
    fi
    pev_fstab_umount "$before"
}

# pev_loader_same STORE ROOT: true when ROOT's boot loader configuration is the store's: each file
# the same, none that the store lacks.
pev_loader_same() {
    local store=$1 root=$2
    pev_loader_each "$store" pev_loader_equal && pev_loader_each "$root" pev_loader_stored
}
pev_loader_equal() { cmp -s -- "$store$1" "$root$1"; }
pev_loader_stored() { pev_exists "$store$1"; }

# The boot loader's configuration in /boot, which says what boots (shell patterns; the entries,
# then the environment blocks, then the menus: the order in which they are brought back).
PEV_LOADER_FILES="/boot/loader/entries/*
/boot/grub2/grubenv
/boot/grub/grubenv
/boot/efi/EFI/*/grubenv
/boot/grub2/grub.cfg
/boot/grub/grub.cfg
/boot/grub/grub.conf
/boot/grub/menu.lst
/boot/efi/EFI/*/grub.cfg"

# pev_restore_loader STORE ROOT: the boot loader's configuration (PEV_LOADER_FILES) of the store's
# boot brought back onto ROOT/boot: each file copied beside its place under a temporary name,
# all flushed, then renamed into place in the list's order and flushed again; then the
# configuration files that the store lacks go. Status 1, logged, when a copy or rename fails.
pev_restore_loader() {
    local store=$1 root=$2
    pev_loader_each "$store" pev_loader_stage || return 1
    pev_sync
    pev_loader_each "$store" pev_loader_place || return 1
    pev_sync
    pev_loader_each "$root" pev_loader_drop
}

# The three passes of pev_restore_loader over one file, /boot/... (STORE and ROOT are its own).
pev_loader_stage() {
    if ! { mkdir -p "$root${1%/*}" && rm -rf -- "$root${1%/*}/.pev_restore.${1##*/}" &&
        cp -a -- "$store$1" "$root${1%/*}/.pev_restore.${1##*/}"; }; then
        log_error "pev: $1 of the store could not be copied"
        return 1
    fi
}
pev_loader_place() {
    mv -T -- "$root${1%/*}/.pev_restore.${1##*/}" "$root$1" || {
        log_error "pev: $1 could not be put in place"
        return 1
    }
}
pev_loader_drop() {
    pev_exists "$store$1" || rm -f -- "$root$1"
}

# pev_loader_each DIR FUNCTION: FUNCTION called with each boot loader file that DIR holds (its path
# inside DIR, "/boot/..."), in the order of PEV_LOADER_FILES; status 1 at the first that fails.
pev_loader_each() {
    local dir=$1 fn=$2 pattern file
    while IFS= read -r pattern; do
        for file in "$dir"$pattern; do
            pev_exists "$file" || continue
            "$fn" "${file#"$dir"}" || return 1
        done
    done <<EOF_PATTERNS
$PEV_LOADER_FILES
EOF_PATTERNS
}

# pev_store_of ROOT: the store of the switch (its journal), else of ROOT's /etc/pev/pev.conf.
pev_store_of() {
    local store=
    [ -f "$1/$PEV_JOURNAL_NAME" ] && store=$(pev_journal_field "$1/$PEV_JOURNAL_NAME" store)
    [ -n "$store" ] || store=$(pev_conf_value "$1/etc/pev/pev.conf" backup store_path)
    echo "$store"
}

# pev_run_level FILE: the run level that FILE records (the run level command's output): the level
# of its last line of the form "<previous> <level>"; 3 when there is none (the file may hold the
# command's error text before it, or be missing).
pev_run_level() {
    local level
    level=$(sed -n 's/^[N0-6Ss] \([0-6Ss]\)[[:space:]]*$/\1/p' "$1" 2>/dev/null | tail -n 1)
    echo "${level:-3}"
}

# pev_run_level_target LEVEL: the systemd target of a run level; halt and reboot give none.
pev_run_level_target() {
    case $1 in
        1 | s | S) echo rescue.target ;;
        5) echo graphical.target ;;
        *) echo multi-user.target ;;
    esac
}

# The upgrade entry that the upgrade stage's boot rebuild made the default (rebuild_boot.sh writes
# this file into the new tree): lines "title TITLE", "kernel /boot/KERNEL", "initrd /boot/IMAGE".
PEV_UPGRADE_ENTRY=/opt/pev/upgrade_boot_entry

# pev_remove_upgrade_entry ROOT: the upgrade entry of ROOT's record removed by ROOT's grubby and its
# kernel's own entry made the default, with ROOT's /boot mounted when its fstab names one; then the
# record goes. No record: nothing to do. Status 1, logged, when the entry stays.
pev_remove_upgrade_entry() {
    local root=$1 record=$1$PEV_UPGRADE_ENTRY title kernel grubby status=0
    [ -f "$record" ] || return 0
    title=$(sed -n 's/^title //p' "$record" | head -n 1)
    kernel=$(sed -n 's/^kernel //p' "$record" | head -n 1)
    if [ -z "$title" ] || [ -z "$kernel" ]; then
        log_error "pev: the upgrade entry record $PEV_UPGRADE_ENTRY is damaged"
        return 1
    fi
    if ! grubby=$(pev_root_tool "$root" grubby); then
        log_error "pev: the new root has no grubby; the upgrade entry '$title' stays"
        return 1
    fi
    pev_boot_mount "$root" || return 1
    if pev_root_run "$root" "$grubby" --info="TITLE=$title" >/dev/null 2>&1 &&
        ! pev_root_run "$root" "$grubby" --remove-kernel="TITLE=$title"; then
        log_error "pev: the upgrade entry '$title' could not be removed"
        status=1
    elif ! pev_root_run "$root" "$grubby" --set-default="$kernel"; then
        log_error "pev: the entry of $kernel could not be made the default"
        status=1
    fi
    pev_boot_umount
    [ $status = 0 ] || return 1
    rm -f "$record" && pev_sync "${record%/*}/"
    log_info "pev: the upgrade entry '$title' removed, $kernel boots by default"
}

# pev_grub_cfg ROOT: the boot loader's menu of ROOT that grubby changes (a path inside ROOT, with
# ROOT's /boot mounted): on a machine started through UEFI (PEV_EFIVARS, default
# /sys/firmware/efi/efivars, is there) the first /boot/efi/EFI/*/grub.cfg of ROOT, else
# /boot/grub2/grub.cfg.
pev_grub_cfg() {
    local efi
    if [ -e "${PEV_EFIVARS:-/sys/firmware/efi/efivars}/" ]; then
        for efi in "${1%/}"/boot/efi/EFI/*/grub.cfg; do
            [ -e "$efi" ] && echo "${efi#"${1%/}"}" && return 0
        done
    fi
    echo /boot/grub2/grub.cfg
}

# pev_running_kernel ROOT: /boot/vmlinuz-VERSION of the highest kernel version whose modules ROOT
# holds (lib/modules/VERSION) and whose image is in ROOT's /boot (mounted): the kernel of the
# system that ROOT holds; status 1 when there is none.
pev_running_kernel() {
    local root=${1%/} dir version
    version=$(for dir in "$root"/lib/modules/* "$root"/usr/lib/modules/*; do
        [ -d "$dir" ] && [ -f "$root/boot/vmlinuz-${dir##*/}" ] && echo "${dir##*/}"
    done | sort -V | tail -n 1)
    [ -n "$version" ] && echo "/boot/vmlinuz-$version"
}

# pev_drop_rollback_entry ROOT: the rollback entry (of /boot/vmlinuz-rollback) removed from every
# menu of ROOT that starts it, and the entry of ROOT's own kernel (pev_running_kernel) made the
# default, on ROOT made writable, with every file system at or below /boot mounted
# (pev_boot_mount), flushed and unmounted after: the next boot starts the system that ROOT holds.
# The menus: GRUB 2's (pev_grub_cfg), through ROOT's grubby with the image's /proc, /sys and /dev
# bound into ROOT (pev_kernel_bind); and those of the loaders of CentOS 6 and SUSE 11 (GRUB
# Legacy's grub.conf and menu.lst, elilo's elilo.conf: PEV_OLD_MENUS), edited here
# (pev_old_menu_drop). Both roads take their rollback entry away with it. Status 0 only when a
# menu held the entry and every menu that held it is rid of it: the one case in which a restart
# may follow. Status 1, the reason logged and on the console, when the rollback entry stays in a
# menu or no menu shows one (a restart would start the same boot again); with neither a grubby nor
# an old menu that names the entry, ROOT is left as it is, read-only too. A default that cannot be
# set is a warning, the default then being grubby's choice.
pev_drop_rollback_entry() {
    local root=${1%/} grubby cfg kernel shown='' stays=''
    grubby=$(pev_root_tool "$root" grubby) || grubby=
    if ! pev_boot_mount "$root"; then
        pev_say_error "pev: the boot loader's file systems of $root cannot be mounted; the rollback entry stays"
        return 1
    fi
    pev_old_menus "$root"
    # Nothing that could take the entry away: the root stays as it is, read-only too.
    if [ -z "$grubby" ] && [ -z "$PEV_OLD_MENUS_SHOWN" ]; then
        pev_boot_umount
        pev_say_error "pev: $root has no grubby; the rollback entry stays"
        return 1
    fi
    if ! pev_writable "$root"; then
        pev_boot_umount
        pev_say_error "pev: the boot loader's file systems of $root cannot be written; the rollback entry stays"
        return 1
    fi
    kernel=$(pev_running_kernel "$root") || kernel=
    if [ -n "$PEV_OLD_MENUS_SHOWN" ]; then
        shown=yes
        pev_old_menus_drop "$root" "$kernel" || stays=yes
    fi
    cfg=$(pev_grub_cfg "$root")
    if [ -n "$grubby" ]; then
        pev_kernel_bind "$root"
        if ! pev_root_run "$root" "$grubby" --info=/boot/vmlinuz-rollback -c "$cfg" >/dev/null 2>&1; then
            if [ -n "$shown" ] && ! pev_names_rollback "$root$cfg"; then
                log_info "pev: $cfg holds no rollback entry"
            else
                # An entry that grubby does not keep (a loader configuration of its own) would
                # start this boot again after a restart.
                pev_say_error "pev: grubby shows no rollback entry in $cfg; the boot loader's entries stay as they are"
                stays=yes
            fi
        elif ! pev_root_run "$root" "$grubby" --remove-kernel=/boot/vmlinuz-rollback -c "$cfg"; then
            pev_say_error "pev: grubby could not remove the rollback entry from $cfg; it stays"
            stays=yes
        elif [ -z "$kernel" ]; then
            shown=yes
            log_warn "pev: the rollback entry is removed; $root holds no kernel with its modules in /boot, so the default entry is the one grubby chose"
        elif ! pev_root_run "$root" "$grubby" --set-default="$kernel" -c "$cfg"; then
            shown=yes
            log_warn "pev: the rollback entry is removed, but $kernel could not be made the default entry; the default is the one grubby chose"
        else
            shown=yes
            log_info "pev: the rollback entry is removed, $kernel boots by default"
        fi
        pev_kernel_unbind
    elif pev_names_rollback "$root$cfg"; then
        pev_say_error "pev: $root has no grubby; the rollback entry in $cfg stays"
        stays=yes
    fi
    pev_sync
    pev_boot_umount
    [ -z "$stays" ] && [ -n "$shown" ]
}

# pev_say_error MESSAGE: MESSAGE logged as an error and on the console.
pev_say_error() {
    log_error "$1"
    pev_console "$1"
}

# pev_names_rollback MENU: true when the file MENU names the rollback kernel.
pev_names_rollback() {
    grep -qs 'vmlinuz-rollback' -- "$1"
}

# The menus of the loaders before GRUB 2 that a rollback entry may be in (paths inside a root with
# its /boot mounted, shell patterns): GRUB Legacy's of CentOS 6 and SUSE 11 and of CentOS 6 on
# UEFI, elilo's of SUSE 11 on UEFI.
PEV_OLD_MENUS="/boot/grub/grub.conf
/boot/grub/menu.lst
/boot/efi/EFI/*/grub.conf
/boot/efi/efi/*/elilo.conf
/boot/efi/EFI/*/elilo.conf"

# pev_old_menus ROOT: the menus of PEV_OLD_MENUS that ROOT holds and that name the rollback
# kernel (pev_old_menu_names) into PEV_OLD_MENUS_SHOWN, one a line, each file once however it is
# reached (a link into ROOT's /boot followed; one that leads out of it is left alone).
PEV_OLD_MENUS_SHOWN=
pev_old_menus() {
    local root=$1 pattern menu real seen='' id
    PEV_OLD_MENUS_SHOWN=
    while IFS= read -r pattern; do
        for menu in "$root"$pattern; do
            [ -f "$menu" ] || continue
            real=$(readlink -f -- "$menu") && pev_path_within "$real" "$root/boot" || continue
            id=$(stat -c %d:%i -- "$real") || continue
            case " $seen " in *" $id "*) continue ;; esac
            seen="$seen $id"
            pev_old_menu_names "$real" && PEV_OLD_MENUS_SHOWN="$PEV_OLD_MENUS_SHOWN${menu#"$root"}$PEV_NL"
        done
    done <<EOF_MENUS
$PEV_OLD_MENUS
EOF_MENUS
}

# pev_old_menus_drop ROOT KERNEL: the rollback entry removed from each menu of PEV_OLD_MENUS_SHOWN,
# KERNEL's entry (/boot/vmlinuz-VERSION) made the default (pev_old_menu_drop). Status 1, the
# reason logged, when one of them still holds it.
pev_old_menus_drop() {
    local root=$1 menu status=0
    while IFS= read -r menu; do
        [ -n "$menu" ] || continue
        if pev_old_menu_drop "$(readlink -f -- "$root$menu")" "${2##*/}"; then
            log_info "pev: the rollback entry is removed from $menu${2:+; the default is the entry of ${2##*/} where the menu has one}"
        else
            pev_say_error "pev: the rollback entry could not be removed from $menu; it stays"
            status=1
        fi
    done <<EOF_SHOWN
$PEV_OLD_MENUS_SHOWN
EOF_SHOWN
    return $status
}

# pev_old_menu_names MENU: true when an entry of the GRUB Legacy or elilo menu MENU starts the
# rollback kernel.
pev_old_menu_names() {
    pev_old_menu_awk names "$1" ""
}

# pev_old_menu_drop MENU KERNEL: the entries of the menu MENU that start the rollback kernel
# removed, and the default pointed at the first entry of KERNEL (a file name, vmlinuz-VERSION),
# else kept on the entry it named (an index moved down past the removed ones; one that named a
# removed entry the first): written beside MENU with its mode, flushed, renamed over it. GRUB
# Legacy's menus (an entry from its "title" line, the comments just above it with it; "default"
# and "fallback" by index) and elilo's (a section from its "image" line; "default" by label).
# Status 1 when it cannot be written or still names the rollback kernel.
pev_old_menu_drop() {
    local new="${1%/*}/.pev-new.${1##*/}"
    rm -f -- "$new"
    if cp -p -- "$1" "$new" && pev_old_menu_awk drop "$1" "$2" >"$new" && ! pev_old_menu_awk names "$new" "" &&
        pev_sync "$new" && mv -f -- "$new" "$1" && pev_sync "${1%/*}/"; then
        return 0
    fi
    rm -f -- "$new"
    return 1
}

# pev_old_menu_awk MODE MENU KERNEL: "names" (status 0 when an entry starts the rollback kernel)
# or "drop" (the menu without those entries on standard output) of pev_old_menu_drop.
pev_old_menu_awk() {
    local format=grub
    case $2 in *elilo.conf) format=elilo ;; esac
    awk -v mode="$1" -v format="$format" -v own="$3" '
        function base(p) { sub(/^\([^)]*\)/, "", p); sub(/.*\//, "", p); gsub(/"/, "", p); return p }
        function value(l) { sub(/^[ \t]*[A-Za-z_]+[ \t]*=?[ \t]*/, "", l); sub(/[ \t].*$/, "", l); gsub(/"/, "", l); return l }
        { line[NR] = $0 }
        END {
            n = 0; comments = 0
            for (i = 1; i <= NR; i++) {
                l = line[i]
                starts = (format == "grub") ? (l ~ /^[ \t]*title([ \t]|$)/) : (l ~ /^[ \t]*image[ \t]*=/)
                if (starts) {
                    n++
                    first = (format == "grub" && comments) ? i - comments : i
                    for (j = first; j < i; j++) block[j] = n
                }
                block[i] = n
                comments = (l ~ /^[ \t]*#/) ? comments + 1 : 0
                if (n && kernel[n] == "") {
                    if (format == "grub" && l ~ /^[ \t]*kernel[ \t]/) { split(l, w, /[ \t]+/); k = (w[1] == "") ? w[3] : w[2]; kernel[n] = base(k) }
                    if (format == "elilo" && starts) kernel[n] = base(value(l))
                }
                if (n && format == "elilo" && l ~ /^[ \t]*label[ \t]*=/ && label[n] == "") label[n] = value(l)
            }
            gone = 0
            for (b = 1; b <= n; b++) if (kernel[b] == "vmlinuz-rollback") { dropped[b] = 1; gone = 1 }
            if (mode == "names") exit !gone
            at = 0; mine = 0; firstkept = 0
            for (b = 1; b <= n; b++) if (!dropped[b]) {
                index_of[b] = at++
                if (!firstkept) firstkept = b
                if (!mine && own != "" && kernel[b] == own) mine = b
            }
            said = 0
            for (i = 1; i <= NR; i++) {
                l = line[i]; b = block[i]
                if (b && dropped[b]) continue
                if (!b && l ~ /^[ \t]*default([ \t]*=[ \t]*|[ \t]+)[^ \t]/) {
                    said = 1
                    v = value(l); head = l; sub(/[^ \t=]+[ \t]*$/, "", head)
                    if (format == "grub") {
                        if (mine) l = head index_of[mine]
                        else if (v ~ /^[0-9]+$/ && v + 1 <= n) l = head (dropped[v + 1] ? 0 : index_of[v + 1])
                    } else {
                        for (c = 1; c <= n; c++) if (dropped[c] && label[c] == v) v = ""
                        if (mine && label[mine] != "") l = head label[mine]
                        else if (v == "" && firstkept && label[firstkept] != "") l = head label[firstkept]
                        else if (v == "") continue
                    }
                }
                if (!b && format == "grub" && l ~ /^[ \t]*fallback([ \t]*=[ \t]*|[ \t]+)[0-9]+[ \t]*$/) {
                    v = value(l); head = l; sub(/[0-9]+[ \t]*$/, "", head)
                    if (v + 1 <= n) { if (dropped[v + 1]) continue; l = head index_of[v + 1] }
                }
                if (!said && b && mine && format == "grub") { print "default=" index_of[mine]; said = 1 }
                print l
            }
        }' "$2"
}
