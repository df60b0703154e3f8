#!/bin/sh
# lib-common.sh, of the boot library (sourced by lib.sh): the helpers every part uses. Running
# steps and flushing them to the disk, the console, the test-only cut points and kernel arguments,
# the restart, the INI reader of pev.conf and kiv.conf, paths (existence, devices, depth,
# containment), texts with octal escapes (the form of the mount table and the completion record),
# small files written whole, and a root's own programs. Needs only the caller's log_info,
# log_warn and log_error (and, for the restart, the boot log's end of lib-boot-log.sh).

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

# pev_conf_value FILE SECTION KEY [lenient]: the value of KEY in [SECTION] of the INI file FILE as
# the stages' INI reader gives it: pev.conf's strict reader, or with "lenient" kiv.conf's, which
# merges a section or key given again (the later value wins) and takes a key without a value
# where the strict one refuses the file. Key names in any case, "=" or ":" after them (whichever
# comes first), a key of [DEFAULT] counting in every section, a header's name ending at its line's
# last "]", lines ended by "\n", "\r\n" or "\r", those that start with "#" or ";" comments,
# indented lines continuing the value above (joined by line ends; blank lines inside kept, trailing
# ones dropped), blanks around a value removed, and "%%" and "%(name)s" interpolated from the keys
# of SECTION and [DEFAULT]. Empty when the file, the section or the key is missing, when the key
# has no value, and when the reader refuses the file (a key line before any header, a line that
# continues a key without a value, a key without a name; the strict reader also a section or a
# key given twice and a line without "=" or ":") or the value (a lone "%", a name that is no key,
# references ten deep).
pev_conf_value() {
    [ -r "$1" ] || return 0
    LC_ALL=C awk -v want="$2" -v key="$3" -v lenient="${4:-}" '
        function lstrip(s) { sub(/^[ \t\n\r\f\v]+/, "", s); return s }
        function rstrip(s) { sub(/[ \t\n\r\f\v]+$/, "", s); return s }
        # The whole value of NAME in section S ("" for a key without one).
        function raw(s, name,    out, i) {
            if (!((s, name) in parts)) return ""
            out = part[s, name, 1]
            for (i = 2; i <= parts[s, name]; i++) out = out "\n" part[s, name, i]
            return rstrip(out)
        }
        function lookup(name) {
            if (want != "DEFAULT" && (want, name) in has) return raw(want, name)
            if (("DEFAULT", name) in has) return raw("DEFAULT", name)
            failed = 1
            return ""
        }
        function interpolate(rest, depth,    out, p, c, q, v) {
            if (depth > 10) { failed = 1; return "" }
            out = ""
            while (rest != "" && !failed) {
                p = index(rest, "%")
                if (!p) return out rest
                out = out substr(rest, 1, p - 1)
                rest = substr(rest, p)
                c = substr(rest, 2, 1)
                if (c == "%") {
                    out = out "%"
                    rest = substr(rest, 3)
                } else if (c == "(") {
                    q = index(substr(rest, 3), ")")
                    if (q < 2 || substr(rest, q + 3, 1) != "s") { failed = 1; return "" }
                    v = lookup(tolower(substr(rest, 3, q - 1)))
                    rest = substr(rest, q + 4)
                    out = out (index(v, "%") ? interpolate(v, depth + 1) : v)
                } else {
                    failed = 1
                }
            }
            return out
        }
        # One line of the file, without its line end.
        function take(line,    value, c, i, d, name, shut) {
            value = rstrip(lstrip(line))
            c = substr(value, 1, 1)
            if (c == "#" || c == ";") return
            if (value == "") {
                if (opt != "" && (sect, opt) in parts) part[sect, opt, ++parts[sect, opt]] = ""
                return
            }
            match(line, /^[ \t\n\r\f\v]*/)
            if (insect && opt != "" && RLENGTH > indent) {
                if ((sect, opt) in parts) part[sect, opt, ++parts[sect, opt]] = value
                else failed = 1
                return
            }
            indent = RLENGTH
            if (c == "[") {
                shut = 0
                for (i = length(value); i > 0; i--) if (substr(value, i, 1) == "]") { shut = i; break }
                if (shut >= 3) {
                    sect = substr(value, 2, shut - 2)
                    insect = 1
                    if (lenient != "lenient" && sect in seen) failed = 1
                    seen[sect] = 1
                    opt = ""
                    return
                }
            }
            if (!insect) { failed = 1; return }
            d = index(value, "=")
            i = index(value, ":")
            if (i && (!d || i < d)) d = i
            if (d) {
                name = rstrip(substr(value, 1, d - 1))
            } else {
                name = value
                if (lenient != "lenient") failed = 1
            }
            if (name == "") failed = 1
            name = tolower(name)
            if (lenient != "lenient" && (sect, name) in has) failed = 1
            has[sect, name] = 1
            delete parts[sect, name]
            if (d) {
                parts[sect, name] = 1
                part[sect, name, 1] = lstrip(substr(value, d + 1))
            }
            opt = name
        }
        # "\r\n" and a lone "\r" end a line too.
        {
            sub(/\r$/, "")
            if ($0 == "") take("")
            else for (n = split($0, lines, "\r"); k++ < n; ) take(lines[k])
            k = 0
        }
        END {
            if (failed || (want != "DEFAULT" && !(want in seen))) exit
            key = tolower(key)
            if (want != "DEFAULT" && (want, key) in has) s = want
            else if (("DEFAULT", key) in has) s = "DEFAULT"
            else exit
            if (!((s, key) in parts)) { print ""; exit }
            v = interpolate(raw(s, key), 1)
            if (!failed) print v
        }' "$1"
}

# pev_conf_reader FILE: the reader that pev_conf_value reads FILE with: "lenient" for a kiv.conf,
# nothing (the strict reader) for any other.
pev_conf_reader() {
    case $1 in kiv.conf | */kiv.conf) echo lenient ;; esac
}

pev_exists() { [ -e "$1" ] || [ -L "$1" ]; }
pev_device() { stat -c %d "$1" 2>/dev/null; }

# pev_top_name PATH: the first component of an absolute path.
pev_top_name() {
    local rest=${1#/}
    echo "${rest%%/*}"
}

# pev_boot_args: the library's kernel arguments: pev.device_wait=SECONDS, how long a boot step waits
# for a device that the root's fstab names (PEV_DEVICE_WAIT, default 60), and the test-only
# pev.cut_after=N and pev.nosync (see pev_cut_point and pev_sync); nothing else reads them.
pev_boot_args() {
    local arg cmdline=
    read -r cmdline <"${PEV_CMDLINE:-/proc/cmdline}" 2>/dev/null
    for arg in $cmdline; do
        case $arg in
            pev.device_wait=*)
                case ${arg#pev.device_wait=} in
                    "" | *[!0-9]*) log_warn "pev: $arg is no number of seconds; the wait for a device stays ${PEV_DEVICE_WAIT:-60} s" ;;
                    *) export PEV_DEVICE_WAIT=${arg#pev.device_wait=} ;;
                esac
                ;;
            pev.cut_after=*) export PEV_CUT_AFTER=${arg#pev.cut_after=} ;;
            pev.nosync) export PEV_NO_SYNC=1 ;;
        esac
    done
}

# pev_reboot [MESSAGE]: MESSAGE (default "pev: restarting") logged, the boot log's last lines
# joined to it (pev_boot_log_end, of lib-boot-log.sh), everything flushed, and the machine
# restarted at once with "reboot -f" (PEV_REBOOT: another program, a test's recording fake). In a
# systemd image reboot is systemctl, which has systemd restart without stopping the units;
# BusyBox's restarts without init. The status is the program's when it fails.
pev_reboot() {
    log_info "${1:-pev: restarting}"
    pev_boot_log_end
    sync
    ${PEV_REBOOT:-reboot} -f || {
        log_error "pev: the restart failed"
        return 1
    }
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
# system) run there, through chroot for another root. (Test-only: with PEV_TEST_NO_CHROOT set, a
# root's programs are the running system's, run without chroot.)
pev_root_run() {
    local root=$1
    shift
    if [ -z "$root" ] || [ -n "${PEV_TEST_NO_CHROOT:-}" ]; then
        "$@"
    else
        chroot "$root" "$@"
    fi
}

# pev_root_tool ROOT NAME: the path inside ROOT of its program NAME in the system folders; status 1
# when it has none (PEV_TEST_NO_CHROOT: the running system's, as pev_root_run runs it).
pev_root_tool() {
    local dir root=$1
    [ -z "${PEV_TEST_NO_CHROOT:-}" ] || root=
    for dir in /usr/sbin /sbin /usr/bin /bin; do
        [ -x "$root$dir/$2" ] && echo "$dir/$2" && return 0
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
    case $1 in *\\* | *" "* | *"$PEV_TAB"* | *"$PEV_NL"*) ;; *) return 0 ;; esac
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
