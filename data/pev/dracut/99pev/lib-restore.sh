#!/bin/sh
# lib-restore.sh, of the boot library (sourced by lib.sh): the restore of a backup store onto a
# root (pev_restore_store), which the rescue of both commands and the rollback boot run. What it
# refuses by what the root is (the running system, an overlay over it, one of its own folders, the
# store), what it leaves as it is (what the backup left out, mounts that are not the system disk's
# own) and the copy. Needs lib-common.sh, lib-host-fs.sh and lib-store.sh.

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
    pev_mounted "$1" || return 1
    [ "$(pev_device "$1")" != "$(pev_device "${1%/*}/")" ] || return 1
    ! pev_fstab_has_point "${PEV_RUNNING_FSTAB:-/etc/fstab}" "$1"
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

# pev_restore_exclusions STORE [NAME]: the folders the backup in STORE (NAME in the lines, STORE by
# default) left out, one a line (escaped, pev_escaped) into PEV_EXCLUSIONS: the exclude= lines of
# its completion record and exclude_dir of the store's own copies of etc/pev/pev.conf and
# etc/kiv/kiv.conf, whichever command made it (an older record has no exclude= lines). Status 1,
# the reason in PEV_EXCLUSIONS_REFUSAL, when a line of the record is one a restore can not use: an
# exclude= that names no absolute path, the root itself ("/", also spelled "//" or "/x/.."), or a
# folder outside the trees the backup saved (its tree= lines; a record without them: the store's
# entries), since what the backup left out of them would then be deleted or unknown.
pev_restore_exclusions() {
    local line conf number=0 trees='' tree folded why name
    PEV_EXCLUSIONS='' PEV_EXCLUSIONS_REFUSAL=''
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in tree=/*)
            tree=${line#tree=}
            pev_resolve_within / "${tree% *}" spelled
            trees=$trees$PEV_RESOLVED$PEV_NL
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

# ---- whose file system a mount below the root is
# pev_tag SPEC: an fstab device named by what the disk carries (UUID=, LABEL=, PARTUUID=,
# PARTLABEL=, quotes removed; or udev's link of one in /dev/disk/by-uuid, by-label, by-partuuid or
# by-partlabel, when its name holds no escape) into PEV_TAG_KEY (blkid's name of the tag) and
# PEV_TAG_VALUE; status 1 for a device named by its path alone.
pev_tag() {
    local value=${1#*=}
    value=${value#\"}
    value=${value%\"}
    case $1 in
        UUID=* | LABEL=* | PARTUUID=* | PARTLABEL=*)
            PEV_TAG_KEY=${1%%=*} PEV_TAG_VALUE=$value
            return 0
            ;;
        /dev/disk/by-uuid/?*) PEV_TAG_KEY=UUID ;;
        /dev/disk/by-label/?*) PEV_TAG_KEY=LABEL ;;
        /dev/disk/by-partuuid/?*) PEV_TAG_KEY=PARTUUID ;;
        /dev/disk/by-partlabel/?*) PEV_TAG_KEY=PARTLABEL ;;
        *) return 1 ;;
    esac
    PEV_TAG_VALUE=${1##*/}
    case $PEV_TAG_VALUE in *\\*) return 1 ;; esac
}

# pev_tag_read NODE KEY: the tag KEY (UUID, LABEL, PARTUUID, PARTLABEL) as blkid reads it on the
# block device NODE itself (its superblock, or its entry of the partition table; no cache, no
# link); status 1 when it reads none.
pev_tag_read() {
    local name=$2
    case $2 in
        PARTUUID) name=PART_ENTRY_UUID ;;
        PARTLABEL) name=PART_ENTRY_NAME ;;
    esac
    blkid -p -s "$name" -o value "$1" 2>/dev/null | grep .
}

# pev_block_under PART DEVICE: true when the block device PART (major:minor) is one that DEVICE is
# made of (by the kernel's holders of it, through at most 8 layers: a path of a multipath disk, a
# member of a mirror).
pev_block_under() {
    local holder number
    [ "${3:-0}" -lt 8 ] || return 1
    for holder in /sys/dev/block/"$1"/holders/*; do
        [ -r "$holder/dev" ] || continue
        number=$(cat "$holder/dev") || continue
        [ "$number" = "$2" ] && return 0
        pev_block_under "$number" "$2" $((${3:-0} + 1)) && return 0
    done
    return 1
}

# pev_btrfs_member UUID DEVICE: true when the mounted btrfs file system UUID has the block device
# DEVICE (major:minor) among its members, as the kernel lists them.
pev_btrfs_member() {
    local member
    case $1 in "" | *[!0-9a-fA-F-]*) return 1 ;; esac
    for member in /sys/fs/btrfs/"$1"/devices/*/dev; do
        [ -r "$member" ] && [ "$(cat "$member")" = "$2" ] && return 0
    done
    return 1
}

# pev_btrfs_shows POINT UUID SUPER: true when the btrfs file system mounted at POINT is the one of
# UUID by what it says of itself: its file system id (statfs), the UUID's halves folded together,
# with the id of the subvolume shown in the low part, which is the subvolid= of the mount's own
# options SUPER (the table's last field) when they give one.
pev_btrfs_shows() {
    local hex rest w0 w1 w2 w3 fsid id want
    hex=$(printf '%s' "$2" | tr -d '-')
    case $hex in *[!0-9a-fA-F]*) return 1 ;; esac
    [ ${#hex} -eq 32 ] || return 1
    fsid=$(stat -f -c %i "$1" 2>/dev/null) || return 1
    case $fsid in "" | *[!0-9a-f]*) return 1 ;; esac
    while [ ${#fsid} -lt 16 ]; do fsid=0$fsid; done
    [ ${#fsid} -eq 16 ] || return 1
    w0=${hex%????????????????????????}
    rest=${hex#????????}
    w1=${rest%????????????????}
    rest=${rest#????????}
    w2=${rest%????????}
    w3=${rest#????????}
    [ $((0x${fsid%????????} ^ 0x$w0 ^ 0x$w2)) -eq 0 ] || return 1
    id=$((0x${fsid#????????} ^ 0x$w1 ^ 0x$w3))
    case ,$3, in
        *,subvolid=*)
            want=${3#*subvolid=}
            [ "$id" = "${want%%,*}" ]
            ;;
    esac
}

# pev_other_carriers KEY VALUE DEVICE UUID: the block devices that carry the tag KEY=VALUE by
# what blkid reads on each (a fresh scan of every disk, no cache), one a line, but DEVICE
# (major:minor) itself, a device it is made of (pev_block_under) and a member of the btrfs UUID.
pev_other_carriers() {
    local node number
    blkid -c /dev/null -o device -t "$1=$2" 2>/dev/null | while IFS= read -r node; do
        number=$(pev_block_number "$node") || continue
        [ "$number" != "$3" ] || continue
        ! pev_block_under "$number" "$3" || continue
        [ -z "$4" ] || ! pev_btrfs_member "$4" "$number" || continue
        printf '%s\n' "$node"
    done
}

# pev_mounted_elsewhere ROOT ROOT_ID DEVICE FOLDER: the first mount point of the mount table outside
# ROOT (neither ROOT nor below it, nor the mount ROOT_ID that holds ROOT) of the file system of
# DEVICE that shows its folder FOLDER, one inside it or one above it, into PEV_ELSEWHERE; status 1
# when there is none.
pev_mounted_elsewhere() {
    local id dev shown point rest
    PEV_ELSEWHERE=
    while read -r id dev shown point rest; do
        [ "$dev" = "$3" ] && [ "$id" != "$2" ] || continue
        case $shown in *\\*) pev_octal_decoded "$shown" && shown=$PEV_DECODED ;; esac
        case $point in *\\*) pev_octal_decoded "$point" && point=$PEV_DECODED ;; esac
        ! pev_path_within "$point" "$1" || continue
        pev_path_within "$shown" "$4" || pev_path_within "$4" "$shown" || continue
        PEV_ELSEWHERE=$point
        return 0
    done <<EOF_MOUNTS
$PEV_MOUNTS
EOF_MOUNTS
    return 1
}

# pev_fstab_folder: the folder of its file system that the fstab entry last found
# (pev_fstab_entry) mounts, into PEV_FS_FOLDER: "/", or "/" and its subvol=.
pev_fstab_folder() {
    local want=
    case ,$PEV_FS_OPTS, in
        *,subvol=*)
            want=${PEV_FS_OPTS#*subvol=}
            want=${want%%,*}
            while [ "${want#/}" != "$want" ]; do want=${want#/}; done
            want=${want%/}
            ;;
    esac
    PEV_FS_FOLDER=/$want
}

# pev_mount_left_alone ROOT STORE FSTAB: for the mount of the table line last given to
# pev_mount_fields, below ROOT: status 0 and why in PEV_WHY when a restore leaves it alone. Only
# the system disk's own file systems are restored through: one that FSTAB (ROOT's etc/fstab, or
# the store's copy) places there, shown whole (its root, or the subvol= that FSTAB names), that is
# the device FSTAB names by what the device itself says, that the running system mounts nowhere
# else, and that is neither the running root's file system (PEV_RUNNING_DEV), nor ROOT's own
# (PEV_ROOT_DEV: a folder of it bound below it), nor the store's (PEV_STORE_DEV, unless the store
# lies in it). A btrfs subvolume that FSTAB places there is a file system of its own on the device
# of the root or the store, unless it shows their folder or one above it. The device: the one that
# FSTAB's first field leads to (UUID=, LABEL=, PARTUUID=, PARTLABEL=, a /dev path), by device
# number the mounted one (of btrfs, whose mounts have numbers of their own: the file system's own
# id is the UUID that blkid reads on the device, and the device one of its members), and, when
# named by a tag, carrying it by what blkid reads on it, and the only disk that does.
pev_mount_left_alone() {
    local root="$1" store="$2" fstab="$3" rel="${PEV_M_POINT#"$1"}" device='' node got fs_uuid='' others
    local m_dev="$PEV_M_DEV" m_root="$PEV_M_ROOT" m_point="$PEV_M_POINT" m_type="$PEV_M_TYPE" m_source="$PEV_M_SOURCE"
    local m_super="$PEV_M_SUPER" placed='' same
    PEV_WHY=
    if [ -n "$PEV_RUNNING_DEV" ] && [ "$m_dev" = "$PEV_RUNNING_DEV" ]; then
        PEV_WHY="it is the running system's file system (device $m_dev) seen again"
        return 0
    fi
    if [ "$m_type" = btrfs ] && [ -f "$fstab" ] && pev_fstab_entry "$fstab" "$rel"; then
        pev_fstab_folder
        [ "$m_root" != "$PEV_FS_FOLDER" ] || placed=yes
    fi
    if [ -n "$PEV_ROOT_DEV" ] && [ "$m_dev" = "$PEV_ROOT_DEV" ] &&
        { [ -z "$placed" ] || [ -z "$PEV_ROOT_SHOWN" ] || pev_path_within "${PEV_ROOT_SHOWN#* }" "$m_root"; }; then
        PEV_WHY="it is the root's own file system (device $m_dev) seen again, a folder of it bound there"
        return 0
    fi
    if [ -n "$PEV_STORE_DEV" ] && [ "$m_dev" = "$PEV_STORE_DEV" ] && ! pev_path_within "$store" "$m_point" &&
        { [ -z "$placed" ] || [ -z "$PEV_STORE_SHOWN" ] || pev_path_within "${PEV_STORE_SHOWN#* }" "$m_root"; }; then
        PEV_WHY="it is the file system of the store (device $m_dev) seen again"
        return 0
    fi
    if [ ! -f "$fstab" ]; then
        PEV_WHY="the $m_type $m_source mounted there is no file system of an fstab: neither"
        PEV_WHY="$PEV_WHY $root/etc/fstab nor the store's copy of it exists"
        return 0
    fi
    if ! pev_fstab_entry "$fstab" "$rel"; then
        PEV_WHY="the $m_type $m_source mounted there is no file system that $fstab places there"
        return 0
    fi
    if ! node=$(pev_device_found "$PEV_FS_SPEC") || ! device=$(pev_block_number "$node"); then
        PEV_WHY="$fstab places $PEV_FS_SPEC there, which names no block device of this system, and the"
        PEV_WHY="$PEV_WHY $m_type $m_source is mounted there"
        return 0
    fi
    if pev_tag "$PEV_FS_SPEC"; then
        if ! command -v blkid >/dev/null 2>&1; then
            PEV_WHY="$fstab places $PEV_FS_SPEC there, and this system has no blkid to read what its disks carry:"
            PEV_WHY="$PEV_WHY the $m_type $m_source mounted there can not be told from another disk"
            return 0
        fi
        [ "$m_type" != btrfs ] || fs_uuid=$(pev_tag_read "$node" UUID) || fs_uuid=
        others=
        while IFS= read -r got; do
            [ -z "$got" ] || others="${others:+$others, }$got"
        done <<EOF_OTHERS
$(pev_other_carriers "$PEV_TAG_KEY" "$PEV_TAG_VALUE" "$device" "$fs_uuid")
EOF_OTHERS
        if [ -n "$others" ]; then
            PEV_WHY="more than one disk carries $PEV_TAG_KEY=$PEV_TAG_VALUE, which $fstab names for this place"
            PEV_WHY="$PEV_WHY ($node, $others): which of them is the system disk's own can not be told;"
            PEV_WHY="$PEV_WHY give each disk a label and a UUID of its own"
            return 0
        fi
        got=$(pev_tag_read "$node" "$PEV_TAG_KEY") || got=
        if [ "$got" != "$PEV_TAG_VALUE" ]; then
            PEV_WHY="$fstab places $PEV_FS_SPEC there, which leads to $node (device $device), but blkid reads"
            PEV_WHY="$PEV_WHY ${got:+$PEV_TAG_KEY=$got}${got:-no $PEV_TAG_KEY} on that disk itself"
            return 0
        fi
    elif [ "$m_type" = btrfs ] && command -v blkid >/dev/null 2>&1; then
        fs_uuid=$(pev_tag_read "$node" UUID) || fs_uuid=
    fi
    same=yes
    if [ "$m_type" = btrfs ]; then
        pev_btrfs_member "$fs_uuid" "$device" && pev_btrfs_shows "$m_point" "$fs_uuid" "$m_super" || same=
    elif [ "$device" != "$m_dev" ]; then
        same=
    fi
    if [ -z "$same" ]; then
        PEV_WHY="the $m_type $m_source mounted there (device $m_dev) is not $PEV_FS_SPEC"
        PEV_WHY="$PEV_WHY (device $device) that $fstab places there"
        return 0
    fi
    pev_fstab_folder
    if [ "$m_root" != "$PEV_FS_FOLDER" ]; then
        PEV_WHY="it shows the folder $m_root of $m_source, not the whole file system that $fstab"
        PEV_WHY="$PEV_WHY places there"
        return 0
    fi
    if pev_mounted_elsewhere "$root" "$PEV_ROOT_ID" "$m_dev" "$m_root"; then
        PEV_WHY="the running system mounts the $m_type $m_source mounted there (device $m_dev) at $PEV_ELSEWHERE"
        PEV_WHY="$PEV_WHY too: a restore through it would change the running system's files"
        return 0
    fi
    return 1
}

# pev_restore_mounts REAL_ROOT REAL_STORE FSTAB ENTRY...: the mount points of the mount table
# strictly below REAL_ROOT in one of its trees ENTRY... (top-level names) that a restore leaves
# alone (pev_mount_left_alone; of one mount point the last mount counts: it hides the others),
# one a line "POINT WHY" into PEV_LEFT_ALONE, POINT inside ROOT and escaped as the table writes it;
# the others, which it restores through, one POINT a line into PEV_RESTORED_THROUGH.
pev_restore_mounts() {
    local root="$1" store="$2" fstab="$3" line found entry candidates=''
    local later point root_as
    shift 3
    pev_escaped "$root"
    root_as=$PEV_ESCAPED
    PEV_LEFT_ALONE= PEV_RESTORED_THROUGH= PEV_RUNNING_DEV='' PEV_ROOT_DEV='' PEV_ROOT_ID='' PEV_STORE_DEV=''
    pev_mount_holder / && PEV_RUNNING_DEV=$PEV_HELD_DEV
    pev_mount_holder "$root" && PEV_ROOT_DEV=$PEV_HELD_DEV PEV_ROOT_ID=$PEV_HELD_ID
    pev_mount_holder "$store" && PEV_STORE_DEV=$PEV_HELD_DEV
    PEV_ROOT_SHOWN=$(pev_mount_shown "$root") || PEV_ROOT_SHOWN=
    PEV_STORE_SHOWN=$(pev_mount_shown "$store") || PEV_STORE_SHOWN=
    pev_mount_table || return 0
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        pev_mount_fields "$line"
        case $PEV_M_POINT in "$root"/?*) ;; *) continue ;; esac
        found=
        for entry; do
            case ${PEV_M_POINT#"$root"} in "/$entry" | "/$entry"/*) found=yes ;; esac
        done
        [ -n "$found" ] && candidates=$candidates$line$PEV_NL
    done <<EOF_MOUNTS
$PEV_MOUNTS
EOF_MOUNTS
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
        if ! pev_mount_left_alone "$root" "$store" "$fstab"; then
            PEV_RESTORED_THROUGH="$PEV_RESTORED_THROUGH${point#"$root_as"}$PEV_NL"
            continue
        fi
        PEV_LEFT_ALONE="$PEV_LEFT_ALONE${point#"$root_as"} $PEV_WHY$PEV_NL"
    done <<EOF_CANDIDATES
$candidates
EOF_CANDIDATES
    # The host's nofail file systems that the boot step left unmounted (pev_host_mount): their
    # mount points are empty folders of the root's, which hold none of their files.
    while IFS= read -r point; do
        [ -n "$point" ] || continue
        for entry; do
            case $point in "/$entry" | "/$entry"/*) ;; *) continue ;; esac
            # (mounted since, as /boot's file systems are for the restore of /boot)
            pev_mounted "$root$point" && break
            pev_escaped "$point"
            PEV_LEFT_ALONE="$PEV_LEFT_ALONE$PEV_ESCAPED its nofail file system of the fstab is not mounted$PEV_NL"
            break
        done
    done <<EOF_LEFT_OUT
${PEV_HOST_LEFT_OUT:-}
EOF_LEFT_OUT
}

# ---- the room of a restore
# pev_du [-x] PATH: the KiB that PATH takes on its disk (du -sk; with -x only what lies on PATH's
# own file system), 0 when there is no PATH.
pev_du() {
    local one='' out
    if [ "$1" = -x ]; then
        one=x
        shift
    fi
    pev_exists "$1" || {
        echo 0
        return 0
    }
    out=$(du -sk$one -- "$1" 2>/dev/null)
    out=${out%%[!0-9]*}
    echo "${out:-0}"
}

# pev_restore_fits REAL_ROOT REAL_STORE FSTAB RULES ENTRY...: status 0 when the store's trees
# ENTRY... fit onto the file systems below REAL_ROOT that they land on; else status 1 and, on
# standard output, the file systems that cannot take them, each with its figures. A tree lands on
# the file system mounted at its place (the innermost mount below REAL_ROOT that the restore writes
# through, pev_restore_mounts), else on the root's; btrfs subvolumes of one file system count as
# one. A file system takes what the store holds of the trees that land on it (du of the store)
# when that is no more than its free room (its free blocks, those kept for root included: the
# restore runs as root) and what those trees take on it now, which the restore deletes or replaces.
# Left out on both sides: what the restore leaves as it is (the literal rules of RULES and the plain
# paths of its patterns: what the backup left out, the store, PEV_RESTORE_KEEP) and the mounts it
# leaves alone. Without du nothing is judged, and a line on standard error says so.
pev_restore_fits() {
    local root=$1 store=$2 fstab=$3 rules=$4 places='' kept='' line place inner dev devs='' short=''
    local need freed free point seen=''
    shift 4
    if ! command -v du >/dev/null 2>&1; then
        echo "pev_restore_store: this system has no du: the room of the file systems the restore writes to is not judged" >&2
        return 0
    fi
    pev_restore_mounts "$root" "$store" "$fstab" "$@"
    for place; do places="$places/$place$PEV_NL"; done
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        pev_octal_decoded "$line"
        places="$places$PEV_DECODED$PEV_NL"
    done <<EOF_THROUGH
$PEV_RESTORED_THROUGH
EOF_THROUGH
    while IFS= read -r line; do
        case $line in
            "L "?*) pev_octal_decoded "${line#L }" ;;
            "P /"*)
                case $line in *[*?[]*) continue ;; esac
                PEV_DECODED=${line#P }
                ;;
            *) continue ;;
        esac
        kept="$kept$PEV_DECODED$PEV_NL"
    done <<EOF_RULES
$rules
$(printf '%s' "$PEV_LEFT_ALONE" | sed 's/ .*$//; s/^/L /')
EOF_RULES
    while IFS= read -r place; do
        [ -n "$place" ] || continue
        pev_within_any "$place" "$kept" && continue
        case $PEV_NL$seen in *"$PEV_NL$place$PEV_NL"*) continue ;; esac
        seen="$seen$place$PEV_NL"
        # What lies below it and is another place or kept as it is: only the outermost count.
        inner=''
        while IFS= read -r line; do
            [ -n "$line" ] && [ "$line" != "$place" ] && pev_path_within "$line" "$place" || continue
            case $PEV_NL$inner in *"$PEV_NL$line$PEV_NL"*) continue ;; esac
            inner="$inner$line$PEV_NL"
        done <<EOF_INNER
$places$kept
EOF_INNER
        need=$(pev_du "$store$place") freed=$(pev_du -x "$root$place")
        dev=$(pev_device "$root$place")
        while IFS= read -r line; do
            [ -n "$line" ] || continue
            pev_within_any "$line" "$(printf '%s\n' "$inner" | grep -vxF -- "$line")" && continue
            need=$((need - $(pev_du "$store$line")))
            [ "$(pev_device "$root$line")" != "$dev" ] || freed=$((freed - $(pev_du -x "$root$line")))
        done <<EOF_INNER
$inner
EOF_INNER
        [ "$need" -gt 0 ] || need=0
        [ "$freed" -gt 0 ] || freed=0
        # The file system by the mount that holds the place (of a missing one: the root's).
        point=$root$place
        pev_exists "$point" || point=$root
        pev_mount_holder "$point" || continue
        dev=$(echo "$PEV_HELD_DEV" | tr : _)
        case $dev in "" | *[!0-9_]*) continue ;; esac
        case " $devs " in
            *" $dev "*) ;;
            *)
                devs="$devs $dev"
                point=${PEV_HELD_POINT#"${root%/}"}
                case $PEV_HELD_POINT in "${root%/}"/?*) ;; *) point=/ ;; esac
                eval "PEV_ROOM_NEED_$dev=0 PEV_ROOM_FREED_$dev=0 PEV_ROOM_TREES_$dev='' PEV_ROOM_FREE_$dev=''"
                free=$(stat -f -c '%f %S' -- "$PEV_HELD_POINT" 2>/dev/null) && [ -n "${free##*[!0-9 ]*}" ] &&
                    eval "PEV_ROOM_FREE_$dev=\$((\${free% *} * \${free#* } / 1024))"
                eval "PEV_ROOM_POINT_$dev=\$point PEV_ROOM_DEV_$dev=\$PEV_HELD_DEV"
                ;;
        esac
        eval "PEV_ROOM_NEED_$dev=\$((PEV_ROOM_NEED_$dev + need)) PEV_ROOM_FREED_$dev=\$((PEV_ROOM_FREED_$dev + freed))"
        eval "PEV_ROOM_TREES_$dev=\"\${PEV_ROOM_TREES_$dev:+\$PEV_ROOM_TREES_$dev, }\$place\""
    done <<EOF_PLACES
$places
EOF_PLACES
    for dev in $devs; do
        eval "need=\$PEV_ROOM_NEED_$dev freed=\$PEV_ROOM_FREED_$dev free=\$PEV_ROOM_FREE_$dev"
        eval "point=\$PEV_ROOM_POINT_$dev inner=\$PEV_ROOM_TREES_$dev line=\$PEV_ROOM_DEV_$dev"
        if [ "$point" = / ]; then point="the root's file system"; else point="the $point file system"; fi
        if [ -z "$free" ]; then
            echo "pev_restore_store: the free room of $point (device $line) cannot be read: its room is not judged" >&2
            continue
        fi
        [ "$need" -gt $((free + freed)) ] || continue
        short="$short${short:+; }$point (device $line) cannot take $inner: needed $need KiB, free $free KiB, freed by the restore $freed KiB ($((need - free - freed)) KiB short)"
    done
    [ -n "$short" ] || return 0
    printf '%s\n' "$short"
    return 1
}

# pev_within_any PATH LIST: true when PATH is one of LIST's paths (one a line) or lies below one.
pev_within_any() {
    local line
    while IFS= read -r line; do
        [ -n "$line" ] && pev_path_within "$1" "$line" && return 0
    done <<EOF_LIST
$2
EOF_LIST
    return 1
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
# patterns), the store itself wherever it lies in ROOT (pev_store_places: by its path, and by
# device and inode where the mount table shows its folder), every mount point below ROOT in a
# restored tree that is not the system disk's own (pev_restore_mounts), and the lost+found at the
# top of each one that it restores through; each mount point left alone is named on standard error
# ("left alone ...") and, when PEV_RESTORE_REPORT names a file, appended there as one line "PATH
# (WHAT)". The store's completion record and its temporaries never reach ROOT.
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
# begin. Once the copy began, a line and status 2: a failing
# rsync, or a ROOT or STORE that names another folder after it.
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
        4) return 2 ;;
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
# (ROOT or STORE replaced during the copy).
pev_restore_held() {
    local store="$1" root="$2" part="$3" real_store="$4" real_root="$5" name dir mark root_id store_id
    local rules='' fstab line point count held_store held_root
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
    # The names of the store's entries of PART become the positional parameters (the function's
    # own), so that a name holding blanks stays one argument in any POSIX shell.
    set --
    local entries="0"
    for name in "$held_store"/* "$held_store"/.[!.]* "$held_store"/..?*; do
        pev_exists "$name" || continue
        pev_record_name "${name##*/}" && continue
        entries=$((entries + 1))
        case $part:${name##*/} in
            but-boot:boot) continue ;;
            boot:boot | all:* | but-boot:*) set -- "$@" "${name##*/}" ;;
        esac
    done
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
    [ $# -gt 0 ] || return 0

    # What stays as it is on ROOT, each as a rule of its own: what the backup left out, as it
    # named it and where that leads inside ROOT.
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
    done <<EOF_KEEP
${PEV_RESTORE_KEEP:-}
EOF_KEEP
    pev_store_places "$real_root" "$real_store" "$held_store"
    rules="$rules$PEV_STORE_PLACES"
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
    # The lost+found at the top of a file system restored through belongs to the file system (fsck
    # puts what it finds there), not to the saved tree: it stays, whatever the store holds.
    while IFS= read -r point; do
        [ -n "$point" ] && rules="${rules}L $point/lost+found$PEV_NL"
    done <<EOF_THROUGH
$PEV_RESTORED_THROUGH
EOF_THROUGH

    # Room for the trees (PEV_RESTORE_ROOM "all": the rollback's /boot too, restored after the
    # rest; "no": judged before), each on the file system it lands on, before the first write.
    if [ "${PEV_RESTORE_ROOM:-}" != no ]; then
        if [ "${PEV_RESTORE_ROOM:-}" = all ] && [ "$part" = but-boot ] && pev_exists "$real_store/boot"; then
            mark=$(pev_restore_fits "$real_root" "$real_store" "$fstab" "$rules" "$@" boot)
        else
            mark=$(pev_restore_fits "$real_root" "$real_store" "$fstab" "$rules" "$@")
        fi || {
            echo "pev_restore_store: the backup in $store does not fit onto $root: $mark; nothing is restored" >&2
            return 1
        }
    fi

    # Judged: ROOT and STORE must still name the folders held, or nothing is written.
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
    # The copy, from the store's descriptor into the root's, entered as the working folder: rsync
    # reopens a destination it is given by name along that name (links, the target of a
    # /proc/self/fd link and mounts over it included), but stays in its working folder for ".".
    # The sources are read through the store's descriptor. The rules reach rsync on its standard
    # input, each ended by a NUL (a name may hold a line end): no temporary file, which a boot
    # image may have no program to make.
    # --checksum: a file changed after the backup may keep its size and time; it must come back too.
    if ! cd -P -- "$held_root" 2>/dev/null || [ "$(stat -c %d:%i . 2>/dev/null)" != "$root_id" ]; then
        echo "pev_restore_store: root $root can not be entered through its descriptor, refused; nothing is" \
            "restored" >&2
        return 1
    fi
    count=$#
    for name; do set -- "$@" "$held_store/$name"; done
    shift "$count"
    pev_restore_rules "$rules" |
        rsync -aHAX --delete --checksum --from0 --exclude-from=- -- "$@" . || return 2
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
