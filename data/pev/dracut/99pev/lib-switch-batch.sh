#!/bin/sh
# lib-switch-batch.sh, of the boot library (sourced by lib.sh): the switch's steps that carry many
# entries of one folder into another at once, one journaled step for them all (a host's
# 100,000 files of /var/www/html, which no package owns, would take most of an hour one step
# each). Needs lib-common.sh, lib-journal.sh.

# A run of PEV_BATCH_MIN or more consecutive renames of the plan from one folder into another,
# each entry keeping its name, is one step of the journal: "batch N FROM TO" (the two folders,
# escaped as a step's paths are), followed by one line "entry N NAME" for each of its names, all
# written with the rest of the journal before anything moves. A folder with fewer such entries
# keeps its steps one each (a cut point after each, as before: a few entries cost little). The step records "begin N", renames its entries (mv -n -t, many a
# call), flushes both folders once, and records "done N"; each name is judged by the tree as a
# single step is: at FROM and not at TO, it is to be renamed; at TO and not at FROM, it was
# renamed; both or neither, the tree disagrees with the journal. A step's entries are renamed a
# chunk of PEV_BATCH_CHUNK at a time, a progress line said at least every 10 s.
PEV_BATCH_MIN=${PEV_BATCH_MIN:-64}
PEV_BATCH_CHUNK=${PEV_BATCH_CHUNK:-4000}

# pev_journal_step_lines: the plan's renames (PEV_PLAN_STEPS) as the journal's step lines, "step
# N SOURCE TARGET" each, or a run of them one batch ("batch N FROM TO" and its "entry N NAME"
# lines), into PEV_PLAN_JOURNAL; their count into PEV_PLAN_COUNT.
pev_journal_step_lines() {
    local least=$PEV_BATCH_MIN
    # (a batch renames through xargs: an image without it steps each entry, as before batches)
    if ! command -v xargs >/dev/null 2>&1; then
        least=2147483647
        log_info "pev: this image has no xargs, so every carried entry is a step of its own"
    fi
    PEV_PLAN_JOURNAL=$(printf '%s' "$PEV_PLAN_STEPS" | awk -v least="$least" '
        function flush(  i) {
            if (c >= least) {
                print "batch " ++n " " from " " to
                for (i = 1; i <= c; i++) print "entry " n " " name[i]
            } else for (i = 1; i <= c; i++) print "step " ++n " " line[i]
            c = 0
        }
        NF == 2 {
            f = $1; t = $2; base = f; sub(/.*\//, "", base); sub(/\/[^\/]*$/, "", f)
            tb = t; sub(/.*\//, "", tb); sub(/\/[^\/]*$/, "", t)
            if (c > 0 && (f != from || t != to || tb != base)) flush()
            if (tb != base || f == "" || t == "") { print "step " ++n " " $0; next }
            if (c == 0) { from = f; to = t }
            line[++c] = $0; name[c] = base
        }
        END { flush() }')
    PEV_PLAN_COUNT=$(printf '%s\n' "$PEV_PLAN_JOURNAL" | grep -c '^\(step\|batch\) ')
}

# The names of the batches, one file a step (PEV_BATCH_DIR/N, escaped names one a line), taken
# from the journal's records once a run (pev_batch_names RECORDS); pev_batch_drop removes them.
PEV_BATCH_DIR=
pev_batch_names() {
    pev_batch_drop
    PEV_BATCH_DIR=${TMPDIR:-/tmp}/pev-batch.$$
    mkdir -p "$PEV_BATCH_DIR" || return 1
    printf '%s\n' "$1" | awk -v dir="$PEV_BATCH_DIR" '
        $1 == "entry" && NF == 3 && $0 == $1 " " $2 " " $3 {
            if ($2 != last) { if (last != "") close(file); last = $2; file = dir "/" $2 }
            print $3 > file
        }'
}
pev_batch_drop() {
    [ -z "$PEV_BATCH_DIR" ] || rm -rf -- "$PEV_BATCH_DIR"
    PEV_BATCH_DIR=
}

# pev_batch_listed DIR: the names in DIR, escaped, one a line (none when DIR is missing).
pev_batch_listed() {
    [ -d "$1" ] || return 0
    (cd "$1" && find . -mindepth 1 -maxdepth 1 -print0) |
        LC_ALL=C sed -z 's|^\./||; s/\\/\\134/g; s/ /\\040/g; s/\t/\\011/g; s/\n/\\012/g' | tr '\000' '\n'
}

# pev_batch_judged N FROM TO: the names of batch N (paths of the folders FROM and TO as they are
# now) judged by the tree: those at FROM and not at TO into PEV_BATCH_DIR/N.left; their count into
# PEV_BATCH_LEFT, that of the names at TO and not at FROM into PEV_BATCH_GONE, of the others (both
# or neither) into PEV_BATCH_ODD, of the names not at TO into PEV_BATCH_MISSING. Status 1 when the
# folders cannot be listed.
pev_batch_judged() {
    local names=$PEV_BATCH_DIR/$1 counts
    pev_batch_listed "$2" >"$names.from" && pev_batch_listed "$3" >"$names.to" && : >"$names.left" || return 1
    counts=$(LC_ALL=C awk -v left="$names.left" '
        FILENAME == ARGV[1] { from[$0] = 1; next }
        FILENAME == ARGV[2] { to[$0] = 1; next }
        !($0 in to) { m++ }
        ($0 in from) && !($0 in to) { print > left; l++; next }
        !($0 in from) && ($0 in to) { g++; next }
        { o++ }
        END { print l + 0, g + 0, o + 0, m + 0 }' "$names.from" "$names.to" "$names" </dev/null) || return 1
    read -r PEV_BATCH_LEFT PEV_BATCH_GONE PEV_BATCH_ODD PEV_BATCH_MISSING <<EOF_COUNTS
$counts
EOF_COUNTS
}

# pev_batch_moved N FROM TO WHAT CUT: the names of PEV_BATCH_DIR/N.left renamed from the folder FROM
# into TO (paths as they are now), PEV_BATCH_CHUNK a call, never copied (both folders on one file
# system: a rename there never falls back to a copy), both folders flushed once, then every name
# judged again (pev_batch_judged); a progress line at least every 10 s, WHAT naming the step; the
# test's cut point "CUT/K" after the K-th call. Status 1, logged, when a call fails or a name is
# still at FROM (or at both, or neither) after them.
pev_batch_moved() {
    local list=$PEV_BATCH_DIR/$1.left from=$2 to=$3 total first=1 last chunk=0 said now
    if [ "$(pev_device "$from/.")" != "$(pev_device "$to/.")" ]; then
        log_error "pev: $4: the folders are on different file systems"
        return 1
    fi
    total=$(grep -c '' "$list")
    said=$(date +%s 2>/dev/null) || said=0
    while [ "$first" -le "$total" ]; do
        last=$((first + PEV_BATCH_CHUNK - 1))
        if ! sed -n "${first},${last}p;${last}q" "$list" | tr '\n' '\000' |
            LC_ALL=C sed -z 's/\\012/\n/g; s/\\040/ /g; s/\\011/\t/g; s/\\134/\\/g' |
            (cd "$from" && xargs -0 -r mv -n -t "$to" --); then
            log_error "pev: $4: entries of $from could not be renamed into $to"
            return 1
        fi
        chunk=$((chunk + 1))
        [ "$last" -lt "$total" ] || last=$total
        now=$(date +%s 2>/dev/null) || now=0
        if [ $((now - said)) -ge 10 ]; then
            said=$now
            log_info "pev: $4: $last of $total entries renamed"
            pev_console "pev: $4: $last of $total entries renamed"
        fi
        pev_cut_point "$5/$chunk"
        first=$((last + 1))
    done
    pev_sync "$from/" "$to/"
    if ! pev_batch_judged "$1" "$from" "$to" || [ "$PEV_BATCH_LEFT" != 0 ] || [ "$PEV_BATCH_ODD" != 0 ]; then
        log_error "pev: $4: ${PEV_BATCH_LEFT:-some} entries of $from did not go into $to"
        return 1
    fi
}

# pev_switch_batch ROOT JOURNAL N TOTAL FROM TO STATE: batch N (STATE by the journal) run or
# recognised as run by the tree, as pev_switch_step runs a single step; status 1 when a rename or
# a record failed, 2 when the tree disagrees with the journal.
pev_switch_batch() {
    local journal=$2 n=$3 total=$4 from=$1$5 to=$1$6 state=$7
    if ! pev_batch_judged "$n" "$from" "$to"; then
        log_error "pev: switch step $n/$total: the entries of $5 and $6 cannot be listed"
        return 1
    fi
    if [ "$state" = "done" ]; then
        [ "$PEV_BATCH_MISSING" = 0 ] && return 0
        log_error "pev: switch step $n/$total is recorded as done but $PEV_BATCH_MISSING of its entries are missing in $6"
        return 2
    fi
    log_info "pev: switch step $n/$total ($((PEV_BATCH_LEFT + PEV_BATCH_GONE + PEV_BATCH_ODD)) entries of $5 into $6)"
    if [ "$PEV_BATCH_ODD" != 0 ]; then
        log_error "pev: switch step $n/$total: for $PEV_BATCH_ODD of its entries the tree holds neither only $5/NAME nor only $6/NAME"
        return 2
    fi
    if [ "$PEV_BATCH_LEFT" != 0 ]; then
        if [ "$state" = new ]; then
            pev_journal_add "$journal" "begin $n" || return 1
        fi
        pev_batch_moved "$n" "$from" "$to" "switch step $n/$total" "$n" || return 1
        pev_cut_point "$n"
    fi
    pev_journal_add "$journal" "done $n" || return 1
}

# pev_undo_batch ROOT N TOTAL FROM TO: the entries of batch N renamed back from TO into FROM, as
# pev_switch_undo renames back a single step (the records "undo N" and "undone N" its caller's);
# status 2 when they cannot be.
pev_undo_batch() {
    local n=$2 total=$3 from=$1$4 to=$1$5
    pev_batch_judged "$n" "$to" "$from" || return 2
    if [ "$PEV_BATCH_ODD" != 0 ]; then
        log_error "pev: switch step $n/$total cannot be undone: for $PEV_BATCH_ODD of its entries the tree holds neither only $5/NAME nor only $4/NAME"
        return 2
    fi
    [ "$PEV_BATCH_LEFT" != 0 ] || return 0
    log_info "pev: undoing switch step $n/$total ($PEV_BATCH_LEFT entries of $5 back into $4)"
    pev_batch_moved "$n" "$to" "$from" "undoing switch step $n/$total" "undo $n" || return 2
}

# pev_batch_untouched ROOT N FROM TO: true when no entry of batch N is at its place in TO but not
# in FROM (nothing of it moved: for pev_step_never, as a single step's source still there).
pev_batch_untouched() {
    pev_batch_judged "$2" "$1$3" "$1$4" && [ "$PEV_BATCH_GONE" = 0 ]
}
