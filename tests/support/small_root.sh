#!/usr/bin/env bash
# tests/support/small_root.sh - a small root for the stage tests, in place of this machine's large
# folders: busybox-static for the shell tools, the real programs a test names with every library
# ldd lists for them, and copies of the data they read.
#
# Usage:
#   tests/support/small_root.sh lay ROOT [ITEM]...
#   tests/support/small_root.sh enter ROOT COMMAND [ARG]...     (inside tests/sandbox/run only)
#
# lay: ROOT gets a usr-merged tree (/bin, /sbin, /lib, /lib64 are links into /usr; /etc, /var, /opt,
# /boot, /root, /tmp, /dev, /proc, /sys and /run are folders), /usr/bin/busybox with a link for each
# applet, /etc/passwd and /etc/group of root when missing, and each ITEM:
#   NAME            the program that `command -v NAME` finds, resolved, copied to /usr/bin/NAME
#                   (awk, sort, du, rsync, rpm, ...); a real program replaces busybox's applet
#   SRC=DEST        the program file SRC copied to the absolute path DEST
#   --copy PATH     the file or folder PATH copied to the same path below ROOT (data a program reads,
#                   such as /usr/lib/rpm or /var/lib/dpkg)
#   --link NAME=TARGET   a symbolic link /usr/bin/NAME -> TARGET
#   --libs PATH     the libraries of every ELF file at or below PATH in ROOT (a program installed
#                   there, or the extension modules of a folder laid by --copy)
# Every shared library and the loader that ldd names for a program are copied to the path ldd
# gives (through the links, so they land below /usr). ROOT may already hold a tree (a sample host
# laid by tests/fixtures/fixture.py): what is there is kept unless an ITEM replaces it.
#
# enter: binds /dev and mounts /proc below ROOT (in the sandbox's private mount namespace) and runs
# COMMAND there through chroot, in this process (so a signal to it reaches the command); its exit
# status is the command's.
set -euo pipefail

die() {
  echo "small_root: $*" >&2
  exit 2
}

# Copies the libraries ldd names for ELF file $2 into root $1.
copy_libraries() {
  local root=$1 program=$2 lib
  file -L "$program" 2>/dev/null | grep -q 'dynamically linked' || return 0
  while read -r lib; do
    [[ -n $lib && -e $lib ]] || continue
    [[ -e $root$lib ]] && continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done < <(ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
}

copy_program() {
  local root=$1 src=$2 dest=$3
  src=$(readlink -f -- "$src")
  [[ -f $src && -x $src ]] || die "no program at $2"
  mkdir -p "$root$(dirname "$dest")"
  rm -f -- "$root$dest"
  cp -L "$src" "$root$dest"
  copy_libraries "$root" "$src"
}

lay() {
  (($# >= 1)) || die "lay needs a root"
  local root=$1
  shift
  mkdir -p "$root"
  root=$(cd "$root" && pwd -P)
  local d
  for d in usr/bin usr/sbin usr/lib usr/lib64 etc var/lib var/log var/tmp opt boot root proc sys dev run; do
    mkdir -p "$root/$d"
  done
  mkdir -p -m 1777 "$root/tmp"
  for d in bin sbin lib lib64; do
    [[ -e $root/$d || -L $root/$d ]] || ln -s "usr/$d" "$root/$d"
  done
  [[ -e $root/etc/passwd ]] || echo 'root:x:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
  [[ -e $root/etc/group ]] || echo 'root:x:0:' >"$root/etc/group"
  local busybox
  busybox=$(command -v busybox) || die "busybox-static is not installed"
  cp -L "$busybox" "$root/usr/bin/busybox"
  local applet
  for applet in $("$root/usr/bin/busybox" --list); do
    [[ -e $root/usr/bin/$applet || -L $root/usr/bin/$applet ]] || ln -s busybox "$root/usr/bin/$applet"
  done
  while (($#)); do
    case $1 in
      --copy)
        (($# >= 2)) || die "--copy needs a path"
        [[ -e $2 ]] || die "nothing at $2"
        mkdir -p "$root$(dirname "$2")"
        cp -a -- "$2" "$root$(dirname "$2")/"
        shift 2
        ;;
      --libs)
        (($# >= 2)) || die "--libs needs a path"
        [[ -e $root$2 ]] || die "nothing at $root$2"
        local elf
        while IFS= read -r -d '' elf; do
          copy_libraries "$root" "$elf"
        done < <(find "$root$2" -type f \( -name '*.so*' -o -perm -u+x \) -print0)
        shift 2
        ;;
      --link)
        (($# >= 2)) || die "--link needs NAME=TARGET"
        rm -f -- "$root/usr/bin/${2%%=*}"
        ln -s -- "${2#*=}" "$root/usr/bin/${2%%=*}"
        shift 2
        ;;
      *=*)
        copy_program "$root" "${1%%=*}" "${1#*=}"
        shift
        ;;
      *)
        local found
        found=$(command -v -- "$1") || die "no program $1 on PATH"
        copy_program "$root" "$found" "/usr/bin/$1"
        shift
        ;;
    esac
  done
}

enter() {
  (($# >= 2)) || die "enter needs a root and a command"
  [[ ${VX_SANDBOX:-} == 1 ]] || die "enter runs inside tests/sandbox/run only"
  local root=$1
  shift
  mountpoint -q "$root/dev" || mount --rbind /dev "$root/dev"
  mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
  exec chroot "$root" "$@"
}

case ${1:-} in
  lay) shift; lay "$@" ;;
  enter) shift; enter "$@" ;;
  *) die "usage: small_root.sh lay ROOT [ITEM]... | enter ROOT COMMAND [ARG]..." ;;
esac
