#!/bin/sh
# lib-kept.sh, of the boot library (sourced by lib.sh): the entries that the switch keeps where
# two systems claim one path. The host's entry that no package owns, where the new system has an
# entry of its own at its path (or a file or a link on the way to it), is kept beside the new one
# as rpm keeps a displaced file: PATH.rpmorig (PATH.rpmorig.1, ... when that name is taken), by
# one journaled rename from the aside folder, so that the first boot's tidy, which removes the
# aside folder, takes only what the old packages owned; a host folder below a path where the new
# tree has a file or a link goes into the folder of that path's name with the suffix
# (/etc/clash.rpmorig/inner), made in the new tree before the journal. The new tree's entry below
# a folder of the tool that stays where the host has its own stays in the workspace. Each is a
# "kept" record of the journal, named in the switch's log, in the first boot's result and login
# message, and in a record that the rollback reads, which leaves the host's kept entries as they
# are. Needs lib-common.sh, lib-journal.sh and lib-switch-fs.sh (the plan's lists).

# The suffix of a host's entry kept beside the new system's own at its path.
PEV_KEPT_SUFFIX=.rpmorig
# The record of what the switch kept, written by the first boot (the journal's "kept" records
# without their tag: pev_kept_note), for the rollback; and the login message naming it.
PEV_KEPT_RECORD=/opt/pev/upgrade_kept
PEV_KEPT_MOTD=/etc/motd.d/pev-upgrade-kept

# pev_kept_note WHO PATH KEPT [TOP]: the entry PATH (WHO "host": the host's; "new": the new tree's)
# is kept at KEPT, in TOP (default KEPT: the entry of that name that holds it, /etc/clash.rpmorig
# of /etc/clash.rpmorig/inner): a line of PEV_PLAN_KEPT, which the journal records as "kept WHO
# PATH KEPT TOP".
pev_kept_note() {
    local path at
    pev_escaped "$2"
    path=$PEV_ESCAPED
    pev_escaped "$3"
    at=$PEV_ESCAPED
    pev_escaped "${4:-$3}"
    PEV_PLAN_KEPT="$PEV_PLAN_KEPT$1 $path $at $PEV_ESCAPED$PEV_NL"
}

# pev_plan_kept ROOT OLD ASIDE LIST REST [BELOW]: the host's OLD/REST/BELOW, which no package owns
# and which lies aside at ASIDE/REST/BELOW once OLD went aside, is kept beside the new tree's own
# entry at OLD/REST (LIST/REST in the workspace now; BELOW empty: the entry itself; else a file or
# a link of the new tree on the way to it): renamed to OLD/REST.rpmorig/BELOW, the first suffix
# whose name neither system holds (pev_kept_place); the folders of BELOW that the new tree lacks
# there are made in it before the journal (PEV_PLAN_MAKE, as the host's folders at their paths).
pev_plan_kept() {
    local root=$1 old=$2 aside=$3 list=$4 rest=$5 below=${6:-} way left entry
    pev_kept_place "$root" "$old" "$list" "$rest" "$below"
    if [ -n "$below" ]; then
        way=$rest left=${below#/}
        while :; do
            pev_escaped "$old$way"
            entry=$PEV_ESCAPED
            pev_escaped "$list$rest$PEV_KEPT_AT${way#"$rest"}"
            case "$PEV_NL$PEV_PLAN_MAKE" in *"$PEV_NL$entry $PEV_ESCAPED$PEV_NL"*) ;; *) PEV_PLAN_MAKE="$PEV_PLAN_MAKE$entry $PEV_ESCAPED$PEV_NL" ;; esac
            case $left in */*) ;; *) break ;; esac
            way=$way/${left%%/*}
            left=${left#*/}
        done
    fi
    pev_plan_step "$aside$rest$below" "$old$rest$PEV_KEPT_AT$below"
    pev_kept_note host "$old$rest$below" "$old$rest$PEV_KEPT_AT$below" "$old$rest$PEV_KEPT_AT"
}

# pev_plan_through ROOT OLD LIST: true when the host's OLD, a top-level folder, is a link in the new
# tree (the workspace's LIST), as /bin -> usr/bin of a usr-merged system, that leads to a folder of
# the new tree elsewhere: that folder's path into PEV_RESOLVED (/usr/bin).
pev_plan_through() {
    [ -L "$1$3" ] && [ -d "$1$2" ] && [ ! -L "$1$2" ] || return 1
    pev_resolve_within "$1$PEV_PLAN_WS" "${3#"$PEV_PLAN_WS"}" || return 1
    case $PEV_RESOLVED in / | "$2" | "$2"/*) return 1 ;; esac
    [ -d "$1$PEV_PLAN_WS$PEV_RESOLVED" ]
}

# pev_plan_later OLD ASIDE THROUGH REST: the host's OLD/REST, which no package owns and which lies
# aside at ASIDE/REST once OLD went aside, comes in at THROUGH/REST, where the new system's OLD
# leads (pev_plan_through): into PEV_PLAN_LATER, which pev_plan_later_steps plans once every
# top-level entry is planned. A rename by way of the new link at OLD would land in the host's tree
# at THROUGH before that tree is switched, and go aside with it.
pev_plan_later() {
    local line
    pev_escaped "$1"
    line=$PEV_ESCAPED
    pev_escaped "$2"
    line="$line $PEV_ESCAPED"
    pev_escaped "$3"
    line="$line $PEV_ESCAPED"
    pev_escaped "$4"
    PEV_PLAN_LATER="$PEV_PLAN_LATER$line $PEV_ESCAPED$PEV_NL"
}

# pev_plan_later_steps ROOT: the steps of PEV_PLAN_LATER, after every other step of the plan. The
# host's OLD/REST comes in at THROUGH/REST by one rename when that path lies on the root's own file
# system in a tree that the switch lays whole, and neither system has an entry there (the folders on
# the way that the new tree lacks are made in it before the journal, as the host's at OLD are);
# else it is kept at OLD.rpmorig/REST (OLD.rpmorig.1, ... where a name is taken), a folder of the
# root made like the host's OLD, named as every kept entry is. What lies below /lib/modules/VERSION
# where the new tree has no kernel VERSION (the old kernel's modules: DKMS builds, weak-updates
# links) is not carried, as pre-upgrade leaves it out of the new system too: it goes with the old
# system's /lib at the first boot, and the switch's log says so.
pev_plan_later_steps() {
    local root=$1 dev old aside through rest path dest top at ok way left kept tops='' modules='' seen=''
    [ -n "$PEV_PLAN_LATER" ] || return 0
    dev=$(pev_device "$root")
    while read -r old aside through rest; do
        [ -n "$rest" ] || continue
        pev_plan_tick
        pev_octal_decoded "$old"
        old=$PEV_DECODED
        pev_octal_decoded "$aside"
        aside=$PEV_DECODED
        pev_octal_decoded "$through"
        through=$PEV_DECODED
        pev_octal_decoded "$rest"
        rest=$PEV_DECODED
        path=$old$rest dest=$through$rest
        case $path in
            /lib/modules/?*)
                top=${path#/lib/modules/}
                top=${top%%/*}
                if ! pev_exists "$root$PEV_PLAN_WS$through/modules/$top"; then
                    modules="$modules$top$PEV_NL"
                    continue
                fi
                ;;
        esac
        top=${through#/}
        top=${top%%/*}
        ok=yes
        if pev_left_tree "$root" "$top" || pev_path_unmoved "/$top" || pev_path_holds_unmoved "/$top" ||
            pev_own_tree "$root" "$top" || { pev_exists "$root/$top" && [ "$(pev_device "$root/$top")" != "$dev" ]; } ||
            pev_exists "$root$dest" || pev_exists "$root$PEV_PLAN_WS$dest"; then
            ok=
        fi
        pev_escaped "$dest"
        case "$PEV_NL$seen" in *"$PEV_NL$PEV_ESCAPED$PEV_NL"*) ok= ;; esac
        way='' left=${rest#/}
        while [ -n "$ok" ]; do
            case $left in */*) ;; *) break ;; esac
            way=$way/${left%%/*}
            left=${left#*/}
            if pev_exists "$root$PEV_PLAN_WS$through$way" &&
                { [ ! -d "$root$PEV_PLAN_WS$through$way" ] || [ -L "$root$PEV_PLAN_WS$through$way" ]; }; then
                ok=
            fi
        done
        if [ -n "$ok" ]; then
            pev_plan_later_make "$root" "$old" "$PEV_PLAN_WS$through" "$rest"
            pev_plan_step "$aside$rest" "$dest"
            pev_escaped "$dest"
            seen="$seen$PEV_ESCAPED$PEV_NL"
            log_info "pev: the host's $path, which no package owns, comes in at $dest, where the new system's $old leads"
            continue
        fi
        # (kept in a folder of the root beside the link, made once a plan)
        kept=
        pev_escaped "$old"
        while read -r top at; do
            [ "$top" != "$PEV_ESCAPED" ] || kept=$at
        done <<EOF_TOPS
$tops
EOF_TOPS
        if [ -n "$kept" ]; then
            pev_octal_decoded "$kept"
            kept=$PEV_DECODED
        else
            pev_plan_later_top "$root" "$old"
            kept=$PEV_KEPT_AT
            pev_escaped "$old"
            top=$PEV_ESCAPED
            pev_escaped "$kept"
            tops="$tops$top $PEV_ESCAPED$PEV_NL"
        fi
        pev_plan_later_make "$root" "$old" "$PEV_PLAN_WS$kept" "$rest"
        pev_plan_step "$aside$rest" "$kept$rest"
        pev_kept_note host "$path" "$kept$rest" "$kept"
    done <<EOF_LATER
$PEV_PLAN_LATER
EOF_LATER
    [ -n "$modules" ] || return 0
    printf '%s' "$modules" | awk '{ n[$0]++ } END { for (k in n) print n[k], k }' | sort -k 2 | while read -r rest top; do
        log_info "pev: $rest entries below /lib/modules/$top that no package owns (modules built for the old kernel $top, weak-updates links) are not carried: the new system has no kernel $top, and pre-upgrade leaves them out of it as well; they go with the old system's /lib at the first boot (the backup holds them)"
    done
}

# pev_plan_later_top ROOT OLD: for pev_plan_later_steps, the folder that keeps what of the host's
# top-level OLD cannot come in where the new system's OLD leads, into PEV_KEPT_AT: the first of
# OLD.rpmorig, OLD.rpmorig.1, ... that the host lacks and the workspace lacks or holds as a folder
# (one that an earlier plan made, cut before its journal: the plan's walk of the workspace moves it
# already); made in the workspace like the host's OLD, before the journal, and moved into place by a
# step of its own.
pev_plan_later_top() {
    local root=$1 old=$2 n=0 at
    while :; do
        at=$old$PEV_KEPT_SUFFIX
        [ $n = 0 ] || at=$old$PEV_KEPT_SUFFIX.$n
        n=$((n + 1))
        pev_exists "$root$at" && continue
        if pev_exists "$root$PEV_PLAN_WS$at"; then
            [ -d "$root$PEV_PLAN_WS$at" ] && [ ! -L "$root$PEV_PLAN_WS$at" ] || continue
        else
            pev_escaped "$old"
            PEV_PLAN_MAKE="$PEV_PLAN_MAKE$PEV_ESCAPED "
            pev_escaped "$PEV_PLAN_WS$at"
            PEV_PLAN_MAKE="$PEV_PLAN_MAKE$PEV_ESCAPED$PEV_NL"
            pev_plan_step "$PEV_PLAN_WS$at" "$at"
        fi
        PEV_KEPT_AT=$at
        return 0
    done
}

# pev_plan_later_make ROOT OLD NEW REST: the folders on the way to NEW/REST (paths inside ROOT)
# that the new tree lacks, into PEV_PLAN_MAKE, each made as the host's folder at OLD/... is.
pev_plan_later_make() {
    local root=$1 way='' left=${4#/} entry
    shift
    while :; do
        case $left in */*) ;; *) return 0 ;; esac
        way=$way/${left%%/*}
        left=${left#*/}
        pev_exists "$root$2$way" && continue
        pev_escaped "$1$way"
        entry=$PEV_ESCAPED
        pev_escaped "$2$way"
        case "$PEV_NL$PEV_PLAN_MAKE" in *"$PEV_NL$entry $PEV_ESCAPED$PEV_NL"*) ;; *) PEV_PLAN_MAKE="$PEV_PLAN_MAKE$entry $PEV_ESCAPED$PEV_NL" ;; esac
    done
}

# pev_plan_links ROOT OLD ASIDE LIST UNITS: as an in-place package upgrade leaves it, a link of the
# host's at or below OLD, at a path where the new tree (LIST, in place at OLD once the steps before
# have run) has a folder, that leads to a folder outside the trees the switch replaces
# (/var/lib/pgsql -> /data/pgsql, where an administrator moved a package's folder) stays at its
# path: the new tree's entries there go where the link leads when the host has none of that name
# there (on that file system: one rename each), and the new tree's folder goes aside at
# PATH.pev_new (.pev_new.1, ...) for the first boot's tidy; said in the switch's log. Each such link
# is a line "PATH TARGET" of PEV_PLAN_LAID, which the journal records as "laid PATH TARGET": the
# rollback takes out what the steps from PATH to TARGET laid (pev_rollback_laid). UNITS: the
# plan's entries of OLD that no package owns (a link among them, or below one, is carried as
# they are).
pev_plan_links() {
    local root=$1 old=$2 aside=$3 list=$4 units=$5 links link escaped path rest up target top outside dev entry name laid kept at n
    [ -n "$PEV_PLAN_OWNED" ] && [ -d "$root$list" ] && [ ! -L "$root$list" ] && [ -d "$root$old" ] || return 0
    pev_escaped "$old"
    escaped=$PEV_ESCAPED
    links=$( (cd "$root" && find ".$old" -xdev -type l -print0) 2>/dev/null |
        LC_ALL=C sed -z 's/\\/\\134/g; s/ /\\040/g; s/\t/\\011/g; s/\n/\\012/g' | tr '\000' '\n')
    [ -n "$links" ] || return 0
    while IFS= read -r link; do
        [ -n "$link" ] || continue
        pev_octal_decoded "$link"
        path=${PEV_DECODED#.}
        rest=${path#"$old"}
        [ -d "$root$list$rest" ] && [ ! -L "$root$list$rest" ] || continue
        up=${link#.}
        while [ -n "$up" ]; do
            case "$PEV_NL$units$PEV_NL" in *"$PEV_NL$up$PEV_NL"*) continue 2 ;; esac
            [ "$up" != "$escaped" ] || break
            up=${up%/*}
        done
        pev_resolve_within "$root" "$path" && target=$PEV_RESOLVED || continue
        [ -d "$root$target" ] && [ ! -L "$root$target" ] || continue
        case $target in / | "$PEV_PLAN_WS" | "$PEV_PLAN_WS"/*) continue ;; esac
        # (nothing of the new tree is laid into the store or a folder of the tool)
        if [ -n "$PEV_PLAN_STORE_AT" ] && pev_path_within "$target" "$PEV_PLAN_STORE_AT"; then
            continue
        fi
        for up in $PEV_TOOL_FOLDERS; do
            pev_path_within "$target" "$up" && continue 2
        done
        top=${target#/}
        top=${top%%/*}
        outside=
        if ! pev_exists "$root$PEV_PLAN_WS/$top" || pev_left_tree "$root" "$top"; then
            outside=yes
        else
            while IFS= read -r up; do
                [ -n "$up" ] || continue
                case $target in "$up" | "$up"/*) outside=yes ;; esac
            done <<EOF_UNMOVED
$PEV_UNMOVED_PATHS
EOF_UNMOVED
        fi
        [ -n "$outside" ] || continue
        dev=$(pev_device "$root$list$rest")
        laid=0 kept=0
        for entry in "$root$list$rest"/* "$root$list$rest"/.[!.]* "$root$list$rest"/..?*; do
            pev_exists "$entry" || continue
            name=${entry##*/}
            if pev_exists "$root$target/$name"; then
                kept=$((kept + 1))
            elif [ "$(pev_device "$root$target")" = "$dev" ]; then
                pev_plan_step "$path/$name" "$target/$name"
                laid=$((laid + 1))
            else
                kept=$((kept + 1))
                log_info "pev: the new system's $path/$name is not laid at $target/$name, where the host's link $path leads: that is another file system; it goes aside with the new system's folder"
            fi
        done
        at=.pev_new n=0
        while pev_exists "$root$path$at" || pev_exists "$root$list$rest$at"; do
            n=$((n + 1))
            at=.pev_new.$n
        done
        if [ $laid != 0 ]; then
            pev_escaped "$path"
            entry=$PEV_ESCAPED
            pev_escaped "$target"
            PEV_PLAN_LAID="$PEV_PLAN_LAID$entry $PEV_ESCAPED$PEV_NL"
        fi
        pev_plan_step "$path" "$aside$rest$at"
        pev_plan_step "$aside$rest" "$path"
        log_info "pev: the host's $path, a link to $target where the old system's package had a folder, stays: $laid entries of the new system's folder there are laid at $target, $kept that the host holds there already stay the host's, and the new system's folder goes aside"
    done <<EOF_LINKS
$links
EOF_LINKS
}

# pev_plan_store ROOT STORE: the store's path inside ROOT into PEV_PLAN_STORE_AT when the switch
# reads a whole backup there as it plans (the root's own file system, or one of the host's that
# the switch mounted); else nothing.
pev_plan_store() {
    PEV_PLAN_STORE_AT=
    case $2 in /?*) ;; *) return 0 ;; esac
    pev_resolve_within "$1" "$2" && [ "$PEV_RESOLVED" != / ] && [ -d "$1$PEV_RESOLVED" ] &&
        pev_backup_complete "$1$PEV_RESOLVED" && PEV_PLAN_STORE_AT=$PEV_RESOLVED
    return 0
}

# pev_plan_same ROOT OLD ASIDE REST WHY: the new tree's entry at OLD/REST, in place once the steps
# before have run, is the same as the host's (WHY "same") or as the backup's copy of the host's
# (WHY "copy": pev_kept_same): it goes aside, at ASIDE/REST.pev_same (.pev_same.1, ... when the
# host has an entry of that name), and the host's live entry, aside at ASIDE/REST, comes back to
# its path (its inode, times and links with it); named in the switch's log (PEV_PLAN_SAME). The
# first boot's tidy removes the new tree's one with the aside folder.
pev_plan_same() {
    local root=$1 old=$2 aside=$3 rest=$4 at=.pev_same n=0
    while pev_exists "$root$old$rest$at"; do
        n=$((n + 1))
        at=.pev_same.$n
    done
    pev_plan_step "$old$rest" "$aside$rest$at"
    pev_plan_step "$aside$rest" "$old$rest"
    pev_escaped "$old$rest"
    PEV_PLAN_SAME="$PEV_PLAN_SAME$5 $PEV_ESCAPED$PEV_NL"
}

# pev_kept_place ROOT OLD LIST REST BELOW: the suffix of pev_plan_kept into PEV_KEPT_AT: the first
# of .rpmorig, .rpmorig.1, ... such that the host has no OLD/REST.SUFFIX (its own entry of that
# name, which may come in too), the new tree (LIST) no LIST/REST.SUFFIX/BELOW and no file or link
# on the way there (a folder on the way is one an earlier plan made, or the new tree's own), and
# no entry of this plan is kept there already.
pev_kept_place() {
    local root=$1 old=$2 list=$3 rest=$4 below=$5 n=0 at way left
    while :; do
        PEV_KEPT_AT=$PEV_KEPT_SUFFIX
        [ $n = 0 ] || PEV_KEPT_AT=$PEV_KEPT_SUFFIX.$n
        n=$((n + 1))
        pev_exists "$root$old$rest$PEV_KEPT_AT" && continue
        pev_exists "$root$list$rest$PEV_KEPT_AT$below" && continue
        pev_escaped "$old$rest$PEV_KEPT_AT$below"
        case "$PEV_NL$PEV_PLAN_KEPT" in *" $PEV_ESCAPED "*) continue ;; esac
        [ -n "$below" ] || return 0
        way=$list$rest$PEV_KEPT_AT left=${below#/} at=yes
        while :; do
            if pev_exists "$root$way" && { [ ! -d "$root$way" ] || [ -L "$root$way" ]; }; then
                at=
                break
            fi
            case $left in */*) ;; *) break ;; esac
            way=$way/${left%%/*}
            left=${left#*/}
        done
        [ -z "$at" ] || return 0
    done
}

# pev_plan_tool ROOT PATH LIST NEW DEVICE: for a folder of the tool that stays at PATH
# (PEV_TOOL_FOLDERS, as named or where its links lead; a mount point is pev_plan_fill's), the new
# tree's entries at its place (the folder LIST now, NEW once the steps before have run) come in
# where the host's folder (on the file system DEVICE) lacks them, by renames; into a folder that
# both hold the same, below. The host's own entries win: the new tree's entry at such a path stays
# in the workspace, named (pev_kept_note new). A path that stays of its own (the workspace, the
# store below it) is left alone.
pev_plan_tool() {
    local root=$1 path=$2 tool found=''
    for tool in $PEV_TOOL_FOLDERS; do
        if [ "$tool" = "$path" ]; then
            found=yes
        elif pev_resolve_within "$root" "$tool" && [ "$PEV_RESOLVED" = "$path" ]; then
            found=yes
        fi
    done
    [ -n "$found" ] && ! pev_fstab_has_point "$root/etc/fstab" "$path" || return 0
    [ -d "$root$3" ] && [ ! -L "$root$3" ] && [ -d "$root$path" ] && [ ! -L "$root$path" ] &&
        [ "$(pev_device "$root$path/.")" = "$5" ] || return 0
    pev_plan_tool_add "$root" "$path" "$3" "$4" "$5"
}

# pev_plan_tool_add ROOT OLD LIST NEW DEVICE: pev_plan_tool's walk of the folder LIST into OLD.
pev_plan_tool_add() {
    local root=$1 old=$2 list=$3 new=$4 entry name
    for entry in "$root$list"/* "$root$list"/.[!.]* "$root$list"/..?*; do
        pev_exists "$entry" || continue
        name=${entry##*/}
        pev_path_unmoved "$old/$name" && continue
        if ! pev_exists "$root$old/$name"; then
            pev_plan_step "$new/$name" "$old/$name"
        elif [ -d "$entry" ] && [ ! -L "$entry" ] && [ -d "$root$old/$name" ] && [ ! -L "$root$old/$name" ] &&
            [ "$(pev_device "$root$old/$name")" = "$5" ]; then
            pev_plan_tool_add "$root" "$old/$name" "$list/$name" "$new/$name" "$5"
        else
            pev_kept_note new "$old/$name" "$list/$name"
        fi
    done
}

# pev_kept_shown PATH: the escaped PATH as a line of the log, the result or the login message
# shows it: its blanks and tabs as they are, a line end and a backslash still written \012, \134.
pev_kept_shown() {
    printf '%s' "$1" | sed 's/\\040/ /g; s/\\011/	/g'
}

# pev_kept_line WHO PATH KEPT: the sentence that names one kept entry (escaped paths).
pev_kept_line() {
    if [ "$1" = host ]; then
        printf "the host's %s, which no package owns, is kept at %s: the new system has its own entry there" \
            "$(pev_kept_shown "$2")" "$(pev_kept_shown "$3")"
    else
        printf "the new system's %s is kept in the workspace at %s: the host's own entry there, in a folder of the tool that stays, wins" \
            "$(pev_kept_shown "$2")" "$(pev_kept_shown "$3")"
    fi
}

# pev_log_kept: each entry of PEV_PLAN_KEPT, and each of PEV_PLAN_SAME, named in the switch's log.
pev_log_kept() {
    local who path at top
    while read -r who path; do
        [ -n "$path" ] || continue
        if [ "$who" = same ]; then
            log_info "pev: the host's $(pev_kept_shown "$path"), which no package owns, stays at its path: the new system's entry there is the same (content, mode, owner), and goes aside"
        else
            log_info "pev: the host's $(pev_kept_shown "$path"), which no package owns, stays at its path: the new system's entry there is the backup's copy of it (a copy the tool laid, which the host's changed since), and goes aside"
        fi
    done <<EOF_SAME
$PEV_PLAN_SAME
EOF_SAME
    while read -r who path at top; do
        [ -n "$at" ] || continue
        log_info "pev: $(pev_kept_line "$who" "$path" "$at")"
    done <<EOF_KEPT
$PEV_PLAN_KEPT
EOF_KEPT
}

# pev_journal_kept JOURNAL: the journal's "kept" records, each "WHO PATH KEPT TOP" on a line.
pev_journal_kept() {
    pev_journal_records "$1" 2>/dev/null | sed -n 's/^kept //p'
}

# pev_first_boot_kept ROOT JOURNAL: at the first boot, what the switch of JOURNAL kept recorded in
# ROOT's PEV_KEPT_RECORD (for the rollback) and named in the login message PEV_KEPT_MOTD, each
# written beside its place and renamed into it (a cut writes them again); the lines for the result
# ("kept: ..." each, with their line ends) into PEV_KEPT_RESULT. Nothing kept: nothing written.
# Status 1, logged, when the record or the message cannot be written (the entries are kept all the
# same).
pev_first_boot_kept() {
    local root=$1 kept who path at top lines='' status=0
    PEV_KEPT_RESULT=
    kept=$(pev_journal_kept "$2")
    [ -n "$kept" ] || return 0
    while read -r who path at top; do
        [ -n "$at" ] || continue
        lines="$lines  $(pev_kept_line "$who" "$path" "$at")$PEV_NL"
        PEV_KEPT_RESULT="${PEV_KEPT_RESULT}kept: $(pev_kept_line "$who" "$path" "$at")$PEV_NL"
    done <<EOF_KEPT
$kept
EOF_KEPT
    if ! { mkdir -p "$root${PEV_KEPT_RECORD%/*}" && pev_write_file "$root$PEV_KEPT_RECORD" "$kept"; }; then
        log_error "pev: the record $PEV_KEPT_RECORD of the entries the switch kept could not be written"
        status=1
    fi
    if ! { mkdir -p "$root${PEV_KEPT_MOTD%/*}" &&
        pev_write_file "$root$PEV_KEPT_MOTD" "The upgrade kept these entries where both systems had one (see /var/log/pev-boot.log):
${lines%"$PEV_NL"}"; }; then
        log_error "pev: the login message $PEV_KEPT_MOTD of the entries the switch kept could not be written"
        status=1
    fi
    return $status
}

# pev_kept_untouched ROOT: the host's entries that the switch of ROOT kept beside the new system's
# (its journal's "kept host" records, else the first boot's record PEV_KEPT_RECORD) added to
# PEV_ROLLBACK_UNTOUCHED as literal rules, with that record: the rollback's restore leaves them
# where they are (a name with a line end, which no rule can hold, is named in the log: the restore
# may remove it).
pev_kept_untouched() {
    local root=$1 kept who path at top
    kept=$(pev_journal_kept "$root/$PEV_JOURNAL_NAME")
    # (the record stays too: a restore cut short and run again reads it again)
    if [ -z "$kept" ] && pev_resolve_within "$root" "$PEV_KEPT_RECORD" && [ -f "$root$PEV_RESOLVED" ]; then
        kept=$(cat -- "$root$PEV_RESOLVED" 2>/dev/null)
        PEV_ROLLBACK_UNTOUCHED="$PEV_ROLLBACK_UNTOUCHED$PEV_NL$PEV_KEPT_RECORD"
    fi
    while read -r who path at top; do
        [ "$who" = host ] && [ -n "$at" ] || continue
        top=${top:-$at}
        case $top in
            *\\012*)
                log_warn "pev: the kept entry $(pev_kept_shown "$top") has a line end in its name; the restore may remove it"
                continue
                ;;
        esac
        pev_octal_decoded "$top"
        pev_rsync_literal "$PEV_DECODED"
        PEV_ROLLBACK_UNTOUCHED="$PEV_ROLLBACK_UNTOUCHED$PEV_NL$PEV_RULE"
    done <<EOF_KEPT
$kept
EOF_KEPT
    return 0
}

# pev_kept_restored ROOT: after the rollback's restore, each host's entry that the switch kept
# (pev_kept_untouched's records) that is now the same as what the restore put back at its path
# (pev_kept_same: type, content, mode, owner, link text, extended attributes) is removed, renamed to a name of its own first (a cut leaves that name, which the restore run
# again removes as the store lacks it); one that differs, or whose path the restore did not put
# back, stays where it was kept, named in the log. Status 0: the restore stands either way.
pev_kept_restored() {
    local root=$1 kept who path at top drop same=0 differ=0
    kept=$(pev_journal_kept "$root/$PEV_JOURNAL_NAME")
    if [ -z "$kept" ] && pev_resolve_within "$root" "$PEV_KEPT_RECORD" && [ -f "$root$PEV_RESOLVED" ]; then
        kept=$(cat -- "$root$PEV_RESOLVED" 2>/dev/null)
    fi
    [ -n "$kept" ] || return 0
    while read -r who path at top; do
        [ "$who" = host ] && [ -n "$at" ] || continue
        case $at$path in *\\012*) continue ;; esac
        pev_octal_decoded "$path"
        path=$PEV_DECODED
        pev_octal_decoded "$at"
        at=$PEV_DECODED
        pev_octal_decoded "${top:-$at}"
        top=$PEV_DECODED
        # (the kept entry's folder and the path's as they lie, no link on the way)
        pev_exists "$root$at" || continue
        pev_resolve_within "$root" "${at%/*}" && [ "$PEV_RESOLVED" = "${at%/*}" ] || continue
        if pev_exists "$root$path" && pev_resolve_within "$root" "${path%/*}" && [ "$PEV_RESOLVED" = "${path%/*}" ] &&
            pev_kept_same "$root$at" "$root$path"; then
            drop=${at%/*}/.pev_drop.${at##*/}
            if mv -- "$root$at" "$root$drop" && pev_sync "$root${at%/*}/" && rm -rf -- "$root$drop" && pev_sync "$root${at%/*}/"; then
                # (a folder kept for the entry below it goes too once empty)
                [ "$top" = "$at" ] || pev_kept_prune "$root" "${at%/*}" "$top"
                same=$((same + 1))
                continue
            fi
            log_warn "pev: the host's $path kept at $at is the same as what the restore put back, but could not be removed"
        fi
        differ=$((differ + 1))
        log_info "pev: the host's $path, which the switch kept at $at, differs from what the restore put back at $path; it stays at $at"
    done <<EOF_KEPT
$kept
EOF_KEPT
    [ $same = 0 ] || log_info "pev: $same entries that the switch kept are the same as what the restore put back at their paths, and are removed; $differ stay where they were kept"
    return 0
}

# pev_kept_same A B: true when the entries A and B (files, links or folders, each with what it
# holds) are the same: type, mode, owner, link text, content and extended attributes (ACLs among
# them, where getfattr is), times and link counts left out.
pev_kept_same() {
    [ "$(pev_kept_listing "$1")" = "$(pev_kept_listing "$2")" ] || return 1
    if [ -d "$1" ] && [ ! -L "$1" ]; then
        # shellcheck disable=SC2016  # the inner shell's own expansions
        (cd -- "$1" && find . -type f -exec sh -c 'for f; do cmp -s -- "$f" "$0/$f" || exit 1; done' "$2" {} +)
    elif [ -f "$1" ] && [ ! -L "$1" ]; then
        cmp -s -- "$1" "$2"
    fi
}

# pev_kept_listing PATH: the type, mode, owner and link text of PATH (a folder: of each entry
# below it, by its name there, sorted), then its extended attributes.
pev_kept_listing() {
    if [ -d "$1" ] && [ ! -L "$1" ]; then
        # shellcheck disable=SC2016  # the inner shell's own expansions
        (cd -- "$1" && find . -exec stat -c '%n|%F|%a|%u:%g' -- {} + | LC_ALL=C sort &&
            find . -type l -exec sh -c 'for l; do printf "%s -> %s\n" "$l" "$(readlink -- "$l")"; done' sh {} + | LC_ALL=C sort &&
            { ! command -v getfattr >/dev/null 2>&1 || getfattr -h -R -d -m - . 2>/dev/null; })
    else
        stat -c '%F|%a|%u:%g' -- "$1" && { [ ! -L "$1" ] || readlink -- "$1"; } &&
            { ! command -v getfattr >/dev/null 2>&1 || getfattr -h -d -m - -- "$1" 2>/dev/null | sed 1d; }
    fi
}

# pev_kept_prune ROOT DIR TOP: the empty folders from DIR up to TOP (paths inside ROOT) removed.
pev_kept_prune() {
    local dir=$2
    while :; do
        case $dir in "$3" | "$3"/*) ;; *) return 0 ;; esac
        rmdir -- "$1$dir" 2>/dev/null || return 0
        [ "$dir" != "$3" ] || return 0
        dir=${dir%/*}
    done
}
