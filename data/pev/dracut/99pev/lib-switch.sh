#!/bin/sh
# lib-switch.sh, of the boot library (sourced by lib.sh): the switch of the new tree into the
# mounted root, journaled (lib-journal.sh) so that a cut at any point ends in the old system or the
# new one, whole, and its undo; the switch as a boot runs it (pev_boot_switch), its refusal
# (pev_switch_refused) and the guard that never starts a root in the middle of one. Needs
# lib-common.sh, lib-journal.sh, lib-fstab.sh, lib-mount-table.sh, lib-host-fs.sh, lib-store.sh, lib-switch-fs.sh (the trees that
# are file systems of their own), lib-kept.sh (what it keeps where both systems have an entry),
# lib-switch-plan.sh (the walk, the gathered renames, the progress lines), lib-switch-batch.sh (the
# steps that carry many entries of one folder at once),
# lib-switch-attr.sh (the attributes that forbid a rename) and, for what follows a switch,
# lib-first-boot.sh.

# pev_name_never_moves ROOT NAME: true when ROOT/NAME never moves: the API file systems, /boot (the boot
# loader's folder: the new kernel, its image and the entries that the upgrade stage put there for
# this boot, and the old entry), the journal and the switch's log, the aside folder, lost+found,
# and the mount points of the old system's fstab but the trees of their own that the switch
# replaces on their file systems (pev_own_tree).
pev_name_never_moves() {
    case $2 in
        proc | sys | dev | run | boot | lost+found | "$PEV_JOURNAL_NAME" | "$PEV_JOURNAL_NAME".new | "$PEV_ASIDE_NAME" | \
            "$PEV_SWITCH_LOG_NAME" | "$PEV_SWITCH_FSTAB_NAME" | "$PEV_SWITCH_FSTAB_NAME".new) return 0 ;;
    esac
    pev_fstab_has_point "$1/etc/fstab" "/$2" && ! pev_own_tree "$1" "$2"
}

# pev_plan ROOT WORKSPACE STORE: the renames of the switch into PEV_PLAN_STEPS, one "SOURCE
# TARGET" line each (paths inside ROOT), the trees of their own among them into PEV_PLAN_TREES
# (pev_plan_tree: their new content is laid on their file systems before the journal) and the
# folders that the renames need into PEV_PLAN_DIRS; fails, logging why, when the switch must not
# start. The new tree is the folder that WORKSPACE leads to inside ROOT (pev_workspace_at). A
# top-level entry that holds an unmoved path (pev_unmoved_paths: a mount point of the fstab below
# it, a bind's source, the workspace, the store, the tool's folders) is gone into
# (pev_plan_replace); a link on the way to one stays. The users' and the data's trees that the host
# has (pev_left_tree: /home, /root, /srv, ...) stay whole, a workspace below /root with them. The
# workspace's id, the completion record of pre-upgrade and the stages' work folder (pev-upgrade:
# the downloaded packages) never move.
# The host is walked once and the package list read once a plan (pev_unowned_below), the renames
# gathered in pieces (pev_plan_step), and a line said at least every 10 s (pev_plan_tick).
pev_plan() {
    local status=0
    PEV_PLAN_STEPS= PEV_PLAN_TREES= PEV_PLAN_DIRS= PEV_PLAN_MAKE= PEV_PLAN_KEPT= PEV_PLAN_WS= PEV_PLAN_SAME= PEV_PLAN_STORE_AT= PEV_PLAN_LATER= PEV_PLAN_LAID=
    pev_units_reset
    pev_plan_ticks_begin
    pev_plan_entries "$@" || status=$?
    pev_plan_gathered
    pev_units_reset
    return $status
}
pev_plan_entries() {
    local root=$1 ws store=$3 dev entry name
    if ! pev_workspace_at "$root" "$2"; then
        log_error "pev: $PEV_WORKSPACE_FAILURE; nothing moved"
        return 1
    fi
    ws=$PEV_WORKSPACE_AT PEV_PLAN_WS=$PEV_WORKSPACE_AT
    dev=$(pev_device "$root")
    if [ "$(pev_device "$root$ws/.")" != "$dev" ]; then
        log_error "pev: the workspace $2 is on another file system than the root; nothing moved"
        return 1
    fi
    if ! pev_exists "$root$ws/sbin/init"; then
        log_error "pev: the new tree $2 has no /sbin/init; nothing moved"
        return 1
    fi
    pev_plan_owned "$root" "$ws" || return 1
    pev_plan_store "$root" "$store"
    pev_unmoved_paths "$root" "$2" "$store"
    for entry in "$root$ws"/* "$root$ws"/.[!.]* "$root$ws"/..?*; do
        pev_exists "$entry" || continue
        name=${entry##*/}
        case $name in "$PEV_ID_NAME" | "$PEV_WORK_NAME" | "$PEV_PACKAGE_PATHS_NAME" | "$PEV_PACKAGE_PATHS_NAME".* | "$PEV_HOST_RECORD_NAME" | "$PEV_HOST_RECORD_NAME".*) continue ;; esac
        pev_tree_record_name "$name" && continue
        if pev_left_tree "$root" "$name"; then
            pev_plan_left "$root" "$ws" "$name" "$dev"
            continue
        fi
        # (a workspace or a store below a top-level folder, as /opt/Velantrimox-upgrade/pev-workspace
        # or /var/backup, stays where it is: the folder is gone into, as for any path that stays;
        # only one that is itself a top-level entry of the new tree cannot stay)
        if [ "/$name" = "$ws" ] || { [ -n "$store" ] && [ "/$name" = "${store%/}" ]; }; then
            log_error "pev: the new tree's /$name would move the workspace or the store; nothing moved"
            return 1
        fi
        if pev_own_tree "$root" "$name"; then
            pev_plan_tree "$root" "$ws" "$name" || return 1
            continue
        fi
        pev_name_never_moves "$root" "$name" && continue
        # A link on the way to a path that stays (/srv -> /data/srv, to the store) stays too, so
        # that the new system reaches that path where the old one did.
        # Where that link leads is gone into as the folder would be, when it is a folder of the
        # root's file system outside the trees the switch replaces (/opt -> data/opt).
        if [ -L "$root/$name" ] && pev_path_holds_unmoved "/$name"; then
            pev_plan_link_into "$root" "$ws" "$name" "$dev" || return 1
            continue
        fi
        [ "$(pev_device "$entry")" = "$dev" ] || continue
        if pev_exists "$root/$name"; then
            [ "$(pev_device "$root/$name")" = "$dev" ] || continue
            if pev_path_holds_unmoved "/$name" && [ -d "$root/$name" ] && [ ! -L "$root/$name" ] &&
                [ -d "$entry" ] && [ ! -L "$entry" ]; then
                pev_plan_dir "/$PEV_ASIDE_NAME/$name"
                pev_plan_replace "$root" "/$name" "$ws/$name" "$ws/$name" "/$PEV_ASIDE_NAME/$name" || return 1
                continue
            fi
            # A folder that holds such a path cannot go aside whole (what stays would go with it,
            # and the first boot removes the aside folder); one whose new tree is no folder (a
            # link, as /lib to usr/lib) cannot be gone into either.
            if pev_path_holds_unmoved "/$name" && [ -d "$root/$name" ] && [ ! -L "$root/$name" ]; then
                log_error "pev: /$name holds a path that stays where it is (a mount point or a bind's source of the fstab, the store or the workspace), but the new tree's /$name is no folder, so /$name can neither go aside nor be gone into; nothing moved"
                return 1
            fi
            pev_plan_aside "$root" "/$name" "/$PEV_ASIDE_NAME/$name" "$ws/$name" "$ws/$name" || return 1
            continue
        fi
        pev_plan_step "$ws/$name" "/$name"
    done
    pev_plan_later_steps "$root"
}

# pev_plan_left ROOT WORKSPACE NAME DEVICE: the new tree's entries at the place of the users' or
# the data's tree /NAME, which stays (pev_left_tree), come in where the host lacks them, by renames
# from the workspace (the root's file system, DEVICE) or from a copy laid on its own file system
# (pev_plan_fill); the host's own entries win and stay as they are. Nothing for a link.
pev_plan_left() {
    local root=$1 ws=$2 name=$3
    [ -d "$root$ws/$name" ] && [ ! -L "$root$ws/$name" ] && [ -d "$root/$name" ] && [ ! -L "$root/$name" ] || return 0
    if pev_fstab_has_point "$root/etc/fstab" "/$name"; then
        pev_plan_fill "$root" "/$name" "$ws/$name"
    elif [ "$(pev_device "$root/$name/.")" = "$4" ]; then
        pev_plan_add "$root" "/$name" "$ws/$name" "$ws/$name" "$4"
    fi
    return 0
}

# pev_plan_link_into ROOT WORKSPACE NAME DEVICE: the host's /NAME is a link that stays since paths
# that stay lie below it; where it leads inside ROOT (a folder on the root's file system, DEVICE,
# whose top-level entry is none of the new tree's) is gone into as /NAME would be
# (pev_plan_replace), its entries aside into /.pev_old/NAME. Status 1, logged, when that cannot be
# planned.
pev_plan_link_into() {
    local root=$1 ws=$2 name=$3 at
    [ -d "$root$ws/$name" ] && [ ! -L "$root$ws/$name" ] || return 0
    pev_resolve_within "$root" "/$name" || return 0
    at=$PEV_RESOLVED
    case $at in /?*) ;; *) return 0 ;; esac
    [ -d "$root$at" ] && [ ! -L "$root$at" ] && [ "$(pev_device "$root$at/.")" = "$4" ] || return 0
    pev_exists "$root$ws/$(pev_top_name "$at")" && return 0
    pev_plan_dir "/$PEV_ASIDE_NAME/$name"
    pev_plan_replace "$root" "$at" "$ws/$name" "$ws/$name" "/$PEV_ASIDE_NAME/$name"
}

# The stages' work folder in the workspace (the downloaded packages, the files carried over): no
# part of the new system.
PEV_WORK_NAME=pev-upgrade

# pev_switch_step ROOT JOURNAL N TOTAL SOURCE TARGET STATE: step N (STATE "done", "begun" or
# "new" by the journal), run or recognised as run by the tree. Status 1 when the rename or its
# record failed (the tree agrees with the journal), 2 when the tree disagrees with the journal.
pev_switch_step() {
    local root=$1 journal=$2 n=$3 total=$4 src=$1$5 dst=$1$6 state=$7
    if [ "$state" = "done" ]; then
        pev_exists "$dst" && return 0
        log_error "pev: switch step $n/$total is recorded as done but $6 is missing"
        return 2
    fi
    log_info "pev: switch step $n/$total"
    if pev_exists "$src" && ! pev_exists "$dst"; then
        if [ "$state" = new ]; then
            pev_journal_add "$journal" "begin $n" || return 1
        fi
        if ! mv -T "$src" "$dst"; then
            log_error "pev: switch step $n/$total: $5 could not be renamed to $6"
            return 1
        fi
        pev_sync "${src%/*}/" "${dst%/*}/"
        pev_cut_point "$n"
    elif pev_exists "$src" || ! pev_exists "$dst"; then
        log_error "pev: switch step $n/$total: the tree holds neither only $5 nor only $6"
        return 2
    fi
    pev_journal_add "$journal" "done $n" || return 1
}

# pev_switch_undo ROOT JOURNAL TOTAL: the step begun whose rename never happened recorded so first
# (pev_step_never), then every step done renamed back, the last first, each between "undo N" and
# "undone N" (a cut goes on where the tree stands); the copies laid on the trees' own
# file systems go (pev_drop_laid), and the journal then ends "undone". Status 0 when the old system
# is whole again, 2 when a step cannot be undone.
pev_switch_undo() {
    local root=$1 journal=$2 total=$3 records tag n src dst run back gone
    if ! pev_journal_has "$journal" undoing; then
        pev_journal_add "$journal" undoing || {
            log_error "pev: the journal $journal cannot be written; the switch cannot be undone"
            return 2
        }
    fi
    records=$(pev_journal_records "$journal") || return 2
    pev_batch_names "$records" || return 2
    if ! pev_step_never "$root" "$journal" "$records"; then
        log_error "pev: the journal $journal cannot be written; the switch cannot be undone"
        return 2
    fi
    records=$(pev_journal_records "$journal") || return 2
    while read -r tag n src dst run back gone; do
        [ "$tag" = step ] || [ "$tag" = batch ] || continue
        pev_octal_decoded "$src"
        src=$PEV_DECODED
        pev_octal_decoded "$dst"
        dst=$PEV_DECODED
        [ "$back" = "done" ] && continue
        if [ "$back" = new ]; then
            # (a step never begun, or begun and recorded "never N" by pev_step_never, moved nothing)
            [ "$gone" = begun ] || continue
            pev_journal_add "$journal" "undo $n" || return 2
        fi
        if [ "$tag" = batch ]; then
            pev_undo_batch "$root" "$n" "$total" "$src" "$dst" || return 2
        elif pev_exists "$root$dst" && ! pev_exists "$root$src"; then
            log_info "pev: undoing switch step $n/$total"
            if ! mv -T "$root$dst" "$root$src"; then
                log_error "pev: switch step $n/$total cannot be undone: $dst could not be renamed back to $src"
                return 2
            fi
            pev_sync "$root${src%/*}/" "$root${dst%/*}/"
        elif pev_exists "$root$dst" || ! pev_exists "$root$src"; then
            log_error "pev: switch step $n/$total cannot be undone: the tree holds neither only $dst nor only $src"
            return 2
        fi
        pev_journal_add "$journal" "undone $n" || return 2
    done <<EOF_STEPS
$(pev_journal_steps "$records" reverse)
EOF_STEPS
    pev_batch_drop
    # The copies laid on the trees' own file systems are the workspace's again.
    pev_drop_laid "$root" "$journal"
    pev_journal_add "$journal" undone || return 2
    if ! pev_journal_records "$journal" | grep -q '^undone [0-9]'; then
        log_error "pev: no step of the switch had moved anything; the old system is whole"
    else
        log_error "pev: the switch's steps are undone; the old system is whole"
    fi
}

# pev_make_dirs ROOT LIST: the aside folders of LIST (paths inside ROOT, one a line) made, root's
# alone (what goes aside into them may come from a folder that others may not enter, as /root),
# flushed.
pev_make_dirs() {
    local dir
    while IFS= read -r dir; do
        [ -n "$dir" ] || continue
        pev_octal_decoded "$dir"
        dir=$PEV_DECODED
        mkdir -p -- "$1$dir" && chmod 0700 -- "$1$dir" && pev_sync "$1${dir%/*}/" || return 1
    done <<EOF_DIRS
$2
EOF_DIRS
}

# pev_drop_empty_aside ROOT: with no journal, the aside folders (the root's and those on the trees
# of their own) that hold nothing but folders removed: a cut before the journal left them, as the
# switch makes them, and no switch names them.
pev_drop_empty_aside() {
    local tree aside left
    for tree in "" $(pev_trees_of "$1"); do
        aside=$1$tree/$PEV_ASIDE_NAME
        [ -d "$aside" ] && [ ! -L "$aside" ] || continue
        left=$(find "$aside" ! -type d 2>/dev/null) && [ -z "$left" ] || continue
        rm -rf -- "$aside" && pev_sync "$1$tree/" &&
            log_info "pev: the empty aside folder $tree/$PEV_ASIDE_NAME of a switch that never began is removed"
    done
    return 0
}

# The prefix of the folders into which a new switch puts an earlier switch's journal and aside
# folders aside (pev_retire_switch), on the root and on each tree of its own.
PEV_EARLIER_SWITCH_PREFIX=.pev_earlier_switch

# pev_switch ROOT WORKSPACE STORE: runs the switch of the tree WORKSPACE (a folder of ROOT, as an
# absolute path inside it, its links read as ROOT's own system reads them: pev_workspace_at; the
# journal keeps the folder it leads to) into ROOT, or resumes it from the journal. STORE (the
# backup below ROOT) never moves. A finished journal of another switch (another workspace, or one
# made anew since) and the leftover aside folders (pev_retire_switch) go into
# .pev_earlier_switch.<time> before the new switch begins; then the new content of the trees of
# their own is laid on their file systems (pev_lay_trees), and the journal is written. Trees of
# their own need their file systems mounted below ROOT (pev_host_mount). Status 0 when the new
# tree is in place; 1 when the old system is whole (the switch was refused and nothing moved, or a
# rename failed and the steps done are undone: that journal stays, and later boots refuse the same
# switch); 2 when neither can be made sure (a journal damaged, of another workspace or disagreeing
# with the tree, a step that cannot be undone): the root must not be started. The reason is logged.
pev_switch() {
    local root=$1 ws=$2 store=${3:-} journal=$1/$PEV_JOURNAL_NAME state
    state=$(pev_journal_state "$journal")
    if ! pev_workspace_at "$root" "$2"; then
        log_error "pev: $PEV_WORKSPACE_FAILURE; nothing moved"
        case $state in switching | undoing) return 2 ;; esac
        return 1
    fi
    ws=$PEV_WORKSPACE_AT
    case $state in
        complete | undone)
            if [ "$(pev_journal_field "$journal" workspace)" = "$ws" ] && pev_journal_ours "$root" "$journal"; then
                if [ "$state" = complete ]; then
                    log_info "pev: the switch is complete"
                    return 0
                fi
                log_error "pev: the switch of $2 failed at an earlier boot and was undone; the old system stays (see the earlier lines of this log)"
                return 1
            fi
            state=earlier
            ;;
        switching | undoing)
            local id
            id=$(pev_journal_field "$journal" id)
            if ! pev_journal_records "$journal" | grep -q '^planned [0-9][0-9]*$'; then
                log_error "pev: the journal $journal is damaged"
                return 2
            fi
            if [ "$(pev_journal_field "$journal" workspace)" != "$ws" ] ||
                { [ -n "$id" ] && ! pev_journal_ours "$root" "$journal"; }; then
                log_error "pev: the unfinished switch of $journal is not the switch of $2"
                return 2
            fi
            ;;
    esac
    if [ "$state" = none ] || [ "$state" = earlier ]; then
        case $2 in
            /?*) ;;
            *)
                log_error "pev: the workspace '$2' is not an absolute path; nothing moved"
                return 1
                ;;
        esac
        if [ "$ws" = / ]; then
            log_error "pev: the workspace $2 leads to the root $root itself; nothing moved"
            return 1
        fi
        if [ ! -d "$root$ws" ]; then
            log_error "pev: the workspace $2 is not a folder; nothing moved"
            return 1
        fi
        local count id
        pev_plan "$root" "$2" "$store" || return 1
        count=$(printf '%s' "$PEV_PLAN_STEPS" | grep -c .)
        if [ "$count" -eq 0 ]; then
            log_error "pev: the new tree $2 has nothing to move; nothing moved"
            return 1
        fi
        # (planned again with the tool's logs in the new tree: a /var/log gone into takes them by
        # its steps)
        # (and with the folders made in it that what the host keeps below them needs)
        pev_carry_tool_logs "$root" "$ws" && pev_make_new_dirs "$root" && pev_plan "$root" "$2" "$store" || return 1
        # (no rename of the plan that an immutable or append-only attribute forbids)
        pev_plan_attributes "$root" || return 1
        pev_journal_step_lines
        count=$PEV_PLAN_COUNT
        [ "$state" = earlier ] || pev_drop_empty_aside "$root"
        if [ "$state" = earlier ] || pev_exists "$root/$PEV_ASIDE_NAME" || pev_trees_left "$root"; then
            log_info "pev: the journal or aside folders of an earlier switch go aside"
            pev_retire_switch "$root" "$PEV_EARLIER_SWITCH_PREFIX" || return 1
        fi
        pev_lay_trees "$root" "$ws" || return 1
        id=$(pev_new_id)
        if ! { pev_make_dirs "$root" "/$PEV_ASIDE_NAME" && pev_make_dirs "$root" "$PEV_PLAN_DIRS" && pev_keep_fstab "$root" &&
            rm -f "$root/$PEV_ROLLBACK_DONE_NAME" "$root/$PEV_ROLLBACK_BEGAN_NAME" "$root/$PEV_ROLLBACK_FSTAB_NAME" \
                "$root/$PEV_ROLLBACK_STORE_NAME" &&
            printf '%s\n' "$id" >"$root$ws/$PEV_ID_NAME" && pev_sync "$root$ws/$PEV_ID_NAME" "$root$ws/" &&
            {
                echo "pev switch journal 2"
                echo "id $id"
                echo "workspace $ws"
                echo "store $store"
                printf '%s' "$PEV_PLAN_TREES" | awk 'NF { print "tree " $0 }'
                printf '%s\n' "$PEV_PLAN_JOURNAL"
                printf '%s' "$PEV_PLAN_KEPT" | awk 'NF { print "kept " $0 }'
                printf '%s' "$PEV_PLAN_LAID" | awk 'NF { print "laid " $0 }'
                echo "planned $count"
            } >"$journal.new" && pev_sync "$journal.new" "$root/$PEV_ASIDE_NAME/"; }; then
            rm -f "$journal.new"
            log_error "pev: the switch's journal cannot be written on $root (a full or read-only file system?); nothing moved"
            return 1
        fi
        if ! mv -T "$journal.new" "$journal"; then
            rm -f "$journal.new"
            log_error "pev: the journal $journal could not be put in place; nothing moved"
            return 1
        fi
        pev_sync "$root/"
        log_info "pev: switch of $2 planned in $count steps"
        pev_log_kept
    else
        log_info "pev: resuming the switch from $journal"
    fi
    local total status
    total=$(pev_journal_records "$journal" | sed -n 's/^planned \([0-9][0-9]*\)$/\1/p')
    if [ -z "$total" ]; then
        log_error "pev: the journal $journal is damaged"
        return 2
    fi
    pev_cut_point 0
    if [ "$state" = undoing ]; then
        pev_switch_undo "$root" "$journal" "$total" || return 2
        return 1
    fi
    status=0
    pev_switch_steps "$root" "$journal" "$total" || status=$?
    pev_batch_drop
    return $status
}

# pev_switch_steps ROOT JOURNAL TOTAL: the journal's steps run, each one or a batch, and the
# journal ends "complete"; a step that fails turns the switch round (pev_switch_undo). Status as
# pev_switch's.
pev_switch_steps() {
    local root=$1 journal=$2 total=$3 records tag n src dst run rest status
    records=$(pev_journal_records "$journal") || return 2
    pev_batch_names "$records" || return 2
    while read -r tag n src dst run rest; do
        [ "$tag" = step ] || [ "$tag" = batch ] || continue
        pev_octal_decoded "$src"
        src=$PEV_DECODED
        pev_octal_decoded "$dst"
        dst=$PEV_DECODED
        status=0
        if [ "$tag" = batch ]; then
            pev_switch_batch "$root" "$journal" "$n" "$total" "$src" "$dst" "$run" || status=$?
        else
            pev_switch_step "$root" "$journal" "$n" "$total" "$src" "$dst" "$run" || status=$?
        fi
        case $status in
            0) ;;
            1)
                log_error "pev: switch step $n/$total failed; the steps done are undone"
                pev_switch_undo "$root" "$journal" "$total" || return 2
                return 1
                ;;
            *) return 2 ;;
        esac
    done <<EOF_STEPS
$(pev_journal_steps "$records")
EOF_STEPS
    pev_journal_add "$journal" complete || {
        log_error "pev: the switch's last record cannot be written; the steps done are undone"
        pev_switch_undo "$root" "$journal" "$total" || return 2
        return 1
    }
    log_info "pev: the new system is in place; the old one is in /$PEV_ASIDE_NAME"
}

# While the switch runs it logs into ROOT/.pev_switch.log, beside its journal, since /var/log may
# be aside or not yet in place at any step; pev_carry_log ROOT LOG then appends those lines to the
# boot's LOG (the root's /var/log/pev-boot.log as it is now) and removes them (pev_log_join), or
# keeps them for the next boot when LOG's folder is missing.
PEV_SWITCH_LOG_NAME=.pev_switch.log
pev_carry_log() {
    local from=$1/$PEV_SWITCH_LOG_NAME to=$2
    pev_log_waits "$from" && [ -n "$to" ] && [ -d "${to%/*}" ] || return 0
    pev_log_join "$from" "$to"
    return 0
}

# The tool's own logs (the stages' and the upgrade check's), which the new system keeps where the
# old one kept them. pev_carry_tool_logs ROOT WORKSPACE: each that ROOT has copied into the new
# tree (the folder WORKSPACE inside ROOT, its /var/log as that tree reads it), over what the new
# tree holds there, flushed; before the journal is written, so that a cut before it copies them
# again and the old ones go aside with the old /var/log. Status 1, the switch refused
# (pev_switch_refused), when a copy fails; the host is as it was.
PEV_TOOL_LOGS="/var/log/pev.log /var/log/Velantrimox-upgrade"
pev_carry_tool_logs() {
    local root=$1 log name from to out
    for log in $PEV_TOOL_LOGS; do
        pev_resolve_within "$root" "$log" && from=$root$PEV_RESOLVED || continue
        [ -f "$from" ] || [ -d "$from" ] || continue
        pev_resolve_within "$root$2" "${log%/*}" && to=$root$2$PEV_RESOLVED || continue
        name=${log##*/}
        [ -d "$to" ] && [ "$from" != "$to/$name" ] || continue
        if [ -d "$from" ]; then
            # (a link or a file at its place goes first: the copy never goes through it)
            out=$({ { [ -d "$to/$name" ] && [ ! -L "$to/$name" ]; } || rm -rf -- "${to:?}/$name"; } &&
                mkdir -p -- "$to/$name" && cp -a -- "$from/." "$to/$name/" 2>&1)
        else
            out=$(rm -rf -- "${to:?}/$name" && cp -p -- "$from" "$to/$name" 2>&1)
        fi || {
            pev_switch_refused "the tool's log $log could not be copied into the new system in $2: $(printf '%s' "$out" | tail -n 2 | tr '\n' ' ')"
            return 1
        }
        log_info "pev: the tool's log $log is copied into the new system"
    done
    pev_sync
}

# pev_switch_refused REASON: a switch that this boot refuses before anything moved; REASON is
# logged, on the console and, through PEV_SWITCH_REFUSAL, in the failure's record
# (pev_switch_failed).
PEV_SWITCH_REFUSAL=
pev_switch_refused() {
    PEV_SWITCH_REFUSAL=$1
    log_error "pev: the switch is refused: $1; nothing moved"
    pev_console "pev: the switch is refused: $1; nothing moved"
}

# pev_workspace_at ROOT WORKSPACE: the workspace's path WORKSPACE (absolute, as ROOT's own system
# names it) resolved inside ROOT into PEV_WORKSPACE_AT (pev_resolve_within: a link on the way,
# /opt/x/cur -> /opt/x/v2, read as ROOT's system reads it, not as this image would), as the
# store's path is; a path that is not absolute is taken as it is. Every use of the workspace below
# ROOT goes through it, and the journal keeps the folder it leads to. Status 1, the reason in
# PEV_WORKSPACE_FAILURE, when the path leads through more than 40 links.
pev_workspace_at() {
    PEV_WORKSPACE_AT=$2
    case $2 in /*) ;; *) return 0 ;; esac
    if ! pev_resolve_within "$1" "$2"; then
        PEV_WORKSPACE_FAILURE="the workspace $2 leads through more than 40 links inside $1"
        return 1
    fi
    PEV_WORKSPACE_AT=$PEV_RESOLVED
}

# pev_workspace_found ROOT WORKSPACE: status 0 when WORKSPACE (as ROOT's pev.conf names it) leads
# to a folder inside ROOT (pev_workspace_at); 2 when it does not while a file system of ROOT's
# fstab whose mount point lies on its way is not mounted (a link, or the folder itself, may lie on
# it: /opt of its own holding /opt/x/cur -> /data/x); 1 otherwise (no workspace named, none there).
pev_workspace_found() {
    local way
    [ -n "$2" ] && pev_workspace_at "$1" "$2" || return 1
    [ -d "$1$PEV_WORKSPACE_AT" ] && return 0
    way=$PEV_WORKSPACE_AT
    case $way in /*) ;; *) return 1 ;; esac
    while [ -n "$way" ] && [ "$way" != / ]; do
        pev_fstab_has_point "$1/etc/fstab" "$way" && ! pev_mounted "$1$way" && return 2
        way=${way%/*}
    done
    return 1
}

# pev_switched_to ROOT WORKSPACE: true, logged, when the folder that WORKSPACE leads to inside ROOT
# was switched to already: the first boot of a switch removes its journal and the workspace's
# completion record, and leaves the switch's id there (pre-upgrade makes a workspace anew), so
# such a workspace is the system that runs now, not a new one to switch to.
pev_switched_to() {
    pev_workspace_at "$1" "$2" && pev_exists "$1$PEV_WORKSPACE_AT/$PEV_ID_NAME" &&
        ! pev_exists "$1$PEV_WORKSPACE_AT/$PEV_TREE_RECORD" || return 1
    log_info "pev: no switch asked (the workspace $2 was switched to already)"
}

# pev_boot_switch ROOT: the switch as a boot runs it: workspace and store from ROOT's
# /etc/pev/pev.conf, or the journal of a switch under way (or finished, of this workspace). The
# status is pev_switch's (0 also when nothing is asked: pev.conf names no workspace; one that it
# names and pev_workspace_found finds no folder for, looked for again with the host's file
# systems mounted when one of their mount points lies on its way, is refused:
# pev_workspace_missing); the first-boot unit is laid in after a whole
# switch. Once the state is known the host's file systems are mounted below ROOT read-write
# (pev_host_mount), so that the switch, its undo, its resumption and the first-boot unit work on
# the file systems the system runs on; they are unmounted, the last first, before it returns. A
# switch that would start (none under way or finished of this workspace) is refused with status 1,
# nothing moved (pev_switch_refused), when one of those file systems cannot be mounted, when the
# workspace holds no whole new tree (pev_switch_laid), lies off the root's own mount or was laid
# from a host that has changed since (pev_switch_guarded), or its store no whole backup
# (pev_switch_backed); a switch under way whose file systems cannot be mounted gives status 2 (it
# can neither go on nor be undone: the root is not started). A switch whose journal says complete
# is never turned round: whatever fails after it (file systems that cannot be mounted, the
# first-boot unit, a root that stays read-only) gives status 0 (pev_first_boot_failed).
pev_boot_switch() {
    local root=$1 conf=$1/etc/pev/pev.conf journal=$1/$PEV_JOURNAL_NAME ws store state complete='' fresh=''
    ws=$(pev_conf_value "$conf" workspace workspace)
    store=$(pev_conf_value "$conf" backup store_path)
    state=$(pev_journal_state "$journal")
    case $state in
        switching | undoing)
            ws=$(pev_journal_field "$journal" workspace)
            store=$(pev_journal_field "$journal" store)
            ;;
        complete | undone)
            if pev_journal_ours "$root" "$journal"; then
                ws=$(pev_journal_field "$journal" workspace)
                store=$(pev_journal_field "$journal" store)
                [ "$state" = complete ] && complete=yes
            else
                fresh=yes
                pev_workspace_found "$root" "$ws" || fresh=$?
                case $fresh:$state in
                    # A finished switch whose workspace is gone, and no new one asked; a complete
                    # one goes on to its first boot also where a new workspace could be looked for
                    # only with the host's file systems mounted.
                    1:undone)
                        log_info "pev: no switch asked ($conf names no workspace that exists)"
                        return 0
                        ;;
                    1:complete | 2:complete) complete=yes fresh= ;;
                    2:undone) fresh=look ;;
                esac
            fi
            ;;
        none)
            fresh=yes
            pev_workspace_found "$root" "$ws" || fresh=$?
            case $fresh in
                1)
                    [ -z "$ws" ] || pev_workspace_missing "$root" "$conf" "$ws" || return 1
                    log_info "pev: no switch asked ($conf names no workspace that exists)"
                    return 0
                    ;;
                2) fresh=look ;;
                *) pev_switched_to "$root" "$ws" && return 0 ;;
            esac
            ;;
    esac
    if [ -n "$complete" ]; then
        log_info "pev: the switch is complete"
        if ! pev_writable "$root"; then
            pev_carry_log "$root" "${PEV_LOG_FILE:-}"
            pev_first_boot_failed "$root" "the root file system stays read-only"
            return 0
        fi
        if ! pev_host_mount "$root" rw; then
            pev_carry_log "$root" "${PEV_LOG_FILE:-}"
            pev_first_boot_failed "$root" "the host's file systems cannot be mounted ($PEV_FSTAB_FAILURE)"
            return 0
        fi
        pev_carry_log "$root" "${PEV_LOG_FILE:-}"
        pev_lay_first_boot "$root"
        pev_host_umount
        return 0
    fi
    pev_writable "$root" || {
        case $state in
            switching | undoing)
                log_error "pev: $root cannot be mounted read-write; the unfinished switch cannot go on"
                return 2
                ;;
        esac
        log_error "pev: $root cannot be mounted read-write; nothing moved"
        return 1
    }
    if ! pev_switch_mount "$root" rw; then
        case $state in
            switching | undoing)
                log_error "pev: the unfinished switch can neither go on nor be undone: $PEV_FSTAB_FAILURE"
                pev_console "pev: the unfinished switch can neither go on nor be undone: $PEV_FSTAB_FAILURE"
                return 2
                ;;
        esac
        pev_switch_refused "$PEV_FSTAB_FAILURE"
        return 1
    fi
    local status=0
    pev_boot_switch_mounted "$root" "$conf" "$ws" "$store" "$fresh" || status=$?
    pev_host_umount
    return $status
}

# pev_boot_switch_mounted ROOT CONF WORKSPACE STORE FRESH: pev_boot_switch with the host's file
# systems mounted; FRESH "yes" for a switch that would start, "look" for one that would start if
# the workspace is found now that they are mounted (pev_workspace_found).
pev_boot_switch_mounted() {
    local root=$1 conf=$2 ws=$3 store=$4
    if [ "$5" = look ]; then
        if ! pev_workspace_found "$root" "$ws"; then
            [ -z "$ws" ] || pev_workspace_missing "$root" "$conf" "$ws" || return 1
            log_info "pev: no switch asked ($conf names no workspace that exists)"
            return 0
        fi
        pev_switched_to "$root" "$ws" && return 0
    fi
    # A switch starts only with a whole new tree to switch to, and a whole backup to go back to: a
    # pre-upgrade or a later backup cut short left a workspace or a store that no switch or
    # rollback takes.
    if [ -n "$5" ]; then
        pev_switch_laid "$root" "$ws" || return 1
        pev_switch_guarded "$root" "$ws" || return 1
        pev_switch_backed "$root" "$conf" "$store" || return 1
    fi
    local log=${PEV_LOG_FILE:-} status=0
    PEV_LOG_FILE=$root/$PEV_SWITCH_LOG_NAME
    pev_switch "$root" "$ws" "$store" || status=$?
    PEV_LOG_FILE=$log
    pev_carry_log "$root" "$log"
    [ $status = 0 ] || return $status
    pev_lay_first_boot "$root"
    return 0
}

# The completion record that pre-upgrade writes into the workspace once the new tree is laid out
# whole (the standalone command: into the new root), and removes first when it begins: a regular
# file, no link, whose first line is exactly "pre-upgrade-complete 1". It and its temporaries
# (the name, "." and anything) never move into the root.
PEV_TREE_RECORD=.pre-upgrade-complete
pev_tree_record_name() {
    case $1 in "$PEV_TREE_RECORD" | "$PEV_TREE_RECORD".*) return 0 ;; esac
    return 1
}

# pev_tree_owner_refusal TREE WHAT [REAL]: the reason on standard output, status 0, when the new
# system tree TREE (its real path REAL, default TREE's links followed by this system), a folder
# above it or its completion record is not root's alone, by the rule a store is judged by
# (pev_owner_chain: root's, writable by no group and no other user, a sticky folder above it fine
# while the next entry is root's; an ACL that gives write shows in the group bits), the record a
# regular file of one name; WHAT names the tree ("the workspace"). Status 1 when all are root's
# alone.
pev_tree_owner_refusal() {
    local real=${3:-} shown pev_owner_stake=tree
    [ -n "$real" ] || real=$(readlink -f -- "$1") || real=$1
    if [ "$real" = "$1" ]; then shown=$real; else shown="$1 ($real)"; fi
    pev_owner_chain "$real" "$2" "" " above $2 $shown" && return 0
    pev_owner_step "$real/$PEV_TREE_RECORD" "the completion record" " of $2 $shown" record
}

# pev_switch_laid ROOT WORKSPACE: true when the folder that WORKSPACE leads to inside ROOT
# (pev_workspace_at) holds the completion record of a pre-upgrade that finished, as the tools read
# it: a regular file, no link, whose first line is exactly "pre-upgrade-complete 1" with its line
# end, and whose first tree= line, when it has one, names that folder (an absolute path that leads
# to it inside ROOT); and when that folder, the folders above it and the record are root's alone
# (pev_tree_owner_refusal). Otherwise the switch is refused (pev_switch_refused). The line is
# compared as bytes (a NUL byte, which a shell drops from what it reads, and the line end made
# visible).
pev_switch_laid() {
    local at record head named other refused real
    if ! pev_workspace_at "$1" "$2"; then
        pev_switch_refused "$PEV_WORKSPACE_FAILURE"
        return 1
    fi
    at=$PEV_WORKSPACE_AT record=$1$PEV_WORKSPACE_AT/$PEV_TREE_RECORD
    if [ -f "$record" ] && [ ! -L "$record" ]; then
        head=$(head -c 23 -- "$record" 2>/dev/null | tr '\000\n' '@#')
        if [ "$head" = "pre-upgrade-complete 1#" ]; then
            named=$(awk 'NR > 1 && /^tree=/ { print substr($0, 6); exit }' "$record" 2>/dev/null)
            other=$named
            case $named in /*) pev_workspace_at "$1" "$named" && [ "$PEV_WORKSPACE_AT" = "$at" ] && other= ;; esac
            if [ -n "$other" ]; then
                pev_switch_refused "the workspace $2 holds no whole new system: its completion record $2/$PEV_TREE_RECORD is that of another tree ($named)"
                return 1
            fi
            real=$(readlink -f -- "$1") || real=$1
            if refused=$(pev_tree_owner_refusal "$1$2" "the workspace" "${real%/}$at"); then
                pev_switch_refused "$refused"
                return 1
            fi
            return 0
        fi
    fi
    pev_switch_refused "the workspace $2 holds no whole new system: pre-upgrade did not finish there (its completion record $2/$PEV_TREE_RECORD is missing)"
    return 1
}

# pev_switch_backed ROOT CONF STORE: true when STORE (CONF's) holds the completion record of a
# backup that finished, read with the file systems of ROOT's fstab that hold it mounted read-only
# (unmounted after; pev_store_mount: its path as ROOT resolves it); otherwise the switch is refused
# (pev_switch_refused): no store named, a file system of it that cannot be mounted, no record.
pev_switch_backed() {
    local root=$1 store=$3 before=$PEV_FSTAB_MOUNTED status=0
    case $store in
        /*) ;;
        *)
            pev_switch_refused "$2 names no store ([backup] store_path '$store' is no absolute path), so no backup is there to go back to"
            return 1
            ;;
    esac
    if ! pev_store_mount "$root" "$store" ro; then
        pev_switch_refused "its store $store cannot be read: $PEV_FSTAB_FAILURE"
        pev_fstab_umount "$before"
        return 1
    fi
    if ! pev_backup_complete "$root$PEV_STORE_AT"; then
        pev_switch_refused "a switch needs a whole backup to go back to, and $(pev_backup_refusal "$store")"
        status=1
    fi
    pev_fstab_umount "$before"
    return $status
}

# pev_boot_guard ROOT: status 1, the reason on the console, while ROOT holds a switch that is
# neither complete nor undone: such a root is never started.
pev_boot_guard() {
    local journal=$1/$PEV_JOURNAL_NAME
    case $(pev_journal_state "$journal") in
        switching | undoing)
            log_error "pev: $journal holds an unfinished switch; the root is not started"
            pev_console "pev: $journal holds an unfinished switch; the root is not started"
            return 1
            ;;
    esac
    return 0
}

# pev_retire_switch ROOT PREFIX: the journal and the aside folders of a switch (the one the
# rollback undid: PEV_ROLLED_BACK_PREFIX; of an earlier switch: PEV_EARLIER_SWITCH_PREFIX) go, by
# renames, into PREFIX.<time>: on each tree of its own that is mounted below ROOT, its aside
# folder, the copy of a new tree removed first (pev_retire_trees); then at the top of ROOT, the
# journal inside the aside folder first; so that a later upgrade starts a switch of its own. Run
# again after a cut, it goes on where the trees stand.
pev_retire_switch() {
    local root=$1 aside=$1/$PEV_ASIDE_NAME prefix=$2 stamp
    stamp=$(date +%Y%m%d%H%M%S)
    if pev_trees_left "$root" && ! pev_retire_trees "$root" "$prefix" "$stamp"; then
        log_error "pev: the aside folders of the switch on the file systems of their own could not be put aside; the next boot does it again"
        return 1
    fi
    [ -f "$root/$PEV_JOURNAL_NAME" ] || pev_exists "$aside" || return 0
    if ! { mkdir -p "$aside" &&
        { [ ! -f "$root/$PEV_JOURNAL_NAME" ] || mv -T "$root/$PEV_JOURNAL_NAME" "$aside/$PEV_JOURNAL_NAME"; } &&
        { [ ! -f "$root/$PEV_SWITCH_FSTAB_NAME" ] || mv -T "$root/$PEV_SWITCH_FSTAB_NAME" "$aside/$PEV_SWITCH_FSTAB_NAME"; } &&
        pev_sync "$aside/" "$root/" &&
        mv -T "$aside" "$root/$prefix.$stamp" &&
        pev_sync "$root/"; }; then
        log_error "pev: the switch's journal and /$PEV_ASIDE_NAME could not be put aside; the next boot does it again"
        return 1
    fi
    log_info "pev: the switch's journal and /$PEV_ASIDE_NAME are kept in /$prefix.*"
}
