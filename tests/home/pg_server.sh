#!/bin/sh
# A throwaway PostgreSQL 15 server for the home tests, all of it in one
# folder of the build: its data, its Unix socket and its log, which logs
# every statement so that a test can count them. It listens on TCP only when
# asked, on one address, and trusts there only the subnet given. PostgreSQL
# refuses to run as root, so under root it runs as the unprivileged user
# nobody, which then owns the folder.
#   pg_server.sh start DIR [ADDRESS PORT SUBNET]   a new cluster in DIR, started
#   pg_server.sh up DIR      the cluster in DIR started again (on the same address)
#   pg_server.sh down DIR    stopped
#   pg_server.sh stop DIR    stopped, if it runs at all
#   pg_server.sh standby DIR PRIMARYDIR ADDRESS PORT SUBNET
#                            a standby of the server in PRIMARYDIR (which must
#                            run) in DIR, streaming from it over its Unix socket
#                            (asynchronously, until the primary names it in
#                            synchronous_standby_names), started
#   pg_server.sh promote DIR the standby in DIR made a primary (pg_ctl promote)
#   pg_server.sh kill DIR    the server in DIR crashed: SIGKILL to all its processes
set -eu
action=$1
dir=$2
address=${3:-}
port=${4:-5432}
subnet=${5:-}
# A folder the server's user cannot reach (a build under /root, say) gets its
# cluster in a fresh folder under the temporary folder instead, with a link
# from DIR: the tests, as root, go through the link, the server never.
[ -L "$dir" ] && dir=$(readlink -f "$dir")
bin=/usr/lib/postgresql/15/bin
run=""
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  owner=nobody
  run="runuser -u $owner --"
fi

up() {
  listen=""
  [ -f "$dir/listen" ] && read -r listen port < "$dir/listen"
  $run "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
    -o "-k $dir/sock -c listen_addresses=$listen -p $port -c log_statement=all -c fsync=off -c max_connections=60" \
    start >/dev/null
}

down() {
  $run "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null
}

# An empty folder for a cluster at the path given (LINK), the server's user its owner.
fresh() {
  link=$1
  [ -L "$link" ] && rm -rf "$dir" "$link"
  dir=$link
  rm -rf "$dir"
  mkdir -p "$dir/sock"
  chown -R "$owner" "$dir"
  if ! $run test -w "$dir"; then
    rm -rf "$dir"
    dir=$(mktemp -d "${TMPDIR:-/tmp}/quelt-pg.XXXXXX")
    ln -s "$dir" "$link"
    mkdir -p "$dir/sock"
    chown -R "$owner" "$dir"
    chmod 755 "$dir"
    $run test -w "$dir" || { echo "pg_server: user $owner cannot reach $dir either" >&2; exit 1; }
  fi
}

case "$action" in
  start)
    [ -x "$bin/initdb" ] || { echo "pg_server: no PostgreSQL 15 at $bin (scripts/setup.sh installs it)" >&2; exit 1; }
    if [ -f "$dir/data/postmaster.pid" ]; then down 2>/dev/null || true; fi
    fresh "$2"
    $run "$bin/initdb" -D "$dir/data" -U quelt -A trust -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    if [ -n "$address" ]; then
      # initdb's file trusts loopback too: here only the socket and the subnet are trusted.
      printf 'local all all trust\nhost all quelt %s trust\n' "$subnet" > "$dir/data/pg_hba.conf"
      echo "$address $port" > "$dir/listen"
    fi
    up
    ;;
  standby)
    primary=$(readlink -f "$3")
    address=$4
    port=$5
    subnet=$6
    [ -f "$primary/data/postmaster.pid" ] || { echo "pg_server: no server runs in $3" >&2; exit 1; }
    if [ -f "$dir/data/postmaster.pid" ]; then down 2>/dev/null || true; fi
    primaryport=$(sed -n 4p "$primary/data/postmaster.pid")
    # Replication over the primary's socket, which only its machine reaches.
    hba="$primary/data/pg_hba.conf"
    if ! grep -q '^local replication' "$hba"; then
      echo 'local replication all trust' >> "$hba"
      $run "$bin/pg_ctl" -D "$primary/data" reload >/dev/null
    fi
    fresh "$2"
    # The reload is taken a moment after it is asked for.
    tries=0
    until $run "$bin/pg_basebackup" -D "$dir/data" -h "$primary/sock" -p "$primaryport" -U quelt -R -X stream \
      -c fast --no-sync >"$dir/basebackup.log" 2>&1; do
      tries=$((tries + 1))
      [ "$tries" -lt 50 ] || { cat "$dir/basebackup.log" >&2; exit 1; }
      rm -rf "$dir/data"
      sleep 0.1
    done
    printf 'local all all trust\nhost all quelt %s trust\n' "$subnet" > "$dir/data/pg_hba.conf"
    echo "$address $port" > "$dir/listen"
    up
    ;;
  promote) $run "$bin/pg_ctl" -D "$dir/data" -w -t 30 promote >/dev/null ;;
  kill)
    pid=$(head -n 1 "$dir/data/postmaster.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      # The postmaster leads a process group of all the server's processes.
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid"
      # Gone once its /proc entry is gone or a zombie (whoever reaps it, not us, may take a moment).
      tries=0
      while [ -r "/proc/$pid/stat" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 2000 ] || { echo "pg_server: server $pid outlives SIGKILL" >&2; exit 1; }
        sleep 0.01
      done
    fi
    # Its lock files would stop a start, as after a crash.
    rm -f "$dir/data/postmaster.pid" "$dir"/sock/.s.PGSQL.*.lock
    ;;
  up) up ;;
  down) down ;;
  stop)
    if [ -f "$dir/data/postmaster.pid" ]; then down; fi
    if [ -L "$2" ]; then rm -rf "$dir" "$2"; fi
    ;;
  *) echo "usage: pg_server.sh start|up|down|stop|standby|promote|kill DIR" >&2; exit 2 ;;
esac
