#!/usr/bin/env bash
# `Velantrimox-upgrade pre-upgrade --local -y --noreboot` end to end inside a disposable copy of
# this machine laid as the sample CentOS 7 host (tests/fixtures/fixture.py): the tool installed
# as cmake --install lays it, real dnf, rpm, rsync and dracut, the target repository of
# tests/kiv/uplift_sample.sh at file://. Every stage the command runs: check, report, backup, the
# pre-upgrade stage (a real dracut image and the boot entry through a recording grubby), the
# upgrade script, the residual report. Afterwards rpm -qa is the target set (a reference dnf
# --installroot of the same repository plus the residual packages the report names), rpm -Va is
# clean for the upgraded packages and the three retry items are "0". Then the same with dnf killed
# (SIGKILL) in the middle of the transaction on each of its tries (the command fails, the package
# step's item stays "1"), and `pre-upgrade --local --retry -y --noreboot` ends with the target set;
# and Ctrl-C in the transaction, whose last line names that command, which then finishes.
# Last the road of --chroot install on one host and one store: check --chroot install, backup and
# `pre-upgrade --local --chroot install -y --noreboot` with the default chroot_path, not made yet:
# the new root holds the target set by name, installed with the target's release version, and
# its completion record, and the running root is unchanged; then the boot of the switch's entry
# (the 99kiv module's kiv.sh) takes the new root, which carries the store, kiv.conf and /opt/kiv.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/kiv/uplift_sample.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  uplift_sample_host local_upgrade_sandbox_test || exit $?
  rerun_in_sandbox --tree "$uplift_work/host" --ro "$uplift_work" --env VX_UPLIFT_WORK="$uplift_work" \
    --fake /usr/sbin/grubby:"$recording_grubby" \
    --fake /usr/sbin/shutdown:'echo "$*" >> /tmp/shutdown.calls' --fake /usr/sbin/reboot:'echo "$*" >> /tmp/reboot.calls'
  exit $?
fi

# ---------------------------------------------------------------- inside the sandbox
# The command runs in a small root laid as the sample host (tests/kiv/uplift_root.sh), once at
# /tmp/kiv-clean; each case runs in a copy of it (use_root).
use_shell_checks
work=$VX_UPLIFT_WORK
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
R=/tmp/kiv-clean
small_root=$top/tests/support/small_root.sh
. "$top/tests/kiv/uplift_root.sh"
lay_uplift_root "$R" "$work" || { fail "small root"; end_checks; }
in_root() { "$small_root" enter "$R" /usr/bin/env PATH="$PATH" "$@"; }
prog=/usr/bin/Velantrimox-upgrade

# The version line (the check reads the line named after the first five letters of the ID), the
# store and the settings; the store lies on the sandbox's /tmp, whose size follows the machine's
# memory, so the backup needs the least space a setting may ask for.
mkdir -p "$R"/kivstore
printf 'centoversion=V7.9\n' >"$R"/etc/centos-latest
printf '[check]\ncheck_level=high_impact\nmin_req_backup_space=2048\n[backup]\nstore_path=/kivstore\nbackup_dir=/usr;/etc;/boot;/var;/run\nexclude_dir=\n[upgrade]\ndistro_sync=True\n' \
  >"$R"/etc/kiv/kiv.conf
# The facts of an earlier environment check (Velantrimox-upgrade-check) that the report stage
# reads: the free space of /boot and / and the available memory, in MB.
free_mb() { df -Pm "$1" | awk 'NR == 2 { print $4 }'; }
printf '[boot_space]\nboot_avail_space=%s\n\n[root_space]\nroot_avail_space=%s\n\n[memory]\nmemory_avail=%s\n\n' \
  "$(free_mb "$R"/boot)" "$(free_mb "$R")" "$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)" >"$R"/opt/kiv/check_result

# use_root NAME: a copy of the laid root at /tmp/NAME, which the checks below look at from now on,
# with /sys bound in (the network check lists /sys/class/net).
use_root() {
  R=/tmp/$1
  if ! cp -a /tmp/kiv-clean "$R" || ! mount --rbind /sys "$R/sys"; then
    fail "root $1"
    end_checks
  fi
}

items() { sed -n 's/^\(construct_dnf_in_system\|remove_conflict_rpm\|perform_uplift_with_dnf\)=//p' "$R"/opt/kiv/.kiv_retry_file | tr -d '\n'; }
installed() { rpm --root "$R" -qa --qf '%{name}-%{version}-%{release}\n' | sort | tr '\n' ' '; }
show_log() { tail -n 40 "$R"/var/log/kiv.log >&2; tail -n 20 /tmp/out >&2; }
# The residual packages of the upgrade report, one a line.
residue() { sed -n '/^Summary: Following packages have not been upgraded$/,/^Result:/p' "$R"/var/log/kiv-upgrade.txt | sed '1d;$d' | grep -v '^$'; }
source_names=$(rpm --root "$R" -qa --qf '%{name}\n' | sort)

# The reference: the source's names installed from the same repository into an empty root
# (names nothing provides are skipped).
# shellcheck disable=SC2086 # one argument per name
dnf -q -y --installroot=/tmp/reference --releasever=22.03 --setopt=reposdir=/tmp/no-repos --setopt=strict=False \
  --setopt=tsflags=noscripts --nogpgcheck --repofrompath=tessarion,"$work/repo" install $source_names >/tmp/ref.out 2>&1 ||
  fail "reference install: $(cat /tmp/ref.out)"
reference=$(rpm --root /tmp/reference -qa --qf '%{name}-%{version}-%{release}\n' | sort)
expect_eq "$(tr '\n' ' ' <<<"$reference")" "$uplift_target_set" "reference set"

# after_upgrade WHAT: the checks of a finished upgrade: the installed set is the reference plus
# the residual packages the report names, rpm -Va names no file of an upgraded package, the three
# items of the upgrade script are "0", the conflict list names vxclash, no restart.
after_upgrade() {
  local what=$1 residual expected upgraded name
  residual=$(residue | sed 's/\.[^.]*$//')
  expected=$(printf '%s\n%s\n' "$reference" "$residual" | grep -v '^$' | sort -u | tr '\n' ' ')
  expect_eq "$(installed)" "$expected" "$what: installed set"
  expect_eq "$(items)" 000 "$what: retry items"
  upgraded=$(rpm --root "$R" -qa --qf '%{name}-%{version}-%{release}\n' | grep -vxF -f <(printf '%s\n' "$residual") || true)
  rpm --root "$R" -Va >/tmp/verify-all 2>&1
  for name in $upgraded; do
    # shellcheck disable=SC2086 # one argument per name
    rpm --root "$R" -V "$name" >/tmp/verify 2>&1 || fail "$what: rpm -V $name: $(cat /tmp/verify)"
    rpm --root "$R" -ql "$name" | grep -xF -f <(awk '{ print $NF }' /tmp/verify-all) && fail "$what: rpm -Va names files of $name"
  done
  expect_eq "$(cat "$R"/opt/kiv/.kiv_conflict_rpmlist)" vxclash "$what: conflict list"
  grep -qx 'Title: Upgrade info' "$R"/var/log/kiv-upgrade.txt || fail "$what: no upgrade report"
  # Every package of the sample has its target or went as a conflict: no residue.
  expect_eq "$residual" "" "$what: residual packages"
  grep -qx 'Summary: No residual packages' "$R"/var/log/kiv-upgrade.txt || fail "$what: residual item"
  [[ ! -e "$R"/tmp/shutdown.calls && ! -e "$R"/tmp/reboot.calls ]] || fail "$what: --noreboot restarted the machine"
}

# ---- the whole road
use_root kiv-road
started=$SECONDS
in_root "$prog" pre-upgrade --local -y --noreboot </dev/null >/tmp/out 2>&1
status=$?
# (printed, not checked)
echo "time: pre-upgrade --local -y --noreboot on the sample host took $((SECONDS - started)) s"
expect_eq "$status" 0 "pre-upgrade --local status"
((status == 0)) || { show_log; end_checks; }
grep -qF "[Pre Upgrade]: reboot aborted.You need reboot as soon as possbile" "$R"/var/log/kiv.log || fail "pre-upgrade stage not logged"
grep -qF "[Backup]: complete backup stage" "$R"/var/log/kiv.log || fail "backup stage not logged"
[[ -s "$R"/boot/initramfs-upgrade.img && -e "$R"/boot/vmlinuz-upgrade ]] || fail "no upgrade image and kernel copy"
lsinitrd "$R"/boot/initramfs-upgrade.img >/tmp/image.list 2>&1
grep -q "usr/lib/kiv/kiv.sh" /tmp/image.list || fail "the image holds no 99kiv: $(grep -i "kiv\|error" /tmp/image.list | head)"
grep -q -- '--add-kernel|/boot/vmlinuz-upgrade|--initrd|/boot/initramfs-upgrade.img|--title|centos-Upgrade-Initramfs|--copy-default|--make-default|--args|"lumaro.rollback"' \
  "$R"/tmp/grubby.calls || fail "no --local entry: $(cat "$R"/tmp/grubby.calls 2>/dev/null)"
expect_eq "$(sed -n 's/^\(prepare_before_upgrade\|prior_uplift\)=//p' "$R"/opt/kiv/.kiv_retry_file | tr -d '\n')" 00 "workflow items"
after_upgrade "pre-upgrade --local"
[[ -e "$R"/kivstore/usr/share/vxclash/a ]] || fail "the backup does not hold the source's files"

# ---- a cut: dnf killed (SIGKILL) in the middle of the transaction on each of its tries (vxbase's
# %pre waits while /tmp/slow_pre exists), so that the command fails with the package step
# unfinished; then pre-upgrade --local --retry -y --noreboot resumes behind the finished steps.
# A dnf that records its pid stands first on the path of the upgrade script (KIV_DNF).
use_root kiv-cut
printf '#!/bin/sh\necho $$ > /tmp/dnf.pid\nexec /usr/bin/dnf "$@"\n' >"$R/usr/local/bin/vx-dnf"
chmod 0755 "$R/usr/local/bin/vx-dnf"
touch "$R/tmp/slow_pre"
in_root env KIV_DNF=/usr/local/bin/vx-dnf KIV_DNF_PAUSE=1 "$prog" pre-upgrade --local -y --noreboot </dev/null >/tmp/out 2>&1 &
command_pid=$!
kills=0
while kill -0 "$command_pid" 2>/dev/null; do
  if [[ -e $R/tmp/in_transaction ]]; then
    rm -f "$R/tmp/in_transaction"
    kill -KILL "$(cat "$R/tmp/dnf.pid")" && kills=$((kills + 1))
  fi
  sleep 0.2
done
wait "$command_pid"
expect_eq "$?" 1 "status of the cut run"
expect_eq "$kills" 3 "transactions cut"
rm -f "$R/tmp/slow_pre"
expect_eq "$(items)" 001 "retry items after the cut"
grep -q "perform_uplift_with_dnf: dnf try 3 failed with status 137" "$R/var/log/kiv-uplift.log" || fail "the third cut try not logged"
grep -qF "failed to upgrade system" "$R/var/log/kiv.log" || fail "the failed upgrade not logged"
: >"$R/var/log/kiv.log"
in_root "$prog" pre-upgrade --local --retry -y --noreboot </dev/null >/tmp/out 2>&1
status=$?
expect_eq "$status" 0 "pre-upgrade --local --retry status"
((status == 0)) || { show_log; end_checks; }
for step in prepare_before_upgrade prior_uplift; do
  grep -qF "retry upgrade skip $step stage" "$R/var/log/kiv.log" || fail "--retry did not skip $step"
done
for step in construct_dnf_in_system remove_conflict_rpm; do
  grep -qF "retry upgrade skip $step stage" "$R/var/log/kiv-uplift.log" || fail "--retry did not skip $step"
done
after_upgrade "pre-upgrade --local --retry"

# ---- Ctrl-C (SIGINT to the command) in the middle of the transaction: the last line says the
# packages may be half upgraded and names the command that finishes the upgrade, which does.
use_root kiv-int
touch "$R/tmp/slow_pre"
rm -f "$R/tmp/in_transaction"
# (a background job ignores SIGINT unless it is set back first)
python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$small_root" enter "$R" /usr/bin/env PATH="$PATH" \
  "$prog" pre-upgrade --local -y --noreboot </dev/null >/tmp/int.out 2>&1 &
command_pid=$!
while kill -0 "$command_pid" 2>/dev/null && [[ ! -e $R/tmp/in_transaction ]]; do sleep 0.2; done
[[ -e $R/tmp/in_transaction ]] || fail "the transaction did not start: $(tail -n 5 /tmp/int.out)"
kill -INT "$command_pid"
wait "$command_pid"
expect_eq "$?" 1 "status after Ctrl-C in the transaction"
rm -f "$R/tmp/slow_pre"
expect_eq "$(tail -n 2 /tmp/int.out | head -n 1 | sed 's/.*\] - //')" "Kiv Terminated, exit." "the line before the last after Ctrl-C"
expect_eq "$(tail -n 1 /tmp/int.out | sed 's/.*\] - //')" \
  "pre-upgrade was cut in the package upgrade (the step perform_uplift_with_dnf of /opt/kiv/perform_uplift.sh): the packages may be half upgraded; the store /kivstore still holds the whole backup of $(sed -n 's/^finished=//p' "$R/kivstore/.backup-complete"); finish the upgrade with: Velantrimox-upgrade pre-upgrade --retry --local --yes --noreboot" \
  "the last line after Ctrl-C in the transaction"
expect_eq "$(items)" 001 "retry items after Ctrl-C"
finish=$(tail -n 1 /tmp/int.out | sed -n 's/.*finish the upgrade with: Velantrimox-upgrade //p')
# shellcheck disable=SC2086 # the last line's words
in_root "$prog" $finish </dev/null >/tmp/out 2>&1
status=$?
expect_eq "$status" 0 "status of the command the last line named"
((status == 0)) || { show_log; end_checks; }
after_upgrade "pre-upgrade --retry after Ctrl-C"

# ---- the road of --chroot install on one host and one store, as the README walks it: check
# --chroot install, backup, pre-upgrade --local --chroot install, then the boot of the entry of the
# switch. The stages as above (the image, no entry of its own), the names of the installed
# packages recorded, the script installs them into chroot_path from the same repository with the
# target's release version: the new root holds the target set by name and the old system's
# accounts and mount table (carried by the installed client), the running root's packages and
# file lists are unchanged, the entry of the switch is added. Then the 99kiv module's kiv.sh boot
# of that entry on this root (its programs run without chroot; the entry change a recording
# stand-in): the new root is taken, and it carries the store, kiv.conf and /opt/kiv.
use_root kiv-chroot
# (the root a mount point of its own, as a host's is: the carry step's private mount namespace
# needs one)
mount --rbind "$R" "$R" || fail "root $R bound onto itself"
# The default chroot_path, not made yet: the upgrade script makes it on the root's file system,
# which the store shares (so that needs min_req_backup_space and 3584 MB free).
printf '[chroot]\nchroot_path=/root/kiv_chroot\n' >>"$R/etc/kiv/kiv.conf"
# vxbase's %pre needs a real /bin/sh, which no package of the sample target ships (its release
# package only provides the name): this host goes without it, as the script's own test does.
rpm --root "$R" -e --nodeps vxbase 2>/dev/null || fail "vxbase not erased"
target_names=$(for p in $uplift_target_set; do [[ $p == vxbase-* ]] || echo "${p%-*-*}"; done | tr '\n' ' ')
in_root "$prog" check --chroot install </dev/null >/tmp/out 2>&1
expect_eq "$?" 0 "check --chroot install status"
grep -qF "chroot path /root/kiv_chroot does not exist yet: pre-upgrade --chroot install makes it" /tmp/out ||
  fail "the check did not judge the default by its folder: $(grep -i chroot /tmp/out)"
grep -qF "current space is enough for chroot path" /tmp/out || fail "the chroot path not judged"
in_root "$prog" backup </dev/null >/tmp/out 2>&1
expect_eq "$?" 0 "backup status"
grep -qF "backup done: the host is saved in /kivstore" /tmp/out || fail "backup: $(tail -n 3 /tmp/out)"
file_lists() { (cd "$R" && find etc usr var/lib/rpm -xdev ! -path 'var/lib/rpm/*' | sort); }
file_lists >/tmp/files.before
rpm_before=$(installed)
in_root "$prog" pre-upgrade --local --chroot install -y --noreboot </dev/null >/tmp/out 2>&1
status=$?
expect_eq "$status" 0 "pre-upgrade --local --chroot install status"
((status == 0)) || { show_log; tail -n 30 "$R/var/log/kiv-uplift.log" >&2; end_checks; }
expect_eq "$(rpm --root "$R/root/kiv_chroot" -qa --qf '%{name}\n' | sort | tr '\n' ' ')" "$target_names" "names in the new root"
expect_eq "$(installed)" "$rpm_before" "running root's packages after --chroot install"
file_lists | diff /tmp/files.before - >&2 || fail "running root's file lists changed by --chroot install"
expect_eq "$(cat "$R/opt/kiv/.kiv_chroot_done")" /root/kiv_chroot "record of the chroot install"
expect_eq "$(head -n 1 "$R/root/kiv_chroot/.pre-upgrade-complete" 2>/dev/null)" "pre-upgrade-complete 1" \
  "the new root's completion record"
grep -qx 'tree=/root/kiv_chroot' "$R/root/kiv_chroot/.pre-upgrade-complete" || fail "the completion record names no tree"
grep -q "perform_uplift_with_dnf: dnf try 1 of 3: dnf --installroot=/root/kiv_chroot --releasever=22.03 install" \
  "$R/var/log/kiv-uplift.log" || fail "the new root was not installed with the target's release version"
expect_eq "$(grep -c -- '--add-kernel|/boot/vmlinuz-upgrade|.*|--args|"lumaro.rollback"|' "$R/tmp/grubby.calls")" 1 \
  "entries of the switch"
cmp -s "$R/etc/fstab" "$R/root/kiv_chroot/etc/fstab" || fail "the mount table is not carried"
cmp -s "$R/etc/passwd" "$R/root/kiv_chroot/etc/passwd" || fail "the accounts are not carried"
expect_eq "$(items)" 000 "items after --chroot install"

# The boot of the entry of the switch.
mount --rbind /sys "$R/sys" 2>/dev/null || true
cp "$R/etc/kiv/kiv.conf" /tmp/kiv.conf.old
echo 'ro "lumaro.rollback" quiet' >/tmp/cmdline
printf '#!/bin/bash\necho "image $*" >> /tmp/entry.calls\n' >/tmp/entry-change
chmod 0755 /tmp/entry-change
rm -f /tmp/entry.calls /tmp/reboot.calls
KIV_SYSROOT=$R KIV_TEST_NO_CHROOT=1 KIV_CMDLINE_FILE=/tmp/cmdline KIV_REBOOT=/usr/sbin/reboot KIV_UPLIFT_COPY=/tmp/entry-change \
  KIV_PEV_LIB=$R/opt/pev/dracut/99pev/lib.sh bash "$R/usr/lib/dracut/modules.d/99kiv/kiv.sh" boot >/tmp/boot.out 2>&1
status=$?
expect_eq "$status" 0 "the boot of the switch's entry ($(tail -n 3 /tmp/boot.out))"
expect_eq "$(cat /tmp/entry.calls 2>/dev/null)" "image --new_default" "the entry change after the switch"
[[ -s /tmp/reboot.calls ]] || fail "no reboot after the switch"
grep -qx 'ID="tessarion"' "$R/etc/os-release" || fail "the new root is not taken: $(cat "$R/etc/os-release" 2>&1)"
expect_eq "$(rpm --root "$R" -qa --qf '%{name}\n' | sort | tr '\n' ' ')" "$target_names" "names of the root after the switch"
[[ -e $R/.pev_old/usr/share/vxclash/a ]] || fail "the old system is not kept in /.pev_old"
expect_eq "$(head -n 1 "$R/kivstore/.backup-complete" 2>&1)" "backup-complete 1" "the store's completion record after the switch"
[[ -e $R/kivstore/usr/share/vxclash/a ]] || fail "the store lost the backup at the switch"
cmp -s /tmp/kiv.conf.old "$R/etc/kiv/kiv.conf" || fail "the new root does not carry kiv.conf: $(cat "$R/etc/kiv/kiv.conf" 2>&1)"
expect_eq "$(items)" 000 "the retry items in the new root's /opt/kiv"
[[ -e $R/opt/kiv/.kiv_chroot_done ]] && fail "the record of the switch stays"
[[ -e $R/.kiv_new_root || -e $R/.pev_switch.journal ]] && fail "the switch's folder or journal left at the top"

end_checks
