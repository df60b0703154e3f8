#!/usr/bin/env bash
# Velantrimox-upgrade end to end inside a disposable copy of this machine: the command line,
# rescue, the pre-upgrade road with its retry file, pre-rollback, the refused double-region
# store, the check stage's facts, and the clean-up on a termination signal. grubby, dracut,
# shutdown, ip and "uname -p" are recording fakes; the upgrade script and kiv.sh are stand-ins.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
prog=${VX_BINARY_DIR:?VX_BINARY_DIR is not set}/src/programs/Velantrimox-upgrade
. "$top/tests/support/in_sandbox.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built upgrade_command_sandbox_test "$prog"
  rerun_in_sandbox --fake /usr/sbin/grubby:"$recording_grubby"
  exit $?
fi

export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
fail() {
  echo "FAIL: $*" >&2
  tail -n 30 /var/log/kiv.log >&2 || true
  exit 1
}
expect_status() {  # expect_status WANT CMD...: runs CMD with stdin from /dev/null
  local want=$1
  shift
  set +e
  "$@" </dev/null >/tmp/out 2>/tmp/err
  local got=$?
  set -e
  [[ $got == "$want" ]] || { cat /tmp/out /tmp/err >&2; fail "$* ended with $got, not $want"; }
}
logged() { grep -qF -- "$1" /var/log/kiv.log || fail "not logged: $1"; }
not_logged() { ! grep -qF -- "$1" /var/log/kiv.log || fail "logged: $1"; }
fresh_run() {
  rm -f /tmp/grubby.calls /tmp/grubby.count /tmp/grubby.statuses /tmp/dracut.calls /tmp/shutdown.calls \
    /tmp/script.calls /tmp/dracut.fail
  : > /var/log/kiv.log
}

# ---- the host: fakes and stand-ins
cat > /usr/sbin/shutdown <<'EOF'
#!/bin/sh
echo "$*" >> /tmp/shutdown.calls
EOF
cat > /usr/local/bin/dracut <<'EOF'
#!/bin/sh
echo "$*" >> /tmp/dracut.calls
ls /opt/kiv/.kiv_dracut_flag /opt/kiv/.need_service 2>/dev/null | tr '\n' ' ' >> /tmp/dracut.calls
echo >> /tmp/dracut.calls
[ -e /tmp/dracut.fail ] && { echo "dracut broke" >&2; exit 1; }
for last; do :; done
touch "$last"
EOF
cat > /usr/local/bin/uname <<'EOF'
#!/bin/sh
if [ "$1" = -p ]; then cat /tmp/uname-p 2>/dev/null || echo x86_64; exit 0; fi
exec /usr/bin/uname "$@"
EOF
cat > /usr/sbin/ip <<'EOF'
#!/bin/sh
echo "$*" >> /tmp/ip.calls
cat "/tmp/ip.$3" 2>/dev/null || echo "Device \"$3\" does not exist."
EOF
chmod 0755 /usr/sbin/shutdown /usr/local/bin/dracut /usr/local/bin/uname /usr/sbin/ip
mkdir -p /usr/lib/dracut/modules.d/99kiv /opt/kiv /boot/grub2 /etc/kiv /var/kivstore/etc
cat > /usr/lib/dracut/modules.d/99kiv/kiv.sh <<'EOF'
#!/bin/bash
echo "$0 $*" >> /tmp/script.calls
exit "$(cat /tmp/script.status 2>/dev/null || echo 0)"
EOF
chmod 0755 /usr/lib/dracut/modules.d/99kiv/kiv.sh
printf 'ID="testos"\nNAME="TestOS Linux"\n' > /etc/os-release
printf '/dev/sda1 / ext4 defaults 0 0\n/dev/sda2 /data/app xfs defaults 0 0\n/dev/sda3 /data xfs defaults 0 0\n' > /etc/fstab
touch /boot/grub2/grub.cfg "/boot/vmlinuz-$(/usr/bin/uname -r)"
printf 'testoversion=V2.0SP2\n' > /etc/testos-latest
# Settings the stages accept: the folders saved, and the store below /var left out of them.
kiv_conf() { printf '[backup]\nstore_path=/var/kivstore\nbackup_dir=/usr;/etc;/boot;/var;/run\nexclude_dir=/var/kivstore\n' > /etc/kiv/kiv.conf; }
kiv_conf
rm -rf /opt/kiv/* /opt/kiv/.[!.]* 2>/dev/null || true
rm -f /var/log/kiv.log
script_stand_in() {
  cat > /opt/kiv/perform_uplift.sh <<'EOF'
echo "$0 $*" >> /tmp/script.calls
exit "$(cat /tmp/script.status 2>/dev/null || echo 0)"
EOF
}

# ---- the command line: nothing is created under /opt/kiv, the log is not touched
expect_status 1 "$prog"
grep -q '^usage: Velantrimox-upgrade \[-h\] \[-p PATH\] \[-V\]' /tmp/out || fail "no help on standard output"
expect_status 0 "$prog" -V
[[ $(cat /tmp/out) == 1.1.3 ]] || fail "version: $(cat /tmp/out)"
expect_status 0 "$prog" -V pre-upgrade
expect_status 0 "$prog" check -h
expect_status 2 "$prog" pre-upgrade --chroot other
grep -q "invalid choice: 'other'" /tmp/err || fail "bad --chroot"
expect_status 2 "$prog" remove --bogus
# Without root: one line and status 1 before any work (help and version still answer). The
# program is copied where any user may run it.
install -m 0755 "$prog" /usr/local/bin/Velantrimox-upgrade
expect_status 1 setpriv --reuid=65534 --regid=65534 --clear-groups /usr/local/bin/Velantrimox-upgrade check
[[ $(cat /tmp/err) == "run this program as root: Velantrimox-upgrade changes the system and writes below /opt/kiv, /boot and /var/log" ]] ||
  fail "without root: $(cat /tmp/err)"
expect_status 0 setpriv --reuid=65534 --regid=65534 --clear-groups /usr/local/bin/Velantrimox-upgrade -V
rm /usr/local/bin/Velantrimox-upgrade
[[ -z $(ls -A /opt/kiv) ]] || fail "the command line created $(ls -A /opt/kiv)"
[[ ! -e /var/log/kiv.log ]] || fail "the command line wrote the log"

# ---- rescue: the script's vector and the statuses
: > /var/log/kiv.log
chmod 0600 /var/log/kiv.log
expect_status 1 "$prog" rescue
logged "root directory must be specified, can not be null"
[[ $(stat -c %a /var/log/kiv.log) == 440 ]] || fail "log mode after a run: $(stat -c %a /var/log/kiv.log)"
mkdir -p /tmp/empty-root /tmp/root/etc
expect_status 1 "$prog" rescue -p /tmp/empty-root
logged "root path /tmp/empty-root is not illegal"
[[ ! -e /tmp/script.calls ]] || fail "rescue started the script for an empty root"
expect_status 0 "$prog" rescue --path /tmp/root
[[ $(cat /tmp/script.calls) == "/usr/lib/dracut/modules.d/99kiv/kiv.sh rescue --force /tmp/root" ]] ||
  fail "rescue vector: $(cat /tmp/script.calls)"
# the script's status: 1 once the copy began (the root may be partly restored), 3 when it
# refused before it (nothing was changed)
echo 1 > /tmp/script.status
expect_status 1 "$prog" rescue --path /tmp/root
logged "failed to rescue system"
logged "the system at /tmp/root may be partly restored"
echo 3 > /tmp/script.status
: > /var/log/kiv.log
expect_status 1 "$prog" rescue --path /tmp/root
logged "rescue failed: nothing was changed; mend the cause above and run Velantrimox-upgrade rescue -p ROOT again"
not_logged "partly restored"
rm -f /tmp/script.status
chmod 0644 /usr/lib/dracut/modules.d/99kiv/kiv.sh
expect_status 1 "$prog" rescue --path /tmp/root
logged "can not find kiv.sh or access error"
chmod 0755 /usr/lib/dracut/modules.d/99kiv/kiv.sh
[[ -e /opt/kiv/kiv.lock ]] || fail "no lock file after a run"

# ---- pre-upgrade from a prepared retry file
retry_file() {
  printf '[kiv_retry]\nprepare_before_upgrade=%s\nprior_uplift=%s\nconstruct_dnf_in_system=1\nremove_conflict_rpm=1\nperform_uplift_with_dnf=1\n' \
    "$1" "$2" > /opt/kiv/.kiv_retry_file
}
cmdline_updates() {  # the grubby calls that remove the console and quiet words of /proc/cmdline
  for w in $(cat /proc/cmdline); do
    case $w in console* | quiet*) echo "/usr/sbin/grubby|--update-kernel=/boot/vmlinuz-$1|-c|/boot/grub2/grub.cfg|--remove-args=\"$w\"" ;; esac
  done
}
fresh_run
rm -f /opt/kiv/.kiv_retry_file
expect_status 1 "$prog" pre-upgrade --retry
logged "retry upgrade system failed"
[[ ! -e /opt/kiv/.kiv_retry_file ]] || fail "--retry made a retry file"

fresh_run
touch /opt/kiv/.backup_complete_flag
# (the store holds a backup that finished)
printf 'backup-complete 1\ntool=kiv\n' > /var/kivstore/.backup-complete
script_stand_in
retry_file 0 1
expect_status 0 "$prog" pre-upgrade --retry --noreboot
logged "retry upgrade skip prepare_before_upgrade stage"
logged "retry from the step prior_uplift, the first that /opt/kiv/.kiv_retry_file does not mark done"
logged "[Pre Upgrade]: ==================== Pre Upgrade Stage =================="
logged "reboot aborted.You need reboot as soon as possbile"
[[ -e /boot/initramfs-upgrade.img && -e /boot/vmlinuz-upgrade ]] || fail "no boot files"
lvm=; [[ -e /usr/sbin/lvm ]] && lvm='-a lvm '
grep -qxF -- "-f $lvm--filesystems ext4 xfs --kver=$(/usr/bin/uname -r) /boot/initramfs-upgrade.img" /tmp/dracut.calls ||
  fail "dracut: $(cat /tmp/dracut.calls)"
grep -qx '/opt/kiv/.kiv_dracut_flag ' /tmp/dracut.calls || fail "markers during dracut: $(cat /tmp/dracut.calls)"
[[ ! -e /opt/kiv/.kiv_dracut_flag ]] || fail "the dracut marker stayed"
{
  echo '/usr/sbin/grubby|--info=/boot/vmlinuz-upgrade|-c|/boot/grub2/grub.cfg'
  echo '/usr/sbin/grubby|--remove-kernel|/boot/vmlinuz-upgrade|-c|/boot/grub2/grub.cfg'
  echo '/usr/sbin/grubby|--add-kernel|/boot/vmlinuz-upgrade|--initrd|/boot/initramfs-upgrade.img|--title|testos-Upgrade-Initramfs|--copy-default|--make-default|--args|"rd.break"|-c|/boot/grub2/grub.cfg'
  cmdline_updates upgrade
} > /tmp/want.calls
diff /tmp/want.calls /tmp/grubby.calls || fail "grubby calls of pre-upgrade"
grep -qx 'prepare_before_upgrade=0' /opt/kiv/.kiv_retry_file && grep -qx 'prior_uplift=0' /opt/kiv/.kiv_retry_file ||
  fail "retry items: $(cat /opt/kiv/.kiv_retry_file)"
grep -qx '\[stage\]' /opt/kiv/check_result && grep -qx 'current_stage=upgrade_stage' /opt/kiv/check_result ||
  fail "no stage marker"
grep -qx 'Title: Upgrade info' /var/log/kiv-upgrade.txt || fail "no upgrade report"
# The systemd release cannot be read here: the item says so instead of claiming no residue.
grep -q '^Summary: Residual packages could not be listed' /var/log/kiv-upgrade.txt || fail "residual item"
grep -qx 'Result: pending' /var/log/kiv-upgrade.txt || fail "residual result"
[[ ! -e /tmp/shutdown.calls ]] || fail "--noreboot started shutdown"

# A sample rpm database: the packages left with another release tag than systemd's are named,
# and with none left the item says so.
sample_rpm_host() {  # sample_rpm_host JSON: a fresh /var/lib/rpm holding the packages described
  rm -rf /tmp/sample-host && mkdir -p /tmp/sample-host
  printf '%s\n' "$1" > /tmp/sample-host/packages.json
  python3 "$top/tests/fixtures/fixture.py" host /tmp/sample-host/root --flavor centos7 \
    --packages /tmp/sample-host/packages.json >/dev/null || fail "no sample host"
  rm -rf /var/lib/rpm && cp -a /tmp/sample-host/root/var/lib/rpm /var/lib/rpm
}
sample_rpm_host '[{"name": "systemd", "version": "249", "release": "9.qz1", "arch": "x86_64"},
 {"name": "vxtool", "version": "1.0", "release": "2.qz1", "arch": "noarch"},
 {"name": "vxold", "version": "1.0", "release": "3.el7", "arch": "noarch"},
 {"name": "vxlong", "version": "1.0", "release": "1.qz1x", "arch": "noarch"}]'
for want in residue none; do
  fresh_run
  retry_file 0 1
  expect_status 0 "$prog" pre-upgrade --retry --noreboot
  if [[ $want == residue ]]; then
    grep -qx 'Summary: Following packages have not been upgraded' /var/log/kiv-upgrade.txt || fail "no residue item"
    for name in vxold-1.0-3.el7.noarch vxlong-1.0-1.qz1x.noarch; do
      grep -qx "$name" /var/log/kiv-upgrade.txt || fail "$name not named: $(cat /var/log/kiv-upgrade.txt)"
    done
    ! grep -q '^vxtool' /var/log/kiv-upgrade.txt || fail "an upgraded package named as residue"
    rpm -e --nodeps vxold vxlong
  else
    grep -qx 'Summary: No residual packages' /var/log/kiv-upgrade.txt || fail "residue without old packages"
    grep -qx 'Result: success' /var/log/kiv-upgrade.txt || fail "residue result"
  fi
done
rm -rf /var/lib/rpm && mkdir /var/lib/rpm

# No entry yet (the info query fails): nothing removed, one added. aarch64 adds the console.
fresh_run
retry_file 0 1
printf '1\n' > /tmp/grubby.statuses
echo aarch64 > /tmp/uname-p
expect_status 0 "$prog" pre-upgrade --retry --noreboot --local
! grep -q -- '--remove-kernel' /tmp/grubby.calls || fail "removed an entry that was not there"
grep -q '|--args|"lumaro.rollback"|' /tmp/grubby.calls || fail "--local argument"
grep -qx '/usr/sbin/grubby|--update-kernel=/boot/vmlinuz-upgrade|--args="console=tty0"|-c|/boot/grub2/grub.cfg' \
  /tmp/grubby.calls || fail "aarch64 console"
grep -qx '/opt/kiv/.kiv_dracut_flag /opt/kiv/.need_service ' /tmp/dracut.calls || fail "--local markers"
[[ $(cat /tmp/script.calls) == "/opt/kiv/perform_uplift.sh retry" ]] || fail "script: $(cat /tmp/script.calls)"
rm -f /tmp/uname-p

# --chroot install: the package-name list, no entry added by the command; once the script built
# and carried the new root, its completion record, then the script's entry of the switch. Without
# a carried root: no record, no entry step, status 1.
fresh_run
retry_file 0 1
rm -f /opt/kiv/.kiv_chroot_carried
expect_status 1 "$prog" pre-upgrade --retry --noreboot --local --chroot install
[[ $(cat /tmp/script.calls) == "/opt/kiv/perform_uplift.sh retry --chroot install" ]] ||
  fail "script vector without a carried root: $(cat /tmp/script.calls)"
logged "/opt/kiv/.kiv_chroot_carried names no new root that the upgrade script built and carried the old system into, so no completion record is written and no switch takes one"
fresh_run
retry_file 0 1
rm -rf /tmp/kiv-new && mkdir /tmp/kiv-new && echo /tmp/kiv-new > /opt/kiv/.kiv_chroot_carried
expect_status 0 "$prog" pre-upgrade --retry --noreboot --local --chroot install
[[ -e /opt/kiv/.kiv_source_rpmlist ]] || fail "no package-name list"
[[ $(cat /tmp/script.calls) == $'/opt/kiv/perform_uplift.sh retry --chroot install\n/opt/kiv/perform_uplift.sh --chroot_entry' ]] ||
  fail "script vectors: $(cat /tmp/script.calls)"
! grep -q -- '--add-kernel' /tmp/grubby.calls || fail "--chroot added an entry"
[[ $(head -n 1 /tmp/kiv-new/.pre-upgrade-complete) == "pre-upgrade-complete 1" ]] || fail "no completion record of the new root"
grep -qx 'tool=kiv' /tmp/kiv-new/.pre-upgrade-complete || fail "the record does not name the tool"
rm -rf /tmp/kiv-new /opt/kiv/.kiv_chroot_carried
# A new root another user could have changed (uid 1000 owns it or the folder above it, or the
# folder is open to all, or a real ACL gives her write): no record, no entry step, status 1, the
# root as it was.
user=$(getent passwd 1000 | cut -d: -f1 || true)
user=${user:+$user, uid 1000}
user=${user:-uid 1000 (no user of that number here)}
mkdir -p /tmp/kiv-probe
acls=
setfacl -m u:1000:r /tmp/kiv-probe 2>/dev/null && acls=yes
rm -rf /tmp/kiv-probe
while IFS='|' read -r setup root entry fault fixed; do
  [[ $setup == *setfacl* && -z $acls ]] && continue
  fresh_run
  retry_file 0 1
  rm -rf /tmp/kiv-up && mkdir -p /tmp/kiv-up/new && chmod 0755 /tmp/kiv-up /tmp/kiv-up/new
  eval "$setup"
  echo "$root" > /opt/kiv/.kiv_chroot_carried
  before=$(find /tmp/kiv-up -printf '%p %y %m %u %n\n' | LC_ALL=C sort)
  expect_status 1 "$prog" pre-upgrade --retry --noreboot --local --chroot install
  [[ $(cat /tmp/script.calls) == "/opt/kiv/perform_uplift.sh retry --chroot install" ]] ||
    fail "$setup: script vectors: $(cat /tmp/script.calls)"
  logged "$entry $fault: another user could have changed the new system in it, and the switch would make that the next root; make it root's and writable by root alone (chown root:root $fixed; chmod go-w $fixed); no completion record is written, so no switch takes it: run pre-upgrade again"
  [[ $(find /tmp/kiv-up -printf '%p %y %m %u %n\n' | LC_ALL=C sort) == "$before" ]] || fail "$setup: the new root changed"
done <<CASES
chown 1000 /tmp/kiv-up/new|/tmp/kiv-up/new|the new root /tmp/kiv-up/new|is owned by $user, mode 0755|/tmp/kiv-up/new
chmod 0777 /tmp/kiv-up/new|/tmp/kiv-up/new|the new root /tmp/kiv-up/new|is writable by its group and other users (owner root, uid 0, mode 0777)|/tmp/kiv-up/new
chmod 0777 /tmp/kiv-up|/tmp/kiv-up/new|the folder /tmp/kiv-up above the new root /tmp/kiv-up/new|is writable by its group and other users (owner root, uid 0, mode 0777)|/tmp/kiv-up
chown 1000 /tmp/kiv-up|/tmp/kiv-up/new|the folder /tmp/kiv-up above the new root /tmp/kiv-up/new|is owned by $user, mode 0755|/tmp/kiv-up
setfacl -m u:1000:rwx /tmp/kiv-up/new|/tmp/kiv-up/new|the new root /tmp/kiv-up/new|is writable by its group (owner root, uid 0, mode 0775)|/tmp/kiv-up/new
CASES
rm -rf /tmp/kiv-up /opt/kiv/.kiv_chroot_carried

# A failing dracut: no grubby call, no marker, status 1.
fresh_run
retry_file 0 1
rm -f /opt/kiv/check_result
touch /tmp/dracut.fail
expect_status 1 "$prog" pre-upgrade --retry --noreboot
[[ ! -e /tmp/grubby.calls ]] || fail "grubby ran after dracut failed"
[[ ! -e /opt/kiv/check_result ]] || fail "stage marker after dracut failed"
logged "can not make initramfs for upgrade."
logged "pre upgrade stage error, upgrade operation aborted"
grep -qx 'prior_uplift=1' /opt/kiv/.kiv_retry_file || fail "the failed step was marked finished"
logged "pre-upgrade stopped at the step prior_uplift (the lines above tell why); once that is mended, resume with: Velantrimox-upgrade pre-upgrade --retry --noreboot"
# Both steps of a run without --local done: the script's steps are the next boot's.
fresh_run
retry_file 0 0
expect_status 0 "$prog" pre-upgrade --retry --noreboot
logged "every step of this run is marked done in /opt/kiv/.kiv_retry_file: the retry repeats only the closing steps"
logged "pre-upgrade done: the upgrade runs at the next boot, from the boot entry made default (report afterwards: /var/log/kiv-upgrade.txt); then remove what is left with: Velantrimox-upgrade remove (with --exclude NEW_TAG when the new dist tag carries no release number)"
[[ ! -e /tmp/dracut.calls ]] || fail "a retry with both steps done built an image"

# A confirmed reboot starts shutdown.
fresh_run
retry_file 0 1
expect_status 0 "$prog" pre-upgrade --retry -y
[[ $(cat /tmp/shutdown.calls) == "-r now" ]] || fail "shutdown: $(cat /tmp/shutdown.calls 2>/dev/null)"

# ---- pre-rollback
rollback() {  # rollback WANT_STATUS ARG...
  fresh_run
  expect_status "$@"
}
# Without the backup flag: the fixed line with its cause, then the stage's own error line, status
# 1, before the store is read and before anything changes.
rm /opt/kiv/.backup_complete_flag
while IFS='|' read -r stage prefix error; do
  retry_file 0 1
  cp /opt/kiv/.kiv_retry_file /tmp/retry.before
  # shellcheck disable=SC2086
  rollback 1 "$prog" $stage
  logged "[$prefix]: current backup data is not complete. Cause: the backup flag /opt/kiv/.backup_complete_flag is missing (a backup removes it when it begins to change the store and makes it again when it finishes), so nothing was changed; run Velantrimox-upgrade backup, then Velantrimox-upgrade ${stage%% *} again"
  logged "$error"
  (($(grep -nF "current backup data is not complete" /var/log/kiv.log | cut -d: -f1) < $(grep -nF "$error" /var/log/kiv.log | cut -d: -f1))) ||
    fail "$stage: the stage's error line comes before the flag's"
  not_logged "holds no whole backup"
  [[ ! -e /tmp/grubby.calls && ! -e /tmp/dracut.calls && ! -e /tmp/script.calls ]] || fail "$stage: the refused stage ran a step"
  [[ ! -e /boot/vmlinuz-rollback && ! -e /boot/initramfs-rollback.img ]] || fail "$stage: rollback boot files"
  cmp -s /opt/kiv/.kiv_retry_file /tmp/retry.before || fail "$stage: the retry file changed"
  [[ -f /var/kivstore/.backup-complete ]] || fail "$stage: the store's record went"
done <<'CASES'
pre-rollback --noreboot --force|Pre Rollback|pre rollback error
pre-upgrade --retry --noreboot|Pre Upgrade|pre upgrade stage error, upgrade operation aborted
CASES
touch /opt/kiv/.backup_complete_flag
# With the flag, a store without the completion record of a backup that finished: refused before
# anything, by pre-rollback and by pre-upgrade, naming the store.
refusal="the store /var/kivstore holds no whole backup: no backup finished there (its completion record .backup-complete is missing), so nothing was changed; run the backup again"
mv /var/kivstore/.backup-complete /tmp/record.away
for stage in "pre-rollback --noreboot --force" "pre-upgrade --retry --noreboot"; do
  retry_file 0 1
  cp /opt/kiv/.kiv_retry_file /tmp/retry.before
  # shellcheck disable=SC2086
  rollback 1 "$prog" $stage
  logged "$refusal"
  not_logged "current backup data is not complete"
  [[ ! -e /tmp/grubby.calls && ! -e /tmp/dracut.calls && ! -e /tmp/script.calls ]] || fail "$stage: the refused stage ran a step"
  [[ ! -e /boot/vmlinuz-rollback && ! -e /boot/initramfs-rollback.img ]] || fail "$stage: rollback boot files"
  cmp -s /opt/kiv/.kiv_retry_file /tmp/retry.before || fail "$stage: the retry file changed"
done
# Only the flag of an old run on the host is no proof either.
[[ -e /opt/kiv/.backup_complete_flag ]] || fail "the flag went"
mv /tmp/record.away /var/kivstore/.backup-complete
# kiv.conf missing: named, nothing done.
mv /etc/kiv/kiv.conf /tmp/kiv.conf.away
rollback 1 "$prog" pre-rollback --noreboot --force
logged "/etc/kiv/kiv.conf is missing, so the store of the backup is unknown and nothing was changed: put it back (the store keeps a copy at etc/kiv/kiv.conf) and run Velantrimox-upgrade pre-rollback again"
not_logged "current backup data is not complete"
[[ ! -e /tmp/grubby.calls && ! -e /tmp/dracut.calls ]] || fail "kiv.conf missing: the stage ran a step"
mv /tmp/kiv.conf.away /etc/kiv/kiv.conf
rm -rf /var/kivstore/etc
# The record and a temporary of it (a cut at its rename) hold no saved tree: an empty store.
echo torn >/var/kivstore/.backup-complete.4242.0.tmp
rollback 1 "$prog" pre-rollback --noreboot
logged "rollback error dir /var/kivstore is empty"
[[ ! -e /tmp/grubby.calls && ! -e /tmp/dracut.calls ]] || fail "a store of the record alone: the stage ran a step"
rm /var/kivstore/.backup-complete.4242.0.tmp
mkdir -p /var/kivstore/etc
for case in "V2.0SP2 0 do not need to rollback your system" "V2.0SP3 0 do not need to rollback your system" \
  "V2.0SP1 0 start to do rollback before reboot"; do
  read -r version want line <<< "$case"
  printf 'testoversion=%s\n' "$version" > /var/kivstore/etc/testos-latest
  rollback "$want" "$prog" pre-rollback --noreboot
  logged "$line"
  if [[ $line == start* ]]; then
    grep -q '|--title|testos-rollback-Initramfs|--copy-default|--make-default|--args|"rd.break" "lumaro.rollback"|' \
      /tmp/grubby.calls || fail "rollback entry"
    grep -qx '/opt/kiv/.kiv_dracut_flag /opt/kiv/.need_service ' /tmp/dracut.calls || fail "rollback markers"
  else
    [[ ! -e /tmp/grubby.calls ]] || fail "grubby ran for $version"
  fi
done
# A store of another distribution (the upgrade brought a new identifier): the backup's version file
# is named by the saved system's identifier, read through its os-release link inside the store.
mkdir -p /var/kivstore/usr/lib
printf 'ID="oldos"\nNAME="Old OS"\n' > /var/kivstore/usr/lib/os-release
ln -s /usr/lib/os-release /var/kivstore/etc/os-release
for case in "V2.1 0 do not need to rollback your system" "V1.9 0 start to do rollback before reboot"; do
  read -r version want line <<< "$case"
  printf 'oldosversion=%s\n' "$version" > /var/kivstore/etc/oldos-latest
  rollback "$want" "$prog" pre-rollback --noreboot
  logged "$line"
  logged "current OS version V2.0SP2"
done
grep -q '|--title|testos-rollback-Initramfs|' /tmp/grubby.calls || fail "no rollback entry from a store of another distribution"
rm -rf /var/kivstore/usr /var/kivstore/etc/os-release /var/kivstore/etc/oldos-latest
# A version check that cannot be made fails and names --force; --force goes on.
rm -f /var/kivstore/etc/testos-latest
rollback 1 "$prog" pre-rollback --noreboot
logged "use --force to roll back without the check"
not_logged "do not need to rollback your system"
[[ ! -e /tmp/grubby.calls ]] || fail "grubby ran without a version"
# A done mark of an earlier rollback goes before the new entry, so the boot restores again; the
# mark of that restore's start goes with it (else this rollback's refusal would read as a restore
# stopped half-way).
touch /.pev_rollback.done /.pev_rollback.began
rollback 0 "$prog" pre-rollback --noreboot --force
logged "skip system version check during rollback"
grep -q -- '--add-kernel|/boot/vmlinuz-rollback' /tmp/grubby.calls || fail "--force built no entry"
[[ ! -e /.pev_rollback.done && ! -e /.pev_rollback.began ]] || fail "an earlier rollback's marks stayed"

# ---- the check stage's facts, and a double-region store that names "/"
# What the target checks and the test transaction need to pass (systemd is in the database from here on).
. "$top/tests/kiv/check/check_host.sh"
lay_check_host
# The first interface of the listing gets a sample answer; ip reports the others missing.
first=$(ls /sys/class/net | grep -vx lo | head -n 1)
[[ -n $first ]] || fail "no network interface besides lo to list"
printf '2: eth0: <BROADCAST,UP> mtu 1500\n    link/ether 02:1a:2b:3c:4d:5e brd ff:ff:ff:ff:ff:ff\n    inet 192.168.10.21/24 brd 192.168.10.255 scope global eth0\n    inet6 fe80::1/64 scope link\n' > "/tmp/ip.$first"
fresh_run
rm -f /opt/kiv/check_result
expect_status 1 "$prog" check
grep -qx '\[network\]' /opt/kiv/check_result || fail "no network topic"
n=$(ls /sys/class/net | grep -vx lo | grep -nx "$first" | cut -d: -f1)
grep -qx "ip_addr$n=192.168.10.21/24" /opt/kiv/check_result && grep -qx "mac_addr$n=02:1a:2b:3c:4d:5e" /opt/kiv/check_result ||
  fail "network facts: $(cat /opt/kiv/check_result)"
grep -qx '\[key_file\]' /opt/kiv/check_result && grep -qx 'os_latest_exist=True' /opt/kiv/check_result ||
  fail "no key_file topic: $(cat /opt/kiv/check_result)"
logged "subdir /data/app is above the parent dir /data in fstab, rollback may be abnormal"
logged "check stage error"
# A host without an interface but lo (a network namespace of its own, with its own sysfs): the
# network check names what it needs, and that failure is the one cause: the resource facts that
# the report misses (no environment check ran) are not judged, not named as a second cause.
fresh_run
rm -f /opt/kiv/check_result
cp /etc/kiv/kiv.conf /tmp/kiv.conf.net
printf '[check]\ncheck_level = high_impact\n' >>/etc/kiv/kiv.conf
# shellcheck disable=SC2016 # the inner shell's own expansions
expect_status 1 unshare -n -m sh -c 'mount -t sysfs sysfs /sys && exec "$0" check' "$prog"
cp /tmp/kiv.conf.net /etc/kiv/kiv.conf
logged "[Check]: failed to get net interface: /sys/class/net lists no network interface but the loopback lo; the check records the address of each one: give the host one (ip link), then check again"
logged "[Report]: boot_avail_space is not judged: the checks above failed first; mend them, then check again"
not_logged "can't find key"
grep -q "check failed: .*check network" /tmp/err || fail "no-net: the closing line: $(tail -n 1 /tmp/err)"
# A missing key file is named with what it is, where it must be and how to get it, before the
# fixed text; the report, written also after the failed check, names it too.
key_file_case() {  # key_file_case PATH HINT FIXED
  fresh_run
  rm -f /var/log/kiv-preupgrade.txt
  mv "$1" "$1.away"
  expect_status 1 "$prog" check
  mv "$1.away" "$1"
  logged "[Check]: $2"
  logged "[Check]: $3"
  (($(grep -nF -- "$2" /var/log/kiv.log | cut -d: -f1) < $(grep -nF -- "$3" /var/log/kiv.log | cut -d: -f1))) ||
    fail "the hint for $1 comes after the fixed text"
  grep -qF -- "$2" /var/log/kiv-preupgrade.txt || fail "the report does not name $1: $(cat /var/log/kiv-preupgrade.txt)"
  grep -qF "check failed: " /tmp/err || fail "no closing line: $(tail -3 /tmp/err)"
}
key_file_case /boot/grub2/grub.cfg "the boot loader configuration (the upgrade and rollback entries go into it) is missing: no file at /boot/grub2/grub.cfg or /boot/efi/EFI/testos/grub.cfg; make it with grub2-mkconfig -o /boot/grub2/grub.cfg (on UEFI: -o /boot/efi/EFI/testos/grub.cfg)" \
  "can't find key file: grub.cfg"
key_file_case /etc/fstab "the file system table (the check and the rollback read the mounts from it) is missing: no file at /etc/fstab; write one line per file system the host mounts at boot (fstab(5))" \
  "can't find key file: fstab"
key_file_case /etc/kiv/kiv.conf "the configuration of Velantrimox-upgrade is missing: no file at /etc/kiv/kiv.conf; copy the commented sample /usr/lib/Velantrimox-upgrade/kiv/kiv.conf there and set its [backup] store_path" \
  "can't find key file: kiv.conf"
key_file_case /etc/testos-latest "the version file of the running system (a rollback compares its line testoversion=V<release> with the backup's) is missing: no file at /etc/testos-latest or /etc/TestOLinux.conf; the distribution's release package installs it; without one, write that line of this host's release (for example testoversion=V7.9) into /etc/testos-latest" \
  "can't find key file: os-latest"
fresh_run
printf '[backup]\nstore_path=/\n' > /etc/kiv/kiv.conf
before=$(grep -c . /proc/self/mounts)
expect_status 1 "$prog" pre-upgrade --double_region --nobackup
[[ $(grep -c . /proc/self/mounts) == "$before" ]] || fail "mounts changed"
[[ ! -e /tmp/script.calls ]] || fail "the script ran"
logged "can not hold the second root of a double region upgrade"
kiv_conf

# ---- the double-region upgrade in a second root of bash and its libraries alone. The command lays
# in what the script needs there (the host's stand-in, the check result, the boot library's
# helpers); the stand-in records what it finds and ends with the status that the test leaves in
# /run (bound in).
mkdir -p /etc/selinux /opt/pev/dracut/99pev
cp "$top/data/pev/dracut/99pev/lib-common.sh" /opt/pev/dracut/99pev/lib-common.sh
second_root() {  # a fresh second root holding the record of a finished backup --double_region
  local lib
  rm -rf /var/kivstore && mkdir -p /var/kivstore/usr/bin
  cp -L /bin/bash /var/kivstore/usr/bin/bash
  for lib in $(ldd /bin/bash | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'); do
    mkdir -p "/var/kivstore/usr$(dirname "$lib")"
    cp -L "$lib" "/var/kivstore/usr$lib"
  done
  printf 'backup-complete 1\ntool=kiv\nsource=double_region\n' > /var/kivstore/.backup-complete
}
printf '%s\n' 'echo "$*" > /opt/kiv/args' \
  'while read -r _ point _; do echo "$point"; done < /proc/self/mounts > /opt/kiv/mounts' \
  '[[ -f /opt/kiv/check_result && -f /opt/pev/dracut/99pev/lib-common.sh ]] && echo laid > /opt/kiv/inputs' \
  '[[ -e /.backup-complete ]] && echo kept > /opt/kiv/record' \
  'read -r status < /run/kiv-test-status' 'exit "$status"' > /opt/kiv/perform_uplift.sh
outside_mounts() { awk '$2 ~ "^/var/kivstore/(boot|proc|sys|dev|run)" { print $2 }' /proc/self/mounts; }
for want in 0 1; do
  fresh_run
  second_root
  echo "$want" > /run/kiv-test-status
  printf 'SELINUX=disabled\n' > /etc/selinux/config
  # A link left at an input's place in the second root is replaced, never written through.
  mkdir -p /var/kivstore/opt/kiv && echo host > /tmp/linked && ln -s /tmp/linked /var/kivstore/opt/kiv/check_result
  expect_status "$want" "$prog" pre-upgrade --double_region
  [[ $(cat /var/kivstore/opt/kiv/args) == --double_region ]] || fail "double-region script arguments"
  [[ $(cat /tmp/linked) == host && ! -L /var/kivstore/opt/kiv/check_result ]] || fail "the check result was written through a link"
  cmp -s /opt/kiv/perform_uplift.sh /var/kivstore/opt/kiv/perform_uplift.sh || fail "the script was not laid in"
  [[ $(cat /var/kivstore/opt/kiv/inputs 2>/dev/null) == laid ]] || fail "the script found no check result or library"
  # The store becomes the upgraded second root, no backup of this system any more, once the
  # script starts.
  [[ -e /var/kivstore/.backup-complete ]] && fail "the upgraded second root keeps the completion record ($want)"
  [[ ! -e /var/kivstore/opt/kiv/record ]] || fail "the record was still there when the script ran ($want)"
  logged "the store /var/kivstore becomes the upgraded second root: its completion record is removed"
  for m in /boot /proc /sys /dev /run; do
    grep -qx "$m" /var/kivstore/opt/kiv/mounts || fail "$m not bound during the script: $(tr "\n" " " < /var/kivstore/opt/kiv/mounts)"
  done
  [[ -z $(outside_mounts) ]] || fail "bind mounts left after the script ($want): $(outside_mounts)"
  [[ -L /var/kivstore/bin && $(readlink /var/kivstore/bin) == usr/bin ]] || fail "no bin link"
done
logged "failed to upgrade system"
# What the script needs cannot be laid in: the stage stops with the reason before anything is
# mounted or removed, and the script never runs.
mkdir -p /tmp/elsewhere
while IFS='|' read -r setup reason; do
  fresh_run
  second_root
  eval "$setup"
  expect_status 1 "$prog" pre-upgrade --double_region
  logged "$reason; the upgrade of the second root does not start, the store still holds its backup"
  [[ -e /var/kivstore/.backup-complete ]] || fail "$setup: the record went"
  [[ ! -e /var/kivstore/opt/kiv/args && -z $(ls -A /tmp/elsewhere) ]] || fail "$setup: the script ran or a copy left the second root"
  [[ -z $(outside_mounts) ]] || fail "$setup: mounted"
  cp "$top/data/pev/dracut/99pev/lib-common.sh" /opt/pev/dracut/99pev/lib-common.sh
done <<'CASES'
rm /opt/pev/dracut/99pev/lib-common.sh|can not copy /opt/pev/dracut/99pev/lib-common.sh into the second root at /var/kivstore/opt/pev/dracut/99pev/lib-common.sh: it is missing on this system (reinstall Velantrimox-upgrade)
ln -s /tmp/elsewhere /var/kivstore/opt|can not copy /opt/kiv/perform_uplift.sh into the second root at /var/kivstore/opt/kiv/perform_uplift.sh: its folder /var/kivstore/opt/kiv passes through a symbolic link
CASES
for mode in enforcing permissive; do
  fresh_run
  second_root
  printf '# SELINUX=disabled\nSELINUX=%s\nSELINUXTYPE=targeted\n' "$mode" > /etc/selinux/config
  expect_status 1 "$prog" pre-upgrade --double_region
  logged "you must run double_region under selinux=disabled."
  [[ -z $(outside_mounts) ]] || fail "mounted under SELinux $mode"
  [[ -e /var/kivstore/.backup-complete ]] || fail "the refused double-region upgrade removed the record ($mode)"
done
rm -f /etc/selinux/config /run/kiv-test-status
rm -rf /var/kivstore && mkdir -p /var/kivstore

# ---- the chroot path's free space. The switch at boot takes a new root from the root's file system
# alone, so each case runs the check in a root of its own: a tmpfs of the chosen size at
# /srv/kivfs ("kivfs") with this system's folders bound in. The store /kivstore shares it
# (shared) or is a tmpfs of its own (apart); chroot_path of [chroot] is /root/kiv_chroot, made on
# the root's file system unless LAYOUT says otherwise: missing (no chroot_path, the default not
# made), absent (chroot_path /srv/absent, missing), own (chroot_path /kiv_chroot, a file system of
# its own), backup (chroot_path /kiv_chroot written in [backup], which no reader takes) or bind
# (chroot_path /srv/kivnew, a bind mount of /data/kivnew of the root's file system).
sized_root=/srv/kivfs
chroot_space() {  # chroot_space SIZE_MB shared|apart MINIMUM OPTIONS WANT_LINE [LAYOUT]
  local size=$1 where=$2 minimum=$3 options=$4 want=$5 layout=${6:-made} d r=$sized_root
  fresh_run
  mkdir -p "$r"
  mount -t tmpfs -o "size=${size}m" kivfs "$r"
  for d in usr etc opt boot dev proc sys run tmp var; do
    mkdir -p "$r/$d"
    mount --rbind "/$d" "$r/$d"
  done
  for d in bin sbin lib lib64; do ln -s "usr/$d" "$r/$d"; done
  mkdir -p "$r/root" "$r/kivstore"
  [[ $where == apart ]] && mount -t tmpfs -o size=64m kivstore "$r/kivstore"
  local chroot='[chroot]\nchroot_path=/root/kiv_chroot\n' backup=''
  case $layout in
    made) mkdir "$r/root/kiv_chroot" ;;
    missing) chroot= ;;
    absent) chroot="[chroot]\nchroot_path=/srv/absent\n" ;;
    own | backup)
      mkdir "$r/kiv_chroot" "$r/root/kiv_chroot"
      mount -t tmpfs -o size=8g kivchroot "$r/kiv_chroot"
      chroot="[chroot]\nchroot_path=/kiv_chroot\n"
      if [[ $layout == backup ]]; then
        chroot=''
        backup='chroot_path=/kiv_chroot\n'
      fi
      ;;
    bind)
      mkdir -p "$r/data/kivnew" "$r/srv/kivnew"
      mount --bind "$r/data/kivnew" "$r/srv/kivnew"
      chroot="[chroot]\nchroot_path=/srv/kivnew\n"
      ;;
  esac
  printf '[backup]\nstore_path=/kivstore\nbackup_dir=/usr;/etc;/boot;/var;/run\nexclude_dir=\n%b%b' "$backup" "$chroot" > /etc/kiv/kiv.conf
  [[ -n $minimum ]] && printf '[check]\nmin_req_backup_space=%s\n' "$minimum" >> /etc/kiv/kiv.conf
  # (HOME outside the root's file system: rpm keeps its database below it)
  # shellcheck disable=SC2086
  HOME=/tmp chroot "$r" /usr/local/bin/Velantrimox-upgrade check --chroot install $options </dev/null >/dev/null 2>&1 || true
  umount -R "$r"
  logged "$want"
}
install -m 0755 "$prog" /usr/local/bin/Velantrimox-upgrade
enough="current space is enough for chroot path"
short_alone="current space is not enough, chroot path need: 3584 MB"
short_shared="current space is not enough, store path need: 8192 MB, chroot path need: 3584 MB"
chroot_space 3584 apart "" "" "$enough"
chroot_space 3583 apart "" "" "$short_alone"
chroot_space 11776 shared "" "" "$enough"
logged "store path and chroot path are in same partition"
chroot_space 11775 shared "" "" "$short_shared"
chroot_space 7680 shared 4096 "" "$enough"
chroot_space 7679 shared 4096 "" "current space is not enough, store path need: 4096 MB, chroot path need: 3584 MB"
chroot_space 11775 shared 1024 "" "$short_shared"
chroot_space 3584 shared "" --nobackup "$enough"
chroot_space 3583 shared "" --nobackup "$short_alone"
not_logged "store path and chroot path are in same partition"
# The default not made yet: judged by /root, which holds it (the upgrade script makes it there).
chroot_space 3584 apart "" "" "$enough" missing
logged "chroot path /root/kiv_chroot does not exist yet: pre-upgrade --chroot install makes it"
chroot_space 3583 apart "" "" "$short_alone" missing
# Another folder that is missing: the check says to make it.
chroot_space 3584 apart "" "" "chroot path /srv/absent does not exist: make the folder (mkdir -p /srv/absent) on the root's file system, or set chroot_path in [chroot] of /etc/kiv/kiv.conf to one that exists" absent
logged "chroot path is not exist or illegal"
# A file system of its own, however roomy: refused, naming the rule.
chroot_space 3584 apart "" "" "chroot path /kiv_chroot is not on the root's file system: the switch at boot takes the new root only from the root's own file system (it renames the folder into place); set chroot_path in [chroot] of /etc/kiv/kiv.conf to a folder on it, such as /root/kiv_chroot, or leave it empty for that default" own
not_logged "$enough"
# Reached through a bind mount of the root's own file system: gone at boot, so refused, naming the
# real folder, however roomy.
chroot_space 3584 apart "" "" "chroot path /srv/kivnew lies at or below the bind mount /srv/kivnew (it shows /data/kivnew of the root's file system): at boot the bind is gone, and the switch renames the folder that the root itself shows into place; set chroot_path in [chroot] of /etc/kiv/kiv.conf to the real folder /data/kivnew" bind
not_logged "$enough"
# chroot_path in [backup] is none: the default on the root's file system is judged.
chroot_space 3584 apart "" "" "$enough" backup
logged "use default chroot path /root/kiv_chroot"
not_logged "/kiv_chroot is not on the root's file system"
rm /usr/local/bin/Velantrimox-upgrade
printf '[backup]\nstore_path=/var/kivstore\n' > /etc/kiv/kiv.conf

# ---- a termination signal while the upgrade script sleeps; a second instance meanwhile. The last
# line names the step cut, what the store and (with --chroot install) the new root hold, and the
# command that finishes the upgrade.
cut_root="the new root /root/kiv_chroot holds no whole new system: pre-upgrade did not finish there (its completion record /root/kiv_chroot/.pre-upgrade-complete is missing)"
for signal in TERM INT QUIT HUP; do
  options="--local --retry"
  [[ $signal == QUIT ]] && options+=" --chroot install"
  fresh_run
  retry_file 0 0
  rm -f /tmp/script.pid /tmp/sleep.pid
  printf 'echo $$ > /tmp/script.pid\nsleep 300 & echo $! > /tmp/sleep.pid\nwait\n' > /opt/kiv/perform_uplift.sh
  touch /opt/kiv/rpm_files_list
  python3 -c 'import os, signal, sys
for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP): signal.signal(s, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$prog" pre-upgrade $options </dev/null >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 600); do [[ -s /tmp/sleep.pid ]] && break; sleep 0.05; done
  [[ -s /tmp/sleep.pid ]] || fail "the stand-in did not start"
  # shellcheck disable=SC2086 # the options' words
  expect_status 1 "$prog" pre-upgrade $options
  logged "Kiv is still running, exit."
  kill -"$signal" "$pid"
  set +e
  wait "$pid"
  status=$?
  set -e
  [[ $status == 1 ]] || fail "SIG$signal: status $status"
  ! kill -0 "$(cat /tmp/script.pid)" 2>/dev/null || fail "SIG$signal: the script lives on"
  ! kill -0 "$(cat /tmp/sleep.pid)" 2>/dev/null || fail "SIG$signal: the script's child lives on"
  flock -n /opt/kiv/kiv.lock true || fail "SIG$signal: the lock is held"
  [[ ! -e /opt/kiv/rpm_files_list ]] || fail "SIG$signal: the lists stayed"
  [[ $(stat -c %a /var/log/kiv.log) == 440 ]] || fail "SIG$signal: log mode $(stat -c %a /var/log/kiv.log)"
  logged "Kiv Terminated, exit."
  kept="the store /var/kivstore holds no whole backup (its completion record .backup-complete is missing)"
  if [[ $(head -n 1 /var/kivstore/.backup-complete 2>/dev/null) == "backup-complete 1" ]]; then
    finished=$(sed -n 's/^finished=//p' /var/kivstore/.backup-complete)
    kept="the store /var/kivstore still holds ${finished:+the whole backup of $finished}"
    [[ -n $finished ]] || kept+="a whole backup"
  fi
  [[ $options == *chroot* ]] && kept+="; $cut_root"
  [[ $(tail -n 1 /var/log/kiv.log) == *"] - pre-upgrade was cut in the package upgrade (the step construct_dnf_in_system of /opt/kiv/perform_uplift.sh): the packages may be half upgraded; $kept; finish the upgrade with: Velantrimox-upgrade pre-upgrade --retry --local${options#--local --retry}" ]] ||
    fail "SIG$signal: the last line $(tail -n 1 /var/log/kiv.log)"
done
echo "upgrade command sandbox test: passed"
