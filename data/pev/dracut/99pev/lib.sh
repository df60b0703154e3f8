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
