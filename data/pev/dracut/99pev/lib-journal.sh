#!/bin/sh
# lib-journal.sh, of the boot library (sourced by lib.sh): the journal of the switch-over, its
# names, and how its records are read and appended so that a power cut never leaves a line that
# reads as a record. Needs lib-common.sh.

# The switch puts the new tree's top-level entries in the place of the old system's, one rename
# at a time inside the root's file system. Its journal, ROOT/.pev_switch.journal, lists every
# rename ("step N SOURCE TARGET", each path with its backslashes, blanks, tabs and line ends
# written as \134, \040, \011 and \012, so that any name fits on its line) before the first one
# happens, then records "begin N" before and "done N" after step N;
# every line and every rename is flushed (fsync of the journal, of both folders) before the next
# change. A boot cut at any point runs the switch again: the step in doubt is judged by the tree,
# so a rename that happened but was not yet recorded is not repeated. A rename that fails turns
# the switch round: "undoing", then "never N" for the step begun whose rename never happened (before
# anything is renamed back: its source may lie in a tree that goes back), "undo N" and "undone N"
# around the rename back of every step done, the last first, and "undone" once the old system is
# whole again. Many entries of one folder carried into another are one step, a batch
# (lib-switch-batch.sh: "batch N FROM TO" and an "entry N NAME" line for each), judged name by
# name by the tree; "never N" for a batch begun of which no entry moved. The old entries go aside
# into ROOT/.pev_old and are never deleted at boot; mount points and entries on another file
# system stay where they are. A switch has an id, written into the workspace folder
# (WORKSPACE/.pev_switch.id) and into the journal, so that a finished journal is never taken for
# a later switch of a workspace made anew.

PEV_JOURNAL_NAME=.pev_switch.journal
PEV_ASIDE_NAME=.pev_old
PEV_ID_NAME=.pev_switch.id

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
# no record. (The journal that this shell appended a whole line to last, PEV_JOURNAL_ENDED, ends
# with its line end: it is not read again for it.)
PEV_JOURNAL_ENDED=
pev_journal_add() {
    if [ "$PEV_JOURNAL_ENDED" != "$1" ] && [ -s "$1" ] && [ -n "$(tail -c 1 "$1" 2>/dev/null)" ]; then
        printf '%s\n' "$PEV_TORN_MARK" >>"$1" || return 1
    fi
    PEV_JOURNAL_ENDED=
    printf '%s\n' "$2" >>"$1" || return 1
    PEV_JOURNAL_ENDED=$1
    pev_sync "$1"
}

# pev_journal_has JOURNAL LINE: true when LINE is one of the journal's records.
pev_journal_has() {
    pev_journal_records "$1" 2>/dev/null | grep -qxF -- "$2"
}

# pev_journal_state JOURNAL: "none" (no journal), "switching", "complete", "undoing" or "undone".
# An undo only ever follows what it undoes: a journal whose "complete" was written but not flushed,
# then undone, is "undone" (or "undoing"), not complete.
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
undone
"*) echo undone ;;
        *"
undoing
"*) echo undoing ;;
        *"
complete
"*) echo complete ;;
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

# pev_journal_steps RECORDS [reverse]: the steps of the journal's RECORDS, one line each, "step N
# SOURCE TARGET RUN BACK GONE" (a batch's "batch N FROM TO RUN BACK GONE"), each state as
# pev_step_state gives it: RUN by the lines "begin N" and "done N", BACK by "undo N" and "undone
# N", GONE by "begin N" and "never N"; in the order listed, or with "reverse" the last first. One pass over the records, whatever their count.
pev_journal_steps() {
    printf '%s\n' "$1" | awk -v reverse="${2:-}" '
        function state(on, off, n) { return (n in off) ? "done" : (n in on) ? "begun" : "new" }
        ($1 == "step" || $1 == "batch") && NF == 4 { num[++c] = $2; line[c] = $0; next }
        NF != 2 || $0 != $1 " " $2 { next }
        $1 == "begin" { b[$2] = 1 } $1 == "done" { d[$2] = 1 } $1 == "never" { v[$2] = 1 }
        $1 == "undo" { u[$2] = 1 } $1 == "undone" { ud[$2] = 1 }
        END {
            for (i = 1; i <= c; i++) {
                k = reverse == "" ? i : c + 1 - i
                n = num[k]
                print line[k], state(b, d, n), state(u, ud, n), state(b, v, n)
            }
        }'
}

# pev_step_never ROOT JOURNAL RECORDS: the step begun and not done whose rename never happened
# (its source is still there) recorded "never N" in JOURNAL, before the undo renames anything
# back: renaming back an earlier step can take that source away with its tree (a carried entry
# aside in /.pev_old/etc goes back with /etc), and the step would then read as done. A step that
# an undo of an earlier boot passed by without a record (an undo record of another step there, none
# of its own) never happened either. A batch (lib-switch-batch.sh) never happened when none of its
# entries is at its place (their names in PEV_BATCH_DIR: pev_batch_names). RECORDS are the
# journal's records. Status 1 when the record cannot be written.
pev_step_never() {
    local tag n src dst run back gone undone=''
    printf '%s\n' "$3" | grep -q '^undo [0-9][0-9]*$' && undone=yes
    while read -r tag n src dst run back gone; do
        [ "$tag" = step ] || [ "$tag" = batch ] || continue
        [ "$run" = begun ] && [ "$back" = new ] && [ "$gone" != "done" ] || continue
        if [ -z "$undone" ]; then
            pev_octal_decoded "$src"
            src=$PEV_DECODED
            if [ "$tag" = batch ]; then
                pev_octal_decoded "$dst"
                pev_batch_untouched "$1" "$n" "$src" "$PEV_DECODED" || continue
            else
                pev_exists "$1$src" || continue
            fi
        fi
        pev_journal_add "$2" "never $n" || return 1
    done <<EOF_STEPS
$(pev_journal_steps "$3")
EOF_STEPS
}
