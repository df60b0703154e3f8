#!/bin/sh
# Lays libsolv's source into DEST as Debian builds it, then with this project's changes: the
# upstream tarball ORIG, Debian's patch series from DEBIAN_TARBALL, then each PATCH in turn.
# Every run starts from a clean folder (DEST.new, renamed over DEST once all patches applied),
# with the files dated now, so that the build that follows compiles every one of them again.
# Usage: prepare-source.sh DEST ORIG DEBIAN_TARBALL [PATCH...]
set -eu
[ $# -ge 3 ] || { echo "usage: prepare-source.sh DEST ORIG DEBIAN_TARBALL [PATCH...]" >&2; exit 2; }
dest=$1 orig=$2 debian=$3
shift 3
case $dest in
  /?*) ;;
  *) echo "prepare-source.sh: DEST must be an absolute path below /: $dest" >&2; exit 2 ;;
esac
new=$dest.new
rm -rf "$new"
mkdir -p "$new"
tar -xmf "$orig" -C "$new" --strip-components=1
tar -xmJf "$debian" -C "$new"
if [ -f "$new/debian/patches/series" ]; then
  sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$new/debian/patches/series" | while read -r name opts; do
    patch -s -d "$new" ${opts:--p1} <"$new/debian/patches/$name"
  done
fi
for p in "$@"; do
  patch -s -d "$new" -p1 <"$p"
done
rm -rf "$dest"
mv "$new" "$dest"
