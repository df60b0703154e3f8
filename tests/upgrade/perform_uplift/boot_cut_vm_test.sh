#!/usr/bin/env bash
# Power cuts and failing renames at the file tool calls of the boot-time switch and rollback, at
# real boots (qemu, tcg; tests/support/boot_cut.sh): one case of each family of cut points, and the
# uncut boots. The switch's disk ends in the new system running, also after a cut while the journal
# is put in place, after a rename or before a record's flush; a failing rename undoes the steps done
# and the old system runs; a rename back that fails too stops the boot before any system runs; a
# failing rename that carries an entry no package owns (/etc holds a file and a folder of them), cut
# in the undo once /etc is back, ends in the old system whole, the entries at their paths. The
# rollback's disk ends in the old system running, its /boot the store's, the switch's journal and
# aside folder gone, also after the pass that keeps what the restore removes (before its flush),
# after a cut in the restore's rsync, after the /boot rsync before its flush, after the menu's
# rename, in the undone switch's tidy-up, after the flush of the mark of a whole restore and after
# every call from the menu's rename to the rollback's end (the rollback kernel's removal among
# them). The old system's entry boots an image with the pev module, whose guard runs at every boot:
# the old system starts through that entry, unattended, and the guard ends a loader step that a cut
# stopped: neither the rollback kernel and image, nor the mark of the restore begun, the copy of the
# fstab, the kept place of the store or the boot log's lines waiting on the root stay.
# Every end is e2fsck clean and loses no file of either tree. The whole matrix of cut points is
# boot_cut_matrix.sh beside this test.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
. "$top/tests/support/boot_cut.sh"
use_shell_checks

[[ -n ${VX_SANDBOX:-} ]] || vm_launch "cut boot"

# ---------------------------------------------------------------- inside the sandbox
w=$1
cut_carry_family=yes
cut_prepare "$w" || fail "the disks and reference boots"
((failures == 0)) || end_checks

# A failed carry: the first rename that carries an entry of /etc that no package owns into the new
# tree fails, and the power goes in the undo once it has put the old /etc back, the tree that held
# that rename's source. Its reference boot first, while the other cases boot.
# shellcheck disable=SC2317 # run through cut_pool
carry_undo() {
  if cut_prepare_carry 2>"$w/carry-undo.why"; then
    cut_case carry-undo carry "$cut_carry_arg" "vx.cut=any:$(cut_op carry 'mv -T /sysroot/[.]pev_old/etc /sysroot/etc$'):after"
  else
    echo "carry-undo|-|-|-|-|-|FAULT: $(tail -1 "$w/carry-undo.why")" >"$w/carry-undo.verdict"
  fi
}
cut_pool carry_undo

# The switch's calls: mv 1 puts the journal in place, mv 1+K is step K's rename.
cut_pool cut_case sw-journal switch "vx.cut=any:$(cut_op switch 'mv -T .*pev_switch.journal.new'):after"
cut_pool cut_case sw-rename switch "vx.cut=mv:3:after"
cut_pool cut_case sw-record switch "vx.cut=any:$(cut_op switch 'mv -T /sysroot/pev_ws/new/' 2):before"
cut_pool cut_case sw-fail switch "vx.fail=mv:4"
cut_pool cut_case sw-fail-undo switch "vx.fail=mv:6,mv:8"
# (the restore's copy is its first rsync -aHAX, after the pass that keeps what it removes; the
# /boot copy the one from the store's /boot)
cut_pool cut_case rb-keep rollback "vx.cut=any:$(cut_op rollback '^rsync -rlDpgo '):after"
cut_pool cut_case rb-restore rollback "vx.cut=any:$(cut_op rollback '^rsync -aHAX '):1"
cut_pool cut_case rb-boot-flush rollback "vx.cut=any:$(cut_op rollback '^rsync -aHAX .* -- [^ ]*/boot \.'):after"
cut_pool cut_case rb-menu rollback "vx.cut=any:$(cut_op rollback 'mv -T -- .*/.pev_restore.grub.cfg'):after"
cut_pool cut_case rb-tidy rollback "vx.cut=any:$(cut_op rollback 'mv -T .*/.pev_switch.journal '):after"
cut_pool cut_case rb-drop rollback "vx.cut=any:$(cut_op rollback 'rm -f -- .*/boot/vmlinuz-rollback'):after"
cut_pool cut_case rb-whole rollback "vx.cut=any:$(cut_op rollback 'sync .*/.pev_rollback.done'):after"
# From the menu's rename to the flush that ends the rollback (its began mark gone): each call.
for ((n = $(cut_op rollback 'mv -T -- .*/.pev_restore.grub.cfg' 1); n <= $(cut_op rollback 'rm -f -- .*/.pev_rollback.began' 1); n++)); do
  cut_pool cut_case "rb-over-$n" rollback "vx.cut=any:$n:after"
done
wait

cut_table || fail "a case did not end as it must"
echo "boot times (s): $(cat "$w"/*.console.time | sort -n | tr '\n' ' ')"
end_checks
