# lib-restore-room.awk, of the boot library (beside lib.sh): the room judge's count for
# pev_restore_fits (lib-restore.sh), in two steps that a sort joins, so that neither keeps more
# than the folders open on one path (and the names of the files with more than one link):
#
#   ... | awk -v step=lines -f lib-restore-room.awk | LC_ALL=C sort -t TAB -k1,1 | awk -f lib-restore-room.awk
#
# Fields are split by tabs; every path is a KEY: escaped as pev_escaped writes it (a backslash, a
# blank, a tab and a line end as \134, \040, \011, \012), with a "/" after it ("/var/lib/").
#
# Step "lines" reads what the judge knows, then the listings:
#   F DEV FREE POINT BLOCK   a file system: its free KiB, its mount point (a KEY without the "/"
#                            after it), its block size in bytes
#   K KEY                    a path kept as it is (nothing below it is counted)
#   P KEY DEV                a place where the store's trees land, on the file system DEV
#   <tab>W SIDE KEY          a listing begins: SIDE R for the root's (of the place KEY, its own
#                            file system alone), S for the store's (of its entry KEY); its lines
#                            are those of stat -c '%f %s %b %B %h %i %Y %n' of each path that find
#                            gives at the top of that side (./var, ./var/lib, ...), a name's line
#                            ends going on in the next lines
#   <tab>E STATUS            the listing ended, with its status
# and writes one line an entry, "KEY SIDE WALK TYPE LENGTH KIB LINKS INODE TIME NAMELENGTH" (TIME
# its modification time in whole seconds), those it read before ("" KIND ...: the first field empty,
# so that they come first), a line "" X list SIDE KEY STATUS for a listing that failed or did not
# end, and last "" N COUNT, the number of entries written.
#
# The second step reads them sorted by their KEY: every path's entries together (the root's before
# the store's) and a folder's before those below it. It counts, for each file system, what the
# store's trees take there as that file system spends its room (need): a file its length rounded up
# to the file system's block, or its blocks in the store where they are more (a file whose blocks
# are fewer than its length: its holes stay holes, --sparse, or the store keeps its data in the
# inode: what it holds, at least one block and no more than its length); a folder at least one
# block, more for a large one (its entries as ext4 lays them, leaf blocks half full at worst); a
# symbolic link of 60 bytes or more (longer than ext4 keeps in its inode) one block; a file of more
# names once. What the root holds there and the restore deletes counts as freed, by its blocks (a
# file of more names once all of them go); a folder that both sides hold stays, taking its blocks of
# now or what the store's needs, the larger. The files that both sides hold are those the copy may
# replace: rsync writes each new copy beside the old one and renames it, and --delete-before frees
# what goes before the first copy, so a file system must take at once, beside what the trees take
# once restored, what the files made smaller give back only as the copy reaches them (shrink) and,
# of the file that it replaces while the most stays to be done, the smaller of its two copies (with
# -v resumed=1, for a restore that resumes one that a cut stopped: a file of the root with the time
# of the store's file and another length is one that the interrupted copy left cut short, removed
# before the copy: freed, and never replaced; a line "D KEY" names it); and the file system's own
# records of what it writes (the extent blocks of ext4, which the listing does not show), 4 KiB a
# MiB (RECORDS). Folders are never files that are made smaller or replaced. What lies below a kept
# path is never counted, and a place inside another takes what lies below it. Output: one line a
# file system "T DEV FREE POINT NEED FREED SHRINK RECORDS TREES MORE" (TREES empty, the figures 0,
# where every place on it is kept), each followed by the largest files that both sides hold ("C DEV
# KIB KEY", KIB the smaller copy, the largest first, at most 16) where that much does not fit beside
# the rest (MORE is 1 when more such files were not listed); a line "X ..." for each listing that
# failed ("X list SIDE KEY STATUS") and one "X cut SEEN WRITTEN" when fewer entries came than the
# first step wrote (the sort or the first step ended early); and last a line "Z": without it the
# count did not end.
BEGIN { FS = "\t"; M = 16 }

function esc(s,   out, c, i) {
    if (s !~ /[\\ \t\n]/) return s
    out = ""
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c == "\\") c = "\\134"; else if (c == " ") c = "\\040"
        else if (c == "\t") c = "\\011"; else if (c == "\n") c = "\\012"
        out = out c
    }
    return out
}

# ---- step "lines"
function flush(   path, name) {
    if (!have) return
    have = 0
    path = substr(raw, 2)
    name = path; sub(/.*\//, "", name)
    printf "%s/\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%d\t%d\n", esc(path), side, walk, ftype, flen, fkib, flinks, fino, ftime, length(name)
    written++
}
function unended() { if (open) printf "\tX\tlist\t%s\t%s\tunended\n", side, walk; open = 0 }
step == "lines" && /^\tW\t/ { flush(); unended(); side = $3; walk = $4; open = 1; next }
step == "lines" && /^\tE\t/ {
    flush()
    if (open && $3 != "0") printf "\tX\tlist\t%s\t%s\t%s\n", side, walk, $3
    open = 0; next
}
step == "lines" && side != "" {
    if (open && $0 ~ /^[0-9a-f]+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ -?[0-9]+ \.\//) {
        flush(); have = 1
        split($0, stated, " ")
        # (the kind of file: the mode's bits above its permissions, in hexadecimal)
        ftype = substr(stated[1], 1, length(stated[1]) - 3)
        ftype = ftype == "8" ? "f" : ftype == "4" ? "d" : ftype == "a" ? "l" : "o"
        flen = stated[2]; fkib = int((stated[3] * stated[4] + 1023) / 1024)
        flinks = stated[5]; fino = stated[6]; ftime = stated[7]
        raw = $0
        for (i = 1; i <= 7; i++) raw = substr(raw, index(raw, " ") + 1)
    } else if (have) raw = raw "\n" $0
    next
}
step == "lines" { print "\t" $0; next }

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
# The bytes of a folder's entry of a name NAMELENGTH long, as ext4 lays it.
function entry_bytes(n) { return int((n + 11) / 4) * 4 }
# The KiB a folder whose entries take BYTES takes on a file system of blocks of BS bytes: one
# block while they fit beside "." and ".."; else the index block, the leaf blocks half full, and
# the index's own blocks where the first cannot point at every leaf.
function folder_kib(bytes, bs,   leaves, blocks) {
    if (bytes + 24 <= bs) return bs / 1024
    leaves = int((2 * bytes + bs - 1) / bs)
    blocks = 1 + leaves
    if (leaves > int((bs - 32) / 8)) blocks += int((leaves * 8 + bs - 9) / (bs - 8))
    return blocks * bs / 1024
}
# The KiB that the store's entry of TYPE, LENGTH bytes long and KIB large in the store, takes on
# a file system of blocks of BS bytes.
function spent(type, length_, kib, links, inode, bs,   bk, blocks, most) {
    bk = bs / 1024
    if (type == "l") return length_ >= 60 ? bk : 0
    if (type != "f") return 0
    if (links > 1) {
        if (inode in named) return 0
        named[inode] = 1
    }
    most = int((length_ + bs - 1) / bs)
    if (kib * 1024 >= length_) {
        blocks = int((kib + bk - 1) / bk)
        if (blocks < most) blocks = most
    } else {
        blocks = kib > 1 ? kib : 1
        if (blocks > most) blocks = most
    }
    return blocks * bk
}
# The folder on top of the stack ends: what it takes beyond what the root's folder there takes.
function pop(   kib) {
    kib = folder_kib(dbytes[depth], dbs[depth])
    if (kib > dheld[depth]) need[dfs[depth]] += kib - dheld[depth]
    delete dkey[depth]
    depth--
}
function group_end(   fs, bs, parent_open, n, o, id) {
    if (gkey == "") return
    parent_open = depth > 0 && dkey[depth] == gparent
    if (gkept) {
        # (kept, it stays in its folder)
        if (gr && parent_open && (gkey in K)) dbytes[depth] += entry_bytes(rnamelen)
        return
    }
    if (gplace == "") return
    fs = pfs[gplace]; bs = fsbs[fs]
    if (gr) {
        if (rtype == "d") {
            if (!(gs && stype == "d")) freed[fs] += rkib
        } else if (rlinks > 1) {
            id = fs ":" rinode
            if (++gone[id] >= rlinks) { freed[fs] += rkib; delete gone[id] }
        } else freed[fs] += rkib
    }
    if (!gs) return
    if (parent_open) dbytes[depth] += entry_bytes(snamelen)
    if (stype == "d") {
        depth++
        dkey[depth] = gkey; dfs[depth] = fs; dbs[depth] = bs; dbytes[depth] = 0
        dheld[depth] = (gr && rtype == "d") ? rkib : 0
        return
    }
    n = spent(stype, slength, skib, slinks, sinode, bs)
    need[fs] += n
    if (gr && rtype == "f" && stype == "f") {
        if (resumed && rlinks == 1 && rtime == stime && rlength != slength) {
            printf "D\t%s\n", substr(gkey, 1, length(gkey) - 1)
            return
        }
        o = rkib
        if (o > n) shrink[fs] += o - n
        candidate(fs, o < n ? o : n, gkey)
    }
}
function group_begin(key) {
    gkey = key; gr = 0; gs = 0
    gparent = key; sub(/[^\/]*\/$/, "", gparent)
    if (gparent != cached) { cached = gparent; above(gparent); cached_kept = kept_above; cached_place = place_above }
    gkept = cached_kept || (key in K)
    gplace = (key in P) ? key : cached_place
    while (depth > 0 && substr(key, 1, length(dkey[depth])) != dkey[depth]) pop()
}
$1 == "" && $2 == "F" { nf++; fsdev[nf] = $3; fsfree[$3] = $4; fspoint[$3] = $5; fsbs[$3] = $6; next }
$1 == "" && $2 == "K" { K[$3] = 1; next }
$1 == "" && $2 == "P" {
    above($3)
    if (kept_above || ($3 in K) || ($3 in P)) next
    P[$3] = 1; pfs[$3] = $4; np++; porder[np] = $3
    next
}
$1 == "" && $2 == "N" { written += $3; ended++; next }
$1 == "" && $2 == "X" { nx++; failed[nx] = $3 "\t" $4 "\t" $5 "\t" $6; next }
$1 == "" { next }
{
    seen++
    if ($1 != gkey) { group_end(); group_begin($1) }
    if ($2 == "R") {
        # (the root's entry as its own file system's listing shows it: a mount point in the
        # listing of the file system above it is that of the file system mounted there)
        if ($3 != gplace) next
        gr = 1; rtype = $4; rlength = $5; rkib = $6; rlinks = $7; rinode = $8; rtime = $9; rnamelen = $10
    } else {
        gs = 1; stype = $4; slength = $5; skib = $6; slinks = $7; sinode = $8; stime = $9; snamelen = $10
    }
}
END {
    if (step == "lines") {
        flush(); unended()
        printf "\tN\t%d\n", written
        exit
    }
    group_end()
    while (depth > 0) pop()
    for (i = 1; i <= nx; i++) printf "X\t%s\n", failed[i]
    if (!ended || seen != written) printf "X\tcut\t%d\t%d\n", seen, written
    for (i = 1; i <= np; i++) {
        p = porder[i]; fs = pfs[p]
        t = substr(p, 1, length(p) - 1)
        if (fs in trees) t = trees[fs] ", " t
        trees[fs] = t
    }
    for (f = 1; f <= nf; f++) {
        fs = fsdev[f]
        records = int((need[fs] + 1023) / 1024) * 4
        margin = fsfree[fs] + freed[fs] - need[fs] - shrink[fs] - records
        more = (cmore[fs] && cs[fs, M] > margin) ? 1 : 0
        printf "T\t%s\t%s\t%s\t%d\t%d\t%d\t%d\t%s\t%d\n", fs, fsfree[fs], fspoint[fs], need[fs], freed[fs], shrink[fs], records, trees[fs], more
        for (i = 1; i <= cn[fs]; i++)
            if (cs[fs, i] > margin) printf "C\t%s\t%d\t%s\n", fs, cs[fs, i], substr(ck[fs, i], 1, length(ck[fs, i]) - 1)
    }
    print "Z"
}
