# Sourced by test scripts: rpmdb_state prints the state of this host's rpm databases, so that a
# test can check it left them untouched:
#   db_before=$(rpmdb_state) ... expect_eq "host rpm database" "$db_before" "$(rpmdb_state)"
rpmdb_state() {
  local d
  for d in /var/lib/rpm "$HOME/.rpmdb"; do
    if [[ -e $d ]]; then
      # entries and contents; the -shm index changes whenever anyone reads the database
      find "$d" ! -name '*-shm' -printf '%p %m\n' | sort
      find "$d" -type f ! -name '*-shm' -exec sha256sum {} + | sort
    else
      echo "$d missing"
    fi
  done
}
