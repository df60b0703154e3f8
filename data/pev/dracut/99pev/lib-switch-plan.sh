#!/bin/sh
# lib-switch-plan.sh, of the boot library (sourced by lib.sh): what the planning of the switch
# (pev_plan, lib-switch.sh and lib-switch-fs.sh) needs in time linear in what it carries: the
# renames gathered in pieces, the host's entries that no package owns told by one walk of the trees
# the switch replaces and one read of the list of package paths, and a progress line at least
# every 10 s. Needs lib-common.sh.

# pev_plan_step SOURCE TARGET: the rename of SOURCE to TARGET (paths inside the root) appended to
# PEV_PLAN_STEPS, each path written as a list writes it (pev_escaped: a name may hold blanks, tabs,
# line ends, any byte but NUL); the journal keeps them so and its readers decode them. The lines
# gather in two pieces first (PEV_PLAN_PIECE, then PEV_PLAN_BATCH), so that a plan of many
# renames never copies its whole text for each one; pev_plan_gathered puts them into
# PEV_PLAN_STEPS, before anything reads it.
PEV_PLAN_PIECE='' PEV_PLAN_BATCH='' PEV_PLAN_PIECES=0 PEV_PLAN_BATCHES=0
pev_plan_step() {
    local from
    pev_escaped "$1"
    from=$PEV_ESCAPED
    pev_escaped "$2"
    PEV_PLAN_PIECE="$PEV_PLAN_PIECE$from $PEV_ESCAPED$PEV_NL"
    PEV_PLAN_PIECES=$((PEV_PLAN_PIECES + 1))
    [ "$PEV_PLAN_PIECES" -ge 64 ] || return 0
    PEV_PLAN_BATCH=$PEV_PLAN_BATCH$PEV_PLAN_PIECE PEV_PLAN_PIECE='' PEV_PLAN_PIECES=0
    PEV_PLAN_BATCHES=$((PEV_PLAN_BATCHES + 1))
    [ "$PEV_PLAN_BATCHES" -ge 64 ] || return 0
    PEV_PLAN_STEPS=$PEV_PLAN_STEPS$PEV_PLAN_BATCH PEV_PLAN_BATCH='' PEV_PLAN_BATCHES=0
}
pev_plan_gathered() {
    PEV_PLAN_STEPS=$PEV_PLAN_STEPS$PEV_PLAN_BATCH$PEV_PLAN_PIECE
    PEV_PLAN_PIECE='' PEV_PLAN_BATCH='' PEV_PLAN_PIECES=0 PEV_PLAN_BATCHES=0
}

# pev_plan_tick: counts an entry that the planning went through; every 500th, when 10 s or more
# went by since the planning began or last said so, a line on the console and in the log says how
# far it is. pev_plan_ticks_begin starts the count.
PEV_PLAN_TICKS=0 PEV_PLAN_SAID=0
pev_plan_ticks_begin() {
    PEV_PLAN_TICKS=0
    PEV_PLAN_SAID=$(date +%s 2>/dev/null) || PEV_PLAN_SAID=0
}
pev_plan_tick() {
    local now
    PEV_PLAN_TICKS=$((PEV_PLAN_TICKS + 1))
    [ $((PEV_PLAN_TICKS % 500)) = 0 ] || return 0
    now=$(date +%s 2>/dev/null) || return 0
    [ $((now - PEV_PLAN_SAID)) -ge 10 ] || return 0
    PEV_PLAN_SAID=$now
    log_info "pev: planning the switch: $PEV_PLAN_TICKS entries gone through"
    pev_console "pev: planning the switch: $PEV_PLAN_TICKS entries gone through"
}

# The host's entries that no package owns, as one walk tells them: the file of the walk's unowned
# entries (PEV_UNITS, one escaped path a line: each entry that no package owns below a folder that
# one does, in the order find walks them) and the top-level entries walked (PEV_UNITS_WALKED,
# " /NAME " words). pev_units_reset empties them, at the start and the end of each plan.
PEV_UNITS='' PEV_UNITS_WALKED=''
pev_units_reset() {
    [ -z "$PEV_UNITS" ] || rm -f -- "$PEV_UNITS" "$PEV_UNITS.err"
    PEV_UNITS='' PEV_UNITS_WALKED=''
}

# pev_units_walk ROOT TOP...: the top-level entries TOP (paths inside ROOT, each its own file
# system only, the paths that never move, PEV_UNMOVED_PATHS, left out) walked by one find, and the
# list of the old system's package paths (PEV_PLAN_OWNED) read once: the entries of the walk that
# no package owns and that lie below no other such entry appended to PEV_UNITS. Status 1, logged,
# when the walk fails: the switch cannot tell what to keep.
pev_units_walk() {
    local root=$1 found name links='' status=0 unmoved
    shift
    # (the walk's names are NUL-separated: a sed without -z, BusyBox's, would read none of them
    # and the host's own entries would be taken for nothing to carry)
    if [ "$(printf 'a\000' | LC_ALL=C sed -z 's/a/b/' 2>/dev/null | tr '\000' '\n')" != b ]; then
        log_error "pev: this boot image's sed cannot read NUL-separated names (sed -z), so what the host holds that no package owns cannot be told; nothing moved (the image needs GNU sed)"
        return 1
    fi
    [ -n "$PEV_UNITS" ] || PEV_UNITS=${TMPDIR:-/tmp}/pev-units.$$
    found=$PEV_UNITS.walk
    for name; do PEV_UNITS_WALKED="$PEV_UNITS_WALKED $name "; done
    unmoved=$(printf '%s' "$PEV_UNMOVED_PATHS" | sed 's/[][*?\\]/\\&/g')
    (
        cd "$root" || exit 1
        for name; do set -- "$@" ".$name"; shift; done
        set -- "$@" -xdev
        while IFS= read -r name; do
            [ -n "$name" ] && set -- "$@" -path ".$name" -prune -o
        done <<EOF_UNMOVED
$unmoved
EOF_UNMOVED
        find "$@" -print0
    ) >"$found" 2>"$found.err" || status=$?
    if [ $status != 0 ]; then
        log_error "pev: the entries of $* cannot all be listed ($(tail -n 1 "$found.err")), so what the host holds there that no package owns cannot be told; nothing moved"
        rm -f -- "$found" "$found.err"
        return 1
    fi
    # (a package path through a top-level link of the host, /lib/udev on a host whose /lib leads
    # to usr/lib, names the path where the link leads too)
    for name in bin sbin lib lib64; do
        [ -L "$root/$name" ] && pev_resolve_within "$root" "/$name" && [ "$PEV_RESOLVED" != "/$name" ] &&
            links="$links /$name=$PEV_RESOLVED"
    done
    LC_ALL=C sed -z 's/\\/\\134/g; s/ /\\040/g; s/\t/\\011/g; s/\n/\\012/g' "$found" | tr '\000' '\n' |
        LC_ALL=C awk -v owned="$PEV_PLAN_OWNED" -v links="$links" '
            # (a folder that no package names but that holds package paths, as rpm lets a
            # package own files in a folder it does not list, is looked into, not carried whole)
            function owns(p) {
                own[p] = 1
                while (sub(/\/[^\/]*$/, "", p) && p != "" && !(p in holds)) holds[p] = 1
            }
            BEGIN {
                count = split(links, link, " ")
                while ((getline line < owned) > 0) {
                    if (++lines == 1) continue
                    gsub(/\\/, "\\134", line); gsub(/ /, "\\040", line); gsub(/\t/, "\\011", line)
                    sub(/\/+$/, "", line)
                    owns(line)
                    for (i = 1; i <= count; i++) {
                        at = index(link[i], "="); from = substr(link[i], 1, at - 1)
                        if (index(line "/", from "/") == 1) owns(substr(link[i], at + 1) substr(line, length(from) + 1))
                    }
                }
            }
            {
                path = substr($0, 2)
                if (path in seen) next
                seen[path] = 1
                up = path; sub(/\/[^\/]*$/, "", up)
                if (up in kept) { kept[path] = 1; next }
                if (!(path in own) && !(path in holds)) { kept[path] = 1; print path }
            }' >>"$PEV_UNITS"
    rm -f -- "$found" "$found.err"
}

# pev_units_ready ROOT OLD: the walk that pev_unowned_below ROOT OLD reads made, in this shell
# (not in a command substitution: what it walked is remembered for the rest of the plan). The
# first call of a plan walks every top-level entry of the host that the new tree has too
# (pev_units_walk) but for the users' and the data's trees and the entries that never move, a later
# one only OLD's top-level entry when it was not walked yet. Status 1, logged, when the walk fails.
pev_units_ready() {
    local root=$1 top entry name dev
    [ -n "$PEV_PLAN_OWNED" ] || return 0
    top=${2#/}
    top=/${top%%/*}
    if [ -z "$PEV_UNITS_WALKED" ]; then
        dev=$(pev_device "$root")
        set -- "$top"
        for entry in "$root$PEV_PLAN_WS"/* "$root$PEV_PLAN_WS"/.[!.]* "$root$PEV_PLAN_WS"/..?*; do
            pev_exists "$entry" || continue
            name=${entry##*/}
            [ "/$name" != "$top" ] && pev_exists "$root/$name" || continue
            case $name in proc | sys | dev | run | boot | lost+found | .pev_*) continue ;; esac
            pev_left_tree "$root" "$name" || pev_path_unmoved "/$name" && continue
            [ -L "$root/$name" ] || [ "$(pev_device "$root/$name")" = "$dev" ] || pev_own_tree "$root" "$name" || continue
            set -- "$@" "/$name"
        done
        pev_units_walk "$root" "$@"
        return
    fi
    case $PEV_UNITS_WALKED in
        *" $top "*) ;;
        *) pev_units_walk "$root" "$top" ;;
    esac
}

# pev_unowned_below ROOT OLD: the entries at and below OLD (a path inside ROOT; its file system
# only) that no package of the old system owns (PEV_PLAN_OWNED) and that lie below no other such
# entry, in the order find walks them, one a line, escaped (pev_escaped), from the walk that
# pev_units_ready made. Nothing when there is no list.
pev_unowned_below() {
    [ -n "$PEV_PLAN_OWNED" ] || return 0
    pev_escaped "$2"
    PEV_UNITS_OLD=$PEV_ESCAPED awk '
        BEGIN { old = ENVIRON["PEV_UNITS_OLD"] }
        $0 == old || index(old, $0 "/") == 1 { print old; found = 1; exit }
        index($0, old "/") == 1 { below[++n] = $0 }
        END { if (!found) for (i = 1; i <= n; i++) print below[i] }' "$PEV_UNITS"
}
