#!/usr/bin/env bash
# The whole matrix of power cuts at real boots (qemu, tcg; tests/support/boot_cut.sh), run by hand
# as root: tests/upgrade/perform_uplift/boot_cut_matrix.sh (VX_BINARY_DIR: the build, default
# build/; VX_VM_JOBS boots at a time, default 4; VX_KEEP_VM keeps the images). Every call of the
# file tools of the switch and of the rollback, cut before it, after it when it writes (not a
# flush: after one is before the next call), and one second into every rsync; every rename of the
# switch failing; every rename back failing once the last rename failed; and every call after a
# failing rename of the switch (its undo, the failure's record, the restore of the boot entry of
# before the upgrade: family "failed"), and every call after a failing rename that carries an
# entry no package owns (family "carry", cases "failed-carry-*"). VX_CUT_ROWS, an extended regular
# expression, runs only the cases whose names match it (for example '^failed-'). Prints the table
# of ends (also in the work folder's matrix.txt); status 1 when a case ends otherwise than it must.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
. "$top/tests/support/boot_cut.sh"
use_shell_checks

[[ -n ${VX_SANDBOX:-} ]] || vm_launch "cut matrix"

# ---------------------------------------------------------------- inside the sandbox
w=$1
started=$SECONDS
cut_failed_family=yes cut_carry_family=whole
cut_prepare "$w" || fail "the disks and reference boots"
((failures == 0)) || end_checks
cut_prepare_carry || fail "the reference boot of the failed carry"
((failures == 0)) || end_checks

# cut_row NAME FAMILY ARGS...: the case, unless VX_CUT_ROWS leaves it out.
cut_row() {
  [[ -z ${VX_CUT_ROWS:-} || $1 =~ $VX_CUT_ROWS ]] || return 0
  cut_pool cut_case "$@"
}

# cut_calls FAMILY PREFIX [AFTER [ARG]]: a case for every call of FAMILY's list after the AFTER-th,
# with ARG on its first boot too.
cut_calls() {
  local n tool rest
  while read -r n tool rest; do
    ((n > ${3:-0})) || continue
    cut_row "$2-$n-before" "$1" ${4:+"$4"} "vx.cut=any:$n:before"
    [[ $tool == sync ]] || cut_row "$2-$n-after" "$1" ${4:+"$4"} "vx.cut=any:$n:after"
    [[ $tool != rsync ]] || cut_row "$2-$n-into" "$1" ${4:+"$4"} "vx.cut=any:$n:1"
  done <"$w/$1.ops"
}
cut_calls switch sw
cut_calls rollback rb
# The renames of the switch: mv 1 puts the journal in place, mv 1+K is step K's rename (a tree
# aside, a new tree in, or a carried entry in).
# (the workspace /pev_ws/new, which pre-upgrade refuses: the matrix counts its renames by that tree;
# the ones the stages accept: pev_switch_test's table and switch_boot_vm_test)
renames=$(($(grep -cE '^[0-9]+ mv -T /sysroot/' "$w/switch.ops") - 1))
for ((k = 1; k <= renames; k++)); do
  cut_row "sw-fail-$k" switch "vx.fail=mv:$((k + 1))"
done
# The last rename fails; then each rename back fails in turn.
for ((k = 1; k < renames; k++)); do
  cut_row "sw-fail-undo-$k" switch "vx.fail=mv:$((renames + 1)),mv:$((renames + 1 + k))"
done
# The failed switch: mv 4 (step 3's rename) fails; every call from the failure's record on (its
# result, unit and login message, the restore of the entry of before the upgrade, the restart's
# flush) is cut. The undo's own calls are the rows above (and the library's switch test).
cut_calls failed failed "$(cut_op failed 'upgrade_result' -1)" vx.fail=mv:4
# The failed carry: the first rename that carries an entry of /etc that no package owns fails;
# every call after it (the failure's record, the undo, the result, the restart) is cut. Cut before
# the record reaches the disk, the next boot takes that step again and ends in the new system.
cut_calls carry failed-carry "$cut_carry_op" "$cut_carry_arg"
wait

status=0
cut_table | tee "$w/matrix.txt" || status=1
echo "matrix: $(cat "$w"/*.console.time | grep -c .) boots in $((SECONDS - started)) s, $(nproc) processors"
exit $status
