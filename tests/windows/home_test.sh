#!/bin/sh
# vorn's home client on Windows (home_test.exe under Wine) against a
# PostgreSQL of its own on 127.0.0.1: the server up, stopped, and up again,
# each part a run of the program. The server trusts the role quelt from the
# loopback and asks quelt_pw for its password.
# usage: home_test.sh <pg_server.sh> <wine> <home_test.exe> <work dir>
set -eu
server=$1
wine=$2
program=$3
work=$4
pg=$work/pg
rm -rf "$work"
mkdir -p "$work/hosts" "$work/tmp"
trap 'sh "$server" stop "$pg" >/dev/null 2>&1 || true' EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# A port taken by another test between the look and the start gets another try.
tries=0
until port=$(free_port) && sh "$server" start "$pg" 127.0.0.1 "$port" 127.0.0.1/32; do
  tries=$((tries + 1))
  [ "$tries" -lt 3 ] || { echo "home_test: no server could start" >&2; exit 1; }
done

sql() { psql -X -q -At -h "$pg/sock" -p "$port" -U quelt -d postgres -c "$1"; }
sql "CREATE ROLE quelt_pw LOGIN PASSWORD 'right-pass-7'"
echo "host all quelt_pw 127.0.0.1/32 scram-sha-256" >> "$pg/data/pg_hba.conf"
sql "SELECT pg_reload_conf()" >/dev/null
# The reload is taken a moment after it is asked for.
tries=0
until PGPASSWORD=right-pass-7 psql -X -q -At -h 127.0.0.1 -p "$port" -U quelt_pw -d postgres -c 'SELECT 1' \
    >/dev/null 2>&1; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "home_test: the server never took its new pg_hba.conf" >&2; exit 1; }
  sleep 0.1
done

export QUELT_HOME_PORT="$port" QUELT_HOME_DIR="Z:$work/hosts" QUELT_TEST_TMP="Z:$work/tmp"
part() { "$wine" "$program" --gtest_filter="$1"; }
part 'WindowsHome.*'
sh "$server" down "$pg"
part 'WindowsHomeStopped.*'
sh "$server" up "$pg"
part 'WindowsHomeBack.*'
