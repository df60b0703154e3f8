#!/bin/bash
# Settings shared by the switch-over scripts of a low kernel's initramfs: the old root as systemd
# mounts it there, the log inside it (readable once the system runs), the run level file.
export PEV_SYSROOT=/sysroot
export PEV_LOG_FILE=/sysroot/var/log/pev-boot.log
export PEV_RUN_LEVEL_FILE=/opt/pev/current_run_level_result
