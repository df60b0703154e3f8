# Sourced by the test scripts that run a test program inside the sandbox at the real fixed paths.
# require_root_and_built NAME PROGRAM: the sandbox needs root, so without it the script reports
# itself skipped (status 77) and ends; a PROGRAM that is not built is a failure.
require_root_and_built() {
  local name=$1 program=$2
  if [[ $(id -u) != 0 ]]; then
    echo "$name: needs root, skipped"
    exit 77  # CTest reports it as skipped
  fi
  if [[ ! -x $program ]]; then
    echo "$name: $program is not built" >&2
    exit 1
  fi
}
