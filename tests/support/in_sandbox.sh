# Sourced by the test scripts that run in tests/sandbox/run: the two launchers (a GoogleTest
# program's cases, or the calling script itself, inside the sandbox) and what the scripts lay out
# inside it.
sandbox_top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)

# require_root_and_built NAME PROGRAM: the sandbox needs root, so without it the script reports
# itself skipped (status 77) and ends; a PROGRAM that is not built is a failure.
require_root_and_built() {
  local name=$1 program=$2
  if [[ $(id -u) != 0 ]]; then
    echo "$name: needs root, skipped"
    exit 77  # CTest reports it as skipped
  fi
  if [[ ! -x $program ]]; then
    echo "$name: $program is not built" >&2
    exit 1
  fi
}

# A fake /usr/sbin/grubby (the text for --fake): it appends "program|argument|..." as one line
# to /tmp/grubby.calls and answers with the next line of /tmp/grubby.statuses (0 when none). Like
# the real one it fails an --info without its kernel in the same argument ("--info=").
recording_grubby='n=$(( $(cat /tmp/grubby.count 2>/dev/null || echo 0) + 1 ))
echo "$n" > /tmp/grubby.count
line=$0
for a in "$@"; do line="$line|$a"; done
printf "%s\n" "$line" >> /tmp/grubby.calls
for a in "$@"; do [ "$a" != --info= ] || { echo "grubby: --info= names no kernel" >&2; exit 1; }; done
status=$(sed -n "${n}p" /tmp/grubby.statuses 2>/dev/null)
exit "${status:-0}"'

# boot_tool_fake ROOT NAME [BODY]: a fake ROOT/usr/sbin/NAME of a boot loader tool that appends
# "NAME|ARG|..." to /boot/vx-boot-tools.calls (of the root it runs in), then runs the shell text
# BODY (default: exit 0).
boot_tool_fake() {
  # shellcheck disable=SC2016  # the fake's own expansions
  printf '#!/bin/sh\nline=%s\nfor a in "$@"; do line="$line|$a"; done\necho "$line" >>/boot/vx-boot-tools.calls\n%s\n' \
    "$2" "${3:-exit 0}" >"$1/usr/sbin/$2"
  chmod 0755 "$1/usr/sbin/$2"
}

# The body of a grubby fake that keeps its entries as "TITLE|KERNEL|INITRD" lines in
# /boot/vx-grubby.entries and the default entry's title or kernel in /boot/vx-grubby.default:
# --info and --remove-kernel take a kernel path or TITLE=title, --set-default a kernel path that
# exists, --add-kernel with --initrd, --title and --make-default; --default-kernel prints the
# default (failing when there is none).
# shellcheck disable=SC2016  # the fake's own expansions
entry_grubby='e=/boot/vx-grubby.entries; touch "$e"
what= arg= title= kernel= initrd= default=
for a in "$@"; do
  case $a in
    --info=*) what=info arg=${a#*=} ;;
    --remove-kernel=*) what=remove arg=${a#*=} ;;
    --set-default=*) what=set-default arg=${a#*=} ;;
    --add-kernel=*) what=add kernel=${a#*=} ;;
    --initrd=*) initrd=${a#*=} ;;
    --title=*) title=${a#*=} ;;
    --make-default) default=yes ;;
    --default-kernel) what=default-kernel ;;
  esac
done
field=2; case $arg in TITLE=*) field=1 arg=${arg#TITLE=} ;; esac
case $what in
  info) awk -F"|" -v f=$field -v a="$arg" "\$f == a { found = 1; print } END { exit !found }" "$e" ;;
  remove) awk -F"|" -v f=$field -v a="$arg" "\$f != a" "$e" >"$e.new" && mv "$e.new" "$e" ;;
  set-default) [ -e "$arg" ] && echo "$arg" >/boot/vx-grubby.default ;;
  default-kernel) cat /boot/vx-grubby.default 2>/dev/null ;;
  add) echo "$title|$kernel|$initrd" >>"$e"; [ -z "$default" ] || echo "$title" >/boot/vx-grubby.default ;;
esac'

# sample_host_fakes: sets sandbox_options (the caller's own when it declares it local) to the
# fakes of a sample rpm host, for what a Debian machine lacks or must not run on it: bash's
# --rpm-requires (an "executable(...)" line per command a script names; bash itself stays as
# /usr/bin/bash.real), yum (no package is available) and systemctl (success).
sample_host_fakes() {
  local bash_fake='if [ "$1" = --rpm-requires ]; then
  grep -v "^#" "$2" | awk "NF { print \"executable(\" \$1 \")\" }" | sort -u
  exit 0
fi
exec /usr/bin/bash.real "$@"'
  sandbox_options=(--fake-cmd /usr/bin/bash.real:/usr/bin/bash --fake /usr/bin/bash:"$bash_fake"
    --fake /usr/bin/yum:'echo "No package $3 available." >&2; exit 1' --fake /usr/bin/systemctl:'exit 0')
}

# gtest_in_sandbox PROGRAM FILTER [OPTION...]: the launcher for C++ tests. Runs the FILTER cases
# (--gtest_filter) of the GoogleTest program PROGRAM in tests/sandbox/run with OPTIONs (as it takes
# them), standard input from /dev/null, and returns its status. Without root the calling script
# reports itself skipped (77); a PROGRAM that is not built is a failure.
gtest_in_sandbox() {
  local program=$1 filter=$2
  shift 2
  require_root_and_built "${0##*/}" "$program"
  "$sandbox_top/tests/sandbox/run" "$@" -- "$program" --gtest_filter="$filter" </dev/null
}

# rerun_in_sandbox [--sample-host] [OPTION...] [-- ARG...]: the launcher for shell tests. Runs the
# calling script again, with ARGs, by bash in tests/sandbox/run with OPTIONs (as it takes them),
# and returns its status; inside, VX_SANDBOX is set. With --sample-host the sample rpm host's
# fakes (sample_host_fakes) come before the OPTIONs, which may replace them, and the script runs
# under /usr/bin/bash.real. Without root the calling script reports itself skipped (77).
rerun_in_sandbox() {
  local script=${BASH_SOURCE[1]} shell=bash sandbox_options=()
  if [[ ${1:-} == --sample-host ]]; then
    shift
    sample_host_fakes
    shell=/usr/bin/bash.real
  fi
  local args=()
  while (($#)); do
    if [[ $1 == -- ]]; then
      shift
      args=("$@")
      break
    fi
    sandbox_options+=("$1")
    shift
  done
  if [[ $(id -u) != 0 ]]; then
    echo "${0##*/}: needs root, skipped"
    exit 77
  fi
  "$sandbox_top/tests/sandbox/run" "${sandbox_options[@]}" -- "$shell" "$script" "${args[@]}"
}

# lay_client_install: inside the sandbox, what cmake --install lays down for the collection
# (VERSION, the log configurations, a const.conf naming the collection's encodings), and the rpm
# database folder copied into the overlay's upper layer, the only place where rpm --rebuilddb can
# replace a folder by a rename.
lay_client_install() {
  mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log
  cp "$sandbox_top/data/VERSION" /usr/lib/Velantrimox-upgrade/
  cp "$sandbox_top/data/config/log/"*.conf /etc/Velantrimox/config/log/
  printf '[encoding]\nencoding = gbk, utf-8\n' > /etc/Velantrimox/config/const.conf
  cp -a /var/lib/rpm /var/lib/rpm.new && rm -rf /var/lib/rpm && mv /var/lib/rpm.new /var/lib/rpm
}

# check_run_host_options SOLVER [CLASH]: sets check_run_options to what the check run's sample host
# needs in the sandbox besides the sample host's fakes: its tree (from serve_check_run_sample's
# $work), the firmware and virtualisation fakes, and the runtime tools at their fixed paths (the
# solver-file tools from Debian, SOLVER and CLASH as the solver programs).
check_run_host_options() {
  check_run_options=(--tree "$work/sample/host" --ro "$work/sample"
    --fake /usr/sbin/dmidecode:'echo "# dmidecode 3.3"' --fake /usr/bin/systemd-detect-virt:'echo kvm'
    --fake-cmd /usr/local/Velantrimox-runtime/bin/rpmdb2solv:/usr/bin/rpmdb2solv
    --fake-cmd /usr/local/Velantrimox-runtime/bin/repo2solv:/usr/bin/repo2solv
    --fake-cmd /usr/local/Velantrimox-runtime/bin/depsat_uplift_probe:"$1")
  [[ -n ${2:-} ]] && check_run_options+=(--fake-cmd /usr/local/Velantrimox-runtime/bin/depsat_doc_clash:"$2")
  return 0
}

# serve_check_run_sample NAME: outside the sandbox, lays the sample of the check run
# (tests/uplift_probe/check/check_run_sample.py) in a new work folder and serves it on 127.0.0.1.
# Sets work (the folder, the sample in $work/sample), server_url and server_pid; on exit the
# server is stopped and the folder removed.
serve_check_run_sample() {
  work=$(mktemp -d "/tmp/vx-$1.XXXXXX")
  server_pid=
  trap '[[ -n $server_pid ]] && python3 "$sandbox_top/tests/fixtures/fixture.py" stop "$server_pid" >/dev/null 2>&1; rm -rf -- "$work"' EXIT
  python3 "$sandbox_top/tests/uplift_probe/check/check_run_sample.py" "$work/sample"
  read -r server_url server_pid < <(python3 "$sandbox_top/tests/fixtures/fixture.py" serve --background \
    --timeout 600 "$work/sample")
}

# check_run_options SOLVER: sets sandbox_options (the caller's own when it declares it local) to
# what the whole software check run of the sample host needs in the sandbox, after
# serve_check_run_sample: the sample host's root, the sample read-only, the fakes of the hardware
# probes, rpmdb2solv and the solver program SOLVER at their fixed paths, and the repository's
# address in VX_CHECK_REPO_URL.
check_run_options() {
  sandbox_options=(--tree "$work/sample/host" --ro "$work/sample"
    --fake /usr/sbin/dmidecode:'echo "# dmidecode 3.3"' --fake /usr/bin/systemd-detect-virt:'echo kvm'
    --fake-cmd /usr/local/Velantrimox-runtime/bin/rpmdb2solv:/usr/bin/rpmdb2solv
    --fake-cmd /usr/local/Velantrimox-runtime/bin/depsat_uplift_probe:"$1"
    --env VX_CHECK_SANDBOX=1 --env VX_CHECK_REPO_URL="${server_url}repo")
}

# run_sample_check CLIENT TESTS_BIN SAMPLE: inside the sandbox, the collection of the sample host
# by the client program CLIENT, the target store laid as a download of the sample repository
# leaves it, then the CheckRunSandbox cases of the probe_tests program TESTS_BIN, which write the
# result files of the job "sample-job"; returns their status.
run_sample_check() {
  local client=$1 tests_bin=$2 sample=$3 store=/opt/Velantrimox-upgrade/sample-run-store
  lay_client_install
  "$client" upgrade-check-collect >/tmp/collect.out 2>&1 || { cat /tmp/collect.out >&2; return 1; }
  # The target store at a fixed path, so that the result files name the same databases every run.
  mkdir -p "$store" && cp -r "$sample/store/"* "$store/"
  printf '{"%s": "%s"}' "$VX_CHECK_REPO_URL" "$store/source/tessarion" >"$store/source/url_path.json"
  "$tests_bin" --gtest_filter='CheckRunSandbox.*' </dev/null
}

# make_loop_nodes: inside a sandbox with its own /dev (no --host-dev), the nodes of the loop
# control and of loop devices 0 to 255, so that losetup can attach an image file there.
make_loop_nodes() {
  local n
  [[ -e /dev/loop-control ]] || mknod /dev/loop-control c 10 237 || return 1
  for n in $(seq 0 255); do
    [[ -e /dev/loop$n ]] || mknod "/dev/loop$n" b 7 "$n" || return 1
  done
}

# use_shell_checks: defines the checks of the shell tests: fail TEXT (reported on standard error
# and counted in `failures`), expect_eq ACTUAL EXPECTED WHAT, and end_checks, which ends the
# script with 1 after any failure and 0 otherwise.
use_shell_checks() {
  failures=0
  fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
  }
  expect_eq() { [[ $1 == "$2" ]] || fail "$3: '$1', expected '$2'"; }
  end_checks() {
    if ((failures)); then
      echo "$failures failure(s)" >&2
      exit 1
    fi
    echo "all passed"
    exit 0
  }
}

# chroot_lay DIR: inside the sandbox, the folder DIR (of a file system mounted outside it: a process
# chrooted there finds no mount that holds its own root in its mount table, as inside a chroot)
# laid out for this system's programs: its /usr, /etc, /opt, /var, /tmp, /proc, /dev, /sys and the
# sandbox's view of the host (the source and build trees) bound in, and its top-level bin, sbin and
# lib folders, links to usr as on a merged system or bound too. chroot_unlay DIR ends the binds.
chroot_lay() {
  local dir
  for dir in bin sbin lib lib32 lib64 usr etc opt var tmp proc dev sys .vx-sandbox-host; do
    if [[ -L /$dir ]]; then
      ln -sfn "$(readlink "/$dir")" "$1/$dir" || return 1
    elif [[ -d /$dir ]]; then
      mkdir -p "$1/$dir" && mount --rbind "/$dir" "$1/$dir" && mount --make-rslave "$1/$dir" || return 1
    fi
  done
}
chroot_unlay() {
  local dir
  for dir in bin sbin lib lib32 lib64 usr etc opt var tmp proc dev sys .vx-sandbox-host; do
    [[ -L $1/$dir ]] || ! mountpoint -q "$1/$dir" || umount -R "$1/$dir"
  done
}

# sandbox_loop VAR IMAGE [SIZE]: inside the sandbox, the file IMAGE (made SIZE large first when
# given) attached to a free loop device, whose node goes into VAR and into sandbox_loops. In a
# sandbox of its own small /dev the loop devices' nodes are made first (the devices are the
# kernel's: other sandboxes see them too, so labels and names made on them need a random part).
# sandbox_loops_detach detaches them all (call it on every way out).
sandbox_loops=()
sandbox_loop() {
  local stride=1 max_part n node
  if [[ ! -e /dev/loop-control ]]; then
    mknod -m 0600 /dev/loop-control c 10 237 || return 1
    max_part=$(cat /sys/module/loop/parameters/max_part 2>/dev/null) || max_part=0
    ((max_part > 0)) && stride=$((max_part + 1))
    for ((n = 0; n < 256; n++)); do
      [[ -e /dev/loop$n ]] || mknod -m 0600 "/dev/loop$n" b 7 $((n * stride)) || return 1
    done
  fi
  [[ -z ${3:-} ]] || truncate -s "$3" "$2" || return 1
  node=$(losetup -f --show "$2") || return 1
  sandbox_loops+=("$node")
  printf -v "$1" '%s' "$node"
}
# loops_detach DEV: the loop device DEV detached and dropped from the caller's list `loops`, so
# that a later clean-up never detaches that name again: by then it may be another test's device.
loops_detach() {
  local dev keep=()
  losetup -d "$1" || return 1
  for dev in "${loops[@]}"; do [[ $dev == "$1" ]] || keep+=("$dev"); done
  loops=("${keep[@]}")
}
# blkid_shows DEV TAG...: waits (up to 120 s) until blkid, probing anew as a boot step does, finds
# the device DEV by each TAG (UUID=..., LABEL=...): a busy machine shows a new one late. Status 1
# when it never does.
blkid_shows() {
  local dev=$1 tag i found
  shift
  for ((i = 0; i < 1200; i++)); do
    found=yes
    for tag; do
      [[ $(blkid -c /dev/null -l -o device -t "$tag" 2>/dev/null) == "$dev" ]] || { found=; break; }
    done
    [[ -z $found ]] || return 0
    sleep 0.1
  done
  return 1
}
sandbox_loops_detach() {
  local node
  for node in "${sandbox_loops[@]}"; do losetup -d "$node" 2>/dev/null; done
  sandbox_loops=()
  return 0
}

# serve_road_sample NAME: outside the sandbox, the road of demo/sample.py: the sample (cached below
# the build folder), the tool installed into a new stage beside the build (cmake --install) and
# the road repository served on 127.0.0.1. Sets sample, stage, road_url (without the final "/")
# and server_pid, and road_options (the caller's own when it declares it local) to the fakes the
# road needs besides the sample host's: the firmware and virtualisation probes and a recording
# grubby. On exit the server is stopped and the stage removed. Needs $build.
serve_road_sample() {
  sample=$(/usr/bin/python3 "$sandbox_top/demo/sample.py" "$build/demo-sample") || exit 1
  stage=$(mktemp -d "$build/$1-stage.XXXXXX")
  server_pid=
  trap '[[ -n $server_pid ]] && python3 "$sandbox_top/tests/fixtures/fixture.py" stop "$server_pid" >/dev/null 2>&1; rm -rf -- "$stage"' EXIT
  DESTDIR=$stage cmake --install "$build" >/dev/null || exit 1
  # The road host brings its own stage configuration: the installed sample would replace it.
  rm -f -- "$stage/etc/pev/pev.conf"
  read -r road_url server_pid < <(python3 "$sandbox_top/tests/fixtures/fixture.py" serve --background \
    --timeout 1200 "$sample/road-repo")
  road_url=${road_url%/}
  road_options=(--fake /usr/sbin/dmidecode:'echo "# dmidecode 3.3"' --fake /usr/bin/systemd-detect-virt:'echo kvm'
    --fake /usr/sbin/grubby:"$recording_grubby")
}

# lay_two_package_host DIR: outside the sandbox, a sample CentOS 7 host at DIR/host whose rpm
# database holds vxapp-1.0 (/etc/vxapp.conf, /usr/bin/vxapp) and vxtool-2.0 (/usr/bin/vxtool),
# their files laid out; the packages' sources and rpms stay in DIR.
lay_two_package_host() {
  cat >"$1/packages.json" <<'JSON'
[{"name": "vxapp", "version": "1.0", "release": "1.el7", "arch": "noarch",
  "files": [{"path": "/etc/vxapp.conf", "content": "setting = 1\n"},
            {"path": "/usr/bin/vxapp", "shell": "echo vxapp"}]},
 {"name": "vxtool", "version": "2.0", "release": "1.el7", "arch": "noarch",
  "files": [{"path": "/usr/bin/vxtool", "shell": "echo vxtool"}]}]
JSON
  python3 "$sandbox_top/tests/fixtures/fixture.py" build "$1/packages.json" -o "$1/rpms" >/dev/null &&
    python3 "$sandbox_top/tests/fixtures/fixture.py" host "$1/host" --flavor centos7 \
      --extract "$1/rpms/vxapp-1.0-1.el7.noarch.rpm" --extract "$1/rpms/vxtool-2.0-1.el7.noarch.rpm" >/dev/null
}

# lay_package_paths ROOT WORKSPACE [TREE=POINT...]: the workspace's list of the old system's
# package paths (ROOT/WORKSPACE/.pev_package_paths, as pre-upgrade writes it; the switch refuses to
# go without it), for a fixture that lays a workspace for the switch without running pre-upgrade:
# every path that ROOT holds now outside WORKSPACE, and that each TREE (the content of a file
# system of the old system's, laid apart to be mounted at POINT) holds below POINT. The fixture's
# old system is taken as all packages' own, so that every entry of the trees the switch replaces
# goes aside as a package's; what it lays after the call counts as no package's. Names with a
# line end cannot be listed, and count as no package's. The record of the host goes beside it
# (lay_host_record, with the same trees).
lay_package_paths() {
  local root=${1%/} ws=${2%/} tree
  shift 2
  {
    echo "pev-package-paths 1"
    {
      (cd "$root/" && find . -path ".$ws" -prune -o -print) | sed -n 's/^\.\(\/.*\)$/\1/p'
      for tree in "$@"; do
        (cd "${tree%%=*}/" && find . -mindepth 1) | sed "s|^\.|${tree#*=}|"
      done
    } | LC_ALL=C sort -u
  } >"$root$ws/.pev_package_paths" && chmod 0600 "$root$ws/.pev_package_paths" && lay_host_record "$root" "$ws" "$@"
}

# lay_host_record ROOT WORKSPACE [packages] [TREE=POINT...]: the record of the host's settings and
# rpm database as pre-upgrade writes it (ROOT/WORKSPACE/.pev_host_record; the upgrade stage and the
# boot refuse a switch without it or when the host changed since), of ROOT as it is now and as it
# is mounted, by the boot library's own reader: each TREE (a file system of the old system's, laid
# apart) shown at POINT, as pre-upgrade and the boot see it (bound there, the outer points first,
# in a mount namespace of the helper's own). With "packages" (ROOT "/" only) the installed packages
# too, as rpm lists them, where the host holds rpm's database folder (as pre-upgrade asks rpm).
lay_host_record() {
  local root=${1%/} ws=${2%/} packages=''
  shift 2
  # (the query first, as pre-upgrade's: it may write the rpm database, whose digest follows)
  if [[ ${1:-} == packages ]]; then
    shift
    if [[ -d $root/var/lib/rpm || -d $root/usr/lib/sysimage/rpm ]]; then
      packages=$(rpm -qa --qf '%{NEVRA}\n' | LC_ALL=C sort | sed 's/^/package /') || return 1
    fi
  fi
  # shellcheck disable=SC2016  # the inner shell's own expansions
  local write='. "$1/data/pev/tools/script/log.sh" && . "$1/data/pev/dracut/99pev/lib.sh" && pev_host_record_write "$2" "$3"'
  if (($# == 0)); then
    bash -c "$write" lay_host_record "$sandbox_top" "$root" "$ws" || return 1
  else
    # shellcheck disable=SC2016
    printf '%s\n' "$@" | LC_ALL=C sort -t= -k2 | unshare -m --propagation private bash -c '
      while IFS= read -r tree; do mount --bind "${tree%%=*}" "$2${tree#*=}" || exit 1; done
      '"$write" lay_host_record "$sandbox_top" "$root" "$ws" || return 1
  fi
  [[ -z $packages ]] || printf '%s\n' "$packages" >>"$root$ws/.pev_host_record"
}

# store_files DIR COUNT: COUNT files of 1,000 bytes each in the new folder DIR (what it held
# removed first): many small files, which a store spends inodes and allocation units on.
store_files() {
  rm -rf "$1"
  python3 -c 'import os, sys
os.makedirs(sys.argv[1])
for i in range(int(sys.argv[2])):
    with open(f"{sys.argv[1]}/f{i}", "wb") as f:
        f.write(b"m" * 1000)' "$1" "$2"
}
# store_in_use DIR: the KiB and the inodes that the file system of DIR has in use ("KIB INODES").
store_in_use() { stat -f -c '%b %f %S %c %d' "$1" | awk '{ print ($1 - $2) * $3 / 1024, $4 - $5 }'; }
# sparse_file PATH KIB [MAKER...]: PATH made 2 GiB long with its last KIB KiB data (zeros
# written), as the lastlog of a host whose users come from a directory service; MAKER (for
# example setpriv with another user) runs the commands that make it.
sparse_file() {
  local path=$1 kib=$2
  shift 2
  rm -f "$path"
  "$@" truncate -s 2G "$path"
  "$@" dd if=/dev/zero of="$path" bs=1K count="$kib" seek=$((2 * 1024 * 1024 - kib)) conv=notrunc status=none
}
