#!/bin/bash
# pre-pivot hook of 99kiv: the boot work of kiv.sh before dracut's break point. A root left in the
# middle of a switch, or restored in part by a rollback, is never started: dracut's emergency
# shell, again after each exit while the root stays so (the guard names the reason on the console
# each time). The shell runs in a subshell, so that no exit of it ends this hook and lets the boot
# go on.
/bin/bash /usr/lib/kiv/kiv.sh boot
while ! /bin/bash /usr/lib/kiv/kiv.sh guard; do
  (emergency_shell -n kiv "the root is in the middle of a switch or of a rollback's restore; the boot stops before its init")
done
