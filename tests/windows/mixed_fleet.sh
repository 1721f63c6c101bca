#!/usr/bin/env bash
# One ring for a Linux and a Windows host: the Linux quelt makes a ring whose
# home is a row of a PostgreSQL 15 server on 127.0.0.1 (started here, over
# TLS, a password for the ring's role), and quelt.exe under Wine joins it
# through the same server. Each host names the shared key file by its own
# path and gets its password its own way: the Linux host from the file that
# PGPASSFILE names, the Windows host from %APPDATA%\postgresql\pgpass.conf
# in the Wine prefix. Then texts cross both ways, a rotation on either side
# reaches the other at its next unknown id, the row holds no key of the ring,
# a host with a key file of other bytes is refused the row, and with the
# server stopped the Windows host serves its cache and makes no key.
# usage: mixed_fleet.sh <linux quelt> <ring_keys> <quelt.exe> <wine> <pg_server.sh> <work dir>
#   With "-" for <wine>, the second program runs as a second Linux host with
#   its own key-file path and password file: the same flow between two Linux hosts.
# Exit 77 (skipped) when the server or the Linux helper is not there.
set -euo pipefail
# The hosts run from folders of their own: every path is made absolute first.
linux=$(readlink -m "$1")
ring_keys=$(readlink -m "$2")
other=$(readlink -m "$3")
wine=$4
pg_script=$(readlink -m "$5")
work=$6
pg_bin=/usr/lib/postgresql/15/bin
skip() { printf 'skipped: %s\n' "$1"; exit 77; }
[ -x "$pg_bin/initdb" ] || skip "no PostgreSQL 15 at $pg_bin (scripts/setup.sh installs it)"
[ -x "$ring_keys" ] || skip "no $ring_keys: build the default preset first"

# Only what this script gives decides where each host's credentials come from.
while read -r name; do unset "$name"; done < <(compgen -e | grep '^PG' || true)
rm -rf "$work"
mkdir -p "$work/linux"
work=$(cd "$work" && pwd)
failed=0
ring=mixed

ok() { printf 'ok %s\n' "$1"; }
bad() { printf 'FAILED %s\n' "$1"; failed=1; }
expect() {
  local what=$1 want=$2 got=$3
  if [ "$got" = "$want" ]; then ok "$what"; else bad "$what: wanted [$want], got [$got]"; fi
}
# The output of a command as the other host printed it, without the \r of Windows lines.
text_of() { tr -d '\r'; }
hex_of() { od -An -v -tx1 | tr -d ' \n'; }

# --- the Windows host's own places ------------------------------------------------------
if [ "$wine" = - ]; then
  # A second Linux host: its own folder, key file and password file.
  o_unix=$work/other
  o_dir=$o_unix
  o_sep=/
  mkdir -p "$o_unix"
  o_pgpass=$o_unix/pgpass
  other_program() { (cd "$o_unix" && PGPASSFILE=$o_pgpass XDG_STATE_HOME=$o_unix/state "$other" "$@"); }
  o_name=Linux2
else
  : "${WINEPREFIX:?WINEPREFIX names the Wine prefix}"
  # A folder of its own on drive C, named as Windows names it.
  o_folder=quelt-mixed-$$
  o_unix=$WINEPREFIX/drive_c/$o_folder
  o_dir="C:\\$o_folder"
  o_sep='\'
  rm -rf "$o_unix"
  mkdir -p "$o_unix"
  # libpq's password file on Windows: pgpass.conf in the user's roaming
  # application data (CSIDL_APPDATA), which Wine keeps in the prefix.
  appdata=$(cd "$o_unix" && "$wine" cmd /c 'echo %APPDATA%' | text_of)
  case "$appdata" in
    [Cc]:\\*) ;;
    *) printf 'FAILED %%APPDATA%% of the Wine prefix: got [%s]\n' "$appdata"; rm -rf "$o_unix"; exit 1 ;;
  esac
  o_pgpass=$WINEPREFIX/drive_c/$(printf '%s' "${appdata:3}" | tr '\\' /)/postgresql/pgpass.conf
  # Taken by whoever adds or takes out a line there.
  pgpass_lock=$WINEPREFIX/.quelt-pgpass.lock
  other_program() { (cd "$o_unix" && "$wine" "$other" "$@"); }
  o_name=Windows
fi
other_at() { printf '%s%s%s' "$o_dir" "$o_sep" "$1"; }
o_store=$(other_at store)
o_key=$(other_at ring.key)

# --- the server ----------------------------------------------------------------------
# Its folder is short, as a Unix socket's path must be, and reachable by the
# server's user (nobody when the tests run as root).
pg_root=$(mktemp -d "${TMPDIR:-/tmp}/quelt-mixed.XXXXXX")
chmod 755 "$pg_root"
pg=$pg_root/pg
password=$(head -c 16 /dev/urandom | hex_of)
pgpass_line=""

cleanup() {
  sh "$pg_script" stop "$pg" >/dev/null 2>&1 || true
  rm -rf "$pg_root"
  if [ -n "$pgpass_line" ] && [ "$wine" != - ]; then
    # Other tests of the prefix may have lines there: only this one's goes.
    (
      flock 9
      if [ -f "$o_pgpass" ]; then
        grep -vxF -- "$pgpass_line" "$o_pgpass" > "$o_pgpass.$$" || true
        if [ -s "$o_pgpass.$$" ]; then mv "$o_pgpass.$$" "$o_pgpass"; else rm -f "$o_pgpass.$$" "$o_pgpass"; fi
      fi
      rmdir "$(dirname "$o_pgpass")" 2>/dev/null || true
    ) 9>"$pgpass_lock"
  fi
  rm -rf "$o_unix"
}
trap cleanup EXIT

free_port() {
  perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0)->sockport'
}
# A port found free may be taken before the server binds it: another one then.
started=0
for _ in 1 2 3; do
  port=$(free_port)
  if sh "$pg_script" start "$pg" 127.0.0.1 "$port" 127.0.0.1/32 2>"$work/pg-start.err"; then started=1; break; fi
done
[ "$started" = 1 ] || { cat "$work/pg-start.err"; bad "server started on 127.0.0.1"; exit 1; }
psql() { "$pg_bin/psql" -X -qAt -h "$pg/sock" -p "$port" -U quelt -d postgres "$@"; }

# The ring's role logs in with a password, over TLS only, as an operator sets it up.
tls=$work/tls
mkdir -p "$tls"
openssl req -x509 -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$tls/server.key" -out "$tls/server.crt" 2>"$tls/openssl.log"
data=$(readlink -f "$pg")/data
install -m 600 -o "$(stat -c %U "$data")" "$tls/server.key" "$tls/server.crt" "$data/"
psql <<SQL
CREATE ROLE ring_app LOGIN PASSWORD '$password';
CREATE TABLE public.quelt_ring_v1 (ring_name text PRIMARY KEY, ring_id bytea NOT NULL,
  generation bigint NOT NULL, store bytea NOT NULL, updated timestamptz NOT NULL DEFAULT now());
GRANT SELECT, INSERT, UPDATE ON public.quelt_ring_v1 TO ring_app;
ALTER SYSTEM SET ssl = on;
SQL
echo 'hostssl postgres ring_app 127.0.0.1/32 scram-sha-256' >> "$data/pg_hba.conf"
sh "$pg_script" down "$pg"
sh "$pg_script" up "$pg"
expect "server up with TLS" on "$(psql -c 'SHOW ssl')"

# --- the hosts -----------------------------------------------------------------------
# From here each step says what it got, and a failed one does not end the run.
set +e
home_text() { printf 'host=127.0.0.1 port=%s dbname=postgres user=ring_app sslmode=verify-full sslrootcert=%s' "$port" "$1"; }
l_home=$(home_text "$tls/server.crt")
# In a connection text a backslash escapes the next character: C:/... is the same file.
cp "$tls/server.crt" "$o_unix/root.crt"
o_home=$(home_text "$(other_at root.crt | tr '\\' /)")

l_store=$work/linux/store
l_key=$work/linux/ring.key
head -c 32 /dev/urandom > "$l_key"
chmod 600 "$l_key"
# The same 32 bytes, at the other host's own path.
install -m 600 "$l_key" "$o_unix/ring.key"
printf '127.0.0.1:%s:postgres:ring_app:%s\n' "$port" "$password" > "$work/linux/pgpass"
chmod 600 "$work/linux/pgpass"

# Each host runs as on a machine of its own, where the other's key file is
# not: Wine would open the Linux host's by its Linux path, which a Windows
# machine has not, and a second Linux host could open the first one's.
alone() {
  local hidden=$1 status=0
  shift
  mv "$hidden" "$hidden.away"
  "$@" || status=$?
  mv "$hidden.away" "$hidden"
  return "$status"
}
lin() {
  local command=$1
  shift
  alone "$o_unix/ring.key" env -C "$work" PGPASSFILE="$work/linux/pgpass" XDG_STATE_HOME="$work/linux/state" \
    "$linux" "$command" --store "$l_store" --log "$work/linux/quelt.log" "$@"
}
run_other() { alone "$l_key" other_program "$@"; }
oth() {
  local command=$1
  shift
  run_other "$command" --store "$o_store" --log "$(other_at quelt.log)" "$@"
}
# stdout, and the exit code and stderr in files
attempt() {
  "$@" >"$work/out" 2>"$work/err"
  echo $? >"$work/rc"
}
# The last attempt's exit code and the first status its stderr names.
outcome() { printf '%s %s' "$(cat "$work/rc")" "$(text_of < "$work/err" | grep -o 'status 0x[0-9a-f]*' | head -n 1)"; }
line_of() { text_of < "$1" | grep -m1 "^$2" || true; }

lin init --wrap "file:$l_key" --home "$l_home" --ring "$ring" >"$work/out" 2>"$work/err" ||
  { cat "$work/err"; bad "Linux init"; exit 1; }
expect "Linux host made the ring" "home:         host=127.0.0.1 port=$port dbname=postgres user=ring_app, ring $ring, generation 1" \
  "$(line_of "$work/out" "home:")"

# No password of its own: the server turns the host away, and nothing is made.
attempt oth init --wrap "file:$o_key" --home "$o_home" --ring "$ring"
expect "$o_name host without its password file is refused the login" "3 status 0x1040" "$(outcome)"

pgpass_line="127.0.0.1:$port:postgres:ring_app:$password"
if [ "$wine" = - ]; then
  printf '%s\n' "$pgpass_line" > "$o_pgpass"
  chmod 600 "$o_pgpass"
else
  mkdir -p "$(dirname "$o_pgpass")"
  (flock 9; printf '%s\n' "$pgpass_line" >> "$o_pgpass") 9>"$pgpass_lock"
fi
attempt oth init --wrap "file:$o_key" --home "$o_home" --ring "$ring"
if [ "$(cat "$work/rc")" != 0 ]; then
  bad "$o_name host joined the ring: exit $(cat "$work/rc"): $(text_of < "$work/err")"
  exit 1
fi
expect "$o_name host joined the ring at its generation" \
  "home:         host=127.0.0.1 port=$port dbname=postgres user=ring_app, ring $ring, generation 1" \
  "$(line_of "$work/out" "home:")"
expect "$o_name host acts on its own key file" "custody:      file:$o_key" "$(line_of "$work/out" "custody:")"

# --- texts and rotations -----------------------------------------------------------------
c1=$(printf 'made on Linux' | lin encrypt)
expect "Linux -> $o_name" "made on Linux" "$(printf '%s\n' "$c1" | oth decrypt | text_of)"
c2=$(printf 'made on %s' "$o_name" | oth encrypt | text_of)
expect "$o_name -> Linux" "made on $o_name" "$(printf '%s\n' "$c2" | lin decrypt)"

expect "$o_name rotates" "active key: 2" "$(oth rotate | text_of)"
c3=$(printf 'after a rotation on %s' "$o_name" | oth encrypt | text_of)
expect "Linux takes the $o_name rotation at its unknown id" "after a rotation on $o_name" \
  "$(printf '%s\n' "$c3" | lin decrypt)"
# The row was written last by the Windows host, which names the key file its way.
lin status >"$work/linux-status"
expect "Linux host still acts on its own key file" "custody:      file:$l_key" \
  "$(line_of "$work/linux-status" "custody:")"
expect "Linux rotates" "active key: 3" "$(lin rotate)"
c4=$(printf 'after a rotation on Linux' | lin encrypt)
expect "$o_name takes the Linux rotation at its unknown id" "after a rotation on Linux" \
  "$(printf '%s\n' "$c4" | oth decrypt | text_of)"
lin status >"$work/linux-status"

# --- what the row holds ------------------------------------------------------------------
row=$(psql -c "SELECT encode(store, 'hex') FROM public.quelt_ring_v1 WHERE ring_name = '$ring'")
keys=$("$ring_keys" "$l_store" 2>"$work/ring_keys.err") || { cat "$work/ring_keys.err"; bad "the Linux host's keys read"; }
expect "the ring has three keys" 3 "$(printf '%s\n' "$keys" | grep -c .)"
# Any eight bytes of a ring key, of the key file or of the password would be found as well as all of it.
found=""
for secret in $keys "$(hex_of < "$l_key")" "$(printf '%s' "$password" | hex_of)"; do
  for ((at = 0; at + 16 <= ${#secret}; at += 16)); do
    case "$row" in *"${secret:at:16}"*) found="$found ${secret:at:16}" ;; esac
  done
done
if [ -z "$row" ]; then bad "the row of ring $ring read"; else expect "the row holds no key bytes" "" "$found"; fi

# A host with a key file of other bytes: the row, which carries its key's
# fingerprint now that the hosts name the key file by two paths, is refused
# before anything is unwrapped, and no store is made.
head -c 32 /dev/urandom > "$o_unix/other.key"
chmod 600 "$o_unix/other.key"
attempt run_other init --store "$(other_at stranger)" --log "$(other_at quelt.log)" \
  --wrap "file:$(other_at other.key)" --home "$o_home" --ring "$ring"
expect "$o_name host with another key file is refused the row" "3 status 0x1038 no store" \
  "$(outcome)$([ -e "$o_unix/stranger/keystore.qvk" ] || echo ' no store')"

# --- the server away -----------------------------------------------------------------------
sh "$pg_script" down "$pg"
c5=$(printf 'while the server is away' | oth encrypt | text_of)
expect "$o_name encrypts and decrypts from its cache, the server away" "while the server is away" \
  "$(printf '%s\n' "$c5" | oth decrypt | text_of)"
expect "$o_name opens an old text from its cache, the server away" "made on Linux" \
  "$(printf '%s\n' "$c1" | oth decrypt | text_of)"
attempt oth rotate
expect "$o_name makes no key with the server away" "3 status 0x1025" "$(outcome)"
oth status | text_of >"$work/other-status"
expect "$o_name keys are the ring's, unchanged" "$(grep -E '^(keys|active key|key [0-9]+):' "$work/linux-status")" \
  "$(grep -E '^(keys|active key|key [0-9]+):' "$work/other-status")"
expect "$o_name status shows its own key file" "custody:      file:$o_key" "$(line_of "$work/other-status" "custody:")"
exit "$failed"
