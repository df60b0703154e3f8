#!/usr/bin/env bash
# Times the stages of the in-place road (demo/road.sh: the check, pre-upgrade, upgrade and
# pre-rollback of the installed Velantrimox-upgrade-plus) on the road host of demo/sample.py
# grown by N generated packages, beside `dnf --installroot` of the same target packages into an
# empty root and a plain `rsync -a` of the trees the backup saves, and prints each time and the
# time of each pre-upgrade actor (from the stage log's time stamps). The last line is
# "ratio pre-upgrade / dnf --installroot R": the pre-upgrade (from the end of the check to the
# first line of the upgrade stage) over dnf's time.
#
# Usage: bench/road_bench.sh [--packages N] [--work DIR] [--build DIR]
#
# The generated packages (the fixture builder's synthetic ones, default 2000, three files each)
# are recorded in the host's rpm database at release 1.el7 and offered by the repository at
# release 9.qz, beside the road's own packages; host and repository are built once in the work
# folder (default /var/tmp/vx-road-bench) and reused while N stays the same. One run, in the
# sandbox (tests/sandbox/run), as scripts/demo runs the road. Needs root.
set -euo pipefail
top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)

if [[ ${1:-} == --mark ]]; then
  # Called by demo/road.sh once the check is done.
  cp "$2" /tmp/check_result.json
  date -u '+%Y-%m-%d %H:%M:%S.%N' >/tmp/check.end
  exit 0
fi

if [[ -n ${VX_SANDBOX:-} ]]; then
  url=$1
  workspace=$(sed -n 's/^workspace *= *//p' /etc/pev/pev.conf)
  store=$(sed -n 's/^store_path *= *//p' /etc/pev/pev.conf)
  now() { date +%s.%N; }
  since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
  start=$(now)
  date -u '+%Y-%m-%d %H:%M:%S.%N' >/tmp/road.start
  VX_ROAD_BEFORE_STAGES="$top/bench/road_bench.sh --mark" /usr/bin/bash.real "$top/demo/road.sh" "$url" \
    >/tmp/road.out 2>&1 || { tail -n 30 /tmp/road.out >&2; exit 1; }
  total=$(since "$start")
  # The stages' times from the stage log: each stage's first line to the next stage's.
  python3 - /var/log/pev.log /tmp/road.start /tmp/check.end "$total" <<'PY'
import re, sys, datetime
lines = [l for l in open(sys.argv[1]).read().splitlines() if re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}", l)]
stamp = lambda l: datetime.datetime.strptime(l[:23], "%Y-%m-%d %H:%M:%S,%f")
banners = []
for l in lines:
    m = re.search(r"=+ ([A-Za-z -]+) Stage =+", l)
    if m:
        banners.append((m.group(1), stamp(l)))
last = stamp(lines[-1])
read = lambda p: datetime.datetime.strptime(open(p).read().strip()[:26], "%Y-%m-%d %H:%M:%S.%f")
check_end = read(sys.argv[3])
# The pre-upgrade runs from the end of the check to the first line of the upgrade stage.
upgrade = next(t for name, t in banners if name == "Rebuild-Boot")
print(f"whole road (check and three stages): {float(sys.argv[4]):.1f} s")
print(f"  {'collection and check':<24} {(check_end - read(sys.argv[2])).total_seconds():7.1f} s")
for (name, t), nxt in zip(banners, banners[1:] + [("end", last)]):
    print(f"  {name:<24} {(nxt[1] - t).total_seconds():7.1f} s")
print(f"pre-upgrade: {(upgrade - check_end).total_seconds():.1f} s")
PY
  names=$(python3 -c 'import json,sys
for f in json.load(open(sys.argv[1]))["dest_pkg_url"]: print(f.rsplit("-", 2)[0])' /tmp/check_result.json)
  start=$(now)
  # shellcheck disable=SC2086
  dnf -q --installroot=/tmp/reference --releasever=22.03 --repofrompath="road,$url" --repo=road \
    --setopt=gpgcheck=0 --setopt=install_weak_deps=0 -y install $names >/tmp/dnf.out 2>&1
  echo "dnf --installroot of the same $(echo "$names" | wc -l) packages: $(since "$start") s"
  excludes=()
  IFS=';' read -r -a dirs <<<"$(sed -n 's/^exclude_dir *= *//p' /etc/pev/pev.conf)"
  for d in "${dirs[@]}"; do excludes+=(--exclude="$d"); done
  start=$(now)
  rsync -a -R "${excludes[@]}" /usr /etc /boot /var /opt /tmp/rsync-copy/ 2>/dev/null || true
  echo "rsync -a of the saved trees ($(du -sh /tmp/rsync-copy | cut -f1); the store holds $(du -sh "$store" | cut -f1)): $(since "$start") s"
  echo "new tree: $(rpm --root "$workspace" -qa | wc -l) packages"
  exit 0
fi

if [[ ${1:-} == --ratio ]]; then
  # The last line: the pre-upgrade's time over dnf's, from the lines printed above.
  awk '/^pre-upgrade: / { p = $2 } /^dnf --installroot / { d = $(NF - 1) }
    END { if (p == "" || d == "") exit 1; printf "ratio pre-upgrade / dnf --installroot %.2f\n", p / d }' "$2"
  exit
fi

packages=2000 work=/var/tmp/vx-road-bench build=$top/build
while (($#)); do
  case $1 in
    --packages) packages=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--packages N] [--work DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done
[[ $(id -u) == 0 ]] || { echo "road_bench: needs root" >&2; exit 1; }
sample=$(python3 "$top/demo/sample.py" "$build/demo-sample")
data=$work/$packages
if [[ ! -e $data/done ]]; then
  echo "road_bench: generating $packages packages in $data" >&2
  rm -rf "$data"
  mkdir -p "$data"
  python3 - "$top/tests/fixtures" "$sample" "$data" "$packages" <<'PY'
import shutil, subprocess, sys
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import fixture
sample, data, count = Path(sys.argv[2]), Path(sys.argv[3]), int(sys.argv[4])
old = fixture.synthetic_packages(count, seed=1)
new = fixture.synthetic_packages(count, seed=1)
for d in old:
    d["release"] = "1.el7"
for d in new:
    d["release"] = "9.qz"
built = fixture.build_packages(old, data / "host-rpms", bulk=True)
shutil.copytree(sample / "road-repo", data / "repo", ignore=shutil.ignore_patterns("repodata"))
fixture.build_packages(new, data / "repo", bulk=True)
fixture.make_repo(data / "repo")
subprocess.run(["cp", "-a", str(sample / "road-host"), str(data / "host")], check=True)
fixture.make_host(data / "host", "centos7", rpms=[b.path for b in built], bulk=True)
PY
  touch "$data/done"
fi
stage=$(mktemp -d "$build/road-bench-stage.XXXXXX")
server_pid=
trap '[[ -n $server_pid ]] && python3 "$top/tests/fixtures/fixture.py" stop "$server_pid" >/dev/null 2>&1; rm -rf -- "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" >/dev/null
# The road host brings its own stage configuration: the installed sample would replace it.
rm -f -- "$stage/etc/pev/pev.conf"
# Persistent connections, as repository servers answer: the download is measured, not the server.
read -r url server_pid < <(python3 "$top/tests/fixtures/fixture.py" serve --background --keep-alive --timeout 3600 "$data/repo")
. "$top/tests/support/in_sandbox.sh"
sample_host_fakes
uname_fake='if [ "$1" = -r ]; then echo 3.10.0-1160.el7.x86_64; else exec /usr/bin/uname.real "$@"; fi'
VX_SOURCE_DIR=$top VX_BINARY_DIR=$build "$top/tests/sandbox/run" "${sandbox_options[@]}" \
  --tree "$data/host" --tree "$stage" \
  --fake /usr/sbin/dmidecode:'echo "# dmidecode 3.3"' --fake /usr/bin/systemd-detect-virt:'echo kvm' \
  --fake-cmd /usr/bin/uname.real:/usr/bin/uname --fake /usr/bin/uname:"$uname_fake" \
  --fake /usr/sbin/grubby:"$recording_grubby" -- /usr/bin/bash.real "${BASH_SOURCE[0]}" "${url%/}" | tee "$stage/out"
bash "${BASH_SOURCE[0]}" --ratio "$stage/out"
