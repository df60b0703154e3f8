#!/usr/bin/env bash
# The switch at a real boot: the Debian kernel under qemu (tcg) with an initramfs that dracut
# built from the installed pev module, on an ext4 disk holding an old system with the new tree in
# its workspace (below /opt/Velantrimox-upgrade, as the stages lay it). One boot switches whole; a
# power cut after every step (the test-only kernel argument pev.cut_after=N), a cut with progress
# never flushed (pev.nosync) and qemu killed from outside at a logged step each leave a file system
# that is clean after its journal replay, and a second boot ends in the new system, the same tree
# as the whole switch. An image built without the markers holds nothing of the module. The boot
# times are printed. A host with real /bin and /lib switches to a usr-merged new tree.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
use_shell_checks

[[ -n ${VX_SANDBOX:-} ]] || vm_launch "switch boot"

# ---------------------------------------------------------------- inside the sandbox
w=$1
vm_install "$build" "$w" || exit 1
vm_lay_module
vm_initramfs "$w/switch.img" .need_upgrade_service || fail "dracut with the upgrade marker: $(tail -5 "$w/switch.img.log")"
vm_initramfs "$w/bare.img" || fail "dracut without markers: $(tail -5 "$w/bare.img.log")"
lsinitrd "$w/switch.img" >"$w/switch.list"
lsinitrd "$w/bare.img" >"$w/bare.list"
grep -q 'initrd-root-fs.target.wants/pev-upgrade.service' "$w/switch.list" ||
  fail "the image with the marker lacks the switch unit"
grep -q 'pev-rollback.service' "$w/switch.list" && fail "the image without the rollback marker has the rollback unit"
grep -Eq 'pev-|opt/pev' "$w/bare.list" && fail "the image without markers holds pev files"
((failures == 0)) || end_checks

# The workspace where the stages lay it: the switch goes into /opt, whose tool's folder (its
# outputs, the workspace) stays, while the vendor's folder is replaced.
ws=/opt/Velantrimox-upgrade/pev-workspace
vm_sample_root "$w/tree" "$ws"
mkdir -p "$w/tree/opt/Velantrimox-upgrade/output" "$w/tree/opt/vendor" "$w/tree$ws/opt/vendor"
echo verdict >"$w/tree/opt/Velantrimox-upgrade/output/check_result"
echo old-app >"$w/tree/opt/vendor/app"
echo new-app >"$w/tree$ws/opt/vendor/app"
lay_package_paths "$w/tree" "$ws"
vm_disk "$w/tree" "$w/base.img"
total=8  # bin, etc, /opt/vendor, sbin: aside, then in

# listing DIR: paths, types, link texts and digests of a read-back tree, less the log, the journal
# and lost+found (the switch's id is listed, not its content: every switch has its own).
listing() {
  (cd "$1" && find . \( -path ./var/log -o -path ./lost+found \) -prune -o ! -name .pev_switch.journal \
    -printf '%p %y %m %l\n' | LC_ALL=C sort &&
    find . \( -path ./var/log -o -path ./lost+found \) -prune -o -type f ! -name .pev_switch.journal \
      ! -name .pev_switch.id -exec md5sum {} + | LC_ALL=C sort)
}

# one_case NAME FIRST_ARGS SECOND: a copy of the disk booted with FIRST_ARGS and read back into
# NAME.1, then, when SECOND is "yes", booted plainly and read back into NAME.2. A file system not
# clean after its replay is noted in NAME.unclean.
one_case() {
  local kargs=$2 second=$3 d=$w/$1
  cp --sparse=always "$w/base.img" "$d.img"
  # shellcheck disable=SC2086
  vm_boot "$d.img" "$w/switch.img" "$d.1.console" $kargs || true
  vm_read_back "$d.img" "$d.1" || echo 1 >>"$d.unclean"
  if [[ $second == yes ]]; then
    vm_boot "$d.img" "$w/switch.img" "$d.2.console" || true
    vm_read_back "$d.img" "$d.2" || echo 2 >>"$d.unclean"
  fi
}

# The killed boot: qemu ends by SIGKILL once the console shows step 3, then a plain boot.
killed_case() {
  local d=$w/killed
  cp --sparse=always "$w/base.img" "$d.img"
  vm_boot "$d.img" "$w/switch.img" "$d.1.console" &
  local boot=$!
  until grep -q "pev: switch step 3/$total" "$d.1.console" 2>/dev/null || ! kill -0 "$boot" 2>/dev/null; do sleep 0.5; done
  local q
  for q in $(pgrep -f "file=$d.img,format=raw" || true); do kill -KILL "$q"; done
  wait "$boot" || true
  vm_read_back "$d.img" "$d.1" || echo 1 >>"$d.unclean"
  vm_boot "$d.img" "$w/switch.img" "$d.2.console" || true
  vm_read_back "$d.img" "$d.2" || echo 2 >>"$d.unclean"
}

# The whole switch, then the first boot of the new system cut in its tidy-up, then again.
whole_case() {
  local d=$w/whole
  one_case whole "" no
  vm_boot "$d.img" "$w/switch.img" "$d.2.console" vx.first_boot pev.cut_after=tidy || true
  vm_read_back "$d.img" "$d.2" || echo 2 >>"$d.unclean"
  vm_boot "$d.img" "$w/switch.img" "$d.3.console" vx.first_boot || true
  vm_read_back "$d.img" "$d.3" || echo 3 >>"$d.unclean"
}

# A CentOS-6-like host, with real /bin and /lib, whose new tree is usr-merged (bin -> usr/bin, lib
# -> usr/lib): an administrator's tool in /bin that no package owns comes in at /usr/bin, where the
# new /bin leads, and runs from /bin in the new system; a DKMS module of the old kernel and its
# weak-updates link, which no package owns, are not carried, said in the log.
m=$w/merged-tree
vm_sample_root "$m" "$ws"
mkdir -p "$m/lib/modules/2.6.32-754.el6.x86_64/extra" "$m/lib/modules/2.6.32-754.el6.x86_64/weak-updates" "$m$ws/usr"
echo old-module >"$m/lib/modules/2.6.32-754.el6.x86_64/kernel.ko"
mv "$m$ws/bin" "$m$ws/usr/bin" && ln -s usr/bin "$m$ws/bin" && mkdir -p "$m$ws/usr/lib" && ln -s usr/lib "$m$ws/lib"
lay_package_paths "$m" "$ws"
printf '#!/bin/sh\necho admin tool\n' >"$m/bin/custom-admin-tool" && chmod 0750 "$m/bin/custom-admin-tool"
echo dkms >"$m/lib/modules/2.6.32-754.el6.x86_64/extra/dkms.ko"
ln -s ../extra/dkms.ko "$m/lib/modules/2.6.32-754.el6.x86_64/weak-updates/dkms.ko"
sed -i 's|^echo "VX-BOOT: the new system runs"$|&\n[ -x /bin/custom-admin-tool ] \&\& echo "VX-TOOL: $(/bin/custom-admin-tool)"|' "$m$ws/sbin/init"
vm_disk "$m" "$w/merged-base.img"
merged_case() {
  local d=$w/merged
  cp --sparse=always "$w/merged-base.img" "$d.img"
  vm_boot "$d.img" "$w/switch.img" "$d.1.console" || true
  vm_read_back "$d.img" "$d.1" || echo 1 >>"$d.unclean"
}

# At most four boots at a time.
jobs_started=0
start() {
  "$@" &
  if ((++jobs_started % 4 == 0)); then wait; fi
}
start whole_case
for ((n = 0; n <= total; n++)); do start one_case "cut$n" "pev.cut_after=$n" yes; done
start one_case nosync "pev.nosync pev.cut_after=$total rootflags=commit=600" no
start killed_case
start merged_case
wait

has() { grep -aqF -- "$2" "$1" || fail "${1##*/}: no '$2'"; }
lacks() { ! grep -aqF -- "$2" "$1" || fail "${1##*/}: '$2'"; }
clean() { [[ ! -e $w/$1.unclean ]] || fail "$1: file system not clean after replay (boot $(cat "$w/$1.unclean")): $(tail -5 "$w/$1.1.fsck")"; }

# The whole switch.
c=$w/whole.1.console
has "$c" "VX-BOOT: the new system runs"
for ((n = 1; n <= total; n++)); do
  has "$c" "pev: switch step $n/$total"
  has "$w/whole.1/var/log/pev-boot.log" "pev: switch step $n/$total"
done
clean whole
expect_eq "$(cat "$w/whole.1/etc/os-release" "$w/whole.1/.pev_old/etc/os-release")" "NAME=new
NAME=old" "whole: the new system in place, the old one aside"
expect_eq "$(tail -n1 "$w/whole.1/.pev_switch.journal")" complete "whole: the journal"
expect_eq "$(cat "$w/whole.1/opt/vendor/app" "$w/whole.1/.pev_old/opt/vendor/app" \
  "$w/whole.1/opt/Velantrimox-upgrade/output/check_result"; ls -A "$w/whole.1/.pev_old/opt")" "new-app
old-app
verdict
vendor" "whole: the new /opt in place, the old vendor's folder aside, the tool's folder where it was"
[[ -f $w/whole.1$ws/.pev_switch.id ]] || fail "whole: the workspace is not where it was"
[[ -L $w/whole.1/etc/systemd/system/multi-user.target.wants/pev-first-boot.service ]] ||
  fail "whole: the first-boot unit is not enabled in the new system"
want=$(listing "$w/whole.1")
# The first boot cut in its tidy-up: the new system runs, the journal stays for the next boot.
has "$w/whole.2.console" "VX-BOOT: the new system runs"
has "$w/whole.2.console" "pev: test power cut after step tidy"
[[ -f $w/whole.2/.pev_switch.journal ]] || fail "whole: the journal went with the cut tidy-up"
# Repeated: the old entries, the journal and the unit gone, the result recorded.
has "$w/whole.3.console" "pev: first boot done, the upgrade is complete"
[[ -e $w/whole.3/.pev_old || -e $w/whole.3/.pev_switch.journal ||
  -e $w/whole.3/etc/systemd/system/multi-user.target.wants/pev-first-boot.service ]] &&
  fail "whole: the first boot left the old entries, the journal or its unit"
expect_eq "$(cat "$w/whole.3/opt/pev/upgrade_result")" success "whole: the recorded result"
expect_eq "$(cat "$w/whole.3/etc/os-release" "$w/whole.3/opt/Velantrimox-upgrade/output/check_result")" "NAME=new
verdict" "whole: the new system after the first boot, the tool's folder where it was"

# Every cut: the first boot does not reach an init, the second resumes into the new system.
for ((n = 0; n <= total; n++)); do
  clean "cut$n"
  has "$w/cut$n.1.console" "pev: test power cut after step $n"
  lacks "$w/cut$n.1.console" "VX-BOOT:"
  if ((n == 0)); then
    expect_eq "$(cat "$w/cut0.1/etc/os-release")" NAME=old "cut0: old system after the cut"
    grep -q '^begin' "$w/cut0.1/.pev_switch.journal" && fail "cut0: the journal has a begun step"
  fi
  has "$w/cut$n.2.console" "resuming the switch"
  has "$w/cut$n.2.console" "VX-BOOT: the new system runs"
  expect_eq "$(listing "$w/cut$n.2")" "$want" "cut$n: the tree after the second boot"
done

# Progress never flushed: after the replay the old system is whole, as it was laid.
clean nosync
lacks "$w/nosync.1.console" "VX-BOOT:"
expect_eq "$(listing "$w/nosync.1")" "$(listing "$w/tree")" "nosync: the old system whole after the cut"

# Killed at step 3.
clean killed
lacks "$w/killed.1.console" "VX-BOOT:"
has "$w/killed.2.console" "VX-BOOT: the new system runs"
expect_eq "$(listing "$w/killed.2")" "$want" "killed: the tree after the second boot"

# The usr-merged new tree.
clean merged
has "$w/merged.1.console" "VX-BOOT: the new system runs"
has "$w/merged.1.console" "VX-TOOL: admin tool"
expect_eq "$(readlink "$w/merged.1/bin"; stat -c %a "$w/merged.1/usr/bin/custom-admin-tool")" "usr/bin
750" "merged: the host's tool where the new /bin leads"
has "$w/merged.1/var/log/pev-boot.log" "pev: the host's /bin/custom-admin-tool, which no package owns, comes in at /usr/bin/custom-admin-tool, where the new system's /bin leads"
has "$w/merged.1/var/log/pev-boot.log" "pev: 2 entries below /lib/modules/2.6.32-754.el6.x86_64 that no package owns"
[[ -e $w/merged.1/usr/lib/modules/2.6.32-754.el6.x86_64 ]] && fail "merged: the old kernel's modules came into the new system"

times=$(cat "$w"/*.console.time | sort -n | tr '\n' ' ')
echo "boot times (s): $times"
end_checks
