#!/bin/sh
# lib-restore-mounts.sh, of the boot library (sourced by lib.sh): which mounts below a root a
# restore writes through and which it leaves alone. Only the system disk's own file systems are
# restored through: those of the fstab the boot step mounted by (the root's, the rollback's copy of
# it when it resumes, or the store's copy) that the boot step mounted itself, or that are the
# devices the fstab names by what the devices themselves say, shown whole and mounted nowhere else
# by the running system (pev_mount_left_alone, pev_restore_mounts). Needs lib-common.sh and
# lib-fstab.sh, lib-mount-table.sh, lib-host-fs.sh.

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
# pev_mount_fields, below ROOT: status 0 and why in PEV_WHY when a restore leaves it alone. Only the
# system disk's own file systems are restored through: one that FSTAB (the fstab the step mounted
# by: ROOT's etc/fstab, the rollback's copy of it, or the store's copy) places there, shown whole
# (its root, or the subvol= that FSTAB names), that is the device FSTAB names by what the device
# itself says, that the running system mounts nowhere else, and that is neither the running root's
# file system (PEV_RUNNING_DEV), nor ROOT's own (PEV_ROOT_DEV: a folder of it bound below it), nor
# the store's (PEV_STORE_DEV, unless the store lies in it). A btrfs subvolume that FSTAB places
# there is a file system of its own on the device of the root or the store, unless it shows their
# folder or one above it. The device: the one that FSTAB's first field leads to (UUID=, LABEL=,
# PARTUUID=, PARTLABEL=, a /dev path), by device number the mounted one (of btrfs, whose mounts have
# numbers of their own: the file system's own id is the UUID that blkid reads on the device, and the
# device one of its members), and, when named by a tag, carrying it by what blkid reads on it, and
# the only disk that does. A mount that this library made for an entry of ROOT's fstab
# (pev_own_mount) is the system disk's own unless it is seen again as above or mounted elsewhere.
# PEV_WHY_FOREIGN is "yes" when it is left alone as another file system than the one that belongs
# there (not as a second view of the running root's, ROOT's or the store's file system).
pev_mount_left_alone() {
    local root="$1" store="$2" fstab="$3" rel="${PEV_M_POINT#"$1"}" device='' node got fs_uuid='' others
    local m_dev="$PEV_M_DEV" m_root="$PEV_M_ROOT" m_point="$PEV_M_POINT" m_type="$PEV_M_TYPE" m_source="$PEV_M_SOURCE"
    local m_super="$PEV_M_SUPER" placed='' same
    PEV_WHY='' PEV_WHY_FOREIGN=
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
    # A mount that this boot step made from ROOT's fstab (pev_host_mount, pev_fstab_mount) is the
    # host's own: the device was found, waited for and mounted by that entry; no other look-up of
    # it judges it again.
    PEV_WHY_FOREIGN=yes
    if pev_own_mount "$PEV_M_ID"; then
        PEV_WHY_FOREIGN=
        if pev_mounted_elsewhere "$root" "$PEV_ROOT_ID" "$m_dev" "$m_root"; then
            PEV_WHY="the running system mounts the $m_type $m_source mounted there (device $m_dev) at $PEV_ELSEWHERE"
            PEV_WHY="$PEV_WHY too: a restore through it would change the running system's files"
            PEV_WHY_FOREIGN=yes
            return 0
        fi
        return 1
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
# those of them that hold another file system than the one that belongs there (PEV_WHY_FOREIGN),
# one POINT a line into PEV_LEFT_FOREIGN; the others, which it restores through, one POINT a line
# into PEV_RESTORED_THROUGH.
pev_restore_mounts() {
    local root="${1%/}" store="$2" fstab="$3" line found entry candidates=''
    local later point root_as
    shift 3
    # (ROOT "/", as the running system's count of pev_room_sort_size has it: "" before the paths)
    pev_escaped "$root"
    root_as=$PEV_ESCAPED
    PEV_LEFT_ALONE= PEV_LEFT_FOREIGN= PEV_RESTORED_THROUGH= PEV_RUNNING_DEV='' PEV_ROOT_DEV='' PEV_ROOT_ID='' PEV_STORE_DEV=''
    pev_mount_holder / && PEV_RUNNING_DEV=$PEV_HELD_DEV
    pev_mount_holder "${root:-/}" && PEV_ROOT_DEV=$PEV_HELD_DEV PEV_ROOT_ID=$PEV_HELD_ID
    pev_mount_holder "$store" && PEV_STORE_DEV=$PEV_HELD_DEV
    PEV_ROOT_SHOWN=$(pev_mount_shown "${root:-/}") || PEV_ROOT_SHOWN=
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
        [ -z "$PEV_WHY_FOREIGN" ] || PEV_LEFT_FOREIGN="$PEV_LEFT_FOREIGN${point#"$root_as"}$PEV_NL"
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
