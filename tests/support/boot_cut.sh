# shellcheck shell=bash
# Sourced by the power-cut boots (after boot_vm.sh, inside tests/sandbox/run): two families of
# disks, the switch (an old system with the new tree in its workspace, the upgrade entry the
# default) and the rollback (a switched system, its old trees and /boot in the store, the rollback
# entry the default; with cut_failed_family set, a third, "failed": a switch whose rename fails,
# cut_prepare_failed; with cut_carry_family set, its disk for a fourth, "carry", cut_prepare_carry),
# booted by a stand-in boot loader that starts what the disk's replayed
# boot/grub2/grub.cfg names, with images that hold the test-only vxcut module. A case cuts the
# power at one call of the pev units' file tools (or fails one), then boots the disk on until a
# system runs, the boot stops, or nothing can boot; its end is judged file by file against the
# family's old and new trees.
#
#   cut_prepare WORK              images, disks, reference boots and the lists of file tool calls
#                                 (the build folder in $build, installed into the sandbox)
#   cut_prepare_carry             the family "carry" (after cut_prepare): its reference boot
#   cut_op FAMILY REGEX [OFFSET]  the number of the first call of FAMILY's list matching REGEX
#   cut_call FAMILY REGEX         that call as TOOL:N, N its count among its tool's calls
#   cut_case NAME FAMILY ARGS...  one case (kernel arguments of its first boot), judged into
#                                 WORK/NAME.verdict: "NAME|ARGS|end|booted|fsck|lost|verdict"
#   cut_table                     the verdicts as a table; status 1 when one is not "ok"

# The disks' kernel arguments: every userspace line of the kernel's log reaches the console, and a
# boot that stops in the emergency shell powers off (rd.shell=0 denies the shell).
cut_boot_args="printk.devkmsg=on rd.emergency=poweroff"

# cut_menu FILE DEFAULT ENTRY...: a boot/grub2/grub.cfg of the small form that cut_entry reads;
# ENTRY is "ID|KERNEL|IMAGE|ARGUMENTS".
cut_menu() {
  local file=$1 default=$2 entry id kernel image args
  shift 2
  mkdir -p "${file%/*}"
  {
    echo "set default=\"$default\""
    for entry in "$@"; do
      IFS='|' read -r id kernel image args <<<"$entry"
      printf "menuentry '%s' --id %s {\n\tlinux %s %s\n\tinitrd %s\n}\n" "$id" "$id" "$kernel" "$args" "$image"
    done
  } >"$file"
}

# cut_entry TREE: the default entry of TREE's boot/grub2/grub.cfg as "KERNEL|IMAGE|ARGUMENTS";
# status 1, the reason on standard output, when the menu or its entry is missing, or the kernel or
# image that it names is missing or empty in TREE.
cut_entry() {
  local cfg=$1/boot/grub2/grub.cfg entry kernel image
  [[ -s $cfg ]] || {
    echo "no boot/grub2/grub.cfg"
    return 1
  }
  entry=$(awk '
    /^set default=/ { d = $0; sub(/^set default="?/, "", d); sub(/"$/, "", d) }
    /^menuentry / { cur = ""; for (i = 1; i < NF; i++) if ($i == "--id") cur = $(i + 1) }
    /^[ \t]*linux / && cur == d { k = $2; a = ""; for (i = 3; i <= NF; i++) a = a (a == "" ? "" : " ") $i }
    /^[ \t]*initrd / && cur == d { m = $2 }
    END { if (k != "" && m != "") print k "|" m "|" a }' "$cfg")
  [[ -n $entry ]] || {
    echo "the menu's default entry is missing"
    return 1
  }
  IFS='|' read -r kernel image _ <<<"$entry"
  [[ -s $1$kernel ]] || {
    echo "the default entry's kernel $kernel is missing or empty"
    return 1
  }
  [[ -s $1$image ]] || {
    echo "the default entry's image $image is missing or empty"
    return 1
  }
  echo "$entry"
}

# cut_loader DISK TREE CONSOLE [ARG...]: the stand-in boot loader: DISK booted with the kernel,
# image and arguments of the default entry of TREE (DISK read back), and ARGs; the entry's
# "KERNEL|IMAGE|ARGUMENTS" in CONSOLE.entry. Status 3, with "VX-UNBOOTABLE: reason" in CONSOLE,
# when that entry cannot boot.
cut_loader() {
  local disk=$1 tree=$2 console=$3 entry kernel image args
  shift 3
  if ! entry=$(cut_entry "$tree"); then
    echo "VX-UNBOOTABLE: $entry" >"$console"
    return 3
  fi
  IFS='|' read -r kernel image args <<<"$entry"
  echo "$entry" >"$console.entry"
  cp "$tree$kernel" "$console.kernel" && cp "$tree$image" "$console.image" || return 3
  # shellcheck disable=SC2086  # the entry's arguments are words
  VM_KERNEL=$console.kernel vm_boot "$disk" "$console.image" "$console" $args $cut_boot_args "$@" || true
  rm -f "$console.kernel" "$console.image"
}

# cut_grubby TREE: TREE/usr/sbin/grubby, a stand-in of the root's grubby for the menu of cut_menu
# (boot/grub2/grub.cfg, or the file that -c names) that BusyBox's sh, awk, sed and mv run:
# --info=KERNEL fails when no entry boots KERNEL, --remove-kernel=KERNEL removes that entry,
# --set-default=KERNEL makes it the default (failing when there is none); every call is appended
# to TREE's /var/log/grubby.calls.
cut_grubby() {
  mkdir -p "$1/usr/sbin" "$1/var/log"
  cat >"$1/usr/sbin/grubby" <<'EOF_GRUBBY'
#!/bin/sh
echo "grubby $*" >>/var/log/grubby.calls
cfg=/boot/grub2/grub.cfg op= kernel= next=
for a in "$@"; do
  if [ -n "$next" ]; then
    cfg=$a next=
    continue
  fi
  case $a in
    -c) next=yes ;;
    --info=*) op=info kernel=${a#*=} ;;
    --remove-kernel=*) op=remove kernel=${a#*=} ;;
    --set-default=*) op=default kernel=${a#*=} ;;
  esac
done
id=$(awk -v k="$kernel" '/^menuentry / { for (i = 1; i < NF; i++) if ($i == "--id") cur = $(i + 1) }
  $1 == "linux" && $2 == k { print cur; exit }' "$cfg")
case $op in
  info) [ -n "$id" ] ;;
  remove)
    [ -n "$id" ] || exit 0
    awk -v id="$id" '/^menuentry / { for (i = 1; i < NF; i++) if ($i == "--id" && $(i + 1) == id) skip = 1 }
      !skip { print } /^}/ { skip = 0 }' "$cfg" >"$cfg.new" && mv "$cfg.new" "$cfg"
    ;;
  default)
    [ -n "$id" ] || exit 1
    sed "s/^set default=.*/set default=\"$id\"/" "$cfg" >"$cfg.new" && mv "$cfg.new" "$cfg"
    ;;
esac
EOF_GRUBBY
  chmod 0755 "$1/usr/sbin/grubby"
  local a
  for a in awk sed mv; do [[ -e $1/bin/$a ]] || ln -s busybox "$1/bin/$a"; done
}

# cut_view FAMILY DIR: paths, types, modes, link texts and digests of the family's system files in
# DIR: for the switch the whole tree but the log, lost+found and the switch's own entries (/.pev_*,
# the workspace's id); for the rollback bin, sbin, etc and boot, the trees of the store. Empty
# folders are left out: a boot makes some (systemd's mount points).
cut_view() {
  local top=.
  [[ $1 == rollback ]] && top="bin sbin etc boot"
  # shellcheck disable=SC2086
  (cd "$2" && find $top \( -path ./var/log -o -path ./lost+found -o -path './.pev_*' \) -prune -o \
    ! -name .pev_switch.id ! \( -type d -empty \) -printf '%p %y %m %l\n' 2>/dev/null | LC_ALL=C sort &&
    find $top \( -path ./var/log -o -path ./lost+found -o -path './.pev_*' \) -prune -o -type f \
      ! -name .pev_switch.id -exec md5sum {} + 2>/dev/null | LC_ALL=C sort)
}

# cut_digests VIEW: the digests of a view's files, one a line, sorted.
cut_digests() { awk 'NF == 2 && length($1) == 32 { print $1 }' <<<"$1" | LC_ALL=C sort -u; }

# cut_prepare WORK: in WORK the images (switch.img: upgrade marker; rollback.img: rollback
# markers; old.img: none; guard.img: the rollback marker, whose image runs the guard before the
# switch into the root at every boot, as an image of the old system built with the pev module; the
# first two with vxcut), the families' disks (switch.disk,
# rollback.disk), their old and new views (FAMILY.old, FAMILY.new) and, from one uncut boot each,
# the lists of file tool calls (FAMILY.ops: "N TOOL ARGUMENTS"). Status 1, the reason on standard
# error, when an image or a reference boot fails.
cut_prepare() {
  local w=$1 kv t f
  cut_work=$w
  export VM_SILENCE=${VM_SILENCE:-180}
  kv=$(vm_kernel_version)
  # shellcheck disable=SC2154  # the caller's build folder
  vm_install "$build" "$w" || return 1
  vm_lay_module
  vm_lay_cut_module
  # dracut-systemd: the emergency shell, which a stopped boot enters (rd.emergency=poweroff ends it).
  VM_DRACUT_MODULES="vxcut dracut-systemd" vm_initramfs "$w/switch.img" .need_upgrade_service || {
    echo "dracut (switch): $(tail -5 "$w/switch.img.log")" >&2
    return 1
  }
  VM_DRACUT_MODULES="vxcut dracut-systemd" vm_initramfs "$w/rollback.img" .pev_dracut_flag .need_rollback_service || {
    echo "dracut (rollback): $(tail -5 "$w/rollback.img.log")" >&2
    return 1
  }
  vm_initramfs "$w/old.img" || {
    echo "dracut (old): $(tail -5 "$w/old.img.log")" >&2
    return 1
  }
  VM_DRACUT_MODULES="dracut-systemd" vm_initramfs "$w/guard.img" .need_rollback_service || {
    echo "dracut (guard): $(tail -5 "$w/guard.img.log")" >&2
    return 1
  }

  # The switch: the sample root, its /boot holding the upgrade entry (the Debian kernel, the image
  # with the switch) as the default.
  t=$w/switch.tree
  vm_sample_root "$t"
  mkdir -p "$t/boot"
  cp "/boot/vmlinuz-$kv" "$t/boot/vmlinuz-new"
  cp "$w/switch.img" "$t/boot/initramfs-new.img"
  cut_menu "$t/boot/grub2/grub.cfg" upgrade "upgrade|/boot/vmlinuz-new|/boot/initramfs-new.img|"
  lay_package_paths "$t" /pev_ws/new
  cut_unowned "$t"
  cut_view switch "$t" >"$w/switch.old"
  vm_disk "$t" "$w/switch.disk" 160M

  # The rollback: the old system (its bin, sbin, etc and /boot, with the old entry, in the store)
  # switched by the library; /boot as the pre-rollback stage leaves it: the rollback entry the
  # default, its kernel and image. The old entry's image holds the pev module's guard.
  t=$w/rollback.tree
  # (the workspace /pev_ws/new, which pre-upgrade refuses: the cut tables count their calls by that tree;
  # the ones the stages accept: pev_switch_test's table and switch_boot_vm_test)
  vm_sample_root "$t"
  rm -rf "$t/pev_store/etc"
  mkdir -p "$t/boot"
  cp "/boot/vmlinuz-$kv" "$t/boot/vmlinuz-old"
  cp "$w/guard.img" "$t/boot/initramfs-old.img"
  cut_menu "$t/boot/grub2/grub.cfg" old "old|/boot/vmlinuz-old|/boot/initramfs-old.img|"
  cp -a "$t/bin" "$t/sbin" "$t/etc" "$t/boot" "$t/pev_store/"
  find "$t/pev_store" -exec touch -h -d 2020-01-01 {} +
  cut_view rollback "$t" >"$w/rollback.old"
  mkdir -p "$t/pev_ws/new/etc/pev"
  cp "$t/etc/pev/pev.conf" "$t/pev_ws/new/etc/pev/"
  lay_package_paths "$t" /pev_ws/new
  PEV_NO_SYNC=1 PEV_LOG_FILE=/dev/null bash -c '. /opt/pev/dracut/99pev/log.sh; . /opt/pev/dracut/99pev/lib.sh
    pev_switch "$1" /pev_ws/new /pev_store' switch "$t" >"$w/rollback.switch.out" 2>&1 || {
    echo "the switch of the rollback disk: $(tail -3 "$w/rollback.switch.out")" >&2
    return 1
  }
  rm -f "$t"/boot/*-old* "$t/boot/grub2/grub.cfg"
  cp "/boot/vmlinuz-$kv" "$t/boot/vmlinuz-rollback"
  cp "$w/rollback.img" "$t/boot/initramfs-rollback.img"
  echo "the new system's kernel" >"$t/boot/vmlinuz-new"
  cut_menu "$t/boot/grub2/grub.cfg" rollback "rollback|/boot/vmlinuz-rollback|/boot/initramfs-rollback.img|rollback" \
    "new|/boot/vmlinuz-new|/boot/initramfs-rollback.img|"
  cut_view rollback "$t" >"$w/rollback.new"
  vm_disk "$t" "$w/rollback.disk" 256M
  rm -rf "$w/switch.tree" "$w/rollback.tree"
  [[ -z ${cut_failed_family:-}${cut_carry_family:-} ]] || cut_prepare_failed "$w" || return 1

  # The reference boots: the lists of calls, and the switch's new view.
  local families="switch rollback"
  [[ -z ${cut_failed_family:-} ]] || families="$families failed"
  for f in $families; do
    if [[ $f == failed ]]; then cut_case "$f.ref" "$f" vx.fail=mv:4 & else cut_case "$f.ref" "$f" & fi
  done
  wait
  for f in $families; do
    sed -n 's/^.*VX-OP \([0-9][0-9]*\) /\1 /p' "$w/$f.ref.1.console" | tr -d '\r' >"$w/$f.ops"
    [[ -s $w/$f.ops ]] || {
      echo "the uncut $f boot logged no file tool call: $(tail -5 "$w/$f.ref.1.console")" >&2
      return 1
    }
  done
  cut_ref_new switch || return 1
  for f in $families; do
    [[ $f == switch || $(cut -d'|' -f7 "$w/$f.ref.verdict") == ok ]] || {
      echo "the uncut $f boot: $(cat "$w/$f.ref.verdict")" >&2
      return 1
    }
  done
}

# cut_prepare_failed WORK (cut_failed_family set): the family "failed": the switch's disk with the
# old entry beside the upgrade entry and the store's /boot holding the menu of before the upgrade,
# whose rename of step 3 fails (its cases' first boot has vx.fail=mv:4): the switch is undone, the
# failure recorded, the store's menu brought back and the machine restarts into the old entry.
# Its old view has the store's menu (the view of the old system as it must end).
cut_prepare_failed() {
  local w=$1 t=$1/failed.tree kv
  kv=$(vm_kernel_version)
  vm_sample_root "$t"
  mkdir -p "$t/boot" "$t/pev_store/boot"
  cp "/boot/vmlinuz-$kv" "$t/boot/vmlinuz-new"
  cp "/boot/vmlinuz-$kv" "$t/boot/vmlinuz-old"
  cp "$w/switch.img" "$t/boot/initramfs-new.img"
  cp "$w/old.img" "$t/boot/initramfs-old.img"
  cut_menu "$t/pev_store/boot/grub2/grub.cfg" old "old|/boot/vmlinuz-old|/boot/initramfs-old.img|"
  cut_menu "$t/boot/grub2/grub.cfg" old "old|/boot/vmlinuz-old|/boot/initramfs-old.img|"
  # (the package list as the disk holds it, /boot's paths in it, in the old view too)
  lay_package_paths "$t" /pev_ws/new
  cut_unowned "$t"
  cut_view failed "$t" >"$w/failed.old"
  cut_menu "$t/boot/grub2/grub.cfg" upgrade "upgrade|/boot/vmlinuz-new|/boot/initramfs-new.img|" \
    "old|/boot/vmlinuz-old|/boot/initramfs-old.img|"
  find "$t/pev_store" -exec touch -h -d 2020-01-01 {} +
  vm_disk "$t" "$w/failed.disk" 256M
  rm -rf "$t"
}

# cut_unowned TREE: entries of TREE's /etc that no old package owns, which the switch carries
# into the new tree by steps of their own (a rename from the aside folder each): a file
# /etc/site.conf and a folder /etc/site.d with a file; they are left out of the workspace's
# package list (again after lay_package_paths listed the tree anew).
cut_unowned() {
  mkdir -p "$1/etc/site.d"
  echo "the host's own site settings" >"$1/etc/site.conf"
  echo "the host's own settings of its application" >"$1/etc/site.d/app.conf"
  sed -i '\|^/etc/site\.conf$|d; \|^/etc/site\.d$|d; \|^/etc/site\.d/|d' "$1/pev_ws/new/.pev_package_paths"
}

# cut_ref_new FAMILY: FAMILY's new view (FAMILY.new) from its uncut reference boot FAMILY.ref,
# which must have run the new system; that boot's verdict judged by e2fsck and the files lost
# alone. Status 1, the reason on standard error, when the new system did not run.
cut_ref_new() {
  local w=$cut_work fsck lost verdict=ok
  cp "$w/$1.ref.view" "$w/$1.new"
  grep -aq "VX-BOOT: the new system runs" "$w/$1.ref.1.console" || {
    echo "the uncut $1: $(tail -5 "$w/$1.ref.1.console")" >&2
    return 1
  }
  IFS='|' read -r _ _ _ _ fsck lost _ <"$w/$1.ref.verdict"
  [[ $fsck == clean && $lost == 0 ]] || verdict="FAULT: $fsck, $lost files lost"
  echo "$1.ref||new|new|$fsck|$lost|$verdict" >"$w/$1.ref.verdict"
}

# cut_prepare_carry (after cut_prepare, cut_carry_family set before it): the family "carry":
# the failed family's disk whose first rename that carries an entry of /etc into the new tree
# (/etc/site.conf or /etc/site.d, in the order the file system lists them) fails: its cases' first
# boot has $cut_carry_arg ("vx.fail=mv:K", K counted in the switch's list, whose calls the disk
# makes up to that one), and the undo, the failure's record and the restart follow it. Its list
# of calls (carry.ops) comes from one boot with that failure alone (carry-fail.ref), whose failing
# call ($cut_carry_op) must be that rename and which must end in the old system whole; the
# journal's first flush after it ($cut_carry_recorded) puts the failure on the disk: a cut before
# it ends in the new system, the next boot taking the step again, which goes through. With
# cut_carry_family "whole", the family's new view too, from an uncut boot of its disk (carry.ref).
# Status 1, the reason on standard error, when a boot does not end so.
cut_prepare_carry() {
  local w=$cut_work n
  n=$(cut_op switch '^mv -T /sysroot/[.]pev_old/etc/') || return 1
  cut_carry_arg="vx.fail=mv:$(awk -v n="$n" '$1 <= n && $2 == "mv"' "$w/switch.ops" | grep -c .)"
  ln -sf failed.disk "$w/carry.disk"
  cp "$w/failed.old" "$w/carry.old"
  [[ $cut_carry_family != whole ]] || cut_case carry.ref carry &
  cut_case carry-fail.ref carry "$cut_carry_arg"
  wait
  [[ $cut_carry_family != whole ]] || cut_ref_new carry || return 1
  sed -n 's/^.*VX-OP \([0-9][0-9]*\) /\1 /p' "$w/carry-fail.ref.1.console" | tr -d '\r' >"$w/carry.ops"
  cut_carry_op=$(sed -n 's/^.*VX-FAIL \([0-9][0-9]*\) .*$/\1/p' "$w/carry-fail.ref.1.console" | head -n 1)
  grep -qE "^${cut_carry_op:-none} mv -T /sysroot/[.]pev_old/etc/" "$w/carry.ops" || {
    echo "the carry's boot with $cut_carry_arg failed no rename out of /.pev_old/etc: $(grep -a VX-FAIL "$w/carry-fail.ref.1.console")" >&2
    return 1
  }
  cut_carry_recorded=$(awk -v n="$cut_carry_op" '$1 > n && $0 ~ /^[0-9]+ sync .*[.]pev_switch[.]journal$/ { print $1; exit }' "$w/carry.ops")
  [[ $(cut -d'|' -f7 "$w/carry-fail.ref.verdict") == ok && -n $cut_carry_recorded ]] || {
    echo "the carry's boot with $cut_carry_arg: $(cat "$w/carry-fail.ref.verdict")" >&2
    return 1
  }
}

# cut_op FAMILY REGEX [OFFSET]: the number of the first call of FAMILY's list whose "TOOL
# ARGUMENTS" match the extended REGEX, plus OFFSET.
cut_op() {
  local n
  n=$(awk -v re="$2" '{ line = $0; sub(/^[0-9]+ /, "", line) } line ~ re { print $1; exit }' "$cut_work/$1.ops")
  [[ -n $n ]] || {
    echo "no call of the $1 list matches '$2'" >&2
    return 1
  }
  echo $((n + ${3:-0}))
}

# cut_call FAMILY REGEX: the first call of FAMILY's list whose "TOOL ARGUMENTS" match the extended
# REGEX, as "TOOL:N" for the cut module: N counts the calls of that tool alone. The count of every
# call before it varies from boot to boot (a flush for each line logged, a held log joined once its
# file system is mounted, a mount tried again, a file system remounted), and a cut by that count
# lands on another call when the boot that is cut runs otherwise than the one listed; the calls of
# one tool keep their order. Status 1, the reason on standard error, when no call matches or the
# list lacks a call before the match (its tool's count could not be told).
cut_call() {
  local at
  at=$(re=$2 awk '
    $1 != NR { print "gap " NR; exit }
    { line = $0; sub(/^[0-9]+ /, "", line); seen[$2]++ }
    line ~ ENVIRON["re"] { print $2 ":" seen[$2]; exit }' "$cut_work/$1.ops")
  case $at in
    "")
      echo "no call of the $1 list matches '$2'" >&2
      return 1
      ;;
    gap*)
      echo "the $1 list lacks call ${at#gap } before the one matching '$2'" >&2
      return 1
      ;;
  esac
  echo "$at"
}

# cut_call_line FAMILY TOOL:N: the "TOOL ARGUMENTS" of the N-th call of TOOL in FAMILY's list.
cut_call_line() {
  [[ $2 == ?*:?* ]] || return 0
  awk -v tool="${2%%:*}" -v n="${2#*:}" '$2 == tool && ++seen == n { sub(/^[0-9]+ /, ""); print; exit }' "$cut_work/$1.ops"
}

# cut_called CONSOLE: the "TOOL ARGUMENTS" of the call that the cut module cut in the boot whose
# console is CONSOLE (none: empty).
cut_called() {
  local n
  n=$(tr -d '\r' <"$1" | sed -n 's/^.*VX-CUT \([0-9][0-9]*\) .*$/\1/p' | head -n 1)
  [[ -n $n ]] || return 0
  tr -d '\r' <"$1" | sed -n "s/^.*VX-OP $n //p" | head -n 1
}

# cut_case NAME FAMILY [ARG...]: a copy of FAMILY's disk booted through the stand-in loader with
# the ARGs (vx.cut=, vx.fail=), then booted plainly while the boots restart, at most four boots in
# all; its end judged into WORK/NAME.verdict. What a family must end in: the switch in the new
# system running (after a failing rename: the old one; after a rename back that fails too: a boot
# that stops before any system runs); the rollback in the old system running, without the switch's
# journal or aside folder, and without what the rollback itself leaves only while its loader step
# has not ended (the rollback entry's kernel and image, the mark of its restore begun, the copy of
# the fstab, the kept place of the store, the boot log's lines waiting on the root): the old
# system's guard ends that step where a cut stopped it.
cut_case() {
  local name=$1 family=$2 d=$cut_work/$1 n=1 booted='' fsck=clean end lost=0 verdict=ok want args
  shift 2
  # (so that cut_table counts a case that dies before its verdict)
  printf '%s\n' "$*" >"$d.case"
  # (a point that cut_op found no call for would boot uncut and end as a whole run does)
  local a
  for a; do
    case $a in
      vx.cut=*::* | vx.cut=*: | vx.fail=*: | vx.fail=*:,* | vx.fail=*::*)
        echo "$name|$*|-|-|-|-|FAULT: its cut or failure point names no call of the list" >"$d.verdict"
        return 0
        ;;
    esac
  done
  cp --sparse=always "$cut_work/$family.disk" "$d.disk"
  vm_read_back "$d.disk" "$d.0" || true
  args=("$@")
  while ((n <= 4)); do
    cut_loader "$d.disk" "$d.$((n - 1))" "$d.$n.console" "${args[@]}" || {
      booted="unbootable"
      break
    }
    args=()
    rm -rf "$d.$((n - 1))"
    if ! vm_read_back "$d.disk" "$d.$n"; then
      fsck="unclean after boot $n"
      mkdir -p "$d.$n"
      debugfs -R "rdump / $d.$n" "$d.$n.img" >/dev/null 2>&1
      rm -f "$d.$n.img"
    fi
    if grep -aq "VX-BOOT: the old system runs" "$d.$n.console"; then
      booted=old
    elif grep -aq "VX-BOOT: the new system runs" "$d.$n.console"; then
      booted=new
    elif grep -aqE "the boot stops here|the root is not started" "$d.$n.console"; then
      booted=stopped
    elif grep -aq "VX-SILENT" "$d.$n.console"; then
      booted=silent
    fi
    [[ -z $booted ]] || break
    n=$((n + 1))
  done
  [[ -n $booted ]] || booted="nothing in $n boots"
  local last=$d.$((n > 4 ? 4 : n)) recorded=no
  [[ -d $last ]] || last=$d.$((n - 1))
  # A failed switch's record in the old system (its result, failing unit and login message): looked
  # for, then left out of the view, which holds the system's own files.
  if grep -qs '^failed: ' "$last/opt/pev/upgrade_result"; then
    recorded=yes
    rm -f "$last/opt/pev/upgrade_result" "$last/etc/motd.d/pev-upgrade-failed" \
      "$last/etc/systemd/system/pev-upgrade-failed.service" \
      "$last/etc/systemd/system/multi-user.target.wants/pev-upgrade-failed.service"
    find "$last/opt" "$last/etc/motd.d" "$last/etc/systemd" -depth -type d -empty -delete 2>/dev/null || true
  fi
  cut_view "$family" "$last" >"$d.view"
  if cmp -s "$d.view" "$cut_work/$family.old"; then
    end=old
  elif [[ $family == rollback ]] &&
    cmp -s <(grep -vE '^(\./)?boot/(vmlinuz-rollback|initramfs-rollback\.img)|  (\./)?boot/(vmlinuz-rollback|initramfs-rollback\.img)$' "$d.view") \
      "$cut_work/$family.old"; then
    # The old system whole; what no entry names any more stays: the rollback entry's kernel or image.
    end=old+rollback-files
  elif [[ -e $cut_work/$family.new ]] && cmp -s "$d.view" "$cut_work/$family.new"; then
    end=new
  else
    end=mixed
  fi
  # Files lost: files of the disk as it was laid (for the switch the old system and the new tree in
  # its workspace; for the rollback the old system's trees) whose content is nowhere on it now.
  local have
  have=$(cd "$last" && find . -type f -exec md5sum {} + 2>/dev/null | awk '{ print $1 }' | LC_ALL=C sort -u)
  lost=$(cut_digests "$(cat "$cut_work/$family.old")" |
    LC_ALL=C comm -23 - <(echo "$have") | grep -c . || true)
  case $family:$* in
    switch:*vx.fail=*,*) want="* stopped" ;;
    switch:*vx.fail=*) want="old old" ;;
    switch:*) want="new new" ;;
    failed:* | carry:*) want="old old" ;;
    rollback:*) want="old* old" ;;
  esac
  # (a failed carry cut before the failure reached the disk: the new system, see cut_prepare_carry)
  local at="$*"
  at=${at##*vx.cut=any:}
  if [[ $family:$* == carry:*vx.cut=any:* ]] &&
    { ((${at%%:*} < cut_carry_recorded)) || [[ $at == "$cut_carry_recorded:before" ]]; }; then
    want="new new"
  fi
  # shellcheck disable=SC2053  # the wanted end may be a pattern
  [[ "$end $booted" == $want ]] || verdict="FAULT: wanted $want"
  if [[ $want == "old old" && $recorded != yes ]]; then
    verdict="FAULT: the failed switch is not recorded in /opt/pev/upgrade_result"
  fi
  [[ $fsck == clean ]] || verdict="FAULT: $fsck"
  ((lost == 0)) || verdict="FAULT: $lost files lost"
  if [[ $family == rollback && $booted == old ]] && [[ -e $last/.pev_switch.journal || -e $last/.pev_old ]]; then
    verdict="FAULT: the switch's journal or aside folder stays"
  fi
  local left
  if [[ $family == rollback && $booted == old ]]; then
    left=$(cd "$last" && { ls -d .pev_rollback.began .pev_rollback.fstab .pev_rollback.store .pev-boot.log* \
      boot/vmlinuz-rollback boot/initramfs-rollback.img 2>/dev/null || :; } | tr '\n' ' ')
    [[ -z $left ]] || verdict="FAULT: the rollback's own files stay: $left"
  fi
  # The old system starts through its own entry, not the rollback entry booting on.
  local entry
  entry=$(cat "$d.$((n > 4 ? 4 : n)).console.entry" 2>/dev/null) || entry=
  if [[ $family == rollback && $booted == old && ${entry#*|} != /boot/initramfs-old.img\|* ]]; then
    verdict="FAULT: the old system started through the entry '$entry'"
  fi
  echo "$name|$*|$end|$booted|$fsck|$lost|$verdict" >"$d.verdict"
  [[ -n ${VX_KEEP_VM:-} ]] || rm -rf "$d.disk" "$d".[0-9] "$d".[0-9].img
}

# cut_table: the verdicts of WORK as a table (cut, end, booted system, e2fsck, files lost,
# verdict) and the count of faults; status 1 when there is one. A case begun that wrote no
# verdict (it died on the way) is a fault.
cut_table() {
  local faults c
  for c in "$cut_work"/*.case; do
    [[ -e $c && ! -e ${c%.case}.verdict ]] || continue
    c=${c%.case}
    echo "${c##*/}|$(cat "$c.case")|-|-|-|-|FAULT: the case ended without a verdict" >"$c.verdict"
  done
  printf '%-22s %-40s %-6s %-9s %-6s %-4s %s\n' case "first boot's arguments" end booted e2fsck lost verdict
  cat "$cut_work"/*.verdict | LC_ALL=C sort -V | awk -F'|' '{ printf "%-22s %-40s %-6s %-9s %-6s %-4s %s\n", $1, $2, $3, $4, $5, $6, $7 }'
  faults=$(cut -d'|' -f7 "$cut_work"/*.verdict | grep -vc '^ok$' || true)
  echo "$(cat "$cut_work"/*.verdict | grep -c .) cases, $faults faults"
  ((faults == 0))
}

# cut_pool COMMAND...: COMMAND started in the background once fewer than VX_VM_JOBS (default 4)
# cases run.
cut_pool() {
  while (($(jobs -rp | wc -l) >= ${VX_VM_JOBS:-4})); do wait -n || true; done
  "$@" &
}
