#!/usr/bin/env bash
# The portable programs of scripts/build-portable (dist/<arch>/): every ELF file is statically
# linked with no NEEDED entry; in a root that holds nothing but dist/<arch>/, a static busybox
# and a sample CentOS 7 host (its /etc, files and rpm database), Velantrimox-client
# upgrade-check-collect and hardware-collect succeed, and depsat_uplift_probe solves the collected
# current.solv against a sample repository's solver file with the plan of the development build;
# the same collection reads the host's rpm database in Berkeley DB format; Velantrimox_rsync saves a
# list of paths as the backup stage has it save them. Velantrimox-client
# compat-collect of the host's Python packages records the imports of the development client
# through the interpreter embedded in the program, with the same parser messages. aarch64 runs
# under qemu-aarch64-static, registered in a private binfmt_misc of a user namespace. Every
# program in a root is ended when it outlives VX_PORTABLE_STEP_LIMIT seconds (300), and the
# processes still running then are shown; an emulated root that hung is run once more.
#
# The host tools that such a root lacks (rpm, readelf, nm, file, ldconfig, lscpu, lspci) answer
# from a recording: the development client's collection on the same sample host, in the sandbox
# with the real tools, keeps every answer under the hash of its argument vector.
# Skipped (77) when no dist/<arch>/ was built.
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
dist=${VX_PORTABLE_DIST:-$src/dist}
cache=${VX_PORTABLE_CACHE:-/var/cache/velantrimox-portable}
client_dev=$bin/src/programs/Velantrimox-client
probe_dev=$bin/src/solver/depsat_uplift_probe
recorded=(rpm readelf nm file ldconfig lscpu lspci)
sample=$src/tests/portable/portable_sample.py
# the packages of the sample whose Python modules compat-collect reads
compat_names=vxpython,vxpyapp
# Answers that the recording's sandbox fakes as the client test does; yum finds nothing, so
# the rpm database stays as the sample has it.
yum_fake='echo "No package $3 available." >&2; exit 1'
systemctl_fake='[ "$1" = "-a" ] || exit 1
printf "  UNIT            LOAD   ACTIVE SUB     DESCRIPTION\n"
printf "  vxdemo.service  loaded active running vx demo\n"'
dmidecode_fake='printf "# dmidecode 3.3\nBIOS Information\n\tVendor: SeaBIOS\n"'
bash_fake='if [ "$1" = --rpm-requires ]; then
  grep -v "^#" "$2" | awk '"'"'NF { print "executable(" $1 ")" }'"'"' | sort -u
  exit 0
fi
exec /bin/sh "$@"'

# Every program in a root runs under a bound (a step takes seconds), and an emulated root as a
# whole under twice that.
step_limit=${VX_PORTABLE_STEP_LIMIT:-300}
# descendants PID (every process below it, whatever its session) and the other process-tree helpers
. "$src/tests/support/process_tree.sh"
# bounded LIMIT WHAT CMD...: CMD, ended with every process below it once it outlives LIMIT
# seconds; the file $hang then gets a line naming WHAT and the processes that still ran.
bounded() {
  local limit=$1 what=$2 pid start=$SECONDS ended=0 below
  shift 2
  # timeout leads a process group of its own: ending that group ends CMD's children too.
  timeout -s KILL "$((limit + 60))" "$@" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if ((!ended && SECONDS - start >= limit)); then
      ended=1
      below=$(descendants "$pid" | awk '{ print $1 }')
      { echo "$what still ran after ${limit}s; the processes then:"
        ps -o pid,ppid,pgid,stat,wchan:32,etime,args -p "$(echo "$pid" $below | tr ' ' ,)"; } >>"$hang" 2>&1
      # shellcheck disable=SC2086 # one pid a word
      kill -KILL -- -"$pid" $below 2>/dev/null
    fi
    sleep 0.2
  done
  wait "$pid" 2>/dev/null
}

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$src/tests/support/in_sandbox.sh"
  arches=()
  for a in x86_64 aarch64; do
    [[ -x $dist/$a/usr/bin/Velantrimox-client ]] && arches+=("$a")
  done
  if [[ ${#arches[@]} == 0 ]]; then
    echo "no portable build in $dist (scripts/build-portable)"
    exit 77
  fi
  failures=0
  fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

  # ---- every program is a static executable
  for a in "${arches[@]}"; do
    want_machine=x86-64
    [[ $a == aarch64 ]] && want_machine=aarch64
    for p in usr/bin/Velantrimox-client usr/bin/Velantrimox-upgrade-check usr/bin/Velantrimox-upgrade-plus usr/bin/Velantrimox-upgrade \
      usr/local/Velantrimox-runtime/bin/{depsat_uplift_probe,depsat_doc_clash,rpmdb2solv,repo2solv}; do
      [[ -f $dist/$a/$p && ! -L $dist/$a/$p ]] || { [[ -e $src/src/programs/$(basename "$p" | tr 'A-Z-' 'a-z_')_main.cpp ||
        $p != usr/bin/* ]] && fail "$a: $p missing"; }
    done
    # The backup stage's copy program, a static rsync of its own.
    [[ -f $dist/$a/usr/bin/Velantrimox_rsync && ! -L $dist/$a/usr/bin/Velantrimox_rsync ]] ||
      fail "$a: usr/bin/Velantrimox_rsync missing"
    while IFS= read -r -d '' f; do
      desc=$(file -b "$f")
      [[ $desc == ELF* ]] || continue
      [[ $desc == *"statically linked"* || $desc == *"static-pie linked"* ]] || fail "$a: $f: $desc"
      [[ $desc == *"$want_machine"* ]] || fail "$a: $f: not $want_machine: $desc"
      # Read whole: under pipefail, grep -q ending early could fail the pipe and hide an entry.
      needed=$(readelf -d "$f" 2>/dev/null | grep NEEDED)
      [[ -z $needed ]] || fail "$a: $f: NEEDED entries: $(tr -s ' ' <<<"$needed")"
      echo "$a: ${f#"$dist/"}: $desc"
    done < <(find "$dist/$a" -type f -perm -u+x -print0)
  done

  [[ -x $client_dev && -x $probe_dev ]] || { echo "missing $client_dev or $probe_dev" >&2; exit 1; }
  work=$(mktemp -d /tmp/vx-portable.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  python3 "$sample" host "$work/centos" "$work/aux" || exit 1
  # The sample repository: the auxiliary packages (vxold 1.1 upgrades the installed 1.0).
  python3 "$src/tests/fixtures/fixture.py" repo "$work/aux" -o "$work/repo" --solv >/dev/null || exit 1
  solv=$(find "$work/repo" -name repo.solv | head -1)
  [[ -s $solv ]] || { echo "no repo.solv" >&2; exit 1; }
  cp "$solv" "$work/repo.solv"
  # The same packages as a repository that the whole check in each root downloads over loopback
  # HTTP (bz2 metadata, which the target store expands).
  python3 "$src/tests/fixtures/fixture.py" repo "$work/aux" -o "$work/httprepo" --compress bz2 >/dev/null || exit 1
  read -r repo_url repo_pid < <(python3 "$src/tests/fixtures/fixture.py" serve --background --timeout 1700 \
    "$work/httprepo")
  [[ $repo_url == http://127.0.0.1:* ]] || { echo "the repository server did not start" >&2; exit 1; }
  trap 'python3 "$src/tests/fixtures/fixture.py" stop "$repo_pid" >/dev/null 2>&1; rm -rf -- "$work"' EXIT
  # The same rpm database in Berkeley DB format (Packages and Name, as rpm 4.11 keeps them).
  python3 - "$work/centos/var/lib/rpm/rpmdb.sqlite" "$work/bdb.txt" "$work/name.txt" <<'PY' || exit 1
import sqlite3, struct, sys
db = sqlite3.connect(sys.argv[1])
def esc(b):
    return "".join("\\%02x" % c for c in b)
with open(sys.argv[2], "w") as out:
    for hnum, blob in db.execute("SELECT hnum, blob FROM Packages ORDER BY hnum"):
        out.write(esc(struct.pack("<I", hnum)) + "\n" + esc(blob) + "\n")
names = {}
for key, hnum, idx in db.execute("SELECT key, hnum, idx FROM Name ORDER BY key, hnum, idx"):
    names.setdefault(key.encode() if isinstance(key, str) else key, b"")
    names[key.encode() if isinstance(key, str) else key] += struct.pack("<II", hnum, idx)
with open(sys.argv[3], "w") as out:
    for key, value in names.items():
        out.write(esc(key) + "\n" + esc(value) + "\n")
PY
  mkdir -p "$work/bdb"
  db5.3_load -T -t hash -f "$work/bdb.txt" "$work/bdb/Packages" || fail "db5.3_load Packages"
  db5.3_load -T -t hash -f "$work/name.txt" "$work/bdb/Name" || fail "db5.3_load Name"
  desc=$(file -b "$work/bdb/Packages")
  [[ $desc == *"Berkeley DB"* ]] || fail "Packages: $desc"

  # ---- the recording, with the development client
  mkdir -p "$work/share/rec"
  # The query formats carry a marker made anew by every run: it is kept out of the key and
  # put back into the answer.
  wrapper='#!/bin/sh
name=${0##*/}
mark=$(printf "%s\n" "$@" | grep -o "######[0-9a-f]*######" | head -1)
key=$(printf "%s\n" "$name" "$@" | sed "s/######[0-9a-f]*######/######/g" | sha256sum | cut -c1-64)
"/usr/libexec/vx-real/$name" "$@" >"$VX_REC/$key.out" 2>"$VX_REC/$key.err"
rc=$?
echo $rc >"$VX_REC/$key.rc"
echo "$mark" >"$VX_REC/$key.mark"
cat "$VX_REC/$key.out"
cat "$VX_REC/$key.err" >&2
exit $rc'
  fakes=()
  for t in "${recorded[@]}"; do
    real=$(command -v "$t") || { echo "missing $t" >&2; exit 1; }
    fakes+=(--fake-cmd "/usr/libexec/vx-real/$t:$real" --fake "$real:$wrapper")
  done
  rerun_in_sandbox --tree "$work/centos" --share "$work/share" --env VX_REC="$work/share/rec" \
    --env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    --fake /usr/bin/yum:"$yum_fake" --fake /usr/bin/systemctl:"$systemctl_fake" \
    --fake /usr/sbin/dmidecode:"$dmidecode_fake" --fake /usr/bin/systemd-detect-virt:'echo kvm' \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/rpmdb2solv:/usr/bin/rpmdb2solv "${fakes[@]}" \
    -- record "$work/share" || fail "the recording"
  if [[ -f $work/share/compat-dev.json ]]; then
    python3 "$sample" expect "$work/share/compat-dev."{json,log} >&2 || fail "the development client's compat-collect"
  fi

  for a in "${arches[@]}"; do
    busybox=$work/busybox-$a
    deb=$(ls "$cache/src/"busybox-static_*_"$([[ $a == x86_64 ]] && echo amd64 || echo arm64)".deb 2>/dev/null | head -1)
    if [[ -n $deb ]]; then
      dpkg-deb -x "$deb" "$work/bb-$a" && cp "$work/bb-$a/bin/busybox" "$busybox"
    elif [[ $a == x86_64 ]]; then
      cp /bin/busybox "$busybox"
    fi
    [[ -x $busybox ]] || { fail "$a: no static busybox"; continue; }
    mkdir -p "$work/share/$a"
    hang=$work/share/$a/hang.txt
    if [[ $a == x86_64 ]]; then
      rerun_in_sandbox --share "$work" --ro "$dist" \
        -- portable "$a" "$work" "$dist/$a" "$busybox" "$repo_url" ||
        fail "$a: the portable root$([[ -s $hang ]] && printf '\n%s' "$(cat "$hang")")"
    else
      # The sandbox is a chroot, where no user namespace can be made: the emulated root gets a
      # user, mount and PID namespace of its own (its binfmt_misc is private to it).
      emulated() {
        bounded "$((2 * step_limit))" "$a: the emulated root" unshare -U -r -m -p -f --mount-proc --propagation private \
          env VX_SANDBOX=userns bash "${BASH_SOURCE[0]}" portable "$a" "$work" "$dist/$a" "$busybox" "$repo_url"
      }
      # A step under qemu-user has been seen to hang, once in many runs, where the same step has
      # never hung natively: what still ran is shown, and the whole root is tried once more.
      if ! emulated; then
        if [[ -s $hang ]]; then
          echo "$a: a step hung under the emulator, the root is built and run once more:" >&2
          cat "$hang" >&2
          rm -f -- "$hang"
          emulated || fail "$a: the portable root, run again$([[ -s $hang ]] && printf '\n%s' "$(cat "$hang")")"
        else
          fail "$a: the portable root"
        fi
      fi
    fi
    # the plan of the development build for the same files
    if [[ -f $work/share/$a/sqlite-current.solv ]]; then
      rerun_in_sandbox --share "$work" -- devplan "$a" "$work" ||
        fail "$a: the development probe"
      if [[ -f $work/share/$a/plan.json && -f $work/share/$a/plan-dev.json ]]; then
        cmp -s "$work/share/$a/plan.json" "$work/share/$a/plan-dev.json" ||
          fail "$a: plans differ: $(diff "$work/share/$a/plan.json" "$work/share/$a/plan-dev.json" | head -20)"
        grep -q vxold "$work/share/$a/plan.json" || fail "$a: the plan does not upgrade vxold: $(head -c 600 "$work/share/$a/plan.json")"
      else
        fail "$a: no plan to compare"
      fi
    fi
    if [[ -f $work/share/$a/compat.json && -f $work/share/compat-dev.json ]]; then
      python3 "$sample" compare "$work/share/compat-dev."{json,log} "$work/share/$a/compat."{json,log} >&2 ||
        fail "$a: compat-collect differs from the development client's"
    fi
  done
  if ((failures)); then
    echo "$failures failure(s)" >&2
    exit 1
  fi
  echo "portable programs (${arches[*]}): ok"
  exit 0
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# save_compat ROOT DEST: the result of the one compat-collect in ROOT's output folder as
# DEST.json, the warning and error messages of its log as DEST.log.
save_compat() {
  local d
  for d in "$1"/opt/Velantrimox-client/output/collect/collect-*/; do
    [[ -f $d/package_gather_result.json ]] && cp "$d/package_gather_result.json" "$2.json"
  done
  [[ -f $2.json ]] || { fail "compat-collect in ${1:-/}: no result"; return 1; }
  cp "$1/var/log/Velantrimox-upgrade/client.log" "$2.raw.log"
  # "[ LEVEL ] - [client] [file] [line=N] - message", or "... - UUID:... - LEVEL - message" where
  # the task UUID is in the format
  sed -nE -e 's/^[^[]*\[ (WARNING|ERROR) \] - (\[[^]]*\] ?)* - //p;t' \
    -e 's/^.* - (WARNING|ERROR) - //p' "$2.raw.log" >"$2.log"
}

# ---------------------------------------------------------------- the recording
if [[ $1 == record ]]; then
  share=$2
  mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log
  cp "$src/data/VERSION" /usr/lib/Velantrimox-upgrade/
  cp "$src/data/config/log/"*.conf /etc/Velantrimox/config/log/
  # rpm --rebuilddb replaces its folder by a rename: the folder must be of the upper layer.
  cp -a /var/lib/rpm /var/lib/rpm.new && rm -rf /var/lib/rpm && mv /var/lib/rpm.new /var/lib/rpm
  ldconfig
  for sub in upgrade-check-collect hardware-collect; do
    "$client_dev" "$sub" >"/tmp/$sub.out" 2>&1 || fail "development client $sub: $(tail -5 "/tmp/$sub.out")"
  done
  rm -rf /opt/Velantrimox-client/output/collect /var/log/Velantrimox-upgrade
  if "$client_dev" compat-collect "$compat_names" >"$share/compat-dev.out" 2>&1; then
    save_compat "" "$share/compat-dev"
  else
    fail "development client compat-collect: $(tail -5 "$share/compat-dev.out")"
  fi
  ((failures == 0)) || exit 1
  exit 0
fi

# the plan of depsat_uplift_probe without its timings
plan() {
  python3 - "$1" <<'PY'
import json, sys
def strip(v):
    if isinstance(v, dict):
        return {k: strip(x) for k, x in v.items() if k not in ("runtime", "generate_time", "job_id")}
    if isinstance(v, list):
        return [strip(x) for x in v]
    return v
print(json.dumps(strip(json.load(open(sys.argv[1]))), indent=1))
PY
}
ws=/opt/Velantrimox/solver

# ---------------------------------------------------------------- the development plan
if [[ $1 == devplan ]]; then
  arch=$2 out=$3/share/$2
  mkdir -p "$ws"
  cp "$out/sqlite-current.solv" "$ws/current.solv"
  cp "$3/repo.solv" "$ws/repo.solv"
  "$probe_dev" "$arch" "$ws/check_result.json" vxdemo "$ws/current.solv" "$ws/repo.solv" >"$out/probe-dev.out" 2>&1 ||
    { echo "development probe: $(cat "$out/probe-dev.out")" >&2; exit 1; }
  plan "$ws/check_result.json" >"$out/plan-dev.json"
  exit 0
fi

# ---------------------------------------------------------------- the portable root
# portable ARCH WORK DIST BUSYBOX REPO_URL
arch=$2 work=$3 tree=$4 busybox=$5 repo_url=$6
share=$work/share
out=$share/$arch
hang=$out/hang.txt
root=$work/root-$arch

if [[ $arch == aarch64 ]]; then
  # F: the emulator is opened now, so it runs inside the chroot too. P: the program keeps the
  # argv[0] it was started with (the emulator knows P mode by its name ending in -binfmt-P), which
  # busybox needs to choose its applet when its shell runs one through /proc/self/exe.
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || { echo "no private binfmt_misc" >&2; exit 1; }
  printf '%s' ':vx-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/libexec/qemu-binfmt/aarch64-binfmt-P:PF' \
    >/proc/sys/fs/binfmt_misc/register || { echo "cannot register qemu-aarch64-static" >&2; exit 1; }
fi

# make_root RPMDB_DIR: the sample host, busybox, the dist and the fakes, nothing else.
make_root() {
  local rpmdb=$1
  if mountpoint -q "$root/proc"; then umount "$root/proc"; fi
  if mountpoint -q "$root/dev"; then umount -l "$root/dev"; fi
  rm -rf "$root"
  mkdir -p "$root"
  cp -a "$work/centos/." "$root/"
  rm -rf "$root/var/lib/rpm"
  mkdir -p "$root/var/lib/rpm"
  cp -a "$rpmdb/." "$root/var/lib/rpm/"
  cp -a "$tree/." "$root/"
  mkdir -p "$root/bin" "$root/usr/bin" "$root/usr/sbin" "$root/tmp" "$root/proc" "$root/dev" "$root/replay" "$root/root"
  chmod 1777 "$root/tmp"
  cp "$busybox" "$root/bin/busybox"
  local applet
  for applet in $(/bin/busybox --list); do
    [[ -e $root/bin/$applet || -L $root/bin/$applet ]] || ln -s busybox "$root/bin/$applet"
  done
  cp "$share/rec/"* "$root/replay/"
  local replay='#!/bin/sh
mark=$(printf "%s\n" "$@" | grep -o "######[0-9a-f]*######" | head -1)
key=$(printf "%s\n" "${0##*/}" "$@" | sed "s/######[0-9a-f]*######/######/g" | sha256sum | cut -c1-64)
if [ ! -f "/replay/$key.rc" ]; then
  echo "replay: no answer recorded for: ${0##*/} $*" >&2
  echo "${0##*/} $*" >>/tmp/replay-missing
  exit 127
fi
was=$(cat "/replay/$key.mark")
if [ -n "$was" ] && [ -n "$mark" ]; then
  sed "s/$was/$mark/g" "/replay/$key.out"
else
  cat "/replay/$key.out"
fi
cat "/replay/$key.err" >&2
exit $(cat "/replay/$key.rc")'
  local t
  for t in "${recorded[@]}"; do
    rm -f "$root/usr/bin/$t" "$root/usr/sbin/$t" "$root/bin/$t" "$root/sbin/$t"
    printf '%s\n' "$replay" >"$root/usr/bin/$t"
  done
  printf '#!/bin/sh\n%s\n' "$yum_fake" >"$root/usr/bin/yum"
  printf '#!/bin/sh\n%s\n' "$systemctl_fake" >"$root/usr/bin/systemctl"
  printf '#!/bin/sh\n%s\n' "$dmidecode_fake" >"$root/usr/sbin/dmidecode"
  printf '#!/bin/sh\necho kvm\n' >"$root/usr/bin/systemd-detect-virt"
  rm -f "$root/usr/bin/bash" "$root/bin/bash"
  printf '#!/bin/sh\n%s\n' "$bash_fake" >"$root/usr/bin/bash"
  chmod 755 "$root/usr/bin/"{yum,systemctl,systemd-detect-virt,bash} "$root/usr/sbin/dmidecode"
  for t in "${recorded[@]}"; do chmod 755 "$root/usr/bin/$t"; done
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
}

# Nothing of this machine is in the root: no dynamic loader, no shared library of it, no
# shell but busybox's.
check_root_is_bare() {
  local found
  found=$(find "$root" -xdev \( -name 'ld-linux*' -o -name 'ld-musl*' -o -name 'libc.so*' -o -name 'libstdc++*' \
    -o -name 'libpython*' -o -name 'libsolv*' \) -print 2>/dev/null | head -3)
  [[ -z $found ]] || fail "$arch: the root holds $found"
}

run_in_root() {
  bounded "$step_limit" "$arch: ${*:1:2}" \
    chroot "$root" /bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C "$@"
}

# collect NAME: both collections in the root; their results are copied to $out/NAME-*.
collect() {
  local name=$1 sub
  rm -rf "$root/opt/Velantrimox-client/output/collect" "$root/var/log/Velantrimox-upgrade" "$root/tmp/replay-missing"
  for sub in upgrade-check-collect hardware-collect; do
    if ! run_in_root /usr/bin/Velantrimox-client "$sub" >"$out/$name-$sub.out" 2>&1; then
      fail "$arch $name: $sub: $(tail -5 "$out/$name-$sub.out")"
    fi
    [[ -f $root/tmp/replay-missing ]] && echo "$arch $name: unrecorded: $(sort -u "$root/tmp/replay-missing")" >&2
  done
  local d solv_found=""
  for d in "$root"/opt/Velantrimox-client/output/collect/collect-*/; do
    [[ -f $d/current.solv ]] && solv_found=$d/current.solv
    [[ -f $d/device_gather_result.json ]] && cp "$d/device_gather_result.json" "$out/$name-device.json"
  done
  [[ -n $solv_found ]] || { fail "$arch $name: no current.solv"; return 1; }
  cp "$solv_found" "$out/$name-current.solv"
  [[ -f $out/$name-device.json ]] || fail "$arch $name: no hardware result"
}

mkdir -p "$out"
make_root "$work/centos/var/lib/rpm"
check_root_is_bare
run_in_root /bin/busybox true || fail "$arch: busybox does not run in the root"

# ---- the backup stage's copy: a list of paths saved under their full names, owner, mode and
# links kept, a missing path passed over
mkdir -p "$root/tmp/rs/src/d"
echo saved >"$root/tmp/rs/src/d/f"
# Another owner where the ids exist: the emulated architecture runs in a user namespace that
# maps root alone, so its copy keeps root's ownership (the native run checks the other owner).
if [[ $arch == aarch64 ]]; then owner="0 0"; else owner="1234 99"; fi
chown "${owner/ /:}" "$root/tmp/rs/src/d/f"
chmod 4750 "$root/tmp/rs/src/d/f"
ln -s f "$root/tmp/rs/src/d/l"
printf '/tmp/rs/src/d\n/tmp/rs/src/d/f\n/tmp/rs/src/d/l\n/tmp/rs/src/missing\n' >"$root/tmp/rs/list"
run_in_root /usr/bin/Velantrimox_rsync -a --ignore-missing-args --files-from=/tmp/rs/list / /tmp/rs/store \
  >"$out/rsync.out" 2>&1 || fail "$arch: Velantrimox_rsync: $(cat "$out/rsync.out")"
[[ $(stat -c '%a %u %g %s' "$root/tmp/rs/store/tmp/rs/src/d/f" 2>/dev/null) == "4750 $owner 6" &&
  $(readlink "$root/tmp/rs/store/tmp/rs/src/d/l") == f ]] || fail "$arch: Velantrimox_rsync did not keep the files"
rm -rf "$root/tmp/rs"

collect sqlite

# ---- the portable probe in the root (the development plan is made in the sandbox)
if [[ -f $out/sqlite-current.solv ]]; then
  mkdir -p "$root$ws"
  cp "$out/sqlite-current.solv" "$root$ws/current.solv"
  cp "$work/repo.solv" "$root$ws/repo.solv"
  run_in_root /usr/local/Velantrimox-runtime/bin/depsat_uplift_probe "$arch" "$ws/check_result.json" vxdemo \
    "$ws/current.solv" "$ws/repo.solv" >"$out/probe.out" 2>&1 || fail "$arch: portable probe: $(cat "$out/probe.out")"
  if [[ -f $root$ws/check_result.json ]]; then
    plan "$root$ws/check_result.json" >"$out/plan.json"
  else
    fail "$arch: no check result"
  fi
fi

# ---- one whole upgrade-check of the collection against the loopback repository: the target
# store fetches it (busybox's wget), the bundled repo2solv converts it, called as the check calls
# it (options after the operand), and the software check writes its result
archive=
for d in "$root"/opt/Velantrimox-client/output/collect/collect-*/; do
  [[ -f $d/current.solv && -f ${d%/}.tar.gz ]] && archive=/${d#"$root"/} && archive=${archive%/}.tar.gz
done
if [[ -z $archive ]]; then
  fail "$arch: no collection archive to check"
else
  # The free space that the check asks of its output folder.
  mkdir -p "$root/opt/Velantrimox-upgrade/output"
  mount -t tmpfs -o size=6g vx-check-output "$root/opt/Velantrimox-upgrade/output" || fail "$arch: no output tmpfs"
  job=$(basename "$archive" .tar.gz)
  job=${job#collect-}
  # The sample knowledge database describes x86_64 alone: another architecture gets the same.
  for d in "$root"/etc/Velantrimox/database_2.0.0.630/*/x86_64; do
    [[ $arch == x86_64 || -e ${d%/x86_64}/$arch ]] || cp -a "$d" "${d%/x86_64}/$arch"
  done
  run_in_root /usr/bin/Velantrimox-upgrade-check upgrade-check -o "$archive" -repo "$repo_url" >"$out/check.out" 2>&1 ||
    fail "$arch: upgrade-check: $(tail -5 "$out/check.out")"
  result=$root/opt/Velantrimox-upgrade/output/upgrade-check/$job/check_result-$job.json
  if [[ -f $result ]]; then
    grep -q '"vxold-1.1-1.noarch.rpm"' "$result" || fail "$arch: the check does not upgrade vxold: $(head -c 600 "$result")"
  else
    fail "$arch: upgrade-check wrote no check result: $(tail -5 "$out/check.out")"
  fi
  grep -h "translate repo to solv" "$root"/var/log/Velantrimox-upgrade/*.log >&2 && fail "$arch: repo2solv refused its arguments"
  # The bundled tool itself on the store the check fetched.
  source_dir=$(find "$root/opt/Velantrimox-upgrade/output/upgrade-check-debug/$job/dest_data/source" -mindepth 1 \
    -maxdepth 1 -type d | head -1)
  if [[ -n $source_dir ]]; then
    run_in_root /usr/local/Velantrimox-runtime/bin/repo2solv "/${source_dir#"$root"/}" -o /tmp/again.solv -CF \
      >"$out/repo2solv.out" 2>&1 && [[ -s $root/tmp/again.solv ]] ||
      fail "$arch: repo2solv DIR -o OUT -CF: $(head -3 "$out/repo2solv.out")"
  else
    fail "$arch: the check left no fetched source"
  fi
  umount "$root/opt/Velantrimox-upgrade/output" 2>/dev/null
fi

# ---- compat-collect of the Python packages, with the embedded interpreter
rm -rf "$root/opt/Velantrimox-client/output/collect" "$root/var/log/Velantrimox-upgrade" "$root/tmp/replay-missing"
if run_in_root /usr/bin/Velantrimox-client compat-collect "$compat_names" >"$out/compat.out" 2>&1; then
  save_compat "$root" "$out/compat"
else
  fail "$arch: compat-collect: $(tail -5 "$out/compat.out")"
fi
[[ -f $root/tmp/replay-missing ]] && echo "$arch compat: unrecorded: $(sort -u "$root/tmp/replay-missing")" >&2

# ---- the same host with its rpm database in Berkeley DB format
make_root "$work/bdb"
collect bdb
if [[ -f $out/bdb-current.solv && -f $out/sqlite-current.solv ]]; then
  # the same packages, whichever format the database had (the cookie is the file's stat)
  dumpsolv "$out/bdb-current.solv" | grep -Ev "rpmdbcookie| took [0-9]+ ms" >"$out/bdb.dump"
  dumpsolv "$out/sqlite-current.solv" | grep -Ev "rpmdbcookie| took [0-9]+ ms" >"$out/sqlite.dump"
  cmp -s "$out/bdb.dump" "$out/sqlite.dump" ||
    fail "$arch: Berkeley DB and SQLite give different solver files: $(diff "$out/bdb.dump" "$out/sqlite.dump" | head)"
  grep -q "solvable:name: vxdemo" "$out/bdb.dump" || fail "$arch: vxdemo missing from the Berkeley DB read"
fi

umount "$root/proc" 2>/dev/null
umount -l "$root/dev" 2>/dev/null
[[ $failures == 0 ]] || { echo "$failures failure(s) on $arch" >&2; exit 1; }
echo "portable root on $arch: ok"
