#!/bin/sh
# lib-restore-room.sh, of the boot library (sourced by lib.sh): the room judge of a restore
# (pev_restore_room, pev_restore_fits): whether the store's trees fit onto the file systems of the
# root that they land on, as each spends its room, before the first write. Its count is the awk
# program beside it, lib-restore-room.awk. Needs lib-common.sh, lib-mount-table.sh,
# lib-restore-mounts.sh and lib-restore.sh.

# pev_restore_replaces STORE ROOT PATH: true unless the copy leaves ROOT's file PATH as it is
# (rsync --checksum finds it the same as the store's, asked for that file alone).
pev_restore_replaces() {
    local out
    out=$(rsync -n -a -c --out-format='%i' -- "$1$3" "$2$3" 2>/dev/null) || return 0
    case $out in ">"* | "c"*) return 0 ;; esac
    return 1
}

# pev_room_free POINT DEV SOURCE: the room of the file system mounted at POINT (device DEV, from
# the device SOURCE of the mount table where it shows one) that a restore may write, as the room
# judge counts it (lib-restore-room.awk): PEV_ROOM_FREE, its free KiB, those kept for root
# included (the restore runs as root), less those that ext4 keeps for its own metadata, which no
# write of a file gets (/sys/fs/ext4/NAME/reserved_clusters, in clusters); on btrfs those that its
# data may take (f_bavail: f_bfree counts its metadata's free room too, twice where it is kept
# twice); PEV_ROOM_UNIT, the bytes of its unit of allocation (the cluster of an ext4 made with
# bigalloc, read from its superblock; else its block); PEV_ROOM_INODES, its free inodes ("-" where
# it has no limit); PEV_ROOM_KIND, how it spends its room (ext4, xfs, btrfs, tmpfs, other: vfat, overlay);
# PEV_ROOM_META, on btrfs its metadata's free KiB, the times it keeps it and the KiB that no chunk
# holds ("KIB:FACTOR:UNALLOCATED", from /sys/fs/btrfs/UUID/allocation and devices), on XFS "INODE:AGCOUNT:NREXT64" (its superblock's:
# the bytes of an inode, its allocation groups, 1 where a file may have 2^48 extents), on ext4
# the bytes that an inode keeps for extended attributes ("-" where its superblock cannot be read),
# else "-". Status 1, the reason in PEV_ROOM_WHY, when one cannot be read or the kind is none of them.
pev_room_free() {
    local figures name kept=0 device='' sb kind folder
    PEV_ROOM_FREE='' PEV_ROOM_UNIT='' PEV_ROOM_INODES='' PEV_ROOM_KIND='' PEV_ROOM_META=- PEV_ROOM_WHY=''
    PEV_ROOM_WHY="its free room cannot be read (stat -f)"
    figures=$(stat -f -c '%t %a %f %S %d %c' -- "$1" 2>/dev/null) || return 1
    case $figures in *[!0-9a-f\ ]* | "") return 1 ;; esac
    # shellcheck disable=SC2086  # the figures, split
    set -- "$1" "$2" "${3:-}" $figures
    [ $# -eq 9 ] && [ "$7" -gt 0 ] 2>/dev/null || return 1
    # (the node that sysfs names must be that device: a node of another by that name, as in a /dev
    # that is not the kernel's, holds another superblock)
    if name=$(readlink "/sys/dev/block/$2" 2>/dev/null) && name=${name##*/} && [ -b "/dev/$name" ]; then
        device=/dev/$name
        if ! pev_room_node_of "$device" "$2"; then
            PEV_ROOM_WHY="the node $device is not its device $2 (another device's superblock would be read)"
            return 1
        fi
    fi
    [ -n "$device" ] || { [ -b "$3" ] && device=$3; } || device=
    PEV_ROOM_UNIT=$7 PEV_ROOM_INODES=$8 PEV_ROOM_FREE=$6
    [ "$9" != 0 ] || PEV_ROOM_INODES=-
    case $4 in
        ef53)
            kind=ext4
            # (the superblock at 1024: its magic, the log of its cluster and its read-only
            # features, bigalloc 0x200, little-endian; where it cannot be read, a folder of one
            # block, which takes one unit: a cluster where there is one)
            PEV_ROOM_WHY="its unit of allocation cannot be read (the superblock of ${device:-its device})"
            # (and the room that an inode keeps for extended attributes: its size, less the fixed
            # part of 128 bytes and the extra part, 32 at least; "-" in PEV_ROOM_META where it
            # cannot be read)
            pev_room_ext4_sb "$device" || sb=
            if [ -n "$sb" ]; then
                PEV_ROOM_META=${sb##* } sb=${sb% *}
                [ "${sb#* }" = 0 ] || PEV_ROOM_UNIT=$((1024 << ${sb% *}))
            else
                # (a folder's blocks count an attribute block of its own too: only a folder whose
                # inode holds its attributes shows its unit)
                folder=$(stat -c '%s %b %B' -- "$1" 2>/dev/null) || folder=
                [ "${folder%% *}" = "$7" ] || return 1
                folder=${folder#* }
                PEV_ROOM_UNIT=$((${folder% *} * ${folder#* }))
                [ "$PEV_ROOM_UNIT" -ge "$7" ] || return 1
            fi
            if [ -r "/sys/fs/ext4/$name/reserved_clusters" ]; then
                read -r kept <"/sys/fs/ext4/$name/reserved_clusters" 2>/dev/null || kept=0
                case $kept in "" | *[!0-9]*) kept=0 ;; esac
            fi
            PEV_ROOM_FREE=$(($6 - kept * (PEV_ROOM_UNIT / $7)))
            ;;
        58465342)
            kind=xfs
            # (the superblock, big-endian: its groups' count at 88, its inodes' bytes at 104, its
            # incompatible features at 216, the large extent counts 0x20)
            PEV_ROOM_WHY="the size of its inodes and its allocation groups cannot be read (the superblock of ${device:-its device})"
            sb=$(od -An -v -tu1 -N 220 -- "$device" 2>/dev/null | awk '
                { for (i = 1; i <= NF; i++) b[n++] = $i }
                END {
                    if (n != 220 || b[0] != 88 || b[1] != 70 || b[2] != 83 || b[3] != 66) exit 1
                    isize = b[104] * 256 + b[105]
                    agcount = ((b[88] * 256 + b[89]) * 256 + b[90]) * 256 + b[91]
                    if (isize < 256 || agcount < 1) exit 1
                    printf "%d:%.0f:%d\n", isize, agcount, int(b[219] / 32) % 2
                }') && [ -n "$sb" ] || return 1
            PEV_ROOM_META=$sb
            ;;
        9123683e)
            kind=btrfs
            PEV_ROOM_FREE=$5
            PEV_ROOM_WHY="its metadata's room cannot be read (/sys/fs/btrfs/UUID/allocation/metadata of ${device:-its device})"
            pev_room_btrfs_meta "$device" || return 1
            ;;
        1021994) kind=tmpfs ;;
        # (vfat, whose block is its cluster; an overlay, with the figures of its upper layer)
        4d44 | 794c7630) kind=other ;;
        *)
            PEV_ROOM_WHY="it is of a kind (magic 0x$4) whose spending of room the judge does not know"
            return 1
            ;;
    esac
    PEV_ROOM_KIND=$kind
    PEV_ROOM_FREE=$((PEV_ROOM_FREE * $7 / 1024))
    [ "$PEV_ROOM_FREE" -gt 0 ] || PEV_ROOM_FREE=0
    PEV_ROOM_WHY=''
}

# pev_room_node_of NODE DEV: status 0 when the block device node NODE is the device DEV
# (MAJOR:MINOR), its links followed.
pev_room_node_of() {
    local got
    got=$(stat -L -c '%t %T' -- "$1" 2>/dev/null) && [ -n "${got##*[!0-9a-f ]*}" ] || return 1
    [ "$((0x${got% *})):$((0x${got#* }))" = "$2" ]
}

# pev_room_ext4_sb DEVICE: of the ext4 superblock of DEVICE, into sb: the log of its cluster (of
# 1 KiB), 1 where it has bigalloc (its read-only feature 0x200), and the bytes that each of its
# inodes keeps for extended attributes. Status 1 when it cannot be read.
pev_room_ext4_sb() {
    [ -n "$1" ] || return 1
    sb=$(od -An -v -tu1 -j 1024 -N 352 -- "$1" 2>/dev/null | awk '
        { for (i = 1; i <= NF; i++) b[n++] = $i }
        END {
            if (n != 352 || b[56] + 256 * b[57] != 61267) exit 1
            size = b[88] + 256 * b[89]; extra = b[348] + 256 * b[349]; least = b[350] + 256 * b[351]
            if (least > extra) extra = least
            if (extra < 32) extra = 32
            room = size > 128 + extra ? size - 128 - extra : 0
            printf "%d %d %d\n", b[28] + 256 * b[29], int(b[101] / 2) % 2, room
        }') && [ -n "$sb" ]
}

# pev_room_btrfs_meta DEVICE: PEV_ROOM_META of pev_room_free for the btrfs of DEVICE: the free room
# of its metadata's chunks, the times it keeps them and the KiB of its devices that no chunk holds
# yet, where its metadata may grow ("KIB:FACTOR:UNALLOCATED": room that its data's chunks hold free
# is no room for metadata). Status 1 when it cannot be read.
pev_room_btrfs_meta() {
    local fs dir device
    [ -n "$1" ] || return 1
    # (sysfs names the device's node, /dev/dm-0, where the mount table may name a link to it,
    # /dev/mapper/vg-root)
    device=$(readlink -f -- "$1" 2>/dev/null) && [ -n "$device" ] || device=$1
    for fs in /sys/fs/btrfs/*/; do
        [ -e "$fs/devices/${device##*/}" ] || continue
        dir=$fs/allocation/metadata
        PEV_ROOM_META=$(cd "$dir" 2>/dev/null && {
            cat total_bytes bytes_used bytes_reserved bytes_pinned bytes_may_use bytes_readonly disk_total \
                ../data/disk_total ../system/disk_total 2>/dev/null
            cat "$fs"devices/*/size 2>/dev/null | sed 's/^/S /'
        } | awk '
                $1 == "S" { size += $2 * 512; next }
                { b[n++] = $1 }
                END {
                    if (n != 9 || b[0] <= 0 || size <= 0) exit 1
                    free = b[0] - b[1] - b[2] - b[3] - b[4] - b[5]
                    left = size - b[6] - b[7] - b[8]
                    printf "%.0f:%.0f:%.0f\n", (free > 0 ? int(free / 1024) : 0), int((b[6] + b[0] - 1) / b[0]),
                        (left > 0 ? int(left / 1024) : 0)
                }') && return 0
        return 1
    done
    return 1
}

# pev_room_alone KEY: status 0 when the place KEY (escaped) is a mount point that the restore
# leaves alone (PEV_LEFT_ALONE) or lies below one.
pev_room_alone() {
    local point
    while IFS= read -r point; do
        point=${point%% *}
        [ -n "$point" ] || continue
        case $1/ in "$point"/*) return 0 ;; esac
    done <<EOF_ALONE
$PEV_LEFT_ALONE
EOF_ALONE
    return 1
}

# pev_room_list_root KEY [WORK]: for pev_restore_fits, in the root's folder: the listing of the place
# KEY (escaped), its own file system alone, pev_room_find's records (with WORK, the extended
# attributes of what it holds instead, as pev_room_attrs writes them, WORK its folder); nothing
# where the root has no such place (one that the restore leaves alone is no place of the count:
# pev_room_alone).
# The mount points below it that
# the restore leaves alone or that another listing takes (PEV_RESTORED_THROUGH) are not walked: a
# bind of the root's own file system there (the running system's, a store's) would be walked as
# the place's. find's status.
pev_room_list_root() {
    local key="$1" work="${2:-}" point
    set --
    while IFS= read -r point; do
        point=${point#* }
        point=${point%% *}
        [ -n "$point" ] || continue
        case $point in
            "$key"/?*)
                pev_octal_decoded "$point"
                pev_pattern_literal ".$PEV_DECODED"
                set -- "$@" -o -path "$PEV_RULE"
                ;;
        esac
    done <<EOF_POINTS
$(printf '%s' "$PEV_LEFT_ALONE" | sed 's/^/alone /')
$(printf '%s' "$PEV_RESTORED_THROUGH" | sed 's/^/through /')
EOF_POINTS
    pev_octal_decoded "$key"
    pev_exists ".$PEV_DECODED" || return 0
    if [ $# -gt 0 ]; then
        shift
        set -- ".$PEV_DECODED" -xdev \( "$@" \) -prune -o
    else
        set -- ".$PEV_DECODED" -xdev
    fi
    if [ -n "$work" ]; then
        pev_room_attrs "$work" find "$@" -exec getfattr -h -d -m - -e hex --absolute-names -- {} +
    else
        pev_room_find "$@"
    fi
}

# pev_restore_fits REAL_ROOT REAL_STORE FSTAB RULES ENTRY...: status 0 when the store's trees
# ENTRY... fit onto the file systems below REAL_ROOT that they land on, as the copy spends their
# room; else status 1 and, in PEV_ROOM_REPORT, the file systems that cannot take them, each with its
# figures; status 2, the reason in PEV_ROOM_REPORT, when the room cannot be counted. A tree lands on
# the file system mounted at its place (the innermost mount below REAL_ROOT that the restore writes
# through, pev_restore_mounts), else on the root's (where the mount table shows no mount that holds
# the root, as inside a chroot, the root's own by stat); btrfs subvolumes of one file system count
# as one. A file system takes what the store holds of the trees that land on it, as that file system
# spends its room (by its block size: lib-restore-room.awk), when that, and what the copy holds at
# once while it runs (the new copy of the largest file that it replaces beside the old one, and what
# the files that it makes smaller give back only as it reaches them), is no more than its free room
# (pev_room_free) and what those trees take on it now, which the restore deletes or replaces, less
# a reserve for what the count does not model (lib-restore-room.awk: the higher of a fiftieth of
# what the copy writes there and 8 units; of inodes, of those it makes and 4), the mark of a restore
# begun (PEV_RESTORE_BEGAN, made before the first write where it is missing) an inode too. Left
# out on both sides: what the restore leaves as it is (the rules of RULES, their patterns matched on
# the root and on the store: what the backup left out, the store, PEV_RESTORE_UNTOUCHED) and the
# mounts it leaves alone. Each path is taken once, in one pass over the listings (find and stat,
# each root's place on its own file system), sorted so that the count keeps no more than one path's
# folders, whatever the number of files and rules. The room cannot be counted (status 2) without
# find, stat, awk or sort, or the count's program beside the library
# (PEV_LIB_HOME/lib-restore-room.awk), when the free room of a file system cannot be read, when the
# root or the store cannot be entered or a listing fails, and when the count ends before its end
# (its awk killed, by the out-of-memory killer among others) or gives no line for a file system.
# With PEV_RESTORE_ROOM "resumed" (a restore that a cut stopped), the files of the root that the
# interrupted copy left cut short (the time of the store's file, another length) count as removed
# before the copy, their paths inside the root (escaped) one a line in PEV_ROOM_CUT_SHORT. The
# root's names of PEV_LINKS_SPLIT (escaped, one a line: names of one file whose group the store
# does not share, lib-restore-links.sh) count as removed before the copy too, which makes them anew.
# With PEV_RESTORE_KEEP (lib-restore-kept.sh) what the restore removes that the store lacks stays on
# its file system, kept: none of it counts as freed, and the folders made to keep it count as spent.
pev_restore_fits() {
    local tool work status=0
    PEV_ROOM_REPORT='' PEV_ROOM_CUT_SHORT=''
    for tool in find stat awk sort tr sed od head; do
        command -v $tool >/dev/null 2>&1 && continue
        PEV_ROOM_REPORT="this system has no $tool"
        return 2
    done
    if [ ! -f "${PEV_LIB_HOME:-}/lib-restore-room.awk" ] || [ ! -r "${PEV_LIB_HOME:-}/lib-restore-room.awk" ]; then
        PEV_ROOM_REPORT="its program ${PEV_LIB_HOME:-}/lib-restore-room.awk is missing"
        return 2
    fi
    # Its folder for the sort's temporary files (its memory held to PEV_ROOM_SORT_MEMORY, 32 MiB)
    # and what a listing that fails says; not on the disks it judges, whose every folder stays as
    # it was when it refuses.
    work=$(mktemp -d "${TMPDIR:-/tmp}/pev-room.XXXXXX" 2>/dev/null) || {
        PEV_ROOM_REPORT="it cannot make a folder for its sort in ${TMPDIR:-/tmp}"
        return 2
    }
    pev_room_judge "$work" "$@" || status=$?
    rm -rf -- "$work"
    return $status
}

# pev_room_records: the NUL-ended records of a listing on standard input made lines for the count
# (lib-restore-room.awk): a backslash as \134 and, inside a record, a line end as \012, so that no
# name can end a record or begin another. With PEV_ROOM_LINES (a stat without --printf, as
# BusyBox's: its records end with a line end, and the judge refuses a tree with a name that holds
# one, pev_room_find) the backslashes alone.
pev_room_records() {
    if [ -n "${PEV_ROOM_LINES:-}" ]; then
        sed 's/\\/\\134/g'
        return
    fi
    tr '\n\000' '\000\n' | sed 's/\\/\\134/g; s/\x00/\\012/g'
}

# pev_room_find PATH FIND_ARGUMENT...: find PATH FIND_ARGUMENT... with the records of stat for what
# it finds as the count reads them (pev_room_records), each ended by a NUL; with PEV_ROOM_LINES,
# each ended by a line end, and that of a name that holds one written here: "=" and its figures,
# its name with a backslash as \134 and a line end as \012. One walk, linear in the names in every
# shell: the names without a line end go to stat in batches of find's own, those with one (rare)
# to a loop of their own, each name once; the shell never rebuilds its arguments name by name.
pev_room_find() {
    if [ -z "${PEV_ROOM_LINES:-}" ]; then
        find "$@" -exec stat --printf '%f %s %b %B %h %i %Y %n\0' -- {} +
        return
    fi
    # shellcheck disable=SC2016  # the lister's own expansions
    # (no parentheses around the two: BusyBox's find runs no batch of -exec ... + inside them; the
    # caller's "... -prune -o" binds as loosely as the "-o" between them)
    find "$@" -path "*$PEV_NL*" -exec sh -c 'for p; do
            f=$(stat -c "%f %s %b %B %h %i %Y" -- "$p") || exit 1
            printf "=%s %s\n" "$f" "$(printf "%s\n" "$p" | sed "s/\\\\/\\\\134/g" | sed -n "1h;1!H;\${x;s/\n/\\\\012/g;p;}")"
        done' sh {} + -o -exec stat -c "%f %s %b %B %h %i %Y %n" -- {} +
}

# pev_room_attrs WORK COMMAND...: the extended attributes that COMMAND lists (a getfattr of what
# lies at a path and below it, or a find that runs it; links' own, never followed), as getfattr
# writes them ("# file: NAME", then "NAME=0xHEX" for each, a blank line after each file; in a name
# a line end, a backslash and other bytes escaped "\OOO", a tab and a blank not), each line a
# record as pev_room_find ends them; COMMAND's status. WORK holds its status for a moment.
pev_room_attrs() {
    local status=0 held="$1/attrs"
    shift
    if [ -n "${PEV_ROOM_LINES:-}" ]; then
        "$@"
        return
    fi
    { "$@" || echo "$?" >"$held"; } | tr '\n' '\000'
    [ ! -e "$held" ] || { read -r status <"$held" || status=1; rm -f -- "$held"; }
    return "$status"
}

# pev_room_listed ERRORS COMMAND...: COMMAND's records (pev_room_records), then, where it fails, a
# record "TAB M TAB TEXT" of the first line it wrote to its standard error (into the file ERRORS)
# and last "TAB E TAB STATUS": no record of stat begins with a tab.
pev_room_listed() {
    local errors=$1 status=0 said end='\000'
    shift
    [ -z "${PEV_ROOM_LINES:-}" ] || end='\n'
    {
        "$@" 2>"$errors" || status=$?
        if [ "$status" != 0 ]; then
            said=$(head -n 1 -- "$errors" 2>/dev/null | tr '\t' ' ') || said=
            printf "\\tM\\t%s$end" "$said"
        fi
        printf "\\tE\\t%s$end" "$status"
    } | pev_room_records
}

# pev_room_sorted MEMORY RESUMED COUNT: for pev_room_judge: the lines of the listing's step on
# standard input sorted by their key (sort's options MEMORY) and counted (the program COUNT, -v
# resumed=RESUMED; -v keep=1 with PEV_RESTORE_KEEP, whose kept entries free nothing). With
# PEV_ROOM_SIZING, what the sort would get instead of the count: a line "S LINES BYTES" (an
# "X list ..." line for each listing that failed before it), then "Z".
pev_room_sorted() {
    if [ -n "${PEV_ROOM_SIZING:-}" ]; then
        LC_ALL=C awk -F "$PEV_TAB" '{ n++; b += length($0) + 1 }
            $1 == "" && $2 == "X" { print substr($0, 2) }
            END { printf "S\t%.0f\t%.0f\nZ\n", n, b }'
        return
    fi
    # shellcheck disable=SC2086  # the sort's options, split
    LC_ALL=C sort $1 -t "$PEV_TAB" -k1,1 | LC_ALL=C awk -v resumed="$2" -v keep="${PEV_RESTORE_KEEP:+1}" -f "$3"
}

# pev_room_sort_size STORE ROOT: what the room judge's sort gets (pev_room_judge) for the restore
# of the backup store STORE onto ROOT as the rollback boot runs it (every tree, the paths that it
# leaves as it is: pev_rollback_untouched, pev_restore_unchanged_rules, pev_restore_unsaved_rules
# and the mounts it leaves alone), counted where it runs: ROOT may be the running system's "/",
# and nothing is written but the count's own folder in TMPDIR. "LINES BYTES" on standard output:
# the lines that the sort takes and their bytes, which it holds in memory and in its temporary
# files. Status 2, the reason on standard error, when it cannot be counted.
pev_room_sort_size() (
    # shellcheck disable=SC2034  # read by the steps of pev_restore_held that it runs
    store=$1 root=$2 part=all rules='' entries=0 PEV_RESTORE_REPORT=''
    if ! real_store=$(readlink -f -- "$store") || ! real_root=$(readlink -f -- "$root") || [ ! -d "$real_root" ]; then
        echo "$store or $root can not be resolved" >&2
        exit 2
    fi
    pev_restore_hold 2>/dev/null || {
        echo "the store $store cannot be held" >&2
        exit 2
    }
    set --
    for name in "$held_store"/* "$held_store"/.[!.]* "$held_store"/..?*; do
        pev_restore_part_entry "$name" && set -- "$@" "${name##*/}"
    done
    [ $# -gt 0 ] || { echo "0 0"; exit 0; }
    pev_rollback_untouched "$real_root"
    # shellcheck disable=SC2034  # read by pev_restore_unchanged_rules
    PEV_RESTORE_UNTOUCHED=$PEV_ROLLBACK_UNTOUCHED
    pev_mounts_changed
    pev_mount_table
    pev_fstab_read "${PEV_RUNNING_FSTAB:-/etc/fstab}"
    if ! pev_restore_exclusions "$held_store" "$real_store"; then
        echo "$PEV_EXCLUSIONS_REFUSAL" >&2
        exit 2
    fi
    pev_restore_unchanged_rules
    pev_restore_unsaved_rules "$@" 2>/dev/null
    pev_restore_through_mounts "$@" 2>/dev/null
    if ! PEV_ROOM_SIZING=yes pev_restore_fits "$real_root" "$real_store" "$fstab" "$rules" "$@"; then
        echo "$PEV_ROOM_REPORT" >&2
        exit 2
    fi
    echo "$PEV_ROOM_REPORT"
)

# pev_room_judge WORK REAL_ROOT REAL_STORE FSTAB RULES ENTRY...: pev_restore_fits, its folder WORK.
pev_room_judge() {
    local work=$1 root=$2 store=$3 fstab=$4 rules=$5 line key place point dev fss='' seen='' places=''
    local table need freed shrink trees more big bigpath last kind size why short='' status=0 held
    local count="${PEV_LIB_HOME:-}/lib-restore-room.awk" resumed=0
    local made inodes reserve ireserve grown unalloc began source memory="-S ${PEV_ROOM_SORT_MEMORY:-32M} -T $work" PEV_ROOM_LINES='' attrs=''
    local credit=''
    shift 5
    [ "${PEV_RESTORE_ROOM:-}" != resumed ] || resumed=1
    # (the tools as the count needs them: the image's may lack an option; BusyBox's stat writes
    # records that end with a line end, its sort holds what it sorts in memory)
    if [ "$(stat --printf '%n\0' -- "$work" 2>/dev/null | tr '\000' @)" != "$work@" ]; then
        PEV_ROOM_LINES=$PEV_NL
    elif [ "$(printf 'a\\\nb\000' | pev_room_records 2>/dev/null)" != 'a\134\012b' ]; then
        PEV_ROOM_REPORT="this system's tr or sed cannot make the listing's records lines (a NUL in what sed reads)"
        return 2
    fi
    # shellcheck disable=SC2086  # the sort's options
    LC_ALL=C sort $memory </dev/null >/dev/null 2>&1 || memory=
    pev_restore_mounts "$root" "$store" "$fstab" "$@"
    # The places (escaped), each with the file system that holds it (of a missing one: the root's),
    # and the table's first column: each file system once, with its free room and block size.
    for place; do
        pev_escaped "/$place"
        seen="$seen$PEV_ESCAPED$PEV_NL"
    done
    while IFS= read -r key; do
        [ -n "$key" ] || continue
        case $PEV_NL$places in *"$PEV_NL$key$PEV_TAB"*) continue ;; esac
        # (nothing lands on a mount that the restore leaves alone: its room is not asked, and the
        # count keeps what lies there out on both sides)
        pev_room_alone "$key" && continue
        pev_octal_decoded "$key"
        point=$root$PEV_DECODED
        pev_exists "$point" || point=$root
        source=
        if pev_mount_holder "$point" && [ -n "${PEV_HELD_DEV##*[!0-9:]*}" ]; then
            pev_octal_decoded "$PEV_HELD_SOURCE"
            dev=$PEV_HELD_DEV held=$PEV_HELD_POINT source=$PEV_DECODED
        elif dev=$(pev_fs_number "$point") && [ "$dev" = "$(pev_fs_number "$root")" ]; then
            # (the root's file system mounted outside this system's view, as a chroot's: its own
            # figures, read at the root)
            held=$root
        else
            PEV_ROOM_REPORT="the file system that holds $point is not in the mount table"
            return 2
        fi
        places="$places$key$PEV_TAB$dev$PEV_NL"
        case $PEV_NL$fss in *"${PEV_NL}F$PEV_TAB$dev$PEV_TAB"*) continue ;; esac
        point=${held#"${root%/}"}
        case $held in "${root%/}"/?*) ;; *) point=/ ;; esac
        if ! pev_room_free "$held" "$dev" "$source"; then
            if [ "$point" = / ]; then point="the root's file system"; else point="the $point file system"; fi
            PEV_ROOM_REPORT="the room of $point (device $dev) cannot be counted: $PEV_ROOM_WHY"
            return 2
        fi
        # (on tmpfs the count credits the room of its inodes that the extended attributes of the
        # root's entries that go give back: the root's sets are listed there too)
        [ "$PEV_ROOM_KIND" != tmpfs ] || credit="$credit$dev$PEV_NL"
        pev_escaped "$point"
        fss="${fss}F$PEV_TAB$dev$PEV_TAB$PEV_ROOM_FREE$PEV_TAB$PEV_ESCAPED$PEV_TAB$PEV_ROOM_UNIT$PEV_TAB"
        fss="$fss$PEV_ROOM_INODES$PEV_TAB$PEV_ROOM_KIND$PEV_TAB$PEV_ROOM_META$PEV_NL"
    done <<EOF_PLACES
$seen$PEV_RESTORED_THROUGH
EOF_PLACES
    # (an extended attribute set that an inode of ext4 or XFS cannot hold takes a block of its own,
    # a cluster on bigalloc; btrfs keeps them in its metadata, tmpfs charges them to its inodes:
    # the store's sets, listed by getfattr)
    case $fss in
        *"${PEV_TAB}ext4$PEV_TAB"* | *"${PEV_TAB}xfs$PEV_TAB"* | *"${PEV_TAB}btrfs$PEV_TAB"* | *"${PEV_TAB}tmpfs$PEV_TAB"*)
            attrs=1
            if ! command -v getfattr >/dev/null 2>&1; then
                PEV_ROOM_REPORT="this system has no getfattr, which lists the extended attributes that the copy writes onto ext4, XFS, btrfs and tmpfs"
                return 2
            fi
            ;;
    esac
    # shellcheck disable=SC2086  # the sort's options, split
    table=$(
        {
            printf '%s' "$fss"
            printf '%s\n' "$rules" | sed -n "s/^L \(..*\)\$/K$PEV_TAB\1\//p"
            printf '%s' "$PEV_LEFT_ALONE" | sed -n "s/^\([^ ][^ ]*\) .*\$/K$PEV_TAB\1\//p"
            printf '%s' "${PEV_LINKS_SPLIT:-}" | sed -n "s/^\(..*\)\$/U$PEV_TAB\1\//p"
            while IFS= read -r line; do
                case $line in "P /"?*) ;; *) continue ;; esac
                { pev_keep_matches "$root" "${line#P }"; pev_keep_matches "$store" "${line#P }"; } |
                    sed "s/^/K$PEV_TAB/; s/\$/\//"
            done <<EOF_RULES
$rules
EOF_RULES
            printf '%s' "$places" | sed "s/^\([^$PEV_TAB]*\)$PEV_TAB/P$PEV_TAB\1\/$PEV_TAB/"
            while IFS="$PEV_TAB" read -r key dev; do
                [ -n "$key" ] || continue
                printf '\tW\tR\t%s/\n' "$key"
                if ! cd -- "$root" 2>/dev/null; then
                    printf '\tE\tcd\n'
                else
                    pev_room_listed "$work/said" pev_room_list_root "$key"
                fi
                case $PEV_NL$credit in *"$PEV_NL$dev$PEV_NL"*) ;; *) continue ;; esac
                printf '\tW\tV\t%s/\n' "$key"
                if ! cd -- "$root" 2>/dev/null; then
                    printf '\tE\tcd\n'
                else
                    pev_room_listed "$work/said" pev_room_list_root "$key" "$work"
                fi
            done <<EOF_PLACES
$places
EOF_PLACES
            for place; do
                pev_escaped "/$place"
                printf '\tW\tS\t%s/\n' "$PEV_ESCAPED"
                if ! cd -- "$store" 2>/dev/null; then
                    printf '\tE\tcd\n'
                else
                    pev_room_listed "$work/said" pev_room_find "./$place"
                fi
                [ -n "$attrs" ] || continue
                printf '\tW\tA\t%s/\n' "$PEV_ESCAPED"
                if ! cd -- "$store" 2>/dev/null; then
                    printf '\tE\tcd\n'
                else
                    pev_room_listed "$work/said" pev_room_attrs "$work" getfattr -h -R -P -d -m - -e hex --absolute-names -- "./$place"
                fi
            done
        } | LC_ALL=C awk -v step=lines -f "$count" | pev_room_sorted "$memory" "$resumed" "$count"
    ) || status=$?
    # A count that did not end, or that cannot be trusted: no restore.
    case $PEV_NL$table in
        *"${PEV_NL}Z") ;;
        *)
            PEV_ROOM_REPORT="its count ended before its end (awk's status $status: killed, for want of memory among others)"
            return 2
            ;;
    esac
    while IFS="$PEV_TAB" read -r kind key dev place status why; do
        case $kind in
            X) ;;
            D)
                PEV_ROOM_CUT_SHORT="$PEV_ROOM_CUT_SHORT$key$PEV_NL"
                continue
                ;;
            *) continue ;;
        esac
        if [ "$key" = attrs ]; then
            PEV_ROOM_REPORT="the extended attributes that the copy writes onto the file system of device $dev cannot be counted:"
            PEV_ROOM_REPORT="$PEV_ROOM_REPORT the room its inodes keep for them is unknown (its superblock cannot be read)"
            return 2
        fi
        if [ "$key" = cut ]; then
            PEV_ROOM_REPORT="its count got the listing in part only (the sort, whose memory is ${PEV_ROOM_SORT_MEMORY:-32M} and"
            PEV_ROOM_REPORT="$PEV_ROOM_REPORT whose temporary files go to $work, or the step that reads the listing, ended early)"
            [ -n "$memory" ] || PEV_ROOM_REPORT="its count got the listing in part only (the sort, which holds it all in memory"
            [ -n "$memory" ] || PEV_ROOM_REPORT="$PEV_ROOM_REPORT here, or the step that reads the listing, ended early)"
            return 2
        fi
        pev_octal_decoded "${place%/}"
        case $dev in
            R | V) point="the root's ${root%/}$PEV_DECODED" ;;
            *) point="the store's ${store%/}$PEV_DECODED" ;;
        esac
        case $status in
            cd) PEV_ROOM_REPORT="$point cannot be listed (the folder above it cannot be entered)" ;;
            unended) PEV_ROOM_REPORT="the listing of $point did not end" ;;
            garbled) PEV_ROOM_REPORT="the listing of $point holds a record that stat did not write" ;;
            *) PEV_ROOM_REPORT="the listing of $point failed (find's status $status)" ;;
        esac
        case $dev:$status in
            [AV]:cd | [AV]:unended) PEV_ROOM_REPORT="$PEV_ROOM_REPORT (its extended attributes)" ;;
            [AV]:garbled) PEV_ROOM_REPORT="the listing of the extended attributes of $point holds a line that getfattr did not write" ;;
            A:*) PEV_ROOM_REPORT="the listing of the extended attributes of $point failed (getfattr's status $status)" ;;
            V:*) PEV_ROOM_REPORT="the listing of the extended attributes of $point failed (find's status $status)" ;;
        esac
        pev_octal_decoded "$why"
        [ -z "$PEV_DECODED" ] || PEV_ROOM_REPORT="$PEV_ROOM_REPORT: $PEV_DECODED"
        return 2
    done <<EOF_TABLE
$table
EOF_TABLE
    if [ -n "${PEV_ROOM_SIZING:-}" ]; then
        PEV_ROOM_REPORT=$(printf '%s\n' "$table" | sed -n "s/^S$PEV_TAB\([0-9]*\)$PEV_TAB\([0-9]*\)\$/\1 \2/p")
        return 0
    fi
    while IFS="$PEV_TAB" read -r kind dev line; do
        [ "$kind" = F ] || continue
        case $PEV_NL$table in *"${PEV_NL}T$PEV_TAB$dev$PEV_TAB"*) continue ;; esac
        PEV_ROOM_REPORT="its count gives no line for the file system of device $dev"
        return 2
    done <<EOF_FSS
$fss
EOF_FSS
    # The table read back, a file system a line; of the largest files that both sides hold, the
    # first that the copy replaces (rsync asked) needs its room beside the rest, whether or not
    # the rest fits, so that the shortfall is whole. Its inodes: those the copy makes less those
    # it frees, against the free ones.
    # (the mark of a restore begun, PEV_RESTORE_BEGAN, is the restore's own entry: an inode more on
    # the file system that holds its folder)
    began=
    if [ -n "${PEV_RESTORE_BEGAN:-}" ] && ! pev_exists "$PEV_RESTORE_BEGAN"; then
        began=$(pev_fs_number "${PEV_RESTORE_BEGAN%/*}/") || began=
    fi
    while IFS="$PEV_TAB" read -r kind dev free point need freed shrink records trees more made inodes reserve ireserve grown unalloc; do
        [ "$kind" = T ] || continue
        [ "$dev" != "$began" ] || made=$((made + 1))
        pev_octal_decoded "$point"
        if [ "$PEV_DECODED" = / ]; then point="the root's file system"; else point="the $PEV_DECODED file system"; fi
        big=0 bigpath='' last='' why=
        while IFS="$PEV_TAB" read -r kind key size line; do
            [ "$kind" = C ] && [ "$key" = "$dev" ] || continue
            last=$size
            pev_octal_decoded "$line"
            pev_restore_replaces "$store" "$root" "$PEV_DECODED" || continue
            big=$size bigpath=$PEV_DECODED
            break
        done <<EOF_LARGEST
$table
EOF_LARGEST
        [ "$big" = 0 ] || why="the new copy of $bigpath ($big KiB) beside the old one until it replaces it, "
        # (more of them than were listed, each no larger than the last: one may be replaced)
        if [ -z "$bigpath" ] && [ "$more" = 1 ]; then
            big=$last
            why="the new copy of one of the files it may replace (at most $big KiB) beside the old one, "
        fi
        pev_octal_decoded "$trees"
        trees=$PEV_DECODED
        if [ $((need + reserve + shrink + records + big)) -gt $((free + freed)) ]; then
            [ "$shrink" = 0 ] || why="$why$shrink KiB that the files it makes smaller give back only as it reaches them, "
            short="$short${short:+; }$point (device $dev) cannot take $trees: needed $need KiB and a reserve of"
            short="$short $reserve KiB, and $((big + shrink + records)) KiB more while the copy runs (${why:+${why}and }$records KiB"
            short="$short for the file system's own records of what it writes), free $free KiB, freed by the restore $freed KiB"
            short="$short ($((need + reserve + shrink + records + big - free - freed)) KiB short)"
        fi
        if [ "${grown:-0}" -gt "${unalloc:-0}" ]; then
            short="$short${short:+; }$point (device $dev) cannot take $trees: its metadata needs $grown KiB more of its"
            short="$short disks (what its chunks lack, as many times as it keeps it, with a reserve), and $unalloc KiB of"
            short="$short them are in no chunk yet (the free room of its data's chunks is none for metadata)"
            short="$short ($((grown - unalloc)) KiB short)"
        fi
        if [ "$inodes" != - ] && [ $((made + ireserve)) -gt "$inodes" ]; then
            short="$short${short:+; }$point (device $dev) cannot take $trees: the copy makes $made inodes more than it"
            short="$short frees and a reserve of $ireserve inodes, free $inodes inodes ($((made + ireserve - inodes)) inodes short)"
        fi
    done <<EOF_TABLE
$table
EOF_TABLE
    PEV_ROOM_REPORT=$short
    [ -n "$short" ] || return 0
    return 1
}

# pev_restore_room ENTRY...: room for the trees, each on the file system it lands on, before the
# first write (pev_restore_fits; reads real_root, real_store, store, root, part, fstab and rules of
# pev_restore_held). PEV_RESTORE_ROOM "all": the rollback's /boot too, restored after the rest;
# "no": judged before. Status 1, with the figures, when the trees do not fit, or with the reason
# when their room cannot be counted. "resumed": a restore that an earlier boot began and a cut
# stopped (the rollback's began mark was there), whose room that boot judged before the first
# write. It is never refused now: the root is restored in part already, and a refusal would keep
# it so for good. What its interrupted copy left counts as its first judge counted it: rsync's
# temporaries go before the first copy (--delete-before), and the files it left cut short are
# removed before the copy (PEV_ROOM_CUT_SHORT, pev_restore_cut_short), which would otherwise need
# their new copies beside them; a count that finds the trees short, or that cannot count, is
# reported, and the copy runs, failing only where room really lacks.
pev_restore_room() {
    local status=0
    PEV_ROOM_CUT_SHORT=
    [ "${PEV_RESTORE_ROOM:-}" != no ] || return 0
    if [ "${PEV_RESTORE_ROOM:-}" = all ] && [ "$part" = but-boot ] && pev_exists "$real_store/boot"; then
        pev_restore_fits "$real_root" "$real_store" "$fstab" "$rules" "$@" boot
    else
        pev_restore_fits "$real_root" "$real_store" "$fstab" "$rules" "$@"
    fi || status=$?
    [ $status != 0 ] || return 0
    if [ "${PEV_RESTORE_ROOM:-}" = resumed ]; then
        echo "pev_restore_store: the restore resumes one that an earlier boot began, whose room was judged" \
            "before its first write: it is not refused now (${PEV_ROOM_REPORT}); the copy runs, and fails only" \
            "where room really lacks" >&2
        return 0
    fi
    if [ $status = 1 ]; then
        echo "pev_restore_store: the backup in $store does not fit onto $root: $PEV_ROOM_REPORT; nothing is restored" >&2
    else
        echo "pev_restore_store: the room that the backup in $store takes on $root cannot be counted:" \
            "$PEV_ROOM_REPORT; refused, since a copy that lacks room stops half-way; nothing is restored" >&2
    fi
    return 1
}
