#!/bin/sh
# lib-restore-kept.sh, of the boot library (sourced by lib.sh): what a restore removes that its
# backup did not hold, kept rather than deleted. With PEV_RESTORE_KEEP (a folder's name,
# NAME-STAMP: the rollback's /.pev_rolled_back.removed-TIME) every entry of the root that the copy
# would delete (the store lacks it) is moved into that folder, at its own path below it, before the
# copy: on the file system of the place it lies in (the root's top, or the top of each mount below
# the root that the restore writes through), by rsync's own backup of what it deletes (a rename
# there; nothing is copied). The copy that follows then finds nothing to delete but an entry that
# the store holds as another kind (a folder where it saved a file), which it replaces, and what
# the tool itself laid into the new system (pev_restore_tool_laid), which is not kept. The room
# judge counts none of the kept entries as freed (lib-restore-room.awk, "keep"), and the folders
# made on their way as spent. Needs lib-common.sh, lib-restore.sh, lib-first-boot.sh and
# lib-switch-fs.sh (the names of what the tool lays).

# pev_restore_kept_rules: with PEV_RESTORE_KEEP, the kept folders (of this restore and of an earlier
# one that a cut stopped: NAME-*) at the top of each mount that the restore writes through
# (PEV_RESTORED_THROUGH) added to rules (sets it), so that neither the copy nor the room judge
# takes them for the tree's own. Status 0.
pev_restore_kept_rules() {
    local point
    [ -n "${PEV_RESTORE_KEEP:-}" ] || return 0
    while IFS= read -r point; do
        [ -n "$point" ] || continue
        pev_octal_decoded "$point"
        pev_pattern_literal "$PEV_DECODED/${PEV_RESTORE_KEEP%-*}-"
        rules="${rules}P $PEV_RULE*$PEV_NL"
    done <<EOF_THROUGH
${PEV_RESTORED_THROUGH:-}
EOF_THROUGH
    return 0
}

# pev_restore_keep_removed ENTRY...: with PEV_RESTORE_KEEP, what the copy of the store's ENTRYs
# would delete from the held root moved into the kept folders, one pass of rsync for each place
# (the root's top and each mount that the restore writes through, the mounts below a place left to
# their own pass), which deletes only (--existing --ignore-existing) and keeps what it deletes
# (--backup-dir: the place's PEV_RESTORE_KEEP folder). A line on standard error counts the entries
# kept and names their folders (paths inside the root): "pev_restore_store: kept N entries ...".
# Reads held_root, held_store, rules. Status 2 when rsync fails (what it kept stays kept; the
# restore run again goes on where the root stands).
pev_restore_keep_removed() {
    local out
    [ -n "${PEV_RESTORE_KEEP:-}" ] || return 0
    out=$(cd -P -- "$held_root" && pev_restore_keep_passes "$@") || {
        [ -z "$out" ] || printf '%s\n' "$out" >&2
        return 2
    }
    [ -n "$out" ] || return 0
    printf '%s\n' "$out" >&2
    pev_sync
}

# pev_restore_keep_passes ENTRY...: pev_restore_keep_removed in the held root (the working folder):
# its line on standard output where it kept any entry.
pev_restore_keep_passes() {
    local place point count=0 n where='' status=0
    set -- "$@" "" "$PEV_NL"
    while IFS= read -r place; do
        if [ -n "$place" ]; then
            pev_octal_decoded "$place"
            place=$PEV_DECODED
            pev_exists ".$place" || continue
        fi
        n=$(pev_restore_keep_pass "$place" "$@") || status=2
        case $n in "" | *[!0-9]*) n=0 ;; esac
        [ "$n" = 0 ] || {
            count=$((count + n))
            where="$where${where:+, }$place/$PEV_RESTORE_KEEP"
        }
        [ $status = 0 ] || break
    done <<EOF_PLACES

${PEV_RESTORED_THROUGH:-}
EOF_PLACES
    if [ $status != 0 ]; then
        echo "pev_restore_store: the entries that the copy removes could not all be kept (rsync failed); nothing more is restored"
        return 2
    fi
    [ "$count" = 0 ] && return 0
    if [ "$count" = 1 ]; then n="1 entry"; else n="$count entries"; fi
    echo "pev_restore_store: kept $n that the restore removed, which its backup did not hold, in $where"
}

# pev_restore_keep_pass PLACE ENTRY... "" NL: one pass of pev_restore_keep_passes for PLACE (a path
# inside the root, "" for its top), ENTRY... the store's entries (those before the empty argument):
# the number of entries kept on standard output; status 1 when rsync fails (its lines on standard
# error).
pev_restore_keep_pass() {
    local place=$1 top point name kept
    shift
    top=${place#/}
    top=${top%%/*}
    kept=${place#/}${place:+/}$PEV_RESTORE_KEEP
    # (-pgo: the folders made on the way to a kept entry take the mode and owner of those they
    # stand for, a folder of root's alone among them; the kept entries move as they are)
    # The sources (the store's entries; for a mount, the one it lies in), after the pass's own
    # rules, in their order (the first that matches counts): the other places below it left to
    # their own passes, and a mount's pass held to what lies in it.
    for name; do
        shift
        [ -n "$name" ] || break
        [ -z "$top" ] || [ "$name" = "$top" ] || continue
        set -- "$@" "$held_store/$name"
    done
    shift
    [ $# -gt 0 ] || { echo 0; return 0; }
    set -- -- "$@"
    if [ -n "$place" ]; then
        pev_pattern_literal "$place"
        set -- "--filter=+ $PEV_RULE/***" "--filter=- *" "$@"
        point=${place%/*}
        while [ -n "$point" ]; do
            pev_rsync_literal "$point"
            set -- "--filter=+ $PEV_RULE/" "$@"
            point=${point%/*}
        done
    fi
    while IFS= read -r point; do
        [ -n "$point" ] || continue
        pev_octal_decoded "$point"
        pev_path_within "$PEV_DECODED" "${place:-/}" && [ "$PEV_DECODED" != "$place" ] || continue
        pev_rsync_literal "$PEV_DECODED"
        set -- "--filter=- $PEV_RULE" "$@"
    done <<EOF_THROUGH
${PEV_RESTORED_THROUGH:-}
EOF_THROUGH
    # (a restore that resumes one that a cut stopped, PEV_RESTORE_ROOM "resumed": the temporaries
    # of its interrupted copy, ".NAME.XXXXXX", are rsync's own, not the host's: left to the copy,
    # which deletes them before its first write)
    [ "${PEV_RESTORE_ROOM:-}" != resumed ] || set -- "--filter=- .*.??????" "$@"
    {
        { pev_restore_rules "$rules" && pev_restore_tool_laid "$place"; } |
            rsync -rlDpgo --numeric-ids --existing --ignore-existing --delete-before --backup --backup-dir="$kept" \
                --out-format='%i' --from0 --exclude-from=- "$@" .
        echo "status $?"
    } | LC_ALL=C awk '/^\*deleting/ { n++ } /^status / { s = $2 } END { print n + 0; exit s != 0 }'
}

# pev_restore_tool_laid PLACE: the rules (NUL-ended, as pev_restore_rules gives them) that leave out
# of the keep what the tool itself laid into the new system, which is not the host's and goes with
# the copy as before: the first-boot unit and its link (pev_install_first_boot), the failed
# switch's unit, its link and login message with their temporaries (pev_record_failed_switch), the
# tool's own folder /opt/pev (its scripts, markers and records: the first-boot scripts, the
# upgrade's result and boot entry record), and at PLACE (the top of a file system that the
# restore writes through) the copy of the new tree that the switch laid there and its temporary.
pev_restore_tool_laid() {
    local path units=/etc/systemd/system
    for path in "$units/$PEV_FIRST_BOOT_UNIT" "$units/multi-user.target.wants/$PEV_FIRST_BOOT_UNIT" \
        "$units/$PEV_FAILED_UNIT" "$units/$PEV_FAILED_UNIT.new" "$units/multi-user.target.wants/$PEV_FAILED_UNIT" \
        "$PEV_FAILED_MOTD" "$PEV_FAILED_MOTD.new" "${PEV_FIRST_BOOT_HOME%/*}" \
        ${1:+"$1/$PEV_STAGED_NAME"} ${1:+"$1/$PEV_STAGED_NAME.part"}; do
        pev_rsync_literal "$path"
        printf '%s\000' "$PEV_RULE"
    done
}
