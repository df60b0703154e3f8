#!/bin/bash
# Helpers of the switch-over scripts in the initramfs.

# The new system's root, below the mounted old root.
pev_target_root() {
    echo "${PEV_SYSROOT:-/sysroot}${PEV_WORKSPACE:-}"
}

# Runs a step and logs its failure; the step's status is returned.
pev_step() {
    local name=$1
    shift
    if ! "$@"; then
        log_error "step $name failed"
        return 1
    fi
    log_info "step $name done"
}

# ---------------------------------------------------------------- switch-over journal
# The switch puts the new tree's top-level entries in the place of the old system's, one rename
# at a time inside the root's file system. Its journal, ROOT/.pev_switch.journal, lists every
# rename before the first one happens, then records "begin N" before and "done N" after step N;
# every line and every rename is flushed (fsync of the journal, of both folders) before the next
# change. A boot cut at any point runs the switch again: the step in doubt is judged by the tree,
# so a rename that happened but was not yet recorded is not repeated. A rename that fails turns
# the switch round: "undoing", then "undo N" and "undone N" around the rename back of every step
# done, the last first, and "undone" once the old system is whole again. The old entries go aside
# into ROOT/.pev_old and are never deleted at boot; mount points and entries on another file
# system stay where they are. A switch has an id, written into the workspace folder
# (WORKSPACE/.pev_switch.id) and into the journal, so that a finished journal is never taken for
# a later switch of a workspace made anew.

PEV_JOURNAL_NAME=.pev_switch.journal
PEV_ASIDE_NAME=.pev_old
PEV_ID_NAME=.pev_switch.id

# pev_sync PATH...: flushes files and folders to the disk (PEV_NO_SYNC set: a test that shows
# what a cut does to progress that never reached the disk).
pev_sync() {
    [ -n "${PEV_NO_SYNC:-}" ] && return 0
    sync "$@"
}

# Test hook: with PEV_CUT_AFTER=N (kernel argument pev.cut_after=N) the machine powers off right
# after step N (0: once the journal is written), before anything else is written or flushed.
pev_cut_point() {
    [ "${PEV_CUT_AFTER:-}" = "$1" ] || return 0
    echo "pev: test power cut after step $1"
    pev_power_cut "$1"
}
pev_power_cut() {
    # The kernel's log reaches the console before the power goes; the unit's output may not.
    pev_console "pev: test power cut after step $1"
    echo o >/proc/sysrq-trigger
    sleep 60
    exit 1
}

# pev_console MESSAGE: MESSAGE into the kernel's log, which reaches the console even where a
# unit's own output does not.
pev_console() {
    { echo "$1" >/dev/kmsg; } 2>/dev/null
    return 0
}

# pev_conf_value FILE SECTION KEY: the value of KEY in [SECTION] of an INI file, blanks around it
# removed; empty when missing.
pev_conf_value() {
    [ -r "$1" ] || return 0
    sed -n "/^\[$2\][[:space:]]*\$/,/^\[/{s/^[[:space:]]*$3[[:space:]]*=[[:space:]]*//p}" "$1" |
        head -n 1 | sed 's/[[:space:]]*$//'
}

pev_exists() { [ -e "$1" ] || [ -L "$1" ]; }
pev_device() { stat -c %d "$1" 2>/dev/null; }

# pev_top_name PATH: the first component of an absolute path.
pev_top_name() {
    local rest=${1#/}
    echo "${rest%%/*}"
}

# pev_kept_name ROOT NAME: true when ROOT/NAME never moves: the API file systems, /boot (the boot
# loader's folder: the new kernel, its image and the entries that the upgrade stage put there for
# this boot, and the old entry), the journal and the switch's log, the aside folder, lost+found,
# and the mount points of the old system's fstab.
pev_kept_name() {
    case $2 in
        proc | sys | dev | run | boot | lost+found | "$PEV_JOURNAL_NAME" | "$PEV_JOURNAL_NAME".new | "$PEV_ASIDE_NAME" | \
            "$PEV_SWITCH_LOG_NAME") return 0 ;;
    esac
    [ -r "$1/etc/fstab" ] || return 1
    local device file rest
    while read -r device file rest; do
        case $device in "#"* | "") continue ;; esac
        [ "$file" = "/$2" ] && return 0
    done <"$1/etc/fstab"
    return 1
}

# pev_plan ROOT WORKSPACE STORE: the renames of the switch into PEV_PLAN_STEPS, one "SOURCE
# TARGET" line each (paths inside ROOT); fails, logging why, when the switch must not start.
pev_plan() {
    local root=$1 ws=$2 store=$3 dev entry name
    PEV_PLAN_STEPS=
    dev=$(pev_device "$root")
    if [ "$(pev_device "$root$ws/.")" != "$dev" ]; then
        log_error "pev: the workspace $ws is on another file system than the root; nothing moved"
        return 1
    fi
    if ! pev_exists "$root$ws/sbin/init"; then
        log_error "pev: the new tree $ws has no /sbin/init; nothing moved"
        return 1
    fi
    local ws_top store_top
    ws_top=$(pev_top_name "$ws")
    store_top=$(pev_top_name "$store")
    for entry in "$root$ws"/* "$root$ws"/.[!.]* "$root$ws"/..?*; do
        pev_exists "$entry" || continue
        name=${entry##*/}
        [ "$name" = "$PEV_ID_NAME" ] && continue
        case $name in
            *[[:space:]]*)
                log_error "pev: the new tree's entry '$name' has blanks in its name; nothing moved"
                return 1
                ;;
        esac
        if [ "$name" = "$ws_top" ] || { [ -n "$store" ] && [ "$name" = "$store_top" ]; }; then
            log_error "pev: the new tree's /$name would move the workspace or the store; nothing moved"
            return 1
        fi
        pev_kept_name "$root" "$name" && continue
        [ "$(pev_device "$entry")" = "$dev" ] || continue
        if pev_exists "$root/$name"; then
            [ "$(pev_device "$root/$name")" = "$dev" ] || continue
            PEV_PLAN_STEPS="$PEV_PLAN_STEPS/$name /$PEV_ASIDE_NAME/$name
"
        fi
        PEV_PLAN_STEPS="$PEV_PLAN_STEPS$ws/$name /$name
"
    done
}

# A last line without its line end was torn by a cut: it is no record, whatever it reads ("undone"
# may be the start of "undone 10", "undone 1" too). Every reader takes the journal's records from
# pev_journal_records, and the next line appended first ends the torn one with PEV_TORN_MARK, so
# that it never reads as a record afterwards either.
PEV_TORN_MARK=" (torn by a cut: no record)"

# pev_journal_records JOURNAL: the journal's lines that have their line end.
pev_journal_records() {
    if [ -s "$1" ] && [ -n "$(tail -c 1 "$1" 2>/dev/null)" ]; then
        sed '$d' "$1"
    else
        cat "$1"
    fi
}

# pev_journal_add JOURNAL LINE: one line appended and flushed, after a torn last line is ended as
# no record.
pev_journal_add() {
    if [ -s "$1" ] && [ -n "$(tail -c 1 "$1" 2>/dev/null)" ]; then
        printf '%s\n' "$PEV_TORN_MARK" >>"$1" || return 1
    fi
    printf '%s\n' "$2" >>"$1" && pev_sync "$1"
}

# pev_journal_has JOURNAL LINE: true when LINE is one of the journal's records.
pev_journal_has() {
    pev_journal_records "$1" 2>/dev/null | grep -qxF -- "$2"
}

# pev_journal_state JOURNAL: "none" (no journal), "switching", "complete", "undoing" or "undone".
pev_journal_state() {
    local records
    if [ ! -f "$1" ]; then
        echo none
        return
    fi
    records=$(pev_journal_records "$1" 2>/dev/null)
    case "
$records
" in
        *"
complete
"*) echo complete ;;
        *"
undone
"*) echo undone ;;
        *"
undoing
"*) echo undoing ;;
        *) echo switching ;;
    esac
}

# pev_journal_field JOURNAL NAME: the value of the journal's record "NAME VALUE".
pev_journal_field() {
    pev_journal_records "$1" 2>/dev/null | sed -n "s/^$2 //p" | head -n 1
}

# pev_journal_ours ROOT JOURNAL: true when the workspace that JOURNAL names holds the journal's id.
pev_journal_ours() {
    local id
    id=$(pev_journal_field "$2" id)
    [ -n "$id" ] && [ "$id" = "$(head -n 1 "$1$(pev_journal_field "$2" workspace)/$PEV_ID_NAME" 2>/dev/null)" ]
}

# pev_new_id: an id for a switch.
pev_new_id() {
    cat /proc/sys/kernel/random/uuid 2>/dev/null || echo "$(date +%s)-$$"
}

# pev_step_state RECORDS N BEGIN DONE: "done", "begun" or "new": step N by the lines "DONE N" and
# "BEGIN N" of the journal's RECORDS.
pev_step_state() {
    case "
$1
" in
        *"
$4 $2
"*) echo "done" ;;
        *"
$3 $2
"*) echo begun ;;
        *) echo new ;;
    esac
}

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

# pev_switch_undo ROOT JOURNAL TOTAL: every step done renamed back, the last first, each between
# "undo N" and "undone N" (a cut goes on where the tree stands); the journal then ends "undone".
# Status 0 when the old system is whole again, 2 when a step cannot be undone.
pev_switch_undo() {
    local root=$1 journal=$2 total=$3 records tag n src dst back
    if ! pev_journal_has "$journal" undoing; then
        pev_journal_add "$journal" undoing || {
            log_error "pev: the journal $journal cannot be written; the switch cannot be undone"
            return 2
        }
    fi
    records=$(pev_journal_records "$journal") || return 2
    while read -r tag n src dst; do
        [ "$tag" = step ] || continue
        back=$(pev_step_state "$records" "$n" undo undone)
        [ "$back" = "done" ] && continue
        if [ "$back" = new ]; then
            case $(pev_step_state "$records" "$n" begin "done") in
                new) continue ;;
                begun) pev_exists "$root$src" && continue ;; # the rename never happened
            esac
            pev_journal_add "$journal" "undo $n" || return 2
        fi
        if pev_exists "$root$dst" && ! pev_exists "$root$src"; then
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
$(printf '%s\n' "$records" | awk '$1 == "step" { l[++c] = $0 } END { for (i = c; i > 0; i--) print l[i] }')
EOF_STEPS
    pev_journal_add "$journal" undone || return 2
    if ! pev_journal_records "$journal" | grep -q '^undone [0-9]'; then
        log_error "pev: no step of the switch had moved anything; the old system is whole"
    else
        log_error "pev: the switch's steps are undone; the old system is whole"
    fi
}

# pev_switch ROOT WORKSPACE STORE: runs the switch of the tree WORKSPACE (a folder of ROOT, as an
# absolute path inside it) into ROOT, or resumes it from the journal. STORE (the backup below
# ROOT) never moves. A finished journal of another switch (another workspace, or one made anew
# since) and a leftover aside folder go into ROOT/.pev_earlier_switch.<time> before the new
# switch is planned. Status 0 when the new tree is in place; 1 when the old system is whole (the
# switch was refused and nothing moved, or a rename failed and the steps done are undone: that
# journal stays, and later boots refuse the same switch); 2 when neither can be made sure (a
# journal damaged, of another workspace or disagreeing with the tree, a step that cannot be
# undone): the root must not be started. The reason is logged.
pev_switch() {
    local root=$1 ws=$2 store=${3:-} journal=$1/$PEV_JOURNAL_NAME state
    state=$(pev_journal_state "$journal")
    case $state in
        complete | undone)
            if [ "$(pev_journal_field "$journal" workspace)" = "$ws" ] && pev_journal_ours "$root" "$journal"; then
                if [ "$state" = complete ]; then
                    log_info "pev: the switch is complete"
                    return 0
                fi
                log_error "pev: the switch of $ws failed at an earlier boot and was undone; the old system stays (see the earlier lines of this log)"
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
                log_error "pev: the unfinished switch of $journal is not the switch of $ws"
                return 2
            fi
            ;;
    esac
    if [ "$state" = none ] || [ "$state" = earlier ]; then
        case $ws in
            /?*) ;;
            *)
                log_error "pev: the workspace '$ws' is not an absolute path; nothing moved"
                return 1
                ;;
        esac
        if [ ! -d "$root$ws" ]; then
            log_error "pev: the workspace $ws is not a folder; nothing moved"
            return 1
        fi
        local count id
        pev_plan "$root" "$ws" "$store" || return 1
        count=$(printf '%s' "$PEV_PLAN_STEPS" | grep -c .)
        if [ "$count" -eq 0 ]; then
            log_error "pev: the new tree $ws has nothing to move; nothing moved"
            return 1
        fi
        if [ "$state" = earlier ] || pev_exists "$root/$PEV_ASIDE_NAME"; then
            log_info "pev: the journal or aside folder of an earlier switch goes aside"
            pev_retire_switch "$root" .pev_earlier_switch || return 1
        fi
        id=$(pev_new_id)
        if ! { mkdir -p "$root/$PEV_ASIDE_NAME" &&
            rm -f "$root/$PEV_ROLLBACK_DONE_NAME" "$root/$PEV_ROLLBACK_BEGAN_NAME" &&
            printf '%s\n' "$id" >"$root$ws/$PEV_ID_NAME" && pev_sync "$root$ws/$PEV_ID_NAME" "$root$ws/" &&
            {
                echo "pev switch journal 2"
                echo "id $id"
                echo "workspace $ws"
                echo "store $store"
                printf '%s' "$PEV_PLAN_STEPS" | awk '{ print "step " NR " " $0 }'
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
        log_info "pev: switch of $ws planned in $count steps"
    else
        log_info "pev: resuming the switch from $journal"
    fi
    local total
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
    local records tag n src dst status
    records=$(pev_journal_records "$journal") || return 2
    while read -r tag n src dst; do
        [ "$tag" = step ] || continue
        status=0
        pev_switch_step "$root" "$journal" "$n" "$total" "$src" "$dst" \
            "$(pev_step_state "$records" "$n" begin "done")" || status=$?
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
$records
EOF_STEPS
    pev_journal_add "$journal" complete || {
        log_error "pev: the switch's last record cannot be written; the steps done are undone"
        pev_switch_undo "$root" "$journal" "$total" || return 2
        return 1
    }
    log_info "pev: the new system is in place; the old one is in /$PEV_ASIDE_NAME"
}

# ---------------------------------------------------------------- boot-time entries
# pev_boot_test_args: the test-only kernel arguments pev.cut_after=N and pev.nosync (see
# pev_cut_point and pev_sync); nothing else reads them.
pev_boot_test_args() {
    local arg cmdline=
    read -r cmdline </proc/cmdline 2>/dev/null
    for arg in $cmdline; do
        case $arg in
            pev.cut_after=*) export PEV_CUT_AFTER=${arg#pev.cut_after=} ;;
            pev.nosync) export PEV_NO_SYNC=1 ;;
        esac
    done
}

# pev_reboot [MESSAGE]: everything flushed, MESSAGE (default "pev: restarting") logged, and the
# machine restarted at once with "reboot -f" (PEV_REBOOT: another program, a test's recording
# fake). In a systemd image reboot is systemctl, which has systemd restart without stopping the
# units; BusyBox's restarts without init. The status is the program's when it fails.
pev_reboot() {
    sync
    log_info "${1:-pev: restarting}"
    ${PEV_REBOOT:-reboot} -f || {
        log_error "pev: the restart failed"
        return 1
    }
}

# pev_writable ROOT: ROOT mounted read-write when it is a mount point mounted read-only.
pev_writable() {
    local dev dir opts rest
    while read -r dev dir rest; do
        [ "$dir" = "$1" ] || continue
        opts=${rest#* }
        case ",${opts%% *}," in
            *,ro,*) mount -o remount,rw "$1" || return 1 ;;
        esac
    done </proc/mounts
    return 0
}

# While the switch runs it logs into ROOT/.pev_switch.log, beside its journal, since /var/log may
# be aside or not yet in place at any step; pev_carry_log ROOT LOG then appends those lines to the
# boot's LOG (the root's /var/log/pev-boot.log as it is now) and removes them, or keeps them for
# the next boot when LOG's folder is missing.
PEV_SWITCH_LOG_NAME=.pev_switch.log
pev_carry_log() {
    local from=$1/$PEV_SWITCH_LOG_NAME to=$2
    [ -f "$from" ] && [ -n "$to" ] && [ -d "${to%/*}" ] || return 0
    cat "$from" >>"$to" && pev_sync "$to" && rm -f "$from"
    return 0
}

# pev_boot_switch ROOT: the switch as a boot runs it: workspace and store from ROOT's
# /etc/pev/pev.conf, or the journal of a switch under way (or finished, of this workspace). The
# status is pev_switch's (0 also when nothing is asked); the first-boot unit is laid in after a
# whole switch. A switch that would start (none under way or finished of this workspace) is
# refused with status 1, nothing moved, when its store holds no whole backup (pev_switch_backed).
# A switch whose journal says complete is never turned round: whatever fails after it (the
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
            elif [ -z "$ws" ] || [ ! -d "$root$ws" ]; then
                # A finished switch whose workspace is gone, and no new one asked.
                if [ "$state" = undone ]; then
                    log_info "pev: no switch asked ($conf names no workspace that exists)"
                    return 0
                fi
                complete=yes
            else
                fresh=yes
            fi
            ;;
        none)
            if [ -z "$ws" ] || [ ! -d "$root$ws" ]; then
                log_info "pev: no switch asked ($conf names no workspace that exists)"
                return 0
            fi
            fresh=yes
            ;;
    esac
    if [ -n "$complete" ]; then
        log_info "pev: the switch is complete"
        pev_carry_log "$root" "${PEV_LOG_FILE:-}"
        if ! pev_writable "$root"; then
            pev_first_boot_failed "$root" "the root file system stays read-only"
            return 0
        fi
        pev_lay_first_boot "$root"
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
    # A switch starts only with a whole backup to go back to: a later backup cut short left a store
    # that no rollback takes.
    [ -z "$fresh" ] || pev_switch_backed "$root" "$conf" "$store" || return 1
    local log=${PEV_LOG_FILE:-} status=0
    PEV_LOG_FILE=$root/$PEV_SWITCH_LOG_NAME
    pev_switch "$root" "$ws" "$store" || status=$?
    PEV_LOG_FILE=$log
    pev_carry_log "$root" "$log"
    [ $status = 0 ] || return $status
    pev_lay_first_boot "$root"
    return 0
}

# pev_switch_backed ROOT CONF STORE: true when STORE (CONF's) holds the completion record of a
# backup that finished, read with the file systems of ROOT's fstab that hold it mounted read-only
# (unmounted after); otherwise the switch is refused (pev_switch_refused): no store named, a file
# system of it that cannot be mounted, no record.
pev_switch_backed() {
    local root=$1 store=$3 before=$PEV_FSTAB_MOUNTED status=0
    case $store in
        /*) ;;
        *)
            pev_switch_refused "$2 names no store ([backup] store_path '$store' is no absolute path), so no backup is there to go back to"
            return 1
            ;;
    esac
    if ! pev_fstab_mount "$root" "$store" ro; then
        pev_switch_refused "its store $store cannot be read: $PEV_FSTAB_FAILURE"
        return 1
    fi
    if ! pev_backup_complete "$root$store"; then
        pev_switch_refused "a switch needs a whole backup to go back to, and $(pev_backup_refusal "$store")"
        status=1
    fi
    pev_fstab_umount "$before"
    return $status
}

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

# ---------------------------------------------------------------- a switch that did not happen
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
ExecStart=/bin/echo \"$text\"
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

# pev_write_file FILE TEXT: TEXT and a line end written to FILE.new (an older one replaced),
# flushed, renamed to FILE; a failure leaves no FILE.new.
pev_write_file() {
    rm -f -- "$1.new" || return 1
    if printf '%s\n' "$2" >"$1.new" && pev_sync "$1.new" && mv -f -- "$1.new" "$1" && pev_sync "${1%/*}/"; then
        return 0
    fi
    rm -f -- "$1.new"
    return 1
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
    if [ -n "$store" ] && ! pev_fstab_mount "$root" "$store" ro; then
        log_error "pev: $PEV_FSTAB_FAILURE"
        store=
    fi
    if ! pev_fstab_mount "$root" "$PEV_LOADER_BEFORE" ro; then
        log_error "pev: $PEV_FSTAB_FAILURE"
    fi
    pev_loader_back "$root" "$store" || status=$?
    pev_fstab_umount "$before"
    return $status
}

# pev_loader_back ROOT STORE: pev_switch_failed's loader step, with the file systems mounted.
pev_loader_back() {
    local root=$1 store=$2 from how
    how=$(pev_switch_outcome "$root")
    # A store without its completion record (a backup cut short) may hold part of /boot only.
    if [ -n "$store" ] && pev_backup_complete "$root$store" && pev_exists "$root$store/boot" &&
        [ -n "$(pev_loader_each "$root$store" echo)" ]; then
        from=$store
    elif [ -n "$(pev_loader_each "$root$PEV_LOADER_BEFORE" echo)" ]; then
        from=$PEV_LOADER_BEFORE
    else
        log_error "pev: the switch was $how, but the upgrade entry stays the default: neither the store '$store'$(pev_fstab_place "$root" "$store") nor $PEV_LOADER_BEFORE$(pev_fstab_place "$root" "$PEV_LOADER_BEFORE") holds a whole boot loader configuration of before the upgrade"
        pev_console "pev: the switch was $how, but the upgrade entry stays the default: neither the store '$store' nor $PEV_LOADER_BEFORE holds a whole boot loader configuration of before the upgrade"
        return 1
    fi
    pev_boot_mount "$root" || {
        log_error "pev: the boot loader's configuration of before the upgrade cannot be brought back; the upgrade entry stays the default"
        return 1
    }
    if pev_loader_same "$root$from" "$root"; then
        pev_boot_umount
        log_info "pev: the boot loader's configuration is the one of before the upgrade; no restart"
        return 1
    fi
    if ! pev_restore_loader "$root$from" "$root"; then
        pev_boot_umount
        log_error "pev: the boot loader's configuration of before the upgrade is not back; the next boot of the upgrade entry tries again"
        pev_console "pev: the switch was $how, but the boot loader's configuration of before the upgrade is not back"
        return 1
    fi
    pev_sync
    pev_boot_umount
    log_info "pev: the boot loader's configuration of before the upgrade is back from $from"
}

# The boot loader's configuration of before the upgrade, as the upgrade stage found it on the
# running system before it changed the boot loader (rebuild_boot.sh): ROOT/opt/pev/loader_before
# holds a copy of each file of PEV_LOADER_FILES at its path ("boot/..."), "default" the line
# "kernel /boot/KERNEL" of the default entry of then when grubby told it, and "id" the id of the
# workspace whose upgrade took it. The old root's /opt holds it: it is back whenever a switch is
# undone, and goes aside with the old root at a whole one; where /opt is a file system of its own
# it stays, and the first boot of the new system and a finished rollback remove it.
PEV_LOADER_BEFORE=/opt/pev/loader_before

# pev_save_loader ROOT [DEFAULT_KERNEL [ID]]: ROOT's boot loader configuration copied into
# ROOT/PEV_LOADER_BEFORE (with DEFAULT_KERNEL in its "default", ID in its "id"): made whole in a
# folder beside it, flushed, then renamed into place. A record there already that holds ID (or any
# record, without ID) stays: the same upgrade took it before it changed the boot loader, and runs
# again. One of another upgrade (another id, or none) is replaced: the boot loader was brought back
# or changed since. Status 1, logged, when it cannot be made; no record is then in place, or the
# earlier one.
pev_save_loader() {
    local root=${1%/} record=${1%/}$PEV_LOADER_BEFORE id=${3:-}
    if [ -d "$record" ] && [ ! -L "$record" ] && { [ -z "$id" ] || [ "$(head -n 1 "$record/id" 2>/dev/null)" = "$id" ]; }; then
        log_info "pev: the boot loader's configuration of before the upgrade is kept in $PEV_LOADER_BEFORE"
        return 0
    fi
    local saved=$record.new old=$record.old
    if ! { rm -rf -- "$saved" "$old" && mkdir -p "$saved" && pev_loader_each "$root" pev_loader_save &&
        { [ -z "${2:-}" ] || printf 'kernel %s\n' "$2" >"$saved/default"; } &&
        { [ -z "$id" ] || printf '%s\n' "$id" >"$saved/id"; } &&
        pev_sync && { ! pev_exists "$record" || mv -T -- "$record" "$old"; } &&
        mv -T -- "$saved" "$record" && pev_sync "${record%/*}/"; }; then
        rm -rf -- "$saved"
        log_error "pev: the boot loader's configuration could not be saved in $PEV_LOADER_BEFORE"
        return 1
    fi
    if pev_exists "$old"; then
        rm -rf -- "$old"
        log_info "pev: the boot loader's configuration of before the upgrade is saved in $PEV_LOADER_BEFORE, in the place of an earlier upgrade's"
    else
        log_info "pev: the boot loader's configuration of before the upgrade is saved in $PEV_LOADER_BEFORE"
    fi
}
pev_loader_save() { mkdir -p "$saved${1%/*}" && cp -a -- "$root$1" "$saved$1"; }

# pev_drop_saved_loader ROOT: ROOT's PEV_LOADER_BEFORE (and a temporary of it) removed, with the
# file systems of ROOT's fstab that hold it mounted for it; a failure is logged, and a later
# upgrade replaces the record.
pev_drop_saved_loader() {
    local root=${1%/} before=$PEV_FSTAB_MOUNTED
    if ! pev_fstab_mount "$root" "$PEV_LOADER_BEFORE" rw; then
        log_warn "pev: $PEV_LOADER_BEFORE stays: $PEV_FSTAB_FAILURE"
        return 0
    fi
    if pev_exists "$root$PEV_LOADER_BEFORE" || pev_exists "$root$PEV_LOADER_BEFORE.new" || pev_exists "$root$PEV_LOADER_BEFORE.old"; then
        if rm -rf -- "$root$PEV_LOADER_BEFORE" "$root$PEV_LOADER_BEFORE.new" "$root$PEV_LOADER_BEFORE.old" &&
            pev_sync "$root${PEV_LOADER_BEFORE%/*}/"; then
            log_info "pev: the upgrade's copy of the boot loader of before, $PEV_LOADER_BEFORE, is removed"
        else
            log_warn "pev: $PEV_LOADER_BEFORE could not be removed; a later upgrade replaces it"
        fi
    fi
    pev_fstab_umount "$before"
}

# pev_loader_same STORE ROOT: true when ROOT's boot loader configuration is the store's: each file
# the same, none that the store lacks.
pev_loader_same() {
    local store=$1 root=$2
    pev_loader_each "$store" pev_loader_equal && pev_loader_each "$root" pev_loader_stored
}
pev_loader_equal() { cmp -s -- "$store$1" "$root$1"; }
pev_loader_stored() { pev_exists "$store$1"; }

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

# The mark of a whole rollback; a new switch removes it.
PEV_ROLLBACK_DONE_NAME=.pev_rollback.done

# The files of the rollback entry in ROOT's /boot: its kernel and its image (initrd-rollback on
# SUSE 11 and CentOS 6, initramfs-rollback.img on the other sources).
PEV_ROLLBACK_BOOT_FILES="/boot/vmlinuz-rollback
/boot/initrd-rollback
/boot/initramfs-rollback.img"

# The boot loader's configuration in /boot, which says what boots (shell patterns; the entries,
# then the environment blocks, then the menus: the order in which they are brought back).
PEV_LOADER_FILES="/boot/loader/entries/*
/boot/grub2/grubenv
/boot/grub/grubenv
/boot/efi/EFI/*/grubenv
/boot/grub2/grub.cfg
/boot/grub/grub.cfg
/boot/grub/grub.conf
/boot/grub/menu.lst
/boot/efi/EFI/*/grub.cfg"

# pev_boot_rollback ROOT [CONF]: the store of CONF ([backup] store_path; default ROOT's
# /etc/pev/pev.conf) restored onto ROOT (every tree of it), then marked done in
# ROOT/.pev_rollback.done. The file systems of ROOT's fstab that hold the store are mounted
# read-only for it (pev_fstab_mount) and unmounted after. Until the boot loader's configuration of
# before the upgrade is back, the rollback entry stays what the next boot starts, and a cut at any
# point runs the restore again: every tree but /boot comes back first and is flushed; then /boot
# without the boot loader's configuration and keeping the rollback entry's kernel and image,
# flushed too; then the undone switch's journal and aside folder go (pev_retire_switch); only then
# the configuration is brought back by renames (pev_restore_loader), the entry switch being the
# last change to reach the disk. What is left after it (the rollback entry's kernel and image,
# loader files the store lacks) no boot needs; the saved loader of the upgrade (PEV_LOADER_BEFORE)
# goes. The restore of /boot and the loader step run with every file system that the restored
# fstab places at or below /boot mounted (pev_boot_mount); one that cannot be mounted refuses both.
# Status 0 when done (or marked done at an earlier boot), PEV_ROLLBACK_RESTARTS then "yes" when
# the boot loader's configuration of before is back (pev_rollback_restarts). Status 3, the reason logged and on the
# console, when it is refused with the root as it was, for a reason that no later boot mends: CONF
# names no store, a file system that holds it cannot be mounted (its device waited for and its
# file system checked), the store is missing or empty, or holds no whole backup (no completion
# record: a backup cut short would delete from the root what it lacks); the caller takes the
# rollback entry away and boots the running system (pev_drop_rollback_entry). Once a restore of
# this rollback began (ROOT/.pev_rollback.began, written before the first copy) no refusal is
# status 3: the root is no longer the system that ran. Status 1 otherwise (a restore that failed or
# stopped, a root that cannot be written): the rollback entry stays, and the next boot with
# rollback runs the restore again.
PEV_ROLLBACK_BEGAN_NAME=.pev_rollback.began
pev_boot_rollback() {
    local root=$1 conf=${2:-$1/etc/pev/pev.conf} store refused=3 status=0 before=$PEV_FSTAB_MOUNTED
    PEV_ROLLBACK_RESTARTS=
    if [ -e "$root/$PEV_ROLLBACK_DONE_NAME" ]; then
        log_info "pev: the rollback is done"
        pev_rollback_restarts "$root" "$conf" && PEV_ROLLBACK_RESTARTS=yes
        return 0
    fi
    [ -e "$root/$PEV_ROLLBACK_BEGAN_NAME" ] && refused=1
    store=$(pev_conf_value "$conf" backup store_path)
    case $store in
        /*) ;;
        *)
            pev_rollback_refused "$refused" "$conf names no store ([backup] store_path '$store' is no absolute path)"
            return $refused
            ;;
    esac
    if ! pev_fstab_mount "$root" "$store" ro; then
        # The root is made writable for the boot log alone.
        pev_writable "$root" >/dev/null 2>&1 || :
        pev_rollback_refused "$refused" "the store $store cannot be read: $PEV_FSTAB_FAILURE"
        return $refused
    fi
    pev_rollback_from "$root" "$conf" "$store" "$refused" || status=$?
    pev_fstab_umount "$before"
    return $status
}

# pev_rollback_refused STATUS REASON: the refusal of a rollback before anything was restored,
# logged and on the console.
pev_rollback_refused() {
    local then="the rollback entry stays and the next boot with rollback tries again"
    [ "$1" = 3 ] && then="the root stays as it is"
    log_error "pev: rollback refused: $2; $then"
    pev_console "pev: rollback refused: $2; $then"
}

# pev_rollback_from ROOT CONF STORE REFUSED: pev_boot_rollback with the store's file systems
# mounted; REFUSED is the status of a refusal.
pev_rollback_from() {
    local root=$1 conf=$2 store=$3 refused=$4 done_mark=$1/$PEV_ROLLBACK_DONE_NAME began=$1/$PEV_ROLLBACK_BEGAN_NAME
    local file boot='' place status=0 marked=''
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
    log_info "pev: rollback from $store$place"
    if [ ! -e "$began" ]; then
        if ! { : >"$began" && pev_sync "$began" "$root/"; }; then
            log_error "pev: $began cannot be written; nothing restored"
            return 1
        fi
        marked=yes
    fi
    pev_restore_store "$root$store" "$root" but-boot || status=$?
    if [ "$status" = 1 ] && [ -n "$marked" ]; then
        # Refused before anything was written (its line above): the root is still the system that
        # ran, so the mark goes and the refusal stands as one before any restore.
        rm -f -- "$began" && pev_sync "$root/"
        pev_rollback_refused "$refused" "the restore from $store was refused (the line above)"
        return "$refused"
    fi
    if [ "$status" != 0 ]; then
        log_error "pev: the restore from $store failed; the next boot with rollback runs it again"
        return 1
    fi
    pev_cut_point rollback
    pev_sync
    pev_exists "$root$store/boot" && boot=yes
    # shellcheck disable=SC2034  # read by the callers (pev-boot.sh, boot-rollback.sh)
    PEV_ROLLBACK_RESTARTS=$boot
    if [ -n "$boot" ]; then
        # The file systems that the restored fstab places at or below /boot (a /boot of its own,
        # the EFI system partition, which holds the boot loader's menu on UEFI) are mounted for
        # the restore of /boot and the loader step; without one of them neither runs, and the
        # rollback entry stays what the machine boots.
        if ! pev_boot_mount "$root"; then
            log_error "pev: /boot and the boot loader's configuration are not restored, the rollback entry stays; the next boot with rollback runs the restore again"
            pev_console "pev: /boot and the boot loader's configuration are not restored, the rollback entry stays (see $root/var/log/pev-boot.log)"
            return 1
        fi
        if ! PEV_RESTORE_KEEP="$PEV_ROLLBACK_BOOT_FILES
$PEV_LOADER_FILES" pev_restore_store "$root$store" "$root" boot; then
            pev_boot_umount
            log_error "pev: the restore of /boot from $store failed; the next boot with rollback runs it again"
            return 1
        fi
        pev_cut_point rollback_boot
        pev_sync
    fi
    if ! pev_retire_switch "$root"; then
        pev_boot_umount
        return 1
    fi
    if [ -n "$boot" ]; then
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
    : >"$done_mark" && pev_sync "$done_mark" "$root/"
    log_info "pev: the rollback is done"
}

# pev_restore_loader STORE ROOT: the boot loader's configuration (PEV_LOADER_FILES) of the store's
# boot brought back onto ROOT/boot: each file copied beside its place under a temporary name,
# all flushed, then renamed into place in the list's order and flushed again; then the
# configuration files that the store lacks go. Status 1, logged, when a copy or rename fails.
pev_restore_loader() {
    local store=$1 root=$2
    pev_loader_each "$store" pev_loader_stage || return 1
    pev_sync
    pev_loader_each "$store" pev_loader_place || return 1
    pev_sync
    pev_loader_each "$root" pev_loader_drop
}
# The three passes of pev_restore_loader over one file, /boot/... (STORE and ROOT are its own).
pev_loader_stage() {
    if ! { mkdir -p "$root${1%/*}" && rm -rf -- "$root${1%/*}/.pev_restore.${1##*/}" &&
        cp -a -- "$store$1" "$root${1%/*}/.pev_restore.${1##*/}"; }; then
        log_error "pev: $1 of the store could not be copied"
        return 1
    fi
}
pev_loader_place() {
    mv -T -- "$root${1%/*}/.pev_restore.${1##*/}" "$root$1" || {
        log_error "pev: $1 could not be put in place"
        return 1
    }
}
pev_loader_drop() {
    pev_exists "$store$1" || rm -f -- "$root$1"
}

# pev_loader_each DIR FUNCTION: FUNCTION called with each boot loader file that DIR holds (its path
# inside DIR, "/boot/..."), in the order of PEV_LOADER_FILES; status 1 at the first that fails.
pev_loader_each() {
    local dir=$1 fn=$2 pattern file
    while IFS= read -r pattern; do
        for file in "$dir"$pattern; do
            pev_exists "$file" || continue
            "$fn" "${file#"$dir"}" || return 1
        done
    done <<EOF_PATTERNS
$PEV_LOADER_FILES
EOF_PATTERNS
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
    pev_fstab_mount "$1" "$store" ro || return 1
    pev_exists "$1$store/boot" && status=0
    pev_fstab_umount "$before"
    return $status
}

# pev_retire_switch ROOT [PREFIX]: the journal and the aside folder of a switch (the one the
# rollback undid; of an earlier switch) go, by renames, into ROOT/PREFIX.<time> (default prefix
# .pev_rolled_back; the journal inside the aside folder first), so that a later upgrade starts a
# switch of its own. Run again after a cut, it goes on where the tree stands.
pev_retire_switch() {
    local root=$1 aside=$1/$PEV_ASIDE_NAME prefix=${2:-.pev_rolled_back}
    [ -f "$root/$PEV_JOURNAL_NAME" ] || pev_exists "$aside" || return 0
    if ! { mkdir -p "$aside" &&
        { [ ! -f "$root/$PEV_JOURNAL_NAME" ] || mv -T "$root/$PEV_JOURNAL_NAME" "$aside/$PEV_JOURNAL_NAME"; } &&
        pev_sync "$aside/" "$root/" &&
        mv -T "$aside" "$root/$prefix.$(date +%Y%m%d%H%M%S)" &&
        pev_sync "$root/"; }; then
        log_error "pev: the switch's journal and /$PEV_ASIDE_NAME could not be put aside; the next boot does it again"
        return 1
    fi
    log_info "pev: the switch's journal and /$PEV_ASIDE_NAME are kept in /$prefix.*"
}

# ---------------------------------------------------------------- first boot of the new system
PEV_FIRST_BOOT_HOME=/opt/pev/first_boot
PEV_FIRST_BOOT_UNIT=pev-first-boot.service

# pev_install_first_boot ROOT: the first-boot unit and its scripts laid into the switched ROOT
# (from this image's /opt/pev, PEV_IMAGE_HOME), enabled for multi-user.target.
pev_install_first_boot() {
    local root=$1 home=$1$PEV_FIRST_BOOT_HOME units=$1/etc/systemd/system from=${PEV_IMAGE_HOME:-/opt/pev}
    [ -e "$units/multi-user.target.wants/$PEV_FIRST_BOOT_UNIT" ] && return 0
    if [ ! -f "$from/pev-first-boot.sh" ] || [ ! -f "$from/$PEV_FIRST_BOOT_UNIT" ]; then
        log_warn "pev: this image has no first-boot unit; /$PEV_ASIDE_NAME stays until it is removed by hand"
        return 0
    fi
    mkdir -p "$home" "$units/multi-user.target.wants" &&
        cp "$from/log.sh" "$from/lib.sh" "$from/pev-first-boot.sh" "$home/" &&
        chmod 0750 "$home/pev-first-boot.sh" &&
        cp "$from/$PEV_FIRST_BOOT_UNIT" "$units/" &&
        ln -sf "../$PEV_FIRST_BOOT_UNIT" "$units/multi-user.target.wants/$PEV_FIRST_BOOT_UNIT" &&
        pev_sync "$home/" "$units/" "$units/multi-user.target.wants/"
}

# pev_first_boot ROOT: in the new system once it runs: checks the new root, removes the old
# entries aside, the upgrade boot entry (pev_remove_upgrade_entry) and the switch's journal and
# marker, records the result in ROOT/opt/pev/upgrade_result and disables its unit. A cut halfway
# repeats it at the next boot.
pev_first_boot() {
    local root=$1 journal=$1/$PEV_JOURNAL_NAME result=$1/opt/pev/upgrade_result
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
    log_info "pev: first boot of the new system: removing /$PEV_ASIDE_NAME"
    rm -rf -- "$root/${PEV_ASIDE_NAME:?}" || {
        log_error "pev: /$PEV_ASIDE_NAME could not be removed"
        return 1
    }
    pev_cut_point tidy
    if ! pev_remove_upgrade_entry "$root"; then
        printf 'failed: the upgrade boot entry stays\n' >"$result"
        return 1
    fi
    # The upgrade's copy of the boot loader of before stays only where /opt did not go aside (a
    # file system of its own); no later upgrade takes it for its own.
    pev_drop_saved_loader "$root"
    mkdir -p "${result%/*}"
    printf 'success\n' >"$result" && pev_sync "$result" "${result%/*}/"
    rm -f "$root/opt/pev/.need_upgrade_service" "$root/etc/systemd/system/multi-user.target.wants/$PEV_FIRST_BOOT_UNIT"
    # A failure recorded at an earlier boot (pev_first_boot_failed) is over, with the temporaries
    # of its record that a cut left behind.
    rm -f "$root$PEV_FAILED_MOTD" "$root$PEV_FAILED_MOTD.new" \
        "$root/etc/systemd/system/multi-user.target.wants/$PEV_FAILED_UNIT" \
        "$root/etc/systemd/system/$PEV_FAILED_UNIT" "$root/etc/systemd/system/$PEV_FAILED_UNIT.new" \
        "$root$PEV_UPGRADE_RESULT.new"
    rm -f "$journal"
    pev_sync "$root/"
    log_info "pev: first boot done, the upgrade is complete"
}

# ---------------------------------------------------------------- boot loader of the new root
# pev_store_of ROOT: the store of the switch (its journal), else of ROOT's /etc/pev/pev.conf.
pev_store_of() {
    local store=
    [ -f "$1/$PEV_JOURNAL_NAME" ] && store=$(pev_journal_field "$1/$PEV_JOURNAL_NAME" store)
    [ -n "$store" ] || store=$(pev_conf_value "$1/etc/pev/pev.conf" backup store_path)
    echo "$store"
}

# pev_run_level FILE: the run level that FILE records (the run level command's output): the level
# of its last line of the form "<previous> <level>"; 3 when there is none (the file may hold the
# command's error text before it, or be missing).
pev_run_level() {
    local level
    level=$(sed -n 's/^[N0-6Ss] \([0-6Ss]\)[[:space:]]*$/\1/p' "$1" 2>/dev/null | tail -n 1)
    echo "${level:-3}"
}

# pev_run_level_target LEVEL: the systemd target of a run level; halt and reboot give none.
pev_run_level_target() {
    case $1 in
        1 | s | S) echo rescue.target ;;
        5) echo graphical.target ;;
        *) echo multi-user.target ;;
    esac
}

# ---------------------------------------------------------------- the boot folder and the upgrade entry
# pev_boot_mount ROOT: every file system that ROOT's fstab places at or below /boot (/boot itself,
# the EFI system partition at /boot/efi, ...) and that the mount table does not show there is
# mounted there, the parents first, for the writes that follow (pev_boot_umount flushes and ends
# them, the last first). Status 1, logged and on the console, when one cannot be mounted; what
# this call mounted is unmounted again, so that nothing is written into a mount point's folder.
PEV_BOOT_MOUNTED=
pev_boot_mount() {
    local root=${1%/} device file type opts rest depth=2
    PEV_BOOT_MOUNTED=
    [ -r "$root/etc/fstab" ] || return 0
    # Depth 2 is /boot, 3 /boot/efi, ...: every depth read in turn, so that parents come first.
    while [ $depth -le 9 ]; do
        while read -r device file type opts rest; do
            case $device in "#"* | "") continue ;; esac
            case $file in /boot | /boot/?*) ;; *) continue ;; esac
            [ "$(pev_path_depth "$file")" = $depth ] || continue
            pev_mounted "$root$file" && continue
            case $type in "" | auto) type= ;; esac
            if ! mkdir -p "$root$file" || ! mount ${type:+-t "$type"} -o "${opts:-defaults}" "$device" "$root$file"; then
                log_error "pev: the $file file system $device of $root/etc/fstab could not be mounted"
                pev_console "pev: the $file file system $device of $root/etc/fstab could not be mounted"
                pev_boot_umount
                return 1
            fi
            PEV_BOOT_MOUNTED="$root$file
$PEV_BOOT_MOUNTED"
        done <"$root/etc/fstab"
        depth=$((depth + 1))
    done
    return 0
}
pev_boot_umount() {
    local dir
    [ -n "$PEV_BOOT_MOUNTED" ] || return 0
    while IFS= read -r dir; do
        [ -n "$dir" ] || continue
        pev_sync "$dir/"
        umount "$dir" || log_warn "pev: $dir could not be unmounted"
    done <<EOF_BOOT_MOUNTED
$PEV_BOOT_MOUNTED
EOF_BOOT_MOUNTED
    PEV_BOOT_MOUNTED=
}

# pev_mounted DIR: true when the mount table shows a file system mounted on DIR.
pev_mounted() {
    local device dir rest
    while read -r device dir rest; do
        [ "$dir" = "$1" ] && return 0
    done </proc/mounts
    return 1
}

# pev_path_depth PATH: the number of fields of PATH split at "/" ("/boot": 2).
pev_path_depth() {
    local IFS=/
    set -f
    # shellcheck disable=SC2086  # the split is the point
    set -- $1
    set +f
    echo $#
}

# ---------------------------------------------------------------- file systems of the mounted root's fstab
# The store, or /opt with the upgrade's records, may lie on a file system of its own that the
# mounted root's fstab names, which nothing in the boot image mounts. The boot work mounts it below
# the root for the time it reads or writes there, and unmounts it after.

# pev_fstab_holders ROOT PATH: the entries of ROOT's /etc/fstab whose mount points hold PATH (an
# absolute path as ROOT's own system names it: the mount point is PATH or a folder above it), the
# outer ones first, one "DEVICE MOUNTPOINT TYPE OPTIONS" a line as the file writes them (a missing
# type "auto", missing options "defaults"). "/", swap and entries that mount nothing at a path are
# left out. Nothing when no entry holds PATH or the file is missing.
pev_fstab_holders() {
    local fstab=${1%/}/etc/fstab path=$2 depth=2 deepest device file type opts rest point
    [ -r "$fstab" ] || return 0
    deepest=$(pev_path_depth "$path")
    while [ "$depth" -le "$deepest" ]; do
        while read -r device file type opts rest; do
            case $device in "#"* | "") continue ;; esac
            [ "$type" = swap ] && continue
            pev_octal_decoded "$file"
            point=${PEV_DECODED%/}
            case $point in /?*) ;; *) continue ;; esac
            if [ "$(pev_path_depth "$point")" != "$depth" ] || ! pev_path_within "$path" "$point"; then
                continue
            fi
            printf '%s %s %s %s\n' "$device" "$file" "${type:-auto}" "${opts:-defaults}"
        done <"$fstab"
        depth=$((depth + 1))
    done
}

# pev_device_node DEVICE: the device node that an fstab device names (/dev/..., UUID=, LABEL=,
# PARTUUID=, PARTLABEL=, quotes removed); nothing for any other source (a network share, a bind).
pev_device_node() {
    local value=${1#*=}
    value=${value#\"}
    value=${value%\"}
    case $1 in
        /dev/*) echo "$1" ;;
        UUID=*) echo "/dev/disk/by-uuid/$value" ;;
        LABEL=*) echo "/dev/disk/by-label/$value" ;;
        PARTUUID=*) echo "/dev/disk/by-partuuid/$value" ;;
        PARTLABEL=*) echo "/dev/disk/by-partlabel/$value" ;;
    esac
}

# pev_mount_one ROOT DEVICE DIR TYPE OPTIONS: the fstab entry's file system mounted on DIR (below
# ROOT; made when missing, ROOT made writable for it; refused when a link leads it elsewhere); a
# bind's source is taken inside ROOT. A mount that fails is tried once more after its device node
# is there (udev settled, then waited for up to PEV_DEVICE_WAIT seconds, default 60: a disk may
# show up after the root's) and its file system checked (fsck -a, where the image has it). Status
# 1 with the reason on standard output (mount's own words) when it stays unmounted.
pev_mount_one() {
    local root=$1 device=$2 dir=$3 type=$4 opts=$5 source=$2 out node waited=0 wait=${PEV_DEVICE_WAIT:-60}
    case $type in auto | "") type= ;; esac
    case ,$opts, in *,bind,* | *,rbind,*) source=$root$device ;; esac
    if [ ! -d "$dir" ] && ! { pev_writable "$root" >/dev/null 2>&1 && out=$(mkdir -p -- "$dir" 2>&1); }; then
        echo "its mount point cannot be made: ${out:-the root cannot be written}"
        return 1
    fi
    if [ "$(readlink -f -- "$dir")" != "$dir" ]; then
        echo "its mount point $dir leads through a link to $(readlink -f -- "$dir")"
        return 1
    fi
    out=$(mount ${type:+-t "$type"} -o "$opts" "$source" "$dir" 2>&1) && return 0
    node=$(pev_device_node "$device")
    if [ -n "$node" ]; then
        if [ ! -b "$node" ]; then
            pev_console "pev: waiting up to $wait s for $device, which $root/etc/fstab names"
            { command -v udevadm >/dev/null && udevadm settle --timeout="$wait"; } >/dev/null 2>&1
            while [ ! -b "$node" ] && [ "$waited" -lt "$wait" ]; do
                sleep 1
                waited=$((waited + 1))
            done
        fi
        if [ -b "$node" ] && command -v fsck >/dev/null; then
            fsck -a ${type:+-t "$type"} "$node" >/dev/null 2>&1
        fi
        out=$(mount ${type:+-t "$type"} -o "$opts" "$source" "$dir" 2>&1) && return 0
        [ -b "$node" ] || out="$out (the device $node did not show up in $wait s)"
    fi
    echo "${out:-mount failed}"
    return 1
}

# pev_fstab_mount ROOT PATH MODE: every file system of ROOT's fstab that holds PATH
# (pev_fstab_holders) and that the mount table does not show at its place already mounted there
# below ROOT (pev_mount_one), the outer ones first, with its fstab options and MODE ("ro" where the
# boot only reads, "rw") after them; each goes at the head of PEV_FSTAB_MOUNTED (one folder a line),
# which pev_fstab_umount reads. Status 1 when one cannot be mounted: PEV_FSTAB_FAILURE says which
# and why, and what this call mounted is unmounted again.
PEV_FSTAB_MOUNTED=
pev_fstab_mount() {
    local root=${1%/} mode=$3 before=$PEV_FSTAB_MOUNTED device file type opts point dir out
    PEV_FSTAB_FAILURE=
    while read -r device file type opts; do
        [ -n "$device" ] || continue
        pev_octal_decoded "$file"
        point=$PEV_DECODED
        dir=${root}${point%/}
        # (the mount table writes a name as the fstab does: escaped)
        pev_escaped "$dir"
        pev_mounted "$PEV_ESCAPED" && continue
        if ! out=$(pev_mount_one "$root" "$device" "$dir" "$type" "$opts${mode:+,$mode}"); then
            PEV_FSTAB_FAILURE="the $point file system $device of $root/etc/fstab could not be mounted: $out"
            pev_fstab_umount "$before"
            return 1
        fi
        PEV_FSTAB_MOUNTED="$dir
$PEV_FSTAB_MOUNTED"
    done <<EOF_HOLDERS
$(pev_fstab_holders "$root" "$2")
EOF_HOLDERS
}

# pev_fstab_umount [BEFORE]: what pev_fstab_mount mounted since PEV_FSTAB_MOUNTED read BEFORE
# (default: all of it) flushed and unmounted, the last mounted first.
pev_fstab_umount() {
    local dir
    while [ -n "$PEV_FSTAB_MOUNTED" ] && [ "$PEV_FSTAB_MOUNTED" != "${1:-}" ]; do
        dir=${PEV_FSTAB_MOUNTED%%"
"*}
        PEV_FSTAB_MOUNTED=${PEV_FSTAB_MOUNTED#*"
"}
        pev_sync "$dir/"
        umount "$dir" || log_warn "pev: $dir could not be unmounted"
    done
}

# pev_fstab_place ROOT PATH: where PATH lies, for the lines about it: " (on the MOUNTPOINT file
# system DEVICE of ROOT's fstab)" for the innermost one that holds it, else nothing.
pev_fstab_place() {
    local device file rest place=
    while read -r device file rest; do
        [ -n "$device" ] || continue
        pev_octal_decoded "$file"
        place=" (on the $PEV_DECODED file system $device of /etc/fstab)"
    done <<EOF_HOLDERS
$(pev_fstab_holders "$1" "$2")
EOF_HOLDERS
    printf '%s' "$place"
}

# pev_root_run ROOT PROGRAM ARG...: PROGRAM of ROOT (a path inside it; empty ROOT: the running
# system) run there, through chroot for another root.
pev_root_run() {
    local root=$1
    shift
    if [ -z "$root" ]; then
        "$@"
    else
        chroot "$root" "$@"
    fi
}

# pev_root_tool ROOT NAME: the path inside ROOT of its program NAME in the system folders; status 1
# when it has none.
pev_root_tool() {
    local dir
    for dir in /usr/sbin /sbin /usr/bin /bin; do
        [ -x "$1$dir/$2" ] && echo "$dir/$2" && return 0
    done
    return 1
}

# The upgrade entry that the upgrade stage's boot rebuild made the default (rebuild_boot.sh writes
# this file into the new tree): lines "title TITLE", "kernel /boot/KERNEL", "initrd /boot/IMAGE".
PEV_UPGRADE_ENTRY=/opt/pev/upgrade_boot_entry

# pev_remove_upgrade_entry ROOT: the upgrade entry of ROOT's record removed by ROOT's grubby and its
# kernel's own entry made the default, with ROOT's /boot mounted when its fstab names one; then the
# record goes. No record: nothing to do. Status 1, logged, when the entry stays.
pev_remove_upgrade_entry() {
    local root=$1 record=$1$PEV_UPGRADE_ENTRY title kernel grubby status=0
    [ -f "$record" ] || return 0
    title=$(sed -n 's/^title //p' "$record" | head -n 1)
    kernel=$(sed -n 's/^kernel //p' "$record" | head -n 1)
    if [ -z "$title" ] || [ -z "$kernel" ]; then
        log_error "pev: the upgrade entry record $PEV_UPGRADE_ENTRY is damaged"
        return 1
    fi
    if ! grubby=$(pev_root_tool "$root" grubby); then
        log_error "pev: the new root has no grubby; the upgrade entry '$title' stays"
        return 1
    fi
    pev_boot_mount "$root" || return 1
    if pev_root_run "$root" "$grubby" --info="TITLE=$title" >/dev/null 2>&1 &&
        ! pev_root_run "$root" "$grubby" --remove-kernel="TITLE=$title"; then
        log_error "pev: the upgrade entry '$title' could not be removed"
        status=1
    elif ! pev_root_run "$root" "$grubby" --set-default="$kernel"; then
        log_error "pev: the entry of $kernel could not be made the default"
        status=1
    fi
    pev_boot_umount
    [ $status = 0 ] || return 1
    rm -f "$record" && pev_sync "${record%/*}/"
    log_info "pev: the upgrade entry '$title' removed, $kernel boots by default"
}

# pev_grub_cfg ROOT: the boot loader's menu of ROOT that grubby changes (a path inside ROOT, with
# ROOT's /boot mounted): on a machine started through UEFI (PEV_EFIVARS, default
# /sys/firmware/efi/efivars, is there) the first /boot/efi/EFI/*/grub.cfg of ROOT, else
# /boot/grub2/grub.cfg.
pev_grub_cfg() {
    local efi
    if [ -e "${PEV_EFIVARS:-/sys/firmware/efi/efivars}/" ]; then
        for efi in "${1%/}"/boot/efi/EFI/*/grub.cfg; do
            [ -e "$efi" ] && echo "${efi#"${1%/}"}" && return 0
        done
    fi
    echo /boot/grub2/grub.cfg
}

# pev_running_kernel ROOT: /boot/vmlinuz-VERSION of the highest kernel version whose modules ROOT
# holds (lib/modules/VERSION) and whose image is in ROOT's /boot (mounted): the kernel of the
# system that ROOT holds; status 1 when there is none.
pev_running_kernel() {
    local root=${1%/} dir version
    version=$(for dir in "$root"/lib/modules/* "$root"/usr/lib/modules/*; do
        [ -d "$dir" ] && [ -f "$root/boot/vmlinuz-${dir##*/}" ] && echo "${dir##*/}"
    done | sort -V | tail -n 1)
    [ -n "$version" ] && echo "/boot/vmlinuz-$version"
}

# pev_drop_rollback_entry ROOT: the rollback entry (of /boot/vmlinuz-rollback) removed by ROOT's
# grubby from ROOT's menu (pev_grub_cfg) and the entry of ROOT's own kernel (pev_running_kernel)
# made the default, with every file system at or below /boot mounted (pev_boot_mount) and the
# image's /proc, /sys and /dev bound into ROOT for grubby, flushed and unmounted after: the next
# boot starts the system that ROOT holds. Status 1, the reason logged and on the console, when the
# rollback entry stays or grubby shows none (then nothing is changed, and no restart may follow); a
# default that cannot be set is a warning, the default then being grubby's choice.
pev_drop_rollback_entry() {
    local root=${1%/} grubby cfg kernel status=0 dir bound=
    if ! grubby=$(pev_root_tool "$root" grubby); then
        log_error "pev: $root has no grubby; the rollback entry stays"
        pev_console "pev: $root has no grubby; the rollback entry stays"
        return 1
    fi
    if ! pev_writable "$root" || ! pev_boot_mount "$root"; then
        log_error "pev: the boot loader's file systems of $root cannot be written; the rollback entry stays"
        pev_console "pev: the boot loader's file systems of $root cannot be written; the rollback entry stays"
        return 1
    fi
    for dir in /proc /sys /dev; do
        [ -d "$root$dir" ] && ! pev_mounted "$root$dir" && mount --bind "$dir" "$root$dir" 2>/dev/null &&
            bound="$root$dir $bound"
    done
    cfg=$(pev_grub_cfg "$root")
    if ! pev_root_run "$root" "$grubby" --info=/boot/vmlinuz-rollback -c "$cfg" >/dev/null 2>&1; then
        # An entry that grubby does not keep (a loader configuration of its own) would start this
        # boot again after a restart.
        log_error "pev: grubby shows no rollback entry in $cfg; the boot loader's entries stay as they are"
        pev_console "pev: grubby shows no rollback entry in $cfg; the boot loader's entries stay as they are"
        status=1
    elif ! pev_root_run "$root" "$grubby" --remove-kernel=/boot/vmlinuz-rollback -c "$cfg"; then
        log_error "pev: grubby could not remove the rollback entry from $cfg; it stays"
        pev_console "pev: grubby could not remove the rollback entry from $cfg; it stays"
        status=1
    elif ! kernel=$(pev_running_kernel "$root"); then
        log_warn "pev: the rollback entry is removed; $root holds no kernel with its modules in /boot, so the default entry is the one grubby chose"
    elif ! pev_root_run "$root" "$grubby" --set-default="$kernel" -c "$cfg"; then
        log_warn "pev: the rollback entry is removed, but $kernel could not be made the default entry; the default is the one grubby chose"
    else
        log_info "pev: the rollback entry is removed, $kernel boots by default"
    fi
    for dir in $bound; do umount "$dir" 2>/dev/null || umount -l "$dir" 2>/dev/null; done
    pev_sync
    pev_boot_umount
    return $status
}

# ---- restore of the backup store onto a root
# The completion record that a backup writes into its store as its last step, once the copy is on
# disk, and removes first: only a store that holds it holds a whole backup. A restore never copies
# it, or a temporary of it, onto a root. (Like the rest of this file, what follows is plain POSIX
# shell: the first boot of a new system may read it with a shell other than bash.)
PEV_BACKUP_RECORD=.backup-complete
# pev_record_name NAME: true when NAME, an entry of a store, is the record or one of its
# temporaries (the record's name, "." and anything; an earlier writer's "." + name + ".*.tmp"): no
# saved tree.
pev_record_name() {
    case $1 in "$PEV_BACKUP_RECORD" | "$PEV_BACKUP_RECORD".* | ."$PEV_BACKUP_RECORD".*.tmp) return 0 ;; esac
    return 1
}
# pev_backup_complete STORE: status 0 when STORE holds the record (a regular file, not a link,
# whose first line is exactly "backup-complete 1"), else 1. The line is compared as bytes (a NUL
# byte, which a shell drops from what it reads, and the line end made visible).
pev_backup_complete() {
    local record="$1/$PEV_BACKUP_RECORD" head
    [ -f "$record" ] && [ ! -L "$record" ] || return 1
    head=$(head -c 18 -- "$record" 2>/dev/null | tr '\000\n' '@#')
    [ "$head" = "backup-complete 1#" ]
}
# pev_backup_refusal STORE: the line a restore refuses a store without the record with.
pev_backup_refusal() {
    echo "the store $1 holds no whole backup: no backup finished there (its completion record" \
        "$PEV_BACKUP_RECORD is missing), so nothing was changed; run the backup again"
}
# pev_backup_mark FOLDER OTHER: the mark that a backup puts into its store first (the copy of
# etc/pev/pev.conf or etc/kiv/kiv.conf, a regular file, whose [backup] store_path names FOLDER as
# the running system or the folder OTHER sees it) on standard output with status 0; status 1 when
# FOLDER holds none.
pev_backup_mark() {
    local real other mark named seen
    real=$(readlink -f -- "$1") || return 1
    other=$(readlink -f -- "$2") || other=
    for mark in etc/pev/pev.conf etc/kiv/kiv.conf; do
        [ -f "$real/$mark" ] && [ ! -L "$real/$mark" ] || continue
        named=$(pev_conf_value "$real/$mark" backup store_path)
        case $named in /*) ;; *) continue ;; esac
        for seen in "$named" "${other%/}$named"; do
            if [ "$(readlink -f -- "$seen" 2>/dev/null)" = "$real" ]; then
                echo "$mark"
                return 0
            fi
        done
    done
    return 1
}

# pev_owner_step PATH WHAT WHERE KIND: the refusal of one entry on the way to a store or in it on
# standard output, status 0, when it is not root's alone: owned by a user other than root, or
# writable by its group or by other users (a link's own mode means nothing; a folder whose sticky
# bit is set, such as /tmp, is fine when KIND is "folder": others can not rename root's entries
# there, and the next entry is judged too). KIND "last" allows no such exemption; "optional" is
# "last" for an entry that may be absent. Status 1 when the entry passes.
pev_owner_step() {
    local path=$1 what=$2 where=$3 kind=$4 uid mode name owner fault who
    if ! pev_exists "$path"; then
        [ "$kind" = optional ] && return 1
        fault="can not be examined (No such file or directory)"
    elif ! set -- $(stat -c '%u %a %U' -- "$path" 2>/dev/null) || [ $# -lt 3 ]; then
        fault="can not be examined (stat failed)"
    fi
    if [ -n "${fault:-}" ]; then
        echo "$what $path$where $fault: whether only root can change the backup decides whether it may be" \
            "trusted; nothing was changed"
        return 0
    fi
    uid=$1 mode=$(printf '%04o' "0$2") name=$3
    if [ "$name" = UNKNOWN ]; then owner="uid $uid (no user of that number here)"; else owner="$name, uid $uid"; fi
    if [ "$uid" != 0 ]; then
        fault="is owned by $owner, mode $mode"
    elif [ ! -L "$path" ] && [ $((0$mode & 022)) -ne 0 ] &&
        ! { [ "$kind" = folder ] && [ -d "$path" ] && [ $((0$mode & 01000)) -ne 0 ]; }; then
        case $((0$mode & 022)) in 18) who="its group and other users" ;; 16) who="its group" ;; *) who="other users" ;; esac
        fault="is writable by $who (owner $owner, mode $mode)"
    else
        return 1
    fi
    echo "$what $path$where $fault: another user could change the backup in it, and a restore would put that" \
        "onto the system; make it root's and writable by root alone (chown root:root $path; chmod go-w $path)," \
        "or name another store; nothing was changed"
}
# pev_store_owner_refusal STORE: the reason on standard output, status 0, when the store STORE (its
# real path) is not root's alone, as sshd's StrictModes asks of a key file: the store folder, its
# completion record, its backup marks (etc/pev/pev.conf, etc/kiv/kiv.conf and the folders on the
# way to them) and every folder above it up to / must belong to root and be writable by no group
# and no other user; a folder above it with its sticky bit set (as /tmp) is fine while the next
# entry is root's. Status 1 when it is root's alone.
pev_store_owner_refusal() {
    local real shown path rest tool
    real=$(readlink -f -- "$1") || real=$1
    if [ "$real" = "$1" ]; then shown=$real; else shown="$1 ($real)"; fi
    pev_owner_step / "the folder" " above the store $shown" folder && return 0
    path= rest=${real#/}
    while [ -n "$rest" ]; do
        path=$path/${rest%%/*}
        case $rest in */*) rest=${rest#*/} ;; *) rest= ;; esac
        if [ -n "$rest" ]; then
            pev_owner_step "$path" "the folder" " above the store $shown" folder && return 0
        else
            pev_owner_step "$path" "the store folder" "" last && return 0
        fi
    done
    pev_owner_step "$real/$PEV_BACKUP_RECORD" "the completion record" " of the store $shown" optional && return 0
    for tool in pev kiv; do
        for path in etc "etc/$tool" "etc/$tool/$tool.conf"; do
            pev_exists "$real/$path" || break
            if [ "$path" = "etc/$tool/$tool.conf" ]; then
                pev_owner_step "$real/$path" "the backup mark" " of the store $shown" last && return 0
            else
                pev_owner_step "$real/$path" "the folder" " of the store $shown" folder && return 0
            fi
        done
    done
    return 1
}

# pev_store_filled STORE: true when the folder STORE holds an entry besides the completion record
# and its temporaries (pev_record_name): the record alone is an empty store.
pev_store_filled() {
    local name
    [ -d "$1" ] || return 1
    for name in "$1"/* "$1"/.[!.]* "$1"/..?*; do
        pev_exists "$name" || continue
        pev_record_name "${name##*/}" && continue
        return 0
    done
    return 1
}
# pev_same_file A B: true when A and B (links followed) are one file by device and inode.
pev_same_file() {
    local a b
    a=$(stat -L -c %d:%i -- "$1" 2>/dev/null) && b=$(stat -L -c %d:%i -- "$2" 2>/dev/null) && [ "$a" = "$b" ]
}
# pev_path_within PATH FOLDER: true when the resolved PATH is FOLDER or lies below it (whole
# components).
pev_path_within() {
    [ "$2" = / ] && return 0
    case $1 in "$2" | "$2"/*) return 0 ;; esac
    return 1
}

# ---- texts with octal escapes
# The mount table writes a blank, a tab, a line end and a backslash of a name as \ooo; the
# completion record writes a backslash and the line ends so. Lists of paths here hold each path
# in that form (one line each, nothing else escaped) and decode it where it is used.
PEV_NL='
'
PEV_TAB=$(printf '\t')
# pev_octal_decoded TEXT: TEXT with its three-digit octal escapes decoded and any other backslash
# kept, into PEV_DECODED.
pev_octal_decoded() {
    local text="$1" head digits ch
    PEV_DECODED=
    while :; do
        head=${text%%\\*}
        PEV_DECODED=$PEV_DECODED$head
        [ "$head" != "$text" ] || return 0
        text=${text#"$head"}
        case $text in
            \\[0-7][0-7][0-7]*)
                digits=${text#?}
                digits=${digits%"${digits#???}"}
                # shellcheck disable=SC2059  # the escape is the format
                ch=$(printf "\\${digits}x")
                PEV_DECODED=$PEV_DECODED${ch%x}
                text=${text#????}
                ;;
            *)
                PEV_DECODED=$PEV_DECODED\\
                text=${text#?}
                ;;
        esac
    done
}
# pev_escaped TEXT: TEXT written as the mount table writes a name (a backslash, a blank, a tab and
# a line end as \134, \040, \011, \012), into PEV_ESCAPED: one line of a list.
pev_escaped() {
    PEV_ESCAPED=$1
    pev_replace_all \\ '\134'
    pev_replace_all ' ' '\040'
    pev_replace_all "$PEV_TAB" '\011'
    pev_replace_all "$PEV_NL" '\012'
}
# pev_replace_all CHAR TEXT: every CHAR of PEV_ESCAPED replaced by TEXT.
pev_replace_all() {
    local rest="$PEV_ESCAPED"
    PEV_ESCAPED=
    while :; do
        case $rest in *"$1"*) ;; *) break ;; esac
        PEV_ESCAPED=$PEV_ESCAPED${rest%%"$1"*}$2
        rest=${rest#*"$1"}
    done
    PEV_ESCAPED=$PEV_ESCAPED$rest
}

# ---- the mount table
# pev_mount_fields LINE: one line of the mount table into PEV_M_ID, PEV_M_DEV (major:minor),
# PEV_M_ROOT (the folder of its file system that the mount shows), PEV_M_POINT, PEV_M_POINT_AS
# (the point as the table writes it), PEV_M_TYPE, PEV_M_SOURCE and PEV_M_SUPER (the file system's
# own options, as the table writes them); the folders decoded.
pev_mount_fields() {
    local rest="$1"
    PEV_M_ID=${rest%% *}
    rest=${rest#* }
    rest=${rest#* }
    PEV_M_DEV=${rest%% *}
    rest=${rest#* }
    PEV_M_ROOT=${rest%% *}
    case $PEV_M_ROOT in *\\*) pev_octal_decoded "$PEV_M_ROOT" && PEV_M_ROOT=$PEV_DECODED ;; esac
    rest=${rest#* }
    PEV_M_POINT_AS=${rest%% *}
    PEV_M_POINT=$PEV_M_POINT_AS
    case $PEV_M_POINT in *\\*) pev_octal_decoded "$PEV_M_POINT" && PEV_M_POINT=$PEV_DECODED ;; esac
    rest=${rest#* }
    # The mount options and the optional fields, "-", then the type, the source and the options of
    # the file system.
    case " $rest " in *" - "*) rest=${rest#*"- "} ;; *) rest= ;; esac
    PEV_M_TYPE=${rest%% *}
    rest=${rest#"$PEV_M_TYPE"}
    rest=${rest# }
    PEV_M_SOURCE=${rest%% *}
    rest=${rest#"$PEV_M_SOURCE"}
    PEV_M_SUPER=${rest# }
}
# pev_mount_holder PATH: the mount of the mount table (PEV_MOUNTINFO, default /proc/self/mountinfo)
# that holds the resolved PATH: the deepest, of one depth the last (it hides the others); its
# fields (pev_mount_fields) into PEV_HELD_ID, _DEV, _ROOT, _POINT, _TYPE and _SUPER. Status 1
# when the table cannot be read or no mount holds PATH.
pev_mount_holder() {
    local table="${PEV_MOUNTINFO:-/proc/self/mountinfo}" line depth="-1"
    PEV_HELD_ID='' PEV_HELD_DEV='' PEV_HELD_ROOT='' PEV_HELD_POINT='' PEV_HELD_TYPE='' PEV_HELD_SUPER=''
    [ -r "$table" ] || return 1
    while IFS= read -r line; do
        pev_mount_fields "$line"
        pev_path_within "$1" "$PEV_M_POINT" || continue
        [ "${#PEV_M_POINT}" -ge "$depth" ] || continue
        depth=${#PEV_M_POINT}
        PEV_HELD_ID=$PEV_M_ID PEV_HELD_DEV=$PEV_M_DEV PEV_HELD_ROOT=$PEV_M_ROOT PEV_HELD_POINT=$PEV_M_POINT
        PEV_HELD_TYPE=$PEV_M_TYPE PEV_HELD_SUPER=$PEV_M_SUPER
    done <"$table"
    [ -n "$PEV_HELD_ID" ]
}
# pev_mount_shown PATH: what the resolved PATH shows by the mount table: "DEVICE SOURCE", the
# device (major:minor) of the mount that holds it (pev_mount_holder) and the folder of that file
# system below its own root. Status 1 when the table cannot be read or no mount holds PATH.
pev_mount_shown() {
    local rest found
    pev_mount_holder "$1" || return 1
    rest=${1#"${PEV_HELD_POINT%/}"}
    found="$PEV_HELD_DEV ${PEV_HELD_ROOT%/}${rest}"
    [ "${found#* }" ] || found="$PEV_HELD_DEV /"
    printf '%s\n' "$found"
}
# pev_shown_within INNER OUTER: true when INNER and OUTER (pev_mount_shown lines) are folders of
# one file system and INNER is OUTER's folder or lies below it.
pev_shown_within() {
    [ -n "$1" ] && [ -n "$2" ] && [ "${1%% *}" = "${2%% *}" ] && pev_path_within "${1#* }" "${2#* }"
}
# pev_each_layer OPTIONS FUNCTION: FUNCTION KIND FOLDER called for each folder that a file
# system's options (the table's last field) name it made of: upperdir= ("upper"), and lowerdir=,
# lowerdir+= and datadir+= ("lower": one or more folders split at ":", a backslash taking the next
# character as it is), octal escapes decoded first. Status 0 at the first call that returns 0,
# else 1.
pev_each_layer() {
    local options="$1," fn="$2" option kind rest folder chunk next
    while [ -n "$options" ]; do
        option=${options%%,*}
        options=${options#*,}
        case $option in
            upperdir=*) kind=upper ;;
            lowerdir=* | lowerdir+=* | datadir+=*) kind=lower ;;
            *) continue ;;
        esac
        pev_octal_decoded "${option#*=}"
        if [ $kind = upper ]; then
            "$fn" upper "$PEV_DECODED" && return 0
            continue
        fi
        rest=$PEV_DECODED folder=
        while :; do
            case $rest in
                "" | :*)
                    if [ -n "$folder" ]; then
                        "$fn" lower "$folder" && return 0
                    fi
                    folder=
                    [ -n "$rest" ] || break
                    rest=${rest#?}
                    ;;
                \\?*)
                    next=${rest#?}
                    folder=$folder${next%"${next#?}"}
                    rest=${rest#??}
                    ;;
                \\)
                    folder=$folder\\
                    rest=
                    ;;
                *)
                    chunk=${rest%%[:\\]*}
                    folder=$folder$chunk
                    rest=${rest#"$chunk"}
                    ;;
            esac
        done
    done
    return 1
}
# pev_layer_refused KIND FOLDER: for pev_overlay_refusal: status 0, the reason in
# PEV_LAYER_REFUSAL, when the layer FOLDER of the overlay that ROOT lies on may not take a restore.
pev_layer_refused() {
    local head="$PEV_LAYER_ROOT lies on the $PEV_LAYER_TYPE file system mounted at $PEV_LAYER_POINT, whose $1 layer"
    case $2 in /*) ;; *) false ;; esac && [ -d "$2" ] || {
        PEV_LAYER_REFUSAL="$head '$2' this system does not show (an overlay made outside this root?), refused: a"
        PEV_LAYER_REFUSAL="$PEV_LAYER_REFUSAL restore could not tell whether it writes onto the running system;"
        PEV_LAYER_REFUSAL="$PEV_LAYER_REFUSAL nothing is restored"
        return 0
    }
    if [ "$(readlink -f -- "$2")" = / ] || pev_same_file "$2" / ||
        pev_shown_within "$PEV_LAYER_RUNNING" "$(pev_mount_shown "$(readlink -f -- "$2")")"; then
        PEV_LAYER_REFUSAL="$head $2 is the running system's root, refused: a restore never writes onto the"
        PEV_LAYER_REFUSAL="$PEV_LAYER_REFUSAL running system; nothing is restored"
        return 0
    fi
    PEV_LAYER_OWN=$2
    if pev_each_layer "$PEV_LAYER_RUNNING_SUPER" pev_layer_shared; then
        PEV_LAYER_REFUSAL="$head $2 is a layer of the running system's root too, refused: a restore never"
        PEV_LAYER_REFUSAL="$PEV_LAYER_REFUSAL writes onto the running system; nothing is restored"
        return 0
    fi
    return 1
}
# pev_layer_shared KIND FOLDER: true when FOLDER, a layer of the running root's own file system,
# is PEV_LAYER_OWN by its name or by device and inode.
pev_layer_shared() {
    [ "$2" = "$PEV_LAYER_OWN" ] || pev_same_file "$2" "$PEV_LAYER_OWN"
}
# pev_overlay_refusal REAL_ROOT ROOT: the reason on standard output, status 0, when the resolved
# REAL_ROOT (named ROOT) lies on a file system made of folders of others (an overlay:
# pev_each_layer) other than the running root's own file system (by device), and one of those
# layers is the running system's root seen in any way, or a layer of the running root's own file
# system too (writes through ROOT would change the running system), or cannot be judged from here
# (no absolute path this system shows: an overlay made outside a chroot). Status 1 otherwise.
pev_overlay_refusal() {
    local running_id='' running_dev=''
    PEV_LAYER_RUNNING='' PEV_LAYER_RUNNING_SUPER=''
    if pev_mount_holder /; then
        running_id=$PEV_HELD_ID running_dev=$PEV_HELD_DEV PEV_LAYER_RUNNING_SUPER=$PEV_HELD_SUPER
        PEV_LAYER_RUNNING=$(pev_mount_shown /) || PEV_LAYER_RUNNING=
    fi
    pev_mount_holder "$1" || return 1
    # The running root's own file system (a bind of a folder of it too) is judged by what it shows.
    [ "$PEV_HELD_ID" != "$running_id" ] && [ "$PEV_HELD_DEV" != "$running_dev" ] || return 1
    PEV_LAYER_ROOT=$2 PEV_LAYER_TYPE=$PEV_HELD_TYPE PEV_LAYER_POINT=$PEV_HELD_POINT
    pev_each_layer "$PEV_HELD_SUPER" pev_layer_refused || return 1
    printf '%s\n' "$PEV_LAYER_REFUSAL"
}
# The folders of the running system that no restore writes into (those of the C++ folder guard):
# its trees, which a root may neither be nor lie in on their own file systems, and the tool's and
# the users' folders, which a root may not be.
PEV_SYSTEM_TREES="/usr /etc /boot /run /proc /sys /dev"
PEV_KEPT_FOLDERS="/etc/pev /etc/kiv /opt/pev /opt/kiv /usr/lib/Velantrimox-upgrade /var/log/Velantrimox-upgrade /var/log /home /root /srv /var"
# pev_foreign_mount FOLDER: true when FOLDER is a mount point of a file system other than its
# parent folder's that the running system's fstab (PEV_RUNNING_FSTAB, default /etc/fstab) does not
# place there: a disk mounted there for the restore (the SUSE initramfs mounts the root at /root),
# not the running system's own folder.
pev_foreign_mount() {
    local device file rest
    pev_mounted "$1" || return 1
    [ "$(pev_device "$1")" != "$(pev_device "${1%/*}/")" ] || return 1
    if [ -r "${PEV_RUNNING_FSTAB:-/etc/fstab}" ]; then
        while read -r device file rest; do
            case $device in "#"* | "") continue ;; esac
            pev_octal_decoded "$file"
            [ "$PEV_DECODED" = "$1" ] && return 1
        done <"${PEV_RUNNING_FSTAB:-/etc/fstab}"
    fi
    return 0
}
# pev_kept_root_refusal ROOT_SHOWN ROOT: the reason on standard output, status 0, when the folder
# that the root (named ROOT) shows by the mount table (ROOT_SHOWN, a pev_mount_shown line) is one
# of PEV_SYSTEM_TREES or lies in it, or is one of PEV_KEPT_FOLDERS (but a pev_foreign_mount), as
# the running system shows them (a bind mount of /usr is /usr; another disk mounted below /run is
# not). Status 1 otherwise.
pev_kept_root_refusal() {
    local folder shown
    [ -n "$1" ] || return 1
    for folder in $PEV_SYSTEM_TREES $PEV_KEPT_FOLDERS; do
        [ -d "$folder" ] || continue
        shown=$(pev_mount_shown "$(readlink -f -- "$folder")") || continue
        case " $PEV_SYSTEM_TREES " in
            *" $folder "*) pev_shown_within "$1" "$shown" || continue ;;
            *) [ "$1" = "$shown" ] && ! pev_foreign_mount "$folder" || continue ;;
        esac
        echo "root $2 is the running system's folder $folder or lies in it (seen through a link or a bind mount" \
            "too), refused: a restore never writes into the running system; name the folder where the system" \
            "disk is mounted; nothing is restored"
        return 0
    done
    return 1
}
# pev_restore_target_refusal REAL_ROOT REAL_STORE ROOT STORE: the reason on standard output, status
# 0, when a restore of the store onto the root is refused by what the two folders are (resolved
# REAL_*, named ROOT and STORE): a root that is the running system's root seen in any way ("/", the
# same device and inode, or a mount showing the running root's folder or one above it), a root on
# an overlay whose layer is the running root or one of its layers or cannot be judged
# (pev_overlay_refusal), a root that is the store or lies inside it (by path, device and inode, or
# the mount table), a store that lies on the root's file system under another name than the root's
# own path, or a mount table that cannot be read. Status 1 otherwise.
pev_restore_target_refusal() {
    local root_shown store_shown running overlay
    if [ ! -r "${PEV_MOUNTINFO:-/proc/self/mountinfo}" ]; then
        echo "the mount table ${PEV_MOUNTINFO:-/proc/self/mountinfo} can not be read: a restore needs it to" \
            "tell the running system from the root $3; nothing is restored"
        return 0
    fi
    root_shown=$(pev_mount_shown "$1") || root_shown=
    store_shown=$(pev_mount_shown "$2") || store_shown=
    running=$(pev_mount_shown /) || running=
    if [ "$1" = / ] || pev_same_file "$1" / || pev_shown_within "$running" "$root_shown"; then
        echo "$3 is the running system's root, refused (seen again through a link, a bind mount or a second" \
            "mount of its file system): a restore never writes onto the running system; nothing is restored"
    elif overlay=$(pev_overlay_refusal "$1" "$3"); then
        printf '%s\n' "$overlay"
    elif overlay=$(pev_kept_root_refusal "$root_shown" "$3"); then
        printf '%s\n' "$overlay"
    elif pev_path_within "$1" "$2" || pev_same_file "$1" "$2" ||
        pev_shown_within "$root_shown" "$store_shown"; then
        echo "root $3 is the store $4 or lies inside it, refused: a restore would copy the backup into itself;" \
            "nothing is restored"
    elif ! pev_path_within "$2" "$1" && pev_shown_within "$store_shown" "$root_shown"; then
        echo "store $4 is a second view of the root $3 (a bind mount or a second mount of its file system)," \
            "refused: the restore could not keep it out of what it deletes; name the store below $3; nothing" \
            "is restored"
    else
        return 1
    fi
}

# ---- what a restore leaves as it is
# pev_resolve_within ROOT PATH [spelled]: the absolute PATH taken inside the folder ROOT as if ROOT
# were "/", into PEV_RESOLVED (a path inside ROOT, "/" for ROOT itself): "//", "/./" and ".."
# folded (".." never above ROOT), each link on the way followed with its target read inside ROOT
# (an absolute one from ROOT), at most 40; components that do not exist kept as named. With
# "spelled" no link is followed: the path as its text names it. Status 1 after 40 links.
pev_resolve_within() {
    local root="${1%/}" rest="$2" done_path='' part target links="0"
    while [ -n "$rest" ]; do
        part=${rest%%/*}
        if [ "$part" = "$rest" ]; then rest=; else rest=${rest#*/}; fi
        case $part in
            "" | .) continue ;;
            ..)
                done_path=${done_path%/*}
                continue
                ;;
        esac
        if [ -z "${3:-}" ] && [ -L "$root$done_path/$part" ]; then
            links=$((links + 1))
            [ "$links" -le 40 ] || return 1
            target=$(readlink -- "$root$done_path/$part" && echo .) || target=.
            target=${target%.}
            target=${target%"$PEV_NL"}
            case $target in /*) done_path= ;; esac
            rest=$target/$rest
        else
            done_path=$done_path/$part
        fi
    done
    PEV_RESOLVED=${done_path:-/}
}
# pev_rsync_literal PATH: an anchored rsync filter rule (PATH absolute inside the transfer) that
# matches PATH alone, into PEV_RULE. rsync matches a rule without "*", "?" and "[" as written
# (a backslash in it is a name's own) and one with them as a pattern, where a backslash makes the
# next character plain: there every backslash and wildcard of the name is escaped.
pev_rsync_literal() {
    local rest="$1" head
    case $rest in
        *[*?[]*) ;;
        *)
            PEV_RULE=$rest
            return 0
            ;;
    esac
    PEV_RULE=
    while :; do
        head=${rest%%[\\*?[]*}
        PEV_RULE=$PEV_RULE$head
        rest=${rest#"$head"}
        [ -n "$rest" ] || return 0
        PEV_RULE=$PEV_RULE\\${rest%"${rest#?}"}
        rest=${rest#?}
    done
}
# pev_exclude_dirs CONF: the folders of exclude_dir in section [backup] of the INI file CONF, one
# a line (";" separates them in the file); nothing when the file or the option is missing.
pev_exclude_dirs() {
    local conf="$1" line section="" key value item cr
    [ -f "$conf" ] || return 0
    cr=$(printf '\r')
    while IFS= read -r line || [ -n "$line" ]; do
        line=${line%"$cr"}
        case $line in
            \[*\]*)
                section=${line#\[}
                section=${section%%\]*}
                continue
                ;;
            \#* | \;* | "") continue ;;
        esac
        [ "$section" = backup ] || continue
        case $line in *=*) ;; *) continue ;; esac
        key=$(printf '%s' "${line%%=*}" | tr -d ' \t' | tr '[:upper:]' '[:lower:]')
        [ "$key" = exclude_dir ] || continue
        value=${line#*=}
        printf '%s\n' "$value" | tr ';' '\n' | while IFS= read -r item; do
            item=$(printf '%s' "$item" | sed 's/^[[:space:]]*//;s/[[:space:]]*$//')
            case $item in /*) printf '%s\n' "${item%/}" ;; esac
        done
    done <"$conf"
}
# pev_restore_exclusions STORE: the folders the backup in STORE left out, one a line (escaped,
# pev_escaped) into PEV_EXCLUSIONS: the exclude= lines of its completion record and exclude_dir of
# the store's own copies of etc/pev/pev.conf and etc/kiv/kiv.conf, whichever command made it (an
# older record has no exclude= lines).
pev_restore_exclusions() {
    local line conf
    PEV_EXCLUSIONS=
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in exclude=/*) PEV_EXCLUSIONS=$PEV_EXCLUSIONS${line#exclude=}$PEV_NL ;; esac
    done <"$1/$PEV_BACKUP_RECORD"
    for conf in "$1/etc/pev/pev.conf" "$1/etc/kiv/kiv.conf"; do
        [ -f "$conf" ] && [ ! -L "$conf" ] || continue
        while IFS= read -r line; do
            [ -n "$line" ] || continue
            pev_escaped "$line"
            PEV_EXCLUSIONS=$PEV_EXCLUSIONS$PEV_ESCAPED$PEV_NL
        done <<EOF_EXCLUDED
$(pev_exclude_dirs "$conf")
EOF_EXCLUDED
    done
}

# pev_block_number DEVICE: the device number (major:minor) of the block device DEVICE (links
# followed); status 1 when it is none.
pev_block_number() {
    local numbers
    [ -b "$1" ] || return 1
    numbers=$(stat -L -c '%t %T' -- "$1" 2>/dev/null) || return 1
    printf '%d:%d\n' "0x${numbers% *}" "0x${numbers#* }"
}
# pev_fstab_device SPEC: the device number of the block device that an fstab's first field names
# (its node by pev_device_node, else by blkid for a tag);
# status 1 when this system shows none.
pev_fstab_device() {
    local path value
    path=$(pev_device_node "$1")
    [ -n "$path" ] || return 1
    pev_block_number "$path" && return 0
    case $1 in /*) return 1 ;; esac
    command -v blkid >/dev/null 2>&1 || return 1
    value=${1#*=}
    value=${value#\"}
    path=$(blkid -o device -t "${1%%=*}=${value%\"}" 2>/dev/null | head -n 1)
    [ -n "$path" ] && pev_block_number "$path"
}
# pev_fstab_entry FSTAB POINT: the last entry of FSTAB whose mount point is POINT (a path inside
# the root) into PEV_FS_SPEC (decoded) and PEV_FS_OPTS; status 1 when it has none.
pev_fstab_entry() {
    local spec file type opts rest
    PEV_FS_SPEC='' PEV_FS_OPTS=''
    [ -f "$1" ] || return 1
    while read -r spec file type opts rest; do
        case $spec in "#"* | "") continue ;; esac
        case $file in *\\*) pev_octal_decoded "$file" && file=$PEV_DECODED ;; esac
        [ "$file" = / ] || file=${file%/}
        [ "$file" = "$2" ] || continue
        case $spec in *\\*) pev_octal_decoded "$spec" && spec=$PEV_DECODED ;; esac
        PEV_FS_SPEC=$spec PEV_FS_OPTS=$opts
    done <"$1"
    [ -n "$PEV_FS_SPEC" ]
}
# pev_mount_left_alone ROOT STORE FSTAB: for the mount of the table line last given to
# pev_mount_fields, below ROOT: status 0 and why in PEV_WHY when a restore leaves it alone. Only
# the system disk's own file systems are restored through: one that FSTAB (ROOT's etc/fstab, or
# the store's copy) places there, whose device (UUID=, LABEL=, PARTUUID=, PARTLABEL=, a /dev path)
# is the mounted one by device number, shown whole (its root, or the subvol= that FSTAB names), and
# neither the running root's device (PEV_RUNNING_DEV), nor ROOT's own (PEV_ROOT_DEV: a folder of it
# bound below it), nor the store's (PEV_STORE_DEV, unless the store lies in it).
pev_mount_left_alone() {
    local root="$1" store="$2" fstab="$3" rel="${PEV_M_POINT#"$1"}" want device=''
    PEV_WHY=
    if [ -n "$PEV_RUNNING_DEV" ] && [ "$PEV_M_DEV" = "$PEV_RUNNING_DEV" ]; then
        PEV_WHY="it is the running system's file system (device $PEV_M_DEV) seen again"
        return 0
    fi
    if [ -n "$PEV_ROOT_DEV" ] && [ "$PEV_M_DEV" = "$PEV_ROOT_DEV" ]; then
        PEV_WHY="it is the root's own file system (device $PEV_M_DEV) seen again, a folder of it bound there"
        return 0
    fi
    if [ -n "$PEV_STORE_DEV" ] && [ "$PEV_M_DEV" = "$PEV_STORE_DEV" ] && ! pev_path_within "$store" "$PEV_M_POINT"; then
        PEV_WHY="it is the file system of the store (device $PEV_M_DEV) seen again"
        return 0
    fi
    if [ ! -f "$fstab" ]; then
        PEV_WHY="the $PEV_M_TYPE $PEV_M_SOURCE mounted there is no file system of an fstab: neither"
        PEV_WHY="$PEV_WHY $root/etc/fstab nor the store's copy of it exists"
        return 0
    fi
    if ! pev_fstab_entry "$fstab" "$rel"; then
        PEV_WHY="the $PEV_M_TYPE $PEV_M_SOURCE mounted there is no file system that $fstab places there"
        return 0
    fi
    if ! device=$(pev_fstab_device "$PEV_FS_SPEC"); then
        PEV_WHY="$fstab places $PEV_FS_SPEC there, which names no block device of this system, and the"
        PEV_WHY="$PEV_WHY $PEV_M_TYPE $PEV_M_SOURCE is mounted there"
        return 0
    fi
    if [ "$device" != "$PEV_M_DEV" ] && [ "$device" != "$(pev_block_number "$PEV_M_SOURCE")" ]; then
        PEV_WHY="the $PEV_M_TYPE $PEV_M_SOURCE mounted there (device $PEV_M_DEV) is not $PEV_FS_SPEC"
        PEV_WHY="$PEV_WHY (device $device) that $fstab places there"
        return 0
    fi
    # The folder of the file system that the fstab's mount shows: its root, or its subvol=.
    want=
    case ,$PEV_FS_OPTS, in
        *,subvol=*)
            want=${PEV_FS_OPTS#*subvol=}
            want=${want%%,*}
            while [ "${want#/}" != "$want" ]; do want=${want#/}; done
            want=${want%/}
            ;;
    esac
    if [ "$PEV_M_ROOT" != "/$want" ]; then
        PEV_WHY="it shows the folder $PEV_M_ROOT of $PEV_M_SOURCE, not the whole file system that $fstab"
        PEV_WHY="$PEV_WHY places there"
        return 0
    fi
    return 1
}
# pev_restore_mounts REAL_ROOT REAL_STORE FSTAB ENTRY...: the mount points of the mount table
# strictly below REAL_ROOT in one of its trees ENTRY... (top-level names) that a restore leaves
# alone (pev_mount_left_alone; of one mount point the last mount counts: it hides the others),
# one a line "POINT WHY" into PEV_LEFT_ALONE, POINT inside ROOT and escaped as the table writes it.
pev_restore_mounts() {
    local root="$1" store="$2" fstab="$3" table="${PEV_MOUNTINFO:-/proc/self/mountinfo}" line found entry candidates=''
    local later point root_as
    shift 3
    pev_escaped "$root"
    root_as=$PEV_ESCAPED
    PEV_LEFT_ALONE= PEV_RUNNING_DEV='' PEV_ROOT_DEV='' PEV_STORE_DEV=''
    pev_mount_holder / && PEV_RUNNING_DEV=$PEV_HELD_DEV
    pev_mount_holder "$root" && PEV_ROOT_DEV=$PEV_HELD_DEV
    pev_mount_holder "$store" && PEV_STORE_DEV=$PEV_HELD_DEV
    [ -r "$table" ] || return 0
    while IFS= read -r line; do
        pev_mount_fields "$line"
        case $PEV_M_POINT in "$root"/?*) ;; *) continue ;; esac
        found=
        for entry; do
            case ${PEV_M_POINT#"$root"} in "/$entry" | "/$entry"/*) found=yes ;; esac
        done
        [ -n "$found" ] && candidates=$candidates$line$PEV_NL
    done <"$table"
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        pev_mount_fields "$line"
        point=$PEV_M_POINT_AS
        # A later mount on the same point hides this one.
        later=${candidates#*"$line$PEV_NL"}
        while IFS= read -r found; do
            [ -n "$found" ] || continue
            pev_mount_fields "$found"
            [ "$PEV_M_POINT_AS" = "$point" ] && continue 2
        done <<EOF_LATER
$later
EOF_LATER
        pev_mount_fields "$line"
        pev_mount_left_alone "$root" "$store" "$fstab" || continue
        PEV_LEFT_ALONE="$PEV_LEFT_ALONE${point#"$root_as"} $PEV_WHY$PEV_NL"
    done <<EOF_CANDIDATES
$candidates
EOF_CANDIDATES
}
# pev_restore_rules LIST: every rule of LIST (lines "L PATH": a path inside the root escaped as
# pev_escaped writes it, taken literally; "P PATTERN": a pattern as it is) on standard output, each
# ended by a NUL, as rsync --from0 --exclude-from reads them.
pev_restore_rules() {
    local line
    while IFS= read -r line; do
        case $line in
            "L "*)
                pev_octal_decoded "${line#L }"
                pev_rsync_literal "$PEV_DECODED"
                printf '%s\000' "$PEV_RULE"
                ;;
            "P "?*) printf '%s\000' "${line#P }" ;;
        esac
    done <<EOF_RULES
$1
EOF_RULES
}

# pev_restore_store STORE ROOT [PART]: every tree the backup store holds (its entry N stands for
# ROOT/N) made again on ROOT as the store keeps it: rsync -aHAX --delete --checksum, so files the
# store lacks go and changed files come back even where their size and time are unchanged. PART
# "all" (the default) restores every tree, "but-boot" every tree but /boot, "boot" only /boot
# (none there: nothing to do).
# Neither written nor deleted, each kept out by a literal rule anchored at its place (no wildcard;
# "//", "/./", ".." and links resolved inside ROOT, the path as named kept out too): what the backup
# left out (pev_restore_exclusions: its record's exclude= lines and the exclude_dir of the store's
# copies of pev.conf and kiv.conf; ROOT's own configuration is not read, the store always holds the
# one its backup used), the paths of PEV_RESTORE_KEEP (absolute inside ROOT, one a line, shell
# patterns), the store itself when it lies in ROOT, and every mount point below ROOT in a restored
# tree that is not the system disk's own (pev_restore_mounts); each of those is named on standard
# error ("left alone ...") and, when PEV_RESTORE_REPORT names a file, appended there as one line
# "PATH (WHY)". The store's completion record and its temporaries never reach ROOT. ROOT is held as
# the copy's working folder and STORE on a descriptor, each checked by device and inode against
# what was judged before the copy and after it.
# Refused with a line on standard error and status 1, nothing written: a missing or empty store, a
# ROOT that holds a backup's mark or a STORE that holds none (pev_backup_mark, each seen from the
# other too: swapped arguments), a ROOT that is the running system's root seen in any way, on an
# overlay over it, inside STORE, or a STORE that is a second view of ROOT
# (pev_restore_target_refusal), a STORE that is not root's alone (pev_store_owner_refusal), a STORE
# without the completion record (a backup that did not finish), a ROOT or STORE that no longer names the folder judged when the copy is to begin. Once
# the copy began, a line and status 2: a failing rsync, or a ROOT or STORE that names another
# folder after it.
pev_restore_store() {
    local store="${1:-}" root="${2:-}" part="${3:-all}" real_store real_root name dir status mark root_id store_id
    local rules='' fstab line point count
    if [ -z "$store" ] || [ -z "$root" ]; then
        echo "pev_restore_store: usage: pev_restore_store STORE ROOT [all|but-boot|boot]" >&2
        return 1
    fi
    case $part in
        all | but-boot | boot) ;;
        *)
            echo "pev_restore_store: unknown part '$part'" >&2
            return 1
            ;;
    esac
    if ! real_store=$(readlink -f -- "$store") || ! real_root=$(readlink -f -- "$root"); then
        echo "pev_restore_store: $store or $root can not be resolved" >&2
        return 1
    fi
    if [ "$real_root" = / ]; then
        echo "pev_restore_store: $root is the running system's root, refused; nothing is restored" >&2
        return 1
    fi
    if [ ! -d "$real_root" ]; then
        echo "pev_restore_store: root $root is not a directory" >&2
        return 1
    fi
    # What is judged below, by device and inode: the copy uses these folders or none.
    root_id=$(stat -c %d:%i -- "$real_root" 2>/dev/null) || root_id=
    store_id=$(stat -c %d:%i -- "$real_store" 2>/dev/null) || store_id=
    # The names of the store's entries of PART become the positional parameters (the function's
    # own), so that a name holding blanks stays one argument in any POSIX shell.
    set --
    local entries="0"
    if [ -d "$real_store" ]; then
        for name in "$real_store"/* "$real_store"/.[!.]* "$real_store"/..?*; do
            pev_exists "$name" || continue
            pev_record_name "${name##*/}" && continue
            entries=$((entries + 1))
            case $part:${name##*/} in
                but-boot:boot) continue ;;
                boot:boot | all:* | but-boot:*) set -- "$@" "${name##*/}" ;;
            esac
        done
    fi
    if [ "$entries" -eq 0 ]; then
        echo "pev_restore_store: store $store is missing or empty" >&2
        return 1
    fi
    if mark=$(pev_backup_mark "$real_root" "$real_store"); then
        echo "pev_restore_store: root $root holds a backup (its $mark names it as the store), refused:" \
            "the arguments are STORE then ROOT; nothing is restored" >&2
        return 1
    fi
    if ! pev_backup_mark "$real_store" "$real_root" >/dev/null; then
        echo "pev_restore_store: store $store holds no backup (no etc/pev/pev.conf or etc/kiv/kiv.conf in it" \
            "whose store_path names it, seen from / or from $root), refused; nothing is restored" >&2
        return 1
    fi
    if mark=$(pev_restore_target_refusal "$real_root" "$real_store" "$root" "$store"); then
        echo "pev_restore_store: $mark" >&2
        return 1
    fi
    if mark=$(pev_store_owner_refusal "$store"); then
        echo "pev_restore_store: $mark" >&2
        return 1
    fi
    if ! pev_backup_complete "$real_store"; then
        echo "pev_restore_store: $(pev_backup_refusal "$store")" >&2
        return 1
    fi
    [ $# -gt 0 ] || return 0

    # What stays as it is on ROOT, each as a rule of its own: what the backup left out, as it
    # named it and where that leads inside ROOT.
    pev_restore_exclusions "$real_store"
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        pev_octal_decoded "$line"
        dir=$PEV_DECODED
        for mark in spelled followed; do
            [ $mark = spelled ] || mark=
            pev_resolve_within "$real_root" "$dir" $mark && [ "$PEV_RESOLVED" != / ] || continue
            pev_escaped "$PEV_RESOLVED"
            rules="${rules}L $PEV_ESCAPED$PEV_NL"
        done
    done <<EOF_EXCLUSIONS
$PEV_EXCLUSIONS
EOF_EXCLUSIONS
    while IFS= read -r dir; do
        case $dir in /?*) rules="${rules}P $dir$PEV_NL" ;; esac
    done <<EOF_KEEP
${PEV_RESTORE_KEEP:-}
EOF_KEEP
    case $real_store/ in
        "$real_root"/?*)
            pev_escaped "${real_store#"$real_root"}"
            rules="${rules}L $PEV_ESCAPED$PEV_NL"
            ;;
    esac
    fstab=$real_root/etc/fstab
    [ -f "$fstab" ] || fstab=$real_store/etc/fstab
    pev_restore_mounts "$real_root" "$real_store" "$fstab" "$@"
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        point=${line%% *}
        pev_octal_decoded "$point"
        echo "pev_restore_store: left alone ${real_root%/}$PEV_DECODED: ${line#* }; nothing below it is" \
            "written or deleted" >&2
        if [ -n "${PEV_RESTORE_REPORT:-}" ]; then
            printf '%s (%s)\n' "${real_root%/}$PEV_DECODED" "${line#* }" >>"$PEV_RESTORE_REPORT"
        fi
        rules="${rules}L $point$PEV_NL"
    done <<EOF_LEFT
$PEV_LEFT_ALONE
EOF_LEFT

    # The copy, from STORE held on descriptor 8 onto ROOT held as the working folder; the rules
    # reach rsync on its standard input, each ended by a NUL (a name may hold a line end): no
    # temporary file, which a boot image may have no program to make.
    # --checksum: a file changed after the backup may keep its size and time; it must come back too.
    status=0
    (
        if ! cd -P -- "$real_root" 2>/dev/null || [ "$(stat -c %d:%i . 2>/dev/null)" != "$root_id" ]; then
            echo "pev_restore_store: root $root no longer names the folder that was judged (it was replaced" \
                "meanwhile), refused; nothing is restored" >&2
            exit 3
        fi
        # "command": a redirection of exec that fails must not end this shell (dash ends it with 2);
        # the group's own redirection of the error output ends with it.
        if ! { command exec 8<"$real_store"; } 2>/dev/null ||
            [ "$(stat -L -c %d:%i /proc/self/fd/8 2>/dev/null)" != "$store_id" ]; then
            echo "pev_restore_store: store $store no longer names the folder that was judged (it was replaced" \
                "meanwhile), refused; nothing is restored" >&2
            exit 3
        fi
        count=$#
        for name; do set -- "$@" "/proc/self/fd/8/$name"; done
        shift "$count"
        pev_restore_rules "$rules" |
            rsync -aHAX --delete --checksum --from0 --exclude-from=- -- "$@" ./ || exit 2
        if [ "$(stat -c %d:%i -- "$real_root" 2>/dev/null)" != "$root_id" ]; then
            echo "pev_restore_store: root $root was replaced during the restore: the saved trees went into the" \
                "folder it named before (device and inode $root_id), which $root names no longer; check what" \
                "replaced it" >&2
            exit 4
        fi
        if [ "$(stat -c %d:%i -- "$real_store" 2>/dev/null)" != "$store_id" ]; then
            echo "pev_restore_store: store $store was replaced during the restore: the saved trees came from the" \
                "folder it named before (device and inode $store_id), which $store names no longer; check what" \
                "replaced it" >&2
            exit 4
        fi
    ) || status=$?
    case $status in
        0) return 0 ;;
        1 | 3) return 1 ;;
        4) return 2 ;;
    esac
    echo "pev_restore_store: rsync of $store onto $root failed" >&2
    return 2
}

