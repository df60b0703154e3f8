#!/usr/bin/env bash
# The folder guard of both upgrade commands as installed, on the road host of demo/sample.py laid
# into the sandbox (its real rpm database beside this machine's dpkg one): one table each of hostile
# store paths for `Velantrimox-upgrade-plus backup` and `Velantrimox-upgrade backup`, and of hostile
# workspaces for `Velantrimox-upgrade-plus pre-upgrade`. Each refusal exits 1 with one line naming
# the setting, the file, the real path and the rule, and the trees it points at are unchanged.
# Accepted: a store on the sandbox's overlay that holds plain files of an earlier backup is renewed;
# a capability, an ACL, an extended attribute and a hard-linked pair survive it and `rescue`.
# Second views of the root and of /srv (bind mounts), and stores on overlays whose layers are
# those folders, are refused as those folders, by both commands, the double-region backup and the workspace's removal; a store swapped for a link to / while it is emptied
# (store_swap_shim.c) costs the host nothing, and a remover led by the store's path fails that row.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  require_root_and_built folder_guard_sandbox_test "$build/src/programs/Velantrimox-upgrade-plus"
  sample=$(/usr/bin/python3 "$top/demo/sample.py" "$build/demo-sample") || exit 1
  stage=$(mktemp -d "$build/folder-guard-stage.XXXXXX")
  trap 'rm -rf -- "$stage"' EXIT
  DESTDIR=$stage cmake --install "$build" >/dev/null || exit 1
  # The road host brings its own stage configuration: the installed sample would replace it.
  rm -f -- "$stage/etc/pev/pev.conf"
  rerun_in_sandbox --sample-host --tree "$sample/road-host" --tree "$stage" -- "$sample"
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
store=$(sed -n 's/^store_path *= *//p' /etc/pev/pev.conf)
workspace=$(sed -n 's/^workspace *= *//p' /etc/pev/pev.conf)
mkdir -p "$store"
"$top/demo/keep_backup_small.sh" "$workspace" "$store"
cp /etc/pev/pev.conf /tmp/pev.conf.road

# What the hostile values point at, as this sandbox's own processes changed it: its copy-on-write
# layer below those folders (what the rest of the machine writes there meanwhile shows through the
# lower layer, and is no concern here), and /tmp/keep on its private /tmp. Every folder by name,
# every other entry with its kind, size, time and link target (a whiteout, kind c, is an entry
# removed); the rpm database's journal files, which its own queries touch, and the tools' own lock
# and list files aside.
snapshot() {
  {
    (cd "${VX_SANDBOX_UPPER:?the sandbox names no upper layer}" && find var/lib usr/share home srv opt root -xdev \
      \( -path opt/pev -o -path opt/kiv -o -path opt/Velantrimox-upgrade/rootview -o -name '*.sqlite-shm' -o -name '*.sqlite-wal' \) -prune \
      -o -type d -printf '/%p/\n' -o -printf '/%p %y %s %T@ %l\n' 2>/dev/null)
    find /tmp/keep -xdev -type d -printf '%p/\n' -o -printf '%p %y %s %T@ %l\n'
  } | sort
}
mkdir -p /home/alice /srv/data /tmp/keep /opt/Velantrimox-upgrade/output/upgrade-check
echo mail >/home/alice/mail
echo db >/srv/data/db
echo result >/opt/Velantrimox-upgrade/output/upgrade-check/result.json
ln -s /usr /opt/lnk
ln -s /tmp/keep /opt/keeplink
snapshot >/tmp/before
grep -q '^/home/alice/mail f ' /tmp/before || fail "the snapshot does not see the sandbox's own files"

# refuse NAME LOG TEXT COMMAND...: status 1, a line of LOG (or of the output) holding TEXT, the
# pointed-at trees unchanged.
refuse() {
  local name=$1 log=$2 text=$3 status=0
  shift 3
  : >"$log"
  "$@" >"/tmp/$name.out" 2>&1 </dev/null || status=$?
  [[ $status == 1 ]] || fail "$name: status $status, expected 1"
  grep -qF -- "$text" "$log" "/tmp/$name.out" || {
    fail "$name: no line '$text'"
    grep -h ERROR "$log" "/tmp/$name.out" | tail -3 >&2
  }
  snapshot | diff -u /tmp/before - >&2 || fail "$name: the host's files changed"
}

# ---- pev: the store of Velantrimox-upgrade-plus backup
pev_store() { sed "s|^store_path *=.*|store_path = $1|" /tmp/pev.conf.road >/etc/pev/pev.conf; }
conf=/etc/pev/pev.conf
# (/usr/share is excluded here, so the system folder rule is the one that holds it)
while IFS='|' read -r value real rule; do
  pev_store "$value"
  refuse "pev${value//\//_}" /var/log/pev.log \
    "store_path = $value in $conf resolves to $real, which $rule; nothing is removed" \
    Velantrimox-upgrade-plus backup OTHERS /tmp/target
done <<'CASES'
/var/lib|/var/lib|lies inside the backup folder /var
/opt/lnk/share|/usr/share|lies inside the system folder /usr
/opt/pev|/opt/pev|lies inside the backup folder /opt
/home|/home|is the users' folder /home
/srv|/srv|is the users' folder /srv
/root|/root|is the users' folder /root
/tmp|/tmp|is owned by an installed package
//srv//data/|/srv/data|holds files but no earlier backup of this stage (no etc/pev/pev.conf naming it): empty it or name another folder
CASES
# a second view of the root or of a users' folder (a bind mount, or the file system mounted twice)
# is that folder, refused before the mark of an earlier backup is read (the live
# /etc/pev/pev.conf seen through it names the store)
mkdir -p /mnt/r /mnt/s
mount --bind / /mnt/r && mount --bind /srv /mnt/s || fail "bind: can not bind / and /srv"
# again VALUE SEEN RULE: the clause of a store VALUE refused as the folder SEEN it shows again.
again() {
  echo "$3 ($1 shows $2 again, through a bind mount or a second mount of its file system: name a folder of its own)"
}
while IFS='|' read -r value seen rule; do
  pev_store "$value"
  refuse "pev-bind${value//\//_}" /var/log/pev.log \
    "store_path = $value in $conf resolves to $value, which $(again "$value" "$seen" "$rule"); nothing is removed" \
    Velantrimox-upgrade-plus backup OTHERS /tmp/target
done <<'CASES'
/mnt/r|/|is the root folder
/mnt/s|/srv|is the users' folder /srv
CASES
# a store on an overlay whose layer is the root or a kept folder (/srv) is that folder, also a folder
# inside such an overlay; the root as the upper layer where this kernel mounts it so
mkdir -p /tmp/ovt /mnt/ovr /mnt/ovs /mnt/ovu /tmp/ov-empty
mount -t tmpfs ovt /tmp/ovt && mkdir -p /tmp/ovt/lower /tmp/ovt/u1 /tmp/ovt/w1 /tmp/ovt/u2 /tmp/ovt/w2 ||
  fail "overlay: no tmpfs for the layers"
mount -t overlay ovr -o lowerdir=/,upperdir=/tmp/ovt/u1,workdir=/tmp/ovt/w1 /mnt/ovr ||
  fail "overlay: can not mount one over /"
mount -t overlay ovs -o lowerdir=/tmp/ovt/lower:/srv,upperdir=/tmp/ovt/u2,workdir=/tmp/ovt/w2 /mnt/ovs ||
  fail "overlay: can not mount one over /srv"
overlay_rows='/mnt/ovr|/|lower|/|is the root folder
/mnt/ovr/home|/home|lower|/|is the users'"'"' folder /home
/mnt/ovs|/srv|lower|/srv|is the users'"'"' folder /srv'
if mount -t overlay ovu -o lowerdir=/tmp/ov-empty,upperdir=/,workdir=/ov-work /mnt/ovu 2>/dev/null; then
  overlay_rows+=$'\n/mnt/ovu|/|upper|/|is the root folder'
else
  echo "note: this kernel mounts no overlay whose upper layer is /" >&2
fi
# layer VALUE FOLDER KIND LAYER POINT RULE: the clause of a store VALUE refused as FOLDER of a layer.
layer() {
  echo "$6 ($1 is $2 through the $3 layer $4 of the file system mounted at $5: name a folder of its own)"
}
root_entries=$(ls -A / | LC_ALL=C sort | tr '\n' ' ')
snapshot >/tmp/before
while IFS='|' read -r value folder kind lower rule; do
  pev_store "$value"
  refuse "pev-overlay${value//\//_}" /var/log/pev.log \
    "store_path = $value in $conf resolves to $value, which $(layer "$value" "$folder" "$kind" "$lower" "$(cut -d/ -f1-3 <<<"$value")" "$rule"); nothing is removed" \
    Velantrimox-upgrade-plus backup OTHERS /tmp/target
  [[ $(ls -A / | LC_ALL=C sort | tr '\n' ' ') == "$root_entries" ]] || fail "pev-overlay $value: the root changed"
done <<<"$overlay_rows"
# backup_dir naming "/": every store lies in it
sed -e "s|^store_path *=.*|store_path = /srv/empty|" -e "s|^backup_dir *=.*|backup_dir = /usr;/etc;/boot;/var;/opt;/|" \
  /tmp/pev.conf.road >/etc/pev/pev.conf
mkdir -p /srv/empty && snapshot >/tmp/before
refuse pev-root-backup-dir /var/log/pev.log "resolves to /srv/empty, which lies inside the backup folder /" \
  Velantrimox-upgrade-plus backup OTHERS /tmp/target

# accepted: a store on the overlay whose plain files (each on the upper layer's device) are an
# earlier backup of this stage: renewed. What a rollback needs back arrives in it, and `rescue`
# puts it onto a root: a file capability, an ACL, an extended attribute and a hard-linked pair.
mkdir -p /etc/vxattr
printf '#!/bin/sh\n' >/etc/vxattr/ping && chmod 0755 /etc/vxattr/ping
setcap cap_net_raw+ep /etc/vxattr/ping
echo acl >/etc/vxattr/acl && setfacl -m u:1234:r /etc/vxattr/acl
echo label >/etc/vxattr/label && setfattr -n user.vx.label -v kept /etc/vxattr/label
echo one >/etc/vxattr/hard1 && ln /etc/vxattr/hard1 /etc/vxattr/hard2
# attributes ROOT: the four, as the copy at ROOT/etc/vxattr has them.
attributes() {
  local d=$1/etc/vxattr
  getcap "$d/ping" | sed "s|^$1||"
  getfacl -cp "$d/acl" 2>/dev/null | grep '^user:1234:'
  getfattr --only-values -n user.vx.label "$d/label" 2>/dev/null && echo
  [[ $(stat -c %i "$d/hard1") == $(stat -c %i "$d/hard2") ]] && echo "hard1 = hard2"
}
attributes "" >/tmp/attributes
[[ $(wc -l </tmp/attributes) == 4 ]] || fail "attributes: the host's own are not all set: $(cat /tmp/attributes)"
pev_store /srv/store
mkdir -p /srv/store/etc/pev
cp /etc/pev/pev.conf /srv/store/etc/pev/
echo old >/srv/store/old
[[ $(stat -c %d /srv/store/old) != $(stat -c %d /srv/store) ]] || echo "note: the overlay gives one device" >&2
status=0
Velantrimox-upgrade-plus backup OTHERS /tmp/target >/tmp/pev-renew.out 2>&1 </dev/null || status=$?
[[ $status == 0 ]] || { fail "pev-renew: status $status"; grep ERROR /var/log/pev.log | tail -3 >&2; }
[[ ! -e /srv/store/old && -f /srv/store/etc/passwd && -f /srv/store/etc/pev/pev.conf ]] ||
  fail "pev-renew: the store was not renewed"
attributes /srv/store | diff -u /tmp/attributes - >&2 || fail "pev-renew: the store lost an attribute"
mkdir -p /srv/sysroot/etc && echo damaged >/srv/sysroot/etc/passwd
status=0
Velantrimox-upgrade-plus rescue /srv/sysroot /srv/store >/tmp/rescue.out 2>&1 </dev/null || status=$?
[[ $status == 0 ]] || { fail "rescue: status $status"; tail -5 /tmp/rescue.out >&2; }
cmp -s /etc/passwd /srv/sysroot/etc/passwd || fail "rescue: /etc/passwd not restored"
attributes /srv/sysroot | diff -u /tmp/attributes - >&2 || fail "rescue: the restored root lost an attribute"

# ---- the tool's folder moved aside while a backup of /srv/store runs, then a second backup: the
# program refuses it before it writes anything (the first holds the store's own folder), and the
# first finishes whole. The copy waits at its start until /tmp/rsync-go is there.
. "$top/tests/support/process_tree.sh"
mv /usr/bin/Velantrimox_rsync /usr/bin/Velantrimox_rsync.real
printf '#!/bin/sh\ntouch /tmp/rsync-started\n[ -e /tmp/rsync-go ] || sleep 600\nexec rsync "$@"\n' >/usr/bin/Velantrimox_rsync
chmod 0755 /usr/bin/Velantrimox_rsync
rm -f /tmp/rsync-started /tmp/rsync-go
set -m
Velantrimox-upgrade-plus backup OTHERS /tmp/target >/tmp/lock-first.out 2>&1 </dev/null &
first=$!
set +m
for _ in $(seq 600); do
  [[ -e /tmp/rsync-started ]] && break
  sleep 0.2
done
[[ -e /tmp/rsync-started ]] || fail "lock-first: the copy never started"
mv /opt/pev /opt/pev.aside
ls -A /srv/store | sort >/tmp/store-during
status=0
# (a bound only for a second backup that is not refused, whose copy would wait like the first's)
timeout -s KILL 300 Velantrimox-upgrade-plus backup OTHERS /tmp/target >/tmp/lock-second.out 2>&1 </dev/null || status=$?
[[ $status == 1 ]] || fail "lock-second: status $status, expected 1"
grep -qF "Abnormal exit, error: the store /srv/store is in use by another backup or restore (it holds the lock of the store's folder, which moving the tools' folders aside does not free); nothing was changed: wait for it to end, then run again" /tmp/lock-second.out &&
  grep -qxF "backup failed: another run holds the store /srv/store; this one did not start: wait for that one to end, then run backup again" /tmp/lock-second.out ||
  { fail "lock-second: not refused as it should be"; cat /tmp/lock-second.out >&2; }
[[ $(ls -A /opt/pev) == pev.lock ]] || fail "lock-second: it wrote into the tool's folder: $(ls -A /opt/pev)"
ls -A /srv/store | sort | diff -u /tmp/store-during - >&2 || fail "lock-second: the store changed"
touch /tmp/rsync-go
wake_until_done "$first"
status=0
wait "$first" || status=$?
[[ $status == 0 ]] || { fail "lock-first: status $status"; tail -5 /tmp/lock-first.out >&2; }
[[ $(head -1 /srv/store/.backup-complete 2>/dev/null) == "backup-complete 1" && -f /srv/store/etc/passwd ]] ||
  fail "lock-first: the backup is not whole"
rm -rf /opt/pev && mv /opt/pev.aside /opt/pev
mv /usr/bin/Velantrimox_rsync.real /usr/bin/Velantrimox_rsync

# ---- kiv: the store of Velantrimox-upgrade backup
mkdir -p /etc/kiv /opt/kiv
kiv_conf() {
  printf '[backup]\nstore_path=%s\nbackup_dir=%s\nexclude_dir=%s\n' "$1" "${2:-/usr;/etc;/boot;/var;/run}" "${3:-}" \
    >/etc/kiv/kiv.conf
}
snapshot >/tmp/before
conf=/etc/kiv/kiv.conf
while IFS='|' read -r value dirs excluded real rule; do
  kiv_conf "$value" "$dirs" "$excluded"
  refuse "kiv${value//\//_}" /var/log/kiv.log \
    "store_path = $value in $conf resolves to $real, which $rule; nothing is removed" \
    Velantrimox-upgrade backup
done <<'CASES'
/var/lib||/var/lib|/var/lib|is owned by an installed package
/opt/lnk/share|||/usr/share|lies inside the backup folder /usr
/home|||/home|is the users' folder /home
/opt/kiv|||/opt/kiv|is the tool's folder /opt/kiv
/opt/keeplink|/usr;/etc;/boot;/var;/run;/tmp||/tmp/keep|lies inside the backup folder /tmp
/srv/empty|/usr;/etc;/boot;/var;/run;/||/srv/empty|lies inside the backup folder /
/srv/data|||/srv/data|holds files but no earlier backup of this tool, and emptying it was not confirmed: empty it, name another folder or answer yes
CASES
# the same second views, and the double-region mode (which keeps the store's content and copies
# /var, /etc and /usr into it) held by the same guard before anything is removed; what it would
# have taken is bait here: /opt/lib and /opt/boot.
mkdir -p /opt/lib/bait /opt/boot/bait && echo bait >/opt/lib/bait/x && echo bait >/opt/boot/bait/y
snapshot >/tmp/before
while IFS='|' read -r mode value seen rule; do
  kiv_conf "$value"
  [[ -n $seen ]] && rule=$(again "$value" "$seen" "$rule")
  refuse "kiv-$mode${value//\//_}" /var/log/kiv.log \
    "store_path = $value in $conf resolves to $value, which $rule; nothing is removed" \
    Velantrimox-upgrade backup ${mode/plain/}
done <<'CASES'
plain|/mnt/r|/|is the root folder
plain|/mnt/s|/srv|is the users' folder /srv
--double_region|/opt||holds the tool's folder /opt/pev
--double_region|/srv||is the users' folder /srv
--double_region|/mnt/r|/|is the root folder
CASES
[[ -f /opt/lib/bait/x && -f /opt/boot/bait/y && -e /usr/bin && -d /boot ]] || fail "kiv double region: bait removed"
while IFS='|' read -r value folder kind lower rule; do
  kiv_conf "$value"
  refuse "kiv-overlay${value//\//_}" /var/log/kiv.log \
    "store_path = $value in $conf resolves to $value, which $(layer "$value" "$folder" "$kind" "$lower" "$(cut -d/ -f1-3 <<<"$value")" "$rule"); nothing is removed" \
    Velantrimox-upgrade backup
  [[ $(ls -A / | LC_ALL=C sort | tr '\n' ' ') == "$root_entries" ]] || fail "kiv-overlay $value: the root changed"
done <<<"$overlay_rows"
grep -qF "The store path /srv/data holds files but no earlier backup of this tool, Are you really want to delete them? [Y/N]: " \
  /tmp/kiv_srv_data.out || fail "kiv: no question for a foreign store"

# ---- overlays whose layers are spelled otherwise. An overlay's upper and work folders share one
# mount, so the kept folder they write to here is /var/vxkept/data on a tmpfs of its own (it lies in
# the saved /var); each store is refused by both commands, and it, /home and the trees of the
# snapshot keep every entry. A layer is judged by the folder its name leads to; one named through
# a link that now leads elsewhere, or that leads nowhere, can not be judged.
mkdir -p /var/vxkept /mnt/hb /mnt/t && mount -t tmpfs vxkept /var/vxkept && mount -t tmpfs ovlayers /mnt/t &&
  mkdir -p /var/vxkept/data/sub /var/vxkept/work /mnt/t/other /mnt/t/up /mnt/t/work &&
  mount --bind /var/vxkept /mnt/hb || fail "overlay spellings: no tmpfs for the kept folder"
for i in 1 2 3; do echo "$i" >"/var/vxkept/data/file$i"; done
echo deep >/var/vxkept/data/sub/deep
ln -s /usr /mnt/l
kept_listing() { find /var/vxkept/data -printf '%p %s %l\n' | sort; }
snapshot >/tmp/before
# plant_marks DIR STORE: the marks of an earlier backup into STORE of both commands, in DIR (a
# folder that the store shows): what lets a backup empty a store that holds files.
plant_marks() {
  mkdir -p "$1/etc/pev" "$1/etc/kiv"
  sed "s|^store_path *=.*|store_path = $2|" /tmp/pev.conf.road >"$1/etc/pev/pev.conf"
  printf '[backup]\nstore_path=%s\nbackup_dir=/usr;/etc;/boot;/var;/run\n' "$2" >"$1/etc/kiv/kiv.conf"
}
# spelled POINT OPTIONS WORK RULE [AFTER [STORE]]: an overlay at POINT with OPTIONS and the work
# folder WORK, AFTER run once it is mounted; the store STORE (POINT), which holds the marks of an
# earlier backup through the kept folder, refused by both commands with RULE.
spelled() {
  local point=$1 options=$2 work=$3 rule=$4 after=${5:-} store=${6:-$1}
  rm -rf "${work:?}"/* && mkdir -p "$point" || return
  plant_marks /var/vxkept/data "$store"
  kept_listing >/tmp/kept.before
  [[ $options == *lowerdir=* ]] || options="lowerdir=/tmp/ov-empty,$options"
  mount -t overlay ovspelled -o "$options,workdir=$work" "$point" || fail "overlay $point: can not mount it with $options"
  [[ -z $after ]] || eval "$after"
  pev_store "$store"
  refuse "pev-spelled${store//\//_}" /var/log/pev.log \
    "store_path = $store in /etc/pev/pev.conf resolves to $store, which $rule; nothing is removed" \
    Velantrimox-upgrade-plus backup OTHERS /tmp/target
  kiv_conf "$store"
  refuse "kiv-spelled${store//\//_}" /var/log/kiv.log \
    "store_path = $store in /etc/kiv/kiv.conf resolves to $store, which $rule; nothing is removed" \
    Velantrimox-upgrade backup
  kept_listing | diff -u /tmp/kept.before - >&2 || fail "overlay $point: the kept folder changed"
  umount "$point" || fail "overlay $point: can not unmount it"
}
kept="lies inside the backup folder /var"
unjudged="which may lead elsewhere now than when the overlay was mounted, and can not be judged (mount the overlay by the layer's real path)"
ln -s /var/vxkept/data /mnt/lnk
spelled /mnt/ovc "upperdir=/mnt/lnk" /var/vxkept/work \
  "lies on the upper layer /mnt/lnk of the file system mounted at /mnt/ovc, which is named through the link /mnt/lnk, $unjudged" \
  'ln -sfn /mnt/t/other /mnt/lnk'
ln -sfn /var/vxkept/data /mnt/lnk
spelled /mnt/ovg "upperdir=/mnt/lnk" /var/vxkept/work \
  "lies on the upper layer /mnt/lnk of the file system mounted at /mnt/ovg, which leads to no folder here (moved or removed since the overlay was mounted, or named outside this root, as by an overlay made outside a chroot) and can not be judged" \
  'rm /mnt/lnk'
spelled /mnt/ovd "upperdir=/mnt/l/../var/vxkept/data" /var/vxkept/work \
  "$kept (/mnt/ovd is /var/vxkept/data through the upper layer /mnt/l/../var/vxkept/data of the file system mounted at /mnt/ovd: name a folder of its own)"
spelled /mnt/ove 'upperdir=/var/vxkept/da\ta' /var/vxkept/work \
  "$kept (/mnt/ove is /var/vxkept/data through the upper layer /var/vxkept/data of the file system mounted at /mnt/ove: name a folder of its own)"
spelled /mnt/ovh "upperdir=/mnt/hb/data" /mnt/hb/work \
  "$kept (/mnt/ovh is /mnt/hb/data through the upper layer /mnt/hb/data of the file system mounted at /mnt/ovh, and /mnt/hb/data shows /var/vxkept/data again, through a bind mount or a second mount of its file system: name a folder of its own)"
# a bind of / as the lower layer: the store's place in it is the root's /home seen again
spelled /mnt/ovb "lowerdir=/mnt/r,upperdir=/mnt/t/up" /mnt/t/work \
  "is the users' folder /home (/mnt/ovb/home is /mnt/r/home through the lower layer /mnt/r of the file system mounted at /mnt/ovb, and /mnt/r/home shows /home again, through a bind mount or a second mount of its file system: name a folder of its own)" \
  : /mnt/ovb/home
umount /mnt/hb /var/vxkept /mnt/t || fail "overlay spellings: can not unmount the kept folder"

# ---- an overlay made outside a chroot, whose upper layer is the chroot's own root: inside the
# chroot its layers name no folder, so both commands run there refuse it, and the chroot's root
# keeps every entry.
mkdir -p /c && mount -t tmpfs chroot /c && mkdir -p /c/root/mnt/ov /c/root/data /c/work /c/empty ||
  fail "chroot: no tmpfs"
for d in usr etc opt var dev boot run; do mkdir -p "/c/root/$d"; done
for l in bin sbin lib lib64; do [[ -L /$l ]] && cp -P "/$l" "/c/root/$l"; done
mkdir -p /c/root/proc /c/root/tmp && mount -t proc proc /c/root/proc && mount -t tmpfs tmp /c/root/tmp ||
  fail "chroot: no /proc or /tmp"
for i in $(seq 1 40); do echo "$i" >"/c/root/data/file$i"; done
# the marks of an earlier backup into /mnt/ov, below the bind of /etc (the overlay shows them)
plant_marks /c/root /mnt/ov
for d in usr etc opt var dev boot run; do
  mount --bind "/$d" "/c/root/$d" || fail "chroot: can not bind /$d"
done
mount -t overlay chrootov -o lowerdir=/c/empty,upperdir=/c/root,workdir=/c/work /c/root/mnt/ov ||
  fail "chroot: can not mount the overlay"
chroot_listing() { find /c/root -xdev -printf '%p %s %l\n' | sort; }
chroot_listing >/tmp/chroot.before
snapshot >/tmp/before
chrooted="lies on the upper layer /c/root of the file system mounted at /mnt/ov, which leads to no folder here (moved or removed since the overlay was mounted, or named outside this root, as by an overlay made outside a chroot) and can not be judged; nothing is removed"
pev_store /mnt/ov
refuse pev-chroot /var/log/pev.log "store_path = /mnt/ov in /etc/pev/pev.conf resolves to /mnt/ov, which $chrooted" \
  chroot /c/root Velantrimox-upgrade-plus backup OTHERS /tmp/target
kiv_conf /mnt/ov
refuse kiv-chroot /var/log/kiv.log "store_path = /mnt/ov in /etc/kiv/kiv.conf resolves to /mnt/ov, which $chrooted" \
  chroot /c/root Velantrimox-upgrade backup
chroot_listing | diff -u /tmp/chroot.before - >&2 || fail "chroot: the chroot's root changed"
umount -R /c || fail "chroot: can not unmount it"

# ---- a bind is the folder it shows, also on a root that is no mount point (a chroot whose root is
# a folder of a tmpfs): a store that is a bind of the chroot's own /var/lib, with the marks of an
# earlier backup into it planted in /var/lib, is /var/lib, refused by both commands, and
# /var/lib/app/data stays.
mkdir -p /c && mount -t tmpfs vxbindroot /c && mkdir -p /c/root/mnt/vl /c/root/var/lib/app /c/root/var/log ||
  fail "bind root: no tmpfs"
for d in usr etc opt dev boot run; do mkdir -p "/c/root/$d" && mount --bind "/$d" "/c/root/$d" || fail "bind root: /$d"; done
for l in bin sbin lib lib64; do [[ -L /$l ]] && cp -P "/$l" "/c/root/$l"; done
mkdir -p /c/root/proc /c/root/tmp && mount -t proc proc /c/root/proc && mount -t tmpfs tmp /c/root/tmp ||
  fail "bind root: no /proc or /tmp"
echo data >/c/root/var/lib/app/data
plant_marks /c/root/var/lib /mnt/vl
# (the stage lists the packages' files first: the chroot sees the road host's rpm database)
mkdir -p /c/root/var/lib/rpm && mount --bind /var/lib/rpm /c/root/var/lib/rpm || fail "bind root: no rpm database"
mount --bind /c/root/var/lib /c/root/mnt/vl || fail "bind root: can not bind /var/lib"
varlib_listing() { find /c/root/var/lib -path /c/root/var/lib/rpm -prune -o -printf '%p %s %l\n' | sort; }
varlib_listing >/tmp/varlib.before
snapshot >/tmp/before
shows="lies inside the backup folder /var (/mnt/vl shows /var/lib again, through a bind mount or a second mount of its file system: name a folder of its own); nothing is removed"
# (the road's folders left out are the sandbox's, not the chroot's own /var's)
sed -e "s|^store_path *=.*|store_path = /mnt/vl|" -e "s|^exclude_dir *=.*|exclude_dir =|" /tmp/pev.conf.road \
  >/etc/pev/pev.conf
refuse pev-bind-varlib /c/root/var/log/pev.log "store_path = /mnt/vl in /etc/pev/pev.conf resolves to /mnt/vl, which $shows" \
  chroot /c/root Velantrimox-upgrade-plus backup OTHERS /tmp/target
kiv_conf /mnt/vl
refuse kiv-bind-varlib /c/root/var/log/kiv.log "store_path = /mnt/vl in /etc/kiv/kiv.conf resolves to /mnt/vl, which $shows" \
  chroot /c/root Velantrimox-upgrade backup
varlib_listing | diff -u /tmp/varlib.before - >&2 || fail "bind root: /var/lib changed"
umount -R /c || fail "bind root: can not unmount it"

# ---- a store on a loop device whose image another user owns (uid 4242): that user could change
# the store offline, so both commands refuse it before anything is removed, naming the image, its
# owner and mode. (This /dev is the sandbox's own: the loop nodes are made here.)
. "$top/tests/support/in_sandbox.sh"
make_loop_nodes || fail "no loop device nodes"
mkdir -p /tmp/alice /bkimg
truncate -s 64M /tmp/alice/disk.img && mkfs.ext4 -q -F /tmp/alice/disk.img && chown 4242 /tmp/alice/disk.img &&
  chmod 0644 /tmp/alice/disk.img && loop=$(losetup -f --show /tmp/alice/disk.img) && mount "$loop" /bkimg ||
  fail "image: no loop device for /tmp/alice/disk.img"
trap 'mountpoint -q /bkimg && umount /bkimg; [[ -n ${loop:-} ]] && losetup -d "$loop" 2>/dev/null' EXIT
plant_marks /bkimg /bkimg
echo old >/bkimg/old
snapshot >/tmp/before
image="the image /tmp/alice/disk.img of the loop device $loop that holds the store /bkimg is owned by uid 4242 (no user of that number here), mode 0644: another user could change the backup in it, and a restore would put that onto the system; make it root's and writable by root alone (chown root:root /tmp/alice/disk.img; chmod go-w /tmp/alice/disk.img), or name another store; nothing was changed"
pev_store /bkimg
refuse pev-image /var/log/pev.log "$image" Velantrimox-upgrade-plus backup OTHERS /tmp/target
kiv_conf /bkimg
refuse kiv-image /var/log/kiv.log "$image" Velantrimox-upgrade backup
[[ -f /bkimg/old && -f /bkimg/etc/pev/pev.conf ]] || fail "image: the store changed"
umount /bkimg && losetup -d "$loop" || fail "image: can not detach $loop"
loop=
cp /tmp/pev.conf.road /etc/pev/pev.conf

# ---- pev: the workspace of Velantrimox-upgrade-plus pre-upgrade, refused before the backup
echo '{"summary": {"job_id": "job-none", "result": "success"}}' >/tmp/check_result.json
: >/tmp/rpm_dep.txt
mkdir -p /data/upgrade && echo keep >/data/upgrade/keep
# a workspace where the file conflict check works that is the root seen again
mkdir -p /opt/Velantrimox-upgrade/rootview && mount --bind / /opt/Velantrimox-upgrade/rootview ||
  fail "ws: can not bind /"
mkdir -p /opt/Velantrimox-client
cp /tmp/pev.conf.road /etc/pev/pev.conf
snapshot >/tmp/before
conf=/etc/pev/pev.conf
while IFS='|' read -r value rule; do
  sed "s|^workspace *=.*|workspace = $value|" /tmp/pev.conf.road >/etc/pev/pev.conf
  refuse "ws${value//\//_}" /var/log/pev.log "the workspace $value is refused, $rule" \
    Velantrimox-upgrade-plus pre-upgrade /tmp/check_result.json /tmp/rpm_dep.txt OTHERS
  ! grep -q "Backup Stage\|start to do rsync" /var/log/pev.log || fail "ws $value: the backup ran"
done <<'CASES'
/var/lib|workspace = /var/lib in /etc/pev/pev.conf resolves to /var/lib, which lies outside the folders where the file conflict check works
/srv|workspace = /srv in /etc/pev/pev.conf resolves to /srv, which lies outside
/home/alice|workspace = /home/alice in /etc/pev/pev.conf resolves to /home/alice, which lies outside
/data/upgrade|workspace = /data/upgrade in /etc/pev/pev.conf resolves to /data/upgrade, which lies outside
/root|it is the system folder /root
/opt/Velantrimox-upgrade/output|it holds files but no pev-upgrade folder of an earlier pre-upgrade
/opt/Velantrimox-upgrade/rootview|it is the root folder (/opt/Velantrimox-upgrade/rootview shows / again, through a bind mount or a second mount of its file system: name a folder of its own); nothing is removed
CASES
umount /opt/Velantrimox-upgrade/rootview
[[ -f /data/upgrade/keep ]] || fail "ws: /data/upgrade lost its file"
# a workspace below a bind of a folder of the root's own file system (its device the root's):
# with the bind in the fstab the switch at boot would rename across mounts, made at run time it
# finds nothing; refused at the start, naming the real folder where the file conflict check works
# there, else a folder that the root's own mount shows
mkdir -p /data/vx /opt/Velantrimox-client/real
snapshot >/tmp/before
while IFS='|' read -r source instead; do
  mount --bind "$source" /opt/Velantrimox-upgrade || fail "ws: can not bind $source"
  value=/opt/Velantrimox-upgrade/pev-workspace
  sed "s|^workspace *=.*|workspace = $value|" /tmp/pev.conf.road >/etc/pev/pev.conf
  refuse "ws-bind${source//\//_}" /var/log/pev.log "the workspace $value is refused, workspace = $value in $conf resolves to $value, which lies at or below the bind mount /opt/Velantrimox-upgrade (it shows $source of the root's file system): the switch at boot takes the new tree only from the root's own mount (with the bind in the fstab every rename would cross mounts; made at run time, the bind is gone at boot); name $instead; nothing is removed" \
    Velantrimox-upgrade-plus pre-upgrade /tmp/check_result.json /tmp/rpm_dep.txt OTHERS
  ! grep -q "Backup Stage\|start to do rsync" /var/log/pev.log || fail "ws below the bind of $source: the backup ran"
  umount /opt/Velantrimox-upgrade
done <<'CASES'
/data/vx|a folder that the root's own mount shows, such as /opt/Velantrimox-client/pev-workspace
/opt/Velantrimox-client/real|the real folder /opt/Velantrimox-client/real/pev-workspace
CASES
# a workspace where the file conflict check works, on a file system of its own (/root, or a tool's
# folder below /opt, mounted apart): the switch at boot takes the new tree from the root's file
# system alone, so it is refused at the start, naming a folder that works
for point in /root /opt/Velantrimox-client; do
  mount -t tmpfs -o size=16m wsfs "$point" || fail "ws: can not mount $point"
  value=$point/pev-workspace
  sed "s|^workspace *=.*|workspace = $value|" /tmp/pev.conf.road >/etc/pev/pev.conf
  refuse "ws-own${point//\//_}" /var/log/pev.log "the workspace $value is refused, workspace = $value in $conf resolves to $value, which lies on another file system than the root (the one mounted at $point): the switch at boot takes the new tree only from the root's own file system (it renames its folders into place); name a folder on the root's file system, such as /opt/Velantrimox-upgrade/pev-workspace; nothing is removed" \
    Velantrimox-upgrade-plus pre-upgrade /tmp/check_result.json /tmp/rpm_dep.txt OTHERS
  ! grep -q "Backup Stage\|start to do rsync" /var/log/pev.log || fail "ws on $point: the backup ran"
  umount "$point"
done
# ... and one that a link leads onto another file system (the tool's folder /opt/Velantrimox a link
# to a folder there): the line names the link too
mkdir -p /mnt/wsfs && mount -t tmpfs -o size=16m wsfs /mnt/wsfs && mkdir /mnt/wsfs/tool &&
  ln -s /mnt/wsfs/tool /opt/Velantrimox || fail "ws: can not link /opt/Velantrimox onto a file system of its own"
snapshot >/tmp/before
sed "s|^workspace *=.*|workspace = /opt/Velantrimox/pev-workspace|" /tmp/pev.conf.road >/etc/pev/pev.conf
refuse ws-own-link /var/log/pev.log "workspace = /opt/Velantrimox/pev-workspace in $conf resolves to /mnt/wsfs/tool/pev-workspace, which lies on another file system than the root (the one mounted at /mnt/wsfs), through the link /opt/Velantrimox -> /mnt/wsfs/tool: the switch at boot takes the new tree only from the root's own file system" \
  Velantrimox-upgrade-plus pre-upgrade /tmp/check_result.json /tmp/rpm_dep.txt OTHERS
rm /opt/Velantrimox && umount /mnt/wsfs

# ---- the race: the store swapped for a link to / while an earlier backup in it is emptied (a
# shim does it at the first removal below it). The emptying goes on in the folder it holds, the
# host's /etc keeps the names the backup also holds, and nothing is copied through the link.
cc -shared -fPIC -o /tmp/store_swap_shim.so "$top/tests/upgrade/backup/store_swap_shim.c" -ldl ||
  fail "race: the shim does not build"
etc_listing() { find /etc -xdev -printf '%p %s %l\n' | sort; }
# race PATHLED: the race row, the shim also playing a remover led by the store's path when PATHLED is 1.
race() {
  local status=0
  etc_changed=0
  rm -rf /srv/race /srv/race.moved
  mkdir -p /srv/race/etc/pev /srv/race/etc/vx-canary /etc/vx-canary
  echo one >/etc/vx-canary/one && echo two >/etc/vx-canary/two
  cp /etc/vx-canary/one /etc/vx-canary/two /srv/race/etc/vx-canary/
  pev_store /srv/race
  cp /etc/pev/pev.conf /srv/race/etc/pev/
  etc_listing >/tmp/etc.before
  : >/var/log/pev.log
  LD_PRELOAD=/tmp/store_swap_shim.so VX_SWAP_STORE=/srv/race VX_SWAP_PATHLED=$1 \
    Velantrimox-upgrade-plus backup OTHERS /tmp/target >/tmp/race.out 2>&1 </dev/null || status=$?
  [[ -L /srv/race ]] || fail "race: the store was not swapped for a link"
  [[ $status == 1 ]] || fail "race: status $status, expected 1"
  grep -qF "the store path /srv/race changed while it was emptied" /var/log/pev.log ||
    fail "race: no line naming the changed store"
  etc_listing | diff -u /tmp/etc.before - >&2 || {
    fail "race: the host's /etc changed"
    etc_changed=1
  }
  [[ -d /srv/race.moved && -z $(ls -A /srv/race.moved) ]] || fail "race: the held store was not emptied"
  [[ -L /srv/race ]] && rm -f /srv/race
}
race 0
# The row catches a remover that follows the store's path (run last: it harms the sandbox's /etc).
kept=$failures
race 1 2>/tmp/race-pathled.err
if ((etc_changed)); then
  echo "race: a remover led by the store's path fails the row (the host's /etc changed), as it must"
  failures=$kept
else
  failures=$kept
  fail "race: a remover led by the store's path passes the row: $(tr '\n' ' ' </tmp/race-pathled.err)"
fi

if ((failures)); then
  echo "folder_guard_sandbox_test: $failures failure(s)" >&2
  exit 1
fi
echo "folder_guard_sandbox_test: all passed"
