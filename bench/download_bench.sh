#!/usr/bin/env bash
# Times the target package download (UpgradePkgDownload::pkg_download through
# build/bench/download_bench: package list, free-space check, batched wget,
# the SHA-256 pass), and the pre-upgrade stage's download of the same packages
# (DownloadRpmActor: batched wget, progress, the SHA-256 pass), against one
# plain `wget -nv -i` of the same URL list, all
# from the fixture builder's HTTP server on 127.0.0.1 (HTTP/1.1 with persistent
# connections, as repository servers answer), and prints the ratio.
#
# Usage: bench/download_bench.sh [--packages N] [--size BYTES] [--work DIR] [--build DIR]
#                                [--runs N] [--batch N] [--max-ratio R]
#
# The packages (default 2000, each with one file of BYTES incompressible bytes,
# default 65536; rpmbuild in bulk, createrepo_c) and a check result naming them
# with the SHA-256s of the repository's primary database are made once per
# size in the work folder (default /var/tmp/vx-download-bench) and reused.
# Both downloads run --runs times (default 9) in turns, each into an empty
# folder, after one untimed plain wget run that warms the server and the page
# cache. --batch sets download_pkg_num (default 200). The ratio is that of the
# median wall times; --max-ratio R exits 1 when either is above R. Every run of
# the driver must verify all packages, and every plain run must fetch them all.
# Last, the checksum pass alone is timed over the files of the last run.
set -euo pipefail

top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
packages=2000 size=65536 runs=9 batch=200 max_ratio=
work=/var/tmp/vx-download-bench
build=${VX_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --packages) packages=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --batch) batch=$2; shift 2 ;;
    --max-ratio) max_ratio=$2; shift 2 ;;
    -h|--help) sed -n '2,22p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "download_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
bench=$build/bench/download_bench
[[ -x $bench ]] || { echo "download_bench: build $bench first (ninja download_bench)" >&2; exit 1; }
for tool in wget createrepo_c rpmbuild; do
  command -v "$tool" >/dev/null || { echo "download_bench: $tool is missing" >&2; exit 1; }
done

placeholder=http://vx-placeholder/
data=$work/n$packages-s$size
if [[ ! -e $data/done ]]; then
  echo "download_bench: generating $packages packages in $data" >&2
  rm -rf "$data"
  mkdir -p "$data"
  start=$SECONDS
  python3 "$top/tests/uplift_probe/download/download_sample.py" "$data" "$packages" "$placeholder" \
    --file-size "$size"
  echo "download_bench: made in $((SECONDS - start)) s" >&2
  touch "$data/done"
fi

run=$(mktemp -d /tmp/vx-download-bench.XXXXXX)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && python3 "$top/tests/fixtures/fixture.py" stop "$server_pid" || true
  rm -rf -- "$run"
}
trap cleanup EXIT

read -r url server_pid < <(python3 "$top/tests/fixtures/fixture.py" serve --keep-alive --background \
  --timeout 3600 "$data/repo")
[[ $url == http://127.0.0.1:* ]] || { echo "download_bench: the server did not start" >&2; exit 1; }
sed "s|$placeholder|$url|g" "$data/check_result.json" >"$run/check_result.json"
sed "s|$placeholder|$url|g" "$data/urls.txt" >"$run/urls.txt"
bytes=$(du -sb --apparent-size "$data/repo" --exclude repodata | cut -f1)
echo "download_bench: $packages packages ($((bytes / 1024 / 1024)) MiB) served at $url" >&2

now() { date +%s%N; }
run_wget() {
  rm -rf "$run/wget"
  local t0 t1 got
  t0=$(now)
  wget -nv -i "$run/urls.txt" -P "$run/wget" 2>"$run/wget.log" || true
  t1=$(now)
  got=$(find "$run/wget" -maxdepth 1 -name '*.rpm' -type f | wc -l)
  ((got == packages)) || { echo "download_bench: plain wget fetched $got of $packages" >&2; exit 1; }
  echo "wget $(((t1 - t0) / 1000))" >>"$run/times"
}
run_probe() {
  rm -rf "$run/dl" "$run/probe"
  local t0 t1
  t0=$(now)
  "$bench" "$run/check_result.json" "$run/dl" "$run/probe" "$batch" >"$run/probe.out" 2>"$run/probe.err" || {
    echo "download_bench: the download failed: $(cat "$run/probe.out")" >&2
    tail -5 "$run/probe/logs/"* >&2 || true
    exit 1
  }
  t1=$(now)
  echo "probe $(((t1 - t0) / 1000)) $(cat "$run/probe.out")" >>"$run/times"
}
run_stage() {
  rm -rf "$run/stage-dl" "$run/stage"
  local t0 t1
  t0=$(now)
  "$bench" --pre-upgrade "$run/check_result.json" "$run/stage-dl" "$run/stage" "$batch" >"$run/stage.out" \
    2>"$run/stage.err" || {
    echo "download_bench: the pre-upgrade download failed: $(cat "$run/stage.out")" >&2
    tail -5 "$run/stage.err" >&2 || true
    exit 1
  }
  t1=$(now)
  echo "stage $(((t1 - t0) / 1000)) $(cat "$run/stage.out")" >>"$run/times"
}

: >"$run/times"
run_wget
: >"$run/times"
for ((i = 1; i <= runs; i++)); do
  if ((i % 2)); then run_wget; run_probe; run_stage; else run_stage; run_probe; run_wget; fi
done
rm -rf "$run/probe" "$run/stage-dl"
pass=$("$bench" --checksum-pass "$run/check_result.json" "$run/dl" "$run/probe" 2>/dev/null) ||
  { echo "download_bench: the checksum pass alone failed: $pass" >&2; exit 1; }

echo "packages: $packages, $((bytes / packages / 1024)) KiB each on average, batch $batch, $runs runs each"
python3 - "$run/times" "$max_ratio" "$pass" <<'PY'
import statistics, sys
wall = {"wget": [], "probe": [], "stage": []}
verified = set()
for line in open(sys.argv[1]).read().splitlines():
    kind, micros, *rest = line.split(" ", 2)
    wall[kind].append(int(micros) / 1000)
    if kind != "wget":
        verified.add(kind + " " + rest[0].split(", ")[1])


def show(name, times):
    print(f"{name:<34} median {statistics.median(times):8.1f} ms   min {min(times):8.1f} ms   "
          f"max {max(times):8.1f} ms")


show("plain wget -nv -i:", wall["wget"])
show("UpgradePkgDownload.pkg_download:", wall["probe"])
show("DownloadRpmActor.run:", wall["stage"])
print(f"runs: {', '.join(sorted(verified))}; {sys.argv[3]} (alone, in-process)")
print("all times: wget " + " ".join(f"{t:.0f}" for t in wall["wget"]) + " | pkg_download "
      + " ".join(f"{t:.0f}" for t in wall["probe"]) + " | pre-upgrade "
      + " ".join(f"{t:.0f}" for t in wall["stage"]))
failed = False
for kind, name in (("probe", "pkg_download"), ("stage", "pre-upgrade")):
    ratio = statistics.median(wall[kind]) / statistics.median(wall["wget"])
    print(f"ratio {name} / wget:{' ' * (21 - len(name))}{ratio:.2f} (medians), "
          f"{min(wall[kind]) / min(wall['wget']):.2f} (minima)")
    if sys.argv[2] and ratio > float(sys.argv[2]):
        print(f"download_bench: {name} ratio {ratio:.2f} is above {sys.argv[2]}", file=sys.stderr)
        failed = True
sys.exit(1 if failed else 0)
PY
