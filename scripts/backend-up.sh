#!/usr/bin/env bash
# Brings the local backend up from nothing and prints its settings as KEY=value lines:
# PostgreSQL (installed if missing) in a private cluster under the data folder, run by the
# postgres user; the schema (backend/schema.sql with the server's own SQL around it); and
# devserver on fixed loopback ports. Idempotent: what already runs is left running, unless its
# binary or schema changed. Quiet unless something fails.
#
#   scripts/backend-up.sh [--port-base N] [--data-dir DIR] [--build-dir DIR]
#
# Ports: auth/REST/admin on <base>, sync on <base+1>, the Gemini stand-in on <base+2>,
# PostgreSQL on <base+8>. Without --port-base the base is the port of the build's
# BRELO_SUPABASE_URL when that is a loopback URL (so the backend is where the build's app and
# tests look for it), else 54321.
# A changed schema recreates the local database: its data is disposable.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
port_base=""
data_dir="$root/.backend"
build_dir="$root/build"
while (($#)); do
    case "$1" in
    --port-base) port_base="$2"; shift 2 ;;
    --data-dir) data_dir="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    *) echo "backend-up: unknown option $1" >&2; exit 2 ;;
    esac
done
mkdir -p "$data_dir"
data_dir="$(cd "$data_dir" && pwd)"
build_dir="$(mkdir -p "$build_dir" && cd "$build_dir" && pwd)"
pg_bin=/usr/lib/postgresql/15/bin
pg_data="$data_dir/pg"
pg_run="$data_dir/run"
log="$data_dir/backend-up.log"

fail() {
    echo "backend-up: $*" >&2
    [[ -s "$log" ]] && tail -n 30 "$log" >&2
    exit 1
}

# One bring-up at a time per data folder (the test command and the run command may overlap).
# The servers started below must not inherit the lock's descriptor (9>&-).
exec 9>"$data_dir/.lock"
flock 9
: >"$log"

# --- Build and ports ---------------------------------------------------------------------------
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build_dir" -G Ninja >>"$log" 2>&1 || fail "configuring the build failed"
fi
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
if [[ -z "$port_base" ]]; then
    port_base=54321
    if [[ "$(cache_value BRELO_SUPABASE_URL)" =~ ^http://(127\.0\.0\.1|localhost):([0-9]+)/?$ ]]; then
        port_base="${BASH_REMATCH[2]}"
    fi
fi
[[ "$port_base" =~ ^[0-9]+$ ]] && ((port_base > 0 && port_base < 65527)) ||
    fail "bad port base $port_base"
api_port=$port_base
sync_port=$((port_base + 1))
model_port=$((port_base + 2))
pg_port=$((port_base + 8))
if [[ "$(cache_value BRELO_POWERSYNC_URL)" != "http://127.0.0.1:$sync_port" ]]; then
    echo "backend-up: note: the build's BRELO_POWERSYNC_URL is not http://127.0.0.1:$sync_port" >&2
fi

# --- PostgreSQL ------------------------------------------------------------------------------
if [[ ! -x "$pg_bin/initdb" ]]; then
    ((EUID == 0)) || fail "PostgreSQL 15 is missing; run as root to install it"
    export DEBIAN_FRONTEND=noninteractive
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends postgresql; } \
        >>"$log" 2>&1 || fail "installing PostgreSQL failed"
fi

as_pg=()
if ((EUID == 0)); then
    # PostgreSQL refuses to run as root: the cluster belongs to the postgres user, who needs to
    # reach the data folder through its parents.
    as_pg=(runuser -u postgres --)
    dir="$data_dir"
    while [[ "$dir" != / ]]; do
        if ! "${as_pg[@]}" test -x "$dir"; then
            setfacl -m u:postgres:x "$dir" 2>/dev/null || chmod o+x "$dir"
        fi
        dir="$(dirname "$dir")"
    done
    mkdir -p "$pg_data" "$pg_run"
    chown postgres:postgres "$pg_data" "$pg_run"
else
    mkdir -p "$pg_data" "$pg_run"
fi
chmod 700 "$pg_data" "$pg_run"

if [[ ! -f "$pg_data/PG_VERSION" ]]; then
    "${as_pg[@]}" "$pg_bin/initdb" -D "$pg_data" -U postgres -E UTF8 --locale=C.UTF-8 \
        --auth-local=trust --auth-host=scram-sha-256 >>"$log" 2>&1 || fail "initdb failed"
fi

pg_options="-c port=$pg_port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$pg_run"
pg_options+=" -c synchronous_commit=off -c max_connections=200"
pg_stamp="$pg_port"
if "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg_data" status >/dev/null 2>&1; then
    if [[ "$(cat "$data_dir/pg.stamp" 2>/dev/null)" != "$pg_stamp" ]]; then
        "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg_data" stop -m fast -w >>"$log" 2>&1 || true
    fi
fi
if ! "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg_data" status >/dev/null 2>&1; then
    "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg_data" -w -t 60 -l "$pg_data/postgres.log" \
        -o "$pg_options" start >>"$log" 2>&1 9>&- || fail "PostgreSQL did not start ($pg_data/postgres.log)"
    echo "$pg_stamp" >"$data_dir/pg.stamp"
fi
psql_admin=("${as_pg[@]}" "$pg_bin/psql" -h "$pg_run" -p "$pg_port" -U postgres -X -q
    -v ON_ERROR_STOP=1)

# --- Secrets ---------------------------------------------------------------------------------
umask 077
for secret in jwt-secret admin-token; do
    if [[ ! -s "$data_dir/$secret" ]]; then
        head -c 48 /dev/urandom | base64 | tr -d '\n/+=' >"$data_dir/$secret"
    fi
    chmod 600 "$data_dir/$secret"
done
umask 022

# --- devserver binary ------------------------------------------------------------------------
cmake --build "$build_dir" --target devserver >>"$log" 2>&1 || fail "building devserver failed"
devserver_bin="$build_dir/devserver/devserver"
[[ -x "$devserver_bin" ]] || fail "no devserver binary at $devserver_bin"
anon_key="$(cache_value BRELO_SUPABASE_ANON_KEY)"
[[ -n "$anon_key" ]] || fail "BRELO_SUPABASE_ANON_KEY is not set in $build_dir/CMakeCache.txt"
model_project="$(cache_value BRELO_FIREBASE_PROJECT_ID)"
model_api_key="$(cache_value BRELO_FIREBASE_API_KEY)"
[[ -n "$model_project" && -n "$model_api_key" ]] ||
    fail "BRELO_FIREBASE_PROJECT_ID or BRELO_FIREBASE_API_KEY is not set in $build_dir/CMakeCache.txt"

# --- Schema ----------------------------------------------------------------------------------
# Files of devserver/sql numbered below 20 prepare what Supabase provides, then the project's
# schema, then the server's own additions that build on it.
sql_files=()
for f in "$root"/devserver/sql/[01]*.sql; do [[ -e "$f" ]] && sql_files+=("$f"); done
sql_files+=("$root/backend/schema.sql")
for f in "$root"/devserver/sql/[2-9]*.sql; do [[ -e "$f" ]] && sql_files+=("$f"); done
schema_hash="$(cat "${sql_files[@]}" | sha256sum | cut -d' ' -f1)"

stop_devserver() {
    local pid
    pid="$(cat "$data_dir/devserver.pid" 2>/dev/null || true)"
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null &&
        [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == */devserver* ]]; then
        kill "$pid"
        for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$data_dir/devserver.pid"
}

db_exists="$("${psql_admin[@]}" -d postgres -tAc "select 1 from pg_database where datname = 'brelo'")"
if [[ "$db_exists" != 1 || "$(cat "$data_dir/schema.sha256" 2>/dev/null)" != "$schema_hash" ]]; then
    stop_devserver
    "${psql_admin[@]}" -d postgres -c "drop database if exists brelo with (force)" >>"$log" 2>&1 &&
        "${psql_admin[@]}" -d postgres -c "create database brelo" >>"$log" 2>&1 ||
        fail "creating the database failed"
    # psql runs as the postgres user: hand it the files on standard input.
    cat "${sql_files[@]}" | "${psql_admin[@]}" -d brelo -1 -f - >>"$log" 2>&1 ||
        fail "loading the schema failed"
    echo "$schema_hash" >"$data_dir/schema.sha256"
fi

# --- devserver -------------------------------------------------------------------------------
server_stamp="$(sha256sum "$devserver_bin" | cut -d' ' -f1) $api_port $sync_port $model_port $pg_port"
server_stamp+=" $anon_key $model_project $model_api_key"
healthy() {
    local status
    { exec 8<>"/dev/tcp/127.0.0.1/$api_port"; } 2>/dev/null || return 1
    printf 'GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&8
    read -r -t 5 _ status _ <&8 || status=""
    exec 8<&- 8>&-
    [[ "$status" == 200 ]]
}
pid="$(cat "$data_dir/devserver.pid" 2>/dev/null || true)"
if [[ -z "$pid" ]] || ! kill -0 "$pid" 2>/dev/null ||
    [[ "$(cat "$data_dir/devserver.stamp" 2>/dev/null)" != "$server_stamp" ]] || ! healthy; then
    stop_devserver
    setsid "$devserver_bin" --port "$api_port" --sync-port "$sync_port" --model-port "$model_port" \
        --database "host=$pg_run port=$pg_port dbname=brelo user=postgres" \
        --anon-key "$anon_key" --model-project "$model_project" --model-api-key "$model_api_key" \
        --jwt-secret-file "$data_dir/jwt-secret" --admin-token-file "$data_dir/admin-token" \
        </dev/null >>"$data_dir/devserver.log" 2>&1 9>&- &
    echo $! >"$data_dir/devserver.pid"
    echo "$server_stamp" >"$data_dir/devserver.stamp"
    for _ in $(seq 1 300); do
        healthy && break
        kill -0 "$(cat "$data_dir/devserver.pid")" 2>/dev/null ||
            fail "devserver exited ($data_dir/devserver.log): $(tail -n 5 "$data_dir/devserver.log")"
        sleep 0.1
    done
    healthy || fail "devserver did not become healthy ($data_dir/devserver.log)"
fi

echo "SUPABASE_URL=http://127.0.0.1:$api_port"
echo "SUPABASE_ANON_KEY=$anon_key"
echo "POWERSYNC_URL=http://127.0.0.1:$sync_port"
echo "GEMINI_URL=http://127.0.0.1:$model_port"
echo "BRELO_BACKEND_DATA_DIR=$data_dir"
