#!/usr/bin/env bash
# The demo, run inside the sandbox whose root is the sample source host with the tool
# installed: collect the host, solve its upgrade against the sample target repository and
# print the plan.
set -euo pipefail
sample=${1:?sample folder}
here=$(cd "$(dirname "$0")" && pwd)

echo "== Source host: $(cat /etc/redhat-release), $(rpm -qa | wc -l) installed packages"

echo "== Collecting the installed software: Velantrimox-client upgrade-check-collect"
Velantrimox-client upgrade-check-collect 2>&1 | grep -v "current/total" | sed 's/^/   | /'
task=$(ls -d /opt/Velantrimox-client/output/collect/collect-*/)
task=${task%/}
echo "   task directory $task:"
(cd "$task" && ls -l | sed 's/^/     /')
/usr/bin/python3 "$here/print_collection.py" "$task/package_gather_result.json" | sed 's/^/   /'

echo "== Collecting the in-house application's needs: Velantrimox-client compat-collect acme-server"
before=$(ls -d /opt/Velantrimox-client/output/collect/collect-*/)
Velantrimox-client compat-collect acme-server 2>&1 | grep -v "current/total" | sed 's/^/   | /'
compat=$(ls -d /opt/Velantrimox-client/output/collect/collect-*/ | grep -vxF "$before")
/usr/bin/python3 "$here/print_collection.py" "${compat%/}/package_gather_result.json" | sed 's/^/   /'

echo "== Solving the upgrade against the target repository: depsat_uplift_probe"
work=/opt/Velantrimox-upgrade/output/demo
mkdir -p "$work"
cp "$sample/repo/repo.solv" "$work/repo.solv"
/usr/local/Velantrimox-runtime/bin/depsat_uplift_probe x86_64 "$work/check_result.json" NOT_FOUND \
  "$task/current.solv" "$work/repo.solv" | sed 's/^/   | /'
/usr/bin/python3 "$here/print_plan.py" "$work/check_result.json"
