#!/usr/bin/env bash
# The pre-upgrade download on an OTHERS source, whose file conflict check follows, over the job
# that the whole software check run leaves (tests/uplift_probe/check/check_run_sandbox_test.sh):
# the sample CentOS 7 host collected by the real Velantrimox-client, the CheckRunSandbox cases of
# probe_tests writing the check result, then tests/upgrade/prior_uplift/prior_uplift_driver
# download_rpm fetching every package it names from 127.0.0.1 and running the real
# depsat_doc_clash at its fixed path.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
tests_bin=$build/tests/probe_tests
client=$build/src/programs/Velantrimox-client
solver=$build/src/solver/depsat_uplift_probe
clash=$build/src/solver/depsat_doc_clash
driver=$build/tests/prior_uplift_driver

. "$top/tests/support/in_sandbox.sh"
if [[ -z ${VX_SANDBOX:-} ]]; then
  for program in "$tests_bin" "$client" "$solver" "$clash" "$driver"; do
    require_root_and_built prior_uplift_conflict_sandbox_test "$program"
  done
  serve_check_run_sample prior-uplift-conflict
  check_run_options "$solver"
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build rerun_in_sandbox --sample-host "${sandbox_options[@]}" \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/depsat_doc_clash:"$clash" -- "$work/sample"
  exit
fi

# Inside: the collection and the check run as check_run_sandbox_test.sh makes them, then the step.
sample=$1
run_sample_check "$client" "$tests_bin" "$sample" >/tmp/check.out 2>&1 || { tail -30 /tmp/check.out >&2; exit 1; }

result=/opt/Velantrimox-upgrade/output/upgrade-check/sample-job/check_result-sample-job.json
# The check ran the collection as the job "sample-job": its archive under that name.
collected=(/opt/Velantrimox-client/output/collect/collect-*.tar.gz)
cp "${collected[0]}" /opt/Velantrimox-client/output/collect/collect-sample-job.tar.gz
# depsat_doc_clash reads only below the tool's folders: the workspace of the stage lies there.
ws=/opt/Velantrimox-upgrade/pre-upgrade-workspace
mkdir -p "$ws/pev-upgrade/rpms" /etc/pev
printf '[log]\nlog_level = info\n' >/etc/pev/pev.conf
status=0
"$driver" download_rpm workspace=$ws target_os_dir=$ws rpm_dir=$ws/pev-upgrade/rpms \
  download_url_path=$ws/pev-upgrade/download_url.txt check_result_path=$result src_os_type=OTHERS \
  >/tmp/download.out 2>&1 </dev/null || status=$?
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[[ $status == 0 ]] || fail "download_rpm: status $status"
for line in "[download_rpm] - rpms sha256 check success and no need to retry download, num: " \
  "[download_rpm] - start check file conflicts" "[download_rpm] - check results are re-saved: $result" \
  "[download_rpm] - check file conflicts finished"; do
  grep -qF -- "$line" /tmp/download.out || fail "no line holding '$line'"
done
python3 - "$result" "$ws/pev-upgrade/rpms" <<'PY' || fail "the check result and the package folder disagree"
import json, os, sys
names = set(json.load(open(sys.argv[1]))["dest_pkg_url"])
files = {n for n in os.listdir(sys.argv[2]) if n.endswith(".rpm")}
assert files and files <= names, (sorted(files), sorted(names))
print(f"{len(files)} package files kept of {len(names)} named")
PY
if ((failures)); then
  tail -40 /tmp/download.out >&2
  exit 1
fi
echo "prior_uplift_conflict_sandbox_test: all passed"
