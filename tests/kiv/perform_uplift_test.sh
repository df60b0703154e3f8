#!/usr/bin/env bash
# data/kiv/perform_uplift.sh with its folders in a temporary folder (KIV_DIR, KIV_CONF) and
# recording stand-ins for dnf, rpm and grubby on the search path: the three steps and their retry
# items, retry, the tries of a failing dnf, the conflict list before the removal, and the
# refusals of the --chroot install and --double_region roads.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
script=$top/data/kiv/perform_uplift.sh
. "$top/tests/support/in_sandbox.sh"
use_shell_checks

work=$(mktemp -d /tmp/vx-perform-uplift.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/bin" "$work/kiv"
export KIV_DIR=$work/kiv KIV_CONF=$work/kiv.conf KIV_UPLIFT_LOG=$work/uplift.log KIV_DNF_PAUSE=0
export KIV_GRUBBY=$work/bin/grubby PATH=$work/bin:$PATH KIV_PEV_LIB=$top/data/pev/dracut/99pev/lib.sh
calls=$work/calls

# dnf: one line per call; the repository's packages conflict with vxold and with vxbase < 2, and
# offer vxbase; its release package has the provides of $work/release.provides (printf's escapes)
# and the versions of $work/release.versions; $work/dnf.fail holds how many calls still fail (a
# number, or "all").
cat >"$work/bin/dnf" <<EOF
#!/bin/bash
echo "dnf \$*" >> "$calls"
fail=\$(cat "$work/dnf.fail" 2>/dev/null)
if [ -n "\$fail" ] && [ "\$fail" != 0 ]; then
  [ "\$fail" = all ] || echo \$((fail - 1)) > "$work/dnf.fail"
  echo "Cannot download repomd.xml" >&2
  exit 1
fi
case " \$* " in
  *" --conflicts "*) printf 'vxold\nvxbase < 2\n' ;;
  *" --qf %{name} "*) echo vxbase ;;
  *" --provides "*) printf '%b' "\$(cat "$work/release.provides" 2>/dev/null)" ;;
  *" --qf %{version} "*) cat "$work/release.versions" 2>/dev/null ;;
esac
exit 0
EOF
# rpm: records each removal and the conflict list at that time; answers the installed packages
# (one), the systemd release and the installed providers (the dependency's first word).
cat >"$work/bin/rpm" <<EOF
#!/bin/bash
case " \$* " in
  *" -qa --qf "*) echo bash-1-1.noarch; exit 0 ;;
  *"%{release}"*) cat "$work/systemd.release" 2>/dev/null; exit 0 ;;
  *--whatprovides*) echo "\${3%% *}"; exit 0 ;;
  *" -e "*) ;;
  *) exit 0 ;;
esac
echo "rpm \$* list=\$(tr '\n' ' ' < "$KIV_DIR/.kiv_conflict_rpmlist" 2>/dev/null)" >> "$calls"
EOF
# grubby: one line per call; --default-kernel answers $work/default.kernel.
# shellcheck disable=SC2016 # the stand-in's own expansions
printf '#!/bin/bash\necho "grubby $*" >> %q\n[ "$1" != --default-kernel ] || cat %q 2>/dev/null\n' "$calls" "$work/default.kernel" \
  >"$work/bin/grubby"
chmod +x "$work/bin/"*

items=(construct_dnf_in_system remove_conflict_rpm perform_uplift_with_dnf)
# fresh_retry_file V1 V2 V3: the retry file as the command writes it, the three items set.
fresh_retry_file() {
  printf '[kiv_retry]\nprepare_before_upgrade=0\nprior_uplift=0\nconstruct_dnf_in_system=%s\nremove_conflict_rpm=%s\nperform_uplift_with_dnf=%s\n' \
    "$@" >"$KIV_DIR/.kiv_retry_file"
  rm -f "$calls" "$work/dnf.fail" "$KIV_DIR/.kiv_conflict_rpmlist" "$KIV_UPLIFT_LOG"
}
item_values() {
  local i out=
  for i in "${items[@]}"; do out+="$(sed -n "s/^$i=//p" "$KIV_DIR/.kiv_retry_file")"; done
  echo "$out"
}
run() {
  bash "$script" "$@" >"$work/out" 2>&1
  echo $?
}

# ---- a whole run: every step, the items "0", the conflict list written before rpm -e
printf 'distro_sync=True\nsave_rpm=vxkeep, vxhold\n' >"$KIV_CONF"
fresh_retry_file 1 1 1
expect_eq "$(run)" 0 "whole run status"
expect_eq "$(item_values)" 000 "items after a whole run"
expect_eq "$(cat "$calls")" "dnf makecache
dnf makecache
dnf -q repoquery --available --qf %{name}
dnf -q repoquery --available --conflicts
rpm -e --nodeps vxold list=vxold 
dnf distro-sync --allowerasing --skip-broken -y -x vxkeep -x vxhold" "calls of a whole run"
expect_eq "$(stat -c %a "$KIV_DIR/.kiv_retry_file")" 600 "mode of the rewritten retry file"
expect_eq "$(head -n 3 "$KIV_DIR/.kiv_retry_file")" $'[kiv_retry]\nprepare_before_upgrade=0\nprior_uplift=0' \
  "lines the script does not own"

# ---- retry: steps at "0" are skipped, the others run whole
printf '' >"$KIV_CONF"
fresh_retry_file 0 0 1
expect_eq "$(run retry)" 0 "retry status"
expect_eq "$(cat "$calls")" "dnf upgrade --allowerasing --skip-broken -y" "retry runs only the unfinished step"
grep -q "retry upgrade skip remove_conflict_rpm stage" "$KIV_UPLIFT_LOG" || fail "skip not logged"
# save_rpm patterns reach dnf as they stand, whatever files the working folder holds
mkdir -p "$work/cwd" && touch "$work/cwd/kernel-a" "$work/cwd/kernel-b" "$work/cwd/lib" "$work/cwd/lib64"
printf 'save_rpm = kernel*;lib?? ,[kl]*\n' >"$KIV_CONF"
fresh_retry_file 0 0 1
expect_eq "$(cd "$work/cwd" && run retry)" 0 "retry with patterns"
expect_eq "$(cat "$calls")" "dnf upgrade --allowerasing --skip-broken -y -x kernel* -x lib?? -x [kl]*" \
  "save_rpm patterns unexpanded"
# lone carriage returns end lines, as the checks' line reader reads them, and so does a mix of
# both line ends: the settings the checks judged are the ones the upgrade runs with
for text in '[backup]\rstore_path = /backup\r[chroot]\rchroot_path = /srv/newroot\r[upgrade]\rdistro_sync = True\rsave_rpm = kernel*\r' \
  '[upgrade]\r\ndistro_sync = True\rsave_rpm = kernel*\n[chroot]\nchroot_path = /srv/newroot\r'; do
  printf "$text" >"$KIV_CONF"
  fresh_retry_file 0 0 1
  expect_eq "$(run retry)" 0 "retry with carriage returns: $text"
  expect_eq "$(cat "$calls")" "dnf distro-sync --allowerasing --skip-broken -y -x kernel*" "the settings of $text"
done
printf '' >"$KIV_CONF"
# without retry every step runs, whatever the items say
fresh_retry_file 0 0 0
expect_eq "$(run)" 0 "run without retry"
expect_eq "$(grep -c '^dnf' "$calls")" 5 "dnf calls without retry"

# ---- dnf down for two tries, up for the third: three tries logged, success
fresh_retry_file 0 0 1
echo 2 >"$work/dnf.fail"
expect_eq "$(run retry)" 0 "status after two failed tries"
expect_eq "$(grep -c 'perform_uplift_with_dnf: dnf try [0-9] of 3:' "$KIV_UPLIFT_LOG")" 3 "tries logged"
expect_eq "$(item_values)" 000 "items after the third try"

# ---- dnf down for good: non-zero, the items as they were, the later steps not run
for start in "1 1 1" "0 1 1" "0 0 1"; do
  # shellcheck disable=SC2086
  fresh_retry_file $start
  echo all >"$work/dnf.fail"
  expect_eq "$(run retry)" 1 "status with dnf down ($start)"
  expect_eq "$(item_values)" "${start// /}" "items with dnf down ($start)"
  expect_eq "$(grep -c '^dnf' "$calls")" 3 "tries with dnf down ($start)"
  ! grep -q '^rpm' "$calls" || fail "rpm -e ran with dnf down ($start)"
done

# ---- an unsupported distro_sync: nothing runs
printf 'distro_sync=yes\n' >"$KIV_CONF"
fresh_retry_file 1 1 1
expect_eq "$(run)" 1 "unsupported distro_sync"
grep -q "unsupport value in distro_sync" "$work/out" || fail "distro_sync error not shown"
[[ ! -e $calls ]] || fail "dnf ran with an unsupported distro_sync"

# ---- no retry file: refused
rm -f "$KIV_DIR/.kiv_retry_file" "$calls"
printf '' >"$KIV_CONF"
expect_eq "$(run)" 1 "without a retry file"
[[ ! -e $calls ]] || fail "dnf ran without a retry file"

# ---- --chroot install: refusals before dnf, then an install from the names list and the carry
# step by the client (a recording stand-in; the mount namespace and the mounts stand-ins that
# record too, so that nothing of this machine is bound or read: the sandbox tests carry for real)
export KIV_CLIENT=$work/bin/client KIV_OLD_ROOT=$work/old
mkdir -p "$work/old"
printf '#!/bin/bash\necho "client $*" >> %q\n' "$calls" >"$work/bin/client"
# shellcheck disable=SC2016 # the stand-in's own words
printf '#!/bin/bash\necho "unshare $*" >> %q\nwhile [ "$1" != -- ]; do shift; done\nshift\nexec "$@"\n' "$calls" >"$work/bin/unshare"
printf '#!/bin/bash\necho "mount $*" >> %q\n' "$calls" >"$work/bin/mount"
printf '#!/bin/bash\necho "umount $*" >> %q\n' "$calls" >"$work/bin/umount"
chmod +x "$work/bin/"*
mkdir -p "$work/holds/etc" "$work/new"
touch "$work/holds/etc/os-release"
ln -s / "$work/rootlink"
ln -s /proc "$work/proc-link"
for path in / /. // "$work/rootlink" "$work/holds"; do
  printf '[chroot]\nchroot_path=%s\n' "$path" >"$KIV_CONF"
  fresh_retry_file 1 1 1
  expect_eq "$(run --chroot install)" 1 "chroot_path $path"
  grep -q "refused" "$work/out" || fail "no refusal for chroot_path $path"
  [[ ! -e $calls ]] || fail "dnf ran for chroot_path $path"
done
# a readlink that cannot resolve the path (one without -m): refused, not an empty path
printf '[chroot]\nchroot_path=%s\n' "$work/new" >"$KIV_CONF"
printf '#!/bin/sh\necho "readlink: invalid option -- m" >&2\nexit 1\n' >"$work/bin/readlink"
chmod +x "$work/bin/readlink"
fresh_retry_file 1 1 1
expect_eq "$(run --chroot install)" 1 "chroot_path without readlink -m"
grep -q "can not resolve chroot_path $work/new, refused" "$work/out" || fail "no refusal without readlink -m"
[[ ! -e $calls ]] || fail "dnf ran without a resolved chroot_path"
rm -f "$work/bin/readlink"
printf 'bash\nvxtool\n\n' >"$KIV_DIR/.kiv_source_rpmlist"
printf 'system-release(releasever) = 22.03\nsystem-release = 22.03-1.qz1\n' >"$work/release.provides"
fresh_retry_file 1 1 1
echo /boot/vmlinuz-4.18.0-1.el8.x86_64 >"$work/default.kernel"
expect_eq "$(run --chroot install)" 0 "chroot install"
# The entry of the switch is a step of its own, for a root that holds its completion record only.
[[ -e $KIV_DIR/.kiv_chroot_done ]] && fail "the install made the record of the switch itself"
expect_eq "$(run --chroot_entry)" 1 "the entry of the switch to a root without its completion record"
grep -qF "the new root $work/new holds no whole new system" "$work/out" || fail "no refusal of the root: $(cat "$work/out")"
! grep -q -- "--add-kernel" "$calls" || fail "an entry for a root without its completion record"
printf 'pre-upgrade-complete 1\n' >"$work/new/.pre-upgrade-complete"
expect_eq "$(run --chroot_entry)" 0 "the entry of the switch"
# The kernel of the default entry before the entry of the switch, recorded for an undone switch.
expect_eq "$(cat "$KIV_DIR/.kiv_default_before")" /boot/vmlinuz-4.18.0-1.el8.x86_64 "the default entry before the switch's"
grep -q "^grubby --default-kernel -c " "$calls" || fail "the default entry not asked"
# (the later installs find the entry of the switch the default: the record stays)
echo /boot/vmlinuz-upgrade >"$work/default.kernel"
expect_eq "$(item_values)" 000 "items after the chroot install"
expect_eq "$(grep -c "^dnf --installroot=$work/new --releasever=22.03 " "$calls")" 3 \
  "dnf calls name the new root and the target's release version"
expect_eq "$(grep -c "^dnf -q repoquery --available --whatprovides system-release(releasever) --provides$" "$calls")" 1 \
  "the release version asked of the target repositories"
grep -q "install --setopt=keepcache=True --allowerasing --skip-broken -y bash vxtool$" "$calls" || fail "install of the names list"
expect_eq "$(grep -E '^(unshare|client) ' "$calls" | sed "s|/tmp/kiv-carry\.[^/ ]*|TMP|g; s|/tmp/kiv-packages\.[^/ ]*|PACKAGES|g")" \
  "unshare -m --propagation private -- /bin/bash $script --carry_config $work/new PACKAGES
client rpm-config-collect -o TMP/check.json -d PACKAGES -t file
client default-config-apply -t $work/new -b TMP/old -c /opt/Velantrimox-client/output/config-collect/config_result.json" \
  "the carry step"
grep -q "^mount --bind -- $work/old /tmp/kiv-carry\.[^/ ]*/old$" "$calls" || fail "no bind of the old system"
grep -q "^dnf --installroot=$work/new --releasever=22.03 -q repoquery --available --location bash-1-1.noarch$" "$calls" ||
  fail "the package files not asked of the repositories"
[[ -e $KIV_DIR/.kiv_chroot_carried ]] && fail "the carry record outlives the entry"
expect_eq "$(cat "$KIV_DIR/.kiv_chroot_done")" "$work/new" "chroot record"
grep -q -- "--add-kernel /boot/vmlinuz-upgrade --initrd /boot/initramfs-upgrade.img .*--args \"lumaro.rollback\"" "$calls" ||
  fail "no lumaro.rollback entry after the chroot install"
! grep -q "^rpm .* -e " "$calls" || fail "rpm -e ran for a new root"

# The new root is chroot_path of [chroot] as the INI reader reads it (a key of another section
# never, [DEFAULT]'s and any spelling of the name as the reader takes them), and only on the
# root's file system (here the old system's, KIV_OLD_ROOT), from which the switch at boot renames
# it into place: one elsewhere is refused before dnf runs, naming the rule, and nothing is made; a
# missing one is made below the nearest folder that exists.
while IFS='|' read -r text want; do
  printf '%b' "$text" >"$KIV_CONF"
  fresh_retry_file 1 1 1
  if [[ $want == refused ]]; then
    expect_eq "$(run --chroot install)" 1 "chroot_path of '$text': status"
    grep -qF "is not on the root's file system, refused: the switch at boot takes the new root only from the root's own file system" \
      "$work/out" || fail "chroot_path of '$text': no refusal: $(cat "$work/out")"
    [[ ! -e $calls ]] || fail "chroot_path of '$text': dnf ran"
    expect_eq "$(item_values)" 111 "chroot_path of '$text': the items"
  else
    expect_eq "$(run --chroot install)" 0 "chroot_path of '$text': status ($(tail -n 3 "$work/out"))"
    expect_eq "$(grep -c "^dnf --installroot=$want --releasever=22.03 " "$calls")" 3 "chroot_path of '$text': the new root"
    [[ -d $want ]] || fail "chroot_path of '$text': $want not made"
  fi
done <<EOF
[backup]\nchroot_path = /proc/kiv_chroot\n[chroot]\nchroot_path = $work/row6\n|$work/row6
[chroot]\nChroot_Path: $work/row6-spelt\n|$work/row6-spelt
[DEFAULT]\nchroot_path = $work/row6-default\n[chroot]\n|$work/row6-default
[chroot]\nchroot_path = $work/made/below\n|$work/made/below
[chroot]\nchroot_path = /proc/kiv_chroot\n|refused
[chroot]\nchroot_path = $work/proc-link/kiv_chroot\n|refused
EOF

# ... and only where the root itself shows it: a folder at or below a bind mount of the root's file
# system (an entry of the mount table whose own root, its fourth field, is a folder of it), or a
# second mount of it, is gone at boot: refused before dnf runs, naming the real folder; a table that
# can not be read refuses too. (The table here is one of our own: KIV_MOUNTINFO.)
mkdir -p "$work/bound" "$work/with blank" "$work/seen"
bind_rule="refused: at boot the bind is gone, and the switch renames the folder that the root itself shows into place; set chroot_path in [chroot] of $KIV_CONF to the real folder"
while IFS='|' read -r entry path want; do
  printf '1 0 8:1 / / rw - ext4 /dev/sda1 rw\n%s\n' "${entry//WORK/$work}" >"$work/mountinfo"
  path=${path//WORK/$work}
  printf '[chroot]\nchroot_path = %s\n' "$path" >"$KIV_CONF"
  fresh_retry_file 1 1 1
  table=$work/mountinfo
  [[ $want == unread ]] && table=$work/no-mountinfo
  status=$(KIV_MOUNTINFO=$table run --chroot install)
  case $want in
    accepted)
      expect_eq "$status" 0 "chroot_path $path beside a bind: status ($(tail -n 3 "$work/out"))"
      expect_eq "$(grep -c "^dnf --installroot=$path --releasever=22.03 " "$calls")" 3 "chroot_path $path beside a bind"
      continue
      ;;
    unread) want="can not read the mount table $table, so chroot_path $path can not be judged, refused" ;;
    *) want="chroot_path $path lies at or below the bind mount ${want//WORK/$work}" ;;
  esac
  want=${want//RULE/$bind_rule}
  expect_eq "$status" 1 "chroot_path $path below a bind: status"
  grep -qF -- "$want" "$work/out" || fail "chroot_path $path below a bind: no line '$want': $(cat "$work/out")"
  [[ ! -e $calls ]] || fail "chroot_path $path below a bind: dnf ran"
  expect_eq "$(item_values)" 111 "chroot_path $path below a bind: the items"
  [[ ! -e $path/x ]] || fail "chroot_path $path below a bind: made"
done <<'CASES'
2 1 8:1 /data/kivnew WORK/bound rw - ext4 /dev/sda1 rw|WORK/bound|WORK/bound (it shows /data/kivnew of the root's file system), RULE /data/kivnew
2 1 8:1 /data/kivnew WORK/bound rw - ext4 /dev/sda1 rw|WORK/bound/x/y|WORK/bound (it shows /data/kivnew of the root's file system), RULE /data/kivnew/x/y
2 1 8:1 / WORK/seen rw - ext4 /dev/sda1 rw|WORK/seen/x|WORK/seen (it shows / of the root's file system), RULE /x
2 1 8:1 /srv/a\134b\040c WORK/with\040blank rw - ext4 /dev/sda1 rw|WORK/with blank/x|WORK/with blank (it shows /srv/a\b c of the root's file system), RULE /srv/a\b c/x
2 1 8:1 /data/kivnew WORK/bound rw - ext4 /dev/sda1 rw|WORK/new-beside|accepted
2 1 8:1 /data/kivnew WORK/bound rw - ext4 /dev/sda1 rw|WORK/new-unread|unread
CASES

# The release version of the new root comes from the target repositories' release package (the
# highest of its provides, else the package's version), never from this system's os-release; a
# repository without one is refused before dnf installs anything, the items as they were.
n=0
while IFS='|' read -r provides versions want; do
  n=$((n + 1))
  # (lone carriage returns end the lines: the new root is the one the checks judged)
  printf '[upgrade]\rdistro_sync = False\r[chroot]\rchroot_path=%s\r' "$work/new$n" >"$KIV_CONF"
  printf '%s' "$provides" >"$work/release.provides"
  printf '%b' "$versions" >"$work/release.versions"
  fresh_retry_file 1 1 1
  if [[ $want == refused ]]; then
    expect_eq "$(run --chroot install)" 1 "chroot install without a release package ($n)"
    grep -q "offer no package that provides system-release(releasever), refused" "$work/out" ||
      fail "no refusal without a release package ($n)"
    ! grep -q -- "--installroot" "$calls" || fail "dnf installed without a release version ($n)"
    expect_eq "$(item_values)" 111 "items without a release package ($n)"
  else
    expect_eq "$(run --chroot install)" 0 "chroot install ($n)"
    expect_eq "$(grep -c "^dnf --installroot=$work/new$n --releasever=$want " "$calls")" 3 "release version $want ($n)"
  fi
done <<'EOF'
system-release(releasever) = 9\nsystem-release(releasever) = 10\nsystem-release(releasever) = 10.1||10.1
system-release(releasever)=24.03||24.03
system-release(releasever)\nsystem-release = 1-1|23.09\n|23.09
||refused
system-release = 1-1||refused
EOF
expect_eq "$(cat "$KIV_DIR/.kiv_default_before")" /boot/vmlinuz-4.18.0-1.el8.x86_64 "the default entry before the switch's, kept"
rm -f "$work/default.kernel"
printf '[chroot]\nchroot_path=%s\n' "$work/new-down" >"$KIV_CONF"
fresh_retry_file 1 1 1
echo all >"$work/dnf.fail"
expect_eq "$(run --chroot install)" 1 "chroot install with the repositories down"
expect_eq "$(grep -c 'target_release_version: dnf try [0-9] of 3:' "$KIV_UPLIFT_LOG")" 3 "tries of the release query"
expect_eq "$(item_values)" 111 "items with the repositories down"
[[ ! -e $work/new-down ]] || fail "the new root was made with the repositories down"

# The store of kiv.conf is judged before anything is installed, by its real path in the old
# system (links followed inside it): refused (status 1, the items as they were, no dnf run, no new
# root made) in a top-level folder that the switch puts aside, unless at or below a mount point of
# the old fstab at any depth (the switch moves only its empty folder); accepted elsewhere, and
# the carry step runs for it.
printf '/dev/vda1 / xfs defaults 0 0\n/dev/vdb1 /mnt/backup xfs defaults 0 0\n' >"$work/old/etc.fstab"
mkdir -p "$work/old/etc" "$work/old/opt/store" "$work/old/kiv_real"
mv "$work/old/etc.fstab" "$work/old/etc/fstab"
ln -s /opt/store "$work/old/backup"
ln -s ../kiv_real "$work/old/linked"
ln -s /linked/../opt "$work/old/dotted"
n=0
while read -r store want message; do
  n=$((n + 1))
  printf '[chroot]\nchroot_path=%s\n[backup]\nstore_path=%s\n' "$work/store$n" "$store" >"$KIV_CONF"
  printf 'system-release(releasever) = 22.03\n' >"$work/release.provides"
  fresh_retry_file 1 1 1
  if [[ $want == accepted ]]; then
    expect_eq "$(run --chroot install)" 0 "store $store: status ($(tail -n 3 "$work/out"))"
    grep -q "^client default-config-apply -t $work/store$n " "$calls" || fail "store $store: the carry step did not run"
  else
    expect_eq "$(run --chroot install)" 1 "store $store: status"
    grep -qF "the store $message, which the new root replaces at the switch" "$work/out" ||
      fail "store $store: no refusal '$message': $(cat "$work/out")"
    [[ ! -e $calls && ! -e $work/store$n ]] || fail "store $store: dnf ran or the new root was made before the refusal"
    expect_eq "$(item_values)" 111 "store $store: the items"
  fi
done <<'EOF'
/mnt/backup/kiv accepted
/mnt/backup accepted
/kivstore accepted
/boot/kiv accepted
/linked/kiv accepted
/var/kivstore refused /var/kivstore lies in /var
/mnt/backup2/kiv refused /mnt/backup2/kiv lies in /mnt
/backup/kiv refused /backup/kiv (really /opt/store/kiv) lies in /opt
/dotted/store refused /dotted/store (really /opt/store) lies in /opt
EOF
# The store as the command's INI reader reads it, whatever the spelling: refused the same.
for spelt in '[backup]\nStore_Path: /var/kivstore' '[DEFAULT]\nSTORE_PATH = /var/kivstore\n[backup]' \
  '[DEFAULT]\nbase = /var\n[backup] # the store\nstore_path = %(base)s/kiv%%store'; do
  { printf '[chroot]\nchroot_path=%s\n' "$work/store-spelt" && printf '%b\n' "$spelt"; } >"$KIV_CONF"
  fresh_retry_file 1 1 1
  expect_eq "$(run --chroot install)" 1 "store of '$spelt': status"
  grep -qE "the store /var/kiv%?store lies in /var" "$work/out" || fail "store of '$spelt': no refusal: $(cat "$work/out")"
  [[ ! -e $calls && ! -e $work/store-spelt ]] || fail "store of '$spelt': dnf ran or the new root was made"
done
# The carry step itself, on a new root that has /backup and /mnt: the store below the mount point
# is carried, the linked one refused before the client runs.
mkdir -p "$work/carried/backup" "$work/carried/mnt"
for store in /mnt/backup/kiv /backup/kiv; do
  printf '[backup]\nstore_path=%s\n' "$store" >"$KIV_CONF"
  rm -f "$calls" "$KIV_DIR/.kiv_chroot_carried"
  status=0
  # shellcheck disable=SC1090,SC2034 # the script's functions; chroot_root is read by carry_config
  (. "$script" && chroot_root=$work/carried && root_args=() && carry_config) >"$work/out" 2>&1 || status=$?
  if [[ $store == /mnt/* ]]; then
    expect_eq "$status" 0 "carry step with the store $store ($(tail -n 3 "$work/out"))"
    grep -q "^client default-config-apply -t $work/carried " "$calls" || fail "carry step with the store $store: no carry"
  else
    expect_eq "$status" 1 "carry step with the store $store"
    grep -q "lies in /opt, which the new root replaces" "$work/out" || fail "carry step with the store $store: no refusal"
    ! grep -q "^client" "$calls" 2>/dev/null || fail "carry step with the store $store: the client ran"
  fi
done
rm -rf "$work/old"/{etc,opt,kiv_real,backup,linked,dotted}

# ---- --double_region: refused without the check result or with another system
printf '' >"$KIV_CONF"
fresh_retry_file 1 1 1
rm -f "$KIV_DIR/check_result"
expect_eq "$(run --double_region)" 1 "double region without check_result"
grep -q "check_result is missing" "$work/out" || fail "no message for the missing check result"
printf '[dist]\ndist_before_upgrade=el7\n\n[arch]\narch_info=%s\n\n' "$(uname -m)" >"$KIV_DIR/check_result"
echo 100.qz1 >"$work/systemd.release"
expect_eq "$(run --double_region)" 1 "double region on another system"
grep -q "is not the one the check recorded" "$work/out" || fail "no message for another system"
[[ ! -e $calls ]] || fail "dnf ran for a refused double region"
expect_eq "$(item_values)" 111 "items of a refused double region"

# ---- --double_region: the entry that boots the second root. Its kernel line (root=UUID= of the
# second root's "/", rd.lvm.lv= of the layout's logical volumes, the running kernel's persistent
# words), its /boot lines and the calls that make the entry, with the script's functions sourced.
mkdir -p "$work/boot"
second_fstab=$work/second.fstab second_mounts=$work/mountinfo
# blkid: the UUIDs of /dev/vda1 and /dev/mapper/vgkiv-root; none for any other device.
cat >"$work/bin/blkid" <<'EOF_BLKID'
#!/bin/bash
case ${*: -1} in
  /dev/vda1) echo 1a1a1a1a-0000-4000-8000-000000000001 ;;
  /dev/mapper/vgkiv-root) echo 2b2b2b2b-0000-4000-8000-000000000002 ;;
  *) exit 2 ;;
esac
EOF_BLKID
# dracut: one line per call.
printf '#!/bin/bash\necho "dracut $*" >> %q\n' "$calls" >"$work/bin/dracut"
# grubby of this part: entries as lines of kernel paths in $work/entries, one line per call.
# shellcheck disable=SC2016 # the stand-in's own expansions
printf '#!/bin/bash\necho "grubby $*" >> %q\ne=%q\ncase $1 in\n  --info=*) grep -qxF "${1#--info=}" "$e" ;;\n  --remove-kernel) grep -vxF "$2" "$e" > "$e.new"; mv "$e.new" "$e" ;;\n  --add-kernel) echo "$2" >> "$e" ;;\nesac\n' \
  "$calls" "$work/entries" >"$work/bin/grubby-second"
chmod +x "$work/bin/blkid" "$work/bin/dracut" "$work/bin/grubby-second"
# second_root CMDLINE FSTAB MOUNTINFO FUNCTION...: the FUNCTIONs of the sourced script, in order,
# with that command line, second root's fstab and mount table (printf's escapes); the output of
# the last one, then "status=N".
second_root() {
  printf '%b' "$1" >"$work/cmdline"
  printf '%b' "$2" >"$second_fstab"
  printf '%b' "$3" >"$second_mounts"
  shift 3
  (
    export KIV_CMDLINE_FILE=$work/cmdline KIV_FSTAB=$second_fstab KIV_MOUNTINFO=$second_mounts KIV_BOOT_DIR=$work/boot
    export KIV_DRACUT=$work/bin/dracut KIV_GRUBBY=$work/bin/grubby-second KIV_SECOND_TOP=$work/top
    # shellcheck source=/dev/null
    . "$script"
    installed_kernels() { echo 5.10.0-1.qz1.x86_64; }
    grub_cfg() { echo /boot/grub2/grub.cfg; }
    os_name() { echo Tessarion; }
    status=0
    for f; do "$f" || { status=$?; break; }; done
    echo "status=$status"
  ) 2>"$work/second.err"
}
partition_conf='[backup]\nstore_path = /kivroot\n[partition]\nclearpart --drivers=/dev/vdb --fstype=ext4
part1 --device=/dev/vdb1 --size=2048 --fstype=ext4 --mp=/kivroot --options=defaults --dump=0 --pass=1
part2 --device=/dev/vdb2 --size=2048 --fstype=ext4 --pvname=pv01\nvolgroup --vgname=vgkiv --pvname=pv01
#logvol9 --vgname=vgold --lvname=old --size=10 --fstype=ext4 --mp=/kivroot/old --options=defaults --dump=0 --pass=2
logvol1 --vgname=vgkiv --lvname=data --size=1024 --fstype=ext4 --mp=/kivroot/data --options=defaults --dump=0 --pass=2\r
logvol2 --vgname=vgkiv --lvname=srv --size=512 --fstype=ext4 --mp=/kivroot/srv --options=defaults --dump=0 --pass=2\n'
printf "$partition_conf" >"$KIV_CONF"
host_line='BOOT_IMAGE=(hd0,msdos1)/vmlinuz-3.10.0-1160.el7.x86_64 root=/dev/mapper/centos-root ro crashkernel=auto rd.lvm.lv=centos/root rd.lvm.lv=centos/swap resume=/dev/mapper/centos-swap rhgb quiet init=/bin/bash rd.break single systemd.unit=rescue.target rd.luks.uuid=luks-1 console=ttyS0,115200 "vga=791" LANG=en_US.UTF-8 1 lumaro.rollback'
layout_fstab='UUID=3c3c3c3c-0000-4000-8000-000000000003 / ext4 defaults 0 1 \n/dev/mapper/vgkiv-data /data ext4 defaults 0 2 \n'
boot_own='29 1 254:1 / /boot rw,relatime shared:2 - ext4 /dev/vda1 rw\n'
boot_folder='28 1 254:2 / / rw - ext4 /dev/vdb1 rw\n29 28 254:1 /boot /boot rw,relatime shared:2 master:1 - ext4 /dev/vda1 rw\n'
# case: command line | second root's fstab | mount table | the kernel line, or the /boot lines, or
# the refusal's words
while IFS='|' read -r what line fstab mounts want; do
  out=$(second_root "$line" "$fstab" "$mounts" plan_second_root_boot second_root_args)
  case $want in
    refused:*)
      expect_eq "${out##*$'\n'}" status=1 "$what: status"
      grep -qF -- "${want#refused:}" "$work/second.err" || fail "$what: no refusal naming ${want#refused:}: $(cat "$work/second.err")"
      ;;
    *) expect_eq "$out" "$want"$'\nstatus=0' "$what" ;;
  esac
done <<EOF_CASES
the sample's layout, the host's LVM root and one-off words|$host_line|$layout_fstab|$boot_own|root=UUID=3c3c3c3c-0000-4000-8000-000000000003 rd.lvm.lv=vgkiv/data rd.lvm.lv=vgkiv/srv ro crashkernel=auto rhgb quiet console=ttyS0,115200 vga=791 LANG=en_US.UTF-8
the second root's / a logical volume, named by its device|root=UUID=9 ro quiet|/dev/mapper/vgkiv-root / ext4 defaults 0 1 \n|$boot_own|root=UUID=2b2b2b2b-0000-4000-8000-000000000002 rd.lvm.lv=vgkiv/data rd.lvm.lv=vgkiv/srv ro quiet
no line for /|ro|/dev/mapper/vgkiv-data /data ext4 defaults 0 2 \n|$boot_own|refused:has no line for /, so no boot entry can name its root
a / without a UUID|ro|tmpfs / tmpfs defaults 0 0 \n|$boot_own|refused:the second root's / (tmpfs in $second_fstab) has no file system UUID
the host's /boot without a UUID|ro|$layout_fstab|29 1 0:5 / /boot rw - tmpfs boot rw\n|refused:the host's /boot (boot) has no file system UUID
EOF_CASES
# the /boot lines: none where the fstab names /boot, the host's /boot file system, or the host's
# root at /kiv-first-root and its folder bound
for c in "own|$layout_fstab|$boot_own|UUID=1a1a1a1a-0000-4000-8000-000000000001 /boot ext4 defaults 0 2" \
  "folder|$layout_fstab|$boot_folder|UUID=1a1a1a1a-0000-4000-8000-000000000001 /kiv-first-root ext4 defaults 0 0\n/kiv-first-root/boot /boot none bind 0 0" \
  "named|${layout_fstab}UUID=77 /boot xfs defaults 0 0\n|$boot_folder|"; do
  IFS='|' read -r what fstab mounts want <<<"$c"
  show() { echo "$second_root_boot_lines"; }
  out=$(second_root ro "$fstab" "$mounts" plan_second_root_boot show)
  expect_eq "$out" "$(printf '%b' "$want")"$'\nstatus=0' "/boot lines, the host's /boot $what"
done

# the entry: a kernel that the upgrade brought (its package made an entry naming the first root):
# that entry goes, the image is built for the second root with the lvm module, the fstab gets the
# /boot lines, the second root's entry is the default, the upgrade entry goes
rm -f "$calls"
printf '/boot/vmlinuz-3.10.0-1160.el7.x86_64\n/boot/vmlinuz-5.10.0-1.qz1.x86_64\n/boot/vmlinuz-upgrade\n' >"$work/entries"
: >"$work/boot/vmlinuz-3.10.0-1160.el7.x86_64"
out=$(second_root "$host_line" "$layout_fstab" "$boot_folder" plan_second_root_boot record_boot_before)
expect_eq "$out" status=0 "the record of the host's kernels"
expect_eq "$(cat "$KIV_DIR/.kiv_boot_before")" vmlinuz-3.10.0-1160.el7.x86_64 "the host's kernels before the upgrade"
: >"$work/boot/vmlinuz-5.10.0-1.qz1.x86_64"
out=$(second_root "$host_line" "$layout_fstab" "$boot_folder" plan_second_root_boot second_root_entry)
expect_eq "$out" status=0 "the second root's entry ($(tail -n 3 "$work/second.err"))"
args='root=UUID=3c3c3c3c-0000-4000-8000-000000000003 rd.lvm.lv=vgkiv/data rd.lvm.lv=vgkiv/srv ro crashkernel=auto rhgb quiet console=ttyS0,115200 vga=791 LANG=en_US.UTF-8'
expect_eq "$(cat "$calls")" "dracut -f --add lvm $work/boot/initramfs-5.10.0-1.qz1.x86_64.img 5.10.0-1.qz1.x86_64
grubby --info=/boot/vmlinuz-5.10.0-1.qz1.x86_64 -c /boot/grub2/grub.cfg
grubby --remove-kernel /boot/vmlinuz-5.10.0-1.qz1.x86_64 -c /boot/grub2/grub.cfg
grubby --add-kernel /boot/vmlinuz-5.10.0-1.qz1.x86_64 --initrd /boot/initramfs-5.10.0-1.qz1.x86_64.img --title Tessarion (5.10.0-1.qz1.x86_64, second root) --args $args --make-default -c /boot/grub2/grub.cfg
grubby --info=/boot/vmlinuz-upgrade -c /boot/grub2/grub.cfg
grubby --remove-kernel /boot/vmlinuz-upgrade -c /boot/grub2/grub.cfg" "the calls that make the second root's entry"
expect_eq "$(cat "$second_fstab")" "$(printf '%b' "$layout_fstab")
UUID=1a1a1a1a-0000-4000-8000-000000000001 /kiv-first-root ext4 defaults 0 0
/kiv-first-root/boot /boot none bind 0 0" "the second root's fstab with the host's /boot"
[[ -d $work/top/kiv-first-root ]] || fail "no mount point of the host's root in the second root"
# a kernel that the host has too: its entry and image stay, the second root's image is its own;
# an fstab that names /boot already is left as it is
rm -f "$calls"
printf 'vmlinuz-5.10.0-1.qz1.x86_64\n' >"$KIV_DIR/.kiv_boot_before"
printf '/boot/vmlinuz-5.10.0-1.qz1.x86_64\n' >"$work/entries"
out=$(second_root "$host_line" "${layout_fstab}UUID=77 /boot xfs defaults 0 0\n" "$boot_own" plan_second_root_boot second_root_entry)
expect_eq "$out" status=0 "the second root's entry on the host's kernel"
expect_eq "$(grep -c -- --remove-kernel "$calls")" 0 "the host's entries of the same kernel stay"
grep -qF -- "dracut -f --add lvm $work/boot/initramfs-5.10.0-1.qz1.x86_64.second-root.img 5.10.0-1.qz1.x86_64" "$calls" &&
  grep -qF -- "--initrd /boot/initramfs-5.10.0-1.qz1.x86_64.second-root.img" "$calls" ||
  fail "the second root's own image beside the host's: $(cat "$calls")"
expect_eq "$(cat "$second_fstab")" "$(printf '%b' "${layout_fstab}UUID=77 /boot xfs defaults 0 0")" "an fstab that names /boot"
rm -rf "$work/boot" "$KIV_DIR/.kiv_boot_before"

end_checks
