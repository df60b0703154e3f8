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
  echo 'old group' >$backup/etc/group; echo 'new group' >$target/etc/group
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
  same $target/etc/group 'new group\n'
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
INFO:Succeeded in copying from [$backup/etc/resolv.conf] to [$target/etc/resolv.conf].
INFO:The default configs have been preserved......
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
  rm -f "$log"
  PATH=/usr/local/bin:$PATH Velantrimox-client default-config-apply >/tmp/out 2>&1 &
  pid=$!
  for _ in $(seq 1 200); do [[ -s /tmp/rsync-pid ]] && break; sleep 0.05; done
  [[ -s /tmp/rsync-pid ]] || fail "rsync never started"
  sleep 0.2  # the wrapper has become the sleeping copy
  kill -TERM $pid
  wait $pid
  got=$?
  [[ $got == 143 ]] || fail "exit status $got, wanted 143: $(cat /tmp/out)"
  grep -q 'interrupted by SIGTERM' /tmp/out || fail "$(cat /tmp/out)"
  sleep_pid=$(cat /tmp/rsync-pid)
  for _ in $(seq 1 40); do kill -0 "$sleep_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$sleep_pid" 2>/dev/null && fail "the child outlived the program"
  s=$target/etc/sysconfig/network-scripts
  [[ -z $(find $s $target/etc -maxdepth 1 -name '.*' -newer /etc/netplan/01.yaml) ]] || fail "temporary files left"
  [[ ! -e $s/ifcfg-eth0 ]] || grep -q "^BOOTPROTO='dhcp'$" $s/ifcfg-eth0 || fail "half-written ifcfg-eth0"
  [[ ! -e $target/etc/ssh/sshd_config ]] || fail "sshd_config copied"
  ;;
esac

[[ $failures == 0 ]] || { echo "--- $scenario: output" >&2; cat /tmp/out >&2; echo "--- log" >&2; messages | tail -40 >&2; }
exit $((failures > 0))
