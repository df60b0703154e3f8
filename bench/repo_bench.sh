#!/usr/bin/env bash
# Times the target repository store on a generated repository and compares it
# with dnf on the same repository and the same capabilities.
#
# Usage: bench/repo_bench.sh [--packages N] [--queries N] [--work DIR] [--build DIR] [--setups N]
#
# The repository (default 30000 packages, built by the fixture builder in bulk
# mode, createrepo_c --database with bzip2) is made once per size in the work
# folder (default /var/tmp/vx-repo-bench) and reused. It is served on 127.0.0.1
# for the run. Printed: the store's set-up (wget, SHA-256, bzip2, repo2solv) and
# N provider queries (default 10000; capability, else file owners, one session
# each) from build/bench/repo_bench, then `dnf makecache` and one
# `dnf repoquery --whatprovides` over the same N capabilities with a warm cache
# (dnf runs inside the sandbox; needs root).
set -euo pipefail

top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
packages=30000 queries=10000 setups=1
work=/var/tmp/vx-repo-bench
build=${VX_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --packages) packages=$2; shift 2 ;;
    --queries) queries=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --setups) setups=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "repo_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
bench=$build/bench/repo_bench
[[ -x $bench ]] || { echo "repo_bench: build $bench first (ninja repo_bench)" >&2; exit 1; }
command -v dnf >/dev/null || { echo "repo_bench: dnf is missing" >&2; exit 1; }
[[ $(id -u) == 0 ]] || { echo "repo_bench: needs root (dnf runs in the sandbox)" >&2; exit 1; }

data=$work/n$packages
if [[ ! -e $data/done ]]; then
  echo "repo_bench: generating $packages packages in $data" >&2
  rm -rf "$data"
  mkdir -p "$data"
  python3 - "$top/tests/fixtures" "$data" "$packages" <<'PY'
import sys, time
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import fixture
data, count = Path(sys.argv[2]).resolve(), int(sys.argv[3])
start = time.time()
fixture.build_packages(fixture.synthetic_packages(count, seed=3), data / "repo", bulk=True)
fixture.make_repo(data / "repo", compress="bz2")
fixture.unpack_metadata(data / "repo", "primary_db", data / "primary.sqlite")
print(f"repo_bench: repository made in {time.time() - start:.0f} s", file=sys.stderr)
PY
  touch "$data/done"
fi

run=$(mktemp -d /tmp/vx-repo-bench.XXXXXX)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && python3 "$top/tests/fixtures/fixture.py" stop "$server_pid" || true
  rm -rf -- "$run"
}
trap cleanup EXIT

# The same capabilities for both: provided names (package names and their
# "-cap" capabilities), file paths that only the files table knows, and names
# that nothing provides; 80/10/10.
python3 - "$data/primary.sqlite" "$queries" >"$run/caps" <<'PY'
import random, sqlite3, sys
db, n = sqlite3.connect(sys.argv[1]), int(sys.argv[2])
rng = random.Random(7)
provided = [r[0] for r in db.execute("SELECT DISTINCT name FROM provides")]
files = [r[0] for r in db.execute("SELECT DISTINCT name FROM files")]
caps = rng.sample(provided, min(len(provided), n * 8 // 10))
caps += rng.sample(files, min(len(files), n // 10))
caps += [f"vx-missing-capability-{i}" for i in range(n - len(caps))]
rng.shuffle(caps)
print("\n".join(caps))
PY

read -r url server_pid < <(python3 "$top/tests/fixtures/fixture.py" serve --background --timeout 3600 "$data/repo")
url=${url%/}
echo "repo_bench: $packages packages served at $url, $(wc -l <"$run/caps") capabilities" >&2

echo "== target repository store (repo_bench)"
"$bench" --url "$url" --caps "$run/caps" --work "$run/probe" --setups "$setups"

echo "== dnf (inside the sandbox)"
"$top/tests/sandbox/run" --ro "$run" -- bash -s "$url" "$run/caps" <<'SH'
set -euo pipefail
url=$1 caps=$2
root=/tmp/dnf-root cache=/tmp/dnf-cache
mkdir -p "$root" "$cache"
dnf_opts=(-q -y --installroot "$root" --releasever 1 --setopt=cachedir="$cache" --setopt=reposdir=/nonexistent
          --disableplugin='*' --repofrompath=bench,"$url" --repo=bench --setopt=bench.gpgcheck=0)
now() { date +%s%N; }
t0=$(now)
dnf "${dnf_opts[@]}" makecache >/dev/null
t1=$(now)
printf 'dnf makecache (loopback, cold)        %8d ms\n' $(( (t1 - t0) / 1000000 ))
# one option per 1000 capabilities: a single argument may not exceed 128 KiB
whatprovides=()
while IFS= read -r chunk; do whatprovides+=(--whatprovides "$chunk"); done < <(paste -d, $(printf -- '- %.0s' {1..1000}) <"$caps" | sed 's/,*$//')
dnf "${dnf_opts[@]}" repoquery "${whatprovides[@]}" >/dev/null   # warms the cache and the solv files
t0=$(now)
found=$(dnf "${dnf_opts[@]}" -C repoquery "${whatprovides[@]}" | wc -l)
t1=$(now)
printf 'dnf repoquery --whatprovides (warm)   %8d ms  (%d capabilities in one call, %d packages)\n' \
  $(( (t1 - t0) / 1000000 )) "$(wc -l <"$caps")" "$found"
SH
