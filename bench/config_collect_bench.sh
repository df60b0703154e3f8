#!/usr/bin/env bash
# Times the file-level configuration check (Velantrimox-client rpm-config-collect -t file) of a
# generated rpm host against the bare rpm queries and digests that it needs, inside the sandbox.
#
# Usage: bench/config_collect_bench.sh [--packages N] [--runs N] [--work DIR] [--build DIR]
#
# The host (default 2000 installed packages with 2.5 configuration files each, installed with
# their files, some of them edited) and as many target package files (the next version of each)
# are made once per size in the work folder (default /var/tmp/vx-config-collect-bench) and
# reused. Printed, as the best of --runs runs (default 3):
#   bare      the queries and digests the check needs, run alone: `rpm -qa --qf FMT`,
#             `rpm -qp --nosignature --qf FMT` over the target files, `sha256sum` of every
#             configuration file on disk
#   check     the whole command, up to its written config_result.json
# and the ratio check / bare. Needs root (the check runs in the sandbox).
set -euo pipefail

top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
packages=2000 runs=3
work=/var/tmp/vx-config-collect-bench
build=${VX_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --packages) packages=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "config_collect_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [[ -z ${VX_SANDBOX:-} ]]; then
  client=$build/src/programs/Velantrimox-client
  [[ -x $client ]] || { echo "config_collect_bench: build $client first" >&2; exit 1; }
  [[ $(id -u) == 0 ]] || { echo "config_collect_bench: needs root (the check runs in the sandbox)" >&2; exit 1; }
  size=$work/n$packages
  if [[ ! -e $size.done ]]; then
    echo "config_collect_bench: generating $packages installed and target packages in $size" >&2
    rm -rf "$size"
    mkdir -p "$size"
    python3 - "$top/tests/fixtures" "$size" "$packages" <<'PY'
import json, sys
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import fixture
out, count = Path(sys.argv[2]), int(sys.argv[3])
def descriptions(version):
    descs = fixture.synthetic_packages(count, files=3, requires=0)
    for i, d in enumerate(descs):
        d["version"] = version
        d["requires"] = []
        for k, f in enumerate(d["files"]):
            # file0 is a noreplace configuration file; file1 of every package and file2 of
            # every second one become plain configuration files: 2.5 a package.
            if isinstance(f, dict) and f.get("path", "").endswith(("/file1", "/file2")):
                if f["path"].endswith("/file1") or i % 2 == 0:
                    f["config"] = True
                    f.pop("size", None)
                    f["content"] = f"{d['name']} {k} {version}\n"
    return descs
installed = fixture.build_packages(descriptions("1.0"), out / "installed", bulk=True)
fixture.build_packages(descriptions("2.0"), out / "pkgs", bulk=True)
fixture.make_host(out / "root", "centos7", extract=[b.path for b in installed])
# A tenth of the configuration files edited after install.
for i, d in enumerate(descriptions("1.0")):
    if i % 10 == 0:
        (out / "root" / d["files"][1]["path"].lstrip("/")).write_text("edited\n")
(out / "check_result.json").write_text(json.dumps({"src_to_dest_pkg": [], "src_reserve_pkg": []}))
PY
    touch "$size.done"
  fi
  exec "$top/tests/sandbox/run" --tree "$size/root" --ro "$size" \
    --env VX_BENCH_CLIENT="$client" --env VX_BENCH_RUNS="$runs" --env VX_BENCH_SIZE="$size" \
    -- bash "${BASH_SOURCE[0]}"
fi

client=$VX_BENCH_CLIENT size=$VX_BENCH_SIZE
mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log
cp "$top/data/VERSION" /usr/lib/Velantrimox-upgrade/
cp "$top/data/config/log/"*.conf /etc/Velantrimox/config/log/
fmt='######%{name}-%{version}-%{release}.%{arch}\n[%{fileflags} %{filedigests} %{filenames}\n]'
result=/opt/Velantrimox-client/output/config-collect/config_result.json

now() { date +%s.%N; }
best() { sort -g | head -1; }
rpm -qac | sort -u | while read -r f; do [[ -f $f ]] && printf '%s\0' "$f"; done >/tmp/config-files
bare_times=() check_times=()
for ((i = 0; i < VX_BENCH_RUNS; i++)); do
  t0=$(now)
  rpm -qa --qf "$fmt" >/dev/null
  rpm -qp --nosignature --qf "$fmt" -- "$size"/pkgs/*.rpm >/dev/null
  xargs -0 sha256sum </tmp/config-files >/dev/null
  t1=$(now)
  bare_times+=("$(echo "$t1 - $t0" | bc)")

  rm -rf /opt/Velantrimox-client/output
  t0=$(now)
  "$client" rpm-config-collect -o "$size/check_result.json" -d "$size/pkgs" -t file >/dev/null 2>&1
  t1=$(now)
  [[ -s $result ]] || { echo "config_collect_bench: no result written" >&2; exit 1; }
  check_times+=("$(echo "$t1 - $t0" | bc)")
done
bare=$(printf '%s\n' "${bare_times[@]}" | best)
check=$(printf '%s\n' "${check_times[@]}" | best)
printf 'installed packages %d, target package files %d, configuration files %d, best of %d runs\n' \
  "$(rpm -qa | wc -l)" "$(ls "$size"/pkgs/*.rpm | wc -l)" "$(tr -cd '\0' </tmp/config-files | wc -c)" "$VX_BENCH_RUNS"
printf 'bare rpm queries + digests %8.3f s\n' "$bare"
printf 'rpm-config-collect -t file %8.3f s\n' "$check"
printf 'ratio check / bare         %8.2f\n' "$(echo "$check / $bare" | bc -l)"
