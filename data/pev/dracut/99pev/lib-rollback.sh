#!/bin/sh
# lib-rollback.sh, of the boot library (sourced by lib.sh): the rollback boot. The restore of the
# store onto the mounted root (lib-restore.sh), ordered so that a cut at any point runs it again
# and the boot loader's configuration of before the upgrade is the last change to reach the disk.
# Needs every other part.

# pev_rollback_asked: true when this boot was started for a rollback: the kernel command line
# holds "rollback" (the other sources' entry), "rdbreak" (the CentOS 6 entry), "pev_rollback", or
# names the rollback kernel /boot/vmlinuz-rollback as the booted image: SUSE 11's legacy entry is a
# copy of the default entry with no argument added, and grub passes its kernel as BOOT_IMAGE
# (/boot/vmlinuz-rollback, /vmlinuz-rollback from a /boot of its own, or with a device prefix).
# A normal entry, or a stray copy of the rollback scripts in a later image, therefore does nothing.
pev_rollback_asked() {
    local arg cmdline=
    read -r cmdline <"${PEV_CMDLINE:-/proc/cmdline}" 2>/dev/null
    for arg in $cmdline; do
        case $arg in
            rollback | rdbreak | pev_rollback | BOOT_IMAGE=*vmlinuz-rollback | *=/boot/vmlinuz-rollback) return 0 ;;
        esac
    done
    return 1
}

# The rollback's marks at the top of the root, each flushed: the mark of a restore that began
# (written once the restore's room is judged, before its first write: pev_restore_begin) with the
# copy of the root's fstab that the host was mounted by then and the place where the store was
# reached then (its path as the root resolved it: a link on the way, /srv -> /data/srv, already
# followed), both written before that mark: every later step of the rollback (a resumed restore, the
# loader step run again) mounts the host by that copy and reaches the store at that place, as its
# first boot did, whatever the root restored in part says. The mark of a whole restore (every saved
# tree and /boot back, the undone switch retired) is written before the boot loader's configuration
# of before comes back and the rollback entry goes. The done mark alone: the rollback is over. Both
# marks: the restore is whole and its loader step may not have ended (the next boot of the rollback
# entry, if it still starts, ends it; so does the guard of the restored system's image,
# pev_rollback_tidy). A new switch removes them all.
PEV_ROLLBACK_DONE_NAME=.pev_rollback.done
PEV_ROLLBACK_BEGAN_NAME=.pev_rollback.began
PEV_ROLLBACK_FSTAB_NAME=.pev_rollback.fstab
PEV_ROLLBACK_STORE_NAME=.pev_rollback.store
# What the restore kept of what it removed (the count and the folders: pev_restore_logged's
# PEV_RESTORE_KEPT), beside the marks until the rollback is over, for the boot that ends it.
PEV_ROLLBACK_KEPT_NAME=.pev_rollback.kept
# The prefix of the folders into which the rollback puts the switch it undid (its journal and
# aside folders: pev_retire_switch), on the root and on each tree of its own.
PEV_ROLLED_BACK_PREFIX=.pev_rolled_back

# The files of the rollback entry in ROOT's /boot: its kernel and its image (initrd-rollback on
# SUSE 11 and CentOS 6, initramfs-rollback.img on the other sources).
PEV_ROLLBACK_BOOT_FILES="/boot/vmlinuz-rollback
/boot/initrd-rollback
/boot/initramfs-rollback.img"

# pev_boot_rollback ROOT [CONF]: the store of CONF ([backup] store_path; default ROOT's
# /etc/pev/pev.conf) restored onto ROOT (every tree of it), then marked done in
# ROOT/.pev_rollback.done. The host as it runs is mounted below ROOT first: the file systems of
# ROOT's fstab that hold the store (pev_store_mount: its path as ROOT resolves it) read-only, or
# read-write where one lies in a tree that the store holds, then every other local file system of
# the fstab read-write (pev_host_mount), so that each saved tree is restored into the file system
# mounted at its place (a /var or /home of its own, the store's among them) and never into the
# root's folders below their mount points; all unmounted after, the last first. A restore resumed
# after a cut mounts them by the copy of the fstab that its first boot mounted by
# (PEV_ROLLBACK_FSTAB_NAME), reaches the store at the place its first boot reached it
# (PEV_ROLLBACK_STORE_NAME), and its judge of the mounts it writes through reads that copy too
# (PEV_RESTORE_FSTAB). Until the boot loader's configuration of before the upgrade is back, the
# rollback entry stays what the next boot starts, and a cut at any point runs the restore again:
# every tree but /boot comes back first and is flushed; then /boot without the boot loader's
# configuration and keeping the rollback entry's kernel and image, flushed too; then the undone
# switch's journal and aside folder go (pev_retire_switch). The restore is whole then, and marked
# done before the loader step (pev_rollback_loader): the configuration is brought back by renames
# (pev_restore_loader), the entry switch being the last change to reach the disk, and a cut after it
# leaves a root that starts as the restored system; a cut before it, the rollback entry that ends
# the step. What is left after it (the rollback entry's kernel and image, loader files the store
# lacks) no boot needs, and the guard of the restored system's image removes it where a cut stopped
# the step (pev_rollback_tidy); the saved loader of the upgrade (PEV_LOADER_BEFORE) goes. The
# restore of /boot and the loader step run with every file system that the restored fstab places at
# or below /boot mounted (pev_boot_mount); one that cannot be mounted refuses both. The boot log
# (PEV_LOG_FILE, or the log of pev_boot_log) is kept out of the restore: it is this boot's record;
# so are the tool's folders that ROOT holds (PEV_TOOL_FOLDERS) and the tool's logs (PEV_TOOL_LOGS,
# the rotated copies of /var/log/pev.log too), whose outputs are newer than the backup. What the
# undone switch brought in where the old system had none goes aside with it (pev_rollback_brought),
# and so does what it laid where a host's link leads (pev_rollback_laid).
# Status 0 when done (or marked done at an earlier boot, whose loader step this boot ends where a
# cut stopped it), PEV_ROLLBACK_RESTARTS then "yes" when the boot loader's configuration of before
# is back (pev_rollback_restarts). Status 3, the reason logged and on the console, when it is
# refused with the root as it was, for a reason that no later boot mends: CONF names no store, a
# file system of ROOT's fstab cannot be mounted (its device waited for and its file system checked;
# the entry and mount's words named), the store is missing or empty, or holds no whole backup (no
# completion record: a backup cut short would delete from the root what it lacks), a nofail file
# system that is absent holds a tree the store saved (pev_rollback_left_saved: the restore would not
# be whole), or the restore refuses before it writes (pev_restore_store: a backup that does not fit
# on the file systems it lands on, among others); the caller takes the rollback entry away and boots
# the running system (pev_drop_rollback_entry). Once a restore of this rollback began
# (ROOT/.pev_rollback.began, written once its room is judged, before the first write) no refusal is
# status 3: the root is no longer the system that ran (pev_rollback_guard keeps it from starting).
# Status 1 otherwise (a restore that failed or stopped, a root that cannot be written): the rollback
# entry stays, and the next boot with rollback runs the restore again.
pev_boot_rollback() {
    local root=$1 conf=${2:-$1/etc/pev/pev.conf} store refused=3 status=0 before kept
    PEV_ROLLBACK_RESTARTS='' PEV_ROLLBACK_KEPT=''
    # A rollback that an earlier boot began: the root writable first, so that this boot's lines
    # wait on it (the boot log's file system may not be mounted yet).
    if [ -e "$root/$PEV_ROLLBACK_DONE_NAME" ] || [ -e "$root/$PEV_ROLLBACK_BEGAN_NAME" ]; then
        pev_writable "$root" >/dev/null 2>&1 || :
    fi
    if [ -e "$root/$PEV_ROLLBACK_DONE_NAME" ]; then
        if [ -e "$root/$PEV_ROLLBACK_BEGAN_NAME" ]; then
            pev_rollback_resume_loader "$root" "$conf"
            return
        fi
        log_info "pev: the rollback is done"
        pev_rollback_restarts "$root" "$conf" && PEV_ROLLBACK_RESTARTS=yes
        return 0
    fi
    PEV_HOST_FSTAB= kept=
    if [ -e "$root/$PEV_ROLLBACK_BEGAN_NAME" ]; then
        refused=1
        if [ -f "$root/$PEV_ROLLBACK_FSTAB_NAME" ]; then
            log_info "pev: resuming the rollback's restore; the host's file systems are mounted by /$PEV_ROLLBACK_FSTAB_NAME, the fstab that its first boot mounted by"
            PEV_HOST_FSTAB=$root/$PEV_ROLLBACK_FSTAB_NAME
        fi
        kept=$(pev_rollback_kept_store "$root") || kept=
    fi
    store=$(pev_conf_value "$conf" backup store_path)
    if [ -n "$kept" ]; then
        log_info "pev: the store is reached at $kept, where the rollback's first boot reached it (/$PEV_ROLLBACK_STORE_NAME)"
        store=$kept
    fi
    case $store in
        /*) ;;
        *)
            PEV_HOST_FSTAB=
            pev_rollback_refused "$refused" "$conf names no store ([backup] store_path '$store' is no absolute path)"
            return $refused
            ;;
    esac
    # The store's file systems first: read-only, unless one of them lies in a tree that the store
    # holds (a store in /var/pev-store on a /var of its own), which the restore writes.
    # (the store's path resolved inside the root: a link on its way is read as the root's system
    # reads it, and the file systems it leads to are mounted too)
    before=$PEV_FSTAB_MOUNTED
    status=0
    pev_store_mount "$root" "$store" ro || status=1
    if [ $status = 0 ] && pev_rollback_writes_holder "$root" "$PEV_STORE_AT" "$before"; then
        pev_fstab_umount "$before"
        pev_store_mount "$root" "$store" rw || status=1
    fi
    [ $status != 0 ] || store=$PEV_STORE_AT
    # (the root is made writable for the boot log alone)
    if [ $status != 0 ]; then
        PEV_HOST_FSTAB=
        # (what an earlier round of pev_store_mount mounted goes too)
        pev_fstab_umount "$before"
        pev_writable "$root" >/dev/null 2>&1 || :
        pev_rollback_refused "$refused" "the store $store cannot be read: $PEV_FSTAB_FAILURE"
        return $refused
    fi
    if ! pev_host_mount "$root" rw; then
        PEV_HOST_FSTAB=
        pev_writable "$root" >/dev/null 2>&1 || :
        pev_rollback_refused "$refused" "the host's file systems cannot be mounted below $root: $PEV_FSTAB_FAILURE"
        pev_fstab_umount "$before"
        return $refused
    fi
    PEV_HOST_FSTAB=
    pev_rollback_from "$root" "$conf" "$store" "$refused" || status=$?
    pev_host_umount
    pev_fstab_umount "$before"
    return $status
}

# pev_rollback_writes_holder ROOT STORE BEFORE: true when a file system that pev_fstab_mount
# mounted for STORE since PEV_FSTAB_MOUNTED read BEFORE lies in a tree that the store holds.
pev_rollback_writes_holder() {
    local dir rest=$PEV_FSTAB_MOUNTED
    while [ -n "$rest" ] && [ "$rest" != "$3" ]; do
        dir=${rest%%"$PEV_NL"*}
        rest=${rest#*"$PEV_NL"}
        pev_exists "$1$2/$(pev_top_name "${dir#"${1%/}"}")" && return 0
    done
    return 1
}

# pev_rollback_guard ROOT: status 1, the reason logged and on the console, while ROOT holds a
# rollback's restore that began and did not finish (ROOT/.pev_rollback.began without
# ROOT/.pev_rollback.done): neither the system that ran nor the restored one, such a root is never
# started; the rollback entry stays, and its next boot runs the restore again. (The done mark is
# written before the rollback entry goes: while the restore is not whole, that entry is there.)
pev_rollback_guard() {
    [ -e "$1/$PEV_ROLLBACK_BEGAN_NAME" ] && [ ! -e "$1/$PEV_ROLLBACK_DONE_NAME" ] || return 0
    log_error "pev: $1 is restored in part only (its rollback's restore began and did not finish): the boot stops here, before its init; the rollback entry stays, and its next boot runs the restore again"
    pev_console "pev: $1 is restored in part only: the boot stops here, before its init (the reason is in the lines above and in the boot log); the next boot of the rollback entry runs the restore again"
    return 1
}

# pev_rollback_refused STATUS REASON: the refusal of a rollback before anything was restored,
# logged and on the console.
pev_rollback_refused() {
    local then="the rollback entry stays and the next boot with rollback tries again"
    [ "$1" = 3 ] && then="the root stays as it is"
    log_error "pev: rollback refused: $2; $then"
    pev_console "pev: rollback refused: $2; $then"
}

# pev_rollback_untouched ROOT: what the rollback's restore of ROOT leaves as it is, one path a line
# (patterns as PEV_RESTORE_UNTOUCHED takes them), into PEV_ROLLBACK_UNTOUCHED: the rollback boot's
# and pre-rollback's count of the room judge's sort (pev_room_sort_size) keep to the same paths.
pev_rollback_untouched() {
    local root=$1 tree log
    # The boot log is this boot's record, the rollback entry's files below /boot stay until the
    # loader step (the room of /boot is judged with the rest, before anything is written); on each
    # tree of its own, the switch's aside folders stay for pev_retire_switch (the old content of
    # that tree as it stood at the switch, newer than the backup); the tool's folders that the root
    # holds (PEV_TOOL_FOLDERS: the workspace, the outputs and records of the upgrade and of the
    # rollback's preparation, newer than the backup too) stay as they are, as named and where
    # their links lead, and one that the root lacks comes back from the store.
    # (the tool's logs too, PEV_TOOL_LOGS: what the upgrade and pre-rollback wrote there since the
    # backup, rotated copies included)
    PEV_ROLLBACK_UNTOUCHED="$PEV_ROLLBACK_BOOT_FILES$PEV_NL/var/log/pev.log.[0-9]*"
    for tree in $PEV_TOOL_FOLDERS $PEV_TOOL_LOGS; do
        pev_resolve_within "$root" "$tree" && pev_exists "$root$PEV_RESOLVED" || continue
        PEV_ROLLBACK_UNTOUCHED="$PEV_ROLLBACK_UNTOUCHED$PEV_NL$tree"
        [ "$PEV_RESOLVED" != "$tree" ] && [ "$PEV_RESOLVED" != / ] || continue
        pev_rsync_literal "$PEV_RESOLVED"
        PEV_ROLLBACK_UNTOUCHED="$PEV_ROLLBACK_UNTOUCHED$PEV_NL$PEV_RULE"
    done
    while IFS= read -r tree; do
        [ -n "$tree" ] || continue
        PEV_ROLLBACK_UNTOUCHED="$PEV_ROLLBACK_UNTOUCHED$PEV_NL$tree/$PEV_ASIDE_NAME$PEV_NL$tree/$PEV_ROLLED_BACK_PREFIX.*$PEV_NL$tree/$PEV_EARLIER_SWITCH_PREFIX.*"
    done <<EOF_TREES
$(pev_rollback_trees "$root")
EOF_TREES
    log=${PEV_BOOT_LOG:-${PEV_LOG_FILE:-}}
    case $log in "${root%/}"/?*) PEV_ROLLBACK_UNTOUCHED="$PEV_ROLLBACK_UNTOUCHED$PEV_NL${log#"${root%/}"}" ;; esac
    # (the first boot's record of what the switch laid where the host's links lead, which
    # pev_rollback_laid reads after the restore)
    pev_resolve_within "$root" "$PEV_LAID_RECORD" && [ -f "$root$PEV_RESOLVED" ] &&
        PEV_ROLLBACK_UNTOUCHED="$PEV_ROLLBACK_UNTOUCHED$PEV_NL$PEV_LAID_RECORD"
    # (the host's entries that the switch kept beside the new system's: pev_kept_untouched)
    pev_kept_untouched "$root"
}

# pev_rollback_from ROOT CONF STORE REFUSED: pev_boot_rollback with the store's file systems
# mounted (STORE: its place inside ROOT, resolved); REFUSED is the status of a refusal.
pev_rollback_from() {
    local root=$1 conf=$2 store=$3 refused=$4 done_mark=$1/$PEV_ROLLBACK_DONE_NAME began=$1/$PEV_ROLLBACK_BEGAN_NAME
    local boot='' place status=0 marked='' keep log tree mounted_by='' room=resumed
    place=$(pev_fstab_place "$root" "$store")
    if ! pev_store_filled "$root$store"; then
        log_error "pev: the store '$store' of $conf is missing or empty$place; the root stays as it is"
        pev_console "pev: the store '$store' of $conf is missing or empty$place; the root stays as it is"
        return "$refused"
    fi
    # A backup cut short left a store that would delete from the root what it lacks: the system
    # that runs now is kept. The root is made writable for the boot log alone.
    if ! pev_backup_complete "$root$store"; then
        pev_writable "$root" >/dev/null 2>&1 || :
        pev_rollback_refused "$refused" "$(pev_backup_refusal "$store")"
        return "$refused"
    fi
    pev_writable "$root" || {
        log_error "pev: $root cannot be mounted read-write; nothing restored"
        return 1
    }
    # A resumed restore mounted the host by the copy of the fstab that its first boot mounted by:
    # the mounts it writes through are judged by that copy too, not by the root's fstab, which the
    # restore may have replaced in part.
    [ -e "$began" ] && [ -f "$root/$PEV_ROLLBACK_FSTAB_NAME" ] && mounted_by=$root/$PEV_ROLLBACK_FSTAB_NAME
    # A restore that must be whole leaves out no tree the store saved: an absent nofail disk under
    # which the store holds saved content refuses it before anything is written.
    if pev_rollback_left_saved "$root" "$store" "${mounted_by:-$root/etc/fstab}"; then
        if [ "$refused" = 3 ]; then
            pev_rollback_refused 3 "the $PEV_LEFT_POINT file system $PEV_LEFT_SPEC (nofail) is absent, and the backup saved $PEV_LEFT_POINT; attach it and prepare the rollback again; nothing is restored"
        else
            pev_rollback_refused 1 "the $PEV_LEFT_POINT file system $PEV_LEFT_SPEC (nofail) is absent, and the backup saved $PEV_LEFT_POINT; attach it"
        fi
        return "$refused"
    fi
    log_info "pev: rollback from $store$place"
    if [ ! -e "$began" ]; then
        # The began mark itself is written by the restore, once its room is judged and before its
        # first write (PEV_RESTORE_BEGAN): a cut while the judge counts leaves no mark, and the next
        # boot judges again rather than resume a copy that no judge admitted.
        if ! pev_rollback_keep "$root" "$store"; then
            log_error "pev: $root/$PEV_ROLLBACK_FSTAB_NAME or $root/$PEV_ROLLBACK_STORE_NAME cannot be written; nothing restored"
            return 1
        fi
        marked=yes room=all
    fi
    pev_rollback_untouched "$root"
    keep=$PEV_ROLLBACK_UNTOUCHED
    # (the room is judged before the first write; a restore that an earlier boot began is not
    # judged again: pev_restore_room; what it removes that the backup did not hold is kept in
    # /.pev_rolled_back.removed-TIME, on each mount it writes through at its top: lib-restore-kept.sh)
    PEV_RESTORE_FSTAB=$mounted_by PEV_RESTORE_UNTOUCHED=$keep PEV_RESTORE_ROOM=$room PEV_RESTORE_WHOLE=yes \
        PEV_RESTORE_KEEP="$PEV_ROLLED_BACK_PREFIX.removed-$(date +%Y%m%d%H%M%S)" \
        PEV_RESTORE_BEGAN=$began pev_restore_logged "$root$store" "$root" but-boot || status=$?
    if [ -n "$PEV_RESTORE_KEPT" ]; then
        PEV_ROLLBACK_KEPT=$PEV_RESTORE_KEPT
        pev_write_file "$root/$PEV_ROLLBACK_KEPT_NAME" "$PEV_ROLLBACK_KEPT" ||
            log_warn "pev: $root/$PEV_ROLLBACK_KEPT_NAME cannot be written; a later boot that ends this rollback does not name what was kept"
    fi
    if [ "$status" = 1 ] && [ -n "$marked" ]; then
        # Refused before anything was written (its line above): the root is still the system that
        # ran, so the mark goes and the refusal stands as one before any restore.
        rm -f -- "$began" "$root/$PEV_ROLLBACK_FSTAB_NAME" "$root/$PEV_ROLLBACK_STORE_NAME" && pev_sync "$root/"
        pev_rollback_refused "$refused" "the restore from $store was refused (the line above)"
        return "$refused"
    fi
    if [ "$status" != 0 ]; then
        log_error "pev: the restore from $store failed; the next boot with rollback runs it again"
        return 1
    fi
    pev_cut_point rollback
    pev_sync
    # (what the switch kept that the restore put back the same at its path goes)
    pev_kept_restored "$root"
    pev_exists "$root$store/boot" && boot=yes
    # shellcheck disable=SC2034  # read by the callers (pev-boot.sh, boot-rollback.sh)
    PEV_ROLLBACK_RESTARTS=$boot
    if [ -n "$boot" ]; then
        # The file systems that the restored fstab places at or below /boot (a /boot of its own,
        # the EFI system partition, which holds the boot loader's menu on UEFI) are mounted for
        # the restore of /boot and the loader step, in place of those of the fstab of before;
        # without one of them neither runs, and the rollback entry stays what the machine boots.
        pev_host_umount_at "$root" /boot
        if ! pev_boot_mount "$root"; then
            log_error "pev: /boot and the boot loader's configuration are not restored, the rollback entry stays; the next boot with rollback runs the restore again"
            pev_console "pev: /boot and the boot loader's configuration are not restored, the rollback entry stays (see $root/var/log/pev-boot.log)"
            return 1
        fi
        if ! PEV_RESTORE_UNTOUCHED="$PEV_ROLLBACK_BOOT_FILES
$PEV_LOADER_FILES" PEV_RESTORE_ROOM=no pev_restore_logged "$root$store" "$root" boot; then
            pev_boot_umount
            log_error "pev: the restore of /boot from $store failed; the next boot with rollback runs it again"
            return 1
        fi
        # The loader step writes the boot loader's menus into /boot and the EFI system partition:
        # never into a file system that the restore of /boot did not trust (the lines above).
        if [ -n "$PEV_RESTORE_LEFT" ]; then
            pev_boot_umount
            log_error "pev: the boot loader's configuration is not restored: the restore of /boot left a file system below it alone (the lines above); the next boot with rollback runs the restore again"
            pev_console "pev: the boot loader's configuration is not restored: the restore of /boot left a file system below it alone (see $root/var/log/pev-boot.log)"
            return 1
        fi
        pev_cut_point rollback_boot
        pev_sync
        pev_boot_umount
    fi
    pev_rollback_brought "$root" "$store" || return 1
    pev_rollback_laid "$root" "$store" || return 1
    pev_retire_switch "$root" "$PEV_ROLLED_BACK_PREFIX" || return 1
    # The restore is whole: marked so before the loader step gives the rollback entry up.
    if ! { printf '' >"$done_mark" && pev_sync "$done_mark" "$root/"; }; then
        log_error "pev: the rollback is restored whole, but $done_mark cannot be written; the next boot with rollback runs the restore again"
        return 1
    fi
    pev_cut_point rollback_done
    pev_rollback_loader "$root" "$store"
}

# pev_rollback_brought ROOT STORE: the top entries that the undone switch brought in where the old
# system had none (a step of its journal that renamed the new tree's entry to /NAME, and none that
# put a /NAME of the old system aside) and that the store does not hold either (STORE, inside
# ROOT): each goes aside with the switch, by a rename into its aside folder, which the rollback
# keeps in /.pev_rolled_back.* (pev_retire_switch), and is named in the log; one that is a mount
# point or lies on another file system than ROOT stays, and is named too. The journal's names are
# escaped (lib-journal.sh): each is decoded before it is judged. Run again after a cut, it goes on
# where the root stands. No journal (the first boot of the new system removed it): the
# root keeps what the new system brought in, unknown here. Status 1, logged, when a rename fails.
pev_rollback_brought() {
    local root=$1 journal=$1/$PEV_JOURNAL_NAME records tag n src dst name
    [ -f "$journal" ] && [ "$(pev_journal_state "$journal")" = complete ] || return 0
    # (the steps into a top entry, in one pass over the journal: a step into /NAME where another
    # step put an old system's /NAME aside is none, the restore brings the saved one back; the
    # names compared as the journal writes them)
    records=$(pev_journal_records "$journal" | awk '
        $1 == "step" { n++; line[n] = $0; to[n] = $4; from[$3] = 1 }
        END { for (i = 1; i <= n; i++) if (to[i] ~ /^\/[^\/.][^\/]*$/ && !(to[i] in from)) print line[i] }') || return 0
    while read -r tag n src dst; do
        [ "$tag" = step ] || continue
        pev_octal_decoded "$dst"
        dst=$PEV_DECODED
        case $dst in /*/* | / | "" | /.*) continue ;; /*) ;; *) continue ;; esac
        # (a host's entry that the switch kept beside the new system's comes from the aside folder:
        # the old system's own, not brought in)
        case $src in "/$PEV_ASIDE_NAME"/*) continue ;; esac
        name=${dst#/}
        pev_exists "$root$dst" && ! pev_exists "$root$2$dst" || continue
        pev_rollback_aside "$root" "$dst" "/$PEV_ASIDE_NAME/$name" \
            "$dst, which the undone switch brought in where the old system had none" "/$PEV_ASIDE_NAME/$name" ||
            { [ $? = 2 ] && continue; } || return 1
        log_info "pev: $dst, which the undone switch brought in where the old system had none, goes aside with the switch (kept in /$PEV_ROLLED_BACK_PREFIX.*)"
        pev_cut_point rollback_brought
    done <<EOF_STEPS
$records
EOF_STEPS
}

# The folder of the switch's aside folder that keeps what the rollback takes out of the folders
# that the host's links lead to (pev_rollback_laid), each entry at its path below it.
PEV_LAID_NAME=.pev_laid
# The entries that one call of mv renames into it.
PEV_LAID_CHUNK=${PEV_LAID_CHUNK:-4000}

# The first boot's record of what the switch laid where a host's links lead (pev_laid_entries of
# its journal), for a rollback made once the journal is gone; the restore leaves it as it is.
PEV_LAID_RECORD=/opt/pev/upgrade_laid

# pev_first_boot_laid ROOT JOURNAL: at the first boot, before JOURNAL goes, what its switch laid
# where a host's links lead (pev_laid_entries, escaped as the journal has them) written to ROOT's
# PEV_LAID_RECORD: beside it, flushed, renamed into it and its folder flushed, so that a cut leaves
# the journal or the record. Nothing laid: nothing written. Status 1 when it cannot be written.
pev_first_boot_laid() {
    local laid
    laid=$(pev_journal_records "$2" | pev_laid_entries)
    [ -n "$laid" ] || return 0
    mkdir -p "$1${PEV_LAID_RECORD%/*}" && pev_write_file "$1$PEV_LAID_RECORD" "$laid"
}

# pev_rollback_laid ROOT STORE: the entries that the undone switch laid where a host's link leads
# (its journal's "laid PATH TARGET" records: the steps, or a batch's entries, from PATH/NAME to
# TARGET/NAME; /var/lib/pgsql -> /data/pgsql; once the first boot removed the journal, its record
# PEV_LAID_RECORD of them) go aside with the switch: each that is still at
# TARGET/NAME, on the root's file system (where the switch laid it: the workspace's) with no link
# on its way, no mount point, and that the store does not hold (STORE, inside ROOT: the restore
# put back the host's own there) is renamed to /.pev_old/.pev_laid/TARGET/NAME, which the rollback
# keeps in /.pev_rolled_back.* (pev_retire_switch), and named in the log with where it went;
# nothing else of the host's there is touched. The entries of one TARGET are judged together and
# renamed many a call (pev_rollback_laid_in: tens of thousands of them take seconds, where a
# rename, two flushes and a log line each took minutes). A rename is the one
# change of each entry, so run
# again after a cut it goes on where the tree stands: an entry that is at its kept place already is
# named again. The aside folder of the switch that the first boot removed is made anew for them
# (pev_retire_switch retires it all the same). Neither journal nor record: nothing is known of what
# was laid. The record goes once every entry is kept (a cut before leaves it for the next run).
# Status 1, logged, when a rename fails.
pev_rollback_laid() {
    local root=$1 journal=$1/$PEV_JOURNAL_NAME record='' laid pairs path target
    if pev_resolve_within "$root" "$PEV_LAID_RECORD" && [ -f "$root$PEV_RESOLVED" ]; then
        record=$root$PEV_RESOLVED
    fi
    if [ -f "$journal" ] && [ "$(pev_journal_state "$journal")" = complete ]; then
        laid=$(pev_journal_records "$journal" | pev_laid_entries)
    elif [ -n "$record" ]; then
        laid=$(cat -- "$record") || {
            log_error "pev: the record $PEV_LAID_RECORD of what the undone switch laid where the host's links lead cannot be read; the next boot with rollback tries again"
            return 1
        }
    else
        return 0
    fi
    PEV_LAID_WORK=${TMPDIR:-/tmp}/pev-laid.$$
    if ! { rm -rf -- "$PEV_LAID_WORK" && mkdir -p -- "$PEV_LAID_WORK" && printf '%s\n' "$laid" >"$PEV_LAID_WORK/all"; }; then
        log_error "pev: no working folder for the entries that the undone switch laid where the host's links lead ($PEV_LAID_WORK); the next boot with rollback tries again"
        return 1
    fi
    # (each folder that entries were laid in once, in the order of its first entry)
    pairs=$(awk 'NF == 3 && !(($1 " " $2) in seen) { seen[$1 " " $2] = 1; print $1, $2 }' "$PEV_LAID_WORK/all")
    PEV_LAID_COUNT=0
    while read -r path target; do
        [ -n "$target" ] || continue
        pev_rollback_laid_in "$root" "$2" "$path" "$target" || { rm -rf -- "$PEV_LAID_WORK"; return 1; }
    done <<EOF_LAID
$pairs
EOF_LAID
    rm -rf -- "$PEV_LAID_WORK"
    [ "$PEV_LAID_COUNT" = 0 ] || log_info "pev: $PEV_LAID_COUNT entries that the undone switch laid where the host's links lead are kept with it in /$PEV_ROLLED_BACK_PREFIX.*/$PEV_LAID_NAME"
    if [ -n "$record" ] && ! { rm -f -- "$record" && pev_sync "${record%/*}/"; }; then
        log_error "pev: the record $PEV_LAID_RECORD of what the undone switch laid could not be removed; the next boot with rollback tries again"
        return 1
    fi
    return 0
}

# pev_rollback_laid_in ROOT STORE PATH TARGET: for pev_rollback_laid, the entries of
# PEV_LAID_WORK/all laid from PATH into TARGET (escaped, as the journal has them): the folder's own
# checks (no link on the way to it now, on the root's file system) and its mount points once, each
# entry judged by the shell's own tests; those that go renamed PEV_LAID_CHUNK a call (xargs; one
# rename each where the image has none), both folders flushed after each call, its entries judged
# again and named in the log at once, then the test's cut point "rollback_laid/K" after the K-th.
# PEV_LAID_COUNT grows by those kept. Status 1, logged, when a rename fails.
pev_rollback_laid_in() {
    local root=$1 work=$PEV_LAID_WORK target here kept why='' mounted name n part=1 count=0 parts=0
    pev_octal_decoded "$4"
    target=$PEV_DECODED
    case $target in /?*) ;; *) return 0 ;; esac
    kept=/$PEV_ASIDE_NAME/$PEV_LAID_NAME$target
    # (a link on the way to TARGET now: its entries are looked for where it leads inside ROOT, and
    # named, none renamed)
    here=$root$target
    if ! pev_resolve_within "$root" "$target"; then
        why=link
    elif [ "$PEV_RESOLVED" != "$target" ]; then
        why=link here=$root$PEV_RESOLVED
    elif [ -d "$here" ] && [ "$(pev_device "$here/.")" != "$(pev_device "$root")" ]; then
        why=own
    fi
    # (the names in TARGET that are mount points, escaped, each between line ends)
    pev_escaped "$root$target/"
    pev_mount_table || :
    mounted=$PEV_NL$(printf '%s\n' "$PEV_MOUNTS" | PEV_L_AT=$PEV_ESCAPED awk '
        index($4, ENVIRON["PEV_L_AT"]) == 1 { n = substr($4, length(ENVIRON["PEV_L_AT"]) + 1); if (n != "" && n !~ /\//) print n }')$PEV_NL
    rm -f -- "$work"/go.* "$work"/said*
    # (the said lines: I NAME, kept already; L, T, M NAME, it stays (a link on the way, its kept
    # place taken, a mount point or another file system); A NAME, it goes)
    while IFS= read -r name; do
        case $name in "" | . | .. | */*) continue ;; esac
        n=$name
        case $n in *\\*) pev_octal_decoded "$n" && n=$PEV_DECODED ;; esac
        if ! pev_exists "$here/$n"; then
            ! pev_exists "$root$kept/$n" || printf 'I %s\n' "$name" >>"$work/said"
            continue
        fi
        ! pev_exists "$root$2$target/$n" || continue
        if [ "$why" = link ]; then
            printf 'L %s\n' "$name" >>"$work/said"
        elif [ "$why" = own ]; then
            printf 'M %s\n' "$name" >>"$work/said"
        else
            case $mounted in
                *"$PEV_NL$name$PEV_NL"*) printf 'M %s\n' "$name" >>"$work/said" ;;
                *)
                    if pev_exists "$root$kept/$n"; then
                        printf 'T %s\n' "$name" >>"$work/said"
                    else
                        printf '%s\n' "$name" >>"$work/said.$part"
                        printf '%s\000' "$n" >>"$work/go.$part"
                        count=$((count + 1))
                        [ $((count % PEV_LAID_CHUNK)) != 0 ] || part=$((part + 1))
                    fi
                    ;;
            esac
        fi
    done <<EOF_NAMES
$(PEV_L_PATH=$3 PEV_L_TARGET=$4 awk 'NF == 3 && $1 == ENVIRON["PEV_L_PATH"] && $2 == ENVIRON["PEV_L_TARGET"] &&
    !($3 in seen) { seen[$3] = 1; print $3 }' "$work/all")
EOF_NAMES
    if [ -s "$work/said" ]; then
        pev_laid_said "$3" "$4" I INFO "$work/said"
        pev_laid_said "$3" "$4" LTM WARNING "$work/said"
        PEV_LAID_COUNT=$((PEV_LAID_COUNT + $(grep -c '^I' "$work/said")))
    fi
    [ "$count" != 0 ] || return 0
    if ! mkdir -p -- "$root$kept" || [ "$(pev_device "$root$kept/.")" != "$(pev_device "$root")" ]; then
        log_error "pev: the folder $kept that keeps the entries the undone switch laid in $(pev_kept_shown "$4") cannot be made on the root's file system; the next boot with rollback tries again"
        return 1
    fi
    # (each part a call of mv, never a copy: both folders on the root's file system; then each of
    # its entries gone from TARGET and at its kept place, else a rename failed, and named)
    while [ -s "$work/go.$((parts + 1))" ]; do
        parts=$((parts + 1))
        if command -v xargs >/dev/null 2>&1; then
            (cd "$root$target" && xargs -0 -r mv -n -t "$root$kept" -- <"$work/go.$parts") || :
        else
            while IFS= read -r name; do
                n=$name
                case $n in *\\*) pev_octal_decoded "$n" && n=$PEV_DECODED ;; esac
                mv -n -T -- "$root$target/$n" "$root$kept/$n" || break
            done <"$work/said.$parts"
        fi
        pev_sync "$root$target/" "$root$kept/"
        while IFS= read -r name; do
            n=$name
            case $n in *\\*) pev_octal_decoded "$n" && n=$PEV_DECODED ;; esac
            pev_exists "$root$target/$n" || ! pev_exists "$root$kept/$n" || continue
            log_error "pev: the entries that the undone switch laid in $(pev_kept_shown "$4"), where the host's link $(pev_kept_shown "$3") leads, could not all go aside ($(pev_kept_shown "$4/$name") among them); the next boot with rollback tries again"
            return 1
        done <"$work/said.$parts"
        sed 's/^/A /' "$work/said.$parts" >"$work/said"
        pev_laid_said "$3" "$4" A INFO "$work/said"
        PEV_LAID_COUNT=$((PEV_LAID_COUNT + $(grep -c '' "$work/said")))
        pev_cut_point "rollback_laid/$parts"
    done
}

# pev_laid_said PATH TARGET KINDS LEVEL FILE: the lines of FILE of the KINDS (letters, as
# pev_rollback_laid_in writes them) named in the log at LEVEL, each entry by its path and where
# it was laid (PATH/NAME, TARGET/NAME).
pev_laid_said() {
    PEV_L_PATH=$1 PEV_L_TARGET=$2 PEV_L_AT="/$PEV_ASIDE_NAME/$PEV_LAID_NAME" \
        PEV_L_KEPT="/$PEV_ROLLED_BACK_PREFIX.*/$PEV_LAID_NAME" awk -v kinds="$3" '
        function shown(s) { gsub(/\\040/, " ", s); gsub(/\\011/, "\t", s); return s }
        index(kinds, $1) {
            n = substr($0, 3); p = ENVIRON["PEV_L_PATH"]; t = ENVIRON["PEV_L_TARGET"]
            what = "the new system'"'"'s " shown(p "/" n) " laid at " shown(t "/" n)
            leads = what ", where the host'"'"'s link " shown(p) " leads"
            if ($1 == "I") print "pev: " leads ", is kept already (in " ENVIRON["PEV_L_KEPT"] shown(t) "/)"
            else if ($1 == "L") print "pev: " what " stays: a link lies on the way to " shown(t) " now"
            else if ($1 == "M") print "pev: " leads ", stays: it is a mount point or on a file system of its own"
            else if ($1 == "T") print "pev: " leads ", stays: " ENVIRON["PEV_L_AT"] shown(t "/" n) " is taken"
            else print "pev: " leads ", goes aside with the switch (kept in " ENVIRON["PEV_L_KEPT"] shown(t) "/)"
        }' "$5" | pev_log_lines "$4"
}

# pev_rollback_aside ROOT FROM AT WHAT SHOWN: the entry FROM renamed to AT (paths inside ROOT; AT
# in the switch's aside folder, its folders made), both folders flushed; WHAT names the entry in
# the log, SHOWN names AT there. Status 2, logged, when it stays: it is a mount point or on another
# file system than ROOT (never copied), or AT is taken; 1, logged, when the rename fails.
pev_rollback_aside() {
    if pev_mounted "$1$2" || [ "$(pev_device "$1$2")" != "$(pev_device "$1")" ]; then
        log_warn "pev: $4, stays: it is a mount point or on a file system of its own"
        return 2
    fi
    if pev_exists "$1$3"; then
        log_warn "pev: $4, stays: $5 is taken"
        return 2
    fi
    if ! { mkdir -p -- "$1${3%/*}" && mv -T -- "$1$2" "$1$3" && pev_sync "$1${3%/*}/" "$1${2%/*}/"; }; then
        log_error "pev: $4, could not go aside; the next boot with rollback tries again"
        return 1
    fi
}

# pev_laid_entries: of the journal's records on standard input, "PATH TARGET NAME" (escaped, as
# the journal writes them) for each entry that a step or a batch renamed from PATH/NAME to
# TARGET/NAME of a "laid PATH TARGET" record, once each.
pev_laid_entries() {
    awk '
        function folder(p) { sub(/\/[^\/]*$/, "", p); return p }
        function base(p) { sub(/.*\//, "", p); return p }
        $1 == "laid" && NF == 3 { laid[$2 " " $3] = 1; next }
        $1 == "step" && NF == 4 { from[++c] = $3; to[c] = $4; next }
        $1 == "batch" && NF == 4 { bfrom[$2] = $3; bto[$2] = $4; next }
        $1 == "entry" && NF == 3 { en[++e] = $2; ename[e] = $3 }
        END {
            for (i = 1; i <= c; i++) {
                n = base(from[i])
                if (n != base(to[i]) || !((folder(from[i]) " " folder(to[i])) in laid)) continue
                line = folder(from[i]) " " folder(to[i]) " " n
                if (!(line in seen)) { seen[line] = 1; print line }
            }
            for (i = 1; i <= e; i++) {
                k = en[i]
                if (!(k in bfrom) || !((bfrom[k] " " bto[k]) in laid)) continue
                line = bfrom[k] " " bto[k] " " ename[i]
                if (!(line in seen)) { seen[line] = 1; print line }
            }
        }'
}

# pev_rollback_left_saved ROOT STORE FSTAB: status 0 when a nofail file system of FSTAB that the
# host's mounts left out (PEV_HOST_LEFT_OUT: its disk absent) has its mount point where the store
# (STORE, inside ROOT) holds saved content: its mount point and its device as the fstab names it
# into PEV_LEFT_POINT and PEV_LEFT_SPEC, the first in the order they were left out. An entry left
# out as it lies below such a one is judged by that one. Status 1 when there is none.
pev_rollback_left_saved() {
    local point
    PEV_LEFT_POINT='' PEV_LEFT_SPEC=''
    while IFS= read -r point; do
        [ -n "$point" ] && pev_fstab_entry "$3" "$point" || continue
        case ,$PEV_FS_OPTS, in *,nofail,*) ;; *) continue ;; esac
        pev_saved_below "$1$2$point" || continue
        PEV_LEFT_POINT=$point PEV_LEFT_SPEC=$PEV_FS_SPEC
        return 0
    done <<EOF_LEFT_OUT
${PEV_HOST_LEFT_OUT:-}
EOF_LEFT_OUT
    return 1
}

# pev_saved_below PATH: true when the store's PATH holds saved content: an entry that is no folder,
# or a folder with an entry in it other than an empty lost+found (what fsck keeps at the top of a
# file system).
pev_saved_below() {
    local name
    pev_exists "$1" || return 1
    [ -d "$1" ] && [ ! -L "$1" ] || return 0
    for name in "$1"/* "$1"/.[!.]* "$1"/..?*; do
        pev_exists "$name" || continue
        [ "${name##*/}" = lost+found ] && [ -d "$name" ] && [ ! -L "$name" ] && [ -z "$(ls -A -- "$name" 2>/dev/null)" ] &&
            continue
        return 0
    done
    return 1
}

# pev_rollback_loader ROOT STORE: the loader step of a whole restore, marked done, with the store's
# file systems mounted: the boot loader's configuration of the store's /boot brought back
# (pev_restore_loader) with every file system at or below /boot mounted, then the rollback entry's
# kernel and image removed, flushed; the upgrade's saved loader of before dropped; then the mark
# of the restore's start goes (done alone: the rollback is over), flushed, and after it the copy of
# its fstab and the kept place of its store, flushed. Each step may run again after a cut (what is
# left after the mark of the start went, pev_rollback_tidy removes). Status 1, logged, when the
# configuration is not back: the marks stay, and the next boot of the rollback entry (which then
# still starts), or the guard of the restored system's image, runs the step again.
pev_rollback_loader() {
    local root=$1 store=$2 file
    if pev_exists "$root$store/boot"; then
        if ! pev_boot_mount "$root"; then
            log_error "pev: the boot loader's configuration is not restored, the rollback entry stays; the next boot with rollback restores it"
            return 1
        fi
        if ! pev_restore_loader "$root$store" "$root"; then
            pev_boot_umount
            log_error "pev: the boot loader's configuration is not restored; the next boot with rollback runs the restore again"
            return 1
        fi
        log_info "pev: /boot is back; the rollback entry's kernel and image go"
        printf '%s\n' "$PEV_ROLLBACK_BOOT_FILES" | while IFS= read -r file; do
            rm -f -- "$root$file"
        done
        pev_sync
        pev_boot_umount
    fi
    # The upgrade's copy of the boot loader of before (kept where /opt is a file system of its
    # own, which the restore leaves alone) is over.
    pev_drop_saved_loader "$root"
    # Done: the mark of a restore under way goes (a cut before leaves both, which reads as done),
    # so that a later rollback's refusal is one before any restore again; then what the restore's
    # later steps read beside it.
    # (what the restore kept, as the boot that restored noted it)
    if [ -z "${PEV_ROLLBACK_KEPT:-}" ] && [ -f "$root/$PEV_ROLLBACK_KEPT_NAME" ]; then
        read -r PEV_ROLLBACK_KEPT <"$root/$PEV_ROLLBACK_KEPT_NAME" 2>/dev/null || PEV_ROLLBACK_KEPT=
    fi
    rm -f -- "$root/$PEV_ROLLBACK_BEGAN_NAME" && pev_sync "$root/" && pev_rollback_drop_kept "$root"
    log_info "pev: the rollback is done${PEV_ROLLBACK_KEPT:+; it kept $PEV_ROLLBACK_KEPT}"
}

# pev_rollback_drop_kept ROOT: the copy of the fstab, the kept place of the store and the note of
# what the restore kept beside the marks (and the note's temporary that a cut left) removed,
# flushed.
pev_rollback_drop_kept() {
    pev_exists "$1/$PEV_ROLLBACK_FSTAB_NAME" || pev_exists "$1/$PEV_ROLLBACK_STORE_NAME" ||
        pev_exists "$1/$PEV_ROLLBACK_KEPT_NAME" || pev_exists "$1/$PEV_ROLLBACK_KEPT_NAME.new" || return 0
    rm -f -- "$1/$PEV_ROLLBACK_FSTAB_NAME" "$1/$PEV_ROLLBACK_STORE_NAME" "$1/$PEV_ROLLBACK_KEPT_NAME" \
        "$1/$PEV_ROLLBACK_KEPT_NAME.new" && pev_sync "$1/"
}

# pev_rollback_resume_loader ROOT CONF: pev_boot_rollback of a whole restore whose loader step a
# cut may have stopped (both marks there): the step run again (pev_rollback_loader) on ROOT made
# writable, with the file systems that hold the store mounted read-only, the store reached as the
# restore reached it: at its kept place (PEV_ROLLBACK_STORE_NAME), by the copy of the fstab that the
# restore mounted by (PEV_ROLLBACK_FSTAB_NAME); without that place, the store of CONF (the restored
# one) as ROOT resolves it. Its status; PEV_ROLLBACK_RESTARTS "yes" when the store holds /boot and
# the step ended.
pev_rollback_resume_loader() {
    local root=$1 store before=$PEV_FSTAB_MOUNTED status=0
    log_info "pev: the rollback's restore is whole; its loader step ends now"
    if ! store=$(pev_rollback_kept_store "$root"); then
        store=$(pev_conf_value "$2" backup store_path)
        case $store in
            /*) ;;
            *)
                log_error "pev: $2 names no store ([backup] store_path '$store' is no absolute path); the rollback's loader step cannot end"
                return 1
                ;;
        esac
    fi
    if ! pev_writable "$root"; then
        log_error "pev: $root cannot be mounted read-write; the rollback's loader step cannot end"
        return 1
    fi
    PEV_HOST_FSTAB=
    [ -f "$root/$PEV_ROLLBACK_FSTAB_NAME" ] && PEV_HOST_FSTAB=$root/$PEV_ROLLBACK_FSTAB_NAME
    pev_store_mount "$root" "$store" ro || status=1
    PEV_HOST_FSTAB=
    if [ $status != 0 ]; then
        log_error "pev: the store $store cannot be read: $PEV_FSTAB_FAILURE; the rollback's loader step cannot end"
        pev_fstab_umount "$before"
        return 1
    fi
    pev_rollback_loader "$root" "$PEV_STORE_AT" || status=1
    [ $status = 0 ] && pev_exists "$root$PEV_STORE_AT/boot" && PEV_ROLLBACK_RESTARTS=yes
    pev_fstab_umount "$before"
    return $status
}

# pev_rollback_keep ROOT STORE: what the restore's later steps read, beside the marks: ROOT's
# fstab, which the host's file systems were mounted by (PEV_ROLLBACK_FSTAB_NAME; no fstab: no
# copy), and STORE, the place inside ROOT where the store was reached (PEV_ROLLBACK_STORE_NAME);
# each written beside its place, flushed and renamed into it.
pev_rollback_keep() {
    local to=$1/$PEV_ROLLBACK_FSTAB_NAME
    rm -f -- "$to" "$to.new" || return 1
    if [ -f "$1/etc/fstab" ]; then
        cp -- "$1/etc/fstab" "$to.new" && pev_sync "$to.new" && mv -f -- "$to.new" "$to" && pev_sync "$1/" || return 1
    fi
    pev_write_file "$1/$PEV_ROLLBACK_STORE_NAME" "$2"
}

# pev_rollback_kept_store ROOT: the place of the store that the rollback's first boot kept beside
# its marks (an absolute path inside ROOT) on standard output; status 1 when none is kept.
pev_rollback_kept_store() {
    local kept=''
    [ -f "$1/$PEV_ROLLBACK_STORE_NAME" ] && [ ! -L "$1/$PEV_ROLLBACK_STORE_NAME" ] || return 1
    read -r kept <"$1/$PEV_ROLLBACK_STORE_NAME" 2>/dev/null
    case $kept in /*) printf '%s\n' "$kept" ;; *) return 1 ;; esac
}

# pev_rollback_tidy ROOT [CONF [LOG]]: at a boot of the restored system (the guard before the switch
# into ROOT, which its image runs at every boot), the end of its rollback where a cut stopped it
# after the restore was whole. Both marks: the loader step runs again (pev_rollback_resume_loader,
# the store of CONF, default ROOT's /etc/pev/pev.conf): the boot loader's configuration of the
# store's /boot, the rollback entry's kernel and image removed, then the marks, the copy of the
# fstab and the kept place of the store, each removal flushed; its lines go to the boot log LOG
# (default ROOT/var/log/pev-boot.log, pev_boot_log), with those that a cut left waiting, joined
# there at the end. The done mark alone: what a cut left after the mark of the start went (the copy
# of the fstab, the kept place of the store) removed. And whatever the marks: the lines of LOG
# that an earlier boot left waiting on the root, or a join of them that a cut stopped
# (pev_log_left), joined to LOG once; a waiting entry that no join takes removed. ROOT is made writable for that and read-only again after,
# when it was so. Status 1 when the step did not end or the waiting lines could not join (logged):
# the marks and the lines stay, and the next boot ends it.
pev_rollback_tidy() {
    local root=$1 status=0 ro='' step='' log="${3:-$1/var/log/pev-boot.log}"
    if [ -e "$root/$PEV_ROLLBACK_DONE_NAME" ]; then
        if [ -e "$root/$PEV_ROLLBACK_BEGAN_NAME" ]; then
            step=loader
        elif pev_exists "$root/$PEV_ROLLBACK_FSTAB_NAME" || pev_exists "$root/$PEV_ROLLBACK_STORE_NAME" ||
            pev_exists "$root/$PEV_ROLLBACK_KEPT_NAME" || pev_exists "$root/$PEV_ROLLBACK_KEPT_NAME.new"; then
            step=kept
        fi
    fi
    [ -n "$step" ] || pev_log_left "$root" "$log" || return 0
    pev_mount_rw "$root" || ro=yes
    case $step in
        loader)
            pev_boot_log "$root" "$log"
            pev_rollback_resume_loader "$root" "${2:-$root/etc/pev/pev.conf}" || status=1
            pev_boot_log_end
            ;;
        kept) pev_writable "$root" && pev_rollback_drop_kept "$root" || status=1 ;;
    esac
    if pev_log_left "$root" "$log"; then
        if pev_writable "$root" && pev_log_left "$root" "$log" drop; then
            pev_boot_log "$root" "$log"
            pev_boot_log_end
        fi
        if pev_log_left "$root" "$log"; then
            log_warn "pev: the lines that an earlier boot left waiting on $root could not join $log; the next boot joins them"
            status=1
        fi
    fi
    if [ -n "$ro" ]; then
        pev_sync
        pev_mounts_changed
        mount -o remount,ro "$root" 2>/dev/null || :
    fi
    return $status
}

# pev_rollback_trees ROOT: the trees of their own of ROOT's fstab (pev_trees_of) and the
# top-level folders that this step mounted a file system at (those of the fstab it mounted by),
# one a line, each once.
pev_rollback_trees() {
    local dir
    {
        pev_trees_of "$1"
        while IFS= read -r dir; do
            dir=${dir#"${1%/}"}
            case $dir in /*/* | / | "") ;; /*) printf '%s\n' "$dir" ;; esac
        done <<EOF_MOUNTED
$PEV_HOST_MOUNTED
EOF_MOUNTED
    } | awk 'NF && !seen[$0]++'
}

# pev_restore_logged STORE ROOT PART: pev_restore_store, its lines (what it left alone, why it
# refused, rsync's errors) logged once it ends, those of the mounts it left alone into
# PEV_RESTORE_LEFT, what its line of the entries it kept says into PEV_RESTORE_KEPT ("N entries
# that ... in PLACES", pev_restore_keep_removed); its status. The lines of a long copy on how far
# it is are logged as it runs (pev_restore_progress), on this shell's output (descriptor 6 of the
# restore).
PEV_RESTORE_LEFT=
pev_restore_logged() {
    local out line
    PEV_RESTORE_LEFT='' PEV_RESTORE_KEPT=''
    {
        out=$(PEV_RESTORE_SAY=pev_restore_logged_progress pev_restore_store "$@" 2>&1 && echo "status 0" ||
            echo "status $?")
    } 6>&1
    while IFS= read -r line; do
        case $line in
            "status "[0-9]*) return "${line#status }" ;;
            "pev_restore_store: kept "*)
                PEV_RESTORE_KEPT=${line#pev_restore_store: kept }
                log_info "pev: kept $PEV_RESTORE_KEPT"
                ;;
            "pev_restore_store: left alone "*)
                PEV_RESTORE_LEFT=$PEV_RESTORE_LEFT$line$PEV_NL
                log_warn "$line"
                ;;
            ?*) log_warn "$line" ;;
        esac
    done <<EOF_LINES
$out
EOF_LINES
    return 2
}

# pev_restore_logged_progress LINE: a line of pev_restore_progress logged, onto the output of
# pev_restore_logged's caller.
pev_restore_logged_progress() {
    log_info "$1" >&6 2>&6
}

# pev_rollback_restarts ROOT [CONF]: true when a whole rollback of ROOT may restart the machine:
# the store of CONF (default ROOT's /etc/pev/pev.conf) holds /boot, whose restore brought back the
# boot loader's configuration of before the upgrade and took the rollback entry's kernel and image
# away. Without it the boot loader would start the rollback entry again at every restart. The
# file systems of ROOT's fstab that hold the store are mounted read-only for the question.
pev_rollback_restarts() {
    local store before=$PEV_FSTAB_MOUNTED status=1
    store=$(pev_conf_value "${2:-$1/etc/pev/pev.conf}" backup store_path)
    case $store in /*) ;; *) return 1 ;; esac
    pev_store_mount "$1" "$store" ro && pev_exists "$1$PEV_STORE_AT/boot" && status=0
    pev_fstab_umount "$before"
    return $status
}
