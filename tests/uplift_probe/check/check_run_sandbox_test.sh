#!/usr/bin/env bash
# The whole software check run (SoftwareCheck::run) inside the sandbox on the sample CentOS 7
# host: the real collection by Velantrimox-client upgrade-check-collect, then the CheckRunSandbox
# cases of probe_tests with the real depsat_uplift_probe at its fixed path. The target store is
# laid out as a download of the sample repository leaves it, its url_path.json naming the
# repository as the fixture builder's HTTP server serves it on 127.0.0.1; afterwards every
# download address of the check result is fetched from that server and its size and SHA-256
# compared with the entry. VX_CHECK_WRITE=1 writes the expected files.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
tests_bin=$build/tests/probe_tests
client=$build/src/programs/Velantrimox-client
solver=$build/src/solver/depsat_uplift_probe
expected=$top/tests/uplift_probe/check/expected_run

. "$top/tests/support/in_sandbox.sh"
if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built check_run_sandbox_test "$tests_bin"
  require_root_and_built check_run_sandbox_test "$client"
  require_root_and_built check_run_sandbox_test "$solver"
  serve_check_run_sample check-run-sandbox
  share=()
  [[ ${VX_CHECK_WRITE:-} == 1 ]] && share=(--share "$expected")
  check_run_options "$solver"
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build \
    rerun_in_sandbox --sample-host "${sandbox_options[@]}" "${share[@]}" --env VX_CHECK_WRITE="${VX_CHECK_WRITE:-}" \
    -- "$work/sample"
  exit
fi

# Inside: what cmake --install lays down for the client, the collection, then the check.
sample=$1
run_sample_check "$client" "$tests_bin" "$sample"
# Every planned package can be fetched at its address, with the size and checksum recorded.
python3 - /opt/Velantrimox-upgrade/output/upgrade-check/sample-job/check_result-sample-job.json <<'PY'
import hashlib, json, sys, urllib.request
entries = json.load(open(sys.argv[1]))["dest_pkg_url"]
assert entries, "no download addresses"
for name, entry in entries.items():
    with urllib.request.urlopen(entry["url"], timeout=30) as answer:
        data = answer.read()
    assert entry["url"].endswith("/repo/" + name), entry["url"]
    assert len(data) == entry["size_package"], (name, len(data), entry["size_package"])
    assert hashlib.sha256(data).hexdigest() == entry["checksum"], name
print(f"{len(entries)} download addresses fetched and verified")
PY
