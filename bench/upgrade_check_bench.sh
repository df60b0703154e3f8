#!/usr/bin/env bash
# Times the whole upgrade check of a host from its offline collection archive,
#   Velantrimox-upgrade-check upgrade-check -o ARCHIVE -repo URL[,URL]
# against `dnf distro-sync --allowerasing --assumeno` on the same rpm database
# and repositories, with a cold cache and, for reference, warm (its own cache
# kept from the cold run), on four cases side by side: one source, two
# sources of a real distribution's proportions (a small and a large one), a
# small host against the same two sources, where the fixed costs lead, and a
# host and a target of real records.
#
# Usage: bench/upgrade_check_bench.sh [--installed N] [--target N] [--small-host N]
#                                     [--work DIR] [--build DIR] [--runs N]
#                                     [--max-ratio R] [--keep DIR] [--jobs N]
#                                     [--real REPODATA] [--real-only]
#
# The host (N installed packages, default 2000, in a real rpm database) and the
# target repository (default 30000 packages) are those of solver_bench.sh,
# made once per size in the work folder (default /var/tmp/vx-solver-bench, so
# both benchmarks share them). The two-source case takes 1,100 and 17,600 of
# the same package files into two repositories of their own (createrepo_c
# with the SQLite databases compressed with bzip2; other.xml listed too).
# The small host (--small-host N, default 600) records the first N of the
# installed packages (closed under their requirements) in a rpm database of
# its own, and has an offline archive of its own.
# The real-records case (--real REPODATA, default the CentOS Stream 9 BaseOS
# records in ../shared/realdata/cs9-baseos-2022/repodata; --real '' leaves it
# out): bench/realdata_case.py lays a host from the closure of the records of
# the core, server-product, standard, headless-management and web-server
# groups (those the comps file holds) and a target of every record at a newer
# release, made once in the work folder's real-<name>/ with a knowledge
# database and an offline archive of its own; the target is served as SQLite
# with bzip2 like the two-source case; --real-only runs this case alone. --jobs N bounds the rpmbuild runs of
# the fixture builder that make the packages the first time (default: one
# per processor).
# Made once beside them, in upgrade-check/: the offline archive (the real
# `Velantrimox-client upgrade-check-collect` on the host, inside the sandbox)
# and a knowledge database of the same size (both systems' primary and
# filelists databases from createrepo_c, a shared-object and a command table
# of every package, interface changes between them). The repositories are
# served on 127.0.0.1 (the fixture builder's HTTP/1.1 server) to both
# programs. Inside the sandbox, after `cmake --install` of the build folder,
# per case one untimed run of each, then --runs timed runs each (default 3)
# in turns, the order swapped every round; each check run starts with no
# result folders and no log, each cold dnf run with an empty cache folder,
# and a warm dnf run follows it on the cache it left.
# Printed per case: the median and minimum wall times, the ratio of the
# medians against dnf cold, the peak memory (maximum resident size) of each
# program, the median time of each stage of the check (from the time stamps
# of its log lines: unpack, metadata store, solve, requirement resolution,
# result files, and the rest of the process; the metadata store from the
# store's turn, while its fetch starts ahead, during the unpack; of the metadata
# store, the solver files, timed from each repo2solv run's own start and end by
# a wrapper around the installed repo2solv, as the union of the runs), and what each program
# decided; the line `ratio upgrade-check / dnf cold R` is the small host's
# ratio of the medians, and the last line, `ratio upgrade-check / dnf cold
# (real records) R`, the real-records case's. --max-ratio R exits 1 when a ratio check /
# dnf cold is above R; --keep DIR leaves the logs, outputs and result files of the runs in
# DIR/<case> (bench/compare_check_outputs.py compares two such folders).
# Needs root.
set -euo pipefail

top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)

if [[ -n ${VX_SANDBOX:-} ]]; then
  # Inside the sandbox: $1 is the phase.
  phase=$1
  # What the installed product lays down; the package database in the upper layer.
  cmake --install "$VX_BUILD_DIR" >/dev/null
  cp -a /var/lib/rpm /var/lib/rpm.new && rm -rf /var/lib/rpm && mv /var/lib/rpm.new /var/lib/rpm
  if [[ $phase == collect ]]; then
    out=$2
    Velantrimox-client upgrade-check-collect >/tmp/collect.out 2>&1 || { cat /tmp/collect.out >&2; exit 1; }
    archive=$(find /opt/Velantrimox-client/output -name '*.tar.gz' | head -n 1)
    [[ -n $archive ]] || { echo "upgrade_check_bench: the collection left no archive" >&2; exit 1; }
    cp "$archive" "$out/"
    exit 0
  fi
  archive=$2 knowledge=$3 data=$4 urls=$5 results=$6 runs=$7 host=$8
  # The solver files' own start and end, per run: a wrapper around the installed repo2solv.
  solv=/usr/local/Velantrimox-runtime/bin/repo2solv
  if [[ -x $solv ]]; then
    mv "$solv" "$solv.timed"
    printf '%s\n' '#!/bin/sh' \
      "echo \"\${VX_BENCH_RUN:-none} \$\$ start \$(date +%s%N)\" >>'$results/solver-files'" \
      "'$solv.timed' \"\$@\"" 'status=$?' \
      "echo \"\${VX_BENCH_RUN:-none} \$\$ end \$(date +%s%N)\" >>'$results/solver-files'" \
      'exit $status' >"$solv"
    chmod 755 "$solv"
  fi
  db=/etc/Velantrimox/database_2.0.0.630
  rm -rf "$db" && cp -r "$knowledge" "$db"
  cp -a "$host" /tmp/root
  log=/var/log/Velantrimox-upgrade/upgrade-check.log
  now() { date +%s%N; }
  # The peak resident size of a program (in KiB), from GNU time.
  timed() { # timed NAME COMMAND...
    local name=$1; shift
    /usr/bin/time -f %M -o "$results/rss.tmp" "$@"
    local status=$?
    tail -n 1 "$results/rss.tmp" >>"$results/rss-$name"
    return $status
  }
  run_check() { # run_check LABEL
    local t0 t1
    rm -rf /opt/Velantrimox-upgrade "$log"*
    t0=$(now)
    VX_BENCH_RUN=$1 timed check Velantrimox-upgrade-check upgrade-check -o "$archive" -repo "$urls" >"$results/check.out" 2>&1 ||
      { tail -n 20 "$results/check.out" >&2; echo "upgrade_check_bench: the check failed" >&2; exit 1; }
    t1=$(now)
    [[ $1 == warm ]] && return
    echo "check $(( (t1 - t0) / 1000 ))" >>"$results/times"
    # The log in writing order (rotated files first).
    for f in $(ls -r "$log".[0-9]* 2>/dev/null) "$log"; do cat "$f"; done >"$results/log-$1"
  }
  repos=() i=0
  IFS=, read -ra url_list <<<"$urls"
  for u in "${url_list[@]}"; do
    i=$((i + 1))
    repos+=("--repofrompath=bench$i,$u" "--repo=bench$i")
  done
  dnf_once() { # dnf_once KIND LABEL
    local t0 t1
    t0=$(now)
    timed "dnf-$1" dnf distro-sync --allowerasing --assumeno --installroot=/tmp/root --releasever=7 \
      --setopt=reposdir=/nonexistent --setopt=cachedir=/tmp/dnfcache --setopt=install_weak_deps=False \
      --nogpgcheck "${repos[@]}" >"$results/dnf.out" 2>"$results/dnf.err" || true
    t1=$(now)
    grep -q '^Transaction Summary' "$results/dnf.out" ||
      { cat "$results/dnf.err" >&2; echo "upgrade_check_bench: dnf made no transaction" >&2; exit 1; }
    [[ $2 == warm ]] && return
    echo "dnf-$1 $(( (t1 - t0) / 1000 ))" >>"$results/times"
  }
  run_dnf() { # run_dnf LABEL: cold, then warm on the cache the cold run left
    rm -rf /tmp/dnfcache
    dnf_once cold "$1"
    dnf_once warm "$1"
  }
  run_check warm
  run_dnf warm
  for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then run_check "$i"; run_dnf "$i"; else run_dnf "$i"; run_check "$i"; fi
  done
  find /opt/Velantrimox-upgrade -name 'check_result-*.json' -exec cp {} "$results/check_result.json" \;
  # The result files of the last run, for bench/compare_check_outputs.py (the fetched metadata aside).
  mkdir -p "$results/files"
  (cd /opt/Velantrimox-upgrade/output && find . -path '*/dest_data' -prune -o -type f -print0 |
    xargs -0 -r cp --parents -t "$results/files")
  exit 0
fi

installed=2000 target=30000 small_host=600 runs=3 max_ratio='' keep='' jobs=0 real_only=0
real_repodata=$top/../shared/realdata/cs9-baseos-2022/repodata
work=/var/tmp/vx-solver-bench
build=${VX_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --installed) installed=$2; shift 2 ;;
    --target) target=$2; shift 2 ;;
    --small-host) small_host=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --max-ratio) max_ratio=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --real) real_repodata=$2; shift 2 ;;
    --real-only) real_only=1; shift ;;
    -h|--help) sed -n '2,59p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "upgrade_check_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
((small_host >= 1 && small_host <= installed)) ||
  { echo "upgrade_check_bench: --small-host must be between 1 and $installed" >&2; exit 2; }
build=$(cd -- "$build" && pwd -P)
for program in src/programs/Velantrimox-upgrade-check src/programs/Velantrimox-client src/solver/depsat_uplift_probe; do
  [[ -x $build/$program ]] || { echo "upgrade_check_bench: build $build/$program first" >&2; exit 1; }
done
command -v dnf >/dev/null || { echo "upgrade_check_bench: dnf is missing" >&2; exit 1; }
[[ $(id -u) == 0 ]] || { echo "upgrade_check_bench: needs root (the runs are in the sandbox)" >&2; exit 1; }
export VX_BUILD_DIR=$build

collected() { # collected HOST FOLDER: the offline archive of HOST, collected once into FOLDER
  mkdir -p "$2"
  local found
  found=$(find "$2" -name '*.tar.gz' | head -n 1)
  if [[ -z $found ]]; then
    echo "upgrade_check_bench: collecting $1 into an offline archive" >&2
    "$top/tests/sandbox/run" --tree "$1" --share "$2" -- bash "${BASH_SOURCE[0]}" collect "$2"
    found=$(find "$2" -name '*.tar.gz' | head -n 1)
    [[ -n $found ]] || { echo "upgrade_check_bench: no archive in $2" >&2; exit 1; }
  fi
  printf '%s\n' "$found"
}
knowledge() { # knowledge DATA OWN ARCHIVE: the knowledge database of DATA's host and target, once into OWN/knowledge
  [[ -e $2/knowledge.done ]] && return 0
  echo "upgrade_check_bench: making the knowledge database in $2/knowledge" >&2
  rm -rf "$2/knowledge" "$2/installed-repo"
  python3 - "$top" "$1" "$2" "$3" <<'PY'
import json, shutil, sqlite3, sys, tarfile
from pathlib import Path
top, data, own, archive = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3]), sys.argv[4]
sys.path.insert(0, str(top / "tests" / "fixtures"))
import fixture

with tarfile.open(archive) as tar:
    member = next(m for m in tar.getmembers() if m.name.endswith("/base_info.json"))
    base = json.load(tar.extractfile(member))
src, tgt, arch = base["os_name"], "Tessarion22.03-LTS", base["arch"]
out = own / "knowledge"


def write_json(path, value):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(value, indent=2) + "\n")


# Each system's package databases: the source system's from its installed packages, the
# target's from the benchmark repository.
sides = {src: fixture.make_repo(data / "installed-rpms", own / "installed-repo"),
         tgt: fixture.Repo(path=data / "repo", repomd=data / "repo" / "repodata" / "repomd.xml",
                           files=fixture.repo_metadata(data / "repo"))}
files = {}
for name, repo in sides.items():
    for kind, sub in (("primary_db", "primary"), ("filelists_db", "filelists")):
        dest = out / name / arch / sub
        dest.mkdir(parents=True, exist_ok=True)
        fixture.unpack_metadata(repo, kind, dest / f"{sub}.sqlite")
    write_json(out / name / f"{name}.json", {f"{arch}/rpmJarInterface": {}})
    db = sqlite3.connect(out / name / arch / "primary" / "primary.sqlite")
    files[name] = [(n, f"{n}-{v}-{r}.{a}.rpm", a) for n, v, r, a in
                   db.execute("SELECT name, version, release, arch FROM packages ORDER BY name")]
    db.close()

# Per pair: a command of every package and a shared object of every architecture-bound
# one on both sides, and changed functions between the two builds of each library.
pair = f"{src}-{tgt}"
(out / pair / arch).mkdir(parents=True, exist_ok=True)
so_ids, next_id = {}, {src: 1000, tgt: 1000 + 10 * len(files[src])}
for name in (src, tgt):
    db = sqlite3.connect(out / pair / arch / f"{name}.sqlite")
    db.executescript("""
        CREATE TABLE so_id (so_id INTEGER PRIMARY KEY, pkg_name TEXT, repo TEXT, so_name TEXT, real_so_id INTEGER);
        CREATE TABLE command (command_id INTEGER NOT NULL UNIQUE PRIMARY KEY, command VARCHAR(255),
                              pkg_name VARCHAR(255));""")
    so_rows, command_rows = [], []
    for short, pkg_file, pkg_arch in files[name]:
        command_rows.append((short, pkg_file))
        if pkg_arch != "noarch":
            so_ids[(name, short)] = next_id[name]
            so_rows.append((pkg_file, "base" if name == src else "everything", f"lib{short}.so.1", next_id[name]))
            next_id[name] += 1
    db.executemany("INSERT INTO so_id (pkg_name, repo, so_name, real_so_id) VALUES (?, ?, ?, ?)", so_rows)
    db.executemany("INSERT INTO command (command, pkg_name) VALUES (?, ?)", command_rows)
    db.commit()
    db.close()
db = sqlite3.connect(out / pair / arch / f"{pair}.sqlite")
db.executescript("""
    CREATE TABLE so_diff (so_diff_id INTEGER PRIMARY KEY, src_so_id INTEGER, target_so_id INTEGER,
                          change_type TEXT, file TEXT, function_name TEXT, src_function TEXT,
                          target_function TEXT, change TEXT);
    CREATE TABLE api_advice (suggestion_id INTEGER PRIMARY KEY, src_so_id INTEGER, function_name TEXT,
                             suggestion_details TEXT);""")
diff_rows, advice_rows = [], []
for (name, short), sid in so_ids.items():
    tid = so_ids.get((tgt, short)) if name == src else None
    if tid is None:
        continue
    function = short.replace("-", "_")
    diff_rows.append((sid, tid, "changed", f"{short}.h", f"{function}_open",
                      f"int {function}_open(const char *)", f"int {function}_open(const char *, int)",
                      "signature changed"))
    diff_rows.append((sid, tid, "removed", f"{short}.h", f"{function}_close", f"void {function}_close(int)",
                      None, "function removed"))
    advice_rows.append((sid, f"{function}_open", f"{function}_open takes the flags now; pass 0."))
db.executemany("INSERT INTO so_diff (src_so_id, target_so_id, change_type, file, function_name, src_function, "
               "target_function, change) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", diff_rows)
db.executemany("INSERT INTO api_advice (src_so_id, function_name, suggestion_details) VALUES (?, ?, ?)",
               advice_rows)
db.commit()
db.close()
write_json(out / pair / f"{pair}.json", {f"{arch}/jars_interface_changes": []})
(out / pair / "jdk").mkdir(parents=True, exist_ok=True)
shutil.copy(top / "data" / "knowledge" / "centos7.9-Tessarion22.03-LTS" / "jdk" / "jdk_api_data.json",
            out / pair / "jdk" / "jdk_api_data.json")
print(f"knowledge database for {src} -> {tgt} on {arch}: {len(files[src])} and {len(files[tgt])} packages, "
      f"{len(diff_rows)} interface changes", file=sys.stderr)
PY
  touch "$2/knowledge.done"
}

if ((!real_only)); then
data=$work/i$installed-t$target
. "$top/bench/generated_upgrade.sh"
generated_upgrade upgrade_check_bench "$top" "$data" "$installed" "$target" "$jobs"

own=$data/upgrade-check
# The small host: the first packages of the generator, whose requirements are all earlier ones.
small_root=$data/host-$small_host
if [[ ! -e $small_root.done ]]; then
  echo "upgrade_check_bench: making the host of $small_host packages in $small_root" >&2
  rm -rf "$small_root"
  python3 - "$top/tests/fixtures" "$data" "$small_root" "$small_host" <<'PY'
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import fixture
data, root, count = Path(sys.argv[2]), Path(sys.argv[3]), int(sys.argv[4])
fixture.make_host(root, "centos7", rpms=sorted((data / "installed-rpms").glob("*.rpm"))[:count])
PY
  touch "$small_root.done"
fi
archive=$(collected "$data/host" "$own/archive")
small_archive=$(collected "$small_root" "$own/archive-$small_host")

knowledge "$data" "$own" "$archive"

# The two-source case: 1,100 and 17,600 of the package files, each set a repository of its own.
two=$data/two-source
if [[ ! -e $two/done ]]; then
  echo "upgrade_check_bench: making the two-source repositories in $two" >&2
  rm -rf "$two"
  mkdir -p "$two/small" "$two/large"
  mapfile -t rpms < <(find "$data/repo" -maxdepth 1 -name '*.rpm' | sort)
  small=1100 large=17600
  ((${#rpms[@]} >= small + large)) || { echo "upgrade_check_bench: the two-source case needs $((small + large)) target packages" >&2; exit 1; }
  ln -- "${rpms[@]:0:small}" "$two/small/"
  printf '%s\0' "${rpms[@]:small:large}" | xargs -0 ln -t "$two/large" --
  for side in small large; do
    createrepo_c --database --compress-type bz2 --quiet "$two/$side" >/dev/null
  done
  touch "$two/done"
fi
fi

# The real-records case: a host and a target of real records.
real=
if [[ -n $real_repodata ]]; then
  [[ -d $real_repodata ]] || { echo "upgrade_check_bench: no records in $real_repodata (--real '' leaves the case out)" >&2; exit 1; }
  real=$work/real-$(basename -- "$(dirname -- "$(cd -- "$real_repodata" && pwd -P)")")
  python3 "$top/bench/realdata_case.py" "$real_repodata" "$real" ${jobs:+--jobs "$jobs"}
  if [[ ! -e $real/repo.done ]]; then
    createrepo_c --database --compress-type bz2 --quiet "$real/repo" >/dev/null
    ln -sfn host-rpms "$real/installed-rpms"
    touch "$real/repo.done"
  fi
  real_archive=$(collected "$real/host" "$real/upgrade-check/archive")
  knowledge "$real" "$real/upgrade-check" "$real_archive"
fi

results=$(mktemp -d)
servers=()
cleanup() {
  for pid in "${servers[@]}"; do python3 "$top/tests/fixtures/fixture.py" stop "$pid" >/dev/null 2>&1; done
  [[ -n $keep ]] && mkdir -p "$keep" && cp -r "$results/." "$keep/"
  rm -rf -- "$results"
}
trap cleanup EXIT
serve() { # serve NAME FOLDER: sets NAME to the URL; the server's pid stays in this shell for the clean-up
  local served_url served_pid
  read -r served_url served_pid < <(python3 "$top/tests/fixtures/fixture.py" serve --background --keep-alive --timeout 3600 "$2")
  servers+=("$served_pid")
  printf -v "$1" '%s' "$served_url"
}
cases=() small_case=
if ((!real_only)); then
  serve url "$data/repo"
  serve two_url "$two"
  two_urls=${two_url%/}/small,${two_url%/}/large
  small_case=host$small_host-two-sources
  cases=("one-source|$url|$data/host|$archive|$data|$own/knowledge"
         "two-sources|$two_urls|$data/host|$archive|$data|$own/knowledge"
         "$small_case|$two_urls|$small_root|$small_archive|$data|$own/knowledge")
fi
real_case=
if [[ -n $real ]]; then
  serve real_url "$real/repo"
  real_case=real-records
  cases+=("$real_case|$real_url|$real/host|$real_archive|$real|$real/upgrade-check/knowledge")
fi
names=()
for entry in "${cases[@]}"; do
  IFS='|' read -r name urls host host_archive folder known <<<"$entry"
  names+=("$name")
  mkdir -p "$results/$name"
  "$top/tests/sandbox/run" --tree "$host" --ro "$folder" --share "$results/$name" -- \
    bash "${BASH_SOURCE[0]}" run "$host_archive" "$known" "$folder" "$urls" "$results/$name" "$runs" "$host"
done

if ((!real_only)); then
  echo "installed: $installed packages ($small_host on the small host); one source: $target packages;" \
    "two sources: 1100 and 17600 packages (SQLite with bzip2); $runs runs each"
fi
if [[ -n $real ]]; then
  echo "real records: $(wc -l <"$real/closure.txt") installed packages, $(find "$real/repo" -maxdepth 1 -name '*.rpm' | wc -l)" \
    "target packages (SQLite with bzip2), from $real_repodata; $runs runs each"
fi
VX_SMALL_CASE=$small_case VX_REAL_CASE=$real_case python3 - "$results" "$runs" "$max_ratio" "${names[@]}" <<'PY'
import datetime, json, os, re, statistics, sys
from pathlib import Path
results, runs, max_ratio, cases = Path(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
small_case, real_case = os.environ.get("VX_SMALL_CASE", ""), os.environ.get("VX_REAL_CASE", "")


def stamp(line):
    return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S,%f")


STAGES = ["unpack", "metadata store", "of which solver files", "solve", "of which classification",
          "requirement resolution", "result files", "rest of the process"]


def solver_runs(folder):
    """Run label -> the union of its repo2solv runs in seconds, from the wrapper's lines."""
    spans = {}
    path = folder / "solver-files"
    for line in (path.read_text().splitlines() if path.exists() else []):
        label, pid, what, ns = line.split()
        spans.setdefault(label, {}).setdefault(pid, {})[what] = int(ns) / 1e9
    union = {}
    for label, runs_of in spans.items():
        total, end = 0.0, None
        for begin, finish in sorted((r["start"], r["end"]) for r in runs_of.values() if len(r) == 2):
            if end is None or begin > end:
                total += finish - begin
                end = finish
            elif finish > end:
                total += finish - end
                end = finish
        union[label] = total
    return union


def stages_of(lines, whole, solver):
    """The stages of one run, from the first log line holding each mark; the solver files from
    their own runs (they run beside the fetches and expansions of the store)."""
    def at(text):
        return next(stamp(l) for l in lines if text in l)
    start, download, classification = stamp(lines[0]), at("start download source database ..."), at("classification ...")
    resolution, writing, done = (at("check dest package for every src package ..."), at("write the result files ..."),
                                 at("Check finished!"))
    return {"unpack": (download - start).total_seconds(),
            "metadata store": (classification - download).total_seconds(),
            "of which solver files": solver,
            "solve": (resolution - classification).total_seconds(),
            "of which classification": (at("official packages: ") - classification).total_seconds(),
            "requirement resolution": (writing - resolution).total_seconds(),
            "result files": (done - writing).total_seconds(),
            "rest of the process": whole - (done - start).total_seconds()}


report = {}
for case in cases:
    folder = results / case
    wall = {"check": [], "dnf-cold": [], "dnf-warm": []}
    for line in (folder / "times").read_text().splitlines():
        kind, micros = line.split()
        wall[kind].append(int(micros) / 1e6)
    stages = {name: [] for name in STAGES}
    solver = solver_runs(folder)
    for i in range(1, runs + 1):
        lines = [l for l in (folder / f"log-{i}").read_text().splitlines() if re.match(r"\d{4}-\d\d-\d\d ", l)]
        for name, value in stages_of(lines, wall["check"][i - 1], solver.get(str(i), 0.0)).items():
            stages[name].append(value)
    rss = {kind: max(int(v) for v in (folder / f"rss-{kind}").read_text().split() if v.isdigit())
           for kind in ("check", "dnf-cold", "dnf-warm")}
    r = json.loads((folder / "check_result.json").read_text())
    c = r["count_info"]
    text = (folder / "dnf.out").read_text()
    counts = re.findall(r"^(Install|Upgrade|Remove|Downgrade|Reinstall)\s+(\d+) Package", text, re.M)
    report[case] = {
        "wall": wall, "stages": stages, "rss": rss,
        "ratio": statistics.median(wall["check"]) / statistics.median(wall["dnf-cold"]),
        "ratio_min": min(wall["check"]) / min(wall["dnf-cold"]),
        "check": f"{c['src_to_dest_pkg_num']} replaced, {len(r['src_post_delete_pkg'])} without successor, "
                 f"{c['dest_extra_install_pkg_num']} new, {len(r['src_pre_delete_pkg'])} removed before the "
                 f"upgrade, {len(r['dest_pkg_url'])} package addresses",
        "dnf": ", ".join(f"{n} {k.lower()}" for k, n in counts) or "no transaction summary"}

width = 28
print(f"{'':<30}" + "".join(f"{case:>{width}}" for case in cases))


def row(label, values):
    print(f"{label:<30}" + "".join(f"{v:>{width}}" for v in values))


for kind, label in (("check", "upgrade-check (whole)"), ("dnf-cold", "dnf distro-sync (cold)"),
                    ("dnf-warm", "dnf distro-sync (warm)")):
    row(label + ", median", [f"{statistics.median(report[c]['wall'][kind]):.2f} s" for c in cases])
    row("  min / max", [f"{min(report[c]['wall'][kind]):.2f} / {max(report[c]['wall'][kind]):.2f} s"
                        for c in cases])
row("ratio check / dnf cold", [f"{report[c]['ratio']:.2f} ({report[c]['ratio_min']:.2f} minima)" for c in cases])
row("ratio check / dnf warm",
    [f"{statistics.median(report[c]['wall']['check']) / statistics.median(report[c]['wall']['dnf-warm']):.2f}"
     for c in cases])
for kind, label in (("check", "upgrade-check"), ("dnf-cold", "dnf cold"), ("dnf-warm", "dnf warm")):
    row(f"peak memory, {label}", [f"{report[c]['rss'][kind] / 1024:.0f} MiB" for c in cases])
print("stages of the check (median):")
for name in STAGES:
    row(("    " if name.startswith("of which") else "  ") + name,
        [f"{statistics.median(report[c]['stages'][name]):.2f} s" for c in cases])
for c in cases:
    print(f"{c}: check: {report[c]['check']}")
    print(f"{c}: dnf:   {report[c]['dnf']}")
if small_case:
    print(f"ratio upgrade-check / dnf cold {report[small_case]['ratio']:.2f}")
if real_case:
    print(f"ratio upgrade-check / dnf cold (real records) {report[real_case]['ratio']:.2f}")
failed = [c for c in cases if max_ratio and report[c]["ratio"] > float(max_ratio)]
for c in failed:
    print(f"upgrade_check_bench: {c}: ratio {report[c]['ratio']:.2f} is above {max_ratio}", file=sys.stderr)
sys.exit(1 if failed else 0)
PY
