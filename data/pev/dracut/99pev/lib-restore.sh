#!/bin/sh
# lib-restore.sh, of the boot library (sourced by lib.sh): the restore of a backup store onto a
# root (pev_restore_store), which the rescue of both commands and the rollback boot run. What it
# refuses by what the root is (the running system, an overlay over it, one of its own folders, the
# store), what it leaves as it is (what the backup left out, the mounts that lib-restore-mounts.sh
# leaves alone) and the copy; the room it takes is judged by lib-restore-room.sh. Needs
# lib-common.sh, lib-fstab.sh, lib-mount-table.sh, lib-host-fs.sh, lib-store.sh,
# lib-restore-mounts.sh, lib-restore-progress.sh (the lines of a long copy) and lib-restore-links.sh
# (the hard links).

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
PEV_GUARDED_FOLDERS="/etc/pev /etc/kiv /opt/pev /opt/kiv /usr/lib/Velantrimox-upgrade /var/log/Velantrimox-upgrade /var/log /home /root /srv /var"

# pev_foreign_mount FOLDER: true when FOLDER is a mount point of a file system other than its
# parent folder's that the running system's fstab (PEV_RUNNING_FSTAB, default /etc/fstab) does not
# place there: a disk mounted there for the restore (the SUSE initramfs mounts the root at /root),
# not the running system's own folder.
pev_foreign_mount() {
    pev_mounted "$1" || return 1
    [ "$(pev_device "$1")" != "$(pev_device "${1%/*}/")" ] || return 1
    ! pev_fstab_has_point "${PEV_RUNNING_FSTAB:-/etc/fstab}" "$1"
}

# pev_guarded_root_refusal ROOT_SHOWN ROOT: the reason on standard output, status 0, when the folder
# that the root (named ROOT) shows by the mount table (ROOT_SHOWN, a pev_mount_shown line) is one
# of PEV_SYSTEM_TREES or lies in it, or is one of PEV_GUARDED_FOLDERS (but a pev_foreign_mount), as
# the running system shows them (a bind mount of /usr is /usr; another disk mounted below /run is
# not). Status 1 otherwise.
pev_guarded_root_refusal() {
    local folder shown
    [ -n "$1" ] || return 1
    for folder in $PEV_SYSTEM_TREES $PEV_GUARDED_FOLDERS; do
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
# own path, a store whose place inside the root the mount table cannot show
# (pev_store_place_refusal), or a mount table that cannot be read. Status 1 otherwise.
pev_restore_target_refusal() {
    local root_shown store_shown running overlay
    if ! pev_mount_table; then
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
    elif overlay=$(pev_guarded_root_refusal "$root_shown" "$3"); then
        printf '%s\n' "$overlay"
    elif pev_path_within "$1" "$2" || pev_same_file "$1" "$2" ||
        pev_shown_within "$root_shown" "$store_shown"; then
        echo "root $3 is the store $4 or lies inside it, refused: a restore would copy the backup into itself;" \
            "nothing is restored"
    elif ! pev_path_within "$2" "$1" && pev_shown_within "$store_shown" "$root_shown"; then
        echo "store $4 is a second view of the root $3 (a bind mount or a second mount of its file system)," \
            "refused: the restore could not keep it out of what it deletes; name the store below $3; nothing" \
            "is restored"
    elif overlay=$(pev_store_place_refusal "$1" "$2" "$3" "$4" "$root_shown" "$store_shown"); then
        printf '%s\n' "$overlay"
    else
        return 1
    fi
}

# pev_store_place_refusal REAL_ROOT REAL_STORE ROOT STORE ROOT_SHOWN STORE_SHOWN: the reason on
# standard output, status 0, when the resolved store (named STORE) may lie inside the resolved root
# (named ROOT) at a place that the mount table cannot show, so that pev_store_places could not keep
# it out of the copy: the store is on the root's file system (by device) while the table shows a
# mount that holds the one and none that holds the other (ROOT_SHOWN or STORE_SHOWN, their
# pev_mount_shown lines, empty: a folder of the file system mounted outside this system's view, as
# inside a chroot; where neither shows, both lie on that one and their paths tell); or no mount
# holds the store while a mount below the root shows a folder of the store's file system. Status 1
# otherwise.
pev_store_place_refusal() {
    local device on='' unseen='' line
    device=$(pev_device "$2") || return 1
    [ -n "$device" ] || return 1
    if [ "$device" = "$(pev_device "$1")" ] && [ "${5:+shown}" != "${6:+shown}" ]; then
        on="of the root"
        if [ -z "$5" ]; then unseen="the root $3"; else unseen="the store $4"; fi
    elif [ -z "$6" ]; then
        while IFS= read -r line; do
            [ -n "$line" ] || continue
            pev_mount_fields "$line"
            [ "$PEV_M_POINT" != "$1" ] && pev_path_within "$PEV_M_POINT" "$1" &&
                [ "$(pev_device "$PEV_M_POINT")" = "$device" ] || continue
            on="mounted at $PEV_M_POINT" unseen="the store $4"
            break
        done <<EOF_MOUNTS
$PEV_MOUNTS
EOF_MOUNTS
    fi
    [ -n "$on" ] || return 1
    echo "store $4 may lie inside the root $3 under another name: it is on the file system $on, and the" \
        "mount table shows no mount that holds $unseen (a file system mounted outside this system's view," \
        "as inside a chroot), so its place inside the root cannot be found, refused: the restore could not" \
        "keep it out of what it deletes; name it as it lies below $3; nothing is restored"
}

# pev_store_places REAL_ROOT REAL_STORE HELD: the places inside REAL_ROOT where the store folder
# HELD (a held descriptor's /proc/self/fd/N, the resolved REAL_STORE) lies, one rule "L PLACE" a
# line into PEV_STORE_PLACES (PLACE a path inside the root, escaped as pev_escaped writes it): its own
# path when it lies below REAL_ROOT, and wherever the mount table shows its folder below REAL_ROOT
# (the mount that holds the root, or one below it, showing that folder of the store's file system:
# a store named through a bind of a folder of the system disk lies there too). Each place is the
# store by device and inode; no place for a store that lies on no file system the root shows.
pev_store_places() {
    local root="${1%/}" shown line rel
    PEV_STORE_PLACES=
    case $2/ in "$root"/?*) pev_store_place "${2#"$root"}" "$1" "$3" ;; esac
    shown=$(pev_mount_shown "$2") || return 0
    pev_mount_holder "$1" || return 0
    # (the mount that holds the root shows at the root the folder that the root shows)
    line=$(pev_mount_shown "$1") || return 0
    pev_store_shown_at "" "${line#* }" "$PEV_HELD_DEV" "$shown" "$1" "$3"
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        pev_mount_fields "$line"
        case $PEV_M_POINT in "$root"/?*) ;; *) continue ;; esac
        rel=${PEV_M_POINT#"$root"}
        pev_store_shown_at "$rel" "$PEV_M_ROOT" "$PEV_M_DEV" "$shown" "$1" "$3"
    done <<EOF_MOUNTS
$PEV_MOUNTS
EOF_MOUNTS
}
# pev_store_shown_at REL FOLDER DEVICE SHOWN ROOT HELD: for pev_store_places: the place of the
# store below the point REL inside ROOT where the file system of DEVICE shows its FOLDER, when the
# store (SHOWN, its pev_mount_shown line) lies in that folder.
pev_store_shown_at() {
    local from="${4#* }" place
    [ "$3" = "${4%% *}" ] && pev_path_within "$from" "$2" || return 0
    [ "$2" = / ] || from=${from#"${2%/}"}
    place=${1%/}$from
    pev_store_place "${place%/}" "$5" "$6"
}
# pev_store_place PLACE ROOT HELD: the rule "L PLACE" added to PEV_STORE_PLACES once, when
# ROOT/PLACE is the folder HELD by device and inode (and not ROOT itself).
pev_store_place() {
    [ -n "$1" ] && [ "$1" != / ] && pev_same_file "${2%/}$1" "$3" || return 0
    pev_escaped "$1"
    case $PEV_NL$PEV_STORE_PLACES in *"${PEV_NL}L $PEV_ESCAPED$PEV_NL"*) return 0 ;; esac
    PEV_STORE_PLACES="${PEV_STORE_PLACES}L $PEV_ESCAPED$PEV_NL"
}

# pev_rsync_literal PATH: an anchored rsync filter rule (PATH absolute inside the transfer) that
# matches PATH alone, into PEV_RULE. rsync matches a rule without "*", "?" and "[" as written
# (a backslash in it is a name's own) and one with them as a pattern, where a backslash makes the
# next character plain: there every backslash and wildcard of the name is escaped.
pev_rsync_literal() {
    case $1 in
        *[*?[]*) pev_pattern_literal "$1" ;;
        *) PEV_RULE=$1 ;;
    esac
}

# pev_pattern_literal PATH: a pattern (rsync's, find's -path) that matches PATH alone, each
# backslash and wildcard of it made plain, into PEV_RULE.
pev_pattern_literal() {
    local rest="$1" head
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

# pev_exclude_dirs CONF: the folders of exclude_dir in section [backup] of the INI file CONF (read
# by pev_conf_value), one a line (";" separates them in the file); nothing when the file or the
# option is missing.
pev_exclude_dirs() {
    local item
    [ -f "$1" ] || return 0
    pev_conf_value "$1" backup exclude_dir "$(pev_conf_reader "$1")" | tr ';' '\n' | while IFS= read -r item; do
        item=$(printf '%s' "$item" | sed 's/^[[:space:]]*//;s/[[:space:]]*$//')
        case $item in /*) printf '%s\n' "${item%/}" ;; esac
    done
}

# pev_restore_exclusions STORE [NAME]: the folders the backup in STORE (NAME in the lines, STORE by
# default) left out, one a line (escaped, pev_escaped) into PEV_EXCLUSIONS: the exclude= lines of
# its completion record and exclude_dir of the store's own copies of etc/pev/pev.conf and
# etc/kiv/kiv.conf, whichever command made it (an older record has no exclude= lines). The trees
# it saved whole (its backup folders: the record's tree= lines but "tree=/", which counts what it
# saved outside them, the packages' files) into PEV_RESTORE_TREES, one a line (as named, "//",
# "/./" and ".." folded), and PEV_RESTORE_PARTIAL "yes" when the record names its trees (an older
# one does not: each of the store's entries is then a tree saved whole). Status 1,
# the reason in PEV_EXCLUSIONS_REFUSAL, when a line of the record is one a restore can not use: an
# exclude= that names no absolute path, the root itself ("/", also spelled "//" or "/x/.."), or a
# folder outside the trees the backup saved (its tree= lines; a record without them: the store's
# entries), since what the backup left out of them would then be deleted or unknown.
pev_restore_exclusions() {
    local line conf number=0 trees='' tree folded why name
    PEV_EXCLUSIONS='' PEV_EXCLUSIONS_REFUSAL='' PEV_RESTORE_TREES='' PEV_RESTORE_PARTIAL=''
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in tree=/*)
            tree=${line#tree=}
            pev_resolve_within / "${tree% *}" spelled
            trees=$trees$PEV_RESOLVED$PEV_NL
            PEV_RESTORE_PARTIAL=yes
            [ "$PEV_RESOLVED" = / ] || PEV_RESTORE_TREES=$PEV_RESTORE_TREES$PEV_RESOLVED$PEV_NL
            ;;
        esac
    done <"$1/$PEV_BACKUP_RECORD"
    if [ -z "$trees" ]; then
        for name in "$1"/* "$1"/.[!.]* "$1"/..?*; do
            pev_exists "$name" || continue
            pev_record_name "${name##*/}" && continue
            trees=$trees/${name##*/}$PEV_NL
        done
    fi
    while IFS= read -r line || [ -n "$line" ]; do
        number=$((number + 1))
        case $line in exclude=*) ;; *) continue ;; esac
        pev_octal_decoded "${line#exclude=}"
        why=
        case $PEV_DECODED in
            /*)
                pev_resolve_within / "$PEV_DECODED" spelled
                folded=$PEV_RESOLVED
                if [ "$folded" = / ]; then
                    why="names the root itself, which would leave every tree out"
                else
                    why="names $folded, which lies in none of the trees the backup saved"
                    while IFS= read -r tree; do
                        [ -n "$tree" ] && pev_path_within "$folded" "$tree" && why= && break
                    done <<EOF_TREES
$trees
EOF_TREES
                fi
                ;;
            *) why="names no absolute path" ;;
        esac
        if [ -n "$why" ]; then
            PEV_EXCLUSIONS_REFUSAL="line $number of the completion record ${2:-$1}/$PEV_BACKUP_RECORD,"
            PEV_EXCLUSIONS_REFUSAL="$PEV_EXCLUSIONS_REFUSAL \"$line\", $why: a restore can not use it and would not"
            PEV_EXCLUSIONS_REFUSAL="$PEV_EXCLUSIONS_REFUSAL know what the backup left out, refused; nothing is"
            PEV_EXCLUSIONS_REFUSAL="$PEV_EXCLUSIONS_REFUSAL restored; run the backup again"
            return 1
        fi
        PEV_EXCLUSIONS=$PEV_EXCLUSIONS${line#exclude=}$PEV_NL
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

# ---- the room of a restore
# pev_keep_matches BASE PATTERN: the paths inside the folder BASE (absolute, below BASE) that the
# keep rule PATTERN (absolute) names, each escaped (pev_escaped), one a line: PATTERN itself when it
# holds no "*", "?" or "[", else every path of BASE whose names match PATTERN's, one name against
# one, as rsync matches an anchored pattern (a wildcard never matches a "/", "*" matches a leading
# "." too, a trailing "/" names folders alone).
pev_keep_matches() {
    case $2 in
        *[*?[]*) ;;
        *)
            pev_escaped "${2%/}"
            printf '%s\n' "$PEV_ESCAPED"
            return 0
            ;;
    esac
    PEV_KEEP_FOLDERS=
    case $2 in */) PEV_KEEP_FOLDERS=yes ;; esac
    pev_keep_below "$1" "" "${2#/}"
}

# pev_keep_below BASE FOLDER REST: pev_keep_matches inside BASE's FOLDER for the names REST.
pev_keep_below() {
    local part rest name
    part=${3%%/*}
    if [ "$part" = "$3" ]; then rest=; else rest=${3#*/}; fi
    if [ -z "$part" ]; then
        [ -z "$rest" ] || pev_keep_below "$1" "$2" "$rest"
        return 0
    fi
    case $part in
        *[*?[]*)
            for name in "$1$2"/* "$1$2"/.[!.]* "$1$2"/..?*; do
                pev_exists "$name" || continue
                name=${name##*/}
                # shellcheck disable=SC2254  # the name's pattern
                case $name in $part) pev_keep_found "$1" "$2/$name" "$rest" ;; esac
            done
            ;;
        *) pev_keep_found "$1" "$2/$part" "$rest" ;;
    esac
}

# pev_keep_found BASE PATH REST: PATH matched so far; printed when REST is all that is left.
pev_keep_found() {
    case $3 in
        "" | /)
            [ -z "$PEV_KEEP_FOLDERS" ] || { [ -d "$1$2" ] && [ ! -L "$1$2" ]; } || return 0
            pev_escaped "$2"
            printf '%s\n' "$PEV_ESCAPED"
            ;;
        *) pev_keep_below "$1" "$2" "$3" ;;
    esac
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
# ROOT/N) made again on ROOT as the store keeps it: rsync -aHAX --sparse --delete-before --checksum,
# so files the store lacks go (before the first file is written), holes stay holes and changed
# files come back even where their size and time are unchanged. PART
# "all" (the default) restores every tree, "but-boot" every tree but /boot, "boot" only /boot
# (none there: nothing to do). Where the store's completion record names the trees its backup
# saved whole (its backup folders), only those are made again so; outside them the copy puts back
# what the backup saved (the packages' files) and deletes nothing that it did not save
# (pev_restore_unsaved_rules).
# Neither written nor deleted, each kept out by a literal rule anchored at its place (no wildcard;
# "//", "/./", ".." and links resolved inside ROOT, the path as named kept out too): what the backup
# left out (pev_restore_exclusions: its record's exclude= lines and the exclude_dir of the store's
# copies of pev.conf and kiv.conf; ROOT's own configuration is not read, the store always holds the
# one its backup used), the paths of PEV_RESTORE_UNTOUCHED (absolute inside ROOT, one a line, patterns
# as rsync matches them: a wildcard within a name), the store itself wherever it lies in ROOT
# (pev_store_places: by its path, and by device and inode where the mount table shows its folder),
# every mount point below ROOT in a restored tree that is not the system disk's own
# (pev_restore_mounts), and the lost+found at the top of each one that it restores through; each
# mount point left alone is named on standard error ("left alone ...") and, when
# PEV_RESTORE_REPORT names a file, appended there as one line "PATH (WHAT)". The store's
# completion record and its temporaries never reach ROOT.
# STORE and ROOT are held on descriptors before anything is judged: the caller's, when it judged
# them and holds them for this shell (PEV_RESTORE_STORE_FD, PEV_RESTORE_ROOT_FD: descriptor numbers
# it keeps open here; STORE and ROOT must name those folders), else opened here. The store's
# entries, its record and its marks are read through its descriptor, and the copy goes from the
# one descriptor into the other (rsync reads the store's /proc/self/fd path and writes into "."
# once the root's descriptor is its working folder: both name the folders held whatever STORE and
# ROOT name by then): what is copied is what was judged.
# Refused with a line on standard error and status 1, nothing written: a missing or empty store, a
# ROOT that holds a backup's mark or a STORE that holds none (pev_backup_mark, each seen from the
# other too: swapped arguments), a ROOT that is the running system's root seen in any way, on an
# overlay over it, inside STORE, or a STORE that is a second view of ROOT
# (pev_restore_target_refusal), a STORE that is not root's alone (pev_store_owner_refusal) or that
# holds a mount point (pev_store_mount_refusal), a STORE without the completion record (a backup
# that did not finish) or with a line in it that a restore can not use (pev_restore_exclusions), a
# ROOT or STORE that names another folder than the one held (or the caller's) when the copy is to
# begin, or whose names of one file (hard links) cannot be compared with the store's. Once the
# copy began, a line and status 2: a failing rsync, a ROOT or STORE that names another folder after
# it, or names of one file on ROOT that are not linked as the store's are after it. A name of ROOT
# whose group of names of one file the store does not share is removed right before the copy, which
# writes it as the store holds it (lib-restore-links.sh). With PEV_RESTORE_WHOLE (a restore that
# may not leave a saved tree out), status 2 too, before the copy, when a mount point that it leaves alone as another file system
# than the one that belongs there holds a tree the store saved.
pev_restore_store() {
    local store="${1:-}" root="${2:-}" part="${3:-all}" real_store real_root status=0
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
    # The descriptors live in a shell of their own, which ends with the restore.
    (pev_restore_held "$store" "$root" "$part" "$real_store" "$real_root") || status=$?
    case $status in
        0) return 0 ;;
        1) return 1 ;;
        4 | 5 | 6) return 2 ;;
    esac
    echo "pev_restore_store: rsync of $store onto $root failed" >&2
    return 2
}

# pev_held_folder GIVEN PATH AVOID: the folder PATH held on a descriptor into PEV_HELD_FD, its
# device and inode into PEV_HELD_ID: GIVEN, a number of a descriptor the caller keeps open, when not
# empty; else one opened here (9, 8 or 7, never AVOID). Status 1 when it can not be held, or the
# descriptor is no folder that PATH names.
pev_held_folder() {
    local fd=$1
    PEV_HELD_FD='' PEV_HELD_ID=''
    if [ -z "$fd" ]; then
        for fd in 9 8 7; do [ "$fd" != "$3" ] && break; done
        # "command": a redirection of exec that fails must not end this shell (dash ends it with 2).
        { eval "command exec $fd<\"\$2\""; } 2>/dev/null || return 1
    fi
    case $fd in "" | *[!0-9]*) return 1 ;; esac
    [ -d "/proc/self/fd/$fd" ] && PEV_HELD_ID=$(stat -L -c %d:%i "/proc/self/fd/$fd" 2>/dev/null) &&
        [ "$(stat -c %d:%i -- "$2" 2>/dev/null)" = "$PEV_HELD_ID" ] || return 1
    PEV_HELD_FD=$fd
}

# pev_restore_held STORE ROOT PART REAL_STORE REAL_ROOT: pev_restore_store once the arguments are
# known, in a shell of its own. Status 0, 1 (refused, nothing written), 2 (rsync failed), 4
# (ROOT or STORE replaced during the copy), 5 (a restore that must be whole leaves a saved tree out),
# 6 (the root's names of one file are not linked as the store's after the copy).
# Its steps below take the store's entries of PART as their arguments and share its local
# variables, each step's header naming those it reads and those it sets: from the arguments store,
# root, part, real_store and real_root (read by all); held_store, held_root, store_id and root_id
# (pev_restore_hold); entries (pev_restore_part_entry); rules (pev_restore_unchanged_rules, then
# pev_restore_through_mounts); fstab (pev_restore_through_mounts).
pev_restore_held() {
    local store="$1" root="$2" part="$3" real_store="$4" real_root="$5" root_id store_id
    local held_store held_root rules='' fstab entries=0 name status=0
    pev_restore_hold || return
    # The names of the store's entries of PART become the positional parameters (the function's
    # own), so that a name holding blanks stays one argument in any POSIX shell.
    set --
    for name in "$held_store"/* "$held_store"/.[!.]* "$held_store"/..?*; do
        pev_restore_part_entry "$name" && set -- "$@" "${name##*/}"
    done
    pev_restore_judge || return
    [ $# -gt 0 ] || return 0
    pev_restore_unchanged_rules
    pev_restore_unsaved_rules "$@"
    pev_restore_through_mounts "$@" && pev_restore_kept_rules || return
    pev_restore_links_split_list "$@"
    pev_restore_room "$@" || return
    pev_restore_links_judged || return
    pev_restore_still_held || return
    pev_restore_begin || return
    pev_restore_cut_short
    pev_restore_links_split
    pev_restore_keep_removed "$@" && pev_restore_copy "$@" || return
    pev_restore_swap_files "$@"
    pev_restore_links_check "$@" || status=6
    pev_restore_not_replaced || return
    return $status
}

# pev_restore_hold: the store and the root of pev_restore_held held on descriptors (sets
# held_store, held_root) with their device and inode (sets store_id, root_id); reads store, root,
# real_store, real_root. Status 1 when either can not be held.
pev_restore_hold() {
    if [ ! -d "$real_store" ]; then
        echo "pev_restore_store: store $store is missing or empty" >&2
        return 1
    fi
    if ! pev_held_folder "${PEV_RESTORE_STORE_FD:-}" "$real_store" "${PEV_RESTORE_ROOT_FD:-}"; then
        echo "pev_restore_store: store $store no longer names the folder that was judged (it was replaced" \
            "meanwhile), refused; nothing is restored" >&2
        return 1
    fi
    held_store=/proc/self/fd/$PEV_HELD_FD store_id=$PEV_HELD_ID
    if ! pev_held_folder "${PEV_RESTORE_ROOT_FD:-}" "$real_root" "${held_store##*/}"; then
        echo "pev_restore_store: root $root no longer names the folder that was judged (it was replaced" \
            "meanwhile), refused; nothing is restored" >&2
        return 1
    fi
    held_root=/proc/self/fd/$PEV_HELD_FD root_id=$PEV_HELD_ID
}

# pev_restore_part_entry PATH: PATH, a name of the held store, counted into entries (sets it)
# when it is an entry of the store (not its record, nor the lost+found of the store's own file
# system, which the backups keep); status 0 when it belongs to PART too (reads part).
pev_restore_part_entry() {
    pev_exists "$1" || return 1
    pev_record_name "${1##*/}" && return 1
    [ "${1##*/}" != lost+found ] || [ -L "$1" ] || [ ! -d "$1" ] || return 1
    entries=$((entries + 1))
    case $part:${1##*/} in
        but-boot:boot) return 1 ;;
        boot:boot | all:* | but-boot:*) return 0 ;;
    esac
    return 1
}

# pev_restore_judge: the refusals of pev_restore_held before anything is laid out: an empty store,
# arguments given the wrong way round, a store that holds no backup or an unfinished one, a root or
# a store that a restore must not take. Reads entries, held_store, held_root, store, root,
# real_store, real_root; sets PEV_EXCLUSIONS (pev_restore_exclusions) and the readings of the mount
# table and the running system's fstab. Status 1, with the reason, when one applies.
pev_restore_judge() {
    local mark
    if [ "$entries" -eq 0 ]; then
        echo "pev_restore_store: store $store is missing or empty" >&2
        return 1
    fi
    if mark=$(pev_backup_mark "$held_root" "$real_store"); then
        echo "pev_restore_store: root $root holds a backup (its $mark names it as the store), refused:" \
            "the arguments are STORE then ROOT; nothing is restored" >&2
        return 1
    fi
    if ! pev_backup_mark "$held_store" "$real_root" >/dev/null; then
        echo "pev_restore_store: store $store holds no backup (no etc/pev/pev.conf or etc/kiv/kiv.conf in it" \
            "whose store_path names it, seen from / or from $root), refused; nothing is restored" >&2
        return 1
    fi
    # The mount table and the running system's fstab as they are now, read once for every judge
    # below (those in a subshell share this reading).
    pev_mounts_changed
    pev_mount_table
    pev_fstab_read "${PEV_RUNNING_FSTAB:-/etc/fstab}"
    if pev_same_file "$held_root" /; then
        echo "pev_restore_store: $root is the running system's root, refused; nothing is restored" >&2
        return 1
    fi
    if mark=$(pev_restore_target_refusal "$real_root" "$real_store" "$root" "$store"); then
        echo "pev_restore_store: $mark" >&2
        return 1
    fi
    if mark=$(pev_store_owner_refusal "$store" "$held_store"); then
        echo "pev_restore_store: $mark" >&2
        return 1
    fi
    if mark=$(pev_store_mount_refusal "$real_store" "$store"); then
        echo "pev_restore_store: $mark" >&2
        return 1
    fi
    if ! pev_backup_complete "$held_store"; then
        echo "pev_restore_store: $(pev_backup_refusal "$store")" >&2
        return 1
    fi
    if ! pev_restore_exclusions "$held_store" "$real_store"; then
        echo "pev_restore_store: $PEV_EXCLUSIONS_REFUSAL" >&2
        return 1
    fi
}

# pev_restore_unchanged_rules: what stays as it is on ROOT, each added to rules (sets it) as a
# rule of its own: what the backup left out (PEV_EXCLUSIONS), as it named it and where that leads
# inside ROOT (held_root); the paths of PEV_RESTORE_UNTOUCHED; the store's own places (real_root,
# real_store, held_store).
pev_restore_unchanged_rules() {
    local line dir mark
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        pev_octal_decoded "$line"
        dir=$PEV_DECODED
        for mark in spelled followed; do
            [ $mark = spelled ] || mark=
            pev_resolve_within "$held_root" "$dir" $mark && [ "$PEV_RESOLVED" != / ] || continue
            pev_escaped "$PEV_RESOLVED"
            rules="${rules}L $PEV_ESCAPED$PEV_NL"
        done
    done <<EOF_EXCLUSIONS
$PEV_EXCLUSIONS
EOF_EXCLUSIONS
    while IFS= read -r dir; do
        case $dir in /?*) rules="${rules}P $dir$PEV_NL" ;; esac
    done <<EOF_UNTOUCHED
${PEV_RESTORE_UNTOUCHED:-}
EOF_UNTOUCHED
    pev_store_places "$real_root" "$real_store" "$held_store"
    rules="$rules$PEV_STORE_PLACES"
}

# pev_restore_unsaved_rules ENTRY...: where the backup's record names the trees it saved whole
# (PEV_RESTORE_PARTIAL, PEV_RESTORE_TREES), what the root holds outside them that the backup did
# not save, each added to rules (sets it) as a rule of its own: the copy then deletes none of it,
# and the room judge, which reads the same rules, counts none of it as freed. Outside the trees the
# backup saved the packages' files and the folders on their way (a folder without its content), so
# there the copy puts back what it saved and deletes nothing else: in each folder that the root and
# the store (the entries ENTRY and below) both hold as folders, every entry of the root's that the
# store lacks stays (and a tree that lies in it is gone into); a folder of the root where the store
# saved no folder stays whole, named on standard error (what the store saved there is not put
# back). A link of the root where the store saved a folder is replaced: it holds nothing, and the
# backup saves a link on the way to a package's file as a link. Inside a tree the copy makes the
# tree again as the store holds it. Reads held_root, held_store.
pev_restore_unsaved_rules() {
    local name
    [ -n "${PEV_RESTORE_PARTIAL:-}" ] || return 0
    for name; do pev_restore_unsaved_in "/$name"; done
}

# pev_restore_unsaved_in PATH: for pev_restore_unsaved_rules: the rules for the store's entry PATH
# (absolute inside the root and the store) and what lies below it.
pev_restore_unsaved_in() {
    local path=$1 name
    pev_restore_tree_place "$path"
    [ "$PEV_TREE_PLACE" != within ] || return 0
    [ -d "$held_root$path" ] && [ ! -L "$held_root$path" ] || return 0
    if [ ! -d "$held_store$path" ] || [ -L "$held_store$path" ]; then
        echo "pev_restore_store: left as it is: ${real_root%/}$path, a folder on the root where the backup" \
            "saved no folder (it saved a $(pev_restore_kind "$held_store$path")): what it holds was not saved;" \
            "the saved entry is not put back" >&2
        pev_restore_unsaved_rule "$path"
        return 0
    fi
    for name in "$held_root$path"/* "$held_root$path"/.[!.]* "$held_root$path"/..?*; do
        pev_exists "$name" || continue
        name=$path/${name##*/}
        if pev_exists "$held_store$name"; then
            # (an entry that is no folder on the root is replaced by the saved one)
            [ ! -d "$held_root$name" ] || [ -L "$held_root$name" ] || pev_restore_unsaved_in "$name"
            continue
        fi
        # (a tree the store lacks was not there when the backup ran: the copy makes it so again)
        pev_restore_tree_place "$name"
        [ "$PEV_TREE_PLACE" = within ] || pev_restore_unsaved_rule "$name"
    done
}

# pev_restore_unsaved_rule PATH: the rule "L PATH" (escaped) added to rules.
pev_restore_unsaved_rule() {
    pev_escaped "$1"
    rules="${rules}L $PEV_ESCAPED$PEV_NL"
}

# pev_restore_kind PATH: what PATH is, in a word (a link, a file, ...), on standard output.
pev_restore_kind() {
    if [ -L "$1" ]; then echo link; elif [ -f "$1" ]; then echo file; else echo "special file"; fi
}

# pev_restore_tree_place PATH: where PATH lies against the trees the backup saved whole
# (PEV_RESTORE_TREES), into PEV_TREE_PLACE: "within" (one of them or below one), "above" (one lies
# below it) or "outside".
pev_restore_tree_place() {
    local tree
    PEV_TREE_PLACE=outside
    while IFS= read -r tree; do
        [ -n "$tree" ] || continue
        if pev_path_within "$1" "$tree"; then
            PEV_TREE_PLACE=within
            return 0
        fi
        pev_path_within "$tree" "$1" && PEV_TREE_PLACE=above
    done <<EOF_TREES
${PEV_RESTORE_TREES:-}
EOF_TREES
}

# pev_restore_through_mounts ENTRY...: which mounts below ROOT the restore writes through, by the
# fstab the step mounted them by (PEV_RESTORE_FSTAB: the rollback's copy of it when it resumes),
# else by the one it keeps (ROOT's, else the store's; sets fstab): each left alone is reported (on
# standard error and into PEV_RESTORE_REPORT) and added to rules (sets it), with the lost+found of
# each restored through. Reads real_root, real_store, held_store. Status 5 when a restore that must
# be whole would leave out a tree the store saved.
pev_restore_through_mounts() {
    local line point
    fstab=${PEV_RESTORE_FSTAB:-$real_root/etc/fstab}
    [ -f "$fstab" ] || fstab=$real_root/etc/fstab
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
    # A restore that must be whole (PEV_RESTORE_WHOLE: the rollback) cannot leave out what the store
    # saved below a mount that holds another file system than the host's own: it stops there, as
    # one that stopped part-way (status 2), before it writes.
    if [ -n "${PEV_RESTORE_WHOLE:-}" ]; then
        while IFS= read -r point; do
            [ -n "$point" ] || continue
            pev_octal_decoded "$point"
            pev_exists "$held_store$PEV_DECODED" || continue
            echo "pev_restore_store: the store's saved ${PEV_DECODED#/} is not restored: the mount at" \
                "${real_root%/}$PEV_DECODED is left alone (the line above); the restore is not whole, it stops" >&2
            pev_restore_begin || return 1
            return 5
        done <<EOF_FOREIGN
$PEV_LEFT_FOREIGN
EOF_FOREIGN
    fi
    # The lost+found at the top of a file system restored through belongs to the file system (fsck
    # puts what it finds there), not to the saved tree: it stays, whatever the store holds.
    while IFS= read -r point; do
        [ -n "$point" ] && rules="${rules}L $point/lost+found$PEV_NL"
    done <<EOF_THROUGH
$PEV_RESTORED_THROUGH
EOF_THROUGH
    return 0
}

# pev_restore_begin: the mark of a restore begun (PEV_RESTORE_BEGAN, the rollback's: a file
# inside the root, which the guard of the root's boot reads) written and flushed once the restore
# is judged, right before its first write, where none is there yet: a mark there always stands for
# a restore that its first judge admitted, so that a cut while the judge counts, or after it
# refused, leaves none, and the next boot judges again. Also written by a whole restore that stops
# before its first write (status 5), which the guard must stop as one restored in part. Status 1,
# with the reason (what the shell said), when it cannot be written (nothing is).
pev_restore_begin() {
    local mark=${PEV_RESTORE_BEGAN:-} said
    [ -n "$mark" ] && [ ! -e "$mark" ] || return 0
    # (printf, not ":": a failed redirection of a special builtin ends a POSIX shell)
    if said=$({ printf '' >"$mark"; } 2>&1) && pev_sync "$mark" "${mark%/*}/"; then
        return 0
    fi
    said=$(printf '%s' "$said" | head -n 1)
    echo "pev_restore_store: the mark of a restore begun, $mark, cannot be written${said:+ ($said)}; nothing is" \
        "restored" >&2
    return 1
}

# pev_restore_cut_short: the files of the root that an interrupted copy left cut short
# (PEV_ROOM_CUT_SHORT of pev_restore_room) removed through the held root (held_root), before the
# copy writes them whole again, with a line that counts them.
pev_restore_cut_short() {
    local key count=0
    while IFS= read -r key; do
        [ -n "$key" ] || continue
        pev_octal_decoded "$key"
        rm -f -- "$held_root$PEV_DECODED" && count=$((count + 1))
    done <<EOF_CUT
${PEV_ROOM_CUT_SHORT:-}
EOF_CUT
    case $count in
        0) ;;
        1) echo "pev_restore_store: removed 1 file that the interrupted copy left cut short (the time of the" \
            "store's file, another length), before the copy writes it whole" >&2 ;;
        *) echo "pev_restore_store: removed $count files that the interrupted copy left cut short (the time of" \
            "the store's file, another length), before the copy writes them whole" >&2 ;;
    esac
}

# pev_restore_still_held: judged, ROOT and STORE (real_root, real_store) must still name the
# folders held (root_id, store_id), or nothing is written (status 1).
pev_restore_still_held() {
    if [ "$(stat -c %d:%i -- "$real_root" 2>/dev/null)" != "$root_id" ]; then
        echo "pev_restore_store: root $root no longer names the folder that was judged (it was replaced" \
            "meanwhile), refused; nothing is restored" >&2
        return 1
    fi
    if [ "$(stat -c %d:%i -- "$real_store" 2>/dev/null)" != "$store_id" ]; then
        echo "pev_restore_store: store $store no longer names the folder that was judged (it was replaced" \
            "meanwhile), refused; nothing is restored" >&2
        return 1
    fi
}

# pev_restore_copy ENTRY...: the copy, from the store's descriptor into the root's, entered as the
# working folder: rsync reopens a destination it is given by name along that name (links, the
# target of a /proc/self/fd link and mounts over it included), but stays in its working folder for
# ".". The sources are read through the store's descriptor. The rules reach rsync on its standard
# input, each ended by a NUL (a name may hold a line end): no temporary file, which a boot image
# may have no program to make. Reads held_root, held_store, root_id, rules. Status 1 when the root
# can not be entered, 2 when rsync fails.
# --checksum: a file changed after the backup may keep its size and time; it must come back too.
pev_restore_copy() {
    local name count progress='' watch='' code again=
    if ! cd -P -- "$held_root" 2>/dev/null || [ "$(stat -c %d:%i . 2>/dev/null)" != "$root_id" ]; then
        echo "pev_restore_store: root $root can not be entered through its descriptor, refused; nothing is" \
            "restored" >&2
        return 1
    fi
    count=$#
    for name; do set -- "$@" "$held_store/$name"; done
    shift "$count"
    # --delete-before: what goes is gone before the first file is written, as the room judge counts;
    # --sparse: a file's holes stay holes (the judge counts the blocks the store's copy takes, and
    # a sparse log may be many times larger than those). A long restore says how far it is on a
    # terminal (the boot console), where rsync tells it (3.1 and later): its progress of the whole
    # copy on standard error.
    if [ -t 2 ] && rsync --help 2>/dev/null | grep -q -- '--info='; then
        progress=--info=progress2
    fi
    pev_rsync_xattr_filter
    while :; do
        code=0
        # (elsewhere, as at boot, a line now and then: pev_restore_progress)
        if [ -z "$progress" ]; then
            pev_restore_progress "$@" &
            watch=$!
        fi
        pev_restore_rules "$rules" |
            rsync -aHAX ${PEV_XATTR_RULES:+"--filter=-x system.*"} ${PEV_XATTR_RULES:+"--filter=-x trusted.SGI_ACL_*"} \
                --sparse --delete-before --checksum ${progress:+"$progress"} --from0 --exclude-from=- -- "$@" . \
                >&2 || code=$?
        if [ -n "$watch" ]; then
            kill "$watch" 2>/dev/null || :
            wait "$watch" 2>/dev/null || :
            watch=
        fi
        [ "$code" != 0 ] || return 0
        # XFS holds back room for a while after many new files were renamed into one folder (its
        # log and the blocks of inodes it frees late): once synced that room is free again, and a
        # second pass, which finds the files already written equal, writes only the rest.
        if [ -z "$again" ] && { [ "$code" = 11 ] || [ "$code" = 23 ]; } && pev_restore_on_xfs "$@"; then
            again=yes
            echo "pev_restore_store: rsync stopped (status $code) on an XFS file system that the judge counted room on;" \
                "synced, copying once more" >&2
            sync
            continue
        fi
        return 2
    done
}

# pev_restore_on_xfs ENTRY...: status 0 when the root (the working folder) or one of the file
# systems of the store's entries ENTRY in it is XFS.
pev_restore_on_xfs() {
    local name
    [ "$(stat -f -c %t . 2>/dev/null)" != 58465342 ] || return 0
    for name; do
        name=${name#"$held_store"/}
        [ ! -e "./$name" ] || [ "$(stat -f -c %t "./$name" 2>/dev/null)" != 58465342 ] || return 0
    done
    return 1
}

# pev_restore_swap_files ENTRY...: after the copy of the store's entries ENTRY (of PART), in the
# held root (the working folder), every swap file of the restored etc/fstab below them that came
# back with holes (the store keeps holes, and the copy's --sparse makes them of the zeros a swap
# file is written from; the kernel takes no swap file with a hole) written again from the store
# without --sparse, in place, whole: its length in blocks, its owner, mode, labels and UUID as
# saved. A name of the fstab that leads through links (the name a link, or a folder on its way) is
# the file it leads to inside the held root, never outside it (pev_resolve_within). It goes by the
# copy's rules (what the restore leaves alone stays so). One that can not be written whole (its
# links loop, the store holds no copy of it, the copy fails, or no room: what it could not fill
# stays a hole) is named on standard error with its reason and left; the restore goes on. Reads
# held_store and rules.
pev_restore_swap_files() {
    local spec point type rest top name found why
    # shellcheck disable=SC2034  # (point and rest: the fields between and after)
    pev_fstab_read ./etc/fstab
    while read -r spec point type rest; do
        [ "$type" = swap ] || continue
        pev_octal_decoded "$spec"
        spec=$PEV_DECODED
        case $spec in /dev/* | [!/]* | */./* | */../* | */. | */.. | *//*) continue ;; esac
        PEV_RESOLVED= top=${spec#/} found=
        pev_resolve_within . "$spec" && top=${PEV_RESOLVED#/}
        top=${top%%/*}
        for name; do [ "$name" != "$top" ] || found=yes; done
        [ -n "$found" ] || continue
        if [ -z "$PEV_RESOLVED" ]; then
            echo "pev_restore_store: the swap file $spec of the restored fstab was not made whole: its name" \
                "leads through more than 40 links; mend them, and make it again (mkswap) if it has holes" >&2
            continue
        fi
        pev_restore_has_holes ".$PEV_RESOLVED" || continue
        [ "$PEV_RESOLVED" = "$spec" ] || spec="$PEV_RESOLVED (the fstab's $spec)"
        why='the store holds no copy of it'
        if [ -f "$held_store$PEV_RESOLVED" ]; then
            why='room on its file system?'
            pev_restore_swap_whole "$PEV_RESOLVED" "$top" || why="its copy failed, status $?"
        fi
        ! pev_restore_has_holes ".$PEV_RESOLVED" ||
            echo "pev_restore_store: the swap file $spec came back with holes and could not be written" \
                "whole ($why); swapon refuses it until it is made again (mkswap)" >&2
    done <<EOF_SWAP
$PEV_FSTAB
EOF_SWAP
}

# pev_restore_has_holes FILE: status 0 when FILE is a regular file (not a link) whose blocks hold
# less than its length.
pev_restore_has_holes() {
    local blocks unit length
    [ -f "$1" ] && [ ! -L "$1" ] || return 1
    read -r blocks unit length <<EOF_STAT
$(stat -c '%b %B %s' -- "$1" 2>/dev/null)
EOF_STAT
    [ -n "$length" ] && [ $((blocks * unit)) -lt "$length" ]
}

# pev_restore_swap_whole SPEC TOP: the store's SPEC (in its entry TOP) copied onto the held root's
# in place without --sparse, by the copy's rules and only it (each folder on its way included, all
# else left out).
pev_restore_swap_whole() {
    local spec="$1" top="$2" rest path=''
    rest=${spec#/}
    set --
    while :; do
        path=$path/${rest%%/*}
        case $rest in
            */*) set -- "$@" "--include=$path/" ;;
            *)
                set -- "$@" "--include=$path"
                break
                ;;
        esac
        rest=${rest#*/}
    done
    pev_rsync_xattr_filter
    pev_restore_rules "$rules" |
        rsync -aAX ${PEV_XATTR_RULES:+"--filter=-x system.*"} ${PEV_XATTR_RULES:+"--filter=-x trusted.SGI_ACL_*"} \
            --numeric-ids --inplace --ignore-times --from0 --exclude-from=- "$@" --exclude='*' -- \
            "$held_store/$top" . >&2
}

# pev_rsync_xattr_filter: PEV_XATTR_RULES=yes where this rsync takes attribute rules (protocol 31,
# rsync 3.1, and later), else empty: PEV_RSYNC_XATTR "yes" or "no" where the caller says so, else
# what the image's builder found of the rsync it put into the image (/opt/pev/rsync-xattr-rules;
# rsync itself is not asked: each call of it counts). The copies then leave XFS's own names of its
# ACLs (trusted.SGI_ACL_FILE, trusted.SGI_ACL_DEFAULT) alone on both sides, neither written nor
# removed: the ACLs travel as ACLs (-A). Such rules take the system namespace out as rsync -X does
# without them.
pev_rsync_xattr_filter() {
    PEV_XATTR_RULES=
    case ${PEV_RSYNC_XATTR:-} in
        yes) PEV_XATTR_RULES=yes ;;
        no) ;;
        *) [ ! -e /opt/pev/rsync-xattr-rules ] || PEV_XATTR_RULES=yes ;;
    esac
}

# pev_restore_not_replaced: after the copy, status 4 when ROOT or STORE (real_root, real_store)
# names another folder than the one held (root_id, store_id: it was replaced during the copy), with
# what went where.
pev_restore_not_replaced() {
    if [ "$(stat -c %d:%i -- "$real_root" 2>/dev/null)" != "$root_id" ]; then
        echo "pev_restore_store: root $root was replaced during the restore: the saved trees went into the" \
            "folder it named before (device and inode $root_id), which $root names no longer; check what" \
            "replaced it" >&2
        return 4
    fi
    if [ "$(stat -c %d:%i -- "$real_store" 2>/dev/null)" != "$store_id" ]; then
        echo "pev_restore_store: store $store was replaced during the restore: the saved trees came from the" \
            "folder it named before (device and inode $store_id), which $store names no longer; check what" \
            "replaced it" >&2
        return 4
    fi
}
