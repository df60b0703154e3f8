#!/usr/bin/env bash
# The solver-file tools built from libsolv's source (cmake/solv_tools.cmake), from a clean copy of
# the tree configured into temporary build folders: without the source in the cache the configure
# succeeds with one warning and the runtime prefix links the distribution's tools; with it, the
# tools target builds, a second build has nothing to do, the source step runs again over a
# prepared folder, and a changed patch text rebuilds the tools. Only the tools target is built.
# The cases with the source are skipped (77) when the cache has none (scripts/install-deps).
set -uo pipefail
src=${VX_SOURCE_DIR:?}
cache=${VX_PORTABLE_CACHE:-/var/cache/velantrimox-portable}
export CMAKE_BUILD_PARALLEL_LEVEL=${VX_JOBS:-4}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

copy=$tmp/src
mkdir -p "$copy" "$tmp/empty"
tar -C "$src" --exclude=./.git --exclude='./build*' --exclude=./dist -cf - . | tar -C "$copy" -xf - || exit 1

# ---- no source: one warning, the distribution's tools linked
if ! cmake -S "$copy" -B "$tmp/plain" -G Ninja -DVX_SOURCE_CACHE="$tmp/empty" >"$tmp/plain.log" 2>&1; then
  cat "$tmp/plain.log" >&2
  fail "the configure without the source failed"
else
  warnings=$(grep -c '^CMake Warning' "$tmp/plain.log")
  ((warnings == 1)) || fail "$warnings warnings without the source (want 1)"
  tr '\n' ' ' <"$tmp/plain.log" | tr -s ' ' | grep -q "is not in $tmp/empty/src: the runtime prefix links the distribution's repo2solv and rpmdb2solv" ||
    fail "the warning does not say that the distribution's tools are linked"
  ! grep -q vx_solv_tools "$tmp/plain/build.ninja" || fail "a tools target without the source"
  for t in repo2solv rpmdb2solv; do
    grep -q "CREATE_LINK /usr/bin/$t \"\$ENV{DESTDIR}/usr/local/Velantrimox-runtime/bin/$t\"" "$tmp/plain/cmake_install.cmake" ||
      fail "the runtime prefix does not link the distribution's $t"
  done
fi

finish() {
  ((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
  echo "${1:-solver-file tools: configured without the source, built, prepared again, rebuilt after a patch change}"
  exit "${2:-0}"
}

version=$(dpkg-query -W -f='${source:Version}' libsolv-dev 2>/dev/null) || version=
version=${version#*:}
upstream=${version%-*}
shopt -s nullglob
orig=("$cache/src/libsolv_$upstream".orig.tar.{gz,xz,bz2})
debian=$cache/src/libsolv_$version.debian.tar.xz
if [[ -z $version || ${#orig[@]} == 0 || ! -f $debian ]]; then
  finish "no source of libsolv $version in $cache/src: only the configure without it was checked" 77
fi

# ---- the source: the tools build, and a second build has nothing to do
b=$tmp/with
if ! cmake -S "$copy" -B "$b" -G Ninja -DVX_SOURCE_CACHE="$cache" >"$tmp/with.log" 2>&1; then
  cat "$tmp/with.log" >&2
  fail "the configure with the source failed"
  finish
fi
! grep -q '^CMake Warning' "$tmp/with.log" || fail "a warning with the source: $(grep -A4 '^CMake Warning' "$tmp/with.log")"
tools=$b/libsolv-tools/build/tools
cmake --build "$b" --target vx_solv_tools >"$tmp/build1.log" 2>&1 || { tail -40 "$tmp/build1.log" >&2; fail "the tools do not build"; finish; }
for t in repo2solv rpmdb2solv; do
  [[ -x $tools/$t ]] || fail "$t was not built"
done
cmake --build "$b" --target vx_solv_tools >"$tmp/build1b.log" 2>&1 || fail "the second build failed"
! grep -E "Performing (prepare|configure|build) step" "$tmp/build1b.log" >&2 || fail "a second build of the tools did the work again"

# ---- the source step again over the prepared folder
prepared=$b/libsolv-tools/src/libsolv
sh "$copy/cmake/libsolv/prepare-source.sh" "$prepared" "${orig[0]}" "$debian" "$copy/cmake/libsolv/dirpool-lookup.patch" \
  >"$tmp/prepare.log" 2>&1 || fail "a second run of the source step failed: $(cat "$tmp/prepare.log")"
grep -q dirhashtbl "$prepared/src/dirpool.h" || fail "the prepared source lacks the lookup table"
[[ ! -e $prepared.new ]] || fail "the source step left $prepared.new"

# ---- a changed patch text: configured again, the tools are built anew
sed -i '1s/$/ (reworded)/' "$copy/cmake/libsolv/dirpool-lookup.patch"
cmake -S "$copy" -B "$b" >"$tmp/again.log" 2>&1 || fail "the second configure failed: $(tail -20 "$tmp/again.log")"
touch "$tmp/before"
sleep 1
cmake --build "$b" --target vx_solv_tools >"$tmp/build2.log" 2>&1 || { tail -40 "$tmp/build2.log" >&2; fail "the rebuild failed"; }
grep -q "Performing prepare step for 'vx_solv_tools'" "$tmp/build2.log" || fail "a changed patch did not prepare the source again"
for t in repo2solv rpmdb2solv; do
  [[ $tools/$t -nt $tmp/before ]] || fail "a changed patch did not rebuild $t"
done
finish
