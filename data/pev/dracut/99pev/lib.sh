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
