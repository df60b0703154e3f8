#!/usr/bin/env bash
# The pre-upgrade actors, each driven from the stage's argument record by
# tests/upgrade/prior_uplift/prior_uplift_driver inside the sandbox, on the sample repositories of
# prior_uplift_sample.py served on 127.0.0.1 and laid as the upgrade check of a job leaves them.
# Real wget, rpm and chroot; the new tree gets this machine's /usr as an overlay, so that
# /usr/bin/bash and rpm exist inside it; dnf --installroot checks the tree independently. Fakes: a
# wget that hangs, for the interrupts.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
driver=$build/tests/prior_uplift_driver
fixture=$top/tests/fixtures/fixture.py

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  require_root_and_built prior_uplift_sandbox_test "$driver"
  for program in wget rpmbuild createrepo_c chroot; do
    command -v "$program" >/dev/null || { echo "prior_uplift_sandbox_test: $program missing, skipped"; exit 77; }
  done
  work=$(mktemp -d /tmp/vx-prior-uplift-sandbox.XXXXXX)
  server_pid=
  trap '[[ -n $server_pid ]] && python3 "$fixture" stop "$server_pid" >/dev/null 2>&1; rm -rf -- "$work"' EXIT
  python3 "$top/tests/upgrade/prior_uplift/prior_uplift_sample.py" "$work/sample"
  read -r server_url server_pid < <(python3 "$fixture" serve --background --timeout 900 \
    --corrupt-once vxtools-0.9-1.qz.noarch.rpm "$work/sample")
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build "$top/tests/sandbox/run" --ro "$work" -- \
    bash "${BASH_SOURCE[0]}" "$work/sample" "${server_url%/}"
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
sample=$1
url=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# expect_line FILE TEXT: a line of FILE holds TEXT.
expect_line() { grep -qF -- "$2" "$1" || fail "no line holding '$2' in $1"; }
# last_line FILE TEXT: the last line of FILE ends with TEXT.
last_line() {
  local line
  line=$(tail -n 1 "$1")
  [[ $line == *"$2" ]] || fail "last line of $1 is '$line', expected one ending with '$2'"
}

debug=/opt/Velantrimox-upgrade/output/upgrade-check-debug
mkdir -p /etc/pev /etc/Velantrimox/config
printf '[log]\nlog_level = debug\n' >/etc/pev/pev.conf
printf '[download]\ncheck_certificate = true\n[download_rpm]\ndownload_pkg_num = 2\ndownload_retry_max = 2\n' \
  >/etc/Velantrimox/config/const.conf

# job REPO [JOB]: lays the metadata of sample repository REPO for job JOB (default job-preup) as the
# upgrade check leaves it, and its check result with the served URLs in /tmp/REPO.json.
job() {
  local repo=$1 id=${2:-job-preup} source
  source=$debug/$id/dest_data/source
  rm -rf "${debug:?}/$id"
  mkdir -p "$source/4f0c7a2e-0000-11ef-9a1b-000000000001"
  cp "$sample/$repo/primary.sqlite" "$source/4f0c7a2e-0000-11ef-9a1b-000000000001/"
  printf '{"%s": "%s"}' "$url/$repo" "$source/4f0c7a2e-0000-11ef-9a1b-000000000001" >"$source/url_path.json"
  sed "s|http://vx-placeholder|$url/$repo|; s|\"job-preup\"|\"$id\"|" "$sample/$repo/check_result.json" >"/tmp/$repo.json"
}

# run_actor NAME EXPECTED_STATUS ACTOR KEY=VALUE...: the driver; its output in /tmp/NAME.out.
run_actor() {
  local name=$1 want=$2 status=0
  shift 2
  echo "-- $name" >&2
  "$driver" "$@" >"/tmp/$name.out" 2>&1 </dev/null || status=$?
  if [[ $status != "$want" ]]; then
    fail "$name: status $status, expected $want"
    sed 's/^/    /' "/tmp/$name.out" | tail -30 >&2
  fi
}

# ---- the target system check
job tessarion
run_actor check_ok 0 target_os_check check_result_path=/tmp/tessarion.json src_os_type=OTHERS
expect_line /tmp/check_ok.out "[target_os_check] - ====================== Target-Os-Check Stage ====================="
expect_line /tmp/check_ok.out "download url list is ['$url/tessarion/Packages/Tessarion-release-1.0-1.qz.noarch.rpm']"
last_line /tmp/check_ok.out "complete check target os"
compgen -G "/tmp/*release=pkg*" >/dev/null && fail "a release package folder was left in /tmp"

job unlisted
run_actor check_unlisted 1 target_os_check check_result_path=/tmp/unlisted.json
tail -n 2 /tmp/check_unlisted.out >/tmp/check_unlisted.tail
expect_line /tmp/check_unlisted.tail "[ INFO ] - [upgrade] - [target_os_check] - target os info is:['Unlisted Linux'],qz,2-1"
last_line /tmp/check_unlisted.out "[ ERROR ] - [upgrade] - [target_os_check] - The target os is not in the whitelist"

# A repository that refuses the release package's fetch: the cause as upgrade-check names it, and
# the white-list line follows from it.
job tessarion job-refused
refused=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
source=$debug/job-refused/dest_data/source
printf '{"%s": "%s"}' "http://127.0.0.1:$refused/tessarion" "$source/4f0c7a2e-0000-11ef-9a1b-000000000001" >"$source/url_path.json"
run_actor check_refused 1 target_os_check check_result_path=/tmp/tessarion.json
cause="connection refused by 127.0.0.1:$refused: is the repository server running and listening there?"
expect_line /tmp/check_refused.out "download release package Tessarion-release-1.0-1.qz.noarch.rpm failed: $cause"
last_line /tmp/check_refused.out "The target os is not in the whitelist: no release package of the target repository could be fetched ($cause); mend the repository and run pre-upgrade again"

job crafted
before=$(ls -A /tmp)
run_actor check_crafted 1 target_os_check check_result_path=/tmp/crafted.json
expect_line /tmp/check_crafted.out "unpack Tessarion-release-1.0-1.qz.noarch.rpm failed"
expect_line /tmp/check_crafted.out "target os info is:[],qz,2-1"
[[ $(ls -A /tmp | grep -vx 'check_crafted.out') == "$before" ]] || fail "the crafted release package left something in /tmp"

job tessarion job-without-metadata
rm -rf "${debug:?}/job-without-metadata/dest_data/source"
run_actor check_no_metadata 1 target_os_check check_result_path=/tmp/tessarion.json
last_line /tmp/check_no_metadata.out "repodata dir $debug/job-without-metadata/dest_data/source is not exists"
job tessarion
rm "$debug/job-preup/dest_data/source/url_path.json"
run_actor check_no_url_json 1 target_os_check check_result_path=/tmp/tessarion.json
last_line /tmp/check_no_url_json.out "repo_url_json_path $debug/job-preup/dest_data/source/url_path.json is not exists"
echo '{"summary": {}}' >/tmp/illegal.json
run_actor check_illegal 1 target_os_check check_result_path=/tmp/illegal.json
last_line /tmp/check_illegal.out "check result data is illegal"

# ---- the download
ws=/tmp/ws
mkdir -p "$ws/pev-upgrade/rpms" "$ws/usr"
stage_args=(workspace=$ws target_os_dir=$ws sync_files_dir=$ws rpm_dir=$ws/pev-upgrade/rpms
  download_url_path=$ws/pev-upgrade/download_url.txt check_result_path=/tmp/tessarion.json
  rpm_dep_path=/tmp/rpm_dep.txt src_os_type=UBUNTU)
cp "$sample/tessarion/rpm_dep.txt" /tmp/rpm_dep.txt
job tessarion
run_actor download 0 download_rpm "${stage_args[@]}"
expect_line /tmp/download.out "download progress is 33%"
expect_line /tmp/download.out "vxtools-0.9-1.qz.noarch.rpm sha256 check fail, rpm maybe broken, check continue..."
last_line /tmp/download.out "rpms retry download complete and sha256 check success, num: 6"
[[ $(ls "$ws/pev-upgrade/rpms" | wc -l) == 6 ]] || fail "download: not six package files"
for f in "$ws"/pev-upgrade/rpms/*; do
  [[ $(stat -c %a "$f") == 640 ]] || fail "download: mode of $f is $(stat -c %a "$f")"
done
[[ $(stat -c %a "$ws/pev-upgrade/download_url.txt") == 600 ]] || fail "download: mode of the URL list"

mkdir -p /tmp/stray/pev-upgrade/rpms
echo stray >/tmp/stray/pev-upgrade/rpms/stray.rpm
run_actor download_stray 1 download_rpm rpm_dir=/tmp/stray/pev-upgrade/rpms \
  download_url_path=/tmp/stray/pev-upgrade/download_url.txt check_result_path=/tmp/tessarion.json src_os_type=UBUNTU
expect_line /tmp/download_stray.out "stray.rpm is illegal, check terminate!"

printf '[download_rpm]\ndownload_pkg_num = 0\n' >/tmp/bad.conf
cp /etc/Velantrimox/config/const.conf /tmp/good.conf
cp /tmp/bad.conf /etc/Velantrimox/config/const.conf
mkdir -p /tmp/fakebin
printf '#!/bin/sh\ntouch /tmp/wget-ran\nexec /usr/bin/wget "$@"\n' >/tmp/fakebin/wget
chmod 755 /tmp/fakebin/wget
PATH=/tmp/fakebin:$PATH run_actor download_bad_setting 1 download_rpm "${stage_args[@]}"
expect_line /tmp/download_bad_setting.out "download_pkg_num in section download_rpm of /etc/Velantrimox/config/const.conf must be at least 1, not 0"
[[ -e /tmp/wget-ran ]] && fail "download_bad_setting: wget ran"
cp /tmp/good.conf /etc/Velantrimox/config/const.conf

# ---- the new tree: the requirement list with rpm --root, then everything through chroot, with
# this machine's /usr below the tree's own.
mkdir -p /tmp/usr-upper /tmp/usr-work
mount -t overlay overlay -o lowerdir=/usr,upperdir=/tmp/usr-upper,workdir=/tmp/usr-work "$ws/usr"
run_actor mini_os 0 create_mini_os "${stage_args[@]}"
expect_line /tmp/mini_os.out "rpms sha256 check success, num: 4"
last_line /tmp/mini_os.out "create mini os done"
rpm --root "$ws" -qa --qf '%{name}\n' | sort >/tmp/mini.list
printf '%s\n' Tessarion-release bash filesystem rpm | sort | diff - /tmp/mini.list >&2 ||
  fail "mini_os: the tree holds other packages"
run_actor install_os 0 install_os "${stage_args[@]}"
expect_line /tmp/install_os.out "rpms sha256 check success, num: 6"
last_line /tmp/install_os.out "install os done"
ls "$ws/pev-upgrade/rpms" | sed 's/\.rpm$//' | sort >/tmp/expected.list
rpm --root "$ws" -qa | sort >/tmp/installed.list
diff /tmp/expected.list /tmp/installed.list >&2 || fail "install_os: rpm -qa differs from the package list"
if command -v dnf >/dev/null; then
  dnf -q --installroot="$ws" --releasever=1 --disablerepo='*' repoquery --installed \
    --qf '%{name}-%{version}-%{release}.%{arch}' 2>/tmp/dnf.err | sort >/tmp/dnf.list || true
  diff /tmp/expected.list /tmp/dnf.list >&2 || { cat /tmp/dnf.err >&2; fail "install_os: dnf differs from the list"; }
fi
umount "$ws/usr"

# A tampered package stops the minimal system before anything is installed.
ws2=/tmp/ws2
mkdir -p "$ws2/pev-upgrade"
cp -a "$ws/pev-upgrade/rpms" "$ws2/pev-upgrade/"
echo tampered >>"$ws2/pev-upgrade/rpms/bash-5.2-1.qz.noarch.rpm"
run_actor mini_os_tampered 1 create_mini_os workspace=$ws2 target_os_dir=$ws2 rpm_dir=$ws2/pev-upgrade/rpms \
  check_result_path=/tmp/tessarion.json rpm_dep_path=/tmp/rpm_dep.txt
last_line /tmp/mini_os_tampered.out "bash-5.2-1.qz.noarch.rpm sha256 check fail"
[[ -z $(rpm --root "$ws2" -qa 2>/dev/null) ]] || fail "mini_os_tampered: something was installed"

# ---- the backup step answers as the backup does (an excluded folder that is refused)
printf '[backup]\nexclude_dir = not/absolute\n[log]\nlog_level = debug\n' >/etc/pev/pev.conf
run_actor backup 1 backup "${stage_args[@]}"
expect_line /tmp/backup.out "[backup] - ====================== Backup Stage ====================="
last_line /tmp/backup.out "get exclude directory failed"

# ---- interrupts: SIGINT while wget runs ends it, removes the temporary folders, exits 130.
printf '#!/bin/sh\necho $$ >/tmp/hung-wget.pid\nexec sleep 600\n' >/tmp/fakebin/wget
# interrupt NAME ACTOR KEY=VALUE...
interrupt() {
  local name=$1 pid status=0 i
  shift
  rm -f /tmp/hung-wget.pid
  set -m  # a job of its own: a script's background job would start with SIGINT ignored
  PATH=/tmp/fakebin:$PATH "$driver" "$@" >"/tmp/$name.out" 2>&1 </dev/null &
  pid=$!
  set +m
  for ((i = 0; i < 600; i++)); do
    [[ -s /tmp/hung-wget.pid ]] && break
    sleep 0.05
  done
  [[ -s /tmp/hung-wget.pid ]] || fail "$name: wget never started"
  kill -INT "$pid"
  wait "$pid" || status=$?
  [[ $status == 130 ]] || { fail "$name: status $status, expected 130"; tail -5 "/tmp/$name.out" >&2; }
  if [[ -s /tmp/hung-wget.pid ]] && kill -0 "$(cat /tmp/hung-wget.pid)" 2>/dev/null; then
    fail "$name: wget is still running"
  fi
  compgen -G "/tmp/*release=pkg*" >/dev/null && fail "$name: a release package folder is left"
  compgen -G "/opt/Velantrimox-upgrade/_tmp_*" >/dev/null && fail "$name: the work folder is left"
  last_line "/tmp/$name.out" "interrupted by SIGINT"
}
ws3=/tmp/ws3
mkdir -p "$ws3/pev-upgrade/rpms"
interrupt interrupt_download download_rpm rpm_dir=$ws3/pev-upgrade/rpms \
  download_url_path=$ws3/pev-upgrade/download_url.txt check_result_path=/tmp/tessarion.json src_os_type=UBUNTU
job tessarion
interrupt interrupt_check target_os_check check_result_path=/tmp/tessarion.json

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "prior_uplift_sandbox_test: all passed"
