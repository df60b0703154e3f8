#!/usr/bin/env bash
# The demo, run inside the sandbox whose root is the sample source host with the tool
# installed: collect the host, solve its upgrade against the sample target repository and
# print the plan; the results are copied into the shared folder given as the second argument.
set -euo pipefail
sample=${1:?sample folder}
results=${2:-}
here=$(cd "$(dirname "$0")" && pwd)

echo "== Source host: $(cat /etc/redhat-release), $(rpm -qa | wc -l) installed packages"

echo "== Collecting the installed software: Velantrimox-client upgrade-check-collect"
Velantrimox-client upgrade-check-collect 2>&1 | sed 's/^/   | /'
task=$(ls -d /opt/Velantrimox-client/output/collect/collect-*/)
task=${task%/}
echo "   task directory $task:"
(cd "$task" && ls -l | sed 's/^/     /')
/usr/bin/python3 "$here/print_collection.py" "$task/package_gather_result.json" | sed 's/^/   /'

echo "== Collecting the in-house application's needs: Velantrimox-client compat-collect acme-server"
before=$(ls -d /opt/Velantrimox-client/output/collect/collect-*/)
Velantrimox-client compat-collect acme-server 2>&1 | sed 's/^/   | /'
compat=$(ls -d /opt/Velantrimox-client/output/collect/collect-*/ | grep -vxF "$before")
/usr/bin/python3 "$here/print_collection.py" "${compat%/}/package_gather_result.json" | sed 's/^/   /'

echo "== Solving the upgrade against the target repository: depsat_uplift_probe"
work=/opt/Velantrimox-upgrade/output/demo
mkdir -p "$work"
cp "$sample/repo/repo.solv" "$work/repo.solv"
/usr/local/Velantrimox-runtime/bin/depsat_uplift_probe x86_64 "$work/check_result.json" NOT_FOUND \
  "$task/current.solv" "$work/repo.solv" | sed 's/^/   | /'
/usr/bin/python3 "$here/print_plan.py" "$work/check_result.json"

# What the run produced, handed out of the sandbox (which vanishes with everything else).
if [[ -n $results ]]; then
  cp -a /opt/Velantrimox-client/output/collect "$results/collect"
  cp -a "$work/check_result.json" "$results/"
  cp -a /var/log/Velantrimox-client "$results/logs" 2>/dev/null || true
fi
