#!/usr/bin/env bash
# Velantrimox-upgrade partition on loop disks that this test attaches, inside a disposable copy
# of this machine (--host-dev; every mount stays in the sandbox's own namespace). Real parted,
# udevadm, mkfs.ext3/ext4, blkid, mount and lvm2 on the loop disks; what needs device-mapper,
# which this kernel lacks, is faked (lvcreate, lvremove, dmsetup, and mkfs and mount of
# /dev/mapper paths). A guard stands in place of every disk program, at its own path: it records
# each call and refuses, records and fails any device that is not one of the test's loop disks,
# their partitions or the test's volume groups, and any dmsetup but the removal of a test map.
# The sandbox's lvm.conf admits only the test's loop disks.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
prog=${VX_BINARY_DIR:?VX_BINARY_DIR is not set}/src/programs/Velantrimox-upgrade
. "$top/tests/support/in_sandbox.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built partition_sandbox_test "$prog"
  for tool in losetup parted udevadm mkfs.ext4 mkfs.ext3 blkid pvcreate vgcreate; do
    command -v "$tool" > /dev/null || { echo "partition_sandbox_test: no $tool, skipped"; exit 77; }
  done
  rerun_in_sandbox --host-dev
  exit $?
fi

export LVM_SUPPRESS_FD_WARNINGS=1
G=/tmp/guard
REAL=/usr/lib/vx-guard/real
mkdir -p "$G" "$REAL" /opt/kiv /etc/kiv /new
: > "$G/loops"
: > "$G/vgs"
: > "$G/refused"

# Every loop disk the test attached, one a line (attach runs in a subshell).
: > "$G/attached"
cleanup() {
  set +e
  rm -f "$G/slow-mkfs"
  for m in /new/var /new/data /new /mnt/busy; do
    mountpoint -q "$m" && umount -l "$m"
  done
  while read -r vg; do
    [[ -n $vg ]] && "$REAL/vgremove" -qq -f "$vg" > /dev/null 2>&1
  done < "$G/vgs"
  while read -r l; do
    [[ -n $l ]] && losetup -d "$l"
  done < "$G/attached"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "-- calls" >&2
  cat "$G/calls" >&2 || true
  echo "-- refused" >&2
  cat "$G/refused" >&2 || true
  echo "-- log" >&2
  tail -n 30 /var/log/kiv.log >&2 || true
  exit 1
}

attach() {
  truncate -s "$2" "/tmp/$1.img"
  local l
  l=$(losetup -f --show -P "/tmp/$1.img")
  echo "$l" >> "$G/attached"
  echo "$l"
}

# ---- the guard
guard='#!/bin/bash
name=$1
shift
G=/tmp/guard
real=/usr/lib/vx-guard/real/$name
printf "%s\n" "$name${*:+ $*}" >> $G/calls
refuse() {
  printf "%s\n" "$name $* ($1)" >> $G/refused
  echo "guard: refused $name $*: $1" >&2
  exit 99
}
test_vg() { [[ -n $1 ]] && grep -qxF -- "$1" $G/vgs; }
test_device() {
  local l v
  while read -r l; do
    [[ -n $l && ( $1 == "$l" || $1 =~ ^${l}p[0-9]+$ ) ]] && return 0
  done < $G/loops
  while read -r v; do
    [[ -n $v && ( $1 == /dev/mapper/${v//-/--}-* || $1 == /dev/$v/* ) ]] && return 0
  done < $G/vgs
  return 1
}
devices=0
mapper=0
for a in "$@"; do
  if [[ $a == /dev/* ]]; then
    test_device "$a" || refuse "not a test device: $a"
    devices=$((devices + 1))
    [[ $a == /dev/mapper/* ]] && mapper=1
  fi
done
case $name in
  dmsetup)
    [[ $1 == remove && $# -eq 2 ]] || refuse "only the removal of one map"
    ok=0
    while read -r v; do [[ -n $v && $2 == ${v//-/--}-* ]] && ok=1; done < $G/vgs
    ((ok)) || refuse "not a test map: $2"
    exit 0 ;;
  lvcreate)
    vg=${*: -3:1}
    test_vg "$vg" || refuse "not a test group: $vg"
    exit 0 ;;
  lvremove)
    ((devices > 0)) || refuse "no test volume"
    exit 0 ;;
  vgcreate)
    test_vg "$1" || refuse "not a test group: $1"
    ((devices > 0)) || refuse "no test device" ;;
  vgremove)
    test_vg "${*: -1}" || refuse "not a test group: ${*: -1}" ;;
  pvcreate|pvremove|parted)
    ((devices > 0)) || refuse "no test device" ;;
  mkfs.*)
    [[ ${*: -1} == /dev/* ]] || refuse "no test device"
    ((mapper)) && exit 0
    if [[ -s $G/slow-mkfs && ${*: -1} == "$(cat $G/slow-mkfs)" ]]; then
      echo $$ > $G/mkfs.pid
      sleep 300 &
      echo $! > $G/sleep.pid
      wait
    fi ;;
  mount)
    (($# == 0)) && exec "$real"
    [[ $1 == /dev/* && $# -eq 2 ]] || refuse "not a mount of a test device"
    ((mapper)) && exec "$real" -t tmpfs "vx-${1##*/}" "$2" ;;
  blkid)
    if (($# == 0)); then
      while read -r l; do [[ -n $l ]] && set -- "$@" "$l" "$l"p*; done < $G/loops
      set -- $(ls -d "$@" 2>/dev/null)
      (($# > 0)) || exit 2
    fi ;;
  pvscan|lvscan|vgs|udevadm) ;;
  *) refuse "no rule" ;;
esac
exec "$real" "$@"'
printf '%s\n' "$guard" > /usr/lib/vx-guard/guard
chmod 0755 /usr/lib/vx-guard/guard
for name in parted udevadm mkfs.ext3 mkfs.ext4 blkid mount pvcreate pvremove pvscan vgcreate vgremove vgs \
  lvcreate lvremove lvscan dmsetup; do
  path=$(command -v "$name")
  cp -L --preserve=mode "$path" "$REAL/.held-$name"
  rm -f "$path"
  printf '#!/bin/sh\nexec /usr/lib/vx-guard/guard %s "$@"\n' "$name" > "$path"
  chmod 0755 "$path"
  # No second copy of the program stands earlier on the search path.
  [[ $(command -v "$name") == "$path" ]] || fail "$name is reached at $(command -v "$name")"
done
# The guard refuses, records and fails other devices, by name and by path. The real programs
# are out of its reach while it is tried, so that a faulty guard could start none of them.
: > "$G/calls"
for call in "parted /dev/sda -s print" "/usr/sbin/mkfs.ext4 -n /dev/vda" "dmsetup remove_all" "dmsetup ls" \
  "pvcreate /dev/nvme0n1" "vgremove -f vg0" "mount /dev/sdb1 /mnt" "blkid /dev/sda"; do
  set +e
  $call 2> /dev/null
  status=$?
  set -e
  [[ $status == 99 ]] || fail "the guard let $call through ($status)"
done
[[ $(wc -l < "$G/refused") == 8 ]] || fail "the guard recorded $(wc -l < "$G/refused") refusals"
: > "$G/refused"
for held in "$REAL"/.held-*; do
  mv "$held" "$REAL/${held##*/.held-}"
done
[[ -x /usr/sbin/parted && -x /usr/sbin/pvcreate && -x /usr/sbin/vgs && -x /usr/sbin/blkid ]] ||
  fail "the disk programs are not under /usr/sbin"

# ---- the test's disks
d1=$(attach d1 64M)
d2=$(attach d2 64M)
printf '%s\n' "$d1" "$d2" > "$G/loops"
tag=$(tr -d - < /proc/sys/kernel/random/uuid | cut -c1-8)
old=vxold$tag
vg=vx-part$tag
printf '%s\n' "$old" "$vg" > "$G/vgs"
filter="\"a|^$d1(p[0-9]+)?\$|\", \"a|^$d2(p[0-9]+)?\$|\", \"r|.*|\""
cat > /etc/lvm/lvm.conf <<EOF
devices {
  global_filter = [ $filter ]
  filter = [ $filter ]
  obtain_device_list_from_udev = 0
  use_devicesfile = 0
}
activation {
  udev_sync = 0
  udev_rules = 0
}
EOF
# A physical volume and a group left from before on the second disk.
"$REAL/pvcreate" -qq "$d2" > /dev/null
"$REAL/vgcreate" -qq "$old" "$d2" > /dev/null
# Partitions of a loop disk need a kernel that reads their tables.
"$REAL/parted" -s "$d1" mklabel gpt mkpart primary 1MB 2MB
"$REAL/udevadm" settle --timeout=10 > /dev/null 2>&1 || true
if [[ ! -b ${d1}p1 ]]; then
  echo "partition_sandbox_test: loop partitions do not appear, skipped"
  exit 77
fi

cat > /etc/fstab <<'EOF'
# the host
UUID=hostroot / xfs defaults 0 1
UUID=hb /boot ext4 defaults 0 2
/dev/sdz2 none swap sw 0 0
UUID=hh /home ext4 defaults 0 2
EOF

conf() {
  printf '[backup]\n%s\n[partition]\n%s' "${2-store_path = /new}" "$1" > /etc/kiv/kiv.conf
}
# stage STATUS [ARGUMENT]... < answer: one run; its status must be STATUS, and the lock is free.
stage() {
  local want=$1
  shift
  : > "$G/calls"
  rm -f /var/log/kiv.log
  set +e
  "$prog" partition "$@" > /tmp/out 2>&1
  status=$?
  set -e
  [[ $status == "$want" ]] || fail "status $status, not $want: $(cat /tmp/out)"
  flock -n /opt/kiv/kiv.lock true || fail "the lock is still held"
  [[ ! -s $G/refused ]] || fail "the guard refused a call"
}
logged() { grep -qF -- "$1" /var/log/kiv.log || fail "not logged: $1"; }
no_disk_program() { [[ ! -s $G/calls ]] || fail "a disk program ran"; }

clear="clearpart --drivers=$d1 --fstype=ext4
clearpart1 --drivers=$d2 --fstype=ext4
"
p1="part --device=${d1}p1 --mp=/new --fstype=ext4 --size=20 --options=defaults --dump=1 --pass=1
"
plan="$clear$p1""part1 --device=${d1}p2 --mp=/new/var --fstype=ext3 --size=20 --options=data=ordered --dump=0 --pass=2
part2 --device=${d2}p1 --pvname=pv1 --fstype=ext4 --size=40
volgroup --vgname=$vg --pvname=pv1
logvol --vgname=$vg --lvname=data --mp=/new/data --fstype=ext4 --size=8 --options=noatime --dump=0 --pass=2
"

echo "== refusals before any disk program"
conf "$plan" "exclude_dir ="
stage 1 -y < /dev/null
logged "failed to find backup store path"
no_disk_program
! grep -qF "Partition Stage" /var/log/kiv.log || fail "banner without a store path"

mv /usr/sbin/parted /usr/sbin/parted.off
conf "$plan"
stage 1 -y < /dev/null
mv /usr/sbin/parted.off /usr/sbin/parted
logged "can not find parted command."
no_disk_program

refusals=(
  "$clear""part --device=${d1}p1 --mp=/new --fstype=xfs --size=20 --options=defaults --dump=1 --pass=1
|wrong config in part"
  "$clear$p1$p1|duplicate command in config file"
  "$clear""format --all
|unknown command: format in partition config"
  "clearpart --drivers=$d2 --fstype=ext4
$p1|part device ${d1}p1 lies on $d1, which no clearpart line clears."
  "$clear""part --device=${d1}p1 --mp=/newer/data --fstype=ext4 --size=20 --options=defaults --dump=1 --pass=1
|mount point must start with /new."
  "$clear""part --device=${d1}p1 --mp=/new --fstype=ext4 --size=123456789012345678901 --options=defaults --dump=1 --pass=1
|size 123456789012345678901 is too large: at most 1000000000."
)
for r in "${refusals[@]}"; do
  conf "${r%%|*}"
  stage 1 -y < /dev/null
  logged "${r#*|}"
  logged "can not partition correct, please check your conf."
  no_disk_program
done

# A loop disk with a mounted partition is protected.
d3=$(attach d3 32M)
"$REAL/parted" -s "$d3" mklabel gpt mkpart primary 1MB 20MB
"$REAL/mkfs.ext4" -q -F "${d3}p1"
mkdir -p /mnt/busy
"$REAL/mount" "${d3}p1" /mnt/busy
conf "clearpart --drivers=$d3 --fstype=ext4
part --device=${d3}p1 --mp=/new --fstype=ext4 --size=20 --options=defaults --dump=1 --pass=1
"
stage 1 -y < /dev/null
logged "--driver can not config protect device."
no_disk_program
umount /mnt/busy

echo "== the question answered no, with other text, and not at all"
conf "$plan"
printf 'n\n' > /tmp/answer
stage 0 < /tmp/answer
logged "Answer no, clear aborted."
no_disk_program
printf 'perhaps\n' > /tmp/answer
stage 0 < /tmp/answer
logged "illegal input, exit"
no_disk_program
# no answer at all: a failure, not a no
stage 1 < /dev/null
logged "no answer to the clearing question: standard input is at its end."
no_disk_program
"$REAL/vgs" "$old" > /dev/null 2>&1 || fail "the group left from before is gone after a no"

echo "== the whole layout"
conf "$plan"
stage 0 -y < /dev/null
logged "partition complete!"
# The programs in their order; the disks' GPT steps go in the order of the disks' names.
gpt() {
  local d=$1
  shift
  echo "parted $d -s mklabel gpt"
  local start=1 n=1 size fs
  for part in "$@"; do
    size=${part%:*} fs=${part#*:}
    printf '%s\n' "parted $d -s mkpart primary ${start}MB $((start + size))MB" "udevadm settle --timeout=300" \
      "mkfs.$fs -F ${d}p$n"
    start=$((start + size)) n=$((n + 1))
  done
}
{
  printf '%s\n' pvscan lvscan "mkfs.ext4 -F $d1" pvscan lvscan "vgremove -f $old" "pvremove -ff -y $d2" \
    "mkfs.ext4 -F $d2"
  if [[ $(LC_ALL=C; [[ $d1 < $d2 ]] && echo first) == first ]]; then
    gpt "$d1" 20:ext4 20:ext3
    gpt "$d2" 40:ext4
  else
    gpt "$d2" 40:ext4
    gpt "$d1" 20:ext4 20:ext3
  fi
  printf '%s\n' "pvcreate ${d2}p1 -y -ff" "vgcreate $vg ${d2}p1" vgs "lvcreate -l N%VG -n data $vg -W n" \
    "mkfs.ext4 -F /dev/mapper/${vg//-/--}-data" "mount ${d1}p1 /new" "mount /dev/mapper/${vg//-/--}-data /new/data" \
    "mount ${d1}p2 /new/var" blkid blkid
} > /tmp/expected.calls
sed -E 's/-l [0-9]+%VG/-l N%VG/' "$G/calls" > /tmp/got.calls
diff /tmp/expected.calls /tmp/got.calls || fail "the programs and their order"
grep -qE "^lvcreate -l [1-9][0-9]*%VG " "$G/calls" || fail "no share for the volume"
# Mounted below the second root in mount-point order.
awk '$5 ~ /^\/new/ { print $5 }' /proc/self/mountinfo > /tmp/mounted
printf '%s\n' /new /new/data /new/var | diff - /tmp/mounted || fail "mounts and their order"
uuid() { "$REAL/blkid" -s UUID -o value "$1"; }
{
  printf 'UUID=%s / ext4 defaults 1 1 \n' "$(uuid "${d1}p1")"
  printf '/dev/mapper/%s-data /data ext4 noatime 0 2 \n' "${vg//-/--}"
  printf 'UUID=%s /var ext3 data=ordered 0 2 \n' "$(uuid "${d1}p2")"
  printf '%s\n' "UUID=hb /boot ext4 defaults 0 2" "UUID=hh /home ext4 defaults 0 2"
} > /tmp/expected.fstab
diff /tmp/expected.fstab /new/etc/fstab || fail "the second root's fstab"
[[ $(stat -c %a /new/etc/fstab) == 644 ]] || fail "fstab mode $(stat -c %a /new/etc/fstab)"
[[ $(blkid -o value -s TYPE "${d1}p2") == ext3 ]] || fail "no ext3 on ${d1}p2"
"$REAL/vgs" "$vg" > /dev/null 2>&1 || fail "no group $vg"
! "$REAL/vgs" "$old" > /dev/null 2>&1 || fail "the group left from before is still there"

echo "== a second run after unmounting"
umount /new/var /new/data /new
stage 0 -y < /dev/null
[[ $(wc -l < /new/etc/fstab) == 5 ]] || fail "second run: $(cat /new/etc/fstab)"
for mp in / /data /var /boot /home; do
  [[ $(awk -v m="$mp" '$2 == m' /new/etc/fstab | wc -l) == 1 ]] || fail "second run: $mp not once"
done
umount /new/var /new/data /new

echo "== a failure in the middle"
conf "$clear$p1""part1 --device=${d1}p2 --mp=/new/var --fstype=ext4 --size=100000 --options=defaults --dump=0 --pass=2
"
stage 1 -y < /dev/null
logged "partition ${d1}p1 is made."
logged "can not part normal disk."
logged "the layout got as far as ${d1}p2: partitions before it are made."
logged "do partition error."
! grep -qF "mkfs.ext4 -F ${d1}p2" "$G/calls" || fail "mkfs after a failed mkpart"
! mountpoint -q /new || fail "mounted after a failure"

echo "== SIGTERM during mkfs"
conf "$clear$p1"
echo "${d1}p1" > "$G/slow-mkfs"
rm -f "$G/mkfs.pid" "$G/sleep.pid" /var/log/kiv.log
: > "$G/calls"
python3 -c 'import os, signal, sys
for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM): signal.signal(s, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$prog" partition -y < /dev/null > /tmp/out 2>&1 &
pid=$!
for _ in $(seq 600); do [[ -s $G/mkfs.pid && -s $G/sleep.pid ]] && break; sleep 0.05; done
[[ -s $G/sleep.pid ]] || fail "mkfs of ${d1}p1 did not start"
mkfs_pid=$(cat "$G/mkfs.pid")
sleep_pid=$(cat "$G/sleep.pid")
kill -TERM "$pid"
set +e
wait "$pid"
status=$?
set -e
rm -f "$G/slow-mkfs"
[[ $status == 1 ]] || fail "SIGTERM: status $status"
! kill -0 "$mkfs_pid" 2> /dev/null || fail "SIGTERM: mkfs still runs"
! kill -0 "$sleep_pid" 2> /dev/null || fail "SIGTERM: what mkfs started still runs"
flock -n /opt/kiv/kiv.lock true || fail "SIGTERM: the lock is still held"
logged "device $d2 is cleared."
! grep -qF "partition ${d1}p1 is made." /var/log/kiv.log || fail "SIGTERM: the partition counted as made"
tail -n 1 /var/log/kiv.log | grep -qF "Kiv Terminated, exit." || fail "SIGTERM: no closing line"
[[ ! -s $G/refused ]] || fail "the guard refused a call"
echo "partition_sandbox_test: ok"
