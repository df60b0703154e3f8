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
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build \
    rerun_in_sandbox --sample-host --tree "$work/sample/host" --ro "$work/sample" "${share[@]}" \
    --fake /usr/sbin/dmidecode:'echo "# dmidecode 3.3"' --fake /usr/bin/systemd-detect-virt:'echo kvm' \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/rpmdb2solv:/usr/bin/rpmdb2solv \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/depsat_uplift_probe:"$solver" \
    --env VX_CHECK_SANDBOX=1 --env VX_CHECK_WRITE="${VX_CHECK_WRITE:-}" \
    --env VX_CHECK_REPO_URL="${server_url}repo" \
    -- "$work/sample"
  exit
fi

# Inside: what cmake --install lays down for the client, the collection, then the check.
sample=$1
lay_client_install
"$client" upgrade-check-collect > /tmp/collect.out 2>&1 || { cat /tmp/collect.out >&2; exit 1; }
# The target store at a fixed path, so that the result files name the same databases every run.
store=/opt/Velantrimox-upgrade/sample-run-store
mkdir -p "$store" && cp -r "$sample/store/"* "$store/"
printf '{"%s": "%s"}' "$VX_CHECK_REPO_URL" "$store/source/tessarion" > "$store/source/url_path.json"
"$tests_bin" --gtest_filter='CheckRunSandbox.*' </dev/null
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
