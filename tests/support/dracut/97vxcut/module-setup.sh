#!/bin/bash
# shellcheck disable=SC2154  # moddir, initdir, systemdsystemunitdir come from dracut
# Test-only dracut module of the boot tests: the file tools of the pev units (mv, sync, rsync, rm,
# ln, cp) and their mount and umount go through cut-tool, which counts their calls and cuts the power or fails at the one
# that the kernel command line chooses (vx.cut=, vx.fail=). Taken in only when asked (-m vxcut).

check() {
    return 255
}

depends() {
    echo pev
}

install() {
    local tool unit dir=/usr/lib/vx-cut
    inst_multiple mv sync rsync rm ln cp mount umount cat dirname mkdir sleep kill
    inst_simple "$moddir/cut-tool" "$dir/cut-tool"
    chmod 0755 "$initdir$dir/cut-tool"
    for tool in mv sync rsync rm ln cp mount umount; do
        ln -sf cut-tool "$initdir$dir/$tool"
    done
    for unit in pev-upgrade.service pev-rollback.service; do
        mkdir -p "$initdir$systemdsystemunitdir/$unit.d"
        printf '[Service]\nEnvironment=PATH=%s:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n' "$dir" \
            >"$initdir$systemdsystemunitdir/$unit.d/vx-cut.conf"
    done
}
