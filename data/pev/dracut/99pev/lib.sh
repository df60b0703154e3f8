#!/bin/bash
# Helpers of the switch-over scripts in the initramfs.

# The new system's root, below the mounted old root.
pev_target_root() {
    echo "${PEV_SYSROOT:-/sysroot}${PEV_WORKSPACE:-}"
}

# Runs a step and logs its failure; the step's status is returned.
pev_step() {
    local name=$1
    shift
    if ! "$@"; then
        log_error "step $name failed"
        return 1
    fi
    log_info "step $name done"
}

# The switch of the old system's folders for the new tree's. Not part of this build: it says so
# and fails, so that a boot never reports a switch that did not happen; the old system boots on.
pev_switch() {
    log_error "the switch to the new system is not available in this build; the old system boots on"
    return 1
}

# ---- restore of the backup store onto a root
# pev_restore_store STORE ROOT: every tree the backup store holds (its entry N stands for ROOT/N)
# made again on ROOT as the store keeps it: rsync -aHAX --delete, so files the store lacks go.
# The excluded folders of the backup (exclude_dir of [backup] in the store's etc/pev/pev.conf, else
# the root's) and the store itself, when it lies on ROOT, are neither written nor deleted. A ROOT
# that is the running system's "/", a missing or empty store, or a failing rsync: a line on
# standard error and status 1.
pev_restore_store() {
  local store=${1:-} root=${2:-}
  if [ -z "$store" ] || [ -z "$root" ]; then
    echo "pev_restore_store: usage: pev_restore_store STORE ROOT" >&2
    return 1
  fi
  local real_store real_root
  real_store=$(readlink -f -- "$store") && real_root=$(readlink -f -- "$root") || {
    echo "pev_restore_store: $store or $root can not be resolved" >&2
    return 1
  }
  if [ "$real_root" = / ]; then
    echo "pev_restore_store: $root is the running system's root, refused" >&2
    return 1
  fi
  if [ ! -d "$real_root" ]; then
    echo "pev_restore_store: root $root is not a directory" >&2
    return 1
  fi
  local entries=() name
  if [ -d "$real_store" ]; then
    for name in "$real_store"/* "$real_store"/.[!.]* "$real_store"/..?*; do
      [ -e "$name" ] || [ -L "$name" ] || continue
      entries+=("$name")
    done
  fi
  if [ ${#entries[@]} -eq 0 ]; then
    echo "pev_restore_store: store $store is missing or empty" >&2
    return 1
  fi
  local excludes=() dir conf=$real_store/etc/pev/pev.conf
  [ -f "$conf" ] || conf=$real_root/etc/pev/pev.conf
  while IFS= read -r dir; do
    excludes+=("--exclude=$dir/")
  done < <(pev_exclude_dirs "$conf")
  case $real_store/ in
    "$real_root"/*) excludes+=("--exclude=${real_store#"$real_root"}/") ;;
  esac
  rsync -aHAX --delete "${excludes[@]}" -- "${entries[@]}" "$real_root/" || {
    echo "pev_restore_store: rsync of $store onto $root failed" >&2
    return 1
  }
}

# pev_exclude_dirs CONF: the folders of exclude_dir in section [backup] of the INI file CONF, one
# a line (";" separates them in the file); nothing when the file or the option is missing.
pev_exclude_dirs() {
  local conf=$1 line section="" key value item
  [ -f "$conf" ] || return 0
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    case $line in
      \[*\]*) section=${line#\[}; section=${section%%\]*}; continue ;;
      \#* | \;* | "") continue ;;
    esac
    [ "$section" = backup ] || continue
    case $line in *=*) ;; *) continue ;; esac
    key=${line%%=*}
    key=$(printf '%s' "$key" | tr -d ' \t' | tr '[:upper:]' '[:lower:]')
    [ "$key" = exclude_dir ] || continue
    value=${line#*=}
    local IFS=';'
    for item in $value; do
      item=$(printf '%s' "$item" | sed 's/^[[:space:]]*//;s/[[:space:]]*$//')
      case $item in /*) printf '%s\n' "${item%/}" ;; esac
    done
    unset IFS
  done <"$conf"
}
