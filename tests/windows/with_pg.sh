#!/usr/bin/env bash
# Runs a Windows test under Wine with a PostgreSQL server of its own on the
# Linux side: a cluster made with initdb in a fresh directory in /tmp (which
# the server's user can reach wherever the build tree is), listening on a
# Unix socket there and nothing else, run as the user postgres when this script
# runs as root (the server refuses root). The Windows programs reach it
# through Wine's odbc32, which hands every call to the host's unixODBC and
# PostgreSQL's ODBC driver. The test finds the socket's directory in
# TERVAK_PG_SOCKET, the password of the role "tervak" in TERVAK_PG_PASSWORD
# and a credentials file with it, readable by its owner only, in
# TERVAK_PG_CREDENTIALS; afterwards the rows of the table tervak_run
# ("run_id|machine", sorted) must be the lines the test wrote to ROWS.
#   with_pg.sh ROWS COMMAND [ARGS...]
set -uo pipefail
rows=$1
shift
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
[ -x "$bin/initdb" ] || { echo "PostgreSQL is not installed (scripts/deps.sh windows)" >&2; exit 1; }
dir=$(mktemp -d /tmp/tervak-win-pg-XXXXXX)
trap 'rm -rf "$dir"' EXIT
rm -f "$rows"
mkdir -p "$dir/socket"
chmod 755 "$dir"
as_server=()
if [ "$(id -u)" = 0 ]; then
  chown postgres "$dir" "$dir/socket"
  as_server=(runuser -u postgres --)
fi
admin_password=admin-pw
password='W1ne;r3c{o}rd'
printf '%s\n' "$admin_password" >"$dir/admin-password"
touch "$dir/log"
[ ${#as_server[@]} -eq 0 ] || chown postgres "$dir/admin-password" "$dir/log"
"${as_server[@]}" "$bin/initdb" -D "$dir/data" -U tervak_admin --pwfile="$dir/admin-password" -A scram-sha-256 \
  --no-sync -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log"; exit 1; }
"${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 120 \
  -o "-k $dir/socket -c listen_addresses='' -p 5432 -c fsync=off" start >/dev/null || { cat "$dir/log"; exit 1; }
psql() { PGPASSWORD=$admin_password "$bin/psql" -X -q -At -v ON_ERROR_STOP=1 -h "$dir/socket" -p 5432 -U tervak_admin "$@"; }
psql -d postgres -c "CREATE ROLE tervak LOGIN PASSWORD '$password'" -c "CREATE DATABASE plant OWNER tervak" ||
  { "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null; exit 1; }

# The role's credentials, readable by their owner only.
printf 'UID=tervak\nPWD=%s\n' "$password" >"$dir/plant.cred"
chmod 600 "$dir/plant.cred"

rc=0
TERVAK_PG_SOCKET=$dir/socket TERVAK_PG_PASSWORD=$password TERVAK_PG_CREDENTIALS=$dir/plant.cred "$@" || rc=$?

if [ $rc -eq 0 ]; then
  if [ ! -s "$rows" ]; then
    echo "the test wrote no rows to $rows" >&2
    rc=1
  elif diff <(tr -d '\r' <"$rows" | sort) <(psql -d plant -c "SELECT run_id || '|' || machine FROM tervak_run ORDER BY 1"); then
    echo "the shared record holds exactly the runs of the test (psql)"
  else
    echo "the shared record's rows differ from the test's runs (< the test, > the database)" >&2
    rc=1
  fi
fi
"${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
exit $rc
