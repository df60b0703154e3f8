#!/usr/bin/env bash
# The actors' settings file as cmake --install lays it, inside a disposable copy of this machine:
# check_actor_config.ini at the place the actors read it from, with its sections and values, and
# a pre-env-check run whose actors find it there.
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
prog=$bin/src/programs/Velantrimox-upgrade-check
ini=/usr/lib/Velantrimox-upgrade/env_check/check_scheduler/check_actor_config.ini

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$src/tests/support/in_sandbox.sh"
  [[ -x $prog ]] || { echo "missing $prog" >&2; exit 1; }
  rerun_in_sandbox
  exit
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$bin" >/tmp/install.out 2>&1 || { tail -5 /tmp/install.out >&2; exit 1; }
[[ -f $ini ]] || fail "no $ini"
[[ $(stat -c %a "$ini") == 640 ]] || fail "mode of $ini: $(stat -c %a "$ini")"
python3 - "$ini" <<'PY' || fail "the sections and values of $ini"
import configparser, sys
c = configparser.ConfigParser()
c.read(sys.argv[1])
assert c.sections() == ["check", "btrfscheckactor", "multiversionpackagecheckactor"], c.sections()
assert c.get("check", "min_big_file_limit") == "5120"
assert c.get("btrfscheckactor", "allowlist") == ""
assert "gpg-pubkey" in c.get("multiversionpackagecheckactor", "allowlist").split(",")
PY

# The pre-upgrade checks read it: no actor reports it missing.
uuid=5c4f3a2e-0c1d-11ef-9a7b-0242ac120003
printf '{"report_uuid": "%s", "task_type": "pre_system_upgrade", "id": 1, "system_detail_info": {}}' "$uuid" \
  >/tmp/node.json
Velantrimox-upgrade-check pre-env-check -er /tmp/node.json >/tmp/pre.out 2>&1
report=/opt/Velantrimox-upgrade/output/upgrade-check/$uuid/pre_env_check-$uuid.json
[[ -f $report ]] || fail "no report: $(tail -5 /tmp/pre.out)"
grep -q "MultiVersionPackageCheckActor" "$report" || fail "the multi-version check did not run"
grep -rh "file $ini not found" /var/log/Velantrimox-upgrade/ && fail "an actor did not find $ini"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "actor settings file: ok"
