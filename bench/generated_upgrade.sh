# shellcheck shell=bash
# Sourced by the benchmarks that need a generated upgrade (solver_bench.sh,
# upgrade_check_bench.sh); defines one function:
#
#   generated_upgrade NAME TOP DATA INSTALLED TARGET [JOBS]
#
# makes, once, in folder DATA (reused while DATA/done exists):
#   DATA/host            a CentOS 7 sample root whose real rpm database records
#                        INSTALLED packages (--justdb), and DATA/installed-rpms
#   DATA/installed.solv  its solver file
#   DATA/repo            the target repository of TARGET packages (createrepo_c
#                        with the SQLite databases, repo.solv beside repodata/)
# The packages come from the fixture builder's synthetic generator: the same
# names on both sides, other versions (upgrades, downgrades and equal versions
# mixed), with requirements among them. NAME prefixes the progress messages;
# TOP is the source tree; JOBS bounds the fixture builder's rpmbuild runs side by
# side (default: one per processor).

generated_upgrade() {
  local name=$1 top=$2 data=$3 installed=$4 target=$5 jobs=${6:-0}
  [[ -e $data/done ]] && return 0
  echo "$name: generating $installed installed and $target target packages in $data" >&2
  rm -rf "$data"
  mkdir -p "$data"
  python3 - "$top/tests/fixtures" "$data" "$installed" "$target" "$jobs" <<'PY'
import sys, time
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import fixture
data, installed, target = Path(sys.argv[2]).resolve(), int(sys.argv[3]), int(sys.argv[4])
jobs = int(sys.argv[5]) or None
count = max(installed, target)
start = time.time()
old = fixture.synthetic_packages(count, seed=1)[:installed]
new = fixture.synthetic_packages(count, seed=2)[:target]
for d in new:
    d["release"] = d["release"].replace(".qz1", ".qz2")
built = fixture.build_packages(old, data / "installed-rpms", bulk=True, jobs=jobs)
fixture.build_packages(new, data / "repo", bulk=True, jobs=jobs)
print(f"built the packages in {time.time() - start:.0f} s", file=sys.stderr)
fixture.make_host(data / "host", "centos7", rpms=[b.path for b in built])
fixture.host_solv(data / "host", data / "installed.solv")
fixture.make_repo(data / "repo", solv=True)
print(f"made the host and the repository in {time.time() - start:.0f} s", file=sys.stderr)
PY
  touch "$data/done"
}
