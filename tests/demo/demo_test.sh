#!/usr/bin/env bash
# The demo road as the README runs it (scripts/demo on the build under test, its build step
# skipped), twice on the same sandboxed host: each run collects the sample host, checks it against
# the sample repository served on 127.0.0.1, downloads the target packages and checks their files,
# and prints the verdict; the second run works beside what the first one left. Then the verdict
# printer on a check result that holds every kind of entry.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}

. "$top/tests/support/in_sandbox.sh"
for program in src/programs/Velantrimox-client src/programs/Velantrimox-upgrade-check \
  src/solver/depsat_uplift_probe src/solver/depsat_doc_clash; do
  require_root_and_built demo_test "$build/$program"
done
work=$(mktemp -d /tmp/vx-demo-test.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

out=$work/out
VX_BUILD_DIR=$build VX_DEMO_NO_BUILD=1 VX_DEMO_RUNS=2 VX_DEMO_OUTPUT=$out \
  "$top/scripts/demo" >"$work/demo.log" 2>&1
status=$?
if [[ $status != 0 ]]; then
  tail -n 60 "$work/demo.log" >&2
  fail "scripts/demo ended with status $status"
  exit 1
fi

# The last line is the verdict of both roads, with the results folder beside it.
want_last="== Verdict: the sample host's upgrade check says \"failed (1 high-level finding must be dealt with first)\"; the in-place road passed: the check says \"success\", and pre-upgrade, upgrade and pre-rollback are done; results: $(realpath -m -- "$out")"
[[ $(tail -n 1 "$work/demo.log") == "$want_last" ]] || fail "the demo's last line: $(tail -n 1 "$work/demo.log")"

# The verdict of each run, as printed, with the job identifier masked.
for run in 1 2; do
  awk -v run="$run" '
    /^=================== Run / { on = ($3 == run) }
    on && /^== The verdict / { verdict = 1; next }
    on && verdict && /^== / { verdict = 0 }
    on && verdict { print }
  ' "$work/demo.log" | sed -E 's/job [0-9a-f-]{36}/job JOB/' >"$work/verdict-$run"
done
cat >"$work/verdict.want" <<'EOF'
   Verdict: failed (1 high-level finding must be dealt with first)
   centos7.9 -> Tessarion22.03-LTS on x86_64, job JOB
   Installed packages checked: 9, target packages to install: 5

   Upgraded (4):
     glibc-2.17-317.el7.x86_64 -> glibc-2.34-100.ts22.x86_64
     openssl-libs-1.0.2k-19.el7.x86_64 -> openssl-libs-1.1.1m-15.ts22.x86_64
     bash-4.2.46-34.el7.x86_64 -> bash-5.1.8-6.ts22.x86_64
     httpd-2.4.6-95.el7.x86_64 -> httpd-2.4.51-9.ts22.x86_64

   Replaced by a package of another name (1):
     net-tools-2.0-0.25.20131004git.el7.x86_64 -> iproute-tools-6.1-1.ts22.x86_64

   Removed before the upgrade (2):
     acme-server-3.1-2.el7.x86_64
         why: require conflict: nothing provides libacme.so.4()(64bit) needed by acme-server-4.0-1.ts22.x86_64
     legacy-monitor-1.3-1.el7.x86_64
         why: file conflict with iproute-tools-6.1-1.ts22.x86_64: /usr/share/hwdata/oui.txt

   No successor in the target, removed after the upgrade (2):
     acme-core-libs-3.1-2.el7.x86_64 (clear environment, not found update pkg)
     python-2.7.5-89.el7.x86_64 (clear environment, not found update pkg)

   File conflicts found (1):
     legacy-monitor-1.3-1.el7.x86_64 and iproute-tools-6.1-1.ts22.x86_64: /usr/share/hwdata/oui.txt (medium)

   Other findings (1):
     [high] config_require: require missing: grub2-common: grub2-common >= 1:2.04-8
EOF
for run in 1 2; do
  diff -u "$work/verdict.want" "$work/verdict-$run" >"$work/verdict-$run.diff" ||
    fail "the verdict of run $run: $(cat "$work/verdict-$run.diff")"
done

# Each run's job: its collection (folder and archive), its result files, its commands as logged.
mapfile -t jobs < <(sed -nE 's/^   collection ([0-9a-f-]{36}): .*/\1/p' "$work/demo.log")
[[ ${#jobs[@]} == 2 && ${jobs[0]} != "${jobs[1]}" ]] || fail "two runs, two jobs: ${jobs[*]}"
log=$out/logs/Velantrimox-upgrade/upgrade-check.log
for job in "${jobs[@]}"; do
  [[ -d $out/collect/collect-$job && -f $out/collect/collect-$job.tar.gz ]] || fail "collection of job $job"
  for file in "check_result-$job.json" "upgrade-$job.json" "rpm_dep-$job.txt"; do
    [[ -f $out/upgrade-check/$job/$file ]] || fail "job $job left no $file"
  done
  # Backed up by the file conflict check before it amended the result.
  [[ -f $out/upgrade-check-debug/$job/check_result-$job.json ]] || fail "job $job: no backed-up check result"
  [[ -s $out/upgrade-check-debug/$job/file_conflict ]] || fail "job $job: no file conflict findings"
  grep -q "upgrade-check download-upgrade-pkg -d $job -c /opt/Velantrimox-upgrade/output/upgrade-check/$job/check_result-$job.json -p " \
    "$log" || fail "job $job: no download line in $log"
done
# Four collections in all: the software and the application collection of each run.
archives=$(find "$out/collect" -maxdepth 1 -name 'collect-*.tar.gz' | wc -l)
[[ $archives == 4 ]] || fail "collection archives: $archives, not 4"
[[ $(ls "$out/upgrade-check") == "$(printf '%s\n' "${jobs[@]}" | sort)" ]] ||
  fail "job folders: $(ls "$out/upgrade-check")"

# The download folder after the second run: exactly the five target packages of its check result,
# each as the result's checksum says (the first run's files removed, not mixed in).
python3 - "$out/upgrade-check/${jobs[1]}/check_result-${jobs[1]}.json" "$out/upgrade-pkgs" <<'PY' ||
import hashlib, json, os, sys
result = json.load(open(sys.argv[1]))
urls = result["dest_pkg_url"]
names = sorted(os.listdir(sys.argv[2]))
want = ["bash-5.1.8-6.ts22.x86_64.rpm", "glibc-2.34-100.ts22.x86_64.rpm", "httpd-2.4.51-9.ts22.x86_64.rpm",
        "iproute-tools-6.1-1.ts22.x86_64.rpm", "openssl-libs-1.1.1m-15.ts22.x86_64.rpm"]
assert names == want, names
assert sorted(urls) == want, sorted(urls)
for name in names:
    assert urls[name]["url"].startswith("http://127.0.0.1:"), urls[name]["url"]
    with open(os.path.join(sys.argv[2], name), "rb") as f:
        assert hashlib.sha256(f.read()).hexdigest() == urls[name]["checksum"], name
assert result["summary"]["job_id"] == os.path.basename(os.path.dirname(sys.argv[1]))
PY
  fail "the downloaded packages of the second run"

# The printer on a check result with an entry of every kind (members missing count as empty).
cat >"$work/every.json" <<'EOF'
{"summary": {"src_os": "centos7.9", "target_os": "Tessarion22.03-LTS", "arch": "aarch64",
             "job_id": "j-1", "result": "success"},
 "count_info": {"src_pkg_num": 7, "dest_pkg_num": 6},
 "error_information": [
   {"src_pkg": "a-1-1.x86_64", "dest_pkg": "b-2-1.x86_64", "conflict_details": ["/etc/x", "/etc/y"],
    "conflict_type": "file_conflict", "level": 1},
   {"src_pkg": "c-1-1.x86_64", "dest_pkg": "", "conflict_details": "c-tools: c-tools = 2",
    "conflict_type": "require_missing", "level": 2}],
 "src_reserve_pkg": ["r-1-1.x86_64"], "src_pre_delete_pkg": ["a-1-1.x86_64", "q-1-1.x86_64"],
 "src_post_delete_pkg": ["q-1-1.x86_64", "p-1-1.x86_64"], "src_swap_pkg": ["s-1-1.x86_64"],
 "src_to_dest_pkg": [{"src_pkg": "u-1-1.x86_64", "dest_pkg": ["u-2-1.x86_64.rpm"]},
                     {"src_pkg": "v-1-1.x86_64", "dest_pkg": ["v-core-2-1.x86_64.rpm", "v-libs-2-1.x86_64.rpm"]}],
 "src_to_qzpkgs_pkg": [{"src_pkg": "k-1-1.x86_64", "dest_pkg": ["k-3-1.x86_64.rpm"]}],
 "dest_extra_install_pkg": ["e-1-1.x86_64.rpm"],
 "src_delete_pkg_reason": {"q-1-1.x86_64": "pre delete", "p-1-1.x86_64": "clear environment"},
 "dest_low_version_pkg": [["l-5-1.x86_64", "l-4-1.x86_64.rpm"]]}
EOF
cat >"$work/every.want" <<'EOF'
Verdict: success
centos7.9 -> Tessarion22.03-LTS on aarch64, job j-1
Installed packages checked: 7, target packages to install: 6

Upgraded (1):
  u-1-1.x86_64 -> u-2-1.x86_64

Replaced by a package of another name (1):
  v-1-1.x86_64 -> v-core-2-1.x86_64, v-libs-2-1.x86_64

Swapped for the target's own package (1):
  s-1-1.x86_64

Kept as they are (reserved) (1):
  r-1-1.x86_64

Removed before the upgrade (2):
  a-1-1.x86_64
      why: file conflict with b-2-1.x86_64: /etc/x, /etc/y
  q-1-1.x86_64
      why: pre delete

No successor in the target, removed after the upgrade (1):
  p-1-1.x86_64 (clear environment)

From the extra repository (1):
  k-1-1.x86_64 -> k-3-1.x86_64

Installed in addition (1):
  e-1-1.x86_64

Target has only a lower version (1):
  l-5-1.x86_64 (target l-4-1.x86_64)

File conflicts found (1):
  a-1-1.x86_64 and b-2-1.x86_64: /etc/x, /etc/y (low)

Other findings (1):
  [medium] c-1-1.x86_64: require missing: c-tools: c-tools = 2
EOF
python3 "$top/demo/print_plan.py" "$work/every.json" >"$work/every.got" 2>&1 || fail "print_plan.py failed"
diff -u "$work/every.want" "$work/every.got" >"$work/every.diff" || fail "print_plan.py: $(cat "$work/every.diff")"
printf '{"summary": {"result": "success"}}' >"$work/bare.json"
python3 "$top/demo/print_plan.py" "$work/bare.json" >"$work/bare.got" 2>&1 ||
  fail "print_plan.py on a bare result: $(cat "$work/bare.got")"

exit $((failures > 0))
