#!/bin/sh
# lib-first-boot.sh, of the boot library (sourced by lib.sh): what follows a switch. After a
# whole one, the first-boot unit laid into the new system and its work there; after one that a
# boot undid or refused, the failure recorded in the old system and its boot loader of before the
# upgrade brought back (lib-loader.sh). Needs lib-common.sh, lib-journal.sh, lib-fstab.sh, lib-mount-table.sh, lib-host-fs.sh,
# lib-switch.sh (a refusal's reason), lib-switch-fs.sh, lib-kept.sh, lib-loader.sh and lib-rollback.sh
# (the record of what the switch laid where the host's links lead).

# pev_lay_first_boot ROOT: pev_install_first_boot on the switched ROOT; its failure is
# pev_first_boot_failed's, named with its status. Status 0: the new system boots either way.
pev_lay_first_boot() {
    local status=0
    pev_install_first_boot "$1" || status=$?
    [ $status = 0 ] && return 0
    pev_first_boot_failed "$1" "its first-boot unit could not be laid in (status $status)"
}

# pev_first_boot_failed ROOT REASON: after a complete switch of ROOT, the first-boot unit is not
# laid in for REASON. The new system boots all the same (no menu of before the upgrade, no
# restart into the old kernel): REASON is logged, on the console and recorded in the new system
# (pev_record_failed_switch, which says where it could be written), and every boot of the upgrade
# entry lays the unit in again, until one succeeds.
pev_first_boot_failed() {
    local text
    text="the switch to the upgraded system is complete and the upgraded system runs, but $2; /$PEV_ASIDE_NAME and the upgrade entry stay, and the next boot of the upgrade entry tries again. See /var/log/pev-boot.log"
    log_error "pev: $text"
    pev_console "pev: $text"
    pev_record_failed_switch "$1" "$text" || :
    return 0
}

# After a switch that a boot undid or refused, the old system runs whole, but the upgrade entry
# is still the boot loader's default: its kernel's modules live only in the new tree. So the
# failure is recorded where the old system's operator looks first, and the boot loader's
# configuration of before the upgrade (the store's /boot, saved by the backup; else the copy that
# the upgrade stage took before it changed the boot loader) comes back as the rollback's loader
# step brings it back (pev_restore_loader: the entry switch the last change on the disk); the
# machine then restarts into the saved entry.
PEV_UPGRADE_RESULT=/opt/pev/upgrade_result
PEV_FAILED_UNIT=pev-upgrade-failed.service
PEV_FAILED_MOTD=/etc/motd.d/pev-upgrade-failed

# pev_unit_quoted TEXT: TEXT as the inside of a double-quoted argument of a unit's ExecStart=:
# on one line, with \, ", % and $ written so that systemd reads them back as they are.
pev_unit_quoted() {
    printf '%s' "$1" | tr '\n\r' '  ' | sed 's/\\/\\\\/g; s/"/\\"/g; s/%/%%/g; s/\$/$$/g'
}

# pev_record_failed_switch ROOT [TEXT]: the failure recorded in ROOT: "failed: TEXT" in
# ROOT/opt/pev/upgrade_result (with the file systems of ROOT's fstab that hold /opt/pev mounted
# for it), a unit that fails at every boot of ROOT (systemctl --failed lists it) and a login
# message, both naming the log (TEXT; default: the switch failed at boot and the old system runs);
# each written beside its place, flushed and renamed into it, every one tried. The temporaries that
# a cut left beside them (an older failure's text) go first. Status 1 when one cannot be written:
# the line, logged and on the console, names where the failure is recorded and where not.
pev_record_failed_switch() {
    local root=${1%/} text units=${1%/}/etc/systemd/system before=$PEV_FSTAB_MOUNTED written='' missed=''
    text=${2:-"the switch to the upgraded system failed at boot; the old system runs, whole. See /var/log/pev-boot.log"}
    if pev_fstab_mount "$root" "${PEV_UPGRADE_RESULT%/*}" rw; then
        if mkdir -p "$root${PEV_UPGRADE_RESULT%/*}" && pev_write_file "$root$PEV_UPGRADE_RESULT" "failed: $text"; then
            written=$PEV_UPGRADE_RESULT
        else
            missed=$PEV_UPGRADE_RESULT
        fi
        pev_fstab_umount "$before"
    else
        log_error "pev: $PEV_FSTAB_FAILURE"
        missed=$PEV_UPGRADE_RESULT
    fi
    if mkdir -p "$root${PEV_FAILED_MOTD%/*}" && pev_write_file "$root$PEV_FAILED_MOTD" "$text"; then
        written="$written${written:+, }$PEV_FAILED_MOTD"
    else
        missed="$missed${missed:+, }$PEV_FAILED_MOTD"
    fi
    if mkdir -p "$units/multi-user.target.wants" && pev_write_file "$units/$PEV_FAILED_UNIT" "[Unit]
Description=The upgrade failed at boot (see /var/log/pev-boot.log)

[Service]
Type=oneshot
ExecStart=/bin/echo \"$(pev_unit_quoted "$text")\"
ExecStart=/bin/false

[Install]
WantedBy=multi-user.target" &&
        ln -sfn "../$PEV_FAILED_UNIT" "$units/multi-user.target.wants/$PEV_FAILED_UNIT" &&
        pev_sync "$units/multi-user.target.wants/"; then
        written="$written${written:+, }the failing unit $PEV_FAILED_UNIT"
    else
        missed="$missed${missed:+, }the failing unit $PEV_FAILED_UNIT"
    fi
    if [ -z "$missed" ]; then
        log_info "pev: the failure is recorded in $written"
        return 0
    fi
    log_error "pev: the failure is recorded in ${written:-nothing} of $root; $missed could not be written"
    pev_console "pev: the failure is recorded in ${written:-nothing} of $root; $missed could not be written"
    return 1
}

# pev_switch_outcome ROOT: how the switch of ROOT ended that this boot undid or refused, for the
# lines about it: "undone" when its journal says so, else "refused (nothing moved)".
pev_switch_outcome() {
    if [ "$(pev_journal_state "$1/$PEV_JOURNAL_NAME")" = undone ]; then
        echo undone
    else
        echo "refused (nothing moved)"
    fi
}

# pev_switch_failed ROOT: after a switch of ROOT that this boot undid or refused: the failure
# recorded (pev_record_failed_switch; a refusal's reason, PEV_SWITCH_REFUSAL, in it), then the boot
# loader's configuration of before the upgrade brought back onto ROOT with every file system at or
# below /boot mounted: the one of the store's /boot (the switch's store), else the one in ROOT's
# PEV_LOADER_BEFORE (pev_save_loader); the file systems of ROOT's fstab that hold either are
# mounted read-only for it (only read here). Status 0 when that configuration is back and was not
# there before: the machine must restart into its default; 1, the reason logged and on the
# console, when there is nothing to restart into (neither holds a boot loader configuration, or it
# is the one in place already: this boot started from it) or it cannot be brought back.
pev_switch_failed() {
    local root=$1 store before=$PEV_FSTAB_MOUNTED status=0
    if [ -n "$PEV_SWITCH_REFUSAL" ]; then
        pev_record_failed_switch "$root" "the switch to the upgraded system was refused at boot: $PEV_SWITCH_REFUSAL; nothing moved and the old system runs, whole. See /var/log/pev-boot.log"
    else
        pev_record_failed_switch "$root"
    fi
    store=$(pev_store_of "$root")
    if [ -n "$store" ] && ! pev_store_mount "$root" "$store" ro; then
        log_error "pev: $PEV_FSTAB_FAILURE"
        store=
    fi
    [ -z "$store" ] || store=$PEV_STORE_AT
    if ! pev_fstab_mount "$root" "$PEV_LOADER_BEFORE" ro; then
        log_error "pev: $PEV_FSTAB_FAILURE"
    fi
    pev_loader_back "$root" "$store" || status=$?
    pev_fstab_umount "$before"
    return $status
}

PEV_FIRST_BOOT_HOME=/opt/pev/first_boot
PEV_FIRST_BOOT_UNIT=pev-first-boot.service

# pev_install_first_boot ROOT: the first-boot unit and its scripts (the boot library whole: lib.sh
# and its parts) laid into the switched ROOT (from this image's /opt/pev, PEV_IMAGE_HOME), enabled
# for multi-user.target. The files are flushed before the unit is enabled: an enabled unit is taken
# for laid whole (a later run leaves it), and a cut could otherwise leave it empty for good.
pev_install_first_boot() {
    local root=$1 home=$1$PEV_FIRST_BOOT_HOME units=$1/etc/systemd/system from=${PEV_IMAGE_HOME:-/opt/pev}
    [ -e "$units/multi-user.target.wants/$PEV_FIRST_BOOT_UNIT" ] && return 0
    if [ ! -f "$from/pev-first-boot.sh" ] || [ ! -f "$from/$PEV_FIRST_BOOT_UNIT" ]; then
        log_warn "pev: this image has no first-boot unit; /$PEV_ASIDE_NAME stays until it is removed by hand"
        return 0
    fi
    mkdir -p "$home" "$units/multi-user.target.wants" &&
        cp "$from/log.sh" "$from/lib.sh" "$from"/lib-*.sh "$from"/lib-*.awk "$from/pev-first-boot.sh" "$home/" &&
        chmod 0750 "$home/pev-first-boot.sh" &&
        cp "$from/$PEV_FIRST_BOOT_UNIT" "$units/" &&
        pev_sync "$home"/* "$units/$PEV_FIRST_BOOT_UNIT" "$home/" "$units/" &&
        ln -sf "../$PEV_FIRST_BOOT_UNIT" "$units/multi-user.target.wants/$PEV_FIRST_BOOT_UNIT" &&
        pev_sync "$units/multi-user.target.wants/"
}

# The title that the upgrade stage's boot rebuild (rebuild_boot.sh) gives the upgrade entry.
PEV_UPGRADE_TITLE=upgrade

# pev_entry_unrecorded ROOT: true, the reason logged and on the console, when ROOT holds no upgrade
# entry record (PEV_UPGRADE_ENTRY) while its boot loader may still start the upgrade entry: ROOT's
# grubby shows an entry titled PEV_UPGRADE_TITLE (ROOT's /boot mounted for it), or the file systems
# of ROOT's fstab at /boot cannot be mounted to ask. The line names the record and what the operator
# does by hand. An entry that is gone needs no record (an earlier first boot took it away and was
# cut before its end, or the rebuild made none); a root without a grubby can neither be asked nor
# have the entry taken away. The text also in PEV_ENTRY_UNRECORDED.
PEV_ENTRY_UNRECORDED=
pev_entry_unrecorded() {
    local root=$1 grubby kernel held text
    [ -f "$root$PEV_UPGRADE_ENTRY" ] && return 1
    grubby=$(pev_root_tool "$root" grubby) || return 1
    if pev_boot_mount "$root"; then
        if ! pev_root_run "$root" "$grubby" --info="TITLE=$PEV_UPGRADE_TITLE" >/dev/null 2>&1; then
            pev_boot_umount
            return 1
        fi
        kernel=$(pev_running_kernel "$root") || kernel=
        pev_boot_umount
        held="the boot loader still holds the upgrade entry '$PEV_UPGRADE_TITLE'"
    else
        kernel=
        held="the boot loader's file systems cannot be mounted to look for the upgrade entry '$PEV_UPGRADE_TITLE'"
    fi
    text="the upgrade is not finished: its upgrade entry record $PEV_UPGRADE_ENTRY is missing and $held, which may stay the default; nothing removed, /$PEV_ASIDE_NAME stays. Check the boot loader's default entry (grubby --default-kernel, grubby --info=ALL), make the new system's kernel the default by hand (grubby --set-default=${kernel:-/boot/vmlinuz-VERSION}) and remove the upgrade entry (grubby --remove-kernel=TITLE=$PEV_UPGRADE_TITLE); the next boot then finishes the upgrade"
    log_error "pev: $text"
    pev_console "pev: $text"
    PEV_ENTRY_UNRECORDED=$text
    return 0
}

# pev_first_boot_replaced ROOT: the "replaced: ..." lines (each with its line end) of the record
# pre-upgrade left in the new tree of the host's changed settings files that the new system's
# defaults replaced, the host's kept as ".rpmsave", into PEV_REPLACED_RESULT, each logged. No
# record: none.
pev_first_boot_replaced() {
    local line
    PEV_REPLACED_RESULT=
    pev_resolve_within "$1" /opt/pev/replaced_settings && [ -f "$1$PEV_RESOLVED" ] || return 0
    while IFS= read -r line; do
        case $line in
            "replaced: "?*)
                log_info "pev: $line"
                PEV_REPLACED_RESULT="$PEV_REPLACED_RESULT$line$PEV_NL"
                ;;
        esac
    done <"$1$PEV_RESOLVED"
}

# pev_first_boot ROOT: in the new system once it runs: checks the new root, records what the
# switch laid where the host's links lead for a later rollback (pev_first_boot_laid), removes the old
# entries aside (the root's, and on each tree of its own of the journal, its aside folder and what
# is left of the copy of the new tree: what the old packages owned; what no package owns came in or
# was kept beside the new system's entry, pev_first_boot_kept), the upgrade boot entry (pev_remove_upgrade_entry) and the switch's journal and
# marker, records the result in ROOT/opt/pev/upgrade_result ("success", then a "kept: ..." line
# for each entry kept, then the "replaced: ..." lines of pev_first_boot_replaced; written to a
# temporary and renamed) and disables its unit. A cut halfway
# repeats it at the next boot. Without the upgrade entry record while the boot loader may still
# hold the entry (pev_entry_unrecorded) nothing is removed and the result is a failure that says
# what to do; the unit stays for the next boot.
pev_first_boot() {
    local root=$1 journal=$1/$PEV_JOURNAL_NAME result=$1/opt/pev/upgrade_result ws text
    if [ "$(pev_journal_state "$journal")" != complete ]; then
        log_error "pev: first boot without a complete switch journal; nothing removed"
        printf 'failed: no complete switch\n' >"$result"
        return 1
    fi
    if ! [ -x "$root/sbin/init" ] && ! [ -L "$root/sbin/init" ]; then
        log_error "pev: the new root has no /sbin/init; nothing removed"
        printf 'failed: no /sbin/init\n' >"$result"
        return 1
    fi
    pev_carry_log "$root" "${PEV_LOG_FILE:-}"
    # Without its record the upgrade entry could stay the default for good: the upgrade is not
    # reported complete, and nothing of the old system goes while it is not.
    if pev_entry_unrecorded "$root"; then
        mkdir -p "${result%/*}" && pev_write_file "$result" "failed: $PEV_ENTRY_UNRECORDED" ||
            log_error "pev: the result could not be written to ${result#"$root"}"
        return 1
    fi
    # What the switch laid where the host's links lead is recorded before the journal goes, for a
    # rollback made later.
    if ! pev_first_boot_laid "$root" "$journal"; then
        log_error "pev: the record $PEV_LAID_RECORD of what the switch laid where the host's links lead could not be written; nothing removed, and the next boot tries again"
        mkdir -p "${result%/*}" && pev_write_file "$result" "failed: the record $PEV_LAID_RECORD could not be written" || :
        return 1
    fi
    log_info "pev: first boot of the new system: removing /$PEV_ASIDE_NAME"
    rm -rf -- "$root/${PEV_ASIDE_NAME:?}" || {
        log_error "pev: /$PEV_ASIDE_NAME could not be removed"
        return 1
    }
    # The trees of their own: the old content aside on each file system, and what was left of the
    # copy of the new one (the new tree's content at the place of a mount point kept).
    local tree
    while IFS= read -r tree; do
        [ -n "$tree" ] || continue
        log_info "pev: removing $tree/$PEV_ASIDE_NAME and $tree/$PEV_STAGED_NAME"
        rm -rf -- "$root$tree/${PEV_ASIDE_NAME:?}" "$root$tree/${PEV_STAGED_NAME:?}" || {
            log_error "pev: $tree/$PEV_ASIDE_NAME or $tree/$PEV_STAGED_NAME could not be removed"
            return 1
        }
    done <<EOF_TREES
$(pev_journal_trees "$journal")
EOF_TREES
    pev_cut_point tidy
    if ! pev_remove_upgrade_entry "$root"; then
        printf 'failed: the upgrade boot entry stays\n' >"$result"
        return 1
    fi
    # The upgrade's copy of the boot loader of before stays only where /opt did not go aside (a
    # file system of its own); no later upgrade takes it for its own.
    pev_drop_saved_loader "$root"
    # The workspace's completion record goes before the journal, checked, and while the unit is
    # still enabled: its tree is in place now, and a later boot that found the record and the
    # switch's id without a journal would take it for a new switch to make.
    ws=$(pev_journal_field "$journal" workspace)
    case $ws in
        /?*)
            if pev_exists "$root$ws/$PEV_TREE_RECORD" &&
                ! { rm -f -- "$root$ws/$PEV_TREE_RECORD" && ! pev_exists "$root$ws/$PEV_TREE_RECORD" && pev_sync "$root$ws/"; }; then
                log_error "pev: the workspace's completion record $ws/$PEV_TREE_RECORD could not be removed; the switch's journal and the first-boot unit stay, and the next boot tries again"
                printf 'failed: the workspace'"'"'s completion record stays\n' >"$result"
                return 1
            fi
            ;;
    esac
    # What the switch kept where both systems had an entry (lib-kept.sh) is named in the result,
    # each with where it is, in a login message, and in a record that a rollback reads.
    pev_first_boot_kept "$root" "$journal" || :
    pev_first_boot_replaced "$root"
    text=success$PEV_NL$PEV_KEPT_RESULT$PEV_REPLACED_RESULT
    mkdir -p "${result%/*}"
    pev_write_file "$result" "${text%"$PEV_NL"}" || :
    rm -f "$root/opt/pev/.need_upgrade_service" "$root/etc/systemd/system/multi-user.target.wants/$PEV_FIRST_BOOT_UNIT"
    # A failure recorded at an earlier boot (pev_first_boot_failed) is over, with the temporaries
    # of its record that a cut left behind.
    rm -f "$root$PEV_FAILED_MOTD" "$root$PEV_FAILED_MOTD.new" \
        "$root/etc/systemd/system/multi-user.target.wants/$PEV_FAILED_UNIT" \
        "$root/etc/systemd/system/$PEV_FAILED_UNIT" "$root/etc/systemd/system/$PEV_FAILED_UNIT.new" \
        "$root$PEV_UPGRADE_RESULT.new"
    rm -f "$root/$PEV_SWITCH_FSTAB_NAME" "$journal"
    pev_sync "$root/"
    log_info "pev: first boot done, the upgrade is complete"
}
