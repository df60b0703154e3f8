#!/bin/bash
# Logging of the boot-time scripts: one line per call, "<date> [LEVEL] message", appended to
# $PEV_LOG_FILE (/var/log/pev.log unless set) and echoed on standard output; with PEV_LOG_SYNC set
# (a boot step's log, which a power cut may stop at any line) each line is flushed to the disk.
PEV_LOG_FILE=${PEV_LOG_FILE:-/var/log/pev.log}

pev_log() {
    local level=$1
    shift
    local line
    line="$(date '+%Y-%m-%d %H:%M:%S') [$level] $*"
    echo "$line"
    { echo "$line" >>"$PEV_LOG_FILE"; } 2>/dev/null || true
    if [ -n "${PEV_LOG_SYNC:-}" ] && [ -z "${PEV_NO_SYNC:-}" ]; then
        sync "$PEV_LOG_FILE" 2>/dev/null || true
    fi
}
# pev_log_lines LEVEL: each line of standard input a line of the log as pev_log writes one, all of
# one time, flushed once (a step that names each of thousands of entries it renamed together).
pev_log_lines() {
    local lines
    lines=$(sed "s/^/$(date '+%Y-%m-%d %H:%M:%S') [$1] /")
    [ -n "$lines" ] || return 0
    printf '%s\n' "$lines"
    { printf '%s\n' "$lines" >>"$PEV_LOG_FILE"; } 2>/dev/null || true
    if [ -n "${PEV_LOG_SYNC:-}" ] && [ -z "${PEV_NO_SYNC:-}" ]; then
        sync "$PEV_LOG_FILE" 2>/dev/null || true
    fi
}
log_info() { pev_log INFO "$@"; }
log_warn() { pev_log WARNING "$@"; }
log_error() { pev_log ERROR "$@"; }
