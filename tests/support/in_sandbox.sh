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

# sample_host_sandbox OPTION... -- COMMAND...: tests/sandbox/run (under the caller's $top) with
# what a Debian machine lacks or must not run on a sample rpm host answered: bash's
# --rpm-requires (an "executable(...)" line per command a script names), yum (no package is
# available) and systemctl (success). OPTIONs and the command go on as tests/sandbox/run takes them.
sample_host_sandbox() {
  local bash_fake='if [ "$1" = --rpm-requires ]; then
  grep -v "^#" "$2" | awk "NF { print \"executable(\" \$1 \")\" }" | sort -u
  exit 0
fi
exec /usr/bin/bash.real "$@"'
  "$top/tests/sandbox/run" \
    --fake-cmd /usr/bin/bash.real:/usr/bin/bash --fake /usr/bin/bash:"$bash_fake" \
    --fake /usr/bin/yum:'echo "No package $3 available." >&2; exit 1' --fake /usr/bin/systemctl:'exit 0' "$@"
}

# lay_client_install: inside the sandbox, what cmake --install lays down for the collection
# (VERSION, the log configurations, a const.conf naming the collection's encodings), and the rpm
# database folder copied into the overlay's upper layer, the only place where rpm --rebuilddb can
# replace a folder by a rename.
lay_client_install() {
  mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log
  cp "$top/data/VERSION" /usr/lib/Velantrimox-upgrade/
  cp "$top/data/config/log/"*.conf /etc/Velantrimox/config/log/
  printf '[encoding]\nencoding = gbk, utf-8\n' > /etc/Velantrimox/config/const.conf
  cp -a /var/lib/rpm /var/lib/rpm.new && rm -rf /var/lib/rpm && mv /var/lib/rpm.new /var/lib/rpm
}

# serve_check_run_sample NAME: outside the sandbox, lays the sample of the check run
# (tests/uplift_probe/check/check_run_sample.py) in a new work folder and serves it on 127.0.0.1.
# Sets work (the folder, the sample in $work/sample), server_url and server_pid; on exit the
# server is stopped and the folder removed.
serve_check_run_sample() {
  work=$(mktemp -d "/tmp/vx-$1.XXXXXX")
  server_pid=
  trap '[[ -n $server_pid ]] && python3 "$top/tests/fixtures/fixture.py" stop "$server_pid" >/dev/null 2>&1; rm -rf -- "$work"' EXIT
  python3 "$top/tests/uplift_probe/check/check_run_sample.py" "$work/sample"
  read -r server_url server_pid < <(python3 "$top/tests/fixtures/fixture.py" serve --background \
    --timeout 600 "$work/sample")
}
