#!/bin/sh
# Prepares libsolv's upstream source (the current folder) as Debian builds it, then with this
# project's changes: Debian's patch series from DEBIAN_TARBALL, then each PATCH in turn.
# Usage: prepare-source.sh DEBIAN_TARBALL [PATCH...]
set -eu
debian=$1
shift
tar -xJf "$debian"
if [ -f debian/patches/series ]; then
  sed -e 's/#.*//' -e '/^[[:space:]]*$/d' debian/patches/series | while read -r name opts; do
    patch -s -N ${opts:--p1} <"debian/patches/$name"
  done
fi
for p in "$@"; do
  patch -s -N -p1 <"$p"
done
