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

case "$action" in
  start)
    [ -x "$bin/initdb" ] || { echo "pg_server: no PostgreSQL 15 at $bin (scripts/setup.sh installs it)" >&2; exit 1; }
    if [ -f "$dir/data/postmaster.pid" ]; then down 2>/dev/null || true; fi
    link=$2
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
    $run "$bin/initdb" -D "$dir/data" -U quelt -A trust -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    if [ -n "$address" ]; then
      # initdb's file trusts loopback too: here only the socket and the subnet are trusted.
      printf 'local all all trust\nhost all quelt %s trust\n' "$subnet" > "$dir/data/pg_hba.conf"
      echo "$address $port" > "$dir/listen"
    fi
    up
    ;;
  up) up ;;
  down) down ;;
  stop)
    if [ -f "$dir/data/postmaster.pid" ]; then down; fi
    if [ -L "$2" ]; then rm -rf "$dir" "$2"; fi
    ;;
  *) echo "usage: pg_server.sh start|up|down|stop DIR" >&2; exit 2 ;;
esac
