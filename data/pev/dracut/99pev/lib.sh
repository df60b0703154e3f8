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
    log_error "pev: the switch's steps are undone; the old system is whole"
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
        mkdir -p "$root/$PEV_ASIDE_NAME" || return 1
        rm -f "$root/$PEV_ROLLBACK_DONE_NAME"
        id=$(pev_new_id)
        printf '%s\n' "$id" >"$root$ws/$PEV_ID_NAME" && pev_sync "$root$ws/$PEV_ID_NAME" "$root$ws/" || return 1
        {
            echo "pev switch journal 2"
            echo "id $id"
            echo "workspace $ws"
            echo "store $store"
            printf '%s' "$PEV_PLAN_STEPS" | awk '{ print "step " NR " " $0 }'
            echo "planned $count"
        } >"$journal.new" || return 1
        pev_sync "$journal.new" "$root/$PEV_ASIDE_NAME/" || return 1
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
# whole switch. A switch whose journal says complete is never turned round: whatever fails after
# it (the first-boot unit, a root that stays read-only) gives status 0 (pev_first_boot_failed).
pev_boot_switch() {
    local root=$1 conf=$1/etc/pev/pev.conf journal=$1/$PEV_JOURNAL_NAME ws store state complete=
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
            fi
            ;;
        none)
            if [ -z "$ws" ] || [ ! -d "$root$ws" ]; then
                log_info "pev: no switch asked ($conf names no workspace that exists)"
                return 0
            fi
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
    local log=${PEV_LOG_FILE:-} status=0
    PEV_LOG_FILE=$root/$PEV_SWITCH_LOG_NAME
    pev_switch "$root" "$ws" "$store" || status=$?
    PEV_LOG_FILE=$log
    pev_carry_log "$root" "$log"
    [ $status = 0 ] || return $status
    pev_lay_first_boot "$root"
    return 0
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
# (pev_record_failed_switch; at least its upgrade_result where the unit cannot be written), and
# every boot of the upgrade entry lays the unit in again, until one succeeds.
pev_first_boot_failed() {
    local root=${1%/} text
    text="the switch to the upgraded system is complete and the upgraded system runs, but $2; /$PEV_ASIDE_NAME and the upgrade entry stay, and the next boot of the upgrade entry tries again. See /var/log/pev-boot.log"
    log_error "pev: $text"
    pev_console "pev: $text"
    pev_record_failed_switch "$root" "$text" && return 0
    mkdir -p "$root${PEV_UPGRADE_RESULT%/*}" && pev_write_file "$root$PEV_UPGRADE_RESULT" "failed: $text" ||
        pev_console "pev: the failure could not be recorded in $root$PEV_UPGRADE_RESULT either"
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
# ROOT/opt/pev/upgrade_result, a unit that fails at every boot of ROOT (systemctl --failed lists
# it) and a login message, both naming the log (TEXT; default: the switch failed at boot and the
# old system runs); each written beside its place, flushed and renamed into it. Status 1, logged,
# when one cannot be written.
pev_record_failed_switch() {
    local root=${1%/} text units=${1%/}/etc/systemd/system
    text=${2:-"the switch to the upgraded system failed at boot; the old system runs, whole. See /var/log/pev-boot.log"}
    mkdir -p "$root${PEV_UPGRADE_RESULT%/*}" "$units/multi-user.target.wants" "$root${PEV_FAILED_MOTD%/*}" &&
        pev_write_file "$root$PEV_UPGRADE_RESULT" "failed: $text" &&
        pev_write_file "$root$PEV_FAILED_MOTD" "$text" &&
        pev_write_file "$units/$PEV_FAILED_UNIT" "[Unit]
Description=The upgrade failed at boot (see /var/log/pev-boot.log)

[Service]
Type=oneshot
ExecStart=/bin/echo \"$text\"
ExecStart=/bin/false

[Install]
WantedBy=multi-user.target" &&
        ln -sfn "../$PEV_FAILED_UNIT" "$units/multi-user.target.wants/$PEV_FAILED_UNIT" &&
        pev_sync "$units/multi-user.target.wants/" || {
        log_error "pev: the failed switch could not be recorded in $root"
        return 1
    }
    log_info "pev: the failure is recorded in $PEV_UPGRADE_RESULT, $PEV_FAILED_MOTD and the failing unit $PEV_FAILED_UNIT"
}

# pev_write_file FILE TEXT: TEXT and a line end written to FILE.new, flushed, renamed to FILE.
pev_write_file() {
    printf '%s\n' "$2" >"$1.new" && pev_sync "$1.new" && mv -f -- "$1.new" "$1" && pev_sync "${1%/*}/"
}

# pev_switch_failed ROOT: after a switch of ROOT that this boot undid or refused: the failure
# recorded (pev_record_failed_switch), then the boot loader's configuration of before the upgrade
# brought back onto ROOT with every file system at or below /boot mounted: the one of the store's
# /boot (the switch's store), else the one in ROOT's PEV_LOADER_BEFORE
# (pev_save_loader; only read here). Status 0 when that configuration is back and was not there
# before: the machine must restart into its default; 1, the reason logged and on the console,
# when there is nothing to restart into (neither holds a boot loader configuration, or it is the
# one in place already: this boot started from it) or it cannot be brought back.
pev_switch_failed() {
    local root=$1 store from
    pev_record_failed_switch "$root"
    store=$(pev_store_of "$root")
    if [ -n "$store" ] && pev_exists "$root$store/boot" && [ -n "$(pev_loader_each "$root$store" echo)" ]; then
        from=$store
    elif [ -n "$(pev_loader_each "$root$PEV_LOADER_BEFORE" echo)" ]; then
        from=$PEV_LOADER_BEFORE
    else
        log_error "pev: the store '$store' holds no boot loader configuration; the upgrade entry stays the default"
        pev_console "pev: the switch was undone, but the upgrade entry stays the default: the store holds no boot loader configuration"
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
        pev_console "pev: the switch was undone, but the boot loader's configuration of before the upgrade is not back"
        return 1
    fi
    pev_sync
    pev_boot_umount
    log_info "pev: the boot loader's configuration of before the upgrade is back from $from"
}

# The boot loader's configuration of before the upgrade, as the upgrade stage found it on the
# running system before it changed the boot loader (rebuild_boot.sh): ROOT/opt/pev/loader_before
# holds a copy of each file of PEV_LOADER_FILES at its path ("boot/..."), and "default" the line
# "kernel /boot/KERNEL" of the default entry of then when grubby told it. The old root's /opt
# holds it: it is back whenever a switch is undone, and goes aside with the old root at a whole
# one.
PEV_LOADER_BEFORE=/opt/pev/loader_before

# pev_save_loader ROOT [DEFAULT_KERNEL]: ROOT's boot loader configuration copied into
# ROOT/PEV_LOADER_BEFORE (with DEFAULT_KERNEL in its "default"): made whole in a folder beside
# it, flushed, then renamed into place. A record there already stays: it was taken before an
# earlier upgrade changed the boot loader, which nothing brought back since but from it. Status
# 1, logged, when it cannot be made; nothing of it is then in place.
pev_save_loader() {
    local root=${1%/} record=${1%/}$PEV_LOADER_BEFORE
    if [ -d "$record" ] && [ ! -L "$record" ]; then
        log_info "pev: the boot loader's configuration of before the upgrade is kept in $PEV_LOADER_BEFORE"
        return 0
    fi
    local saved=$record.new
    if ! { rm -rf -- "$saved" && mkdir -p "$saved" && pev_loader_each "$root" pev_loader_save &&
        { [ -z "${2:-}" ] || printf 'kernel %s\n' "$2" >"$saved/default"; } &&
        pev_sync && mv -T -- "$saved" "$record" && pev_sync "${record%/*}/"; }; then
        rm -rf -- "$saved"
        log_error "pev: the boot loader's configuration could not be saved in $PEV_LOADER_BEFORE"
        return 1
    fi
    log_info "pev: the boot loader's configuration of before the upgrade is saved in $PEV_LOADER_BEFORE"
}
pev_loader_save() { mkdir -p "$saved${1%/*}" && cp -a -- "$root$1" "$saved$1"; }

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
# ROOT/.pev_rollback.done. A store missing or empty, or without the completion record of a backup
# that finished (the reason on the console too), refuses, and the root stays as it was. Until
# the boot loader's configuration of before the upgrade is back, the rollback entry stays what
# the next boot starts, and a cut at any point runs the restore again: every tree but /boot comes
# back first and is flushed; then /boot without the boot loader's configuration and keeping the
# rollback entry's kernel and image, flushed too; then the undone switch's journal and aside
# folder go (pev_retire_switch); only then the configuration is brought back by renames
# (pev_restore_loader), the entry switch being the last change to reach the disk. What is left
# after it (the rollback entry's kernel and image, loader files the store lacks) no boot needs.
# The restore of /boot and the loader step run with every file system that the restored fstab
# places at or below /boot mounted (pev_boot_mount); one that cannot be mounted refuses both.
pev_boot_rollback() {
    local root=$1 conf=${2:-$1/etc/pev/pev.conf} store done_mark=$1/$PEV_ROLLBACK_DONE_NAME file boot=
    if [ -e "$done_mark" ]; then
        log_info "pev: the rollback is done"
        return 0
    fi
    store=$(pev_conf_value "$conf" backup store_path)
    if [ -z "$store" ] || ! pev_store_filled "$root$store"; then
        log_error "pev: the store '$store' of $conf is missing or empty; the root stays as it is"
        return 1
    fi
    # A backup cut short left a store that would delete from the root what it lacks: the system
    # that runs now is kept, and boots on. The root is made writable for the boot log alone.
    if ! pev_backup_complete "$root$store"; then
        pev_writable "$root" >/dev/null 2>&1 || :
        log_error "pev: rollback refused: $(pev_backup_refusal "$store"); the root stays as it is and boots on"
        pev_console "pev: rollback refused: $(pev_backup_refusal "$store"); the root stays as it is and boots on"
        return 1
    fi
    pev_writable "$root" || {
        log_error "pev: $root cannot be mounted read-write; nothing restored"
        return 1
    }
    log_info "pev: rollback from $store"
    if ! pev_restore_store "$root$store" "$root" but-boot; then
        log_error "pev: the restore from $store failed; the next boot with rollback runs it again"
        return 1
    fi
    pev_cut_point rollback
    pev_sync
    pev_exists "$root$store/boot" && boot=yes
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
# away. Without it the boot loader would start the rollback entry again at every restart.
pev_rollback_restarts() {
    local store
    store=$(pev_conf_value "${2:-$1/etc/pev/pev.conf}" backup store_path)
    [ -n "$store" ] && pev_exists "$1$store/boot"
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
    mkdir -p "${result%/*}"
    printf 'success\n' >"$result" && pev_sync "$result" "${result%/*}/"
    rm -f "$root/opt/pev/.need_upgrade_service" "$root/etc/systemd/system/multi-user.target.wants/$PEV_FIRST_BOOT_UNIT"
    # A failure recorded at an earlier boot (pev_first_boot_failed) is over.
    rm -f "$root$PEV_FAILED_MOTD" "$root/etc/systemd/system/multi-user.target.wants/$PEV_FAILED_UNIT" \
        "$root/etc/systemd/system/$PEV_FAILED_UNIT"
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

# ---- restore of the backup store onto a root
# The completion record that a backup writes into its store as its last step, once the copy is on
# disk, and removes first: only a store that holds it holds a whole backup. A restore never copies
# it onto a root.
PEV_BACKUP_RECORD=.backup-complete
# pev_backup_complete STORE: status 0 when STORE holds the record (a regular file, not a link,
# whose first line is "backup-complete 1"), else 1.
pev_backup_complete() {
    local record="$1/$PEV_BACKUP_RECORD" line
    [ -f "$record" ] && [ ! -L "$record" ] || return 1
    IFS= read -r line <"$record" || return 1
    [ "$line" = "backup-complete 1" ]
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
# (and a temporary of it): the record alone is an empty store.
pev_store_filled() {
    local name
    [ -d "$1" ] || return 1
    for name in "$1"/* "$1"/.[!.]* "$1"/..?*; do
        pev_exists "$name" || continue
        case ${name##*/} in "$PEV_BACKUP_RECORD" | "$PEV_BACKUP_RECORD".*) continue ;; esac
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
# pev_mount_shown PATH: what the resolved PATH shows by the mount table (PEV_MOUNTINFO, default
# /proc/self/mountinfo): "DEVICE SOURCE", the device (major:minor) of the deepest mount holding it
# (of one depth the last, which hides the others) and the folder of that file system below its
# own root. Status 1 when the table cannot be read or no mount holds PATH.
pev_mount_shown() {
    local table=${PEV_MOUNTINFO:-/proc/self/mountinfo} dev top point rest depth=-1 found=
    [ -r "$table" ] || return 1
    while read -r _ _ dev top point rest; do
        point=$(printf '%b' "$point")
        pev_path_within "$1" "$point" || continue
        [ "${#point}" -ge "$depth" ] || continue
        depth=${#point}
        top=$(printf '%b' "$top")
        rest=${1#"${point%/}"}
        found="$dev ${top%/}${rest}"
        [ "${found#* }" ] || found="$dev /"
    done <"$table"
    [ -n "$found" ] && echo "$found"
}
# pev_shown_within INNER OUTER: true when INNER and OUTER (pev_mount_shown lines) are folders of
# one file system and INNER is OUTER's folder or lies below it.
pev_shown_within() {
    [ -n "$1" ] && [ -n "$2" ] && [ "${1%% *}" = "${2%% *}" ] && pev_path_within "${1#* }" "${2#* }"
}
# pev_restore_target_refusal REAL_ROOT REAL_STORE ROOT STORE: the reason on standard output, status
# 0, when a restore of the store onto the root is refused by what the two folders are (resolved
# REAL_*, named ROOT and STORE): a root that is the running system's root seen in any way ("/", the
# same device and inode, or a mount showing the running root's folder or one above it), a root
# that is the store or lies inside it (by path, device and inode, or the mount table), a store that
# lies on the root's file system under another name than the root's own path, or a mount table
# that cannot be read. Status 1 otherwise.
pev_restore_target_refusal() {
    local root_shown store_shown running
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

# pev_restore_store STORE ROOT [PART]: every tree the backup store holds (its entry N stands for
# ROOT/N) made again on ROOT as the store keeps it: rsync -aHAX --delete --checksum, so files the
# store lacks go and changed files come back even where their size and time are unchanged. PART
# "all" (the default) restores every tree, "but-boot" every tree but /boot, "boot" only /boot
# (none there: nothing to do).
# The excluded folders of the backup (exclude_dir of [backup] in the store's etc/pev/pev.conf, else
# the root's), the paths of PEV_RESTORE_KEEP (absolute inside ROOT, one a line) and the store
# itself, when it lies on ROOT, are neither written nor deleted; so is the store's completion
# record (and a temporary of it), which never reaches ROOT. Refused with a line on standard
# error and status 1, nothing written: a missing or empty store, a ROOT that holds a backup's mark
# or a STORE that holds none (pev_backup_mark, each seen from the other too: swapped arguments),
# a ROOT that is the running system's root seen in any way, inside STORE, or a STORE that is a
# second view of ROOT (pev_restore_target_refusal), a STORE that is not root's alone
# (pev_store_owner_refusal), a STORE without the completion record (a backup that did not finish). A failing rsync, once the copy began: a line and status 2.
pev_restore_store() {
    local store="${1:-}" root="${2:-}" part="${3:-all}" real_store real_root name dir conf status mark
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
    # The store's entries of PART become the positional parameters (the function's own), so that
    # a name holding blanks stays one argument in any POSIX shell.
    set --
    local entries=0
    if [ -d "$real_store" ]; then
        for name in "$real_store"/* "$real_store"/.[!.]* "$real_store"/..?*; do
            pev_exists "$name" || continue
            case ${name##*/} in "$PEV_BACKUP_RECORD" | "$PEV_BACKUP_RECORD".*) continue ;; esac
            entries=$((entries + 1))
            case $part:${name##*/} in
                but-boot:boot) continue ;;
                boot:boot | all:* | but-boot:*) set -- "$@" "$name" ;;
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
    conf=$real_store/etc/pev/pev.conf
    [ -f "$conf" ] || conf=$real_root/etc/pev/pev.conf
    # The exclusions reach rsync on its standard input: no temporary file, which a boot image
    # may have no program to make.
    # --checksum: a file changed after the backup may keep its size and time; it must come back too.
    status=0
    {
        pev_exclude_dirs "$conf" | while IFS= read -r dir; do printf '%s/\n' "$dir"; done
        printf '%s\n' "${PEV_RESTORE_KEEP:-}" | while IFS= read -r dir; do
            case $dir in /?*) printf '%s\n' "$dir" ;; esac
        done
        case $real_store/ in
            "$real_root"/*) printf '%s/\n' "${real_store#"$real_root"}" ;;
        esac
    } | rsync -aHAX --delete --checksum --exclude-from=- -- "$@" "$real_root/" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "pev_restore_store: rsync of $store onto $root failed" >&2
        return 2
    fi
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
