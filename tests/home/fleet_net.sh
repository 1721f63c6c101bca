#!/bin/sh
# A fleet of hosts on a private network of their own, for the fleet test:
# a namespace for the database server, which holds a bridge, and one
# namespace per host, joined to the bridge by a veth pair. Nothing is made in
# the machine's own namespace, and every name starts with a prefix of this
# run, so that all of it goes on every way out (the trap), and a run killed
# outright is swept by the next one. The server (pg_server.sh) runs inside
# its namespace and listens on the bridge's address; the test reaches it
# over TCP from each host and over its Unix socket itself. Two more
# addresses of the bridge are for the tests that start a pair of their own, a
# primary and its standby (PGDIR-primary, PGDIR-standby), in the same
# namespace.
#   fleet_net.sh HOSTS PGDIR COMMAND...
# Where no namespace can be made (not root, no iproute2 or nftables, no
# PostgreSQL), COMMAND runs with QUELT_FLEET_SKIP set to the reason.
set -u
hosts=$1
pgdir=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
prefix="qf$$"
server="$prefix-db"
port=5432

# Namespaces of runs whose process is gone.
sweep() {
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep '^qf[0-9]*-' || true); do
    pid=${ns%%-*}
    pid=${pid#qf}
    kill -0 "$pid" 2>/dev/null || ip netns del "$ns" 2>/dev/null || true
  done
}

cleanup() {
  ip netns exec "$server" sh "$here/pg_server.sh" stop "$pgdir" >/dev/null 2>&1 || true
  for pair in "$pgdir-primary" "$pgdir-standby"; do
    sh "$here/pg_server.sh" kill "$pair" >/dev/null 2>&1 || true
    sh "$here/pg_server.sh" stop "$pair" >/dev/null 2>&1 || true
  done
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^$prefix-" || true); do
    ip netns pids "$ns" 2>/dev/null | while read -r pid; do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
}

reason=""
if [ "$(id -u)" -ne 0 ]; then
  reason="not root: network namespaces need root"
elif ! command -v ip >/dev/null 2>&1 || ! command -v nft >/dev/null 2>&1; then
  reason="no ip or nft (scripts/setup.sh installs iproute2 and nftables)"
elif [ ! -x /usr/lib/postgresql/15/bin/initdb ]; then
  reason="no PostgreSQL 15 (scripts/setup.sh installs it)"
fi
if [ -n "$reason" ]; then
  QUELT_FLEET_SKIP=$reason "$@"
  exit $?
fi

sweep
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

made() {
  ip netns add "$server" &&
    ip -n "$server" link set lo up &&
    ip -n "$server" link add br0 type bridge &&
    ip -n "$server" addr add 10.77.0.1/24 dev br0 &&
    ip -n "$server" addr add 10.77.0.2/24 dev br0 &&
    ip -n "$server" addr add 10.77.0.3/24 dev br0 &&
    ip -n "$server" link set br0 up || return 1
  n=0
  while [ "$n" -lt "$hosts" ]; do
    ns="$prefix-h$n"
    ip netns add "$ns" &&
      ip -n "$ns" link set lo up &&
      ip -n "$server" link add "v$n" type veth peer name eth0 netns "$ns" &&
      ip -n "$server" link set "v$n" master br0 &&
      ip -n "$server" link set "v$n" up &&
      ip -n "$ns" addr add "10.77.0.$((n + 10))/24" dev eth0 &&
      ip -n "$ns" link set eth0 up || return 1
    n=$((n + 1))
  done
  # An nftables table can be made inside a host's namespace (the cuts need one).
  ip netns exec "$prefix-h0" nft add table inet quelt_probe && ip netns exec "$prefix-h0" nft delete table inet quelt_probe
}

if ! made 2>"$pgdir.net.log"; then
  reason="network namespaces cannot be made here: $(head -n 1 "$pgdir.net.log")"
  cleanup
  trap - EXIT
  QUELT_FLEET_SKIP=$reason "$@"
  exit $?
fi
rm -f "$pgdir.net.log"
ip netns exec "$server" sh "$here/pg_server.sh" start "$pgdir" 10.77.0.1 "$port" 10.77.0.0/24 || exit 1

QUELT_FLEET_PREFIX=$prefix QUELT_FLEET_HOSTS=$hosts QUELT_FLEET_PG=$pgdir \
  QUELT_FLEET_PAIR="10.77.0.2 10.77.0.3 10.77.0.0/24" \
  QUELT_FLEET_HOME="host=10.77.0.1 port=$port dbname=postgres user=quelt connect_timeout=2 tcp_user_timeout=1000" \
  "$@"
