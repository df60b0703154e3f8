#!/usr/bin/env bash
# The test transaction's script on a stand-in of the package manager's library (a "dnf" package
# put first on PYTHONPATH, written from the calls the script makes), for the outcomes that the
# real dnf cannot be led into here: rpm check messages, a test run that reports errors with and
# without the callback's messages, a summary, a refused command line and a failed download. The
# real dnf runs in check_sandbox_test.sh.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"
use_shell_checks
work=$(mktemp -d /tmp/vx-kiv-transaction.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
lib=$work/lib/dnf
mkdir -p "$lib/cli" "$lib/yum"
cat > "$lib/__init__.py" <<'EOF'
import json, os
CASE = json.loads(os.environ["VX_CASE"])
EOF
cat > "$lib/exceptions.py" <<'EOF'
class Error(Exception):
    def __init__(self, value=None):
        super().__init__(value)
        self.value = value
    def __str__(self):
        return "" if self.value is None else str(self.value)
class DepsolveError(Error): pass
class TransactionCheckError(Error): pass
EOF
cat > "$lib/conf.py" <<'EOF'
class Conf:
    persistdir = "/persist"
    exit_on_lock = False
EOF
cat > "$lib/i18n.py" <<'EOF'
def _(text):
    return text
def ucd(value):
    return str(value)
EOF
cat > "$lib/lock.py" <<'EOF'
import contextlib
from dnf import CASE
@contextlib.contextmanager
def build_rpmdb_lock(persistdir, exit_on_lock):
    CASE.setdefault("calls", []).append("lock %s %s" % (persistdir, exit_on_lock))
    yield
EOF
cat > "$lib/cli/__init__.py" <<'EOF'
from dnf.exceptions import Error
class CliError(Error): pass
EOF
: > "$lib/cli/progress.py"
cat > "$lib/cli/output.py" <<'EOF'
class Output:
    def __init__(self, base, conf):
        pass
EOF
cat > "$lib/cli/cli.py" <<'EOF'
import sys
from dnf import CASE
import dnf.cli
import dnf.exceptions

class _Ts:
    def order(self): pass
    def clean(self): pass
    def test(self, cb): return CASE.get("tserrors", [])

class _Transaction:
    install_set = {"vxapp-2.0"}
    def _populate_rpm_ts(self, ts): pass

class BaseCli:
    def __init__(self, conf):
        self.conf = conf
        self._ts = _Ts()
        self.transaction = _Transaction()
    def fill_sack(self): pass
    def resolve(self, allow_erasing=False):
        if CASE.get("depsolve"):
            raise dnf.exceptions.DepsolveError(CASE["depsolve"])
    def download_packages(self, pkglist):
        if CASE.get("download"):
            raise dnf.exceptions.Error(CASE["download"])
    def _run_rpm_check(self): return CASE.get("check", [])
    def _trans_error_summary(self, text): return CASE.get("summary", "")

class Cli:
    def __init__(self, base): pass
    def configure(self, args):
        print("configured with", args, file=sys.stderr)
        if CASE.get("cli"):
            raise dnf.cli.CliError(CASE["cli"])
    def run(self): pass
EOF
: > "$lib/yum/__init__.py"
cat > "$lib/yum/rpmtrans.py" <<'EOF'
from dnf import CASE
class RPMTransaction:
    def __init__(self, base, test=False):
        assert test
    def _scriptOutput(self):
        return CASE.get("script_output", "")
if "messages" in CASE:
    RPMTransaction.messages = lambda self: CASE["messages"]
EOF

run_script() {  # run_script CASE_JSON: the script's result line
  VX_CASE=$1 PYTHONPATH=$work/lib /usr/bin/python3 "$top/data/kiv/check/check_transaction.py" upgrade -y 2>/dev/null
}
expect_eq "$(run_script '{}')" '{"outcome": "passed", "messages": [["info", "Running transaction success"]], "error": ""}' \
  "a passing test run"
expect_eq "$(run_script '{"check": ["m1", "m2"]}')" \
  '{"outcome": "failed", "messages": [["error", "m1"], ["error", "m2"], ["error", ""]], "error": ""}' "rpm check messages"
expect_eq "$(run_script '{"tserrors": ["e1", "e2"], "messages": ["out 1", "out 2"], "summary": "Disk needs"}')" \
  '{"outcome": "failed", "messages": [["info", "out 1"], ["info", "out 2"], ["error", "Transaction test error:\n  e1\n  e2\n\nDisk needs"]], "error": ""}' \
  "test errors with the callback's messages"
expect_eq "$(run_script '{"tserrors": ["e1"], "script_output": "s1\ns2\n"}')" \
  '{"outcome": "failed", "messages": [["info", "s1"], ["info", "s2"], ["error", "Transaction test error:\n  e1\n"]], "error": ""}' \
  "test errors with the script output"
expect_eq "$(run_script '{"tserrors": ["e1"]}')" \
  '{"outcome": "failed", "messages": [["error", "Transaction test error:\n  e1\n"]], "error": ""}' "an empty script output"
expect_eq "$(run_script '{"cli": "bad command"}')" '{"outcome": "failed", "messages": [["error", "bad command"]], "error": ""}' \
  "a refused command line"
expect_eq "$(run_script '{"depsolve": "Problem: x"}')" '{"outcome": "failed", "messages": [["error", "Problem: x"]], "error": ""}' \
  "a dependency problem"
expect_eq "$(run_script '{"download": "Curl error"}')" \
  '{"outcome": "error", "messages": [], "error": "dnf.exceptions.Error: Curl error"}' "a failed download"
# The library's output stays off standard output.
expect_eq "$(VX_CASE='{}' PYTHONPATH=$work/lib /usr/bin/python3 "$top/data/kiv/check/check_transaction.py" upgrade 2>&1 >/dev/null)" \
  "configured with ['upgrade']" "the library's output on standard error"
end_checks
