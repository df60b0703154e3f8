#!/bin/sh
# lib-fstab.sh, of the boot library (sourced by lib.sh): the fstab. Its one reader, and the
# judges of its entries that every boot step's mounts go by: which entries hold a path or a
# folder, which are pending below a root, which wait for which, what an entry mounts from, and
# which are refused before anything is made or mounted for them. Nothing here mounts (that is
# lib-host-fs.sh). Needs lib-common.sh and lib-mount-table.sh.

# pev_fstab_read FILE: the entries of the fstab FILE into PEV_FSTAB, one "SPEC POINT TYPE OPTIONS
# PASS" a line with the fields as the file writes them (octal escapes kept; a missing type "auto",
# missing options "defaults", a missing pass 0; the mount point without a trailing "/"); comments,
# blank lines and lines of one field are left out; nothing when the file is missing. The file is
# read once while it stays the same file (by device, inode, size and times): every reader of a
# step shares one reading, and a restore that replaces the file is read anew.
PEV_FSTAB= PEV_FSTAB_KEY=
pev_fstab_read() {
    local key
    key="$1|$(stat -L -c '%d:%i:%s:%Y:%Z' -- "$1" 2>/dev/null)"
    [ "$key" = "$PEV_FSTAB_KEY" ] && return 0
    PEV_FSTAB=
    if [ -r "$1" ]; then
        PEV_FSTAB=$(awk '{ sub(/\r$/, "") }
            $1 ~ /^#/ || NF < 2 { next }
            { p = $2; if (p != "/") sub(/\/+$/, "", p)
              print $1, p, (NF >= 3 ? $3 : "auto"), (NF >= 4 ? $4 : "defaults"), (NF >= 6 ? $6 : 0) }' "$1")
    fi
    PEV_FSTAB_KEY=$key
}

# pev_fstab_holders ROOT PATH: the entries of ROOT's /etc/fstab whose mount points hold PATH (an
# absolute path as ROOT's own system names it: the mount point is PATH or a folder above it), the
# outer ones first, one "SPEC POINT TYPE OPTIONS PASS" a line (pev_fstab_read). "/", swap and
# entries that mount nothing at a path are left out. Nothing when no entry holds PATH or the file
# is missing.
pev_fstab_holders() {
    local path=$2 depth=2 deepest spec point type opts pass
    pev_fstab_read "${1%/}/etc/fstab"
    deepest=$(pev_path_depth "$path")
    while [ "$depth" -le "$deepest" ]; do
        while read -r spec point type opts pass; do
            [ -n "$spec" ] && [ "$type" != swap ] || continue
            pev_octal_decoded "$point"
            case $PEV_DECODED in /?*) ;; *) continue ;; esac
            if [ "$(pev_path_depth "$PEV_DECODED")" != "$depth" ] || ! pev_path_within "$path" "$PEV_DECODED"; then
                continue
            fi
            printf '%s %s %s %s %s\n' "$spec" "$point" "$type" "$opts" "$pass"
        done <<EOF_FSTAB
$PEV_FSTAB
EOF_FSTAB
        depth=$((depth + 1))
    done
}

# pev_fstab_has_point FSTAB POINT: true when the fstab FSTAB places a file system at POINT (a
# path inside its root, decoded).
pev_fstab_has_point() {
    pev_fstab_entry "$1" "$2"
}

# pev_fstab_entry FSTAB POINT: the last entry of FSTAB whose mount point is POINT (a path inside
# the root) into PEV_FS_SPEC (decoded), PEV_FS_TYPE and PEV_FS_OPTS; status 1 when it has none.
pev_fstab_entry() {
    local spec point type opts pass
    PEV_FS_SPEC='' PEV_FS_TYPE='' PEV_FS_OPTS=''
    pev_fstab_read "$1"
    while read -r spec point type opts pass; do
        [ -n "$spec" ] || continue
        case $point in *\\*) pev_octal_decoded "$point" && point=$PEV_DECODED ;; esac
        [ "$point" = "$2" ] || continue
        case $spec in *\\*) pev_octal_decoded "$spec" && spec=$PEV_DECODED ;; esac
        PEV_FS_SPEC=$spec PEV_FS_TYPE=$type PEV_FS_OPTS=$opts
    done <<EOF_FSTAB
$PEV_FSTAB
EOF_FSTAB
    [ -n "$PEV_FS_SPEC" ]
}

# pev_entry_source SPEC OPTIONS: the path inside the root that an fstab entry (SPEC decoded, its
# OPTIONS) mounts from, on standard output: a bind's source, or an image file (a path outside
# /dev: mount sets up its loop device); status 1 for a device or any other source.
pev_entry_source() {
    case ,$2, in *,bind,* | *,rbind,*) printf '%s\n' "$1" && return 0 ;; esac
    case $1 in /dev/*) return 1 ;; /?*) printf '%s\n' "$1" && return 0 ;; esac
    return 1
}

# pev_read_only OPTIONS: true when the mount options OPTIONS mount read-only: the last "ro" or "rw"
# among them counts, as for mount ("ro,rw" writes).
pev_read_only() {
    local rest=$1, opt ro=''
    while [ -n "$rest" ]; do
        opt=${rest%%,*}
        rest=${rest#*,}
        case $opt in ro) ro=yes ;; rw) ro= ;; esac
    done
    [ -n "$ro" ]
}

# pev_fstab_pending ROOT WANT: the entries of ROOT's fstab (pev_fstab_read) that the function
# WANT accepts (called with the decoded mount point, then the entry's spec, type and options) and
# that are not mounted at their place below ROOT (by the mount table, or by this library's own
# mounts of the step), into PEV_PENDING in fstab order, one "SPEC POINT TYPE OPTIONS PASS" a line.
# PEV_HOST_FSTAB, when set, is read in place of ROOT's fstab (a switch under way: the copy taken
# before its first rename).
pev_fstab_pending() {
    local root=${1%/} want=$2 spec point type opts pass
    PEV_PENDING=
    pev_fstab_read "${PEV_HOST_FSTAB:-$root/etc/fstab}"
    while read -r spec point type opts pass; do
        [ -n "$spec" ] || continue
        pev_octal_decoded "$point"
        case $PEV_DECODED in /?*) ;; *) continue ;; esac
        "$want" "$PEV_DECODED" "$spec" "$type" "$opts" || continue
        pev_mounted "$root$PEV_DECODED" && continue
        case $PEV_NL$PEV_FSTAB_MOUNTED$PEV_HOST_MOUNTED in *"$PEV_NL$root$PEV_DECODED$PEV_NL"*) continue ;; esac
        PEV_PENDING="$PEV_PENDING$spec $point $type $opts $pass$PEV_NL"
    done <<EOF_FSTAB
$PEV_FSTAB
EOF_FSTAB
}

# pev_pending_sources PENDING: the paths (decoded) that the binds and image files of PENDING
# ("SPEC POINT TYPE OPTIONS PASS" lines) mount from, one a line.
pev_pending_sources() {
    local spec point type opts pass
    while read -r spec point type opts pass; do
        [ -n "$spec" ] || continue
        pev_octal_decoded "$spec"
        pev_entry_source "$PEV_DECODED" "$opts"
    done <<EOF_PENDING
$1
EOF_PENDING
}

# pev_wanted_or_source POINT SPEC TYPE OPTIONS: true for an entry that PEV_WANT accepts, or a local
# one (pev_host_local) that holds one of PEV_SOURCES.
pev_wanted_or_source() {
    local source
    "$PEV_WANT" "$@" && return 0
    pev_host_local "$@" || return 1
    while IFS= read -r source; do
        [ -n "$source" ] && pev_path_within "$source" "$1" && return 0
    done <<EOF_SOURCES
$PEV_SOURCES
EOF_SOURCES
    return 1
}

# pev_mount_waits LINE PENDING: true when an entry of PENDING other than LINE (both "SPEC POINT
# TYPE OPTIONS PASS") holds LINE's mount point, or the source of LINE's bind or image file.
pev_mount_waits() {
    local spec point type opts pass source='' other
    read -r spec point type opts pass <<EOF_LINE
$1
EOF_LINE
    pev_octal_decoded "$point"
    point=$PEV_DECODED
    pev_octal_decoded "$spec"
    source=$(pev_entry_source "$PEV_DECODED" "$opts") || source=
    while IFS= read -r other; do
        [ -n "$other" ] && [ "$other" != "$1" ] || continue
        other=${other#* }
        pev_octal_decoded "${other%% *}"
        [ "$PEV_DECODED" != "$point" ] && pev_path_within "$point" "$PEV_DECODED" && return 0
        [ -n "$source" ] && pev_path_within "$source" "$PEV_DECODED" && return 0
    done <<EOF_OTHERS
$2
EOF_OTHERS
    return 1
}

# pev_below_left_out POINT SOURCE: the mount point of PEV_HOST_LEFT_OUT that holds POINT, or the
# path SOURCE when not empty, on standard output; status 1 when none does.
pev_below_left_out() {
    local left
    while IFS= read -r left; do
        [ -n "$left" ] || continue
        if pev_path_within "$1" "$left" || { [ -n "$2" ] && pev_path_within "$2" "$left"; }; then
            printf '%s\n' "$left"
            return 0
        fi
    done <<EOF_LEFT
${PEV_HOST_LEFT_OUT:-}
EOF_LEFT
    return 1
}

# pev_entry_refusal ROOT LINE: status 0, the reason in PEV_ENTRY_REFUSAL, when the fstab entry LINE
# ("SPEC POINT TYPE OPTIONS PASS") of ROOT's fstab leaves ROOT or cannot be told apart from it, as
# its whole path is judged inside ROOT (before anything is made or mounted for it): a mount point,
# or the source of a bind or an image file, that holds a line end, names "." or ".." or "//", or
# leads through a link (read inside ROOT, pev_resolve_within: the image would follow it from its
# own "/"). The reason names the entry's line of the fstab.
pev_entry_refusal() {
    local spec point type opts pass path why='' what
    read -r spec point type opts pass <<EOF_LINE
$2
EOF_LINE
    PEV_ENTRY_REFUSAL=
    pev_octal_decoded "$spec"
    spec=$PEV_DECODED
    pev_octal_decoded "$point"
    for what in "mount point" source; do
        if [ "$what" = "mount point" ]; then
            path=$PEV_DECODED
        else
            path=$(pev_entry_source "$spec" "$opts" && echo .) || break
            path=${path%"$PEV_NL".}
        fi
        case $path in
            *"$PEV_NL"*) why="its $what holds a line end" ;;
            *)
                pev_resolve_within "$1" "$path" spelled
                if [ "$PEV_RESOLVED" != "$path" ]; then
                    why="its $what $path names \".\", \"..\" or \"//\""
                elif ! pev_resolve_within "$1" "$path"; then
                    why="its $what $path leads through more than 40 links"
                elif [ "$PEV_RESOLVED" != "$path" ]; then
                    why="its $what $path leads through a link (to $PEV_RESOLVED, read inside the root)"
                fi
                ;;
        esac
        [ -z "$why" ] || break
    done
    [ -n "$why" ] || return 1
    PEV_ENTRY_REFUSAL="line $(pev_fstab_line "${PEV_HOST_FSTAB:-${1%/}/etc/fstab}" "$point") of ${PEV_HOST_FSTAB:-${1%/}/etc/fstab}, the file system $spec: $why; refused: a boot step mounts nothing that may lie outside ${1%/}, and nothing of it is made or mounted"
}

# pev_fstab_line FSTAB POINT: the number of the last line of FSTAB whose mount point is POINT as
# the file writes it (pev_fstab_read's form: octal escapes kept, no trailing "/"); "?" when none.
pev_fstab_line() {
    PEV_WANT_POINT=$2 awk '{ sub(/\r$/, "") } $1 ~ /^#/ || NF < 2 { next }
        { p = $2; if (p != "/") sub(/\/+$/, "", p); if (p == ENVIRON["PEV_WANT_POINT"]) n = NR }
        END { print (n ? n : "?") }' "$1" 2>/dev/null || echo "?"
}

# pev_fstab_place ROOT PATH: where PATH lies, for the lines about it: " (on the MOUNTPOINT file
# system DEVICE of ROOT's fstab)" for the innermost one that holds it, else nothing.
pev_fstab_place() {
    local spec point rest place=
    pev_fstab_read "${1%/}/etc/fstab"
    while read -r spec point rest; do
        [ -n "$spec" ] || continue
        pev_octal_decoded "$point"
        place=" (on the $PEV_DECODED file system $spec of /etc/fstab)"
    done <<EOF_HOLDERS
$(pev_fstab_holders "$1" "$2")
EOF_HOLDERS
    printf '%s' "$place"
}
