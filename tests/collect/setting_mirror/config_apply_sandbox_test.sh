#!/usr/bin/env bash
# Velantrimox-client default-config-apply as installed (cmake --install), inside the sandbox, with
# real cp, rsync (as Velantrimox_rsync) and the release files of each source laid in:
#   centos     the policy file applied to a new root (save, new and retained copies; overwrite and
#              delete untouched; an absolute resolv.conf link replaced, its host file unchanged;
#              a few hundred retained files), a missing or non-JSON policy file, "/" refused
#   sles12     the interface files with a fake brctl bridge of two ports
#   sles11     /etc/SuSE-release alone, the saved bridge map, no brctl installed
#   ubuntu     netplan files to ifcfg files; /etc/lvm and sshd_config copied by rsync
#   units      grub_template, a unit owned by another user, a stray file and an adapter that
#              fails: the others run, status 1 and one line naming it
#   interrupt  SIGTERM while rsync runs: exit 143, the child gone, no half-written file
#   accounts   group, gshadow, passwd and shadow merges with each clash kind and a GID swap; files of the
#              new tree owned by those ids (a name with blanks, a link's own group, a set-group-id
#              file that keeps its bit) moved, a store bound inside the new root (another file
#              system, and one of the same) untouched; a blank line in the backup's etc/group warned of; boot defaults from a sample file
#              bound over /proc/cmdline (a quoted argument) and a sample /etc/default/grub with
#              the snapshot switch; the SSH wants link made in a new wants folder
#   fstab      the mount table copied (the default), then merged over a fake blkid (UUID first,
#              LABEL first): tabs, a four-field line, tmpfs and bind sources that share a name;
#              then sshd enabled here and missing in the new tree: status 1, the adapter named
#   reown_interrupt  SIGTERM while the new tree is re-owned: exit 143, the children gone,
#              etc/group as the new tree had it
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
top=$src
client=$bin/src/programs/Velantrimox-client
source "$src/tests/support/in_sandbox.sh"
log=/var/log/Velantrimox-upgrade/client.log
units=/usr/lib/Velantrimox-upgrade/collect/setting_mirror/base_config_adapter

if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built config_apply_sandbox_test "$client"
  work=$(mktemp -d /tmp/vx-config-apply.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  DESTDIR=$work/stage cmake --install "$bin" >/dev/null || exit 1
  mkdir -p "$work/rel"
  printf 'NAME="CentOS Linux"\nVERSION="7 (Core)"\nID="centos"\nVERSION_ID="7"\n' >"$work/rel/centos"
  printf 'NAME="SLES"\nVERSION="12-SP5"\nID="sles"\nVERSION_ID="12.5"\n' >"$work/rel/sles12"
  printf 'SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 4\n' >"$work/rel/SuSE-release"
  printf 'NAME="Ubuntu"\nVERSION="22.04.3 LTS (Jammy Jellyfish)"\nID=ubuntu\nVERSION_ID="22.04"\n' >"$work/rel/ubuntu"
  brctl_fake='echo "$@" >> /tmp/brctl.args
printf "bridge name\tbridge id\t\tSTP enabled\tinterfaces\n"
printf "br0\t\t8000.525400123456\tno\t\teth0\n"
printf "\t\t\t\t\t\t\teth1\n"'
  status=0
  run_in() {  # SCENARIO SANDBOX-OPTION...
    local scenario=$1
    shift
    "$src/tests/sandbox/run" --tree "$work/stage" --fake-cmd /usr/bin/Velantrimox_rsync:/usr/bin/rsync "$@" \
      -- bash "${BASH_SOURCE[0]}" inside "$scenario" || { echo "FAIL: scenario $scenario" >&2; status=1; }
  }
  run_in centos --os-release "$work/rel/centos"
  run_in sles12 --os-release "$work/rel/sles12" --fake /usr/sbin/brctl:"$brctl_fake"
  run_in sles11 --file "$work/rel/SuSE-release:/etc/SuSE-release:0644"
  run_in ubuntu --os-release "$work/rel/ubuntu"
  run_in units --os-release "$work/rel/ubuntu"
  run_in interrupt --os-release "$work/rel/ubuntu"
  blkid_fake='printf "%s\n" "$*" >> /tmp/blkid.args
printf "%s\n" "/dev/sda1: UUID=\"u-root\" BLOCK_SIZE=\"512\" TYPE=\"xfs\" PARTUUID=\"p-1\""
printf "%s\n" "/dev/sda2: LABEL=\"data\" UUID=\"u-data\" TYPE=\"ext4\""'
  run_in accounts --os-release "$work/rel/centos"
  run_in fstab --os-release "$work/rel/centos" --fake blkid:"$blkid_fake"
  run_in reown_interrupt --os-release "$work/rel/centos"
  exit $status
fi

# ---------------------------------------------------------------- inside the sandbox
scenario=$2
failures=0
fail() { echo "FAIL: $scenario: $*" >&2; failures=$((failures + 1)); }
# messages: the client log's messages as LEVEL:text, one a line.
messages() { sed -n 's/^[^[]*\[ \([A-Z]*\) \] - \[client\] \[[^]]*\] \[line=[0-9]*\] - /\1:/p' "$log"; }
# apply STATUS [OPTION...]: runs the sub-command; its output in /tmp/out, the log read afresh.
apply() {
  local want=$1
  shift
  rm -f "$log"
  Velantrimox-client default-config-apply "$@" >/tmp/out 2>&1
  local got=$?
  [[ $got == "$want" ]] || fail "exit status $got, wanted $want: $(tail -5 /tmp/out)"
}
# same FILE TEXT: the file holds exactly TEXT (printf %b form).
same() { [[ $(cat "$1" 2>/dev/null; echo x) == "$(printf '%b' "$2"; echo x)" ]] || fail "$1: $(cat "$1" 2>&1)"; }
has_line() { messages | grep -cxF -- "$1" >/dev/null || fail "no log line: $1"; }
# same_set FILE LINES: FILE holds exactly LINES (printf %b form), in any order, every line ended.
same_set() {
  [[ -z $(tail -c1 "$1") ]] || fail "$1: last line not ended"
  [[ $(sort "$1") == "$(printf '%b' "$2" | sort)" ]] || fail "$1: $(cat "$1")"
}
gid() { stat -c %g "$1"; }
uid() { stat -c %u "$1"; }
# terminate_at NAME [OPTION...]: runs the sub-command with /usr/local/bin first in PATH, sends it
# SIGTERM once the fake program NAME there has written its pid to /tmp/NAME-pid and become a
# sleep, and checks the exit status 143, the closing line and that the sleeping child is gone.
terminate_at() {
  local name=$1
  shift
  rm -f "$log"
  PATH=/usr/local/bin:$PATH Velantrimox-client default-config-apply "$@" >/tmp/out 2>&1 &
  local pid=$!
  for _ in $(seq 1 200); do [[ -s /tmp/$name-pid ]] && break; sleep 0.05; done
  [[ -s /tmp/$name-pid ]] || fail "$name never started"
  sleep 0.2  # the wrapper has become the sleeping copy
  kill -TERM $pid
  wait $pid
  local got=$?
  [[ $got == 143 ]] || fail "exit status $got, wanted 143: $(cat /tmp/out)"
  grep -q 'interrupted by SIGTERM' /tmp/out || fail "$(cat /tmp/out)"
  local child
  child=$(cat /tmp/$name-pid)
  for _ in $(seq 1 40); do kill -0 "$child" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$child" 2>/dev/null && fail "$name outlived the program"
}

target=/root/target_os backup=/.osbak
mkdir -p $target/etc/sysconfig/network-scripts $backup/etc
rm -rf /etc/sysconfig/network /etc/netplan

case $scenario in
centos)
  policy=/opt/Velantrimox-client/output/config-collect/config_result.json
  mkdir -p "$(dirname $policy)" $target/etc/many $backup/etc/many
  echo 'old a' >$backup/etc/a.conf; echo 'new a' >$target/etc/a.conf
  echo 'old c' >$backup/etc/c.conf; echo 'new c' >$target/etc/c.conf
  echo 'old over' >$backup/etc/over.conf; echo 'new over' >$target/etc/over.conf
  echo 'new gone' >$target/etc/gone.conf
  echo 'old:x:1:' >$backup/etc/group; echo 'new:x:2:' >$target/etc/group
  echo 'nameserver 10.0.0.1' >$backup/etc/resolv.conf
  echo 'host resolver' >/etc/host-resolv.conf
  ln -s /etc/host-resolv.conf $target/etc/resolv.conf
  many=""
  for i in $(seq 1 300); do
    echo "old $i" >$backup/etc/many/f$i.conf; echo "new $i" >$target/etc/many/f$i.conf
    many+=", \"/etc/many/f$i.conf\": \"retain\""
  done
  cat >$policy <<EOF
{"src_to_dest_information": [
  {"src_pkg": "a-1.0-1.x86_64", "dest_pkg": "a-2.0-1.x86_64",
   "config_file": {"/etc/c.conf": "retain", "/etc/over.conf": "overwrite", "/etc/gone.conf": "delete",
                   "/etc/group": "retain", "/etc/resolv.conf": "retain"},
   "normal_file": {"/etc/many/f0.conf": "delete"$many}}],
 "rpm_save": ["/etc/a.conf"],
 "rpm_new": ["/etc/c.conf"]}
EOF
  apply 0
  same $target/etc/a.conf 'new a\n'
  same $target/etc/a.conf.rpmsave 'old a\n'
  same $target/etc/c.conf 'old c\n'
  same $target/etc/c.conf.rpmnew 'new c\n'
  same $target/etc/over.conf 'new over\n'
  same $target/etc/gone.conf 'new gone\n'
  same_set $target/etc/group 'old:x:1:\nnew:x:2:\n'
  same /etc/host-resolv.conf 'host resolver\n'
  [[ ! -L $target/etc/resolv.conf ]] || fail "resolv.conf is still a link"
  same $target/etc/resolv.conf 'nameserver 10.0.0.1\n'
  for i in 1 150 300; do same $target/etc/many/f$i.conf "old $i\n"; done
  [[ $(grep -l '^old' $target/etc/many/*.conf | wc -l) == 300 ]] || fail "not every retained file copied"
  messages | grep -vE 'many/f[0-9]+\.conf|^INFO:(import|Running Adapter|Successfully executed Adapter|start to|sync)|register success' \
    | grep -v '^INFO:Velantrimox-client' | sed '/^INFO:Successfully executed executing the default configuration/q' >/tmp/seen
  cat >/tmp/wanted <<EOF
INFO:Start executing the default configuration in the new upgrade scheme.
INFO:Succeeded in loading $policy
INFO:Succeeded in copying from [$backup/etc/a.conf] to [$target/etc/a.conf.rpmsave].
INFO:Config [$target/etc/a.conf.rpmsave] is backed up successfully.
INFO:The rpmsave configs have been preserved......
INFO:Succeeded in copying from [$target/etc/c.conf] to [$target/etc/c.conf.rpmnew].
INFO:Config [$target/etc/c.conf.rpmnew] is backed up successfully.
INFO:The rpmnew configs have been preserved......
INFO:Succeeded in copying from [$backup/etc/c.conf] to [$target/etc/c.conf].
INFO:Config [/etc/group] is merged from the backup by its adapter.
INFO:Config [/etc/resolv.conf] is kept as the old system has it, by the retain list.
INFO:The default configs have been preserved......
INFO:The old system's /etc/sudoers is not in the backup: the new system's stays.
INFO:The old system's /etc/hosts is not in the backup: the new system's stays.
INFO:Succeeded in copying from [$backup/etc/resolv.conf] to [$target/etc/resolv.conf].
INFO:The old system's /root/.bashrc is not in the backup: the new system's stays.
INFO:The retained system configs have been preserved......
INFO:Successfully executed executing the default configuration in the new upgrade scheme......
EOF
  diff /tmp/wanted /tmp/seen >&2 || fail "log lines"
  has_line "INFO:Velantrimox-client default-config-apply -target_os_dir $target -system_backup_dir $backup -config_result $policy"

  # A missing policy file: the steps run, then status 1 and one line naming it.
  rm $target/etc/a.conf.rpmsave
  apply 1 -c /tmp/none.json
  grep -q "policy file could not be read (\[Errno 2\] No such file or directory: '/tmp/none.json')" /tmp/out ||
    fail "no line naming the policy file: $(cat /tmp/out)"
  [[ ! -e $target/etc/a.conf.rpmsave ]] || fail "copied without a policy"
  # Not JSON: a clear error before anything is written.
  echo '{"rpm_save": ["/etc/a.conf"], ' >/tmp/bad.json
  before=$(find $target -printf '%p %s %T@\n' | sort | md5sum)
  apply 1 --config_result /tmp/bad.json
  grep -q "The default configuration policy file /tmp/bad.json is not valid JSON" /tmp/out || fail "$(cat /tmp/out)"
  [[ $(find $target -printf '%p %s %T@\n' | sort | md5sum) == "$before" ]] || fail "the new root changed"
  # The running system's root and a missing folder are refused.
  apply 1 -t / -c $policy
  grep -q "is the running system's root" /tmp/out || fail "$(cat /tmp/out)"
  apply 1 -t /nowhere -c $policy
  grep -q "The new system directory /nowhere is not a directory." /tmp/out || fail "$(cat /tmp/out)"
  ;;

sles12 | sles11)
  net=/etc/sysconfig/network
  mkdir -p $net
  printf "BOOTPROTO='static'\nBRIDGE='yes'\nBRIDGE_PORTS='eth0 eth1'\nIPADDR='192.168.1.10/24'\nSTARTMODE='auto'\n" >$net/ifcfg-br0
  printf "BOOTPROTO='none'\nSTARTMODE='auto'\n" >$net/ifcfg-eth0
  printf "BOOTPROTO='none'\nSTARTMODE='auto'" >$net/ifcfg-eth1
  printf "BOOTPROTO='static'\nIPADDR='10.0.0.5/16'\nIPADDR_1='10.0.1.5/16'\nSTARTMODE='auto'\n" >$net/ifcfg-eth2
  printf "x\n" >$net/ifcfg-lo
  if [[ $scenario == sles11 ]]; then
    rm -f /etc/os-release /usr/lib/os-release
    command -v brctl >/dev/null && fail "brctl is installed"
    mkdir -p /opt/Velantrimox-client/output/config-collect
    echo '{"eth0": "br0", "eth1": "br0"}' >/opt/Velantrimox-client/output/config-collect/bridge_interface_mapping.json
  fi
  echo '{}' >/tmp/empty.json
  apply 0 -c /tmp/empty.json
  s=$target/etc/sysconfig/network-scripts
  same $s/ifcfg-br0 "BOOTPROTO='static'\nTYPE=Bridge\nBRIDGE_PORTS='eth0 eth1'\nIPADDR='192.168.1.10'\nPREFIX=24\nSTARTMODE='auto'\nDEVICE=br0\nONBOOT=yes\n"
  same $s/ifcfg-eth0 "BOOTPROTO='none'\nSTARTMODE='auto'\nBRIDGE=br0\nDEVICE=eth0\nONBOOT=yes\n"
  same $s/ifcfg-eth1 "BOOTPROTO='none'\nSTARTMODE='auto'\nBRIDGE=br0\nDEVICE=eth1\nONBOOT=yes\n"
  same $s/ifcfg-eth2 "BOOTPROTO='static'\nIPADDR='10.0.0.5'\nPREFIX=16\nIPADDR1='10.0.1.5'\nPREFIX1=16\nSTARTMODE='auto'\nDEVICE=eth2\nONBOOT=yes\n"
  [[ ! -e $s/ifcfg-lo ]] || fail "ifcfg-lo written"
  if [[ $scenario == sles12 ]]; then
    same /tmp/brctl.args 'show\n'
  else
    [[ ! -e /tmp/brctl.args ]] || fail "brctl ran"
  fi
  has_line "INFO:Successfully executed Adapter:NetworkAdapter"
  ;;

ubuntu)
  mkdir -p /etc/netplan /etc/lvm/profile /etc/ssh $target/etc/lvm
  rm -rf $target/etc/ssh
  cat >/etc/netplan/01-static.yaml <<'EOF'
network:
  version: 2
  ethernets:
    eth0:
      dhcp4: no
      addresses: ["fe80::10/64", 192.168.10.5/24]
      gateway4: 192.168.10.1
      nameservers:
        addresses: [192.168.10.2, '8.8.8.8']
    eth1:
      dhcp4: yes
      addresses: [10.0.0.9/8]
EOF
  cat >/etc/netplan/02-more.yaml <<'EOF'
network:
  ethernets:
    eth1:
      dhcp4: 'no'
    eth2:
      dhcp4: off
      addresses: [172.16.0.3/12]
EOF
  printf 'network:\n  ethernets:\n    eth9: {dhcp4: true}\n' >/etc/netplan/03-ignored.yml
  echo 'host lvm' >/etc/lvm/lvm.conf; echo 'p' >/etc/lvm/profile/a.profile
  echo 'new only' >$target/etc/lvm/only-new; echo 'new lvm' >$target/etc/lvm/lvm.conf
  echo 'Port 2222' >/etc/ssh/sshd_config
  apply 0
  s=$target/etc/sysconfig/network-scripts
  head="TYPE=Ethernet\nBROADCAST=''\nETHTOOL_OPTIONS=''\nMTU=''\nNAME='%s'\nREMOTE_IPADDR=''\nSTARTMODE='auto'\nDHCLIENT_SET_DEFAULT_ROUTE='yes'\nONBOOT='yes'\n"
  same $s/ifcfg-eth0 "$(printf "$head" eth0)\nBOOTPROTO='static'\nIPADDR=192.168.10.5\nNETMASK=255.255.255.0\nGATEWAY=192.168.10.1\nDNS1=192.168.10.2\nDNS2=8.8.8.8\n"
  same $s/ifcfg-eth1 "$(printf "$head" eth1)\nBOOTPROTO='dhcp'\n"
  same $s/ifcfg-eth2 "$(printf "$head" eth2)\nBOOTPROTO='static'\nIPADDR=172.16.0.3\nNETMASK=255.240.0.0\nGATEWAY=\n"
  [[ ! -e $s/ifcfg-eth9 ]] || fail ".yml read"
  same $target/etc/lvm/lvm.conf 'host lvm\n'
  same $target/etc/lvm/profile/a.profile 'p\n'
  same $target/etc/lvm/only-new 'new only\n'
  [[ -d $target/etc/ssh ]] || fail "etc/ssh is no folder"
  same $target/etc/ssh/sshd_config 'Port 2222\n'
  [[ ! -e $target/etc/.osbak ]] || fail
  messages | grep -c 'Start executing the default configuration' >/dev/null && fail "the policy step ran on Ubuntu"
  for a in NetworkAdapter LVMAdapter SshdConfigAdapter; do has_line "INFO:Successfully executed Adapter:$a"; done
  ;;

units)
  mkdir -p /etc/netplan /etc/ssh
  printf 'network:\n  ethernets:\n    eth0: {dhcp4: true}\n' >/etc/netplan/01.yaml
  echo 'Port 22' >/etc/ssh/sshd_config
  rm -rf $target/etc/sysconfig/network-scripts  # the network adapter's write fails
  echo 'GRUB_TIMEOUT=5' >$units/common_config_adapter/grub_template
  echo 'notes' >$units/deb_config_adapter/notes.txt
  chown nobody $units/deb_config_adapter/volgroup_shim.unit
  mkdir -p /etc/lvm && echo 'host lvm' >/etc/lvm/lvm.conf
  apply 1
  grep -q 'adapters failed: NetworkAdapter\.' /tmp/out || fail "no line naming the adapter: $(cat /tmp/out)"
  q=src.collect.setting_mirror.base_config_adapter.deb_config_adapter
  has_line "WARNING:file will not import, cause file grub_template in black list or the owner is not root."
  has_line "WARNING:file will not import, cause file volgroup_shim.unit in black list or the owner is not root."
  has_line "INFO:import model list is {'net_setting_shim', 'notes.txt', 'remoteshell_setting_shim'}."
  has_line "WARNING:import module $q.notes.txt error,because No module named '$q.notes.txt'."
  messages | grep -c '^ERROR:Adapter NetworkAdapter running error,reason is ' >/dev/null || fail "no error line"
  has_line "INFO:Successfully executed Adapter:SshdConfigAdapter"
  messages | grep -c 'Running Adapter:LVMAdapter' >/dev/null && fail "LVMAdapter ran"
  same $target/etc/ssh/sshd_config 'Port 22\n'
  [[ ! -e $target/etc/lvm ]] || fail "lvm copied"
  ;;

interrupt)
  mkdir -p /etc/netplan /etc/ssh /etc/lvm
  printf 'network:\n  ethernets:\n    eth0: {dhcp4: true}\n' >/etc/netplan/01.yaml
  echo 'Port 22' >/etc/ssh/sshd_config
  echo 'host lvm' >/etc/lvm/lvm.conf
  cat >/usr/local/bin/Velantrimox_rsync <<'EOF'
#!/bin/sh
echo $$ > /tmp/rsync-pid
exec sleep 60
EOF
  chmod 755 /usr/local/bin/Velantrimox_rsync
  terminate_at rsync
  s=$target/etc/sysconfig/network-scripts
  [[ -z $(find $s $target/etc -maxdepth 1 -name '.*' -newer /etc/netplan/01.yaml) ]] || fail "temporary files left"
  [[ ! -e $s/ifcfg-eth0 ]] || grep -q "^BOOTPROTO='dhcp'$" $s/ifcfg-eth0 || fail "half-written ifcfg-eth0"
  [[ ! -e $target/etc/ssh/sshd_config ]] || fail "sshd_config copied"
  ;;

accounts)
  echo '{}' >/tmp/empty.json
  printf 'root:x:0:\nvideo:x:39:alice\naudio:x:40:\n\nstaff:x:1002:\nalice:x:1001:\n' >$backup/etc/group
  printf 'root:x:0:\nvideo:x:40:\naudio:x:39:pulse\ndocker:x:1002:me\nalice:x:1001:' >$target/etc/group
  printf 'root:x:0:0:root:/root:/bin/bash\nalice:x:1001:1001::/home/alice:/bin/zsh\nweb:x:1500:40::/srv/web:/sbin/nologin\n' >$backup/etc/passwd
  printf 'root:x:0:0:root:/root:/bin/bash\nalice:x:1003:1001::/home/alice:/bin/bash\npulse:x:1500:39::/var/run/pulse:/sbin/nologin\ndock:x:600:1002::/:/bin/sh\n' >$target/etc/passwd
  printf 'root:$6$old:19000::::::\nalice:$6$a:19001:0:99999:7:::\nweb:!!:19002::::::\n' >$backup/etc/shadow
  printf 'root:!!:20000::::::\npulse:!!:20000::::::\ndock:!!:20000::::::' >$target/etc/shadow
  printf 'root:::\nvideo:!::alice\n' >$backup/etc/gshadow
  printf 'root:::\naudio:!::pulse\n' >$target/etc/gshadow
  chmod 0 $backup/etc/shadow $target/etc/shadow $backup/etc/gshadow $target/etc/gshadow
  cp $target/etc/group /tmp/group.new
  mkdir -p $target/home $target/bin $target/sbin $target/srv/bound $target/mnt/store $backup/home/alice
  echo "alice's" >$backup/home/alice/.profile
  touch $target/bin/bash $target/sbin/nologin
  touch "$target/srv/video file" "$target/srv/audio  file" $target/srv/docker $target/srv/pulse $target/srv/alice
  chgrp 40 "$target/srv/video file"; chgrp 39 "$target/srv/audio  file"; chgrp 1002 $target/srv/docker
  chown 1500 $target/srv/pulse; chown 1003:1001 $target/srv/alice
  ln -s docker $target/srv/link && chgrp -h 39 $target/srv/link
  touch $target/srv/write && chgrp 40 $target/srv/write && chmod 2755 $target/srv/write
  # A store on another file system (this sandbox's /tmp) and one of the same file system, both
  # bound inside the new root, whose entries carry the clashing ids.
  mkdir -p /tmp/store /root/elsewhere
  touch /tmp/store/f /root/elsewhere/f
  chgrp 40 /tmp/store/f /root/elsewhere/f; chown 1500 /tmp/store/f /root/elsewhere/f
  mount --bind /tmp/store $target/mnt/store || fail "bind mount"
  mount --bind /root/elsewhere $target/srv/bound || fail "bind mount"
  # Boot defaults from the running system: its command line and /etc/default/grub.
  printf 'BOOT_IMAGE=/vmlinuz-5.14 root=/dev/mapper/rl-root ro  rd.lvm.lv=rl/root acpi_osi="Windows 2015" rd.break quiet\n' >/tmp/cmdline
  mount --bind /tmp/cmdline /proc/cmdline || fail "bind over /proc/cmdline"
  mkdir -p /etc/default $target/etc/default
  printf 'GRUB_TIMEOUT=1\n  SUSE_BTRFS_SNAPSHOT_BOOTING="true"\n' >/etc/default/grub
  echo 'GRUB_TIMEOUT=9' >$target/etc/default/grub
  mkdir -p $target/usr/lib/systemd/system && touch $target/usr/lib/systemd/system/sshd.service
  rm -rf $target/etc/systemd

  apply 0 -c /tmp/empty.json
  docker=$(awk -F: '$1 == "docker" { print $3 }' $target/etc/group)
  pulse=$(awk -F: '$1 == "pulse" { print $3 }' $target/etc/passwd)
  [[ $docker =~ ^[0-9]+$ && $docker -ge 1000 && $docker -le 2000 && $docker != 1002 && $docker != 1001 ]] || fail "docker's gid $docker"
  [[ $pulse =~ ^[0-9]+$ && $pulse -ge 1000 && $pulse -le 2000 && $pulse != 1500 && $pulse != 1001 ]] || fail "pulse's uid $pulse"
  same_set $target/etc/group "root:x:0:\nvideo:x:39:alice\naudio:x:40:\nstaff:x:1002:\nalice:x:1001:\ndocker:x:$docker:me\n"
  cmp -s $target/etc/group.rpmnew /tmp/group.new || fail "etc/group.rpmnew: $(cat $target/etc/group.rpmnew)"
  same_set $target/etc/passwd "root:x:0:0:root:/root:/bin/bash\nalice:x:1001:1001::/home/alice:/bin/zsh\nweb:x:1500:40::/srv/web:/sbin/nologin\npulse:x:$pulse:40::/var/run/pulse:/sbin/nologin\ndock:x:600:$docker::/:/bin/sh\n"
  same_set $target/etc/shadow 'root:$6$old:19000::::::\nalice:$6$a:19001:0:99999:7:::\nweb:!!:19002::::::\npulse:!!:20000::::::\ndock:!!:20000::::::\n'
  [[ -e $target/etc/passwd.rpmnew && -e $target/etc/shadow.rpmnew ]] || fail "no .rpmnew copies"
  [[ $(stat -c %a $target/etc/shadow) == 0 ]] || fail "shadow mode $(stat -c %a $target/etc/shadow)"
  # Every merged group has its group password line: the backup's, the new tree's, or a locked one.
  same_set $target/etc/gshadow 'root:::\nvideo:!::alice\naudio:!::pulse\nstaff:!::\nalice:!::\ndocker:!::me\n'
  [[ $(stat -c %a:%u $target/etc/gshadow) == 0:0 ]] || fail "gshadow mode $(stat -c %a:%u $target/etc/gshadow)"
  [[ $(gid "$target/srv/video file") == 39 ]] || fail "video file: $(gid "$target/srv/video file")"
  [[ $(gid "$target/srv/audio  file") == 40 ]] || fail "audio file: $(gid "$target/srv/audio  file")"
  [[ $(gid $target/srv/docker) == "$docker" ]] || fail "docker: $(gid $target/srv/docker)"
  [[ $(stat -c %g $target/srv/link) == 40 ]] || fail "the link's own group: $(stat -c %g $target/srv/link)"
  [[ $(stat -c %g:%a $target/srv/write) == 39:2755 ]] || fail "set-group-id file: $(stat -c %g:%a $target/srv/write)"
  [[ $(uid $target/srv/pulse) == "$pulse" ]] || fail "pulse: $(uid $target/srv/pulse)"
  [[ $(stat -c %u:%g $target/srv/alice) == 1001:1001 ]] || fail "alice: $(stat -c %u:%g $target/srv/alice)"
  for f in /tmp/store/f /root/elsewhere/f; do
    [[ $(stat -c %u:%g $f) == 1500:40 ]] || fail "$f re-owned through its bind mount: $(stat -c %u:%g $f)"
  done
  same $target/home/alice/.profile "alice's\n"
  messages | grep -c '\$6\$' >/dev/null && fail "a password hash reached the log"
  grep -qx '\] may be incorrect\.' $log || fail "no warning for the blank group line"
  has_line "INFO:The GID to be modified is {'video': {'old': '40', 'new': '39'}, 'audio': {'old': '39', 'new': '40'}, 'docker': {'old': '1002', 'new': '$docker'}}."
  has_line "INFO:The UID to be modified is {'pulse': {'old': '1500', 'new': '$pulse'}, 'alice': {'old': '1003', 'new': '1001'}}."
  [[ $(messages | grep -c '^INFO:\[MAJOR\]') == 5 ]] || fail "[MAJOR] lines: $(messages | grep -c '^INFO:\[MAJOR\]')"
  major=$(messages | grep '^INFO:\[MAJOR\]The GID of group docker ')
  [[ $major == "INFO:[MAJOR]The GID of group docker is changed from 1002 to $docker.cmd detail = [['find', '$target', '-xdev', '(', "* &&
     $major == *"'-path', '$target/mnt/store'"* && $major == *"'-path', '$target/srv/bound'"* &&
     $major == *"')', '-prune', "* && $major == *"], ['xargs', '-0', '-r', 'chgrp', '-h', '--', '+$docker']]" ]] ||
    fail "$major"
  has_line "WARNING:The home directory $target/home/alice of user alice does not exist."
  has_line "WARNING:The shell path $target/bin/zsh of user alice does not exist."
  for f in group gshadow passwd shadow; do has_line "INFO:Successfully merged file /etc/$f."; done
  for a in UserManagerAdapter ShadowAdapter GrubAdapter SshdAdapter FstabAdapter; do
    has_line "INFO:Successfully executed Adapter:$a"
  done
  # Boot defaults and the SSH link.
  grep -qxF 'GRUB_CMDLINE_LINUX="ro rd.lvm.lv=rl/root acpi_osi=\"Windows 2015\" quiet"' $target/etc/default/grub ||
    fail "$(grep CMDLINE $target/etc/default/grub)"
  grep -qxF 'SUSE_BTRFS_SNAPSHOT_BOOTING="true"' $target/etc/default/grub || fail "no snapshot switch"
  [[ $(grep -c . $target/etc/default/grub) == $(sort -u $target/etc/default/grub | grep -c .) ]] || fail "repeated lines"
  same $target/etc/default/grub.rpmnew 'GRUB_TIMEOUT=9\n'
  has_line 'INFO:add SUSE_BTRFS_SNAPSHOT_BOOTING="true" in default grub file'
  wants=$target/etc/systemd/system/multi-user.target.wants
  [[ $(stat -c %a $wants) == 755 ]] || fail "wants folder mode $(stat -c %a $wants)"
  [[ $(readlink $wants/sshd.service) == /usr/lib/systemd/system/sshd.service ]] || fail "no sshd link"
  has_line "INFO:sync sshd service success"
  umount $target/mnt/store $target/srv/bound /proc/cmdline
  ;;

fstab)
  echo '{}' >/tmp/empty.json
  printf 'UUID=u-root / xfs defaults 0 0\n/dev/sda2\t/data\text4\tnoatime\t0\t2\ntmpfs /tmp tmpfs size=1G 0 0\ntmpfs /dev/shm tmpfs defaults\n/srv/a /mnt/a none bind 0 0\n/srv/a /mnt/b none bind 0 0\n' >$backup/etc/fstab
  chmod 0600 $backup/etc/fstab
  printf '/dev/sda1 / xfs rw 0 1\nLABEL=data /data ext4 defaults 0 0\ntmpfs /tmp tmpfs defaults 0 0\ntmpfs /run/x tmpfs defaults 0 0\n/dev/sdb1 /new ext4 defaults 0 0' >$target/etc/fstab
  cp $target/etc/fstab /tmp/fstab.new
  apply 0 -c /tmp/empty.json
  cmp -s $target/etc/fstab $backup/etc/fstab || fail "copy mode: $(cat $target/etc/fstab)"
  [[ $(stat -c %a $target/etc/fstab) == 600 ]] || fail "copy mode: $(stat -c %a $target/etc/fstab)"
  [[ ! -e /tmp/blkid.args && ! -e $target/etc/fstab.rpmnew ]] || fail "blkid ran or .rpmnew made in copy mode"

  cp /tmp/fstab.new $target/etc/fstab
  mkdir -p /etc/Velantrimox/config
  printf '[config_sync]\ndirect_copy_fstab = false\n' >/etc/Velantrimox/config/config_sync.conf
  apply 0 -c /tmp/empty.json
  same_set $target/etc/fstab 'UUID=u-root    /    xfs    defaults    0    0\n/dev/sda2    /data    ext4    noatime    0    2\ntmpfs    /tmp    tmpfs    size=1G    0    0\ntmpfs    /dev/shm    tmpfs    defaults    0    0\n/srv/a    /mnt/a    none    bind    0    0\n/srv/a    /mnt/b    none    bind    0    0\ntmpfs    /run/x    tmpfs    defaults    0    0\n/dev/sdb1    /new    ext4    defaults    0    0\n'
  cmp -s $target/etc/fstab.rpmnew /tmp/fstab.new || fail "etc/fstab.rpmnew: $(cat $target/etc/fstab.rpmnew)"
  same /tmp/blkid.args '\n'
  has_line "INFO:Successfully merged file /etc/fstab."

  # this system starts sshd and the new tree has no unit: the run fails, naming the adapter
  mkdir -p /etc/systemd/system/multi-user.target.wants
  ln -sf /usr/lib/systemd/system/sshd.service /etc/systemd/system/multi-user.target.wants/sshd.service
  apply 1 -c /tmp/empty.json
  grep -q 'adapters failed: .*SshdAdapter' /tmp/out || fail "no closing line naming the sshd adapter: $(tail -3 /tmp/out)"
  messages | grep -q '^ERROR:Adapter SshdAdapter running error,reason is sshd is enabled on this system' ||
    fail "no error line of the sshd adapter"
  ;;

reown_interrupt)
  echo '{}' >/tmp/empty.json
  printf 'video:x:39:\n' >$backup/etc/group
  printf 'video:x:40:\n' >$target/etc/group
  cp $target/etc/group /tmp/group.new
  touch $target/f && chgrp 40 $target/f
  cat >/usr/local/bin/chgrp <<'EOF'
#!/bin/sh
echo $$ > /tmp/chgrp-pid
exec sleep 60
EOF
  chmod 755 /usr/local/bin/chgrp
  terminate_at chgrp -c /tmp/empty.json
  pgrep -x xargs >/dev/null && fail "xargs outlived the program"
  cmp -s $target/etc/group /tmp/group.new || fail "etc/group: $(cat $target/etc/group)"
  [[ -z $(find $target/etc -name '.*') ]] || fail "temporary files left: $(find $target/etc -name '.*')"
  [[ $(gid $target/f) == 40 ]] || fail "re-grouped after all"
  ;;
esac

[[ $failures == 0 ]] || { echo "--- $scenario: output" >&2; cat /tmp/out >&2; echo "--- log" >&2; messages | tail -40 >&2; }
exit $((failures > 0))
