#!/bin/sh
# lib-switch-attr.sh, of the boot library (sourced by lib.sh): the file attributes that forbid the
# switch's renames, looked at before its journal. Needs lib-common.sh and lib-switch.sh (the
# refusal, pev_switch_refused) and lib-switch-plan.sh (its progress lines).
#
# An entry that carries the immutable attribute (chattr +i) or the append-only one (chattr +a)
# cannot be renamed; no entry can be renamed out of such a folder, nor into an immutable one; and
# an append-only folder lets nothing go out again, so an undo or a rollback could not take back
# what the switch put there. An operator may set one after the upgrade's checks (a resolv.conf kept
# from being rewritten): the rename would fail at every boot and turn the switch round each time.
# So before the journal every path that a rename of the plan moves, leaves or enters is looked at
# where it lies before the first rename (an entry that a step carries from /.pev_old/etc lies in
# /etc until /etc goes aside), and the switch is refused, nothing moved, naming each such path and
# the chattr that clears it. Where the attributes cannot be read (no lsattr in the image, a file
# system that keeps none), the switch goes on as it would without this look, and says so.

# pev_plan_places: the paths (inside the root, escaped as the plan's) that the renames of
# PEV_PLAN_STEPS move, leave and enter, each where it lies before the first rename, once each.
pev_plan_places() {
    printf '%s' "$PEV_PLAN_STEPS" | awk '
        function parent(p) { sub("/[^/]*$", "", p); return p == "" ? "/" : p }
        # (the last step before K whose target is Q; 0 when none)
        function last(q, k,   list, m, i, best) {
            if (!(q in at)) return 0
            m = split(at[q], list, " "); best = 0
            for (i = 1; i <= m; i++) if (list[i] + 0 < k && list[i] + 0 > best) best = list[i] + 0
            return best
        }
        # (where P lies before step K: the renames before it followed back, the last first; each
        # looked up by the targets that P or a folder above it is)
        function before(p, k,   q, j, best, held) {
            while (1) {
                best = 0; q = p
                while (q != "") {
                    j = last(q, k)
                    if (j > best) { best = j; held = q }
                    if (!sub("/[^/]*$", "", q)) break
                }
                if (best == 0) return p
                p = src[best] substr(p, length(held) + 1); k = best
            }
        }
        function place(p) { if (!(p in seen)) { seen[p] = 1; print p } }
        NF == 2 { src[++n] = $1; dst[n] = $2; at[$2] = ($2 in at) ? at[$2] " " n : n }
        END {
            for (k = 1; k <= n; k++) {
                place(before(src[k], k))
                place(before(parent(src[k]), k))
                place(before(parent(dst[k]), k))
            }
        }'
}

# pev_shell_word TEXT: TEXT as one word of a shell's command line (quoted where it needs it).
pev_shell_word() {
    case $1 in
        "" | *[!A-Za-z0-9/._+:@%,=-]*) printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
        *) printf '%s' "$1" ;;
    esac
}

# pev_attr_look ROOT PATH...: the attributes of the PATHs (inside ROOT) read by one lsattr: each
# that carries the immutable or append-only attribute into PEV_ATTR_FOUND ("FLAGS PATH" lines,
# PATH escaped); the count of those that could not be read added to PEV_ATTR_UNREAD, lsattr's
# first complaint in PEV_ATTR_SAID. (No temporary file: the boot's file tools are counted by the
# cut tests, and this look changes nothing.)
pev_attr_look() {
    local root=$1 out line flags path got=0
    shift
    [ $# -gt 0 ] || return 0
    # (its complaints among its lines: a line of attributes begins with letters and dashes alone)
    out=$(for path; do set -- "$@" "$root$path"; shift; done
        lsattr -d -- "$@" 2>&1)
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        flags=${line%% *}
        path=${line#* }
        case $flags in
            "" | *[!A-Za-z-]* | "$line")
                [ -n "$PEV_ATTR_SAID" ] || PEV_ATTR_SAID=$line
                continue
                ;;
        esac
        got=$((got + 1))
        case $flags in
            *[ia]*)
                pev_escaped "${path#"$root"}"
                PEV_ATTR_FOUND="$PEV_ATTR_FOUND$flags $PEV_ESCAPED$PEV_NL"
                ;;
        esac
    done <<EOF_LSATTR
$out
EOF_LSATTR
    [ "$got" -ge $# ] || PEV_ATTR_UNREAD=$((PEV_ATTR_UNREAD + $# - got))
}

# pev_attr_bulk ROOT PLACES: pev_attr_look of each path of PLACES (escaped, one a line; those with
# a line end left out) that is a file or a folder, no link, as stat tells them, many a call (the
# plan of a host with 100,000 entries that no package owns looks at as many paths).
pev_attr_bulk() {
    local root=$1 places=$2 list count out found place path
    if ! command -v xargs >/dev/null 2>&1; then
        # (an image without xargs: a hundred paths a lsattr call)
        set --
        while IFS= read -r place; do
            case $place in "" | *'\012'*) continue ;; esac
            pev_octal_decoded "$place"
            path=$PEV_DECODED
            [ ! -L "$root$path" ] && { [ -f "$root$path" ] || [ -d "$root$path" ]; } || continue
            set -- "$@" "$path"
            if [ $# -ge 100 ]; then
                pev_attr_look "$root" "$@"
                set --
            fi
        done <<EOF_PLACES
$places
EOF_PLACES
        [ $# = 0 ] || pev_attr_look "$root" "$@"
        return 0
    fi
    # (the paths decoded, the root before each: no name holds a line end here)
    list=$(printf '%s\n' "$2" | PEV_ATTR_ROOT=$1 LC_ALL=C awk '/\\012/ || $0 == "" { next }
            { gsub(/\\040/, " "); gsub(/\\011/, "\t"); gsub(/\\134/, "\\"); print ENVIRON["PEV_ATTR_ROOT"] $0 }' |
        tr '\n' '\000' | xargs -0 -r stat -c '%F|%n' -- 2>/dev/null |
        awk '{ at = index($0, "|"); kind = substr($0, 1, at - 1) }
            kind == "directory" || kind ~ /^regular (empty )?file$/ { print substr($0, at + 1) }')
    [ -n "$list" ] || return 0
    count=$(printf '%s\n' "$list" | grep -c '')
    out=$(printf '%s\n' "$list" | tr '\n' '\000' | xargs -0 -r lsattr -d -- 2>&1)
    # (its complaints among its lines: a line of attributes begins with letters and dashes alone)
    out=$(printf '%s\n' "$out" | PEV_ATTR_ROOT=$1 LC_ALL=C awk '
        $0 == "" { next }
        {
            at = index($0, " "); flags = substr($0, 1, at - 1)
            if (at < 2 || flags ~ /[^A-Za-z-]/) { if (said == "") said = $0; next }
            got++
            if (flags !~ /[ia]/) next
            path = substr($0, at + 1 + length(ENVIRON["PEV_ATTR_ROOT"]))
            gsub(/\\/, "\\134", path); gsub(/ /, "\\040", path); gsub(/\t/, "\\011", path)
            print "found " flags " " path
        }
        END { print "got " got + 0; print "said " said }')
    found=$(printf '%s\n' "$out" | sed -n 's/^found //p')
    [ -z "$found" ] || PEV_ATTR_FOUND=$PEV_ATTR_FOUND$found$PEV_NL
    [ -n "$PEV_ATTR_SAID" ] || PEV_ATTR_SAID=$(printf '%s\n' "$out" | sed -n 's/^said //p')
    out=$(printf '%s\n' "$out" | sed -n 's/^got //p')
    [ "$out" -ge "$count" ] || PEV_ATTR_UNREAD=$((PEV_ATTR_UNREAD + count - out))
}

# pev_plan_attributes ROOT: status 0 when no path of the plan (pev_plan_places) that is a file or
# a folder carries the immutable or append-only attribute, as lsattr reads them (pev_attr_bulk; a
# name with a line end alone); or when they cannot be read: without lsattr, or for the paths
# that it cannot read, the switch goes on, logged. Otherwise status 1, the switch refused
# (pev_switch_refused) before anything moved, every such path logged and the first ones named in
# the refusal with the chattr that clears their attributes.
pev_plan_attributes() {
    local root=$1 place places path count=0 flags kinds shown='' clear_i='' clear_a='' named=0 word
    if ! command -v lsattr >/dev/null 2>&1; then
        log_warn "pev: this image has no lsattr, so the immutable and append-only attributes that would forbid the switch's renames are not looked at"
        return 0
    fi
    PEV_ATTR_FOUND= PEV_ATTR_UNREAD=0 PEV_ATTR_SAID=
    places=$(pev_plan_places)
    while IFS= read -r place; do
        [ -n "$place" ] || continue
        pev_octal_decoded "$place"
        path=$PEV_DECODED
        [ ! -L "$root$path" ] && { [ -f "$root$path" ] || [ -d "$root$path" ]; } || continue
        pev_attr_look "$root" "$path"
    done <<EOF_PLACES
$(printf '%s\n' "$places" | grep -F '\012')
EOF_PLACES
    pev_attr_bulk "$root" "$places"
    if [ "$PEV_ATTR_UNREAD" -gt 0 ]; then
        log_warn "pev: the attributes of $PEV_ATTR_UNREAD of the paths that the switch renames could not be read (${PEV_ATTR_SAID:-lsattr failed}); whether an immutable or append-only one forbids a rename there is not known"
    fi
    [ -n "$PEV_ATTR_FOUND" ] || return 0
    count=0
    while read -r flags place; do
        [ -n "$place" ] || continue
        pev_octal_decoded "$place"
        path=$PEV_DECODED
        count=$((count + 1))
        word=$(pev_shell_word "$path")
        kinds=
        case $flags in *i*) kinds=immutable clear_i="$clear_i $word" ;; esac
        case $flags in *a*) kinds="$kinds${kinds:+ and }append-only" clear_a="$clear_a $word" ;; esac
        log_error "pev: $path is $kinds ($flags), so the switch cannot rename it, out of it or into it"
        if [ $named -lt 5 ]; then
            shown="$shown${shown:+, }$path ($kinds)"
            named=$((named + 1))
        fi
    done <<EOF_FOUND
$PEV_ATTR_FOUND
EOF_FOUND
    [ $count -le $named ] || shown="$shown and $((count - named)) more, which the log names"
    pev_switch_refused "the immutable or append-only attribute forbids the switch's renames at $shown; clear it in the old system (${clear_i:+chattr -i$clear_i}${clear_i:+${clear_a:+; }}${clear_a:+chattr -a$clear_a}), then run the upgrade again"
    return 1
}
