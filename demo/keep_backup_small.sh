#!/usr/bin/env bash
# keep_backup_small.sh WORKSPACE STORE: the backup of a sample host laid into tests/sandbox/run
# saves that host alone. The sandbox is a copy of this machine, whose own large trees are no part
# of the host: exclude_dir of /etc/pev/pev.conf is set to every folder below /usr, /usr/lib, /var,
# /var/lib and /opt that the host does not hold, and to the module trees of kernels other than
# `uname -r` (links are not excluded: they are saved as links). WORKSPACE and STORE stay out of it.
set -euo pipefail
workspace=${1:?workspace} store=${2:?store}
keep="^/(usr/lib|usr/lib/modules|usr/lib/modules/$(uname -r)|var/lib|var/lib/rpm|var/log|opt/pev"
keep+='|opt/Velantrimox-upgrade|opt/Velantrimox-client)$'
list=()
for entry in /usr/* /usr/lib/* /usr/lib/modules/* /var/* /var/lib/* /opt/*; do
  [[ -L $entry || ! -d $entry || $entry =~ $keep ]] && continue
  [[ $entry == "$workspace" || $entry == "$store" ]] && continue
  list+=("$entry")
done
joined=$(IFS=';' && echo "${list[*]}")
sed -i "s|^exclude_dir *=.*|exclude_dir = $joined|" /etc/pev/pev.conf
