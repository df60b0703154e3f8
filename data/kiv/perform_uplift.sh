#!/bin/bash
# The upgrade of this system by dnf, run by `Velantrimox-upgrade pre-upgrade` (the running
# system, or a new root with --chroot install), by the 99kiv boot module and, inside the second
# root, by the double-region upgrade.
#
#   perform_uplift.sh [retry] [--chroot install | --double_region]
#   perform_uplift.sh --chroot_entry  (after --chroot install, once the command wrote the new
#                                      root's completion record: the entry of the switch)
#   perform_uplift.sh --new_default   (after the upgrade: the new kernel's entry the default)
#
# With --double_region (inside the chroot of the second root) the upgrade ends with the default
# entry that boots the second root (second_root_entry).
#   perform_uplift.sh --old_default   (after a switch to the new root undone or refused at boot:
#                                      the entry of before the upgrade the default again)
#
# Three steps, each with its item in the retry file: construct_dnf_in_system (dnf present and
# the repositories readable), remove_conflict_rpm (the packages that block the upgrade, listed
# in a file before any of them is removed) and perform_uplift_with_dnf (the upgrade itself). An
# item turns "0" only after its step is complete and synced, by an atomic replace of the retry
# file; with "retry" a step at "0" is skipped, every other step runs whole again. Status 0 when
# every step is done. With --chroot install the old system's configuration is then carried into
# the new root (carry_config); the command then writes the new root's completion record
# (.pre-upgrade-complete, whose first line is "pre-upgrade-complete 1"), and --chroot_entry makes
# the entry of the switch only for a new root that holds it.
set -u

kiv_dir=${KIV_DIR:-/opt/kiv}
kiv_conf=${KIV_CONF:-/etc/kiv/kiv.conf}
retry_file=$kiv_dir/.kiv_retry_file
conflict_list=$kiv_dir/.kiv_conflict_rpmlist
source_rpmlist=$kiv_dir/.kiv_source_rpmlist
chroot_started=$kiv_dir/.kiv_chroot_started
chroot_done=$kiv_dir/.kiv_chroot_done
chroot_carried=$kiv_dir/.kiv_chroot_carried
# The completion record of the new root, in its top folder, and its first line.
tree_record=.pre-upgrade-complete
tree_record_header="pre-upgrade-complete 1"
# The kernel of the default entry before finish_chroot made the entry of the switch the default.
default_before=$kiv_dir/.kiv_default_before
check_result=$kiv_dir/check_result
log_file=${KIV_UPLIFT_LOG:-/var/log/kiv-uplift.log}
# A failed dnf run (lock held, repository unreachable) is tried again this many times in all,
# with this pause in seconds between the tries.
dnf_tries=${KIV_DNF_TRIES:-3}
dnf_pause=${KIV_DNF_PAUSE:-10}
dnf=${KIV_DNF:-dnf}
# The in-place road's client, which carries the old system's configuration into a new root.
client=${KIV_CLIENT:-Velantrimox-client}
# Test-only: the folder that stands for the old system (the running root), and the mount table.
old_root=${KIV_OLD_ROOT:-/}
mountinfo=${KIV_MOUNTINFO:-/proc/self/mountinfo}

log() {
  local line
  line="$(date '+%Y-%m-%d %H:%M:%S') perform_uplift: $*"
  echo "$line" >&2
  { echo "$line" >>"$log_file"; } 2>/dev/null || true
}

# ---- kiv.conf
# conf_value KEY: the value of KEY in kiv.conf as the command's line reader reads it (the
# transaction check reads distro_sync and save_rpm so, wherever they stand): lines end at "\n", "\r\n" or a lone "\r"; those that begin with "#" or "[" are passed
# over; of the others holding "=", the first whose text before the first "=" is KEY (white space
# around it removed) gives the text between its first and second "=", white space around it
# removed. Nothing when the file or the key is missing.
conf_value() {
  [ -r "$kiv_conf" ] || return 0
  # (the empty line between "\r" and "\n" is passed over; awk reads to the end, so that tr is never
  # cut off)
  tr '\r' '\n' <"$kiv_conf" | awk -F= -v key="$1" '
    /^[#[]/ || NF < 2 { next }
    {
      name = $1; value = $2
      gsub(/^[ \t\r\n\f\v]+|[ \t\r\n\f\v]+$/, "", name); gsub(/^[ \t\r\n\f\v]+|[ \t\r\n\f\v]+$/, "", value)
      if (!found && name == key) { print value; found = 1 }
    }'
}

# ini_value SECTION KEY: KEY of [SECTION] in kiv.conf as the command's INI reader reads it (the
# boot library's pev_conf_value, of lib-common.sh beside KIV_PEV_LIB's lib.sh); status 1, logged,
# when that library can not be read.
pev_common=${KIV_PEV_LIB:-/opt/pev/dracut/99pev/lib.sh}
pev_common=${pev_common%/*}/lib-common.sh
ini_value() {
  if ! command -v pev_conf_value >/dev/null; then
    # shellcheck source=/dev/null
    . "$pev_common" || {
      log "can not read $pev_common, the reader of kiv.conf"
      return 1
    }
  fi
  pev_conf_value "$kiv_conf" "$1" "$2" lenient
}

# upgrade_args: the dnf arguments of the upgrade, one a line: "distro-sync" for a distro_sync of
# True, true or TRUE, else "upgrade" (False, false, FALSE, missing or empty), then
# "--allowerasing", "--skip-broken", "-y", and "-x" NAME for each name of save_rpm (split at ","
# and ";", blanks removed, empty names dropped, patterns such as "kernel*" passed as they stand).
# Status 1 after "unsupport value in distro_sync".
upgrade_args() {
  local distro_sync save_rpm name
  distro_sync=$(conf_value distro_sync)
  case $distro_sync in
    True | true | TRUE) echo distro-sync ;;
    "" | False | false | FALSE) echo upgrade ;;
    *)
      log "unsupport value in distro_sync"
      return 1
      ;;
  esac
  printf '%s\n' --allowerasing --skip-broken -y
  save_rpm=$(conf_value save_rpm)
  local IFS=',; '$'\t'
  set -f # the names are dnf's patterns, never file names here
  for name in $save_rpm; do
    [ -n "$name" ] && printf '%s\n' -x "$name"
  done
  set +f
  return 0
}

# ---- the retry file
# item_value ITEM: the value of ITEM in section kiv_retry; nothing when absent.
item_value() {
  [ -r "$retry_file" ] || return 0
  awk -v item="$1" '
    /^\[.*\]/ { section = substr($0, 2, index($0, "]") - 2); next }
    section == "kiv_retry" && index($0, "=") {
      name = substr($0, 1, index($0, "=") - 1); gsub(/^[ \t]+|[ \t]+$/, "", name)
      if (name == item) { value = substr($0, index($0, "=") + 1); gsub(/^[ \t]+|[ \t\r]+$/, "", value); found = value }
    }
    END { print found }' "$retry_file"
}

# set_item ITEM VALUE: every line whose name (the text before its first "=", blanks around it
# removed) is ITEM becomes ITEM=VALUE, every other line stays; without such a line it is
# appended. Written to a temporary file beside the retry file, synced and renamed over it (0600),
# then the folder is synced: a cut leaves the old file or the new one, never half of one.
set_item() {
  local item=$1 value=$2 content
  [ -e "$retry_file" ] || {
    log "retry file $retry_file is missing"
    return 1
  }
  if ! content=$(awk -v item="$item" -v value="$value" '
      index($0, "=") { name = substr($0, 1, index($0, "=") - 1); gsub(/^[ \t]+|[ \t]+$/, "", name)
                       if (name == item) { print item "=" value; found = 1; next } }
      { print }
      END { if (!found) print item "=" value }' "$retry_file") ||
    ! write_synced "$retry_file" "$content"$'\n'; then
    log "can not set $item in $retry_file"
    return 1
  fi
}

# write_synced FILE TEXT: TEXT in a temporary file beside FILE, synced and renamed over FILE
# (0600), then the folder synced.
write_synced() {
  local tmp
  tmp=$(mktemp "$1.XXXXXX") || return 1
  if printf '%s' "$2" >"$tmp" && chmod 0600 "$tmp" && sync "$tmp" && mv -f "$tmp" "$1"; then
    sync "$(dirname -- "$1")" 2>/dev/null || sync
    return 0
  fi
  rm -f "$tmp"
  return 1
}

# run_step ITEM FUNCTION: the step, unless "retry" was given and its item is "0"; the item is set
# to "0" only after the step succeeded and its work was synced.
run_step() {
  local item=$1 step=$2
  if [ "$retrying" = 1 ] && [ "$(item_value "$item")" = 0 ]; then
    log "retry upgrade skip $item stage"
    return 0
  fi
  log "start $item"
  if ! "$step"; then
    log "$item failed"
    return 1
  fi
  sync || {
    log "can not sync after $item"
    return 1
  }
  set_item "$item" 0 || return 1
  log "$item done"
}

# ---- dnf
# dnf_with_tries WHAT ARG...: dnf ARG... up to dnf_tries times, each try logged; status 0 at the
# first success, else dnf's last status. The output of the last try is in $dnf_output, one
# temporary file made by the first call (removed when the script ends).
dnf_output=
dnf_with_tries() {
  local what=$1 try=1 status
  shift
  if [ -z "$dnf_output" ]; then
    dnf_output=$(mktemp /tmp/kiv-dnf.XXXXXX) || return 1
    trap 'rm -f -- "$dnf_output"' EXIT
  fi
  while :; do
    log "$what: dnf try $try of $dnf_tries: $dnf ${root_args[*]} $*"
    "$dnf" "${root_args[@]}" "$@" >"$dnf_output" 2>&1
    status=$?
    cat "$dnf_output" >>"$log_file" 2>/dev/null
    if [ "$status" = 0 ]; then
      log "$what: dnf try $try succeeded"
      return 0
    fi
    log "$what: dnf try $try failed with status $status"
    tail -n 5 "$dnf_output" >&2
    [ "$try" -ge "$dnf_tries" ] && return "$status"
    try=$((try + 1))
    sleep "$dnf_pause"
  done
}

# construct_dnf_in_system: dnf can run and read every enabled repository.
construct_dnf_in_system() {
  if ! command -v "$dnf" >/dev/null 2>&1; then
    log "dnf is not installed"
    return 1
  fi
  dnf_with_tries construct_dnf_in_system makecache
}

# conflicting_packages: the installed packages, one name a line, that a package of the enabled
# repositories conflicts with and that no package there replaces by its name (those are upgraded).
conflicting_packages() {
  local dep available
  available=$("$dnf" "${root_args[@]}" -q repoquery --available --qf '%{name}' 2>/dev/null | sort -u)
  "$dnf" "${root_args[@]}" -q repoquery --available --conflicts 2>/dev/null | sort -u |
    while IFS= read -r dep; do
      [ -n "$dep" ] || continue
      rpm "${rpm_root[@]}" -q --whatprovides "$dep" --qf '%{name}\n' 2>/dev/null | grep -v ' '
    done | sort -u | grep -vxF -f <(printf '%s\n' "$available") || true
}

# remove_conflict_rpm: the packages that block the upgrade, written to the conflict list (synced)
# before any removal, then removed from the rpm database without their dependants.
remove_conflict_rpm() {
  local names
  if [ "$mode" = chroot ]; then
    write_synced "$conflict_list" ""
    return
  fi
  dnf_with_tries remove_conflict_rpm makecache || return 1
  names=$(conflicting_packages)
  if ! write_synced "$conflict_list" "$names${names:+$'\n'}"; then
    log "can not write $conflict_list"
    return 1
  fi
  if [ -z "$names" ]; then
    log "no conflicting packages"
    return 0
  fi
  log "removing conflicting packages (listed in $conflict_list): ${names//$'\n'/ }"
  # shellcheck disable=SC2086 # one argument per name
  rpm "${rpm_root[@]}" -e --nodeps $names || {
    log "can not remove the conflicting packages"
    return 1
  }
}

# perform_uplift_with_dnf: the upgrade, or in a new root the install of the source's names.
perform_uplift_with_dnf() {
  if [ "$mode" = chroot ]; then
    local names
    names=$(grep -v '^[[:space:]]*$' "$source_rpmlist" 2>/dev/null | sort -u) || true
    [ -n "$names" ] || {
      log "no package names in $source_rpmlist"
      return 1
    }
    # shellcheck disable=SC2086 # one argument per name
    # The packages stay in the new root's cache for the configuration policy (carry_config).
    dnf_with_tries perform_uplift_with_dnf install --setopt=keepcache=True "${upgrade_cmd[@]:1}" $names
  else
    dnf_with_tries perform_uplift_with_dnf "${upgrade_cmd[@]}"
  fi
}

# ---- the roads
# holds_system DIR: DIR has an rpm database with packages or an os-release.
holds_system() {
  [ -e "$1/etc/os-release" ] || [ -e "$1/usr/lib/os-release" ] && return 0
  [ -n "$(rpm --root "$1" -qa 2>/dev/null | head -n 1)" ]
}

# mount_of PATH: the mount that shows the real path PATH, as "ID<tab>ROOT<tab>POINT" (its id, the
# folder of its file system that it shows and where, octal escapes decoded): of the mount table's
# entries whose point is PATH or holds it, the deepest, the last listed of equals; an empty line when
# none does (a root that is no mount point, as in a chroot). Status 1 when the table can not be read.
mount_of() {
  [ -r "$mountinfo" ] || return 1
  awk -v path="$1" '
    function decoded(s, out, i, c) {
      out = ""
      for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c == "\\" && substr(s, i + 1, 3) ~ /^[0-7][0-7][0-7]$/) {
          out = out sprintf("%c", substr(s, i + 1, 1) * 64 + substr(s, i + 2, 1) * 8 + substr(s, i + 3, 1))
          i += 3
        } else out = out c
      }
      return out
    }
    NF >= 5 {
      point = decoded($5)
      if ((point == "/" || path == point || index(path, point "/") == 1) && length(point) >= best) {
        best = length(point); shown = $1 "\t" decoded($4) "\t" point
      }
    }
    END { print shown }' "$mountinfo"
}

# below_in PATH FOLDER PLACE: PATH (FOLDER or a path in it) as the same path below PLACE.
below_in() {
  local rest=${1#"${2%/}"}
  rest=${rest#/}
  if [ -z "$rest" ]; then echo "$3"; else echo "${3%/}/$rest"; fi
}

# bind_refusal PATH REAL HELD: refused (logged, status 1) when the folder HELD that holds the new
# root REAL (of chroot_path PATH), on the root's file system, lies at or below a bind mount of it (or
# a second mount of it) rather than where the root itself shows it: at boot the bind is gone, and
# the switch renames the folder that the root shows. Named with the real folder to set.
bind_refusal() {
  local shown top tab=$'\t' id root point top_id top_root top_point fix
  if ! shown=$(mount_of "$3") || ! top=$(mount_of "$(readlink -f -- "$old_root")"); then
    log "can not read the mount table $mountinfo, so chroot_path $1 can not be judged, refused"
    return 1
  fi
  IFS=$tab read -r id root point <<<"$shown"
  IFS=$tab read -r top_id top_root top_point <<<"$top"
  [ "$id" = "$top_id" ] && return 0
  fix="to a folder that the root shows itself, such as /root/kiv_chroot"
  top_root=${top_root%/}/
  [ -n "$top_id" ] && case ${root%/}/ in "$top_root"*)
    fix="to the real folder $(below_in "$(below_in "$2" "$point" "$root")" "$top_root" "$top_point")"
    ;;
  esac
  log "chroot_path $1 lies at or below the bind mount $point (it shows $root of the root's file system), refused: at boot the bind is gone, and the switch renames the folder that the root itself shows into place; set chroot_path in [chroot] of $kiv_conf $fix"
  return 1
}

# prepare_chroot: the new root of chroot_path of [chroot] (default /root/kiv_chroot): refused when
# it is "/", holds the running root, lies on another file system than the root (the switch at boot
# renames it into place, and takes it from the root's file system alone) or at or below a bind
# mount of it (bind_refusal), or already holds a system that an earlier run of this road did not
# start, or (with retry) finish: a finished install whose switch a boot refused or undid keeps its
# record, and the retry runs its last steps again. Accepted, the new root's completion record goes (synced) before anything in it changes.
# dnf installs into it with the target's release version (target_release_version).
prepare_chroot() {
  local path real version held
  path=$(ini_value chroot chroot_path) || return 1
  path=${path:-/root/kiv_chroot}
  case $path in /*) ;; *)
    log "chroot_path $path is not an absolute path"
    return 1
    ;;
  esac
  if ! real=$(readlink -m -- "$path") || [ -z "$real" ]; then
    log "can not resolve chroot_path $path, refused"
    return 1
  fi
  if [ "$real" = / ] || [ "$(stat -Lc %d:%i -- "$path" 2>/dev/null)" = "$(stat -Lc %d:%i /)" ]; then
    log "chroot_path $path is the running root, refused"
    return 1
  fi
  # (a missing new root is made in the nearest folder above it that exists)
  held=$real
  while [ ! -e "$held" ]; do held=${held%/*}; held=${held:-/}; done
  if [ "$(stat -Lc %d -- "$held" 2>/dev/null)" != "$(stat -Lc %d -- "$old_root")" ]; then
    log "chroot_path $path is not on the root's file system, refused: the switch at boot takes the new root only from the root's own file system (it renames the folder into place); set chroot_path in [chroot] of $kiv_conf to a folder on it, such as /root/kiv_chroot"
    return 1
  fi
  bind_refusal "$path" "$real" "$held" || return 1
  if [ -d "$real" ] && holds_system "$real" && [ "$(cat "$chroot_started" 2>/dev/null)" != "$real" ] &&
    { [ "${retrying:-0}" != 1 ] || [ "$(cat "$chroot_done" 2>/dev/null)" != "$real" ]; }; then
    log "chroot_path $path already holds a system, refused"
    return 1
  fi
  version=$(target_release_version) || return 1
  # The new root stops being a whole new system before anything in it changes.
  if [ -e "$real/$tree_record" ] || [ -L "$real/$tree_record" ]; then
    rm -f -- "$real/$tree_record" && { sync "$real" 2>/dev/null || sync; } || {
      log "can not remove the completion record $real/$tree_record, refused"
      return 1
    }
  fi
  mkdir -p -- "$real" || return 1
  list_package_paths "$real" || return 1
  write_synced "$chroot_started" "$real"$'\n' || return 1
  chroot_root=$real
  root_args=(--installroot="$real" --releasever="$version")
  rpm_root=(--root "$real")
}

# list_package_paths ROOT: the paths that the old system's packages own (rpm -qal), each once,
# after the line "pev-package-paths 1", written whole (synced, renamed into place) to
# ROOT/.pev_package_paths: the boot switch brings into the new system what the host holds that
# this list does not name, and leaves the old packages' own files aside. Each path names the
# entry as it lies in the old system (resolved_package_paths): a file listed through a link
# (/etc/init.d/agent, /etc/init.d -> rc.d/init.d) is the old package's at /etc/rc.d/init.d/agent.
list_package_paths() {
  local paths
  if ! paths=$(rpm --root "$old_root" -qal 2>/dev/null); then
    log "can not list the files of the installed packages (rpm -qal), refused: the switch at boot could not tell what no package owns"
    return 1
  fi
  paths=$(printf '%s\n' "$paths" | grep '^/' | resolved_package_paths "$old_root" | LC_ALL=C sort -u)
  write_synced "$1/.pev_package_paths" "pev-package-paths 1"$'\n'"${paths:+$paths$'\n'}" || {
    log "can not write the list of the package paths $1/.pev_package_paths"
    return 1
  }
}

# resolved_package_paths ROOT: the absolute paths on standard input, one a line, each with its
# folder resolved inside ROOT (real_path: every link followed as ROOT's system follows it) and its
# own name kept, so that a link listed names the link; one line out for each line in. Each folder
# is resolved once, from its parent's result, by the shell's own tests: only a folder that is a
# link runs readlink (real_path), so the listing of a whole system takes one pass.
resolved_package_paths() {
  local root=${1%/} path folder
  local -A folder_real=([/]='')
  local -a paths out=()
  mapfile -t paths
  ((${#paths[@]})) || return 0
  for path in "${paths[@]}"; do
    folder=${path%/*}/
    [ -n "${folder_real[$folder]+set}" ] || resolved_folder "$root" "$folder"
    out+=("${folder_real[$folder]}/${path##*/}")
  done
  printf '%s\n' "${out[@]}"
}

# resolved_folder ROOT FOLDER/: for resolved_package_paths (its table folder_real, whose keys end
# with "/"): FOLDER resolved inside ROOT into folder_real[FOLDER/], its parents first; a loop of
# links leaves it as it is written.
resolved_folder() {
  local root=$1 key=$2 up name at
  up=${key%/}
  name=${up##*/}
  up=${up%/*}/
  [ -n "${folder_real[$up]+set}" ] || resolved_folder "$root" "$up"
  at=${folder_real[$up]}/$name
  if [ -L "$root$at" ]; then
    at=$(real_path "$root" "$at") || at=${key%/}
    [ "$at" != / ] || at=
  fi
  folder_real[$key]=$at
}

# target_release_version: the release version of the new system, from the data of the target
# repositories (the enabled ones, as the upgrade reads them): the version that their release
# package gives to system-release(releasever), the highest when they offer several, else that
# package's own version. Status 1 (logged) when they cannot be read or offer no release package;
# the running system's version is never taken for it.
target_release_version() {
  local version
  dnf_with_tries target_release_version -q repoquery --available --whatprovides 'system-release(releasever)' \
    --provides || return 1
  version=$(sed -n 's/^system-release(releasever)[[:space:]]*=[[:space:]]*//p' "$dnf_output" | sort -V | tail -n 1)
  if [ -z "$version" ]; then
    dnf_with_tries target_release_version -q repoquery --available --whatprovides 'system-release(releasever)' \
      --qf '%{version}' || return 1
    version=$(grep -v '^[[:space:]]*$' "$dnf_output" | sort -V | tail -n 1)
  fi
  if [ -z "$version" ]; then
    log "the target repositories offer no package that provides system-release(releasever), refused"
    return 1
  fi
  log "release version of the new system: $version"
  echo "$version"
}

# os_id: the ID of /etc/os-release, "redhat" for "rhel".
os_id() {
  local id
  # shellcheck disable=SC1091
  id=$(. /etc/os-release 2>/dev/null && echo "${ID:-}")
  [ "$id" = rhel ] && id=redhat
  echo "$id"
}

# grub_cfg: the boot loader's configuration: on EFI that of the system's ID, else (the second root
# of a double-region upgrade, whose ID the upgrade changed) the first one there is.
grub_cfg() {
  local cfg found
  if [ -e /sys/firmware/efi/efivars/ ]; then
    cfg=/boot/efi/EFI/$(os_id | tr '[:upper:]' '[:lower:]')/grub.cfg
    if [ ! -e "$cfg" ]; then
      for found in /boot/efi/EFI/*/grub.cfg; do
        [ -e "$found" ] && cfg=$found && break
      done
    fi
    echo "$cfg"
  else
    echo /boot/grub2/grub.cfg
  fi
}

# ---- the old system's configuration in the new root
# The files of the old system that carry_config copies into the new root, over the new root's own
# (shell patterns, absolute): what makes the host itself and no adapter of the client carries
# here (its name, identity and time zone, its SSH host keys, its network configuration), and the
# settings of this command, whose store a later rollback reads.
carry_files="/etc/hostname
/etc/machine-id
/etc/localtime
/etc/resolv.conf
/etc/ssh/ssh_host_*
/etc/sysconfig/network
/etc/sysconfig/network-scripts/ifcfg-*
/etc/sysconfig/network-scripts/route-*
/etc/sysconfig/network-scripts/route6-*
/etc/NetworkManager/system-connections/*
/etc/kiv/kiv.conf"
# The package configuration policy that the client's rpm-config-collect writes.
config_policy=/opt/Velantrimox-client/output/config-collect/config_result.json

# fstab_mount_points FSTAB: the absolute mount points of FSTAB but "/", one a line.
fstab_mount_points() {
  [ -r "$1" ] || return 0
  awk '$1 !~ /^#/ && $2 ~ /^\/./ { print $2 }' "$1"
}

# The top-level folders that every new root has (those of the filesystem package) and that the
# switch moves: the old system's folder of the same name goes into /.pev_old. (/boot, /dev,
# /proc, /run and /sys never move.)
new_root_tops="afs bin etc home lib lib64 media mnt opt root sbin srv tmp usr var"

# real_path ROOT PATH: PATH (absolute) as ROOT resolves it: every link of it followed inside ROOT
# (an absolute target from ROOT's top), "." and ".." taken out; parts that are missing stay as
# they are written. Status 1 after 40 links.
real_path() {
  local root=${1%/} rest=$2 resolved='' part target links=0
  while [ -n "$rest" ]; do
    rest=${rest#/}
    part=${rest%%/*}
    [ "$part" = "$rest" ] && rest= || rest=${rest#*/}
    case $part in
      "" | .) continue ;;
      ..) resolved=${resolved%/*} && continue ;;
    esac
    if [ -L "$root$resolved/$part" ]; then
      links=$((links + 1))
      [ "$links" -le 40 ] || return 1
      target=$(readlink -- "$root$resolved/$part") || return 1
      case $target in /*) resolved='' ;; esac
      rest=$target/$rest
    else
      resolved=$resolved/$part
    fi
  done
  echo "${resolved:-/}"
}

# store_survives_switch [ROOT]: status 1 (logged) when the backup store of kiv.conf, judged by its
# real path in the old system (links resolved), lies in a top-level folder that the switch puts
# aside (one of new_root_tops, or one that ROOT, the new root, has) and not at or below a mount
# point of the old system's fstab: a rollback from the new system would not find its store there.
# A mount point at any depth keeps it: the switch moves only its empty folder, and the next boot
# mounts the store's file system again. No store (--nobackup): nothing to keep.
store_survives_switch() {
  local root=${1:-} store real top mp
  store=$(ini_value backup store_path) || return 1
  [ -n "$store" ] || return 0
  case $store in /*) ;; *)
    log "the store_path $store is not an absolute path, refused"
    return 1
    ;;
  esac
  if ! real=$(real_path "$old_root" "$store"); then
    log "can not resolve the store $store (a loop of links), refused"
    return 1
  fi
  top=${real#/}
  top=${top%%/*}
  [ -n "$top" ] || return 0
  case " $new_root_tops " in
    *" $top "*) ;;
    *) [ -n "$root" ] && { [ -e "$root/$top" ] || [ -L "$root/$top" ]; } || return 0 ;;
  esac
  while IFS= read -r mp; do
    mp=${mp%/}
    case $real/ in "$mp"/*) return 0 ;; esac
  done < <(fstab_mount_points "${old_root%/}/etc/fstab")
  local seen=$store
  [ "$real" = "$store" ] || seen="$store (really $real)"
  log "the store $seen lies in /$top, which the new root replaces at the switch (the old /$top goes into /.pev_old): a rollback from the new system would not find it; choose a store_path in a top-level folder that the new root has not (such as /kiv_store) or on a file system of its own in the fstab, back up again and run the upgrade again"
  return 1
}

# inside_dir ROOT DIR: DIR (below ROOT) and its nearest existing ancestor reached without a link:
# a folder made or written there stays inside ROOT.
inside_dir() {
  local root=$1 dir=$2 d=$2
  while [ "$d" != "$root" ] && [ ! -e "$d" ] && [ ! -L "$d" ]; do d=${d%/*}; done
  [ "$(readlink -f -- "$d")" = "$d" ] && { [ ! -e "$dir" ] || [ -d "$dir" ]; }
}

# carry_file FROM ROOT PATH: FROM (a file or link of the old system) copied to ROOT/PATH with its
# mode, owner and times, through a temporary file beside it and a rename; the folder is made
# when missing. Status 1, logged, when PATH's folder leaves ROOT or the copy fails.
carry_file() {
  local from=$1 root=$2 dest=$2$3 dir tmp
  dir=${dest%/*}
  if ! inside_dir "$root" "$dir"; then
    log "the folder of $3 in the new root is a link or no folder; $3 is not carried"
    return 1
  fi
  tmp=$dir/.kiv-carry.${dest##*/}
  if ! { mkdir -p -- "$dir" && rm -f -- "$tmp" && cp -a -- "$from" "$tmp" && mv -fT -- "$tmp" "$dest"; }; then
    rm -f -- "$tmp"
    log "can not carry $3 into the new root"
    return 1
  fi
}

# carry_packages ROOT DIR: a link in DIR to the file of each package installed in ROOT, as dnf
# has it: in the new root's cache (kept by the install), or in a local (file://) repository, which
# dnf reads in place. Status 1 when the repositories cannot be asked.
carry_packages() {
  local root=$1 dir=$2 names f n=0
  names=$(rpm --root "$root" -qa --qf '%{name}-%{version}-%{release}.%{arch}\n' 2>/dev/null | grep -v '^gpg-pubkey-')
  [ -n "$names" ] || {
    log "no packages installed in $root"
    return 1
  }
  # shellcheck disable=SC2086 # one argument per package
  dnf_with_tries carry_config -q repoquery --available --location $names || return 1
  while IFS= read -r f; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    ln -s -- "$f" "$dir/$n-${f##*/}" || return 1
  done < <(sed -n 's|^file://||p' "$dnf_output"; find "$root/var/cache/dnf" -path '*/packages/*.rpm' -type f 2>/dev/null)
  log "the configuration policy judges against $n package files of $root"
}

# carry_in_namespace ROOT PACKAGES: run by carry_config in a private mount namespace. The old
# system is seen through a read-only bind of its root without the file systems mounted below it,
# so that nothing is read from (or copied out of) another disk, nor out of the new root. There the
# client's rpm-config-collect judges every configuration file of the installed packages against
# the packages that the new root was installed from (PACKAGES; the file level: no package
# mapping), and its default-config-apply carries the old system over by the in-place road's
# policies and adapters (the accounts with their ids, the password entries, the homes, the mount
# table, the boot defaults, the SSH wants link, the package configuration files); then
# carry_files, and a folder in ROOT for each mount point of the old mount table. Status 1 after
# any failure, each logged; the later steps run all the same.
carry_in_namespace() {
  local root=$1 packages=$2 work view hidden="" status=0 pattern f rel mp
  work=$(mktemp -d /tmp/kiv-carry.XXXXXX) || return 1
  view=$work/old
  mkdir -p "$view" || return 1
  if ! mount --bind -- "$old_root" "$view" || ! mount -o remount,bind,ro -- "$view"; then
    log "can not bind the old system's root read-only"
    umount -- "$view" 2>/dev/null
    rmdir -- "$view" "$work"
    return 1
  fi
  # The new root, where it lies in the old one, is hidden in the view by an empty file system: no
  # copy out of the view (a home folder that holds it) reads what is being written.
  case $root in "${old_root%/}"/*)
    hidden=$view${root#"${old_root%/}"}
    if [ ! -d "$hidden" ]; then
      hidden=
    elif ! mount -t tmpfs -o ro,size=4k,mode=0755 kiv-carry "$hidden"; then
      log "can not hide the new root in the view of the old system"
      hidden=
      status=1
    fi
    ;;
  esac
  echo '{}' >"$work/check.json" || status=1
  if [ "$status" = 0 ] && "$client" rpm-config-collect -o "$work/check.json" -d "$packages" -t file; then
    log "default-config-apply into $root"
    "$client" default-config-apply -t "$root" -b "$view" -c "$config_policy" || {
      log "default-config-apply into $root failed (its last line above names what)"
      status=1
    }
  else
    log "rpm-config-collect failed: the package configuration policy of the new root is not made"
    status=1
  fi
  while IFS= read -r pattern; do
    for f in "$view"$pattern; do
      [ -f "$f" ] || [ -L "$f" ] || continue
      rel=${f#"$view"}
      carry_file "$f" "$root" "$rel" || status=1
    done
  done <<<"$carry_files"
  while IFS= read -r mp; do
    [ -n "$mp" ] || continue
    if ! inside_dir "$root" "$root$mp" || ! mkdir -p -- "$root$mp"; then
      log "can not make the mount point $mp in the new root"
      status=1
    fi
  done < <(fstab_mount_points "$view/etc/fstab")
  { [ -z "$hidden" ] || umount -- "$hidden"; } && umount -- "$view" && rmdir -- "$view"
  rm -f -- "$work/check.json"
  rmdir -- "$work" 2>/dev/null
  return $status
}

# carry_config: the old system's configuration carried into the new root (carry_packages, then
# carry_in_namespace) once, before the entry of the switch is made; recorded (synced) when whole,
# then the packages kept in the new root's cache go. A store that the switch would put aside
# refuses first (main judges it before the install already; here the new root's own top-level
# folders count too).
carry_config() {
  local root=$chroot_root
  if [ "$(cat "$chroot_carried" 2>/dev/null)" = "$root" ]; then
    log "the old system's configuration is already in $root"
    return 0
  fi
  store_survives_switch "$root" || return 1
  local packages status=0
  packages=$(mktemp -d /tmp/kiv-packages.XXXXXX) || return 1
  carry_packages "$root" "$packages" &&
    unshare -m --propagation private -- /bin/bash "$self" --carry_config "$root" "$packages" || status=1
  find "$packages" -mindepth 1 -maxdepth 1 -type l -delete
  rmdir -- "$packages"
  if [ "$status" != 0 ]; then
    log "the old system's configuration is not carried whole into $root; mend what the lines above name and run the upgrade again with --retry"
    return 1
  fi
  write_synced "$chroot_carried" "$root"$'\n' || return 1
  find "$root/var/cache/dnf" -path '*/packages/*.rpm' -type f -delete 2>/dev/null
  sync
}

# root_whole ROOT: ROOT holds its completion record: a regular file, no link, whose first line
# is exactly tree_record_header.
root_whole() {
  local record=$1/$tree_record
  [ -f "$record" ] && [ ! -L "$record" ] &&
    [ "$(head -c "$((${#tree_record_header} + 1))" -- "$record"; echo x)" = "$tree_record_header"$'\n'x ]
}

# record_tree ROOT: the tree that ROOT's completion record names (its first tree= line) when that
# is another folder than ROOT, both normalised without following links: the record of another
# tree, copied or moved in. Status 1 when it names ROOT or no tree.
record_tree() {
  local named
  named=$(awk 'NR > 1 && /^tree=/ { print substr($0, 6); exit }' "$1/$tree_record" 2>/dev/null)
  [ -n "$named" ] && [ "$(realpath -m -s -- "$named")" != "$(realpath -m -s -- "$1")" ] || return 1
  echo "$named"
}

# chroot_entry: the entry of the switch (finish_chroot) to the new root whose configuration was
# carried whole, once that root holds its completion record; refused, nothing changed, otherwise.
chroot_entry() {
  chroot_root=$(head -n 1 "$chroot_carried" 2>/dev/null)
  if [ -z "$chroot_root" ]; then
    log "no new root of --chroot install is carried whole ($chroot_carried), refused: run pre-upgrade again"
    return 1
  fi
  if ! root_whole "$chroot_root"; then
    log "the new root $chroot_root holds no whole new system: pre-upgrade did not finish there (its completion record $chroot_root/$tree_record is missing); nothing changed: run pre-upgrade again"
    return 1
  fi
  local other
  if other=$(record_tree "$chroot_root"); then
    log "the new root $chroot_root holds no whole new system: its completion record $chroot_root/$tree_record is that of another tree ($other); nothing changed: run pre-upgrade again"
    return 1
  fi
  finish_chroot
}

# finish_chroot: the synced record of the finished install, then the boot entry whose boot
# switches to the new root (the 99kiv module reads the record); the kernel of the entry that was
# the default before is recorded first (an earlier run's record stays when the default is the
# entry of the switch already), for old_default.
finish_chroot() {
  if ! write_synced "$chroot_done" "$chroot_root"$'\n'; then
    log "can not write $chroot_done"
    return 1
  fi
  rm -f "$chroot_started" "$chroot_carried"
  local grubby=${KIV_GRUBBY:-/usr/sbin/grubby} cfg before
  cfg=$(grub_cfg)
  before=$("$grubby" --default-kernel -c "$cfg" 2>/dev/null | head -n 1)
  case $before in
    "" | /boot/vmlinuz-upgrade) ;;
    *) write_synced "$default_before" "$before"$'\n' || {
      log "can not write $default_before"
      return 1
    } ;;
  esac
  "$grubby" --info=/boot/vmlinuz-upgrade -c "$cfg" >/dev/null 2>&1 &&
    "$grubby" --remove-kernel /boot/vmlinuz-upgrade -c "$cfg"
  "$grubby" --add-kernel /boot/vmlinuz-upgrade --initrd /boot/initramfs-upgrade.img \
    --title "$(os_id)-Upgrade-Initramfs" --copy-default --make-default --args '"lumaro.rollback"' -c "$cfg" || {
    log "add kernel upgrade error in --chroot"
    return 1
  }
  sync
}

# check_double_region: inside the second root, the check result copied in by the command and a
# system whose dist tag and processor type are those the check recorded.
check_double_region() {
  [ -f "$check_result" ] || {
    log "$check_result is missing: the double-region upgrade runs only after the check stage, refused"
    return 1
  }
  local want have arch_want
  want=$(awk -F= '/^\[/ { s = $0; next } s == "[dist]" && $1 == "dist_before_upgrade" { print $2; exit }' "$check_result")
  arch_want=$(awk -F= '/^\[/ { s = $0; next } s == "[arch]" && $1 == "arch_info" { print $2; exit }' "$check_result")
  have=$(rpm -q --qf '%{release}' systemd 2>/dev/null)
  have=${have##*.}
  if [ -z "$want" ] || [ "$have" != "$want" ]; then
    log "the second root's system (dist '$have') is not the one the check recorded (dist '$want'), refused"
    return 1
  fi
  if [ -n "$arch_want" ] && [ "$arch_want" != "$(uname -m)" ]; then
    log "the second root's processor type $(uname -m) is not $arch_want, refused"
    return 1
  fi
}

# cmdline_words PATTERN...: the words of the running kernel's command line (double quotes taken
# out), one a line, but those that match a PATTERN (shell patterns).
cmdline_words() {
  local word pattern
  set -f # the words are no file names
  for word in $(tr -d '"' <"${KIV_CMDLINE_FILE:-/proc/cmdline}" 2>/dev/null); do
    for pattern; do
      # shellcheck disable=SC2053 # the pattern matches
      [[ $word == $pattern ]] && continue 2
    done
    printf '%s\n' "$word"
  done
  set +f
}

# os_name: the system's name for an entry's title.
os_name() {
  # shellcheck disable=SC1091
  (. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-${NAME:-Linux}}")
}

# add_entry KERNEL CFG: an entry of /boot/vmlinuz-KERNEL (and its image, when there is one) in the
# boot loader's configuration CFG, titled with the system's name, with the arguments of the
# running kernel but the boot image, the initrd and the words of the upgrade's entries: a system
# switched to a new root has the new kernel's files in /boot, but the old boot loader no entry.
add_entry() {
  local grubby=${KIV_GRUBBY:-/usr/sbin/grubby} kernel=$1 cfg=$2 name args=() initrd=()
  name=$(os_name)
  mapfile -t args < <(cmdline_words 'BOOT_IMAGE=*' 'initrd=*' rd.break lumaro.rollback)
  [ -e "/boot/initramfs-$kernel.img" ] && initrd=(--initrd "/boot/initramfs-$kernel.img")
  log "adding the entry of /boot/vmlinuz-$kernel"
  "$grubby" --add-kernel "/boot/vmlinuz-$kernel" "${initrd[@]}" --title "$name ($kernel)" --args "${args[*]}" -c "$cfg"
}

# installed_kernels: the installed kernels' versions (VERSION-RELEASE.ARCH), the highest last.
installed_kernels() {
  rpm -q kernel kernel-core --qf '%{version}-%{release}.%{arch}\n' 2>/dev/null | grep -v ' ' | sort -V
}

# drop_upgrade_entry CFG: the entry of the upgrade image gone from CFG, when it has one.
drop_upgrade_entry() {
  local grubby=${KIV_GRUBBY:-/usr/sbin/grubby}
  "$grubby" --info=/boot/vmlinuz-upgrade -c "$1" >/dev/null 2>&1 || return 0
  "$grubby" --remove-kernel /boot/vmlinuz-upgrade -c "$1" || {
    log "can not remove the entry of /boot/vmlinuz-upgrade"
    return 1
  }
}

# new_default [KERNEL]: KERNEL (default: the installed kernel of the highest version) becomes the
# default entry of /boot (the bound /boot in the second root), its entry added where the boot
# loader has none (add_entry); the entry of the upgrade image goes; the other entries stay as
# fallbacks.
new_default() {
  local grubby=${KIV_GRUBBY:-/usr/sbin/grubby} kernel=${1:-} cfg
  cfg=$(grub_cfg)
  [ -n "$kernel" ] || kernel=$(installed_kernels | tail -n 1)
  if [ -z "$kernel" ] || [ ! -e "/boot/vmlinuz-$kernel" ]; then
    log "no installed kernel in /boot"
    return 1
  fi
  if ! "$grubby" --info="/boot/vmlinuz-$kernel" -c "$cfg" >/dev/null 2>&1 && ! add_entry "$kernel" "$cfg"; then
    log "can not add an entry of /boot/vmlinuz-$kernel"
    return 1
  fi
  "$grubby" --set-default "/boot/vmlinuz-$kernel" -c "$cfg" || {
    log "can not make /boot/vmlinuz-$kernel the default entry"
    return 1
  }
  drop_upgrade_entry "$cfg" || return 1
  sync
  log "/boot/vmlinuz-$kernel is the default entry"
}

# old_default: in the old system, after a boot undid or refused its switch to the new root: the
# kernel of the entry that was the default before the upgrade (finish_chroot's record), else the
# installed kernel of the highest version whose file is in /boot, becomes the default again, and
# the entry of the upgrade image goes (new_default).
old_default() {
  local kernel k
  kernel=$(head -n 1 "$default_before" 2>/dev/null)
  kernel=${kernel#/boot/vmlinuz-}
  if [ -z "$kernel" ] || [ ! -e "/boot/vmlinuz-$kernel" ]; then
    kernel=
    for k in $(installed_kernels); do
      [ -e "/boot/vmlinuz-$k" ] && kernel=$k
    done
  fi
  new_default "$kernel"
}

# ---- the boot of the second root (--double_region, inside its chroot)
# The second root's own fstab, the mount table (which shows the host's /boot bound in) and the
# folder of the kernels (the host's /boot); dracut builds the second root's initramfs.
fstab_file=${KIV_FSTAB:-/etc/fstab}
mountinfo=${KIV_MOUNTINFO:-/proc/self/mountinfo}
boot_dir=${KIV_BOOT_DIR:-/boot}
dracut=${KIV_DRACUT:-dracut}
# The kernel files that /boot held before the upgrade of the second root: the host's kernels.
boot_before=$kiv_dir/.kiv_boot_before
# Where the second root mounts the host's file system whose folder is the host's /boot, when that
# /boot is no file system of its own.
first_root_mount=/kiv-first-root
# Test-only: the folder that stands for the second root's top, where first_root_mount is made.
second_top=${KIV_SECOND_TOP:-}
# The words of the running kernel's command line that the second root's entry does not carry over:
# those that name the first system's root and disks (the entry names the second root's own), and
# those of one boot (an init, a break into the initramfs, a single-user or rescue target, the
# upgrade's own words).
first_root_words="BOOT_IMAGE=* initrd=* root=* rootflags=* rootfstype=* rd.lvm* resume=* rd.luks* rd.md* rd.dm* luks*"
one_boot_words="init=* rd.break rd.break=* rd.emergency=* single emergency rescue s S -s -b 1 2 3 4 5 systemd.unit=* lumaro.rollback"

# fstab_source MOUNT_POINT: the device field of the second root's fstab line of MOUNT_POINT (the
# last one); nothing without one.
fstab_source() {
  awk -v mp="$1" '$1 !~ /^#/ && NF >= 2 && $2 == mp { source = $1 } END { print source }' "$fstab_file" 2>/dev/null
}

# uuid_of SOURCE: "UUID=..." of SOURCE, a UUID= field or a device; status 1 when it has none.
uuid_of() {
  local uuid
  case $1 in
    UUID=?*) echo "$1" ;;
    /dev/*)
      uuid=$(blkid -s UUID -o value -- "$1" 2>/dev/null) && [ -n "$uuid" ] || return 1
      echo "UUID=$uuid"
      ;;
    *) return 1 ;;
  esac
}

# layout_volumes: VG/LV of each logvol line of [partition] in kiv.conf (read as the partition
# stage reads it: from the line "[partition]" to the end, comment lines passed over), one a line.
layout_volumes() {
  [ -r "$kiv_conf" ] || return 0
  tr '\r' '\n' <"$kiv_conf" | awk '
    $0 == "[partition]" { on = 1; next }
    !on || /^#/ { next }
    { word = $1; sub(/[0-9]+$/, "", word) }
    word == "logvol" {
      vg = ""; lv = ""
      for (i = 2; i <= NF; i++) {
        if (index($i, "--vgname=") == 1) vg = substr($i, 10)
        if (index($i, "--lvname=") == 1) lv = substr($i, 10)
      }
      if (vg != "" && lv != "") print vg "/" lv
    }'
}

# host_boot_mount: the host's /boot as the mount table shows it here: "FSROOT SOURCE FSTYPE" of the
# last mount at /boot; nothing without one.
host_boot_mount() {
  awk '$5 == "/boot" { for (i = 7; i < NF && $i != "-"; i++) ; entry = $4 " " $(i + 2) " " $(i + 1) }
       END { print entry }' "$mountinfo" 2>/dev/null
}

# plan_second_root_boot: before the upgrade, what the second root's entry and fstab need, judged
# (status 1, logged, nothing changed, when the second root could not boot): the UUID of its "/"
# in its fstab (second_root_uuid), the logical volumes of the layout (second_root_volumes) and the
# lines its fstab lacks for /boot (second_root_boot_lines): none when it names /boot already (the
# host's /boot line that the partition stage kept), else the host's /boot file system by its UUID,
# or, where the host's /boot is a folder of another file system (its root), that file system at
# first_root_mount and /boot bound from its folder there.
plan_second_root_boot() {
  local source mount fsroot device fstype uuid
  source=$(fstab_source /)
  if [ -z "$source" ]; then
    log "the second root's $fstab_file has no line for /, so no boot entry can name its root, refused: run Velantrimox-upgrade partition again"
    return 1
  fi
  if ! second_root_uuid=$(uuid_of "$source"); then
    log "the second root's / ($source in $fstab_file) has no file system UUID, refused: the boot entry names its root by that UUID"
    return 1
  fi
  second_root_volumes=$(layout_volumes)
  second_root_boot_lines=
  [ -z "$(fstab_source /boot)" ] || return 0
  mount=$(host_boot_mount)
  read -r fsroot device fstype <<<"$mount"
  if [ -z "$mount" ] || ! uuid=$(uuid_of "$device"); then
    log "the host's /boot (${device:-not bound in}) has no file system UUID, so the second root could not mount it, refused: its kernels and the boot loader's configuration are there"
    return 1
  fi
  if [ "$fsroot" = / ]; then
    second_root_boot_lines="$uuid /boot $fstype defaults 0 2"
  else
    second_root_boot_lines="$uuid $first_root_mount $fstype defaults 0 0
$first_root_mount$fsroot /boot none bind 0 0"
  fi
}

# second_root_args: the kernel line of the second root's entry: root=UUID= of its "/", one
# rd.lvm.lv= for each logical volume of the layout, then the running kernel's words but
# first_root_words and one_boot_words; one line.
second_root_args() {
  local words=("root=$second_root_uuid") volume
  while IFS= read -r volume; do
    [ -n "$volume" ] && words+=("rd.lvm.lv=$volume")
  done <<<"$second_root_volumes"
  # shellcheck disable=SC2086 # the patterns are words
  mapfile -t -O "${#words[@]}" words < <(set -f; cmdline_words $first_root_words $one_boot_words)
  echo "${words[*]}"
}

# record_boot_before: the kernel files in /boot before the upgrade, once (a retry keeps the first).
record_boot_before() {
  [ -e "$boot_before" ] && return 0
  write_synced "$boot_before" "$(cd "$boot_dir" 2>/dev/null && ls -d vmlinuz-* 2>/dev/null)"$'\n'
}

# second_root_entry: after the upgrade, the default entry boots the second root: its fstab gets the
# /boot lines of plan_second_root_boot, dracut builds an initramfs of the new kernel for this root
# (with the lvm module when the layout has logical volumes), and the entry of the new kernel with
# second_root_args becomes the default. A kernel that the upgrade brought (no file of it in /boot
# before) loses the entries that its package made (they name the first root), and its image is
# initramfs-KERNEL.img; a kernel that the host has too keeps its entries and image, the second
# root's image is initramfs-KERNEL.second-root.img. The host's other entries stay as fallbacks;
# the entry of the upgrade image goes.
second_root_entry() {
  local grubby=${KIV_GRUBBY:-/usr/sbin/grubby} kernel cfg image args modules=()
  cfg=$(grub_cfg)
  kernel=$(installed_kernels | tail -n 1)
  if [ -z "$kernel" ] || [ ! -e "$boot_dir/vmlinuz-$kernel" ]; then
    log "no installed kernel of the second root in /boot"
    return 1
  fi
  if [ -n "$second_root_boot_lines" ] && [ -z "$(fstab_source /boot)" ]; then
    case $second_root_boot_lines in *" $first_root_mount "*)
      mkdir -p -- "$second_top$first_root_mount" || {
        log "can not make the mount point $first_root_mount"
        return 1
      }
      ;;
    esac
    { write_synced "$fstab_file" "$(cat "$fstab_file")"$'\n'"$second_root_boot_lines"$'\n' && chmod 0644 "$fstab_file"; } || {
      log "can not add the /boot lines to $fstab_file"
      return 1
    }
    log "the second root mounts the host's /boot: ${second_root_boot_lines//$'\n'/; }"
  fi
  image=initramfs-$kernel.img
  grep -qxF "vmlinuz-$kernel" "$boot_before" 2>/dev/null && image=initramfs-$kernel.second-root.img
  [ -n "$second_root_volumes" ] && modules=(--add lvm)
  log "building /boot/$image for the second root: $dracut -f ${modules[*]} $boot_dir/$image $kernel"
  "$dracut" -f "${modules[@]}" "$boot_dir/$image" "$kernel" >>"$log_file" 2>&1 || {
    log "dracut could not build /boot/$image (its output is in $log_file)"
    return 1
  }
  if [ "$image" = "initramfs-$kernel.img" ] && "$grubby" --info="/boot/vmlinuz-$kernel" -c "$cfg" >/dev/null 2>&1; then
    "$grubby" --remove-kernel "/boot/vmlinuz-$kernel" -c "$cfg" || {
      log "can not remove the package's entries of /boot/vmlinuz-$kernel"
      return 1
    }
  fi
  args=$(second_root_args)
  log "adding the entry of the second root: /boot/vmlinuz-$kernel /boot/$image $args"
  "$grubby" --add-kernel "/boot/vmlinuz-$kernel" --initrd "/boot/$image" --title "$(os_name) ($kernel, second root)" \
    --args "$args" --make-default -c "$cfg" || {
    log "can not add the entry of the second root"
    return 1
  }
  drop_upgrade_entry "$cfg" || return 1
  sync
  log "the default entry boots the second root ($second_root_uuid) on /boot/vmlinuz-$kernel; the host's entries stay in the boot menu"
}

main() {
  retrying=0
  mode=system
  while [ $# -gt 0 ]; do
    case $1 in
      retry) retrying=1 ;;
      --chroot)
        [ "${2:-}" = install ] || {
          log "--chroot takes install"
          return 2
        }
        mode=chroot
        shift
        ;;
      --double_region) mode=double_region ;;
      --new_default)
        new_default
        return
        ;;
      --old_default)
        old_default
        return
        ;;
      --carry_config)
        carry_in_namespace "${2:?}" "${3:?}"
        return
        ;;
      --chroot_entry)
        chroot_entry
        return
        ;;
      *)
        log "unknown argument $1"
        return 2
        ;;
    esac
    shift
  done
  root_args=()
  rpm_root=()
  local args
  args=$(upgrade_args) || return 1
  mapfile -t upgrade_cmd <<<"$args"
  case $mode in
    chroot) store_survives_switch && prepare_chroot || return 1 ;;
    double_region) check_double_region && plan_second_root_boot || return 1 ;;
  esac
  # The second root starts its own retry file: the command's lies on the running system.
  if [ "$mode" = double_region ] && [ ! -e "$retry_file" ]; then
    write_synced "$retry_file" $'[kiv_retry]\nconstruct_dnf_in_system=1\nremove_conflict_rpm=1\nperform_uplift_with_dnf=1\n' || return 1
  fi
  if [ ! -e "$retry_file" ]; then
    log "retry file $retry_file is missing"
    return 1
  fi
  if [ "$mode" = double_region ]; then
    record_boot_before || return 1
  fi
  run_step construct_dnf_in_system construct_dnf_in_system || return 1
  run_step remove_conflict_rpm remove_conflict_rpm || return 1
  run_step perform_uplift_with_dnf perform_uplift_with_dnf || return 1
  case $mode in
    chroot)
      carry_config || return 1
      log "the new root $chroot_root is built; its completion record and the entry of the switch come next"
      ;;
    double_region) second_root_entry || return 1 ;;
  esac
  log "upgrade done"
}

self=$(readlink -f -- "${BASH_SOURCE[0]}")
# Sourced (by the tests) it only defines the functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main "$@"
  exit $?
fi
