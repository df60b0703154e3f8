# lib-restore-room.awk, of the boot library (beside lib.sh): the room judge's count for
# pev_restore_fits (lib-restore-room.sh), in two steps that a sort joins, so that neither keeps more
# than the folders open on one path (and the names of the files with more than one link):
#
#   ... | awk -v step=lines -f lib-restore-room.awk | LC_ALL=C sort -t TAB -k1,1 | awk -f lib-restore-room.awk
#
# It runs alike in mawk, gawk and BusyBox awk: every figure is carried as a double and written
# with "%.0f" (exact up to 2^53), never with "%d", nor made text by the awk's own conversion.
# Fields are split by tabs; every path is a KEY: escaped as pev_escaped writes it (a backslash, a
# blank, a tab and a line end as \134, \040, \011, \012), with a "/" after it ("/var/lib/").
#
# Step "lines" reads what the judge knows, then the listings:
#   F DEV FREE POINT UNIT INODES KIND META
#                            a file system: its free KiB, its mount point (a KEY without the "/"
#                            after it), the bytes of its unit of allocation (the cluster of an
#                            ext4 with bigalloc), its free inodes ("-": no limit), its KIND (ext4,
#                            xfs, btrfs, tmpfs or other: how it spends its room) and, on btrfs,
#                            its metadata's free KiB, the times it keeps it and the KiB of its
#                            disks that no chunk holds ("KIB:FACTOR:UNALLOCATED"),
#                            on XFS "INODE:AGCOUNT:NREXT64" (the bytes of an inode, its
#                            allocation groups, 1 where a file may have 2^48 extents), on ext4 the
#                            bytes that an inode keeps for extended attributes ("-" elsewhere, and
#                            on an ext4 whose superblock cannot be read)
#   K KEY                    a path kept as it is (nothing below it is counted)
#   U KEY                    a name of the root's that is removed before the copy (a name of a
#                            file of more names whose group the store does not share), which
#                            the copy makes anew: never a file that it replaces
#   P KEY DEV                a place where the store's trees land, on the file system DEV
#   <tab>W SIDE KEY          a listing begins: SIDE R for the root's (of the place KEY, its own
#                            file system alone), S for the store's (of its entry KEY); its lines
#                            are the records of stat --printf '%f %s %b %B %h %i %Y %n\0' of each
#                            path that find gives at the top of that side (./var, ./var/lib, ...),
#                            made lines by pev_room_records: in the name a backslash as \134 and a
#                            line end as \012, so that a record is one line, whatever the name, and
#                            begins with a digit
#   <tab>W A KEY             the store's extended attributes of its entry KEY begin: the lines of
#                            getfattr (pev_room_attrs), made lines as the records are
#   <tab>W V KEY             the same of the root's place KEY (on tmpfs, whose count credits
#                            them), its own file system alone
#   <tab>M TEXT              what find or stat said of a listing that failed (its first line)
#   <tab>E STATUS            the listing ended, with its status (no record begins with a tab)
# and writes one line an entry, "KEY SIDE WALK TYPE LENGTH BYTES LINKS INODE TIME NAMELENGTH"
# (BYTES what it takes where it lies, TIME its modification time in whole seconds; for each entry
# with extended attributes one "KEY A WALK a EXT4 XFS BIG COUNT TMPFS", V for the root's: their
# bytes as ext4 and XFS keep them, the names' and values' lengths "N:V,..." of those that XFS may
# keep in blocks of their own ("-": none), their number and their bytes as tmpfs charges them), those it read
# before ("" KIND ...: the first field empty, so that they come first), a line "" X list SIDE KEY
# STATUS TEXT for a listing that failed or did not end, and last "" N COUNT, the number of entries
# written.
#
# The second step reads them sorted by their KEY: every path's entries together (the root's before
# the store's) and a folder's before those below it. It counts, for each file system, what the
# store's trees take there as that file system spends its room (need), in its unit: a file its
# length rounded up to the unit (the store's own rounding is not carried over); a file whose blocks
# are fewer than its length (its holes stay holes, --sparse, or the store keeps its data in the
# inode) what it holds rounded up to the unit, at least one unit and no more than its length's; a
# folder at least one unit, more for a large one (its entries as ext4 lays them, leaf blocks half
# full at worst; tmpfs none); a symbolic link longer than the file system keeps in its inode one
# unit; a file of more names once. On btrfs, what a file system keeps in its metadata (small files,
# folders, links, every entry's items, the checksums of the data) is counted apart (META_NEED),
# against the metadata's free room, and what it lacks there is taken from the data's room as many
# times as the metadata is kept (the factor in the F line's META, "KIB:FACTOR"). What the root
# holds there and the restore deletes counts as freed, by its blocks (a file of more names once all
# of them go; with -v keep=1, what the store lacks is kept, not deleted: it frees nothing, and the
# kept folder's folders on its way are made, a unit and an inode each); a folder that both sides hold stays, taking its blocks of now or what the store's
# needs, the larger. The files that both sides hold are those the copy may replace: rsync writes
# each new copy beside the old one and renames it, and --delete-before frees what goes before the
# first copy, so a file system must take at once, beside what the trees take once restored, what
# the files made smaller give back only as the copy reaches them (shrink) and, of the file that it
# replaces while the most stays to be done, the smaller of its two copies (with -v resumed=1, for a
# restore that resumes one that a cut stopped: a file of the root with the time of the store's file
# and another length is one that the interrupted copy left cut short, removed before the copy:
# freed, and never replaced; a line "D KEY" names it); and the file system's own records of what it
# writes (the extent blocks of ext4 and XFS, which the listing does not show), 4 KiB a MiB (RECORDS;
# on XFS 8 KiB a MiB, its new inodes' chunks of 64 and 1 MiB for what it reserves as it
# allocates: a rename into a large folder reserves the blocks that the folder may grow by). An
# entry's extended attributes that its inode cannot hold take a block (attrs_spent; on XFS a leaf
# and the remote blocks of its large values; on btrfs items of its metadata; on tmpfs the room of
# its inodes, 1 KiB each, by their bytes, less those of the root's entries that go). Inodes: each entry of the store that the root lacks (a file of more names once) makes
# one, one more for the temporary of the file being replaced; each entry of the root that the
# restore deletes frees one. Folders are never files that are made smaller or replaced. What lies
# below a kept path is never counted, and a place inside another takes what lies below it. Output:
# one line a file system "T DEV FREE POINT NEED FREED SHRINK RECORDS TREES MORE INODES_NEED
# INODES_FREE RESERVE INODES_RESERVE GROWN UNALLOCATED" (TREES "-", the figures 0, where every place on it is kept;
# INODES_NEED the inodes it makes less those it frees, INODES_FREE "-" where the file system has no
# limit; RESERVE the KiB kept free beyond the count for what it does not model, as the backups
# keep theirs: the higher of a fiftieth of what the copy writes there, NEED (less the files of the
# root of the store's file's length and time, which it leaves), SHRINK and RECORDS,
# and 8 units (on XFS 16 blocks an allocation group at least), on XFS with a quarter more than
# what it holds back for each file the copy writes until it is written out; INODES_RESERVE the same of
# the inodes it makes, 4 at least; on btrfs GROWN the KiB of its disks that its metadata takes
# beyond its chunks' free room, with a fiftieth more, as many times as it keeps it, and
# UNALLOCATED those that no chunk holds, where it can grow; elsewhere 0 and 0), each followed
# by the largest files that both sides hold ("C DEV KIB KEY", KIB the smaller copy, the largest
# first, at most 16) where that much does not fit beside the rest (MORE is 1 when more such files
# were not listed); a line "X ..." for each listing that failed ("X list SIDE KEY STATUS TEXT"), one
# "X attrs DEV" for an ext4 whose inodes' room for attributes is unknown where the store holds some, and
# one "X cut SEEN WRITTEN" when fewer entries came than the first step wrote (the sort or the first
# step ended early); and last a line "Z": without it the count did not end.
BEGIN { FS = "\t"; M = 16; RESERVE_SHARE = 50; RESERVE_UNITS = 8; RESERVE_INODES = 4; XFS_HOLD = 1.25 }

# kib(BYTES): BYTES as whole KiB, rounded up, as text.
function kib(b) { return sprintf("%.0f", int((b + 1023) / 1024)) }
# up(BYTES, UNIT): BYTES rounded up to whole UNITs, in bytes.
function up(b, u) { return int((b + u - 1) / u) * u }

# ---- step "lines"
function unended() { if (open) printf "\tX\tlist\t%s\t%s\tunended\t%s\n", side, walk, said; open = 0 }
step == "lines" && /^\tW\t/ { unended(); side = $3; walk = $4; open = 1; said = ""; afile = ""; next }
step == "lines" && /^\tM\t/ { if (open && said == "") said = $3; next }
step == "lines" && /^\tE\t/ {
    if (open && (side == "A" || side == "V") && $3 == "0" && afile != "") attrs_end()
    if (open && $3 != "0") printf "\tX\tlist\t%s\t%s\t%s\t%s\n", side, walk, $3, said
    open = 0; next
}
# The store's extended attributes, as getfattr writes them (pev_room_attrs): of each file its
# set's bytes as ext4 keeps them (each an entry of 16 bytes, its name without its namespace's
# prefix and its value, each rounded up to 4) and as XFS keeps them in an inode (3 bytes, the name
# and the value), in a line "KEY A WALK a EXT4 XFS".
function attrs_end(   path, out, k, c) {
    path = afile; afile = ""
    if (substr(path, 1, 2) != "./") {
        printf "\tX\tlist\t%s\t%s\tgarbled\t%s\n", side, walk, said
        open = 0; return
    }
    # (getfattr's escapes: those that a KEY keeps stay, the others made their bytes again)
    out = ""
    while ((k = match(path, /\\[0-7][0-7][0-7]/)) > 0) {
        c = substr(path, k + 1, 3)
        out = out substr(path, 1, k - 1)
        if (c == "134" || c == "040" || c == "011" || c == "012") out = out "\\" c
        else out = out sprintf("%c", substr(c, 1, 1) * 64 + substr(c, 2, 1) * 8 + substr(c, 3, 1))
        path = substr(path, k + 4)
    }
    path = substr(out path, 2)
    gsub(/ /, "\\040", path); gsub(/\t/, "\\011", path)
    printf "%s/\t%s\t%s\ta\t%.0f\t%.0f\t%s\t%.0f\t%.0f\t0\n", path, side, walk, aext, axfs, (abig == "" ? "-" : abig), acount, atmp
    written++
}
step == "lines" && open && (side == "A" || side == "V") {
    line = $0; gsub(/\\134/, "\\", line)
    if (substr(line, 1, 8) == "# file: ") {
        if (afile != "") attrs_end()
        afile = substr(line, 9); aext = 0; axfs = 0; abig = ""; acount = 0; atmp = 0; next
    }
    if (line == "") { if (afile != "") attrs_end(); next }
    if (afile == "") {
        printf "\tX\tlist\t%s\t%s\tgarbled\t%s\n", side, walk, said
        open = 0; next
    }
    # (NAME=VALUE: the last "=", as no value in hexadecimal holds one)
    for (i = length(line); i > 0 && substr(line, i, 1) != "="; i--) ;
    v = 0; aname = line
    if (i > 0) {
        aname = substr(line, 1, i - 1); value = substr(line, i + 1)
        v = value ~ /^0x[0-9a-fA-F]*$/ ? (length(value) - 2) / 2 : length(value)
    }
    n = length(aname) - 3 * gsub(/\\[0-7][0-7][0-7]/, "&", aname)
    # (tmpfs: the value, the whole name with its end and 40 bytes of its own record; the root's
    # ACLs, which tmpfs keeps apart, give none back)
    if (side == "A" || aname !~ /^system\.posix_acl_/) atmp += 41 + n + v
    acount++
    if (aname ~ /^system\.posix_acl_(access|default)$/) n = 0
    else if (aname ~ /^user\./) n -= 5
    else if (aname ~ /^trusted\./) n -= 8
    else if (aname ~ /^security\./) n -= 9
    aext += 16 + int((n + 3) / 4) * 4 + int((v + 3) / 4) * 4
    axfs += 3 + n + v
    # (XFS keeps a value past 3/4 of a block of its leaf in blocks of its own: the name and the
    # value of each one that may be, past 3/4 of its smallest block, 512 bytes)
    if (3 + n + v >= 384) abig = abig (abig == "" ? "" : ",") n ":" v
    next
}
step == "lines" && open {
    # (a record of a name with a line end that pev_room_find wrote itself, escaped, when stat
    # ends its records with line ends: the backslashes that pev_room_records escaped again, back)
    if (substr($0, 1, 1) == "=") { $0 = substr($0, 2); gsub(/\\134/, "\\") }
    if ($0 !~ /^[0-9a-f]+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ -?[0-9]+ \.\//) {
        printf "\tX\tlist\t%s\t%s\tgarbled\t%s\n", side, walk, said
        open = 0; next
    }
    split($0, stated, " ")
    # (the kind of file: the mode's bits above its permissions, in hexadecimal)
    ftype = substr(stated[1], 1, length(stated[1]) - 3)
    ftype = ftype == "8" ? "f" : ftype == "4" ? "d" : ftype == "a" ? "l" : "o"
    path = $0
    for (i = 1; i <= 7; i++) path = substr(path, index(path, " ") + 1)
    path = substr(path, 2)
    name = path; sub(/.*\//, "", name)
    # (the name's own length: each escape of pev_room_records stands for one byte)
    n = length(name) - 3 * gsub(/\\/, "\\", name)
    gsub(/ /, "\\040", path); gsub(/\t/, "\\011", path)
    printf "%s/\t%s\t%s\t%s\t%s\t%.0f\t%s\t%s\t%s\t%.0f\n", path, side, walk, ftype, stated[2], stated[3] * stated[4], stated[5], stated[6], stated[7], n
    written++
    next
}
step == "lines" && /^[FKPU]\t/ { print "\t" $0; next }
step == "lines" { next }

# ---- the count
# above(Q): of the paths above Q and Q itself, kept_above set when one is kept, place_above the
# innermost place.
function above(q,   i, pre) {
    kept_above = 0; place_above = ""
    for (i = 2; i <= length(q); i++) {
        if (substr(q, i, 1) != "/") continue
        pre = substr(q, 1, i)
        if (pre in K) { kept_above = 1; return }
        if (pre in P) place_above = pre
    }
}
function candidate(fs, size, key,   i, n) {
    n = cn[fs] + 0
    if (n == M && size <= cs[fs, n]) { cmore[fs] = 1; return }
    if (n == M) cmore[fs] = 1; else cn[fs] = ++n
    for (i = n; i > 1 && cs[fs, i - 1] < size; i--) { cs[fs, i] = cs[fs, i - 1]; ck[fs, i] = ck[fs, i - 1] }
    cs[fs, i] = size; ck[fs, i] = key
}
# The bytes of a folder's entry of a name NAMELENGTH long, as ext4 lays it (XFS: its leaf's 8
# bytes more).
function entry_bytes(n, fs) { return int((n + 11) / 4) * 4 + (fskind[fs] == "xfs" ? 8 : 0) }
# The bytes a folder whose entries take BYTES takes on a file system of units of BS bytes: one
# unit while they fit beside "." and ".."; else the index block, the leaf blocks half full, and
# the index's own blocks where the first cannot point at every leaf. On tmpfs none.
function folder_bytes(bytes, bs, fs,   leaves, blocks) {
    if (fskind[fs] == "tmpfs") return 0
    if (bytes + 24 <= bs) return bs
    leaves = int((2 * bytes + bs - 1) / bs)
    blocks = 1 + leaves
    if (leaves > int((bs - 32) / 8)) blocks += int((leaves * 8 + bs - 9) / (bs - 8))
    return blocks * bs
}
# The bytes of btrfs's metadata for an entry of a name NAMELENGTH long: its inode, its name's
# three items and an extent's, their leaves half full, and what it keeps inline.
function meta_bytes(n, inline) { return 2 * (480 + 3 * n + inline) }
# The bytes that the store's entry of TYPE, LENGTH bytes long and taking BYTES in the store, takes
# on the file system FS (unit BS); on btrfs, what it takes of the metadata goes to mneed.
function spent(fs, type, length_, bytes, links, inode, namelen, bs,   most, kind) {
    kind = fskind[fs]
    if (links > 1 && type == "f") {
        if ((fs, inode) in named) {
            # (tmpfs counts every name of a file as an inode)
            if (kind == "btrfs") mneed[fs] += meta_bytes(namelen, 0); else if (kind == "tmpfs") inodes_made[fs]++
            return 0
        }
        # (the names that land on another file system are another copy there)
        named[fs, inode] = 1
    }
    inodes_made[fs]++
    if (kind == "btrfs") {
        # (data of 2048 bytes or less inline, with the items; a checksum of 4 bytes a block)
        if (type == "f" && length_ > 2048) {
            mneed[fs] += meta_bytes(namelen, 0) + 2 * 4 * int((length_ + bs - 1) / bs)
        } else {
            mneed[fs] += meta_bytes(namelen, type == "f" || type == "l" ? length_ : 0)
            return 0
        }
    } else {
        if (type == "l") return length_ >= (kind == "tmpfs" ? 128 : 60) ? bs : 0
        if (type != "f") return 0
    }
    if (length_ == 0) return 0
    most = up(length_, bs)
    if (bytes >= length_) return most
    bytes = up(bytes, bs)
    if (bytes < bs) bytes = bs
    return bytes > most ? most : bytes
}
# kept_way(FS, KEY): the folders that the kept folder on FS holds on the way to KEY (its path's
# folders, and the kept folder itself), each made once: a unit and an inode.
function kept_way(fs, key,   i, pre) {
    for (i = 1; i < length(key); i++) {
        if (substr(key, i, 1) != "/") continue
        pre = substr(key, 1, i)
        if ((fs, pre) in kmade) continue
        kmade[fs, pre] = 1
        need[fs] += folder_bytes(0, fsbs[fs], fs); inodes_made[fs]++
    }
}
# The folder on top of the stack ends: what it takes beyond what the root's folder there takes.
function pop(   b) {
    b = folder_bytes(dbytes[depth], dbs[depth], dfs[depth])
    if (b > dheld[depth]) need[dfs[depth]] += b - dheld[depth]
    delete dkey[depth]
    depth--
}
function group_end(   fs, bs, parent_open, n, o, id, d) {
    if (gkey == "") return
    parent_open = depth > 0 && dkey[depth] == gparent
    if (gkept) {
        # (kept, it stays in its folder)
        if (gr && parent_open && (gkey in K)) dbytes[depth] += entry_bytes(rnamelen, dfs[depth])
        return
    }
    if (gplace == "") return
    fs = pfs[gplace]; bs = fsbs[fs]
    # (on btrfs, what a small file holds is in its metadata)
    if (gr && fskind[fs] == "btrfs" && rtype != "d" && rlength <= 2048) rbytes = 0
    # (an entry of the root that the store holds as another type, and what lies below a folder
    # so replaced, goes only when the copy reaches its name, not before the first write: never
    # counted as freed)
    if (late != "" && substr(gkey, 1, length(late)) != late) late = ""
    if (gr && gs && rtype != stype) {
        if (late == "" && rtype == "d") late = gkey
        gr = 0
    } else if (late != "") gr = 0
    if (gr && keep && !gs && !(resumed && gkey ~ /\/\.[^\/]*\.[^\/][^\/][^\/][^\/][^\/][^\/]\/$/)) {
        # (-v keep=1: what the restore removes that the store lacks is kept, moved into a kept
        # folder on its own file system, lib-restore-kept.sh: none of it is freed, and the folders
        # on its way there are made, the kept folder's own among them; a folder kept so is made
        # anew there as the old one goes, the same; in a restore that resumes, the temporaries of
        # the interrupted copy, ".NAME.XXXXXX", go as before)
        if (ktop == "" || substr(gkey, 1, length(ktop)) != ktop) {
            kept_way(fs, gkey)
            ktop = rtype == "d" ? gkey : ""
        }
    } else if (gr) {
        if (rtype == "d") {
            if (!(gs && stype == "d")) { freed[fs] += rbytes; inodes_freed[fs]++; credit(fs, 1, 1, 0) }
            else credit(fs, 0, 0, 1)
        } else if (rlinks > 1) {
            id = fs ":" rinode
            if (fskind[fs] == "tmpfs") inodes_freed[fs]++
            if (++gone[id] >= rlinks) {
                freed[fs] += rbytes; delete gone[id]
                if (fskind[fs] != "tmpfs") inodes_freed[fs]++
                credit(fs, 1, 1, gs)
            } else credit(fs, 1, 0, gs)
        } else { freed[fs] += rbytes; inodes_freed[fs]++; credit(fs, 1, 1, gs) }
    }
    if (!gs) return
    if (parent_open) dbytes[depth] += entry_bytes(snamelen, fs)
    if (stype == "d") {
        if (!(gr && rtype == "d")) spent(fs, "d", 0, 0, 1, "", snamelen, bs)
        need[fs] += attrs_spent(fs, bs, "d", 1, "")
        if (fskind[fs] == "btrfs") return
        depth++
        dkey[depth] = gkey; dfs[depth] = fs; dbs[depth] = bs; dbytes[depth] = 0
        dheld[depth] = (gr && rtype == "d") ? rbytes : 0
        return
    }
    # (a file's own block of attributes with its data: the root's file's blocks hold its own)
    d = spent(fs, stype, slength, sbytes, slinks, sinode, snamelen, bs)
    n = d + attrs_spent(fs, bs, stype, slinks, sinode)
    need[fs] += n
    # (a file of the root of the store's file's length and time, which the copy most likely leaves
    # as it is, writes nothing that the reserve need cover)
    if (gr && rtype == "f" && stype == "f" && !(gkey in U) && rlength == slength && rtime == stime) alike[fs] += n
    else if (d > 0 && fskind[fs] == "xfs") xhold[fs] += xfs_held(fs, d / bs, sbytes < slength)
    # (a name removed before the copy, which makes it anew, is no file that it replaces)
    if (gr && rtype == "f" && stype == "f" && !(gkey in U)) {
        if (resumed && rlinks == 1 && rtime == stime && rlength != slength) {
            printf "D\t%s\n", substr(gkey, 1, length(gkey) - 1)
            return
        }
        o = rbytes
        if (o > n) shrink[fs] += o - n
        candidate(fs, o < n ? o : n, gkey)
        replaces[fs] = 1
    }
}
# credit(FS, NAME, INODE, HELD): on tmpfs, the room of its inodes that the extended attributes of
# the root's entry that the restore removes or replaces give back (40 bytes, the name and the value
# each), when the entry goes (INODE; NAME: one of its names) or, a folder that both sides hold
# (neither), when its attributes are set anew. HELD: the copy replaces it (the store holds that
# name), and the old one goes only once the new one is whole: the largest of those is held beside
# the rest. (btrfs gets no such credit of its metadata: it writes each leaf that the copy changes
# anew and keeps the old one until its transaction ends, so that what the root's entries hold
# there is not free while the copy runs; a copy admitted so runs out of room as it renames.)
function credit(fs, name, inode, held,   c) {
    if (fskind[fs] != "tmpfs" || (name && !inode)) return
    c = gbtmp - gbcount
    ifreed[fs] += c
    if (held && c > iheld[fs]) iheld[fs] = c
}
# An extended attribute set of the store's entry (TYPE, of LINKS names and the INODE) that its
# inode on FS (unit BS) cannot hold takes a block of its own: on ext4 beyond the room its inode keeps
# (the F line's META, less the set's header and end of 4 bytes each; a block's header of 32
# bytes), on XFS beyond half of its inode's room past its core of 176 bytes (the rest left to the
# data's extents). A file of more names once. ext4 shares a block that sets alike fill: one a file
# is the most.
function attrs_spent(fs, bs, type, links, inode,   kind, b, i, k, big, nv, remote) {
    kind = fskind[fs]
    if (gaext == 0 || kind == "other") return 0
    if (type == "f" && links > 1) {
        if ((fs, inode) in attrs_named) return 0
        attrs_named[fs, inode] = 1
    }
    # (btrfs: an item a value in its metadata, its header and entry of 55 bytes with the name and
    # the value, leaves half full; tmpfs: their bytes from the room of its inodes, 1 KiB each)
    if (kind == "btrfs") { mneed[fs] += 2 * (gaxfs + 52 * gacount); return 0 }
    if (kind == "tmpfs") { ispace[fs] += gatmp; return 0 }
    if (kind == "ext4") {
        if (fsmeta[fs] == "-") { attrs_unknown[fs] = 1; return 0 }
        if (gaext + 8 <= fsmeta[fs] + 0) return 0
        b = gaext + 36
    } else {
        if (gaxfs + 4 <= (fsmeta[fs] - 176) / 2) return 0
        # (a leaf, each value past 3/4 of a block in its remote blocks, 56 bytes of a header each,
        # its entry in the leaf 12 bytes and its name)
        b = gaxfs + 64; remote = 0
        if (gabig != "-") {
            k = split(gabig, big, ",")
            for (i = 1; i <= k; i++) {
                split(big[i], nv, ":")
                if (int((3 + nv[1] + nv[2] + 3) / 4) * 4 < bs * 3 / 4) continue
                b -= nv[2] - 9; remote += int((nv[2] + bs - 57) / (bs - 56)) * bs
            }
        }
        return up(b, bs) + remote
    }
    return up(b, bs)
}
# xfs_levels(FS, LARGE): the most levels of a file's tree of extents on the XFS FS (LARGE: of
# 2^48 extents, else 2^31), its blocks' records (72 bytes of a header, 16 a record) half full, the
# inode's root of 3 records.
function xfs_levels(fs, large,   recs, blocks, l) {
    recs = int((fsbs[fs] - 72) / 16); xrecs[fs] = recs
    blocks = int(((large ? 281474976710655 : 2147483647) + int(recs / 2) - 1) / int(recs / 2))
    for (l = 1; blocks > 1; l++) blocks = blocks <= 3 ? 1 : int((blocks + int(recs / 2) - 1) / int(recs / 2))
    xlev[fs] = l
}
# The bytes that XFS holds back on FS while a file that it writes BLOCKS of data into waits in
# memory to be written out (until then: as long as the copy runs, as nothing syncs it): for each
# run of its data, the blocks of the tree of extents that the run may need at worst (its records,
# the blocks above them, and the levels above those up to the most). A file with HOLES is taken as
# one run each 16 blocks of its data and one more.
function xfs_held(fs, blocks, holes,   runs, each, r, l) {
    runs = holes ? 1 + int(blocks / 16) : 1
    each = int((blocks + runs - 1) / runs)
    for (l = 0; l < xlev[fs]; l++) {
        each = int((each + xrecs[fs] - 1) / xrecs[fs]); r += each
        if (each == 1) { r += xlev[fs] - l - 1; break }
    }
    return runs * r * fsbs[fs]
}
function group_begin(key) {
    gkey = key; gr = 0; gs = 0; gaext = 0; gaxfs = 0; gabig = "-"; gacount = 0; gatmp = 0; gbcount = 0; gbtmp = 0
    gparent = key; sub(/[^\/]*\/$/, "", gparent)
    if (gparent != cached) { cached = gparent; above(gparent); cached_kept = kept_above; cached_place = place_above }
    gkept = cached_kept || (key in K)
    gplace = (key in P) ? key : cached_place
    while (depth > 0 && substr(key, 1, length(dkey[depth])) != dkey[depth]) pop()
}
$1 == "" && $2 == "F" {
    nf++; fsdev[nf] = $3; fsfree[$3] = $4; fspoint[$3] = $5; fsbs[$3] = $6 + 0; fsinodes[$3] = $7
    fskind[$3] = $8; fsmeta[$3] = $9
    # (XFS: "INODE:AGCOUNT:NREXT64", its inodes' bytes, its allocation groups and the levels that
    # a file's tree of extents may have)
    if ($8 == "xfs") { split($9, meta, ":"); fsmeta[$3] = meta[1] + 0; fsag[$3] = meta[2] + 0; xfs_levels($3, meta[3] + 0) }
    next
}
$1 == "" && $2 == "K" { K[$3] = 1; next }
$1 == "" && $2 == "U" { U[$3] = 1; next }
$1 == "" && $2 == "P" {
    above($3)
    if (kept_above || ($3 in K) || ($3 in P)) next
    P[$3] = 1; pfs[$3] = $4; np++; porder[np] = $3
    next
}
$1 == "" && $2 == "N" { written += $3; ended++; next }
$1 == "" && $2 == "X" { nx++; failed[nx] = $3 "\t" $4 "\t" $5 "\t" $6 "\t" $7; next }
$1 == "" { next }
{
    seen++
    if ($1 != gkey) { group_end(); group_begin($1) }
    if ($2 == "A") { gaext = $5; gaxfs = $6; gabig = $7; gacount = $8; gatmp = $9; next }
    # (the root's, as its own file system's listing shows them)
    if ($2 == "V") { if ($3 == gplace) { gbcount = $8; gbtmp = $9 }; next }
    if ($2 == "R") {
        # (the root's entry as its own file system's listing shows it: a mount point in the
        # listing of the file system above it is that of the file system mounted there)
        if ($3 != gplace) next
        gr = 1; rtype = $4; rlength = $5; rbytes = $6; rlinks = $7; rinode = $8; rtime = $9; rnamelen = $10
    } else {
        gs = 1; stype = $4; slength = $5; sbytes = $6; slinks = $7; sinode = $8; stime = $9; snamelen = $10
    }
}
END {
    if (step == "lines") {
        unended()
        printf "\tN\t%.0f\n", written
        exit
    }
    group_end()
    while (depth > 0) pop()
    for (i = 1; i <= nx; i++) printf "X\t%s\n", failed[i]
    for (f = 1; f <= nf; f++) if (fsdev[f] in attrs_unknown) printf "X\tattrs\t%s\n", fsdev[f]
    if (!ended || seen != written) printf "X\tcut\t%.0f\t%.0f\n", seen, written
    for (i = 1; i <= np; i++) {
        p = porder[i]; fs = pfs[p]
        t = substr(p, 1, length(p) - 1)
        if (fs in trees) t = trees[fs] ", " t
        trees[fs] = t
    }
    for (f = 1; f <= nf; f++) {
        fs = fsdev[f]
        # (tmpfs: the attributes' bytes in inodes of 1 KiB, less those of the root's that go, but
        # the largest set of a replaced entry, held until its new copy is whole)
        room = ispace[fs] - ifreed[fs] + iheld[fs]
        made = inodes_made[fs] + (replaces[fs] ? 1 : 0) + (room > 0 ? int((room + 1023) / 1024) : -int(-room / 1024))
        if (fskind[fs] == "tmpfs" || fskind[fs] == "btrfs") records = 0
        else if (fskind[fs] == "xfs")
            records = 8 * int((need[fs] + 1048575) / 1048576) * 1024 + (int(made / 64) + 1) * 64 * fsmeta[fs] + 1048576
        else records = 4 * int((need[fs] + 1048575) / 1048576) * 1024
        if (fskind[fs] == "btrfs") {
            # (what the metadata lacks, taken from the data's room as many times as it is kept)
            split(fsmeta[fs], meta, ":")
            lack = mneed[fs] - meta[1] * 1024
            if (lack > 0) records = lack * meta[2]
        }
        # (the reserve for what the count does not model: the higher of a share of what the copy
        # writes and a floor of units; of inodes, the same of those it makes)
        reserve = need[fs] - alike[fs] + shrink[fs] + records
        floor = RESERVE_UNITS * fsbs[fs]
        # (XFS: at least 16 blocks an allocation group, for the refills of its free space's trees
        # that a group's last blocks may not give; what its groups keep for their own trees its
        # free room leaves out)
        if (fskind[fs] == "xfs" && fsag[fs] * 16 * fsbs[fs] > floor) floor = fsag[fs] * 16 * fsbs[fs]
        # (and beyond it, what XFS holds back for the files the copy writes until they are written
        # out, a quarter more: a rename that it then cannot reserve for fails, with room free)
        reserve = up((reserve / RESERVE_SHARE > floor ? reserve / RESERVE_SHARE : floor) + xhold[fs] * XFS_HOLD, fsbs[fs])
        ireserve = made / RESERVE_SHARE > RESERVE_INODES ? int((made + RESERVE_SHARE - 1) / RESERVE_SHARE) : RESERVE_INODES
        margin = fsfree[fs] * 1024 + freed[fs] - need[fs] - shrink[fs] - records - reserve
        more = (cmore[fs] && cs[fs, M] > margin) ? 1 : 0
        # (btrfs: what its metadata grows by, with a reserve of its own, in chunks that only the
        # room of its disks that no chunk holds yet gives)
        grown = 0; unalloc = 0
        if (fskind[fs] == "btrfs") {
            unalloc = meta[3] + 0
            lack = mneed[fs] + mneed[fs] / RESERVE_SHARE - meta[1] * 1024
            if (lack > 0 && meta[3] != "") grown = lack * meta[2]
        }
        printf "T\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%d\t%.0f\t%s\t%s\t%.0f\t%s\t%s\n", fs, fsfree[fs], fspoint[fs], kib(need[fs]), sprintf("%.0f", int(freed[fs] / 1024)),
            kib(shrink[fs]), kib(records), (fs in trees ? trees[fs] : "-"), more, made - inodes_freed[fs], fsinodes[fs],
            kib(reserve), ireserve, kib(grown), sprintf("%.0f", unalloc)
        for (i = 1; i <= cn[fs]; i++)
            if (cs[fs, i] > margin) printf "C\t%s\t%s\t%s\n", fs, kib(cs[fs, i]), substr(ck[fs, i], 1, length(ck[fs, i]) - 1)
    }
    print "Z"
}
