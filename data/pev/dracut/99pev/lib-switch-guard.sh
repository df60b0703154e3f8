#!/bin/sh
# lib-switch-guard.sh, of the boot library (sourced by lib.sh): what a boot holds a new switch
# against before anything moves, beside the completion record and the store (lib-switch.sh): the
# workspace on the root's own mount (not below a bind of the root's file system, where every
# rename would cross mounts and mv would copy), and the host as pre-upgrade read it (the record
# of its settings and its package set, .pev_host_record). Needs lib-common.sh,
# lib-mount-table.sh and lib-switch.sh (pev_switch_refused).

# The record that pre-upgrade writes into the workspace (a temporary renamed into place) before
# its completion record: the first line PEV_HOST_RECORD_HEADER, then one line "file SHA256 PATH"
# for each regular file that its settings' migration read (PEV_HOST_RECORD_PATHS: a file, or
# every regular file below a folder, on the folder's file system, links not followed) and for the
# rpm database's package file (PEV_HOST_RECORD_RPMDB, where it exists: rpm itself is no tool of
# the boot image, so the package set is judged by the bytes of that file), PATH escaped as the
# journal escapes its paths (pev_escaped); and "package NEVRA" lines, the installed packages,
# which the upgrade stage compares and the boot leaves to that file. It never moves into the
# root.
PEV_HOST_RECORD_NAME=.pev_host_record
PEV_HOST_RECORD_HEADER="pev-host-record 1"
PEV_HOST_RECORD_PATHS="/etc/passwd /etc/shadow /etc/group /etc/gshadow /etc/subuid /etc/subgid /etc/sudoers /etc/sudoers.d /etc/ssh /etc/pam.d /etc/security /etc/hosts /etc/hostname"
PEV_HOST_RECORD_RPMDB="/var/lib/rpm/Packages /var/lib/rpm/Packages.db /var/lib/rpm/rpmdb.sqlite"

# pev_host_record_lines ROOT: the "file SHA256 PATH" lines of ROOT as it is now, in no fixed
# order. Status 1 when a file cannot be read or a folder cannot be walked.
pev_host_record_lines() {
    local root=${1%/} path at found sum
    for path in $PEV_HOST_RECORD_PATHS; do
        at=$root$path
        if [ -d "$at" ] && [ ! -L "$at" ]; then
            found=$( (cd "${root:-/}" && find ".$path" -xdev -type f -print0) | LC_ALL=C sed -z 's/^\.//' | LC_ALL=C sort -z |
                LC_ALL=C sed -z 's/\\/\\134/g; s/ /\\040/g; s/\t/\\011/g; s/\n/\\012/g' | tr '\000' '\n') || return 1
        elif [ -f "$at" ] && [ ! -L "$at" ]; then
            pev_escaped "$path"
            found=$PEV_ESCAPED
        else
            continue
        fi
        while IFS= read -r path; do
            [ -n "$path" ] || continue
            pev_octal_decoded "$path"
            sum=$(sha256sum <"$root$PEV_DECODED") || return 1
            printf 'file %s %s\n' "${sum%% *}" "$path"
        done <<EOF_FOUND
$found
EOF_FOUND
    done
    for path in $PEV_HOST_RECORD_RPMDB; do
        pev_resolve_within "$root" "$path" && [ -f "$root$PEV_RESOLVED" ] || continue
        sum=$(sha256sum <"$root$PEV_RESOLVED") || return 1
        printf 'file %s %s\n' "${sum%% *}" "$path"
    done
}

# pev_host_record_write ROOT WORKSPACE: the record of ROOT's files as they are now written into
# ROOT/WORKSPACE, through a temporary renamed into place, root's alone, as a test lays a workspace
# without pre-upgrade (the package lines are pre-upgrade's, by rpm; the boot reads none).
pev_host_record_write() {
    local to=${1%/}$2/$PEV_HOST_RECORD_NAME
    { echo "$PEV_HOST_RECORD_HEADER" && pev_host_record_lines "$1"; } >"$to.new" && chmod 0600 "$to.new" &&
        mv -f "$to.new" "$to"
}

# pev_host_changed ROOT WORKSPACE: the host's changes since pre-upgrade read it, by the record in
# the folder WORKSPACE (resolved) inside ROOT, as a text on standard output ("the files F, G and
# the rpm database ... changed since pre-upgrade read them"), status 0; status 1 when nothing
# changed. A record that is missing, no regular file or no record, and a host that cannot be
# read, count as changes.
pev_host_changed() {
    local record=${1%/}$2/$PEV_HOST_RECORD_NAME now first
    if ! pev_exists "$record"; then
        echo "the workspace $2 holds no record of the host that pre-upgrade read ($2/$PEV_HOST_RECORD_NAME is missing: an older pre-upgrade laid it), so a change to the host since cannot be told; run pre-upgrade again"
        return 0
    fi
    if [ ! -f "$record" ] || [ -L "$record" ] || ! first=$(head -n 1 -- "$record" 2>/dev/null) ||
        [ "$first" != "$PEV_HOST_RECORD_HEADER" ]; then
        echo "the record of the host that pre-upgrade read, $2/$PEV_HOST_RECORD_NAME, is damaged, so a change to the host since cannot be told; run pre-upgrade again"
        return 0
    fi
    if ! now=$(pev_host_record_lines "$1"); then
        echo "the host's settings cannot all be read, so a change to them since pre-upgrade cannot be told"
        return 0
    fi
    printf '%s\n' "$now" | LC_ALL=C awk -v record="$record" -v rpmdb=" $PEV_HOST_RECORD_RPMDB " '
        BEGIN {
            while ((getline line < record) > 0) {
                if (++n == 1 || split(line, f, " ") != 3 || f[1] != "file") continue
                was[f[3]] = f[2]
            }
        }
        $1 == "file" && NF == 3 {
            seen[$3] = 1
            if (!($3 in was)) note($3 " (new)")
            else if (was[$3] != $2) note($3)
        }
        END {
            for (p in was) if (!(p in seen)) note(p " (gone)")
            if (count == 0) exit 1
            text = names[1]
            for (i = 2; i <= count; i++) text = text (i == count ? " and " : ", ") names[i]
            printf "the host changed since pre-upgrade read it: %s%s; run pre-upgrade again to lay the new system from the host as it is now (Velantrimox-upgrade-plus pre-upgrade), then Velantrimox-upgrade-plus upgrade\n", text, pkg ? " (the rpm database: the installed packages changed)" : ""
        }
        function note(p, q) {
            q = p; sub(/ .*/, "", q)
            if (index(rpmdb, " " q " ")) pkg = 1
            names[++count] = p
        }'
}

# pev_workspace_mount_refusal ROOT WORKSPACE: why the folder WORKSPACE (resolved) inside ROOT is
# not on the mount that ROOT itself is on while on its file system, by the mount table (a bind of the root's own file
# system, from its fstab or made at run time, shows one of its folders elsewhere: there every
# step would cross mounts), on standard output with the real folder to name in its place where
# the table shows it, status 0; status 1 when it is the root's own mount.
pev_workspace_mount_refusal() {
    local real at root_id root_dev root_root root_point rest fix
    real=$(readlink -f -- "$1") || real=$1
    real=${real%/}
    at=$real$2
    if ! pev_mount_holder "${real:-/}"; then
        echo "the mount table cannot be read, so the workspace $2 cannot be judged to lie on the root's own mount"
        return 0
    fi
    root_id=$PEV_HELD_ID root_dev=$PEV_HELD_DEV root_root=$PEV_HELD_ROOT root_point=$PEV_HELD_POINT
    pev_mount_holder "$at" || return 1
    # (another file system is the switch's own refusal, by device: pev_plan)
    [ "$PEV_HELD_ID" = "$root_id" ] || [ "$PEV_HELD_DEV" != "$root_dev" ] && return 1
    fix=
    rest=${at#"${PEV_HELD_POINT%/}"}
    rest=${PEV_HELD_ROOT%/}$rest
    if pev_path_within "$rest" "$root_root"; then
        rest=${rest#"${root_root%/}"}
        rest=${root_point%/}$rest
        fix="; name the real folder ${rest#"$real"} in workspace of [workspace] in /etc/pev/pev.conf and run pre-upgrade again"
    fi
    echo "the workspace $2 lies below the mount at ${PEV_HELD_POINT#"$real"} (it shows ${PEV_HELD_ROOT} of its file system), not on the root's own mount: the switch renames only within the root's own mount$fix"
    return 0
}

# pev_switch_guarded ROOT WORKSPACE: a new switch of WORKSPACE into ROOT (the host's file systems
# mounted below it) refused (pev_switch_refused), status 1, nothing moved, when the workspace is
# not on the root's own mount (pev_workspace_mount_refusal) or the host changed since pre-upgrade
# read it (pev_host_changed).
pev_switch_guarded() {
    local why
    pev_workspace_at "$1" "$2" || {
        pev_switch_refused "$PEV_WORKSPACE_FAILURE"
        return 1
    }
    if why=$(pev_workspace_mount_refusal "$1" "$PEV_WORKSPACE_AT") ||
        why=$(pev_host_changed "$1" "$PEV_WORKSPACE_AT"); then
        pev_switch_refused "$why"
        return 1
    fi
    return 0
}

# pev_workspace_missing ROOT CONF WORKSPACE: a boot of the upgrade entry (the image that carries
# the switch) whose CONF names WORKSPACE and finds no folder there: no switch can run, and the old
# system would start on the upgrade entry's kernel. Refused (pev_switch_refused), status 1, so
# that the failure is recorded and the entry of before the upgrade comes back; but status 0 (no
# switch asked) when ROOT records an upgrade that succeeded (PEV_UPGRADE_RESULT "success", read
# with the file systems that hold it mounted), or when that cannot be read: ROOT may be the new
# system, which the entry of before the upgrade must never start.
pev_workspace_missing() {
    local before=$PEV_FSTAB_MOUNTED result=
    if ! pev_fstab_mount "$1" "${PEV_UPGRADE_RESULT%/*}" ro; then
        log_error "pev: $2 names no workspace that exists, and whether $1 is the upgraded system cannot be told ($PEV_FSTAB_FAILURE); no switch asked"
        pev_fstab_umount "$before"
        return 0
    fi
    result=$(head -n 1 -- "$1$PEV_UPGRADE_RESULT" 2>/dev/null) || result=
    pev_fstab_umount "$before"
    if [ "$result" = success ]; then
        log_info "pev: no switch asked ($2 names no workspace that exists; $PEV_UPGRADE_RESULT records the upgrade done)"
        return 0
    fi
    pev_switch_refused "the workspace $3 that $2 names is not there (a bind mount made at run time, gone at boot, or a workspace removed since the upgrade stage): this boot of the upgrade entry has nothing to switch to"
    return 1
}
