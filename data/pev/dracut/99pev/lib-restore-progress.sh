#!/bin/sh
# lib-restore-progress.sh, of the boot library (sourced by lib.sh): the lines that a long copy of
# a restore (pev_restore_copy, lib-restore.sh) writes while its rsync runs where no terminal shows
# rsync's own progress, as at boot. Needs lib-common.sh.

# pev_restore_progress SOURCE...: the lines of a long copy of pev_restore_copy (whose rsync, of the
# SOURCEs, is a child of the shell that started this one in the background): none while it has
# run less than the first of PEV_RESTORE_PROGRESS (seconds: the first line, then the time
# between two; default "10 20"), then one every so often, through PEV_RESTORE_SAY (the name of a
# command that takes the line; default: standard error). Each says what rsync's processes have read
# and received by then (/proc/PID/io): while its sender still reads the store to compare every
# file (--checksum), the KiB read of what the store's files hold (their length, counted once the
# first line is due); then the KiB of the root's files read to compare and the KiB copied. It ends
# by itself once that rsync or its own parent is gone, and on TERM, which it takes once its
# current step (a second's sleep, the store's count) is done: the caller ends it so, and waits for
# it, as soon as rsync ends. Its working folder is "/": none of its steps holds the root busy.
# shellcheck disable=SC2154  # root: pev_restore_store's
pev_restore_progress() {
    local first=10 every=20 parent line start now due total='' seen='' got
    trap 'exit 0' TERM
    cd / || return 0
    case ${PEV_RESTORE_PROGRESS:-} in
        *[!0-9\ ]* | "") ;;
        *\ *) first=${PEV_RESTORE_PROGRESS% *} every=${PEV_RESTORE_PROGRESS#* } ;;
    esac
    [ -n "$first" ] && [ -n "$every" ] && [ "$every" -gt 0 ] 2>/dev/null || every=20
    read -r line </proc/self/stat || return 0
    parent=${line##*) } && parent=${parent#* } && parent=${parent%% *}
    pev_uptime && start=$PEV_UPTIME || return 0
    due=$((start + first))
    while :; do
        sleep 1
        read -r line </proc/self/stat && line=${line##*) } && line=${line#* } && [ "${line%% *}" = "$parent" ] || return 0
        pev_uptime || return 0
        now=$PEV_UPTIME
        [ "$now" -ge "$due" ] || continue
        pev_restore_rsyncs "$parent"
        if [ -z "$PEV_RSYNC_SENDER" ]; then
            [ -z "$seen" ] || return 0
            continue
        fi
        seen=yes
        [ -n "$total" ] || total=$(pev_restore_length "$@") || total=
        pev_read_io "$PEV_RSYNC_SENDER" || return 0
        got=$((PEV_IO_READ / 1024))
        if [ -z "$PEV_RSYNC_RECEIVER" ]; then
            line="$got KiB read"
            [ -z "$total" ] || line="$got KiB read of the $total KiB that the store's files hold"
            [ -z "$total" ] || [ "$total" = 0 ] || line="$line ($((got * 100 / total))%)"
            line="$line, to compare them with the root's"
        else
            pev_read_io "$PEV_RSYNC_GENERATOR" && got=$((PEV_IO_READ / 1024)) || got=0
            line="the store's files read${total:+ ($total KiB)}; $got KiB of the root's files read to compare them"
            pev_read_io "$PEV_RSYNC_RECEIVER" && got=$((PEV_IO_READ / 1024)) || got=0
            line="$line, $got KiB copied"
        fi
        line="the restore onto $root has run for $((now - start)) s: $line"
        if [ -n "${PEV_RESTORE_SAY:-}" ]; then
            "$PEV_RESTORE_SAY" "pev_restore_store: $line"
        else
            echo "pev_restore_store: $line" >&2
        fi
        due=$((now + every))
    done
}

# pev_uptime: the seconds since the machine started into PEV_UPTIME (/proc/uptime: no program
# runs). Status 1 when it cannot be read.
pev_uptime() {
    local up rest
    read -r up rest 2>/dev/null </proc/uptime && up=${up%%.*} && [ -n "${up##*[!0-9]*}" ] || return 1
    PEV_UPTIME=$up
}

# pev_read_io PID: the bytes that process PID has read by then, of files and pipes alike
# (/proc/PID/io's rchar), into PEV_IO_READ. Status 1 when it cannot be read (the process is gone).
pev_read_io() {
    local key value
    PEV_IO_READ=
    [ -n "$1" ] && [ -r "/proc/$1/io" ] || return 1
    while read -r key value; do
        [ "$key" = rchar: ] && PEV_IO_READ=$value
    done 2>/dev/null <"/proc/$1/io"
    [ -n "${PEV_IO_READ##*[!0-9]*}" ]
}

# pev_restore_rsyncs PARENT: the processes of the rsync that the shell PARENT started, by
# /proc/PID/stat: PEV_RSYNC_SENDER, its child (PARENT's) that reads the sources; PEV_RSYNC_GENERATOR, the
# sender's child that walks the destination; PEV_RSYNC_RECEIVER, the generator's child that writes,
# made once the sender's list of files is whole. Each empty where there is none.
pev_restore_rsyncs() {
    local file line pid ppid name found=''
    PEV_RSYNC_SENDER='' PEV_RSYNC_GENERATOR='' PEV_RSYNC_RECEIVER=''
    for file in /proc/[0-9]*/stat; do
        read -r line 2>/dev/null <"$file" || continue
        name=${line#*(} && name=${name%)*}
        [ "$name" = rsync ] || continue
        pid=${line%% *} ppid=${line##*) } && ppid=${ppid#* } && ppid=${ppid%% *}
        found="$found$pid $ppid$PEV_NL"
    done
    for name in SENDER GENERATOR RECEIVER; do
        while read -r pid ppid; do
            [ -n "$pid" ] && [ "$ppid" = "$1" ] || continue
            eval "PEV_RSYNC_$name=\$pid"
            set -- "$pid"
            break
        done <<EOF_RSYNCS
$found
EOF_RSYNCS
        eval "[ -n \"\$PEV_RSYNC_$name\" ]" || break
    done
}

# pev_restore_length SOURCE...: the KiB that the regular files below the SOURCEs hold (the sum of
# their lengths, each name of a file once: what rsync's --checksum reads of them), on standard
# output. Status 1 when they cannot be counted.
pev_restore_length() {
    command -v find >/dev/null 2>&1 && command -v stat >/dev/null 2>&1 && command -v awk >/dev/null 2>&1 || return 1
    find "$@" -type f -exec stat -c %s -- {} + 2>/dev/null |
        LC_ALL=C awk '{ s += $1 } END { if (NR) printf "%.0f\n", (s - s % 1024) / 1024; else print 0 }'
}
