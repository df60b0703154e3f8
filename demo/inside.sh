#!/usr/bin/env bash
# The demo, run inside the sandbox whose root is the sample source host with the tool
# installed: collect the host, solve its upgrade against the sample target repository and
# print the plan.
set -euo pipefail
sample=${1:?sample folder}
here=$(cd "$(dirname "$0")" && pwd)

echo "== Source host: $(cat /etc/redhat-release), $(rpm -qa | wc -l) installed packages"

work=/opt/Velantrimox-upgrade/output/demo
mkdir -p "$work"
echo "== Collecting the installed software"
rpmdb2solv -r / > "$work/current.solv"

echo "== Solving the upgrade against the target repository"
cp "$sample/repo/repo.solv" "$work/repo.solv"
/usr/local/Velantrimox-runtime/bin/depsat_uplift_probe x86_64 "$work/check_result.json" NOT_FOUND \
  "$work/current.solv" "$work/repo.solv"
/usr/bin/python3 "$here/print_plan.py" "$work/check_result.json"
