#!/bin/sh
# lib-switch-fs.sh, of the boot library (sourced by lib.sh): the switch of the trees of the new
# system whose place is a file system of its own in the root's fstab (/usr, /var, /opt, ... but not
# the users' and the data's trees, PEV_SWITCH_LEFT_TREES), and of the folders that hold a mount point
# (/var/log, /var/lib/pgsql) or a bind's source below a tree being replaced. Needs lib-common.sh,
# lib-journal.sh, lib-fstab.sh, lib-mount-table.sh, lib-host-fs.sh, lib-kept.sh, lib-switch-plan.sh and lib-first-boot.sh; the switch (lib-switch.sh) runs it with
# the host's file systems mounted (pev_host_mount).
#
# A rename never crosses file systems, so the new content of such a tree reaches its file system
# by a copy made at the boot of the switch, before the journal is written: the new tree's /var is
# copied from the workspace into /var/.pev_new.part on the /var file system, flushed, and renamed
# to /var/.pev_new. The journal, written after every copy, then lists renames on that file system
# as on the root's: every entry of the old /var into /var/.pev_old, every entry of /var/.pev_new
# into /var, and the workspace's copy of var into the root's aside folder; so the switch, its
# undo and a rollback stay renames, and a cut at any point ends in the old system or the new one,
# whole. A cut before the journal leaves the old system untouched (the next boot lays the copies
# anew). The copy is made at boot, not by pre-upgrade into a folder on that file system, because
# the workspace stays the one place that every later writer of the new tree writes into (the
# upgrade stage's boot images, its first-boot marker and /opt/pev/upgrade_boot_entry), so the
# copy takes the tree as the switch finds it; and its room is judged before it begins: the new
# content must fit beside the old one, which stays aside on that file system until the first boot
# of the new system removes it, or the switch is refused, nothing moved, with the figures.
#
# A folder that holds a mount point of the root's fstab, a bind's source, the store or the
# workspace is never renamed (a mount would move with it, and its content would go aside): the
# switch goes down into it and renames its entries one by one, the unmoved path left where it is. So
# a file system mounted below a replaced tree keeps its content and appears at the same place in
# the new system.

# The new content of a tree laid on its own file system (its temporary: the name and ".part").
PEV_STAGED_NAME=.pev_new
# The trees that stay as they are, the users' and the data's, whether file systems of their own or
# folders (or links) on the root's: what the new tree holds at their place is left in the
# workspace; the new tree's entry comes in only where the host has none (pev_left_tree).
PEV_SWITCH_LEFT_TREES="home root srv mnt media tmp"
# The name, in the root's aside folder, of the workspace's copy of a tree of its own.
PEV_COPIED_PREFIX=.pev_copied.
# The copy of the root's fstab that a switch takes before its journal, beside it: while the switch
# is under way /etc may be aside or not yet in place, and the host's file systems are mounted by
# this copy.
PEV_SWITCH_FSTAB_NAME=.pev_switch.fstab

# pev_switch_mount ROOT MODE: the host's file systems mounted below ROOT (pev_host_mount), by the
# copy of its fstab that the switch under way took (PEV_SWITCH_FSTAB_NAME), else by ROOT's own.
pev_switch_mount() {
    local status=0
    case $(pev_journal_state "$1/$PEV_JOURNAL_NAME") in
        switching | undoing) [ -f "$1/$PEV_SWITCH_FSTAB_NAME" ] && PEV_HOST_FSTAB=$1/$PEV_SWITCH_FSTAB_NAME ;;
    esac
    pev_host_mount "$1" "$2" || status=$?
    PEV_HOST_FSTAB=
    return $status
}

# pev_keep_fstab ROOT: for a switch of trees of their own (PEV_PLAN_TREES), ROOT's fstab copied
# beside the journal, flushed (none: no copy).
pev_keep_fstab() {
    local to=$1/$PEV_SWITCH_FSTAB_NAME
    if pev_exists "$to"; then rm -f -- "$to" || return 1; fi
    [ -n "$PEV_PLAN_TREES" ] && [ -f "$1/etc/fstab" ] || return 0
    cp -- "$1/etc/fstab" "$to.new" && pev_sync "$to.new" && mv -f -- "$to.new" "$to" && pev_sync "$1/"
}

# pev_own_tree ROOT NAME: true when ROOT/NAME, a top-level entry, is a tree of a file system of
# its own that the switch replaces: a local file system of ROOT's fstab (pev_host_local) is
# placed there, and NAME is neither one of PEV_SWITCH_LEFT_TREES nor one that never moves (the API file
# systems, /boot: pev_name_never_moves).
pev_own_tree() {
    case $2 in proc | sys | dev | run | boot | lost+found) return 1 ;; esac
    case " $PEV_SWITCH_LEFT_TREES " in *" $2 "*) return 1 ;; esac
    pev_fstab_entry "$1/etc/fstab" "/$2" && pev_host_local "/$2" "$PEV_FS_SPEC" "$PEV_FS_TYPE" "$PEV_FS_OPTS"
}

# pev_left_tree ROOT NAME: true when ROOT/NAME, a top-level entry that ROOT has, is one of
# PEV_SWITCH_LEFT_TREES: it never moves, never goes aside, and what is below it stays as it is.
pev_left_tree() {
    case " $PEV_SWITCH_LEFT_TREES " in *" $2 "*) pev_exists "$1/$2" ;; *) return 1 ;; esac
}

# pev_trees_of ROOT: the top-level mount points of ROOT's fstab that are trees of their own
# (pev_own_tree), one a line.
pev_trees_of() {
    local spec point rest
    pev_fstab_read "$1/etc/fstab"
    while read -r spec point rest; do
        [ -n "$spec" ] || continue
        pev_octal_decoded "$point"
        case $PEV_DECODED in /*/* | / | "") continue ;; /*) ;; *) continue ;; esac
        pev_own_tree "$1" "${PEV_DECODED#/}" && printf '%s\n' "$PEV_DECODED"
    done <<EOF_FSTAB
$PEV_FSTAB
EOF_FSTAB
}

# The tool's own folders: the upgrade check's and the collection's work, outputs and records, where
# an operator keeps the workspace too. Each that ROOT holds stays where it is through a switch, the
# folder above it gone into (/opt: the rest of it replaced as any other top-level folder is).
PEV_TOOL_FOLDERS="/opt/Velantrimox /opt/Velantrimox-upgrade /opt/Velantrimox-client"

# pev_unmoved_paths ROOT WORKSPACE STORE: the paths that never move into PEV_UNMOVED_PATHS, one a line:
# every mount point of ROOT's fstab (swap left out), every bind's source, the workspace, the store
# and the tool's folders that ROOT holds (PEV_TOOL_FOLDERS), each as named and where its links
# lead inside ROOT.
pev_unmoved_paths() {
    local spec point type opts pass path
    PEV_UNMOVED_PATHS=
    pev_fstab_read "$1/etc/fstab"
    while read -r spec point type opts pass; do
        [ -n "$spec" ] && [ "$type" != swap ] || continue
        pev_octal_decoded "$point"
        case $PEV_DECODED in /?*) PEV_UNMOVED_PATHS="$PEV_UNMOVED_PATHS$PEV_DECODED$PEV_NL" ;; esac
        case ,$opts, in
            *,bind,* | *,rbind,*)
                pev_octal_decoded "$spec"
                case $PEV_DECODED in /?*) PEV_UNMOVED_PATHS="$PEV_UNMOVED_PATHS${PEV_DECODED%/}$PEV_NL" ;; esac
                ;;
        esac
    done <<EOF_FSTAB
$PEV_FSTAB
EOF_FSTAB
    for path in "$2" "$3"; do
        pev_unmoved_add "$1" "$path"
    done
    # (a users' or data's tree that is a link, /srv -> var/srv: where it leads stays)
    for path in $PEV_SWITCH_LEFT_TREES; do
        [ -L "$1/$path" ] && pev_unmoved_add "$1" "/$path"
    done
    # (a tool's folder is there when its path leads to an entry inside ROOT, as ROOT reads it)
    for path in $PEV_TOOL_FOLDERS; do
        pev_resolve_within "$1" "$path" && pev_exists "$1$PEV_RESOLVED" && pev_unmoved_add "$1" "$path"
    done
    return 0
}

# pev_unmoved_add ROOT PATH: PATH (none: nothing) into PEV_UNMOVED_PATHS, as named and where its
# links lead inside ROOT.
pev_unmoved_add() {
    [ -n "$2" ] || return 0
    PEV_UNMOVED_PATHS="$PEV_UNMOVED_PATHS${2%/}$PEV_NL"
    pev_resolve_within "$1" "$2" && [ "$PEV_RESOLVED" != "${2%/}" ] && [ "$PEV_RESOLVED" != / ] &&
        PEV_UNMOVED_PATHS="$PEV_UNMOVED_PATHS$PEV_RESOLVED$PEV_NL"
    return 0
}

# pev_path_unmoved PATH: true when PATH is one of PEV_UNMOVED_PATHS; pev_path_holds_unmoved PATH:
# true when one of them lies below PATH.
pev_path_unmoved() {
    case "$PEV_NL$PEV_UNMOVED_PATHS" in *"$PEV_NL$1$PEV_NL"*) return 0 ;; esac
    return 1
}
pev_path_holds_unmoved() {
    case "$PEV_NL$PEV_UNMOVED_PATHS" in *"$PEV_NL$1/"*) return 0 ;; esac
    return 1
}

# pev_plan_dir PATH: the aside folder PATH into PEV_PLAN_DIRS (escaped: pev_escaped).
pev_plan_dir() {
    pev_escaped "$1"
    PEV_PLAN_DIRS="$PEV_PLAN_DIRS$PEV_ESCAPED$PEV_NL"
}

# The list of the paths that the old system's packages own, one a line after its first line
# "pev-package-paths 1", as rpm lists them with each one's folder resolved through the host's
# links (where the entry lies): pre-upgrade writes it into the workspace whole (a temporary
# renamed into place) before its completion record. The switch tells by it what the
# host holds that no package owns (pev_unowned_below); that comes into the new system.
PEV_PACKAGE_PATHS_NAME=.pev_package_paths
PEV_PACKAGE_PATHS_HEADER="pev-package-paths 1"

# pev_plan_owned ROOT WORKSPACE: the workspace's list of the old system's package paths into
# PEV_PLAN_OWNED. Status 1, logged, when there is none (missing, or it cannot be read) or it is
# not one (its first line): without it what no package owns cannot be told from the old
# packages' files, and the first boot's tidy would delete it with them.
pev_plan_owned() {
    local first fault=
    PEV_PLAN_OWNED=$1$2/$PEV_PACKAGE_PATHS_NAME
    if ! pev_exists "$PEV_PLAN_OWNED"; then
        fault="is missing"
    elif [ ! -f "$PEV_PLAN_OWNED" ] || [ -L "$PEV_PLAN_OWNED" ]; then
        fault="is damaged"
    elif ! first=$(head -n 1 -- "$PEV_PLAN_OWNED" 2>/dev/null); then
        fault="cannot be read"
    elif [ "$first" != "$PEV_PACKAGE_PATHS_HEADER" ]; then
        fault="is damaged"
    fi
    [ -n "$fault" ] || return 0
    log_error "pev: the list of the old system's package paths $2/$PEV_PACKAGE_PATHS_NAME $fault, so what the host holds that no package owns cannot be told; run pre-upgrade again; nothing moved"
    return 1
}

# pev_plan_aside ROOT OLD ASIDE NEW LIST: the renames that put the host's entry OLD aside into
# ASIDE and the new tree's (NEW once the steps before have run, the workspace's LIST now) in its
# place, then bring back from ASIDE what the host holds below OLD that no package owns
# (pev_plan_carry). An OLD that no package owns and that the new tree lacks does not move.
pev_plan_aside() {
    local root=$1 old=$2 aside=$3 new=$4 list=$5 units unit through=
    pev_units_ready "$root" "$old" || return 1
    # (a host folder at the top whose place the new tree gives to a link, as /bin to usr/bin on a
    # usr-merged system: what no package owns there comes in where the link leads, once the
    # steps that lay that tree have run: pev_plan_later)
    case $old in /*/*) ;; *) pev_plan_through "$root" "$old" "$list" && through=$PEV_RESOLVED ;; esac
    units=$(pev_unowned_below "$root" "$old") || return 1
    pev_escaped "$old"
    case "$units$PEV_NL" in
        "$PEV_ESCAPED$PEV_NL"*)
            pev_exists "$root$list" || return 0
            pev_plan_step "$old" "$aside"
            pev_plan_step "$new" "$old"
            pev_plan_carry "$root" "$old" "$aside" "$list" ""
            return
            ;;
    esac
    pev_plan_step "$old" "$aside"
    pev_exists "$root$list" && pev_plan_step "$new" "$old"
    while IFS= read -r unit; do
        [ -n "$unit" ] || continue
        pev_plan_tick
        pev_octal_decoded "$unit"
        if [ -n "$through" ]; then
            pev_plan_later "$old" "$aside" "$through" "${PEV_DECODED#"$old"}"
        else
            pev_plan_carry "$root" "$old" "$aside" "$list" "${PEV_DECODED#"$old"}"
        fi
    done <<EOF_UNITS
$units
EOF_UNITS
    pev_plan_links "$root" "$old" "$aside" "$list" "$units"
}

# pev_plan_carry ROOT OLD ASIDE LIST REST: the host's OLD/REST, which no package owns, comes back
# from ASIDE/REST to its own path (one rename: it keeps its owner, mode, links, attributes and
# label): where the new tree (LIST) lacks it; the new tree's folders above it that it lacks are
# made in the workspace before the journal (PEV_PLAN_MAKE, as the host's folders are); into a
# folder that both hold, its entries the same way, below. Where the new tree has an entry of its
# own at that path (or a link or a file on the way) that one wins, and the host's is kept beside
# it (pev_plan_kept: PATH.rpmorig), named in the switch's log (PEV_PLAN_KEPT); where that entry is
# the same as the host's (pev_kept_same: a copy that the tool laid, or a package's file of the
# same content, mode and owner) or as the backup's copy of the host's (a copy that the tool laid
# before the host changed its own), the host's live entry stays at its path (pev_plan_same).
pev_plan_carry() {
    local root=$1 old=$2 aside=$3 list=$4 rest=$5 left way='' made='' entry
    left=${rest#/}
    while :; do
        case $left in */*) ;; *) break ;; esac
        way=$way/${left%%/*}
        left=${left#*/}
        if [ -z "$made" ] && [ -d "$root$list$way" ] && [ ! -L "$root$list$way" ]; then
            continue
        elif [ -z "$made" ] && pev_exists "$root$list$way"; then
            pev_plan_kept "$root" "$old" "$aside" "$list" "$way" "${rest#"$way"}"
            return 0
        fi
        made=yes
        pev_escaped "$old$way"
        entry=$PEV_ESCAPED
        pev_escaped "$list$way"
        case "$PEV_NL$PEV_PLAN_MAKE" in *"$PEV_NL$entry $PEV_ESCAPED$PEV_NL"*) ;; *) PEV_PLAN_MAKE="$PEV_PLAN_MAKE$entry $PEV_ESCAPED$PEV_NL" ;; esac
    done
    if [ -n "$rest" ] && { [ -n "$made" ] || ! pev_exists "$root$list$rest"; }; then
        pev_plan_step "$aside$rest" "$old$rest"
        return 0
    fi
    if [ -d "$root$old$rest" ] && [ ! -L "$root$old$rest" ] && [ -d "$root$list$rest" ] && [ ! -L "$root$list$rest" ]; then
        for entry in "$root$old$rest"/* "$root$old$rest"/.[!.]* "$root$old$rest"/..?*; do
            pev_exists "$entry" || continue
            pev_plan_carry "$root" "$old" "$aside" "$list" "$rest/${entry##*/}"
        done
        return 0
    fi
    # (the new tree's entry the same as the host's, a copy the tool laid or a package's file
    # alike, or the same as the backup's copy of the host's, a copy the tool laid that the host
    # changed since: the host's live entry stays at its path, nothing to keep beside it)
    if pev_kept_same "$root$old$rest" "$root$list$rest"; then
        pev_plan_same "$root" "$old" "$aside" "$rest" same
        return 0
    elif [ -n "$PEV_PLAN_STORE_AT" ] && pev_exists "$root$PEV_PLAN_STORE_AT$old$rest" &&
        pev_kept_same "$root$list$rest" "$root$PEV_PLAN_STORE_AT$old$rest"; then
        pev_plan_same "$root" "$old" "$aside" "$rest" copy
        return 0
    fi
    pev_plan_kept "$root" "$old" "$aside" "$list" "$rest"
}

# pev_make_new_dirs ROOT: the folders of PEV_PLAN_MAKE made in the new tree, each as the host's
# folder at its path is (owner, mode, ACLs and extended attributes: pev_dir_like), under a name of
# its own and renamed into place once whole, flushed (before the journal: a cut leaves them in the
# workspace, and the next boot plans with them; a cut before the rename leaves the made name, empty,
# which the next boot removes and makes again). Status 1, the switch refused, when one cannot be.
pev_make_new_dirs() {
    local host dir made out
    while read -r host dir; do
        [ -n "$dir" ] || continue
        pev_octal_decoded "$host"
        host=$PEV_DECODED
        pev_octal_decoded "$dir"
        dir=$PEV_DECODED
        pev_exists "$1$dir" && continue
        made=${dir%/*}/.pev_made_dir
        if ! out=$({ ! pev_exists "$1$made" || rmdir -- "$1$made"; } 2>&1 && mkdir -- "$1$made" 2>&1 &&
            pev_dir_like "$1$host" "$1$made" 2>&1 && mv -- "$1$made" "$1$dir" 2>&1 && pev_sync "$1${dir%/*}/"); then
            pev_switch_refused "the folder $host, which holds what no package owns, could not be made in the new system: $out"
            return 1
        fi
    done <<EOF_MAKE
$PEV_PLAN_MAKE
EOF_MAKE
}

# pev_dir_like HOST DIR: the empty folder DIR given the owner, mode, ACLs and extended attributes
# of the folder HOST (rsync, where the image has it, takes the folder alone: every entry of HOST
# is left out; XFS's own names for ACLs stay behind); else, or where rsync cannot give them (named
# in the log), the owner and mode alone.
pev_dir_like() {
    local said
    if command -v rsync >/dev/null 2>&1; then
        PEV_XATTR_RULES=
        ! command -v pev_rsync_xattr_filter >/dev/null 2>&1 || pev_rsync_xattr_filter
        said=$(rsync -d -pgoAX --numeric-ids ${PEV_XATTR_RULES:+"--filter=-x system.*"} \
            ${PEV_XATTR_RULES:+"--filter=-x trusted.SGI_ACL_*"} --exclude='/*' -- "$1/" "$2/" 2>&1) && return 0
        log_warn "pev: the ACLs and extended attributes of $1 could not be given to $2 (${said%%"$PEV_NL"*}); it takes the owner and mode alone"
    fi
    chown --reference="$1" -- "$2" && chmod --reference="$1" -- "$2"
}

# pev_plan_replace ROOT OLD NEW LIST ASIDE [TOP]: the renames that replace the folder OLD whole by
# the entries that the folder LIST holds, named as they will lie in NEW (paths inside ROOT): each
# entry of OLD goes into ASIDE, each of LIST comes from NEW into OLD; appended to PEV_PLAN_STEPS
# ("SOURCE TARGET" lines). An unmoved path (pev_path_unmoved) stays (a file system of its own there takes
# the new tree's entries that it lacks: pev_plan_fill; so does a folder of the tool: pev_plan_tool); a folder of OLD that holds one is
# gone into (its aside folder into PEV_PLAN_DIRS, which the switch makes before its journal); an
# entry of OLD on another file system stays. TOP "top": OLD is the top of a file system of its
# own, whose lost+found and the switch's own entries (.pev_*) stay. What the host holds there that
# no package owns comes back (pev_plan_aside). Status 1, logged, when that cannot be told.
pev_plan_replace() {
    local root=$1 old=$2 new=$3 list=$4 aside=$5 top=${6:-} entry name dev
    dev=$(pev_device "$root$old/.")
    for entry in "$root$old"/* "$root$old"/.[!.]* "$root$old"/..?*; do
        pev_exists "$entry" || continue
        pev_plan_tick
        name=${entry##*/}
        if [ -n "$top" ]; then
            case $name in lost+found | .pev_*) continue ;; esac
        fi
        if pev_path_unmoved "$old/$name"; then
            pev_plan_fill "$root" "$old/$name" "$list/$name" || return 1
            pev_plan_tool "$root" "$old/$name" "$list/$name" "$new/$name" "$dev"
            continue
        fi
        [ "$(pev_device "$entry")" = "$dev" ] || continue
        if pev_path_holds_unmoved "$old/$name"; then
            [ -d "$entry" ] && [ ! -L "$entry" ] || continue
            # (a folder of the new tree's own that is a link or a file there: going into it would
            # lay the new entries wherever it leads, as at the top)
            if pev_exists "$root$list/$name" && { [ ! -d "$root$list/$name" ] || [ -L "$root$list/$name" ]; }; then
                log_error "pev: $old/$name holds a path that stays where it is (a mount point or a bind's source of the fstab, the store or the workspace), but the new tree's $old/$name is no folder, so $old/$name can neither go aside nor be gone into; nothing moved"
                return 1
            fi
            pev_plan_dir "$aside/$name"
            pev_plan_replace "$root" "$old/$name" "$new/$name" "$list/$name" "$aside/$name" || return 1
            continue
        fi
        pev_plan_aside "$root" "$old/$name" "$aside/$name" "$new/$name" "$list/$name" || return 1
    done
    for entry in "$root$list"/* "$root$list"/.[!.]* "$root$list"/..?*; do
        pev_exists "$entry" || continue
        name=${entry##*/}
        if [ -n "$top" ]; then
            case $name in lost+found | .pev_*) continue ;; esac
        fi
        pev_exists "$root$old/$name" && continue
        pev_plan_step "$new/$name" "$old/$name"
    done
    return 0
}

# pev_plan_fill ROOT POINT NEW: for a file system of its own that stays at POINT below a tree
# being replaced (a local, mounted file system of ROOT's fstab, no bind: /var/log), the new tree's
# entries at its place (the folder NEW, paths inside ROOT) that it lacks are added to it, and those
# it has stay as they are: POINT goes into PEV_PLAN_TREES (pev_lay_trees lays NEW into
# POINT/.pev_new on that file system) and each entry it lacks comes from there by a rename
# (pev_plan_add). Nothing when the file system lacks none.
pev_plan_fill() {
    local root=$1 point=$2 steps
    pev_fstab_entry "$root/etc/fstab" "$point" && pev_host_local "$point" "$PEV_FS_SPEC" "$PEV_FS_TYPE" "$PEV_FS_OPTS" ||
        return 0
    case ,$PEV_FS_OPTS, in *,bind,* | *,rbind,*) return 0 ;; esac
    [ -d "$root$3" ] && [ ! -L "$root$3" ] && [ -d "$root$point" ] && [ ! -L "$root$point" ] &&
        pev_mounted "$root$point" || return 0
    pev_plan_gathered
    steps=$PEV_PLAN_STEPS
    PEV_PLAN_STEPS=
    pev_plan_add "$root" "$point" "$3" "$point/$PEV_STAGED_NAME" "$(pev_device "$root$point/.")" top
    pev_plan_gathered
    [ -z "$PEV_PLAN_STEPS" ] || PEV_PLAN_TREES="$PEV_PLAN_TREES$point$PEV_NL"
    PEV_PLAN_STEPS=$steps$PEV_PLAN_STEPS
}
# pev_plan_add ROOT OLD LIST NEW DEVICE [TOP]: for pev_plan_fill: a step "NEW/NAME OLD/NAME" for each
# entry NAME of the folder LIST that OLD lacks; into a folder that both hold (OLD's on the file
# system DEVICE) the same, below. TOP "top": OLD's lost+found and the switch's own entries stay.
pev_plan_add() {
    local root=$1 old=$2 list=$3 new=$4 entry name
    for entry in "$root$list"/* "$root$list"/.[!.]* "$root$list"/..?*; do
        pev_exists "$entry" || continue
        name=${entry##*/}
        if [ -n "${6:-}" ]; then
            case $name in lost+found | .pev_*) continue ;; esac
        fi
        if pev_exists "$root$old/$name"; then
            [ -d "$entry" ] && [ ! -L "$entry" ] && [ -d "$root$old/$name" ] && [ ! -L "$root$old/$name" ] &&
                [ "$(pev_device "$root$old/$name")" = "$5" ] || continue
            pev_plan_add "$root" "$old/$name" "$list/$name" "$new/$name" "$5" || return 1
            continue
        fi
        pev_plan_step "$new/$name" "$old/$name"
    done
}

# pev_plan_tree ROOT WORKSPACE NAME: the switch of the tree /NAME, a file system of its own, into
# PEV_PLAN_STEPS, PEV_PLAN_DIRS and PEV_PLAN_TREES: its entries replaced by those of the copy that
# pev_lay_trees lays into /NAME/.pev_new (pev_plan_replace), then the workspace's copy of it into
# the root's aside folder. Status 1, logged, when it cannot be switched: the new tree's entry is
# no folder, or the file system is not mounted at ROOT/NAME.
pev_plan_tree() {
    local root=$1 ws=$2 name=$3
    if [ -L "$root$ws/$name" ] || [ ! -d "$root$ws/$name" ]; then
        log_error "pev: /$name is a file system of its own in the root's fstab, but the new tree's /$name is no folder; nothing moved"
        return 1
    fi
    if ! pev_mounted "$root/$name"; then
        log_error "pev: /$name is a file system of its own in the root's fstab, but it is not mounted at $root/$name; nothing moved"
        return 1
    fi
    PEV_PLAN_TREES="$PEV_PLAN_TREES/$name$PEV_NL"
    pev_plan_dir "/$name/$PEV_ASIDE_NAME"
    pev_plan_replace "$root" "/$name" "/$name/$PEV_STAGED_NAME" "$ws/$name" "/$name/$PEV_ASIDE_NAME" top || return 1
    pev_plan_step "$ws/$name" "/$PEV_ASIDE_NAME/$PEV_COPIED_PREFIX$name"
}

# pev_lay_trees ROOT WORKSPACE: the new content of every tree of PEV_PLAN_TREES copied from the
# workspace onto its own file system (pev_lay_tree). The copies an earlier boot left go and every
# tree's room is judged (pev_tree_room) before the first copy; a copy that fails takes those laid
# before it along. Status 1 when one cannot be laid: the switch is refused (pev_switch_refused),
# nothing of the old system moved and no copy of this call left.
pev_lay_trees() {
    local tree laid=''
    while IFS= read -r tree; do
        [ -n "$tree" ] || continue
        pev_lay_clear "$1" "$tree" || return 1
        pev_tree_room "$1$2$tree" "$1$tree" "$tree" || return 1
    done <<EOF_TREES
$PEV_PLAN_TREES
EOF_TREES
    while IFS= read -r tree; do
        [ -n "$tree" ] || continue
        if ! pev_lay_tree "$1" "$2" "$tree"; then
            while IFS= read -r tree; do
                [ -n "$tree" ] || continue
                rm -rf -- "${1:?}$tree/$PEV_STAGED_NAME" ||
                    log_warn "pev: the copy $tree/$PEV_STAGED_NAME of the new tree could not be removed"
            done <<EOF_LAID
$laid
EOF_LAID
            pev_sync
            return 1
        fi
        laid=$laid$tree$PEV_NL
    done <<EOF_TREES
$PEV_PLAN_TREES
EOF_TREES
}

# pev_lay_clear ROOT TREE: the copy of a new tree that an earlier boot left on TREE's file system
# (no journal lists it) removed. Status 1, the switch refused, when it cannot be.
pev_lay_clear() {
    local to=$1$2/$PEV_STAGED_NAME out
    out=$(rm -rf -- "$to.part" "$to" 2>&1) && return 0
    pev_switch_refused "the new tree's $2 cannot be laid on the $2 file system: a copy of an earlier boot cannot be removed: $out"
    return 1
}

# pev_lay_tree ROOT WORKSPACE TREE: WORKSPACE's TREE copied whole (cp -a: owners, modes, times,
# links, extended attributes) into ROOT/TREE/.pev_new.part, flushed, renamed to .pev_new, once its
# room is judged and no earlier copy is there (pev_lay_trees). Refused, nothing of it left, when
# the copy fails.
pev_lay_tree() {
    local root=$1 from=$1$2$3 to=$1$3/$PEV_STAGED_NAME out
    log_info "pev: the new tree's $3 is copied onto the $3 file system"
    if ! out=$(mkdir -- "$to.part" 2>&1 && cp -a -- "$from/." "$to.part/" 2>&1); then
        rm -rf -- "$to.part"
        pev_switch_refused "the new tree's $3 could not be copied onto the $3 file system: $(printf '%s' "$out" | tail -n 2 | tr '\n' ' ')"
        return 1
    fi
    pev_sync
    if ! mv -T -- "$to.part" "$to"; then
        rm -rf -- "$to.part"
        pev_switch_refused "the copy of the new tree's $3 could not be put in place on the $3 file system"
        return 1
    fi
    pev_sync "$root$3/"
}

# pev_tree_room FROM DIR TREE: true when the folder FROM (the new content of TREE) fits on the file
# system of DIR as it is (the old content stays there): its blocks (du -sk) and, where the file
# system counts them, its files (du --inodes) against the free room and inodes (stat -f). Refused
# with the figures otherwise (pev_switch_refused). Without du the copy itself finds out.
pev_tree_room() {
    local need files free avail size inodes
    command -v du >/dev/null 2>&1 || return 0
    need=$(du -sk -- "$1" 2>/dev/null | awk 'NR == 1 { print $1 }')
    set -- "$1" "$2" "$3" $(stat -f -c '%a %S %d %c' -- "$2" 2>/dev/null)
    [ -n "$need" ] && [ $# -ge 7 ] || return 0
    avail=$4 size=$5 inodes=$6
    free=$((avail * (size / 512) / 2))
    if [ "$need" -gt "$free" ]; then
        pev_switch_refused "the new tree's $3 needs $(((need + 1023) / 1024)) MiB on the $3 file system, which has $((free / 1024)) MiB free (its old content stays aside there until the first boot of the new system); free $(((need - free + 1023) / 1024)) MiB or more there, then run the upgrade again"
        return 1
    fi
    # A file system that counts no inodes (btrfs) shows 0 of them.
    [ "$7" != 0 ] || return 0
    files=$(du -s --inodes -- "$1" 2>/dev/null | awk 'NR == 1 { print $1 }')
    [ -n "$files" ] || return 0
    if [ "$files" -gt "$inodes" ]; then
        pev_switch_refused "the new tree's $3 holds $files files and folders, but the $3 file system has $inodes free inodes (its old content stays aside there until the first boot of the new system); free inodes there, then run the upgrade again"
        return 1
    fi
}

# pev_journal_trees JOURNAL: the trees of their own that the switch of JOURNAL replaced, one a
# line (its "tree" records).
pev_journal_trees() {
    pev_journal_records "$1" 2>/dev/null | sed -n 's/^tree \(\/.*\)$/\1/p'
}

# pev_drop_laid ROOT JOURNAL: the copies that the switch of JOURNAL laid on the trees' file
# systems removed (after an undo: the workspace holds the same).
pev_drop_laid() {
    local tree trees
    trees=$(pev_journal_trees "$2")
    [ -n "$trees" ] || return 0
    while IFS= read -r tree; do
        [ -n "$tree" ] || continue
        rm -rf -- "${1:?}$tree/$PEV_STAGED_NAME" "$1$tree/$PEV_STAGED_NAME.part" ||
            log_warn "pev: the copy $tree/$PEV_STAGED_NAME of the new tree could not be removed"
    done <<EOF_TREES
$trees
EOF_TREES
    pev_sync
}

# pev_trees_left ROOT: true when the top of a tree of its own holds what a switch left there (its
# aside folder or a copy of a new tree).
pev_trees_left() {
    local tree
    while IFS= read -r tree; do
        [ -n "$tree" ] || continue
        pev_exists "$1$tree/$PEV_ASIDE_NAME" || pev_exists "$1$tree/$PEV_STAGED_NAME" ||
            pev_exists "$1$tree/$PEV_STAGED_NAME.part" && return 0
    done <<EOF_TREES
$(pev_trees_of "$1")
EOF_TREES
    return 1
}

# pev_retire_trees ROOT PREFIX STAMP: on each tree of its own (pev_trees_of), the copy of a new
# tree removed and the aside folder renamed to PREFIX.STAMP, flushed; the copies of the journal's
# trees below them (pev_plan_fill) removed too. Status 1, logged, when one
# cannot be; run again after a cut, it goes on where the trees stand.
pev_retire_trees() {
    local tree status=0
    # (the copies laid at the file systems kept below a tree, which its journal names)
    while IFS= read -r tree; do
        case $tree in /*/*) ;; *) continue ;; esac
        if ! rm -rf -- "${1:?}$tree/$PEV_STAGED_NAME" "$1$tree/$PEV_STAGED_NAME.part"; then
            log_error "pev: the copy $tree/$PEV_STAGED_NAME of a new tree could not be removed"
            status=1
        fi
    done <<EOF_JOURNAL
$(pev_journal_trees "$1/$PEV_JOURNAL_NAME")
EOF_JOURNAL
    while IFS= read -r tree; do
        [ -n "$tree" ] || continue
        if ! rm -rf -- "${1:?}$tree/$PEV_STAGED_NAME" "$1$tree/$PEV_STAGED_NAME.part"; then
            log_error "pev: the copy $tree/$PEV_STAGED_NAME of a new tree could not be removed"
            status=1
        fi
        pev_exists "$1$tree/$PEV_ASIDE_NAME" || continue
        if mv -T -- "$1$tree/$PEV_ASIDE_NAME" "$1$tree/$2.$3" && pev_sync "$1$tree/"; then
            log_info "pev: $tree/$PEV_ASIDE_NAME is kept in $tree/$2.$3"
        else
            log_error "pev: $tree/$PEV_ASIDE_NAME could not be put aside"
            status=1
        fi
    done <<EOF_TREES
$(pev_trees_of "$1")
EOF_TREES
    return $status
}
