#!/usr/bin/env bash
# Seeded chaos runs against the local backend: builds the driver and the runner, brings the
# local backend up, and starts runs (each with its own seed, counting up from the first) until
# the time is up. Prints the seed first, one summary per run, and the totals: runs, operations,
# faults, kills, lost operations, divergent states, integrity errors and the longest time the
# devices took to agree after the last fault. A failed run prints the seed that replays it.
#
#   scripts/chaos.sh [--minutes N] [--seed S] [--steps N] [--verbose]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BRELO_BUILD_DIR:-$root/build}"
minutes=10
args=()
while (($#)); do
    case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --seed | --steps) args+=("$1" "$2"); shift 2 ;;
    --verbose | --keep) args+=("$1"); shift ;;
    *) echo "chaos: unknown option $1" >&2; exit 2 ;;
    esac
done
cd "$root"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target brelo_chaos_runner brelo_chaos_driver devserver >/dev/null
scripts/backend-up.sh --build-dir "$build" >/dev/null
exec "$build/tools/chaos/brelo_chaos_runner" --minutes "$minutes" "${args[@]}"
