#!/usr/bin/env bash
# What a home with a streaming standby costs and what a failover does, with
# quelt against two throwaway PostgreSQL 15 servers on the loopback (fsync
# on, as a real server runs): a primary and a standby made by pg_basebackup,
# and one home text naming both with target_session_attrs=read-write.
# Prints, in milliseconds over ROUNDS runs (median and p95): a rotation (one
# transaction on the row) with asynchronous replication and with synchronous
# commit to the standby, and the same transaction alone in pgbench; a quelt
# encrypt (a process start from the cache and one encryption) against one of
# a local store; a rotation while the synchronous standby is stopped, with an
# encryption beside it; then the failover: the primary stopped,
# writes and encryptions meanwhile, pg_ctl promote, and how long until a
# rotation succeeds again. Not run by bench/run: it needs PostgreSQL 15, runs
# the servers as nobody under root, and takes about a minute.
#
# usage: bench/ha_standby.sh [--quelt PATH] [--rounds N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quelt=$root/build/default/tools/quelt/quelt
rounds=50
while [ $# -gt 0 ]; do
  case "$1" in
    --quelt) quelt=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    *) echo "usage: bench/ha_standby.sh [--quelt PATH] [--rounds N]" >&2; exit 2 ;;
  esac
  shift
done
bin=/usr/lib/postgresql/15/bin
[ -x "$bin/initdb" ] || { echo "ha_standby: no PostgreSQL 15 at $bin (scripts/setup.sh installs it)" >&2; exit 1; }
[ -x "$quelt" ] || { echo "ha_standby: no quelt at $quelt (build the default preset)" >&2; exit 1; }

run=()
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  owner=nobody
  run=(runuser -u nobody --)
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/quelt-ha.XXXXXX")
chmod 755 "$dir"
mkdir "$dir/host" "$dir/local"
chown "$owner" "$dir"
cd "$dir"
primary=$dir/primary
standby=$dir/standby

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
p1=$(free_port)
p2=$(free_port)

pgctl() { "${run[@]}" "$bin/pg_ctl" "$@" >/dev/null; }
sql() { "${run[@]}" "$bin/psql" -X -q -At -h 127.0.0.1 -p "$1" -U quelt -d "${3:-postgres}" -c "$2"; }
cleanup() {
  for data in "$primary" "$standby"; do
    [ -f "$data/postmaster.pid" ] && pgctl -D "$data" -m immediate -w stop || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

"${run[@]}" "$bin/initdb" -D "$primary" -U quelt -A trust -E UTF8 >"$dir/initdb.log" 2>&1 ||
  { cat "$dir/initdb.log" >&2; exit 1; }
printf 'local all all trust\nhost all quelt 127.0.0.1/32 trust\nhost replication quelt 127.0.0.1/32 trust\n' \
  >"$primary/pg_hba.conf"
start() {  # data port
  pgctl -D "$1" -l "$1.log" -w -t 60 -o "-k $dir -c listen_addresses=127.0.0.1 -p $2" start
}
start "$primary" "$p1"
"${run[@]}" "$bin/pg_basebackup" -h 127.0.0.1 -p "$p1" -U quelt -D "$standby" -X stream
touch "$standby/standby.signal"
echo "primary_conninfo = 'host=127.0.0.1 port=$p1 user=quelt application_name=standby1'" >>"$standby/postgresql.auto.conf"
start "$standby" "$p2"
sql "$p1" "CREATE DATABASE keys"

export XDG_STATE_HOME=$dir/state
home="host=127.0.0.1,127.0.0.1 port=$p1,$p2 dbname=keys user=quelt target_session_attrs=read-write"
head -c 32 /dev/urandom >"$dir/ring.key"
chmod 600 "$dir/ring.key"
"$quelt" init --store "$dir/host" --wrap "file:$dir/ring.key" --home "$home" --ring bench >/dev/null 2>&1
"$quelt" init --store "$dir/local" --wrap "file:$dir/ring.key" >/dev/null 2>&1

now_ms() { date +%s%N | awk '{ printf "%.3f\n", $1 / 1e6 }'; }
# Runs the command ROUNDS times; prints "median p95" of its wall times in ms.
timed() {
  local i start times=()
  for ((i = 0; i < rounds; ++i)); do
    start=$(now_ms)
    "$@" >/dev/null 2>"$dir/err" </dev/null || { echo "ha_standby: failed: $*: $(cat "$dir/err")" >&2; exit 1; }
    times+=("$(awk -v a="$start" -v b="$(now_ms)" 'BEGIN { printf "%.3f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    p = int(NR * 0.95 + 0.999); printf "%.1f %.1f\n", m, v[p] }'
}
row() { printf '%-58s %9s %9s\n' "$@"; }
encrypt_home() { echo "a text" | "$quelt" encrypt --store "$dir/host"; }
encrypt_local() { echo "a text" | "$quelt" encrypt --store "$dir/local"; }
# The row's write alone, without a process start or a connect: pgbench runs
# the transaction a rotation runs (the row locked, replaced, committed) on a
# row of its own, ROUNDS times over one connection; "median p95" in ms.
cat >"$dir/write.sql" <<'SQL'
BEGIN;
SELECT generation FROM public.quelt_ring_v1 WHERE ring_name = 'probe' FOR UPDATE;
UPDATE public.quelt_ring_v1 SET generation = generation + 1, store = store, updated = now() WHERE ring_name = 'probe';
COMMIT;
SQL
probe() {
  (cd "$dir" && "${run[@]}" "$bin/pgbench" -n -h 127.0.0.1 -p "$p1" -U quelt -f write.sql -t "$rounds" -l \
     --log-prefix=probe keys >/dev/null 2>&1)
  cat "$dir"/probe.* | awk '{ print $3 / 1000 }' | sort -n | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    p = int(NR * 0.95 + 0.999); printf "%.2f %.2f\n", m, v[p] }'
  rm -f "$dir"/probe.*
}

echo "cores: $(nproc); PostgreSQL $("$bin/postgres" --version | awk '{ print $3 }'); $rounds runs each"
row "case (ms)" median p95
sql "$p1" "INSERT INTO public.quelt_ring_v1 SELECT 'probe', ring_id, 1, store FROM public.quelt_ring_v1 WHERE ring_name = 'bench'" keys
read -r m p < <(timed "$quelt" rotate --store "$dir/host")
row "rotation, asynchronous standby" "$m" "$p"
read -r m p < <(probe)
row "  the row's write alone (pgbench), asynchronous" "$m" "$p"
sql "$p1" "ALTER SYSTEM SET synchronous_standby_names = 'standby1'"
sql "$p1" "SELECT pg_reload_conf()" >/dev/null
until [ "$(sql "$p1" "SELECT sync_state FROM pg_stat_replication")" = sync ]; do sleep 0.1; done
read -r m p < <(timed "$quelt" rotate --store "$dir/host")
row "rotation, synchronous standby (synchronous_commit=on)" "$m" "$p"
read -r m p < <(probe)
row "  the row's write alone (pgbench), synchronous" "$m" "$p"
read -r m p < <(timed encrypt_home)
row "quelt encrypt, home with a cache" "$m" "$p"
read -r m p < <(timed encrypt_local)
row "quelt encrypt, local store" "$m" "$p"

# The synchronous standby away: the commit waits for it in SyncRep, which no
# server timeout ends; the host cancels the wait after its statement bound,
# and the commit stands on the primary. An encryption meanwhile, on the same
# machine, is timed beside it.
pgctl -D "$standby" -m fast -w stop
start=$(now_ms)
( set +e; "$quelt" rotate --store "$dir/host" >"$dir/out" 2>&1; echo "$? $(now_ms)" >"$dir/ended" ) &
writer=$!
sleep 2
set +e
start_encrypt=$(now_ms)
timeout 15 bash -c "echo 'a text' | '$quelt' encrypt --store '$dir/host'" >/dev/null 2>&1
encrypted=$?
set -e
encrypt_ms=$(awk -v a="$start_encrypt" -v b="$(now_ms)" 'BEGIN { printf "%.0f", b - a }')
wait "$writer"
read -r code ended <"$dir/ended"
row "rotation, synchronous standby stopped (exit $code)" "$(awk -v a="$start" -v b="$ended" 'BEGIN { printf "%.0f", b - a }')" ""
row "  quelt encrypt 2 s into it (exit $encrypted, 124: cut at 15 s)" "$encrypt_ms" ""
echo "  host's log: $(grep -m1 -o 'the commit got no answer.*' "$dir/state/quelthaven/quelt.log" || echo nothing)"
echo "  row's generation on the primary: $(sql "$p1" "SELECT generation FROM public.quelt_ring_v1 WHERE ring_name = 'bench'" keys)"
start "$standby" "$p2"
sql "$p1" "ALTER SYSTEM RESET synchronous_standby_names"
sql "$p1" "SELECT pg_reload_conf()" >/dev/null
until [ "$(sql "$p1" "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'")" = 1 ]; do sleep 0.1; done

# Failover: the primary stops at once (its port refuses), the standby is promoted.
generation=$(sql "$p1" "SELECT generation FROM public.quelt_ring_v1 WHERE ring_name = 'bench'" keys)
until [ "$(sql "$p2" "SELECT generation FROM public.quelt_ring_v1 WHERE ring_name = 'bench'" keys)" = "$generation" ]; do
  sleep 0.1
done
pgctl -D "$primary" -m immediate -w stop
set +e
start=$(now_ms)
"$quelt" rotate --store "$dir/host" >"$dir/out" 2>&1
code=$?
row "rotation, primary down, standby not promoted (exit $code)" "$(awk -v a="$start" -v b="$(now_ms)" 'BEGIN { printf "%.0f", b - a }')" ""
echo "  quelt: $(tail -1 "$dir/out")"
read -r m p < <(timed encrypt_home)
row "quelt encrypt, primary down" "$m" "$p"
promoting=$(now_ms)
pgctl -D "$standby" -w promote
promoted=$(now_ms)
row "pg_ctl promote -w" "$(awk -v a="$promoting" -v b="$promoted" 'BEGIN { printf "%.0f", b - a }')" ""
tries=0
until "$quelt" rotate --store "$dir/host" >/dev/null 2>&1; do tries=$((tries + 1)); sleep 0.01; done
row "first rotation done, after the promotion ($tries refused)" "$(awk -v a="$promoted" -v b="$(now_ms)" 'BEGIN { printf "%.0f", b - a }')" ""
read -r m p < <(timed "$quelt" rotate --store "$dir/host")
row "rotation, promoted standby, first host of the text down" "$m" "$p"
set -e
"$quelt" status --store "$dir/host" | grep -E '^(home|home row):' | sed 's/^/  /'
