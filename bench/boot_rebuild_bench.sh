#!/usr/bin/env bash
# Times the upgrade stage's initramfs rebuild on SUSE 11 (RebuildInitramfsActor, UpdateGrubActor
# and RunLevelActor through tests/upgrade/boot_stage_driver, with the boot-rebuild script a fake
# that returns at once) on a generated image of about --size MiB (default 50) beside the bare
# pipelines it drives (zcat | cpio -idm, then find . | cpio -H newc -o | gzip), and prints the
# median times and their ratio. Runs inside tests/sandbox/run (needs root); --runs N timed runs
# (default 3) after one untimed run of each.
#
# Usage: bench/boot_rebuild_bench.sh [--size MIB] [--runs N] [--build DIR]
set -euo pipefail
top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)

if [[ -n ${VX_SANDBOX:-} ]]; then
  size=$1 runs=$2 driver=$3
  machine=$(uname -m)
  lib=/opt/pev/initramfs_lib/$machine/LEGACY
  mkdir -p "$lib" /opt/pev/dracut /etc/pev /pevstore /tools/script /target
  cp -r "$top/data/pev/dracut/99pev" /opt/pev/dracut/
  cp "$top/data/pev/tools/script/log.sh" /opt/pev/dracut/99pev/ 
  cp "$top/data/pev/tools/script/log.sh" /tools/script/
  printf '#!/bin/sh\nexit 0\n' >/tools/script/rebuild_boot.sh
  chmod 0750 /tools/script/*.sh
  printf '[workspace]\nworkspace = /target\ntarget_os_name = Tessarion\n[log]\nlog_level = info\n' >/etc/pev/pev.conf
  # The image's tree: many small files and some larger, half of it compressible text.
  tree=/tmp/tree
  mkdir -p "$tree/usr/bin" "$tree/usr/lib/modules" "$tree/etc"
  for i in $(seq 1 $((size * 4))); do
    head -c 131072 /dev/urandom >"$tree/usr/lib/modules/m$i.ko"
    { yes "line $i of a configuration file" || true; } | head -c 131072 >"$tree/etc/conf$i"
  done
  (cd "$tree" && find . | cpio -H newc -o 2>/dev/null | gzip >"$lib/initramfs-bench.img")
  rm -rf "$tree"
  head -c 8000000 /dev/urandom >"$lib/vmlinuz-bench"
  echo "boot_rebuild_bench: image $(du -m "$lib/initramfs-bench.img" | cut -f1) MiB compressed, $((size * 4 * 2)) files of 128 KiB" >&2
  now() { date +%s%N; }
  one() { # one KIND: prints the nanoseconds it took
    local t0 t1 work
    case $1 in
      actor)
        t0=$(now)
        "$driver" upgrade SUSE11 >/tmp/actor.out 2>&1 || { tail -20 /tmp/actor.out >&2; exit 1; }
        t1=$(now)
        ;;
      bare)
        work=$(mktemp -d "$lib/bareXXXXXX")
        t0=$(now)
        (cd "$work" && zcat "$lib/initramfs-bench.img" | cpio -idm 2>/dev/null && find . | cpio -H newc -o 2>/dev/null |
          gzip >"$lib/bare.img")
        t1=$(now)
        rm -rf "$work" "$lib/bare.img"
        ;;
    esac
    echo $((t1 - t0))
  }
  median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  one actor >/dev/null
  one bare >/dev/null
  # The rebuilt image holds the library image's entries and the pev files.
  entries() { zcat "$1" | cpio -t 2>/dev/null | wc -l; }
  echo "boot_rebuild_bench: $(entries "$lib/initramfs-bench.img") entries in the library image," \
    "$(entries /boot/initramfs-bench.img) in the rebuilt one" >&2
  : >/tmp/actor.times
  : >/tmp/bare.times
  for _ in $(seq "$runs"); do
    one actor >>/tmp/actor.times
    one bare >>/tmp/bare.times
  done
  actor=$(median </tmp/actor.times)
  bare=$(median </tmp/bare.times)
  awk -v a="$actor" -v b="$bare" 'BEGIN { printf "actor %.2f s, bare pipelines %.2f s, ratio %.2f\n", a / 1e9, b / 1e9, a / b }'
  exit 0
fi

size=50 runs=3 build=$top/build
while (($#)); do
  case $1 in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--size MIB] [--runs N] [--build DIR]" >&2; exit 2 ;;
  esac
done
VX_BINARY_DIR=$build "$top/tests/sandbox/run" -- bash "${BASH_SOURCE[0]}" "$size" "$runs" "$build/tests/boot_stage_driver"
