#!/usr/bin/env bash
# What a rollback changes: the boot library's rollback (pev_boot_rollback, whose restore rescue
# runs too) after a real boot switch, on a host like a real one on a tmpfs in the sandbox: a
# package owning /root/.bashrc, .bash_profile and .cshrc (as rootfiles does), /root/.ssh unowned,
# /home/alice with a setgid folder and hard links, /srv with a package's index.html and data (a
# folder, or a link to data/srv), the workspace below /root, the tool's logs, a dangling link in
# /var. The store is made as the in-place backup makes it (its backup folders walked whole, the
# packages' files outside them, a link on their way as a link; its record's tree= lines). Each row
# checks after the rollback: the backup folders as the store holds them (what the new system added
# there gone); outside them the saved files back and nothing the backup did not save deleted (the
# users' data, the workspace), a link where the host had one; the tool's logs as the upgrade left
# them; the dangling link back; the new system's /media, which the host lacked, gone aside with
# the retired switch and named in the log, also where a cut stopped the rollback right after it went
# aside, and "/my dir" too; the new system's entries that the switch laid in /data/pgsql, where
# the host's link /var/lib/pgsql leads (one with a blank, one with a line end in its name), taken
# out and kept with the retired switch, each named in the log, the host's own files there as they
# were, also where a cut stopped the rollback after the first of them went; what the restore
# removed that the backup did not hold (the host's unowned /etc/app/site.conf written after the backup, the new system's files in /etc and /var)
# kept in /.pev_rolled_back.removed-*, counted and named in the log and the rollback's result,
# and what the tool itself laid (its first-boot unit, /opt/pev) removed as before, not kept. A
# folder of the root where the backup saved a file stays, named. Last rows: the room judge counts
# none of the users' data that the restore keeps as freed, nor what it removes and keeps (a store
# that fits only so is refused, the root unchanged).
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"
use_shell_checks

if [[ -z ${VX_SANDBOX:-} ]]; then
  command -v rsync >/dev/null || { echo "no rsync: skipped"; exit 77; }
  rerun_in_sandbox
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
module=$top/data/pev/dracut/99pev
logging=$top/data/pev/tools/script/log.sh
tmp=$(mktemp -d)
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  local status=$? dir
  for dir in $(awk -v t="$tmp/" 'index($5, t) == 1 { print $5 }' /proc/self/mountinfo | sort -r); do
    umount -l "$dir" 2>/dev/null || true
  done
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
# The image's /opt/pev, as the module lays it: the switch lays the first-boot unit from it.
mkdir -p "$tmp/image"
cp "$logging" "$module/lib.sh" "$module"/lib-*.sh "$module"/lib-*.awk "$module/pev_for_high_kernel/pev-first-boot.sh" \
  "$module/pev_for_high_kernel/pev-first-boot.service" "$tmp/image/"
export PEV_IMAGE_HOME=$tmp/image

# lib ROOT FUNCTION ARG...: FUNCTION of the library on ROOT, its lines into ROOT.out; its status.
# The test's power cut (PEV_CUT_AFTER) ends it with 99.
lib() {
  local r=$1 status=0
  shift
  PEV_LOG_FILE=$r.log bash -c '. "$1"; . "$2/lib.sh"; pev_power_cut() { exit 99; }; shift 2; "$@"' lib "$logging" \
    "$module" "$@" >>"$r.out" 2>&1 || status=$?
  echo "$status"
}

# host ROOT SRV: the old system on a new tmpfs at ROOT; SRV "folder" or "link" (/srv -> data/srv).
host() {
  local r=$1
  mkdir -p "$r"
  mount -t tmpfs -o size=96m,mode=0755 tmpfs "$r"
  mkdir -p "$r"/{usr/bin,etc/pev,var/lib/app,var/data,var/log/Velantrimox-upgrade,opt/app,boot,sbin,root/.ssh} \
    "$r/home/alice/team" "$r/root/pev-workspace"
  chmod 0700 "$r/root" "$r/root/.ssh"
  printf '[workspace]\nworkspace = /root/pev-workspace/new\n[backup]\nstore_path = /pev-store\nbackup_dir = /usr;/etc;/boot;/var;/opt\n' \
    >"$r/etc/pev/pev.conf"
  echo "/dev/vda / ext4 defaults 0 1" >"$r/etc/fstab"
  echo old-os >"$r/etc/os-release"
  echo old-ls >"$r/usr/bin/ls"
  echo old-init >"$r/sbin/init"
  echo state >"$r/var/lib/app/state"
  ln -s /nowhere/at/all "$r/var/data/dangling"
  echo "backup line" >"$r/var/log/pev.log"
  echo "pre-upgrade line" >"$r/var/log/Velantrimox-upgrade/pre-upgrade.log"
  echo app >"$r/opt/app/run"
  for f in .bashrc .bash_profile .cshrc; do echo "old $f" >"$r/root/$f"; done
  echo "ssh-ed25519 AAAA admin" >"$r/root/.ssh/authorized_keys" && chmod 0600 "$r/root/.ssh/authorized_keys"
  echo odd >"$r/root/odd name"$'\n'"[x]*"
  echo notes >"$r/home/alice/notes"
  chown 1000:1000 "$r/home/alice/notes" && chmod 2775 "$r/home/alice/team"
  echo shared >"$r/home/alice/team/a" && ln "$r/home/alice/team/a" "$r/home/alice/team/b"
  if [[ $2 == link ]]; then
    mkdir -p "$r/data/srv" && ln -s data/srv "$r/srv"
  else
    mkdir -p "$r/srv"
  fi
  mkdir -p "$r/srv/www" "$r/srv/data"
  echo "old index" >"$r/srv/www/index.html"
  # (a package's folder that the administrator moved to /data, leaving a link)
  mkdir -p "$r/data/pgsql/data" && echo 9.2 >"$r/data/pgsql/data/PG_VERSION" && echo host-profile >"$r/data/pgsql/.bash_profile"
  chown -R 26:26 "$r/data/pgsql" && chmod 0700 "$r/data/pgsql/data" && chmod 0600 "$r/data/pgsql/data/PG_VERSION"
  ln -s /data/pgsql "$r/var/lib/pgsql"
  echo db >"$r/srv/data/db" && ln "$r/srv/data/db" "$r/srv/data/db.link"
}

# backup ROOT SRV: the store /pev-store as the in-place backup makes it: the backup folders walked
# whole, the packages' files outside them (a link on their way saved as the link and the path it
# leads to), each copied by rsync --files-from without its content; then its completion record.
backup() {
  local r=$1 list=$tmp/list d
  {
    for d in usr etc boot var opt; do (cd "$r" && find "$d" -print0); done
    printf '%s\0' root/.bashrc root/.bash_profile root/.cshrc
    if [[ $2 == link ]]; then printf '%s\0' srv data/srv/www/index.html; else printf '%s\0' srv/www/index.html; fi
  } >"$list"
  mkdir -m 0700 "$r/pev-store"
  rsync -aHAXS --numeric-ids --ignore-missing-args --from0 --files-from="$list" "$r/" "$r/pev-store/"
  printf 'backup-complete 1\nfinished=2026-12-31T00:00:00Z\ntool=pev\nsource=centos\ntree=/usr 3\ntree=/etc 5\ntree=/boot 1\ntree=/var 9\ntree=/opt 2\ntree=/ 4\n' \
    >"$r/pev-store/.backup-complete"
}

# switched ROOT: what the upgrade wrote since the backup, then the boot switch of the new tree
# (a new /usr, /etc, /var, /sbin, and /media and "/my dir", which the host lacks) from the workspace
# below /root; the host's /etc/app/site.conf, which no package owns, written after the backup (the
# switch carries it into the new /etc); then the new system's own files in the saved trees.
switched() {
  local r=$1 ws=$1/root/pev-workspace/new
  mkdir -p "$ws"/{usr/bin,etc/pev,var/log,sbin,media/cdrom,root}
  echo new-ls >"$ws/usr/bin/ls" && echo new >"$ws/usr/bin/added"
  echo new-os >"$ws/etc/os-release"
  cp "$r/etc/pev/pev.conf" "$r/etc/fstab" "$ws/etc/pev/" && mv "$ws/etc/pev/fstab" "$ws/etc/"
  echo new-init >"$ws/sbin/init" && chmod 0755 "$ws/sbin/init"
  echo disc >"$ws/media/cdrom/README"
  mkdir -p "$ws/my dir" && echo mine >"$ws/my dir/f"
  # (the new tree's folder where the host has its link: what the host lacks there is laid at /data/pgsql)
  mkdir -p "$ws/var/lib/pgsql/data" "$ws/var/lib/pgsql/backups"
  echo new-profile >"$ws/var/lib/pgsql/.bash_profile" && echo new-version >"$ws/var/lib/pgsql/data/PG_VERSION"
  echo blank >"$ws/var/lib/pgsql/new file" && echo line >"$ws/var/lib/pgsql/new"$'\n'"line"
  printf 'pre-upgrade-complete 1\ntree=/root/pev-workspace/new\n' >"$ws/.pre-upgrade-complete"
  lay_package_paths "$r" /root/pev-workspace/new
  mkdir -p "$r/etc/app" && echo "site after the backup" >"$r/etc/app/site.conf"
  echo "upgrade line" >>"$r/var/log/pev.log"
  expect_eq "$(PEV_BATCH_MIN=$batch lib "$r" pev_boot_switch "$r")" 0 "$row: the switch ($(tail -n 3 "$r.out"))"
  [[ -f $r/etc/systemd/system/pev-first-boot.service && -f $r/opt/pev/first_boot/pev-first-boot.sh ]] ||
    fail "$row: the switch did not lay its first-boot unit"
  # (what the tool itself records in its folder before the rollback)
  echo "failed: a record of the tool's own" >"$r/opt/pev/upgrade_result"
  # The new system's days: its own files in the users' trees, the tool's logs written on.
  echo "new .bashrc" >"$r/root/.bashrc"
  mkdir -p "$r/var/lib/acme" "$r/etc/acme"
  echo "new db" >"$r/var/lib/acme/after-upgrade.db" && echo "new conf" >"$r/etc/acme/after-upgrade.conf"
  echo "new index" >"$r/srv/www/index.html"
  echo "first boot line" >>"$r/var/log/pev.log"
  echo "pre-rollback line" >"$r/var/log/Velantrimox-upgrade/pre-rollback.log"
}

# users ROOT: the users' trees and the workspace: each path with its type, mode, owner and links,
# each file's digest.
users() {
  (cd "$1" && find root/.ssh home srv srv/ data root/pev-workspace -maxdepth 0 -printf '%p %y\n' 2>/dev/null
    find -L root/.ssh home srv root/odd* data/pgsql -printf '%p %y %m %u %n\n' | LC_ALL=C sort
    find -L root/.ssh home srv root/odd* data/pgsql -type f -exec md5sum {} + | LC_ALL=C sort
    readlink var/lib/pgsql
    [[ ! -d root/pev-workspace ]] || echo workspace)
}

# (with /srv a link, the entries of one folder that the switch carries to one other are one step,
# a batch, from two on: the laid entries among them)
for srv in folder link; do
  row="/srv a $srv" batch=64
  [[ $srv == folder ]] || batch=2
  r=$tmp/host-$srv
  host "$r" "$srv"
  backup "$r" "$srv"
  before=$(users "$r")
  switched "$r"
  [[ -e $r/media/cdrom/README && $(cat "$r/usr/bin/ls") == new-ls ]] || fail "$row: the new system is not in place"
  expect_eq "$(cat "$r/data/pgsql/new file" "$r/data/pgsql/new"$'\n'"line" "$r/data/pgsql/data/PG_VERSION" 2>&1; readlink "$r/var/lib/pgsql")" \
    "blank
line
9.2
/data/pgsql" "$row: the switch lays what the host lacks where its link leads"
  expect_eq "$(grep -c '^batch [0-9]* /var/lib/pgsql /data/pgsql$' "$r/.pev_switch.journal")" $((batch == 2)) \
    "$row: the laid entries one batch"
  logs=$(cat "$r/var/log/pev.log" "$r/var/log/Velantrimox-upgrade/pre-rollback.log")
  if [[ $srv == link ]]; then
    # (a cut right after /media went aside: the next boot ends the rollback where the root stands)
    expect_eq "$(PEV_CUT_AFTER=rollback_brought lib "$r" pev_boot_rollback "$r")" 99 "$row: the rollback cut"
  else
    # (a cut right after the first entry laid in /data/pgsql went aside, one a call)
    expect_eq "$(PEV_LAID_CHUNK=1 PEV_CUT_AFTER=rollback_laid/1 lib "$r" pev_boot_rollback "$r")" 99 "$row: the rollback cut"
    expect_eq "$(find "$r/.pev_old/.pev_laid/data/pgsql" -mindepth 1 -maxdepth 1 -printf x 2>&1)" x "$row: one entry aside at the cut"
  fi
  expect_eq "$(lib "$r" pev_boot_rollback "$r")" 0 "$row: the rollback ($(tail -n 3 "$r.out"))"
  # Its backup folders as the store holds them, the new system's own files there gone.
  expect_eq "$(cat "$r/usr/bin/ls" "$r/etc/os-release" "$r/var/lib/app/state" "$r/opt/app/run")" "old-ls
old-os
state
app" "$row: the backup folders come back"
  [[ -e $r/usr/bin/added ]] && fail "$row: the new system's /usr/bin/added stays"
  # Outside them the saved files back, nothing unsaved deleted, the link a link.
  expect_eq "$(cat "$r/root/.bashrc" "$r/root/.cshrc" "$r/srv/www/index.html")" "old .bashrc
old .cshrc
old index" "$row: the packages' saved files come back"
  expect_eq "$(users "$r")" "$before" "$row: the users' trees, root's keys and the workspace as they were"
  # The tool's logs as the upgrade and pre-rollback left them.
  expect_eq "$(cat "$r/var/log/pev.log" "$r/var/log/Velantrimox-upgrade/pre-rollback.log" 2>&1)" "$logs" \
    "$row: the tool's logs"
  expect_eq "$(readlink "$r/var/data/dangling")" /nowhere/at/all "$row: the dangling link"
  # The new system's /media, which the host lacked, aside with the retired switch.
  [[ -e $r/media ]] && fail "$row: the new system's /media stays"
  ls "$r"/.pev_rolled_back.*/media/cdrom/README >/dev/null 2>&1 || fail "$row: /media is not kept with the retired switch"
  grep -q "/media, which the undone switch brought in where the old system had none, goes aside" "$r.log" ||
    fail "$row: the log does not name /media"
  [[ -e "$r/my dir" ]] && fail "$row: the new system's /my dir stays"
  expect_eq "$(cat "$r"/.pev_rolled_back.2*/"my dir/f" 2>&1)" mine "$row: /my dir is kept with the retired switch"
  # The new system's entries laid in /data/pgsql (the users' listing above: gone, the host's own
  # there as they were), kept with the retired switch and each named in the log with where it went.
  expect_eq "$(cd "$r"/.pev_rolled_back.2*/.pev_laid/data/pgsql 2>&1 && find . -mindepth 1 -maxdepth 1 -printf '%P\0' |
    LC_ALL=C sort -z | tr '\0' '|')" "backups|new"$'\n'"line|new file|" "$row: the laid entries kept with the retired switch"
  expect_eq "$(cd "$r"/.pev_rolled_back.2*/.pev_laid/data/pgsql 2>&1 && cat "new file" "new"$'\n'"line")" "blank
line" "$row: the laid entries' content"
  for p in backups "new file" 'new\012line'; do
    grep -qF "pev: the new system's /var/lib/pgsql/$p laid at /data/pgsql/$p, where the host's link /var/lib/pgsql leads, goes aside with the switch (kept in /.pev_rolled_back.*/.pev_laid/data/pgsql/)" \
      "$r.log" || fail "$row: the log does not name the laid $p: $(grep -n pgsql "$r.log")"
  done
  grep -qF "pev: 3 entries that the undone switch laid where the host's links lead are kept with it in /.pev_rolled_back.*/.pev_laid" \
    "$r.log" || fail "$row: the log does not count the laid entries: $(grep -n pgsql "$r.log")"
  # What the restore removed that the backup did not hold (the host's unowned file written after it,
  # the new system's files), kept with its content; the log and the result count them and name the
  # place.
  kept=$(cd "$r" && ls -d .pev_rolled_back.removed-* 2>/dev/null)
  [[ -n $kept && ! -e $r/etc/app/site.conf && ! -e $r/var/lib/acme ]] || fail "$row: no kept folder, or a removed entry stays"
  expect_eq "$(cat "$r/$kept/etc/app/site.conf" "$r/$kept/var/lib/acme/after-upgrade.db" "$r/$kept/etc/acme/after-upgrade.conf" 2>&1)" \
    "site after the backup
new db
new conf" "$row: the removed entries kept with their content"
  # What the tool itself laid (the first-boot unit and its link, its own folder /opt/pev, which
  # the backup did not hold) is not the host's: removed as before, never kept.
  for p in etc/systemd/system/pev-first-boot.service etc/systemd/system/multi-user.target.wants/pev-first-boot.service \
    opt/pev; do
    [[ -e $r/$p || -L $r/$p || -e $r/$kept/$p || -L $r/$kept/$p ]] && fail "$row: the tool's own $p stays or is kept"
  done
  count=$(cd "$r/$kept" && find . -mindepth 1 -printf '%P\n' | while IFS= read -r p; do [[ -e $r/$p ]] || echo "$p"; done | wc -l)
  grep -q "pev: kept $count entries that the restore removed, which its backup did not hold, in /$kept\$" "$r.log" ||
    fail "$row: the log does not count the $count kept entries in /$kept: $(grep -n kept "$r.log")"
  grep -q "pev: the rollback is done; it kept $count entries that the restore removed, which its backup did not hold, in /$kept\$" \
    "$r.log" || fail "$row: the result does not count the kept entries: $(grep -n 'rollback is done' "$r.log")"
done

# A rollback made after the new system's first boot, which removed the switch's journal and its
# aside folder: the entries laid in /data/pgsql come out all the same, from the first boot's record
# of them, kept with the retired switch and named; the host's own there as they were; the record
# gone afterwards. Once with the first boot whole, once cut after its record (the journal there
# still) and run again.
for cut in "" tidy; do
  row="after the first boot${cut:+ cut after its record}" batch=64
  r=$tmp/first-boot${cut:+-cut}
  host "$r" folder
  backup "$r" folder
  before=$(users "$r")
  switched "$r"
  if [[ -n $cut ]]; then
    expect_eq "$(PEV_CUT_AFTER=$cut lib "$r" pev_first_boot "$r")" 99 "$row: the first boot cut"
    [[ -f $r/.pev_switch.journal && -f $r/opt/pev/upgrade_laid ]] || fail "$row: the journal or the record missing at the cut"
  fi
  expect_eq "$(lib "$r" pev_first_boot "$r")" 0 "$row: the first boot ($(tail -n 3 "$r.out"))"
  [[ -e $r/.pev_switch.journal || -e $r/.pev_old ]] && fail "$row: the journal or the aside folder stays"
  expect_eq "$(sort "$r/opt/pev/upgrade_laid" 2>&1)" '/var/lib/pgsql /data/pgsql backups
/var/lib/pgsql /data/pgsql new\012line
/var/lib/pgsql /data/pgsql new\040file' "$row: the first boot's record of the laid entries"
  expect_eq "$(lib "$r" pev_boot_rollback "$r")" 0 "$row: the rollback ($(tail -n 3 "$r.out"))"
  expect_eq "$(users "$r")" "$before" "$row: the users' trees and the host's own in /data/pgsql as they were"
  expect_eq "$(cd "$r"/.pev_rolled_back.2*/.pev_laid/data/pgsql 2>&1 && find . -mindepth 1 -maxdepth 1 -printf '%P\0' |
    LC_ALL=C sort -z | tr '\0' '|')" "backups|new"$'\n'"line|new file|" "$row: the laid entries kept with the retired switch"
  for p in backups "new file" 'new\012line'; do
    grep -qF "pev: the new system's /var/lib/pgsql/$p laid at /data/pgsql/$p, where the host's link /var/lib/pgsql leads, goes aside with the switch" \
      "$r.log" || fail "$row: the log does not name the laid $p: $(grep -n pgsql "$r.log")"
  done
  [[ -e $r/opt/pev/upgrade_laid || -e $r/opt/pev/upgrade_laid.new ]] && fail "$row: the record stays after the rollback"
done

# The entries laid where a host's link leads, judged one by one and renamed many a call, under each
# shell of a boot image, with and without xargs, PEV_LAID_CHUNK 2 (so that three calls rename
# them): 5 plain names and names with a blank, a line end and a backslash go aside, each named; one
# the store holds (the host's own, put back) stays unnamed; one already at its kept place (a cut
# after its rename) is named as kept; one whose kept place is taken and one that is a mount point
# stay, named; one no longer there is left out; an entry of a folder with a link on its way now
# stays, named. Each named once, the count as many as are kept, the record gone; run again, nothing
# more is renamed.
laid_root() {
  local r=$1 n
  mkdir -p "$r"/{data/pgsql,opt/pev,var/lib,store/data/pgsql,.pev_old/.pev_laid/data/pgsql/taken,real/www,srv}
  ln -s /data/pgsql "$r/var/lib/pgsql"
  ln -s /real/www "$r/srv/www"
  for n in f1 f2 f3 f4 f5 "a b" $'nl\nx' 'b\sl' saved taken; do echo "$n" >"$r/data/pgsql/$n"; done
  mkdir "$r/data/pgsql/mnt" && mount -t tmpfs -o size=1m tmpfs "$r/data/pgsql/mnt"
  echo host >"$r/store/data/pgsql/saved"
  echo kept >"$r/.pev_old/.pev_laid/data/pgsql/before"
  echo www >"$r/real/www/index"
  mkdir -p "$r/data/moved" && mv "$r/real/www" "$r/data/moved/www" && ln -s /data/moved/www "$r/real/www"
  printf '%s\n' '/var/lib/pgsql /data/pgsql f1' '/var/lib/pgsql /data/pgsql f2' '/var/lib/pgsql /data/pgsql f3' \
    '/var/lib/pgsql /data/pgsql f4' '/var/lib/pgsql /data/pgsql f5' '/var/lib/pgsql /data/pgsql a\040b' \
    '/var/lib/pgsql /data/pgsql nl\012x' '/var/lib/pgsql /data/pgsql b\134sl' '/var/lib/pgsql /data/pgsql saved' \
    '/var/lib/pgsql /data/pgsql before' '/var/lib/pgsql /data/pgsql taken' '/var/lib/pgsql /data/pgsql mnt' \
    '/var/lib/pgsql /data/pgsql gone' '/var/lib/pgsql /data/pgsql f1' '/srv/www /real/www index' >"$r/opt/pev/upgrade_laid"
}
mkdir -p "$tmp/no-xargs"
for t in /usr/bin/* /bin/*; do
  [[ ${t##*/} == xargs || -e $tmp/no-xargs/${t##*/} ]] || ln -s "$t" "$tmp/no-xargs/${t##*/}"
done
while IFS='|' read -r row shell path; do
  r=$tmp/laid-${row// /-}
  [[ $path != NOXARGS ]] || path=$tmp/no-xargs
  laid_root "$r"
  for run in 1 2; do
    status=0
    # shellcheck disable=SC2016  # the inner shell's own expansions
    PATH=${path:-$PATH} PEV_LAID_CHUNK=2 PEV_LOG_FILE=$r.log $shell -c '. "$1"; . "$2/lib.sh"; pev_rollback_laid "$3" /store' \
      laid "$logging" "$module" "$r" >>"$r.out" 2>&1 || status=$?
    expect_eq "$status" 0 "laid entries, $row, run $run: status ($(tail -n 2 "$r.out"))"
  done
  expect_eq "$(cd "$r/.pev_old/.pev_laid/data/pgsql" && find . -mindepth 1 -maxdepth 1 -printf '%P\0' | LC_ALL=C sort -z |
    tr '\0\n' '|~')" 'a b|b\sl|before|f1|f2|f3|f4|f5|nl~x|taken|' "laid entries, $row: the kept ones"
  expect_eq "$(cd "$r/data/pgsql" && find . -mindepth 1 -maxdepth 1 -printf '%P\0' | LC_ALL=C sort -z | tr '\0' '|';
    cat saved taken)" 'mnt|saved|taken|saved
taken' "laid entries, $row: what stays"
  expect_eq "$(grep -c 'goes aside with the switch' "$r.log"):$(grep -c 'is kept already' "$r.log")" 8:1 \
    "laid entries, $row: named once each"
  for p in 'a b' 'nl\012x' 'b\134sl' f5; do
    grep -qF "pev: the new system's /var/lib/pgsql/$p laid at /data/pgsql/$p, where the host's link /var/lib/pgsql leads, goes aside with the switch (kept in /.pev_rolled_back.*/.pev_laid/data/pgsql/)" \
      "$r.log" || fail "laid entries, $row: $p not named: $(grep -n pgsql "$r.log")"
  done
  for line in "/var/lib/pgsql/before laid at /data/pgsql/before, where the host's link /var/lib/pgsql leads, is kept already" \
    "/var/lib/pgsql/taken laid at /data/pgsql/taken, where the host's link /var/lib/pgsql leads, stays: /.pev_old/.pev_laid/data/pgsql/taken is taken" \
    "/var/lib/pgsql/mnt laid at /data/pgsql/mnt, where the host's link /var/lib/pgsql leads, stays: it is a mount point" \
    "/srv/www/index laid at /real/www/index stays: a link lies on the way to /real/www now" \
    "9 entries that the undone switch laid where the host's links lead are kept"; do
    grep -qF "$line" "$r.log" || fail "laid entries, $row: no line '$line': $(grep -n laid "$r.log")"
  done
  grep -qE 'saved|gone' <(grep laid "$r.log") && fail "laid entries, $row: the store's own or a gone entry named"
  [[ -e $r/opt/pev/upgrade_laid ]] && fail "laid entries, $row: the record stays"
  umount "$r/data/pgsql/mnt"
done <<'EOF_LAID_ROWS'
bash|bash|
dash|dash|
busybox sh|busybox sh|
dash without xargs|dash|NOXARGS
EOF_LAID_ROWS

# A rename that fails part-way (an mv that renames all but f3, then fails): status 1, the reason
# named with f3, the record kept, the first call's entries named as going; run again with the real
# mv, the rest goes, what went before (f4 of the failed call too) named as kept already, the
# record gone.
r=$tmp/laid-fails
laid_root "$r"
mkdir -p "$tmp/failing-mv"
cat >"$tmp/failing-mv/mv" <<EOF_FAILING_MV_7Q
#!/bin/sh
for a; do [ "\$a" = f3 ] && skip=yes; done
[ -n "\$skip" ] || exec $(command -v mv) "\$@"
n=\$#
for a; do [ "\$a" = f3 ] || set -- "\$@" "\$a"; done
shift "\$n"
$(command -v mv) "\$@"
exit 1
EOF_FAILING_MV_7Q
chmod +x "$tmp/failing-mv/mv"
for run in fails again; do
  status=0
  path=$PATH
  [[ $run == again ]] || path=$tmp/failing-mv:$PATH
  # shellcheck disable=SC2016  # the inner shell's own expansions
  PATH=$path PEV_LAID_CHUNK=2 PEV_LOG_FILE=$r.log dash -c '. "$1"; . "$2/lib.sh"; pev_rollback_laid "$3" /store' \
    laid "$logging" "$module" "$r" >>"$r.out" 2>&1 || status=$?
  if [[ $run == fails ]]; then
    expect_eq "$status" 1 "a failing rename: status ($(tail -n 2 "$r.out"))"
    grep -qF "could not all go aside (/data/pgsql/f3 among them); the next boot with rollback tries again" "$r.log" ||
      fail "a failing rename: the reason: $(grep -n ERROR "$r.log")"
    [[ -f $r/data/pgsql/f3 && -f $r/opt/pev/upgrade_laid ]] || fail "a failing rename: f3 went or the record is gone"
    expect_eq "$(grep -c 'goes aside with the switch' "$r.log")" 2 "a failing rename: the first call's two named"
  else
    expect_eq "$status" 0 "a failing rename, run again: status ($(tail -n 2 "$r.out"))"
    expect_eq "$(cd "$r/data/pgsql" && find . -mindepth 1 -maxdepth 1 -printf '%P\0' | LC_ALL=C sort -z | tr '\0' '|')" \
      'mnt|saved|taken|' "a failing rename, run again: what stays"
    expect_eq "$(grep -c 'goes aside with the switch' "$r.log"):$(grep -c 'is kept already' "$r.log")" 7:5 \
      "a failing rename, run again: each named as going once, those of the first run as kept"
    [[ -e $r/opt/pev/upgrade_laid ]] && fail "a failing rename, run again: the record stays"
  fi
done
umount "$r/data/pgsql/mnt"

# Where the root holds a folder and the backup saved a file (outside its backup folders), the
# folder stays whole and is named; the rest is restored.
row="a folder where the backup saved a file"
r=$tmp/host-folder
rm "$r/srv/www/index.html" && mkdir "$r/srv/www/index.html" && echo mine >"$r/srv/www/index.html/own"
echo changed >"$r/root/.cshrc"
expect_eq "$(lib "$r" pev_restore_store "$r/pev-store" "$r")" 0 "$row: status ($(tail -n 2 "$r.out"))"
grep -qF "left as it is: $r/srv/www/index.html, a folder on the root where the backup saved no folder (it saved a file)" \
  "$r.out" || fail "$row: the line: $(tail -n 2 "$r.out")"
expect_eq "$(cat "$r/srv/www/index.html/own" "$r/root/.cshrc")" "mine
old .cshrc" "$row: the folder stays, the rest comes back"

# Names of one file (hard links) that the root and the store hold differently. The store holds
# etc/a (0644 root's) and var/b: apart, with the same content and attributes; apart, with the same
# content and another time, owner and mode (0600, uid 1000); apart, with other content; as one file
# too. The root holds them as one file (owned by uid 1000, 0600), or etc/a as one file with a name
# that the copy leaves alone: home/alice/a, outside the saved trees, or one in a folder that the
# restore keeps by a pattern (PEV_RESTORE_UNTOUCHED, as the rollback keeps its aside folders). Each name ends as the store holds it: a file of
# its own where the store's is, with the store's mode, owner, time and content, one file where the
# store's is one; the name left alone as it was. A second restore finds nothing to change.
r=$tmp/links
host "$r" folder
backup "$r" folder
s=$r/pev-store
# (name|the store's var/b|the root's names of one file|what the root's etc/a and var/b are then)
while IFS='|' read -r name store root want; do
  row="names of one file, $name"
  rm -f "$s/etc/a" "$s/var/b" "$r/etc/a" "$r/var/b" "$r/home/alice/a" "$r/var/.pev_aside.1/a"
  mkdir -p "$r/var/.pev_aside.1"
  echo same >"$s/etc/a" && chmod 0644 "$s/etc/a" && touch -d @1000000000 "$s/etc/a"
  (cd "$s" && eval "$store")
  echo same >"$r/etc/a" && chown 1000:1000 "$r/etc/a" && chmod 0600 "$r/etc/a"
  (cd "$r" && eval "$root")
  expect_eq "$(PEV_RESTORE_UNTOUCHED='/var/.pev_aside.*' lib "$r" pev_restore_store "$s" "$r")" 0 \
    "$row: status ($(tail -n 2 "$r.out"))"
  for f in etc/a var/b; do
    expect_eq "$(stat -c '%a %u %g %Y %h' "$r/$f") $(cat "$r/$f")" "$(stat -c '%a %u %g %Y %h' "$s/$f") $(cat "$s/$f")" \
      "$row: the root's $f as the store's"
  done
  if [[ $(stat -c %i "$r/etc/a") == "$(stat -c %i "$r/var/b")" ]]; then got=one; else got=apart; fi
  expect_eq "$got" "$want" "$row: etc/a and var/b"
  for f in home/alice/a var/.pev_aside.1/a; do
    [[ ! -e $r/$f ]] || expect_eq "$(stat -c '%a %u %h' "$r/$f") $(cat "$r/$f")" "600 1000 1 same" "$row: the name left alone"
  done
  got=$(stat -c '%i %a %u %Y' "$r/etc/a" "$r/var/b" | tr '\n' ' ')
  expect_eq "$(PEV_RESTORE_UNTOUCHED='/var/.pev_aside.*' lib "$r" pev_restore_store "$s" "$r")" 0 \
    "$row: a second restore ($(tail -n 2 "$r.out"))"
  expect_eq "$(stat -c '%i %a %u %Y' "$r/etc/a" "$r/var/b" | tr '\n' ' ')" "$got" "$row: a second restore changes nothing"
done <<'EOF_ROWS'
apart, alike|cp -p etc/a var/b|ln etc/a var/b|apart
apart, other attributes|echo same >var/b && chown 1000:1000 var/b && chmod 0600 var/b && touch -d @1100000000 var/b|ln etc/a var/b|apart
apart, other content|echo other >var/b|ln etc/a var/b|apart
one file on both|ln etc/a var/b|ln etc/a var/b|one
one file on both, alone on the root|ln etc/a var/b|cp -p etc/a var/b|one
with a name left alone|cp -p etc/a var/b|ln etc/a home/alice/a && cp -p etc/a var/b|apart
with a name kept by a pattern|cp -p etc/a var/b|ln etc/a var/.pev_aside.1/a && cp -p etc/a var/b|apart
EOF_ROWS
grep -q "removed 1 name of a file of more names on $r" "$r.out" || fail "names of one file: the line of a removed name"
# A copy that leaves names linked that the store holds apart (an rsync that links them again after
# it): the restore fails, naming them.
row="names of one file, linked again by the copy"
mkdir -p "$tmp/relink-bin"
printf '#!/bin/sh\n%s "$@" || exit\ncase " $* " in *" -aHAX "*) ln -f etc/a var/b ;; esac\n' "$(command -v rsync)" \
  >"$tmp/relink-bin/rsync"
chmod 0755 "$tmp/relink-bin/rsync"
expect_eq "$(PATH=$tmp/relink-bin:$PATH lib "$r" pev_restore_store "$s" "$r")" 2 "$row: status"
grep -qF "after the copy, 2 names on $r are not linked as the store's are (one file of several names in one and not the other): $r/etc/a, $r/var/b; the restore is not whole" \
  "$r.out" || fail "$row: the line: $(tail -n 2 "$r.out")"

# The room judge: the users' data kept by the restore is no room that it frees. The store's large
# file fits beside what the root holds only if the kept /root/big counted as freed: refused, with
# the figures, nothing written.
row="the room of kept data"
r=$tmp/room
host "$r" folder
head -c $((40 << 20)) /dev/zero | tr '\0' x >"$r/usr/bin/huge"
backup "$r" folder
rm "$r/usr/bin/huge"
head -c $((40 << 20)) /dev/zero | tr '\0' y >"$r/root/big"
free=$(($(stat -f -c '%a * %S' "$r") / 1024))
((free < 40 << 10)) || fail "$row: the fixture leaves $free KiB free"
before=$(cd "$r" && find . -path ./pev-store -prune -o -printf '%p %s\n' | LC_ALL=C sort)
expect_eq "$(lib "$r" pev_restore_store "$r/pev-store" "$r")" 1 "$row: refused"
grep -q "does not fit onto $r" "$r.out" || fail "$row: the refusal: $(tail -n 2 "$r.out")"
expect_eq "$(cd "$r" && find . -path ./pev-store -prune -o -printf '%p %s\n' | LC_ALL=C sort)" "$before" "$row: the root"

# The room judge: what the restore removes that the store lacks is no room that it frees where it
# is kept (PEV_RESTORE_KEEP). The store's large file fits only if the new system's /usr/bin/new,
# as large, counted as freed: kept, refused with the figures, the root unchanged; deleted, it fits.
row="the room of kept removed entries"
r=$tmp/room-kept
host "$r" folder
head -c $((40 << 20)) /dev/zero | tr '\0' x >"$r/usr/bin/huge"
backup "$r" folder
rm "$r/usr/bin/huge"
head -c $((40 << 20)) /dev/zero | tr '\0' y >"$r/usr/bin/new"
before=$(cd "$r" && find . -path ./pev-store -prune -o -printf '%p %s\n' | LC_ALL=C sort)
expect_eq "$(PEV_RESTORE_KEEP=.pev_rolled_back.removed-1 lib "$r" pev_restore_store "$r/pev-store" "$r")" 1 "$row: refused"
grep -q "does not fit onto $r" "$r.out" || fail "$row: the refusal: $(tail -n 2 "$r.out")"
expect_eq "$(cd "$r" && find . -path ./pev-store -prune -o -printf '%p %s\n' | LC_ALL=C sort)" "$before" "$row: the root"
expect_eq "$(lib "$r" pev_restore_store "$r/pev-store" "$r")" 0 "$row: deleted, it fits ($(tail -n 2 "$r.out"))"
[[ -e $r/usr/bin/new || -e $r/.pev_rolled_back.removed-1 ]] && fail "$row: deleted, /usr/bin/new stays or is kept"

end_checks
