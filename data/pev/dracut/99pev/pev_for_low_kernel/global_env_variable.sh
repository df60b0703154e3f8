#!/bin/bash
# Settings shared by the switch-over scripts of a low kernel's initramfs.
export PEV_SYSROOT=/sysroot
export PEV_LOG_FILE=/run/initramfs/pev.log
export PEV_RUN_LEVEL_FILE=/opt/pev/current_run_level_result
