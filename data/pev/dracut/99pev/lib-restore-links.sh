#!/bin/sh
# lib-restore-links.sh, of the boot library (sourced by lib.sh): the hard links of a restore
# (pev_restore_store, lib-restore.sh). rsync -H makes the store's groups of names of one file on
# the root, but never breaks a group that the root has and the store does not: where the content
# is the same (--checksum) it leaves the root's file and sets each name's owner, mode and time on
# that one inode, the last name's winning for all. So a name of the root whose group the store
# does not share is removed before the copy, which then writes it as a file of its own (the room
# judge counts it so: PEV_LINKS_SPLIT), and the groups are compared with the store's after it.
# Needs lib-common.sh, lib-restore.sh and lib-restore-room.sh (its listings' records).
# shellcheck disable=SC2154  # root, store, rules, held_root, held_store: pev_restore_held's

# pev_links_find PATH... FIND_ARGUMENT...: find with a record of stat for each file it finds,
# "DEV:INODE LINKS NAME", as pev_room_find writes its own (each ended by a NUL; with
# PEV_ROOM_LINES by a line end, that of a name that holds one written here: "=" and its figures,
# its name with a backslash as \134 and a line end as \012).
pev_links_find() {
    if [ -z "${PEV_ROOM_LINES:-}" ]; then
        find "$@" -exec stat --printf '%d:%i %h %n\0' -- {} +
        return
    fi
    # shellcheck disable=SC2016  # the lister's own expansions
    find "$@" -exec sh -c 'for p; do
            shift
            case $p in
                *"$0"*)
                    f=$(stat -c "%d:%i %h" -- "$p") || exit 1
                    printf "=%s %s\n" "$f" "$(printf "%s\n" "$p" | sed "s/\\\\/\\\\134/g" | sed -n "1h;1!H;\${x;s/\n/\\\\012/g;p;}")"
                    ;;
                *) set -- "$@" "$p" ;;
            esac
        done
        [ $# -eq 0 ] || exec stat -c "%d:%i %h %n" -- "$@"' "$PEV_NL" {} +
}

# pev_links_listed WORK DIR SIDE PRUNES ENTRY...: the regular files of more than one name below the
# ENTRYs that DIR (the held root or store) holds, one line "SIDE DEV:INODE LINKS NAME" each (NAME
# "./..." as pev_room_records makes it a line), what lies at the paths of PRUNES (find's -path
# tests, one a line, escaped) left out, and last a line "SIDE <tab>E<tab>STATUS" (find's status, its first
# line of complaint in "SIDE <tab>M<tab>TEXT" before it). WORK holds what find said.
pev_links_listed() {
    local work=$1 dir=$2 side=$3 prunes=$4 path count
    shift 4
    count=$#
    # (an entry that this side lacks is no place to list)
    for path; do pev_exists "$dir/$path" && set -- "$@" "./$path"; done
    shift "$count"
    if [ $# = 0 ]; then
        printf '%s \tE\t0\n' "$side"
        return 0
    fi
    count=0
    while IFS= read -r path; do
        [ -n "$path" ] || continue
        pev_octal_decoded "$path"
        pev_pattern_literal ".$PEV_DECODED"
        if [ $count = 0 ]; then set -- "$@" \( -path "$PEV_RULE"; else set -- "$@" -o -path "$PEV_RULE"; fi
        count=1
    done <<EOF_PRUNES
$prunes
EOF_PRUNES
    [ $count = 0 ] || set -- "$@" \) -prune -o
    (cd -- "$dir" 2>/dev/null || exit 1
        pev_room_listed "$work/said" pev_links_find "$@" -type f -links +1) | sed "s/^/$side /"
}

# pev_links_prunes ROOT STORE: the paths (escaped, one a line) that the copy's rules (rules of
# pev_restore_held) keep out: each "L" rule's, and each path of ROOT and of STORE that a "P"
# rule's pattern matches (pev_keep_matches).
pev_links_prunes() {
    local line
    while IFS= read -r line; do
        case $line in
            "L /"?*) printf '%s\n' "${line#L }" ;;
            "P /"?*)
                pev_keep_matches "$1" "${line#P }"
                pev_keep_matches "$2" "${line#P }"
                ;;
        esac
    done <<EOF_RULES
$rules
EOF_RULES
}

# pev_links_lines: PEV_ROOM_LINES set (for pev_links_find and pev_room_records) where this stat
# writes no NUL-ended records, as pev_room_judge finds it.
pev_links_lines() {
    PEV_ROOM_LINES=
    [ "$(stat --printf '%n\0' -- / 2>/dev/null | tr '\000' @)" = /@ ] || PEV_ROOM_LINES=$PEV_NL
}

# The count of the groups, on the lines of pev_links_listed of the root (R) and the store (S) and,
# for the "split" step, "F KEY" for each name of a root's group that the store holds as a file of
# one name. A group of the root (by device and inode) is shared when all its names lie in the copy
# (their number its links) and the store holds those that it holds as one file, of one inode too;
# the names of a group that is not, which the store holds as files, are written "U KEY". Step
# "ask": the names of the root's groups that the store's listing lacks, "Q KEY". Step "check",
# after the copy: every group of the root shared so, and every group of the store of two names or
# more in the copy one group of the root; each name that is not written "B KEY". KEY: the path
# inside the root, escaped as pev_escaped writes it. "X SIDE STATUS TEXT" for a listing that failed.
PEV_LINKS_COUNT='
function key(p) { p = substr(p, 2); gsub(/ /, "\\040", p); gsub(/\t/, "\\011", p); return p }
{ side = substr($0, 1, 1); line = substr($0, 3) }
side == "F" { sid[line] = "F:" line; next }
substr(line, 1, 1) == "\t" {
    split(line, f, "\t")
    if (f[2] == "M") said[side] = f[3]
    if (f[2] == "E" && f[3] != "0") printf "X\t%s\t%s\t%s\n", side, f[3], said[side]
    if (f[2] == "E") ended[side] = 1
    next
}
{
    if (substr(line, 1, 1) == "=") { line = substr(line, 2); gsub(/\\134/, "\\", line) }
    if (line !~ /^[0-9]+:[0-9]+ [0-9]+ \.\//) { printf "X\t%s\tgarbled\t\n", side; next }
    id = line; sub(/ .*/, "", id)
    links = line; sub(/^[^ ]* /, "", links); sub(/ .*/, "", links)
    p = line; sub(/^[^ ]* [^ ]* /, "", p); p = key(p)
    if (side == "R") { rid[p] = id; rl[id] = links; n = ++rc[id]; rn[id, n] = p }
    else { sid[p] = id; n = ++sc[id]; sn[id, n] = p }
}
END {
    if (!ended["R"]) printf "X\tR\tunended\t\n"
    if (!ended["S"]) printf "X\tS\tunended\t\n"
    for (id in rc) {
        ok = rc[id] == rl[id]; one = ""; held = 0
        for (i = 1; i <= rc[id]; i++) {
            p = rn[id, i]
            if (!(p in sid)) {
                if (step == "ask") printf "Q\t%s\n", p
                else if (step == "check") ok = 0
                continue
            }
            held++
            if (one == "") one = sid[p]; else if (sid[p] != one) ok = 0
        }
        if (step == "split" && !ok && held > 0)
            for (i = 1; i <= rc[id]; i++) if (rn[id, i] in sid) printf "U\t%s\n", rn[id, i]
        if (step == "check" && !ok) for (i = 1; i <= rc[id]; i++) printf "B\t%s\n", rn[id, i]
    }
    if (step != "check") exit
    for (id in sc) {
        if (sc[id] < 2) continue
        one = ""; ok = 1
        for (i = 1; i <= sc[id]; i++) {
            p = sn[id, i]
            if (!(p in rid)) { ok = 0; continue }
            if (one == "") one = rid[p]; else if (rid[p] != one) ok = 0
        }
        if (!ok) for (i = 1; i <= sc[id]; i++) printf "B\t%s\n", sn[id, i]
    }
}'

# pev_links_count WORK STEP ENTRY...: the lines of PEV_LINKS_COUNT for STEP on the listings of the
# held root and store (held_root, held_store of pev_restore_held) below the ENTRYs, and, for the
# "split" step, the names that the store's listing lacks asked of the store itself; into
# PEV_LINKS_LINES. Status 1, the reason in PEV_LINKS_WHY, when a listing fails.
pev_links_count() {
    local work=$1 step=$2 prunes line key asked='' PEV_ROOM_LINES
    shift 2
    PEV_LINKS_LINES='' PEV_LINKS_WHY=''
    for line in find stat awk sed tr cat; do
        command -v $line >/dev/null 2>&1 && continue
        PEV_LINKS_WHY="this system has no $line"
        return 1
    done
    pev_links_lines
    prunes=$(pev_links_prunes "$held_root" "$held_store")
    { pev_links_listed "$work" "$held_root" R "$prunes" "$@"; pev_links_listed "$work" "$held_store" S "$prunes" "$@"; } \
        >"$work/listing" || {
        PEV_LINKS_WHY="the listing of their files cannot be written into $work"
        return 1
    }
    if [ "$step" = split ]; then
        # (a name that the store holds as a file of one name, not in its listing)
        PEV_LINKS_LINES=$(LC_ALL=C awk -v step=ask "$PEV_LINKS_COUNT" "$work/listing") || PEV_LINKS_LINES=
        while IFS="$PEV_TAB" read -r line key; do
            [ "$line" = Q ] || continue
            pev_octal_decoded "$key"
            [ -f "$held_store$PEV_DECODED" ] && [ ! -L "$held_store$PEV_DECODED" ] || continue
            asked="${asked}F $key$PEV_NL"
        done <<EOF_ASKED
$PEV_LINKS_LINES
EOF_ASKED
    fi
    PEV_LINKS_LINES=$({ cat -- "$work/listing"; printf '%s' "$asked"; } | LC_ALL=C awk -v step="$step" "$PEV_LINKS_COUNT") || {
        PEV_LINKS_WHY="their count ended before its end"
        return 1
    }
    while IFS="$PEV_TAB" read -r line key step asked; do
        [ "$line" = X ] || continue
        if [ "$key" = R ]; then key="the root's"; else key="the store's"; fi
        case $step in
            unended) PEV_LINKS_WHY="the listing of $key files did not end" ;;
            garbled) PEV_LINKS_WHY="the listing of $key files holds a record that stat did not write" ;;
            *) PEV_LINKS_WHY="the listing of $key files failed (find's status $step)${asked:+: $asked}" ;;
        esac
        return 1
    done <<EOF_LINES
$PEV_LINKS_LINES
EOF_LINES
}

# pev_links_work COMMAND...: COMMAND with its folder for the listings (in TMPDIR, not on the disks
# of the restore) as its first argument, removed after it; COMMAND's status, 1 with PEV_LINKS_WHY
# when the folder cannot be made.
pev_links_work() {
    local command=$1 work status=0
    shift
    work=$(mktemp -d "${TMPDIR:-/tmp}/pev-links.XXXXXX" 2>/dev/null) || {
        PEV_LINKS_WHY="it cannot make a folder for their listings in ${TMPDIR:-/tmp}"
        return 1
    }
    "$command" "$work" "$@" || status=$?
    rm -rf -- "$work"
    return $status
}

# pev_restore_links_split_list ENTRY...: before the room judge, the names of the root below the
# store's entries ENTRY (as the copy reaches them: its rules, rules of pev_restore_held, keep what
# they name out) whose group of names of one file the store does not share (PEV_LINKS_COUNT), one
# a line into PEV_LINKS_SPLIT (escaped), which the judge counts as removed before the copy and
# made anew. Where they cannot be listed, the reason in PEV_LINKS_REFUSAL (else empty), which
# pev_restore_links_judged reports once the judge has judged: a judge that cannot count either
# refuses with its own reason first.
pev_restore_links_split_list() {
    local line key
    PEV_LINKS_SPLIT='' PEV_LINKS_REFUSAL=''
    if ! pev_links_work pev_links_count split "$@"; then
        PEV_LINKS_REFUSAL=$PEV_LINKS_WHY
        return 0
    fi
    while IFS="$PEV_TAB" read -r line key; do
        [ "$line" != U ] || PEV_LINKS_SPLIT="$PEV_LINKS_SPLIT$key$PEV_NL"
    done <<EOF_SPLIT
$PEV_LINKS_LINES
EOF_SPLIT
}

# pev_restore_links_judged: status 1, with the reason, when the names of one file could not be
# listed (PEV_LINKS_REFUSAL of pev_restore_links_split_list): nothing is written. A restore that
# resumes one that a cut stopped (PEV_RESTORE_ROOM "resumed", restored in part already: see
# pev_restore_room) is not refused: the reason is named, and the copy runs.
pev_restore_links_judged() {
    [ -n "${PEV_LINKS_REFUSAL:-}" ] || return 0
    if [ "${PEV_RESTORE_ROOM:-}" = resumed ]; then
        echo "pev_restore_store: the names of one file on $root and in $store cannot be compared:" \
            "$PEV_LINKS_REFUSAL; the restore resumes one that an earlier boot began: it is not refused now," \
            "and the copy runs" >&2
        return 0
    fi
    echo "pev_restore_store: the names of one file on $root and in $store cannot be compared: $PEV_LINKS_REFUSAL;" \
        "refused; nothing is restored" >&2
    return 1
}

# pev_restore_links_split: the names of PEV_LINKS_SPLIT removed through the held root (held_root),
# right before the copy, with a line that counts them.
pev_restore_links_split() {
    local key count=0
    while IFS= read -r key; do
        [ -n "$key" ] || continue
        pev_octal_decoded "$key"
        rm -f -- "$held_root$PEV_DECODED" && count=$((count + 1))
    done <<EOF_SPLIT
${PEV_LINKS_SPLIT:-}
EOF_SPLIT
    case $count in
        0) ;;
        1) echo "pev_restore_store: removed 1 name of a file of more names on $root whose names the store" \
            "holds apart, before the copy writes it as the store holds it" >&2 ;;
        *) echo "pev_restore_store: removed $count names of files of more names on $root whose names the store" \
            "holds apart, before the copy writes them as the store holds them" >&2 ;;
    esac
}

# pev_restore_links_check ENTRY...: after the copy, the groups of names of one file below the
# ENTRYs on the root compared with the store's (PEV_LINKS_COUNT, step "check"). Status 1, with the
# names that differ (the first 5) or the reason they cannot be compared, when they are not the
# same: the restore did not make the root as the store holds it.
pev_restore_links_check() {
    local line key names='' count=0
    if ! pev_links_work pev_links_count check "$@"; then
        echo "pev_restore_store: the names of one file on $root cannot be compared with the store's after the" \
            "copy: $PEV_LINKS_WHY; the restore is not known whole" >&2
        return 1
    fi
    while IFS="$PEV_TAB" read -r line key; do
        [ "$line" = B ] || continue
        count=$((count + 1))
        [ $count -le 5 ] || continue
        pev_octal_decoded "$key"
        names="$names${names:+, }${root%/}$PEV_DECODED"
    done <<EOF_CHECK
$PEV_LINKS_LINES
EOF_CHECK
    [ $count -gt 0 ] || return 0
    [ $count -le 5 ] || names="$names and $((count - 5)) more"
    echo "pev_restore_store: after the copy, $count names on $root are not linked as the store's are" \
        "(one file of several names in one and not the other): $names; the restore is not whole" >&2
    return 1
}
