#!/usr/bin/env bash
# Stops the local backend that scripts/backend-up.sh started: devserver, then PostgreSQL.
# Keeps the data folder (cluster, secrets); quiet; does nothing when nothing runs.
#
#   scripts/backend-down.sh [--data-dir DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
data_dir="$root/.backend"
while (($#)); do
    case "$1" in
    --data-dir) data_dir="$2"; shift 2 ;;
    *) echo "backend-down: unknown option $1" >&2; exit 2 ;;
    esac
done
[[ -d "$data_dir" ]] || exit 0
data_dir="$(cd "$data_dir" && pwd)"
exec 9>"$data_dir/.lock"
flock 9

pid="$(cat "$data_dir/devserver.pid" 2>/dev/null || true)"
if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null &&
    [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == */devserver* ]]; then
    kill "$pid"
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
fi
rm -f "$data_dir/devserver.pid" "$data_dir/devserver.stamp"

pg_ctl=/usr/lib/postgresql/15/bin/pg_ctl
if [[ -f "$data_dir/pg/PG_VERSION" && -x "$pg_ctl" ]]; then
    as_pg=()
    ((EUID == 0)) && as_pg=(runuser -u postgres --)
    if "${as_pg[@]}" "$pg_ctl" -D "$data_dir/pg" status >/dev/null 2>&1; then
        "${as_pg[@]}" "$pg_ctl" -D "$data_dir/pg" stop -m fast -w >/dev/null
    fi
fi
rm -f "$data_dir/pg.stamp"
